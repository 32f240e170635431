// A video file of the view: H.264 (libx264) in MP4, yuv420p, one frame per call at a fixed
// rate, each frame's time its index divided by the rate. FFmpeg's objects are owned here and
// freed on every path; the file is finished (the encoder drained, the trailer written) by
// Finish or, failing that, by the destructor, so a file left behind always plays.
//
// H.264 in yuv420p needs an even width and height: a frame of odd width or height is cropped by
// one pixel, its rightmost column or its bottom row left out. Frames of another size than the
// first (the view resized while recording) are scaled to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class TVideoEncoder {
public:
  // Opens Path for a video of Width x Height pixels (cropped to even) at FramesPerSecond; nil,
  // with Error saying why, when the size or rate is unusable, no encoder is there or the file
  // cannot be written (Error does not repeat Path). Nothing is left behind then but, possibly,
  // an empty file.
  static std::unique_ptr<TVideoEncoder> Open(const std::string& Path, int Width, int Height,
                                             int FramesPerSecond, std::string& Error);
  // Finishes the file when Finish was not called (its error is lost then).
  ~TVideoEncoder();
  TVideoEncoder(const TVideoEncoder&) = delete;
  TVideoEncoder& operator=(const TVideoEncoder&) = delete;

  // Encodes one frame of RGBX (4 bytes a pixel, the 4th ignored), top row first, Stride bytes
  // from one row to the next. False with Error once writing failed; every later call fails too.
  bool Add(const std::uint8_t* Rgbx, int Width, int Height, int Stride, std::string& Error);
  // Drains the encoder, writes the trailer and closes the file; once (later calls return the
  // first outcome). False with Error when any of it failed.
  bool Finish(std::string& Error);

  int Width() const { return EncodedWidth; }   // even
  int Height() const { return EncodedHeight; } // even
  int FramesPerSecond() const { return Rate; }
  std::int64_t Frames() const { return FramesAdded; }
  // The encoder in use, e.g. "libx264".
  const std::string& Codec() const { return CodecName; }

  // The H.264 encoder this build of FFmpeg offers ("libx264" on Debian), or "" when it has none
  // (Open falls back to MPEG-4 part 2 then, in the same MP4 file).
  static std::string H264Encoder();

private:
  struct TState;
  TVideoEncoder();
  bool Send(bool Flush, std::string& Error);

  std::unique_ptr<TState> State;
  int EncodedWidth = 0;
  int EncodedHeight = 0;
  int Rate = 0;
  std::int64_t FramesAdded = 0;
  std::string CodecName;
  bool Failed = false;
  bool Finished = false;
  bool FinishedWell = false;
  std::string FinishError;
};
