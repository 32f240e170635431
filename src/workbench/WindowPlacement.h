// Where the workbench's window goes: beside the main window where the screen has room for it,
// else beside the main window moved to the screen's edge, else as large as fits over the screen's
// far side. Once the user has moved or sized it, it goes where it was left (kept in the
// application's settings), as long as that is still on a screen.
#pragma once

#include <QtCore/QRect>
#include <QtCore/QSize>

class QWidget;

struct TWindowPlacement {
  QRect Workbench;    // the workbench's frame
  QPoint MainTopLeft; // where the main window's frame goes (where it is, when it need not move)
  bool MovesMain = false;
};

// The gap between the two windows, in pixels.
inline constexpr int kWindowGap = 8;

// Places a workbench frame of Wanted size (at least Minimum, at most the room) beside Main on a
// screen whose free area is Room.
TWindowPlacement PlaceBeside(const QRect& Room, const QRect& Main, QSize Wanted, QSize Minimum);

// The geometry kept by KeepGeometry, restored on Window; false (Window untouched) when none was
// kept or it lies on no screen now.
bool RestoreKeptGeometry(QWidget& Window);
void KeepGeometry(const QWidget& Window);
// Forgets the kept geometry (the next opening places the window beside the main one).
void ForgetGeometry();
