// Pictures of the view: one PNG of the next frame drawn (Ctrl+P), or every frame drawn until
// stopped, into an MP4 video (H.264, VideoEncoder.h) or as numbered PNGs into a folder of their
// own. It takes part in the frame only while a picture is pending or it records, and reads the
// view once the frame has drawn it.
#pragma once

#include "app/FrameObservers.h"

#include <QtCore/QString>
#include <QtGui/QImage>

#include <cstdint>
#include <memory>

class QComboBox;
class QWidget;
class TVideoEncoder;

// What Record writes.
enum class TRecordFormat : std::uint8_t { Video, Pictures };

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

  // The frame rate of the videos: the main window's with vertical sync on a 60 Hz display, and
  // its worlds' update rate. Each frame drawn while recording is one frame of the video (its
  // time: its index / 60 s), so a window drawing faster plays back slower.
  static constexpr int kVideoFrameRate = 60;

  // Every drawn frame until stopped, in the Format chosen: into a new MP4 file in
  // PicturesFolder() (the view's size, cropped to an even width and height: the rightmost
  // column or the bottom row left out when odd), or as numbered PNGs into a new folder there.
  // Logs where. A folder that cannot be made is logged as an error and nothing starts; a file
  // that cannot be written, or an encoder that fails, is logged as an error and stops it.
  void StartRecording();
  // Finishes the video (or the frames) and logs how many frames were recorded; nothing when
  // not recording.
  void StopRecording();
  bool Recording() const { return IsRecording; }
  int RecordedFrames() const { return FramesRecorded; }
  // The video file or the folder of frames of the latest recording.
  QString RecordingPath() const { return RecordPath; }
  // What the next recording writes (one that runs keeps its own); kept in the settings by the
  // window's choice (MakeRecordFormatChoice).
  TRecordFormat Format = TRecordFormat::Video;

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
  void RecordVideoFrame(const QImage& View);
  // Ends a recording on every path: the video finished (trailer written) or, with Failure,
  // the recording stopped and Failure logged as an error.
  void EndRecording(const QString& Failure);

  TFrameObservers& Frame;
  bool PictureRequested = false;
  QString LastPicturePath;
  bool IsRecording = false;
  TRecordFormat Recorded = TRecordFormat::Video;
  int FramesRecorded = 0;
  QString RecordPath;
  std::unique_ptr<TVideoEncoder> Video;
};

// The choice of what Record writes, "MP4 video" or "PNG frames", for the Pictures group: set
// from the settings, it sets Capture's Format and keeps it in the settings.
QComboBox* MakeRecordFormatChoice(TViewCapture& Capture, QWidget* Parent);
