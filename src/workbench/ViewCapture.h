// Pictures of the view: one PNG of the next frame drawn (Ctrl+P), or every frame drawn as a
// numbered PNG into a folder of its own until stopped. It takes part in the frame only while a
// picture is pending or it records, and reads the view once the frame has drawn it.
#pragma once

#include "app/FrameObservers.h"

#include <QtCore/QString>
#include <QtGui/QImage>

class TViewCapture final : public TFrameObserver {
public:
  explicit TViewCapture(TFrameObservers& Frame);
  // Stops recording and leaves the frame.
  ~TViewCapture();
  TViewCapture(const TViewCapture&) = delete;
  TViewCapture& operator=(const TViewCapture&) = delete;

  // Saves the view as a PNG in PicturesFolder() once the next frame has been drawn, and logs
  // its path.
  void RequestPicture();
  bool PicturePending() const { return PictureRequested; }
  QString LastPicture() const { return LastPicturePath; }

  // Every drawn frame as a numbered PNG into a new folder of PicturesFolder() until stopped;
  // logs where. A folder that cannot be made is logged as an error and nothing starts.
  void StartRecording();
  // Logs how many frames were recorded; nothing when not recording.
  void StopRecording();
  bool Recording() const { return IsRecording; }
  int RecordedFrames() const { return FramesRecorded; }
  QString RecordingFolder() const { return RecordFolder; }

  // The user's pictures folder unless PicturesOverride is set (tests point it elsewhere).
  QString PicturesFolder() const;
  QString PicturesOverride;

  void FrameReached(TFramePoint Point) override;

  // The view as the frame drew it (GL context current), top row first; null for an empty
  // viewport.
  static QImage ReadView();

private:
  // In the frame while a picture is pending or recording.
  void TakePart();
  void SavePicture(const QImage& View);
  void RecordFrame(const QImage& View);

  TFrameObservers& Frame;
  bool PictureRequested = false;
  QString LastPicturePath;
  bool IsRecording = false;
  int FramesRecorded = 0;
  QString RecordFolder;
};
