/*
 * Saves drawn frames of the view as a single picture, a video or numbered PNGs. Requests only set
 * flags and register with the frame observers; the work happens in FrameReached, once the frame is
 * drawn and its pixels can be read back. One read serves both a pending picture and a running
 * recording. A recording ends through EndRecording whether it was stopped or failed, and TakePart
 * then withdraws the observer if nothing else is pending.
 */
#include "workbench/ViewCapture.h"

#include "GlobalUnits/OpenGL15.h"
#include "util/FeedBack_Unit.h"
#include "util/Utf16Text.h"
#include "workbench/Report.h"
#include "workbench/Settings.h"
#include "workbench/VideoEncoder.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtWidgets/QComboBox>

#include <string>

namespace gl = OpenGL15;

TViewCapture::TViewCapture(TFrameObservers& Frame) : Frame(Frame) {}

// Remove comes last: ending a recording calls TakePart, which adds this object again while a
// picture is still pending.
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

// Just a flag, so several requests before the next frame give one picture.
void TViewCapture::RequestPicture() {
  PictureRequested = true;
  TakePart();
}

void TViewCapture::StartRecording() {
  if (IsRecording) {
    return;
  }
  const bool video = Format == TRecordFormat::Video;
  const QString base = PicturesFolder() + QStringLiteral("/testapp-recording-") +
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  const QString suffix = video ? QStringLiteral(".mp4") : QString();
  QString path = base + suffix;
  // Names count up from 2 when taken: a second recording within the same second gets "-2" before
  // its suffix.
  for (int n = 2; QFileInfo::exists(path); ++n) {
    path = base + QStringLiteral("-%1").arg(n) + suffix;
  }
  // A video needs only the folder it goes into; for PNGs the recording's path is itself the folder
  // to make.
  const QString folder = video ? PicturesFolder() : path;
  if (!QDir().mkpath(folder)) {
    WorkbenchReport(u"StartRecording",
                    QStringLiteral("Could not create the folder \"%1\"").arg(folder), flError);
    return;
  }
  RecordPath = path;
  // A copy, so that changing Format during a recording does not switch its output midway.
  Recorded = Format;
  FramesRecorded = 0;
  IsRecording = true;
  // The video is opened with the first frame, whose size it takes.
  WorkbenchReport(u"StartRecording",
                  video ? QStringLiteral("Recording the view into \"%1\"").arg(path)
                        : QStringLiteral("Recording every frame into \"%1\"").arg(path),
                  flInfo);
  TakePart();
}

void TViewCapture::StopRecording() {
  if (IsRecording) {
    EndRecording(QString());
  }
}

// An empty Failure means an ordinary stop. The flag is cleared first, so that TakePart at the end
// sees the recording as over.
void TViewCapture::EndRecording(const QString& Failure) {
  IsRecording = false;
  QString failure = Failure;
  QString size;
  if (Video != nullptr) {
    std::string error;
    // Finish stands left of the && so that it runs even after a failure; its own error is used
    // only when there is no earlier one to report.
    if (!Video->Finish(error) && failure.isEmpty()) {
      failure = QStringLiteral("Could not finish the video \"%1\": %2")
                    .arg(RecordPath, QString::fromStdString(error));
    }
    // Read before the encoder is released below. A video recording that got no frame has no
    // encoder, and its message leaves this part out.
    size = QStringLiteral(" (%1 x %2 pixels, %3 frames a second, %4)")
               .arg(Video->Width())
               .arg(Video->Height())
               .arg(Video->FramesPerSecond())
               .arg(QString::fromStdString(Video->Codec()));
    Video.reset();
  }
  if (!failure.isEmpty()) {
    WorkbenchReport(u"Record", failure + QStringLiteral("; recording stopped"), flError);
  } else {
    WorkbenchReport(u"StopRecording",
                    QStringLiteral("Recorded %1 frames into \"%2\"%3")
                        .arg(FramesRecorded)
                        .arg(RecordPath, size),
                    flInfo);
  }
  TakePart();
}

// Brings the registration in line with the two flags; called after they change. It may add an
// observer already in or remove one already out.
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
      // Cleared before saving, so a picture that cannot be saved is reported once and not tried
      // again with each frame.
      PictureRequested = false;
      SavePicture(view);
    }
    if (IsRecording && Recorded == TRecordFormat::Video) {
      RecordVideoFrame(view);
    } else if (IsRecording) {
      RecordFrame(view);
    }
  } catch (...) {
    // ReadView may have thrown before the flag was cleared; left set, it would repeat the failure
    // on the next frame.
    PictureRequested = false;
    const QString failure =
        QStringLiteral("Failed. Error: ") + QString::fromStdU16String(CurrentErrorText());
    // One error can concern both uses of the frame; a running recording takes it and stops,
    // otherwise it is logged as the picture's.
    if (IsRecording) {
      EndRecording(failure);
    } else {
      WorkbenchReport(u"SavePicture", failure, flError);
    }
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
  // The folder is made on demand. A null view, from an empty viewport, ends in the error message
  // too.
  if (QDir().mkpath(PicturesFolder()) && !View.isNull() && View.save(path, "PNG")) {
    LastPicturePath = path;
    WorkbenchReport(u"SavePicture", QStringLiteral("Saved the view as \"%1\"").arg(path), flInfo);
  } else {
    WorkbenchReport(u"SavePicture", QStringLiteral("Could not save the view as \"%1\"").arg(path),
                    flError);
  }
}

// Numbers start at 1 and are padded to six digits, so the first file is frame-000001.png and the
// names sort in order. The count rises only after a successful save, which leaves no gaps.
void TViewCapture::RecordFrame(const QImage& View) {
  const QString path =
      RecordPath + QStringLiteral("/frame-%1.png").arg(FramesRecorded + 1, 6, 10, QLatin1Char('0'));
  if (!View.isNull() && View.save(path, "PNG")) {
    ++FramesRecorded;
  } else {
    EndRecording(QStringLiteral("Could not save \"%1\"").arg(path));
  }
}

void TViewCapture::RecordVideoFrame(const QImage& View) {
  if (View.isNull()) {
    return; // nothing drawn: no frame
  }
  std::string error;
  // The first frame with pixels fixes the video's size; later ones of another size are fitted to
  // it by the encoder.
  if (Video == nullptr) {
    Video = TVideoEncoder::Open(RecordPath.toStdString(), View.width(), View.height(),
                                kVideoFrameRate, error);
    if (Video == nullptr) {
      EndRecording(QStringLiteral("Could not write the video \"%1\": %2")
                       .arg(RecordPath, QString::fromStdString(error)));
      return;
    }
  }
  // The image's RGBX bytes go straight in, with Qt's own row length as the stride.
  if (!Video->Add(View.constBits(), View.width(), View.height(),
                  static_cast<int>(View.bytesPerLine()), error)) {
    EndRecording(QStringLiteral("Could not write the video \"%1\": %2")
                     .arg(RecordPath, QString::fromStdString(error)));
    return;
  }
  ++FramesRecorded;
}

// Each entry carries its TRecordFormat as item data, which the handler reads back. The handler
// keeps a reference to Capture, so Capture must outlive the box; the connection ends with the box.
QComboBox* MakeRecordFormatChoice(TViewCapture& Capture, QWidget* Parent) {
  auto* choice = new QComboBox(Parent);
  choice->addItem(QStringLiteral("MP4 video"), static_cast<int>(TRecordFormat::Video));
  choice->addItem(QStringLiteral("PNG frames"), static_cast<int>(TRecordFormat::Pictures));
  choice->setToolTip(QStringLiteral("What Record writes: an H.264 video at %1 frames a second, or "
                                    "every frame as a PNG (from the next recording on)")
                         .arg(TViewCapture::kVideoFrameRate));
  Capture.Format =
      TWorkbenchSettings::RecordVideo() ? TRecordFormat::Video : TRecordFormat::Pictures;
  // Set before the handler is connected, so showing the stored choice does not write it to the
  // settings again.
  choice->setCurrentIndex(Capture.Format == TRecordFormat::Video ? 0 : 1);
  QObject::connect(choice, &QComboBox::currentIndexChanged, choice, [&Capture, choice](int index) {
    Capture.Format = static_cast<TRecordFormat>(choice->itemData(index).toInt());
    TWorkbenchSettings::SetRecordVideo(Capture.Format == TRecordFormat::Video);
  });
  return choice;
}

// Reads the rectangle of the current GL viewport, given as x, y, width and height, so it must run
// while the drawn frame is still in the buffer being read.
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
  // Flips top to bottom only, turning GL's bottom-first rows into the top-first order that PNG
  // saving and the encoder expect.
  image.mirror(false, true);
  return image;
}
