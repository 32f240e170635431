#include "workbench/ViewCapture.h"

#include "GlobalUnits/OpenGL15.h"
#include "util/FeedBack_Unit.h"
#include "util/Utf16Text.h"
#include "workbench/Report.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

namespace gl = OpenGL15;

TViewCapture::TViewCapture(TFrameObservers& Frame) : Frame(Frame) {}

TViewCapture::~TViewCapture() {
  StopRecording();
  Frame.Remove(*this);
}

QString TViewCapture::PicturesFolder() const {
  if (!PicturesOverride.isEmpty()) {
    return PicturesOverride;
  }
  QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (folder.isEmpty()) {
    folder = QDir::homePath();
  }
  return folder;
}

void TViewCapture::RequestPicture() {
  PictureRequested = true;
  TakePart();
}

void TViewCapture::StartRecording() {
  if (IsRecording) {
    return;
  }
  const QString base = PicturesFolder() + QStringLiteral("/testapp-recording-") +
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString folder = base;
  for (int n = 2; QFileInfo::exists(folder); ++n) {
    folder = base + QStringLiteral("-%1").arg(n);
  }
  if (!QDir().mkpath(folder)) {
    WorkbenchReport(u"StartRecording",
                    QStringLiteral("Could not create the folder \"%1\"").arg(folder), flError);
    return;
  }
  RecordFolder = folder;
  FramesRecorded = 0;
  IsRecording = true;
  WorkbenchReport(u"StartRecording",
                  QStringLiteral("Recording every frame into \"%1\"").arg(folder), flInfo);
  TakePart();
}

void TViewCapture::StopRecording() {
  if (!IsRecording) {
    return;
  }
  IsRecording = false;
  WorkbenchReport(
      u"StopRecording",
      QStringLiteral("Recorded %1 frames into \"%2\"").arg(FramesRecorded).arg(RecordFolder),
      flInfo);
  TakePart();
}

void TViewCapture::TakePart() {
  if (PictureRequested || IsRecording) {
    Frame.Add(*this);
  } else {
    Frame.Remove(*this);
  }
}

void TViewCapture::FrameReached(TFramePoint Point) {
  if (Point != TFramePoint::Drawn) {
    return;
  }
  try {
    const QImage view = ReadView();
    if (PictureRequested) {
      PictureRequested = false;
      SavePicture(view);
    }
    if (IsRecording) {
      RecordFrame(view);
    }
  } catch (...) {
    PictureRequested = false;
    IsRecording = false;
    WorkbenchReport(
        u"SavePicture",
        QStringLiteral("Failed. Error: ") + QString::fromStdU16String(CurrentErrorText()), flError);
  }
  TakePart();
}

void TViewCapture::SavePicture(const QImage& View) {
  const QString base = PicturesFolder() + QStringLiteral("/testapp-") +
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
  QString path = base + QStringLiteral(".png");
  for (int n = 2; QFileInfo::exists(path); ++n) {
    path = base + QStringLiteral("-%1.png").arg(n);
  }
  if (QDir().mkpath(PicturesFolder()) && !View.isNull() && View.save(path, "PNG")) {
    LastPicturePath = path;
    WorkbenchReport(u"SavePicture", QStringLiteral("Saved the view as \"%1\"").arg(path), flInfo);
  } else {
    WorkbenchReport(u"SavePicture", QStringLiteral("Could not save the view as \"%1\"").arg(path),
                    flError);
  }
}

void TViewCapture::RecordFrame(const QImage& View) {
  const QString path =
      RecordFolder +
      QStringLiteral("/frame-%1.png").arg(FramesRecorded + 1, 6, 10, QLatin1Char('0'));
  if (!View.isNull() && View.save(path, "PNG")) {
    ++FramesRecorded;
  } else {
    WorkbenchReport(u"Record", QStringLiteral("Could not save \"%1\"; recording stopped").arg(path),
                    flError);
    IsRecording = false;
  }
}

QImage TViewCapture::ReadView() {
  GLint viewport[4] = {};
  gl::CallGL(gl::glGetIntegerv, GL_VIEWPORT, viewport);
  if (viewport[2] <= 0 || viewport[3] <= 0) {
    return QImage();
  }
  // Rows of RGBA are 4-byte aligned, as GL packs them by default; GL's first row is the bottom.
  QImage image(viewport[2], viewport[3], QImage::Format_RGBX8888);
  // Pixels the window does not own right now (covered by another window) are left as they are
  // by the read: black, as the view is cleared.
  image.fill(Qt::black);
  gl::CallGL(gl::glReadPixels, viewport[0], viewport[1], viewport[2], viewport[3], GL_RGBA,
             GL_UNSIGNED_BYTE, static_cast<void*>(image.bits()));
  image.mirror(false, true);
  return image;
}
