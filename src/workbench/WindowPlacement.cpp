#include "workbench/WindowPlacement.h"

#include <QtCore/QSettings>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QWidget>

#include <algorithm>

namespace {

const QString kGeometryKey = QStringLiteral("Workbench/Geometry");

int Clamp(int Value, int Low, int High) {
  return std::max(Low, std::min(Value, High));
}

// Top edge for a frame of Height beside Main, kept inside Room.
int TopBeside(const QRect& Room, const QRect& Main, int Height) {
  return Clamp(Main.top(), Room.top(), Room.bottom() + 1 - Height);
}

} // namespace

TWindowPlacement PlaceBeside(const QRect& Room, const QRect& Main, QSize Wanted, QSize Minimum) {
  const int height =
      std::max(std::min(Wanted.height(), Room.height()), std::min(Minimum.height(), Room.height()));
  const int width =
      std::max(std::min(Wanted.width(), Room.width()), std::min(Minimum.width(), Room.width()));
  TWindowPlacement place;
  place.MainTopLeft = Main.topLeft();
  const int right = Main.right() + 1 + kWindowGap;
  // To the right of the main window, at the wanted width or at least the minimum.
  if (right + Minimum.width() <= Room.right() + 1) {
    const int w = std::min(width, Room.right() + 1 - right);
    place.Workbench = QRect(right, TopBeside(Room, Main, height), w, height);
    return place;
  }
  // To its left.
  const int leftRoom = Main.left() - kWindowGap - Room.left();
  if (leftRoom >= Minimum.width()) {
    const int w = std::min(width, leftRoom);
    place.Workbench = QRect(Main.left() - kWindowGap - w, TopBeside(Room, Main, height), w, height);
    return place;
  }
  // The main window moves to the screen's left edge when that makes room on its right.
  const int movedRight = Room.left() + Main.width() + kWindowGap;
  if (movedRight + Minimum.width() <= Room.right() + 1) {
    place.MovesMain = true;
    place.MainTopLeft = QPoint(Room.left(), Main.top());
    const int w = std::min(width, Room.right() + 1 - movedRight);
    place.Workbench = QRect(movedRight, TopBeside(Room, Main, height), w, height);
    return place;
  }
  // No room beside it anywhere: over the screen's right side.
  place.Workbench = QRect(Room.right() + 1 - width, TopBeside(Room, Main, height), width, height);
  return place;
}

bool RestoreKeptGeometry(QWidget& Window) {
  const QByteArray kept = QSettings().value(kGeometryKey).toByteArray();
  if (kept.isEmpty()) {
    return false;
  }
  const QRect before = Window.geometry();
  if (!Window.restoreGeometry(kept)) {
    return false;
  }
  // Restored onto a screen that is gone: placed afresh instead.
  for (const QScreen* screen : QGuiApplication::screens()) {
    if (screen->availableGeometry().intersects(Window.geometry())) {
      return true;
    }
  }
  Window.setGeometry(before);
  return false;
}

void KeepGeometry(const QWidget& Window) {
  QSettings().setValue(kGeometryKey, Window.saveGeometry());
}

void ForgetGeometry() {
  QSettings().remove(kGeometryKey);
}
