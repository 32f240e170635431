/*
 * Turns RGBX frames into an encoded MP4 file through FFmpeg. Open sets up the muxer, encoder and
 * reusable frame; Add converts pixels into that frame, and Send passes it to the encoder and
 * writes whatever packets come out. Finish drains the encoder through the same Send, then writes
 * the trailer and closes the file. Failed stops further encoding after an error, while Finished
 * makes the outcome of the first Finish final. The objects live in TState, so an early return from
 * Open releases what was made so far.
 */
#include "workbench/VideoEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// Freeing the context does not close its file, so an open pb is closed first. After Finish pb is
// already null and only the context is left to free.
struct TFormatDeleter {
  void operator()(AVFormatContext* Format) const {
    if (Format->pb != nullptr && (Format->oformat->flags & AVFMT_NOFILE) == 0) {
      avio_closep(&Format->pb);
    }
    avformat_free_context(Format);
  }
};
// FFmpeg's free functions take the address of a pointer and null it; here that is the by-value
// parameter, as unique_ptr has already let go of its own.
struct TCodecDeleter {
  void operator()(AVCodecContext* Codec) const { avcodec_free_context(&Codec); }
};
struct TFrameDeleter {
  void operator()(AVFrame* Frame) const { av_frame_free(&Frame); }
};
struct TPacketDeleter {
  void operator()(AVPacket* Packet) const { av_packet_free(&Packet); }
};
struct TScaleDeleter {
  void operator()(SwsContext* Scale) const { sws_freeContext(Scale); }
};

// The array starts zeroed and av_strerror writes a generic text even for a code it does not know,
// so the result is a terminated string.
std::string AvError(int Code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
  av_strerror(Code, text.data(), text.size());
  return text.data();
}

// Prefers libx264 by name, since the lookup by codec id returns whichever H.264 encoder is
// registered first. Null when there is none.
const AVCodec* FindH264() {
  if (const AVCodec* codec = avcodec_find_encoder_by_name("libx264")) {
    return codec;
  }
  return avcodec_find_encoder(AV_CODEC_ID_H264);
}

} // namespace

struct TVideoEncoder::TState {
  std::unique_ptr<AVFormatContext, TFormatDeleter> Format;
  std::unique_ptr<AVCodecContext, TCodecDeleter> Codec;
  std::unique_ptr<AVFrame, TFrameDeleter> Frame;
  std::unique_ptr<AVPacket, TPacketDeleter> Packet;
  std::unique_ptr<SwsContext, TScaleDeleter> Scale;
  AVStream* Stream = nullptr; // the format's
  // Set once the header is out; Finish may drain and write a trailer only then.
  bool HeaderWritten = false;
  std::vector<std::uint8_t> Source; // the frame being converted, rows padded
};

TVideoEncoder::TVideoEncoder() : State(std::make_unique<TState>()) {}

// Also runs when Open gives up halfway, so Finish has to cope with members that are still null.
TVideoEncoder::~TVideoEncoder() {
  std::string ignored;
  Finish(ignored);
}

std::string TVideoEncoder::H264Encoder() {
  const AVCodec* codec = FindH264();
  return codec != nullptr ? std::string(codec->name) : std::string();
}

std::unique_ptr<TVideoEncoder> TVideoEncoder::Open(const std::string& Path, int Width, int Height,
                                                   int FramesPerSecond, std::string& Error) {
  // The lower limit is 2 because rounding down to even would turn a side of 1 into 0.
  if (Width < 2 || Height < 2 || Width > 16384 || Height > 16384) {
    Error = "a video of " + std::to_string(Width) + " x " + std::to_string(Height) +
            " pixels cannot be made";
    return nullptr;
  }
  if (FramesPerSecond < 1 || FramesPerSecond > 1000) {
    Error = "a video of " + std::to_string(FramesPerSecond) + " frames a second cannot be made";
    return nullptr;
  }
  // FFmpeg's notes (x264's settings and statistics) stay out of the program's output.
  av_log_set_level(AV_LOG_ERROR);
  std::unique_ptr<TVideoEncoder> video(new TVideoEncoder());
  TState& state = *video->State;
  // Clearing the lowest bit rounds down to even: 641 becomes 640, and 640 stays.
  video->EncodedWidth = Width & ~1;
  video->EncodedHeight = Height & ~1;
  video->Rate = FramesPerSecond;

  const AVCodec* codec = FindH264();
  if (codec == nullptr) {
    codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  }
  if (codec == nullptr) {
    Error = "this FFmpeg has neither an H.264 nor an MPEG-4 encoder";
    return nullptr;
  }
  video->CodecName = codec->name;

  AVFormatContext* format = nullptr;
  int result = avformat_alloc_output_context2(&format, nullptr, "mp4", Path.c_str());
  if (result < 0 || format == nullptr) {
    Error = "no MP4 writer: " + AvError(result);
    return nullptr;
  }
  // From here State owns the context; the raw pointer is only borrowed for the rest of Open.
  state.Format.reset(format);
  state.Stream = avformat_new_stream(format, nullptr);
  state.Codec.reset(avcodec_alloc_context3(codec));
  state.Frame.reset(av_frame_alloc());
  state.Packet.reset(av_packet_alloc());
  if (state.Stream == nullptr || !state.Codec || !state.Frame || !state.Packet) {
    Error = "out of memory";
    return nullptr;
  }
  AVCodecContext& context = *state.Codec;
  context.width = video->EncodedWidth;
  context.height = video->EncodedHeight;
  // One tick is one frame, so a frame's index serves as its pts: index 90 at 60 frames a second is
  // shown at 1.5 s.
  context.time_base = AVRational{1, FramesPerSecond};
  context.framerate = AVRational{FramesPerSecond, 1};
  context.pix_fmt = AV_PIX_FMT_YUV420P;
  // At most two seconds between key frames (120 frames at 60 a second), which bounds how far a
  // player must decode when seeking.
  context.gop_size = 2 * FramesPerSecond;
  // swscale's conversion: BT.601 coefficients, limited range.
  context.colorspace = AVCOL_SPC_SMPTE170M;
  context.color_range = AVCOL_RANGE_MPEG;
  // MP4 keeps the codec's parameters once in the file's header instead of in the stream. The
  // encoder must be told before avcodec_open2.
  if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
    context.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  AVDictionary* options = nullptr;
  if (codec->id == AV_CODEC_ID_H264) {
    // Fast enough to encode within the frame, near lossless for flat colours.
    av_dict_set(&options, "preset", "veryfast", 0);
    av_dict_set(&options, "crf", "18", 0);
  } else {
    // The MPEG-4 encoder has no crf option; it gets a constant quantiser of 3 instead, given in
    // FFmpeg's lambda units.
    context.flags |= AV_CODEC_FLAG_QSCALE;
    context.global_quality = FF_QP2LAMBDA * 3;
  }
  result = avcodec_open2(&context, codec, &options);
  // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed whether or
  // not the encoder started.
  av_dict_free(&options);
  if (result < 0) {
    Error = "the encoder " + video->CodecName + " did not start: " + AvError(result);
    return nullptr;
  }
  result = avcodec_parameters_from_context(state.Stream->codecpar, &context);
  if (result < 0) {
    Error = "the video stream could not be set up: " + AvError(result);
    return nullptr;
  }
  // Only a wish: avformat_write_header may choose another time base for the stream, which is why
  // Send rescales each packet.
  state.Stream->time_base = context.time_base;

  result = avio_open(&format->pb, Path.c_str(), AVIO_FLAG_WRITE);
  if (result < 0) {
    Error = "the file cannot be opened for writing: " + AvError(result);
    return nullptr;
  }
  result = avformat_write_header(format, nullptr);
  if (result < 0) {
    Error = "the file cannot be written: " + AvError(result);
    return nullptr;
  }
  state.HeaderWritten = true;

  AVFrame& frame = *state.Frame;
  frame.format = AV_PIX_FMT_YUV420P;
  frame.width = video->EncodedWidth;
  frame.height = video->EncodedHeight;
  // Allocates by the format and size set just above, so these must come first; 0 lets FFmpeg pick
  // the alignment.
  result = av_frame_get_buffer(&frame, 0);
  if (result < 0) {
    Error = "out of memory: " + AvError(result);
    return nullptr;
  }
  return video;
}

bool TVideoEncoder::Add(const std::uint8_t* Rgbx, int Width, int Height, int Stride,
                        std::string& Error) {
  // Must come before any use of State's objects, because Finish releases them.
  if (Finished || Failed) {
    Error = Finished ? "the video is finished" : "writing the video failed before";
    return false;
  }
  // A frame refused here does not set Failed, so the next good one can still be added. A width of
  // 100 needs a stride of at least 400.
  if (Rgbx == nullptr || Width < 1 || Height < 1 || Stride < 4 * Width) {
    Error = "the frame is empty or its rows are shorter than its width";
    return false;
  }
  TState& state = *State;
  AVFrame& frame = *state.Frame;
  // The encoder may still hold a reference to the previous picture's buffer. This gives the frame
  // a buffer of its own when it does, so the conversion cannot overwrite a picture waiting to be
  // encoded.
  int result = av_frame_make_writable(&frame);
  if (result < 0) {
    Failed = true;
    Error = "out of memory: " + AvError(result);
    return false;
  }
  // The frame of the video's size, or one pixel wider or higher: cropped (its last column, its
  // bottom row left out). Any other size is scaled whole.
  const bool crop = Width - EncodedWidth >= 0 && Width - EncodedWidth <= 1 &&
                    Height - EncodedHeight >= 0 && Height - EncodedHeight <= 1;
  // For a 640 x 480 video, a 641 x 480 frame is cropped and converted pixel for pixel, while 642 x
  // 480 is scaled down whole.
  const int sourceWidth = crop ? EncodedWidth : Width;
  const int sourceHeight = crop ? EncodedHeight : Height;
  // sws_getCachedContext returns the old context when the parameters match, and otherwise frees it
  // and makes a new one. Ownership therefore goes out with release and comes back with reset.
  state.Scale.reset(sws_getCachedContext(
      state.Scale.release(), sourceWidth, sourceHeight, AV_PIX_FMT_RGB0, EncodedWidth,
      EncodedHeight, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!state.Scale) {
    Failed = true;
    Error = "the frame could not be converted";
    return false;
  }
  // swscale's vector code reads rows in whole blocks, a little past a row's end: the frame is
  // taken into a buffer with room after its last row.
  const std::size_t rowBytes = static_cast<std::size_t>(4 * sourceWidth);
  // Rounds up to a multiple of 64: 100 pixels are 400 bytes and take a row of 448.
  const std::size_t paddedStride = (rowBytes + 63) / 64 * 64;
  state.Source.resize(paddedStride * static_cast<std::size_t>(sourceHeight) + 64);
  for (int y = 0; y < sourceHeight; ++y) {
    std::memcpy(state.Source.data() + paddedStride * static_cast<std::size_t>(y),
                Rgbx + static_cast<std::ptrdiff_t>(Stride) * y, rowBytes);
  }
  const std::uint8_t* const planes[1] = {state.Source.data()};
  const int strides[1] = {static_cast<int>(paddedStride)};
  sws_scale(state.Scale.get(), planes, strides, 0, sourceHeight, frame.data, frame.linesize);
  frame.pts = FramesAdded;
  if (!Send(false, Error)) {
    return false;
  }
  // Counted only after Send succeeded, so the next pts follows the last frame accepted.
  ++FramesAdded;
  return true;
}

// Hands over one frame, or null to start draining, then writes packets until the encoder has no
// more. Emptying it each time leaves it ready to take the next frame. One frame may yield no
// packet or several, as the encoder can hold frames back.
bool TVideoEncoder::Send(bool Flush, std::string& Error) {
  TState& state = *State;
  AVFormatContext& format = *state.Format;
  int result = avcodec_send_frame(state.Codec.get(), Flush ? nullptr : state.Frame.get());
  while (result >= 0) {
    result = avcodec_receive_packet(state.Codec.get(), state.Packet.get());
    // The two normal ends: EAGAIN means it wants another frame, EOF that draining is complete.
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
      return true;
    }
    if (result < 0) {
      break;
    }
    if (state.Packet->duration == 0) {
      state.Packet->duration = 1; // one frame, so the last one lasts as long as the others
    }
    av_packet_rescale_ts(state.Packet.get(), state.Codec->time_base, state.Stream->time_base);
    state.Packet->stream_index = state.Stream->index;
    // Takes the packet's data, leaving the packet empty.
    result = av_interleaved_write_frame(&format, state.Packet.get());
    // Output is buffered, so a failed disk write may show only in pb's error and not in the call's
    // result.
    if (result >= 0 && format.pb != nullptr && format.pb->error < 0) {
      result = format.pb->error;
    }
  }
  // Reached only with a negative result, from sending, receiving or writing.
  Failed = true;
  Error = (Flush ? "finishing the video failed: " : "writing the video failed: ") + AvError(result);
  return false;
}

bool TVideoEncoder::Finish(std::string& Error) {
  if (Finished) {
    Error = FinishError;
    return FinishedWell;
  }
  // Set before the work, so that a later call returns the stored outcome and does not drain or
  // write a second time.
  Finished = true;
  std::string error = Failed ? "writing the video failed before" : "";
  bool ok = !Failed;
  TState& state = *State;
  if (state.HeaderWritten && state.Codec) {
    if (!Failed) {
      ok = Send(true, error) && ok;
    }
    // The trailer also after a failure: whatever was written stays playable when it can.
    const int result = av_write_trailer(state.Format.get());
    // The trailer's own error comes first, then one the output recorded; below, either counts only
    // if nothing failed earlier, so the first error is the one reported.
    const int written =
        result < 0 ? result : (state.Format->pb != nullptr ? state.Format->pb->error : 0);
    if (written < 0 && ok) {
      ok = false;
      error = "finishing the video failed: " + AvError(written);
    }
  }
  // Closing writes out what is still buffered and can fail itself. It nulls pb, so the deleter
  // does not close the file again.
  if (state.Format && state.Format->pb != nullptr) {
    const int result = avio_closep(&state.Format->pb);
    if (result < 0 && ok) {
      ok = false;
      error = "closing the video failed: " + AvError(result);
    }
  }
  State->Scale.reset();
  State->Packet.reset();
  State->Frame.reset();
  State->Codec.reset();
  State->Format.reset();
  FinishedWell = ok;
  FinishError = ok ? std::string() : error;
  Error = FinishError;
  return ok;
}
