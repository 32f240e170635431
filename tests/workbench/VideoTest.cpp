// Recording the view to an MP4 file, under a real X display and real OpenGL: the file is decoded
// again with FFmpeg's libraries (frames, size, colour), every way a recording ends leaves a
// finished file, and a file that cannot be written is reported without stopping the frame.
#include "workbench/VideoEncoder.h"
#include "workbench/Workbench.h"

#include "workbench/WorkbenchTestSupport.h"

#include "app/FormMain.h"
#include "render/CameraUnit.h"
#include "render/OpenGLWrapper.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <sys/resource.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TWorkbenchTestApplication("workbench_video_tests"));

// What a video file holds, decoded with the same libraries.
struct TDecoded {
  std::string Error;
  std::string Codec;
  int Frames = 0;
  std::vector<std::array<int, 2>> Sizes; // per frame
  double FramesPerSecond = 0.0;
  std::array<int, 3> FirstCentre{}; // RGB of the first frame's centre pixel
};

TDecoded Decode(const QString& path) {
  TDecoded out;
  AVFormatContext* rawFormat = nullptr;
  if (avformat_open_input(&rawFormat, path.toUtf8().constData(), nullptr, nullptr) < 0) {
    out.Error = "cannot open";
    return out;
  }
  const std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> format(
      new AVFormatContext*(rawFormat), [](AVFormatContext** f) {
        avformat_close_input(f);
        delete f;
      });
  if (avformat_find_stream_info(rawFormat, nullptr) < 0) {
    out.Error = "no stream info";
    return out;
  }
  const int stream = av_find_best_stream(rawFormat, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream < 0) {
    out.Error = "no video stream";
    return out;
  }
  const AVStream* video = rawFormat->streams[stream];
  out.FramesPerSecond = av_q2d(video->avg_frame_rate);
  const AVCodec* codec = avcodec_find_decoder(video->codecpar->codec_id);
  const std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context(
      avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
  const std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(),
                                                           [](AVFrame* f) { av_frame_free(&f); });
  const std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(
      av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  if (codec == nullptr || !context || !frame || !packet ||
      avcodec_parameters_to_context(context.get(), video->codecpar) < 0 ||
      avcodec_open2(context.get(), codec, nullptr) < 0) {
    out.Error = "no decoder";
    return out;
  }
  out.Codec = codec->name;
  const auto receive = [&] {
    while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
      if (out.Frames == 0) {
        // The centre pixel back in RGB.
        SwsContext* scale = sws_getContext(
            frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
            frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
        // Rows padded: swscale writes whole blocks.
        const int stride = (3 * frame->width + 63) / 64 * 64;
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(stride * (frame->height + 1)));
        std::uint8_t* planes[1] = {rgb.data()};
        const int strides[1] = {stride};
        sws_scale(scale, frame->data, frame->linesize, 0, frame->height, planes, strides);
        sws_freeContext(scale);
        const std::size_t centre =
            static_cast<std::size_t>((frame->height / 2) * stride + 3 * (frame->width / 2));
        out.FirstCentre = {rgb[centre], rgb[centre + 1], rgb[centre + 2]};
      }
      ++out.Frames;
      out.Sizes.push_back({frame->width, frame->height});
    }
  };
  while (av_read_frame(rawFormat, packet.get()) >= 0) {
    if (packet->stream_index == stream) {
      avcodec_send_packet(context.get(), packet.get());
      receive();
    }
    av_packet_unref(packet.get());
  }
  avcodec_send_packet(context.get(), nullptr);
  receive();
  return out;
}

// --- the encoder by itself -------------------------------------------------------------------

TEST(WorkbenchVideoEncoderTest, H264ThroughLibx264) {
  EXPECT_EQ(TVideoEncoder::H264Encoder(), "libx264");
}

// Frames of one flat colour at any size come back as many, of the size cropped to even, in
// that colour.
TEST(WorkbenchVideoEncoderTest, FramesComeBackCroppedToEvenSizes) {
  struct TCase {
    int Width, Height;
    int EvenWidth, EvenHeight;
  };
  const TCase cases[] = {
      {640, 480, 640, 480}, {641, 481, 640, 480}, {99, 64, 98, 64}, {64, 99, 64, 98}, {3, 3, 2, 2}};
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  for (const TCase& test : cases) {
    SCOPED_TRACE(std::to_string(test.Width) + " x " + std::to_string(test.Height));
    const QString path =
        folder.filePath(QStringLiteral("flat-%1x%2.mp4").arg(test.Width).arg(test.Height));
    std::string error;
    std::unique_ptr<TVideoEncoder> video =
        TVideoEncoder::Open(path.toStdString(), test.Width, test.Height, 60, error);
    ASSERT_NE(video, nullptr) << error;
    EXPECT_EQ(video->Width(), test.EvenWidth);
    EXPECT_EQ(video->Height(), test.EvenHeight);
    // Orange, with a white last column and bottom row that cropping leaves out.
    const int stride = 4 * test.Width + 8;
    std::vector<std::uint8_t> rgbx(static_cast<std::size_t>(stride * test.Height), 255);
    for (int y = 0; y < test.EvenHeight; ++y) {
      for (int x = 0; x < test.EvenWidth; ++x) {
        std::uint8_t* pixel = &rgbx[static_cast<std::size_t>(y * stride + 4 * x)];
        pixel[0] = 230;
        pixel[1] = 120;
        pixel[2] = 20;
      }
    }
    for (int i = 0; i < 30; ++i) {
      ASSERT_TRUE(video->Add(rgbx.data(), test.Width, test.Height, stride, error)) << error;
    }
    ASSERT_TRUE(video->Finish(error)) << error;
    EXPECT_TRUE(video->Finish(error)); // once; the same outcome again
    EXPECT_FALSE(video->Add(rgbx.data(), test.Width, test.Height, stride, error));

    const TDecoded decoded = Decode(path);
    ASSERT_EQ(decoded.Error, "");
    EXPECT_EQ(decoded.Codec, "h264");
    EXPECT_EQ(decoded.Frames, 30);
    EXPECT_DOUBLE_EQ(decoded.FramesPerSecond, 60.0);
    for (const std::array<int, 2>& size : decoded.Sizes) {
      ASSERT_EQ(size, (std::array<int, 2>{test.EvenWidth, test.EvenHeight}));
    }
    if (test.Width >= 64) { // tiny frames blur the chroma into the colour around
      EXPECT_NEAR(decoded.FirstCentre[0], 230, 8);
      EXPECT_NEAR(decoded.FirstCentre[1], 120, 8);
      EXPECT_NEAR(decoded.FirstCentre[2], 20, 8);
    }
  }
}

TEST(WorkbenchVideoEncoderTest, AFileThatCannotBeWrittenIsReported) {
  std::string error;
  // A folder that is not there.
  EXPECT_EQ(TVideoEncoder::Open("/nonexistent-testapp-folder/v.mp4", 64, 64, 60, error), nullptr);
  EXPECT_EQ(error, "the file cannot be opened for writing: No such file or directory");
  // A size or rate no video has.
  for (const std::array<int, 3>& bad : {std::array<int, 3>{1, 64, 60}, {64, 0, 60}, {64, 64, 0}}) {
    error.clear();
    EXPECT_EQ(TVideoEncoder::Open("/tmp/unused.mp4", bad[0], bad[1], bad[2], error), nullptr);
    EXPECT_FALSE(error.empty());
  }
  // A device that takes nothing: the header cannot be written.
  error.clear();
  EXPECT_EQ(TVideoEncoder::Open("/dev/full", 64, 64, 60, error), nullptr);
  EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
}

// A file that stops growing (the process's file size limit, as a full disk would): writing
// fails part way, says so, everything after fails too, and the destructor frees it all.
TEST(WorkbenchVideoEncoderTest, AWriteThatFailsPartWayIsReported) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN); // a plain EFBIG in place of the signal
  rlimit small = before;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  std::unique_ptr<TVideoEncoder> video = TVideoEncoder::Open(
      folder.filePath(QStringLiteral("limited.mp4")).toStdString(), 320, 240, 60, error);
  bool failed = video == nullptr;
  std::vector<std::uint8_t> noise(static_cast<std::size_t>(4 * 320 * 240));
  std::uint32_t seed = 1;
  for (int i = 0; i < 120 && !failed; ++i) {
    for (std::uint8_t& byte : noise) {
      seed = seed * 1664525u + 1013904223u;
      byte = static_cast<std::uint8_t>(seed >> 24);
    }
    failed = !video->Add(noise.data(), 320, 240, 4 * 320, error);
  }
  if (video != nullptr && !failed) {
    failed = !video->Finish(error);
  }
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldSignal);
  ASSERT_NE(video, nullptr) << error; // the header fits
  EXPECT_TRUE(failed);
  EXPECT_NE(error.find("File too large"), std::string::npos) << error;
  EXPECT_FALSE(video->Add(noise.data(), 320, 240, 4 * 320, error));
  EXPECT_FALSE(video->Finish(error));
}

// --- recording the view ----------------------------------------------------------------------

class WorkbenchVideoTest : public TWorkbenchFixture {
protected:
  void SetUp() override {
    TWorkbenchFixture::SetUp();
    ASSERT_TRUE(Pictures.isValid());
    StartHost();
  }
  void StartHost() {
    Host = std::make_unique<TWorkbenchHost>(*Form, TWorkbenchOptions{.OpenAtStart = true});
    Host->Capture().PicturesOverride = Pictures.path();
  }
  // The view's size as a video has it: cropped to even.
  std::array<int, 2> EvenViewSize() const {
    return {Form->OGLPanel->width() & ~1, Form->OGLPanel->height() & ~1};
  }

  QTemporaryDir Pictures;
};

TEST_F(WorkbenchVideoTest, RecordWritesSixtyFramesOfTheViewToAnMp4AndLogsWhere) {
  // MP4 unless chosen otherwise, and the choice is kept.
  ASSERT_EQ(Bench().RecordFormatBox->currentIndex(), 0);
  EXPECT_EQ(Host->Capture().Format, TRecordFormat::Video);
  QTest::mouseClick(Bench().RecordButton, Qt::LeftButton);
  ASSERT_TRUE(Host->Capture().Recording());
  const QString path = Host->Capture().RecordingPath();
  EXPECT_TRUE(path.startsWith(Pictures.path() + QLatin1Char('/')));
  EXPECT_TRUE(path.endsWith(QStringLiteral(".mp4")));
  EXPECT_EQ(LogTexts(*Form).back(),
            QStringLiteral("TWorkbench.StartRecording - Recording the view into \"%1\"").arg(path));
  for (int i = 0; i < 60; ++i) {
    Form->DrawFrame();
  }
  // The centre of the view as drawn: the video's first frame shows the same (the scene stands
  // still while the physics is paused).
  int width = 0, height = 0;
  const std::vector<unsigned char> view = ReadPanel(width, height);
  const std::size_t centre =
      static_cast<std::size_t>(4 * ((height - 1 - (height & ~1) / 2) * width + (width & ~1) / 2));
  QTest::mouseClick(Bench().RecordButton, Qt::LeftButton);
  EXPECT_FALSE(Host->Capture().Recording());
  EXPECT_FALSE(Form->FrameObservers.Contains(Host->Capture())); // out of the frame
  const QString stopped = LogTexts(*Form).back();
  EXPECT_TRUE(stopped.startsWith(
      QStringLiteral("TWorkbench.StopRecording - Recorded 60 frames into \"%1\" (").arg(path)))
      << stopped.toStdString();

  const TDecoded decoded = Decode(path);
  ASSERT_EQ(decoded.Error, "");
  EXPECT_EQ(decoded.Frames, 60);
  EXPECT_DOUBLE_EQ(decoded.FramesPerSecond, 60.0);
  for (const std::array<int, 2>& size : decoded.Sizes) {
    ASSERT_EQ(size, EvenViewSize());
  }
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(decoded.FirstCentre[static_cast<std::size_t>(c)],
                view[centre + static_cast<std::size_t>(c)], 12)
        << "channel " << c;
  }

  // PNG frames when chosen, kept for the next run.
  Bench().RecordFormatBox->setCurrentIndex(1);
  EXPECT_EQ(Host->Capture().Format, TRecordFormat::Pictures);
  Host.reset();
  StartHost();
  EXPECT_EQ(Bench().RecordFormatBox->currentIndex(), 1);
  EXPECT_EQ(Host->Capture().Format, TRecordFormat::Pictures);
}

// However the recording ends, the file is finished: every frame decodes.
TEST_F(WorkbenchVideoTest, EveryWayOfEndingFinishesTheFile) {
  const std::vector<std::pair<const char*, std::function<void()>>> endings = {
      {"stop", [this] { Host->StopRecording(); }},
      {"the workbench closed", [this] { Host->Close(); }},
      {"the program ending", [this] { Host.reset(); }},
  };
  for (const auto& [name, end] : endings) {
    SCOPED_TRACE(name);
    if (Host == nullptr) {
      StartHost();
    }
    Host->Open();
    Host->StartRecording();
    ASSERT_TRUE(Host->Capture().Recording());
    const QString path = Host->Capture().RecordingPath();
    for (int i = 0; i < 7; ++i) {
      Form->DrawFrame();
    }
    end();
    if (Host != nullptr) {
      EXPECT_FALSE(Form->FrameObservers.Contains(Host->Capture()));
    }
    const TDecoded decoded = Decode(path);
    ASSERT_EQ(decoded.Error, "");
    EXPECT_EQ(decoded.Frames, 7);
  }
}

TEST_F(WorkbenchVideoTest, AnUnwritablePlaceIsReportedAndTheFrameGoesOn) {
  // No folder can be made under a file.
  QFile file(Pictures.filePath(QStringLiteral("a-file")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  Host->Capture().PicturesOverride = file.fileName() + QStringLiteral("/videos");
  Host->StartRecording();
  EXPECT_FALSE(Host->Capture().Recording());
  EXPECT_TRUE(LogTexts(*Form).back().startsWith(
      QStringLiteral("TWorkbench.StartRecording - Could not create the folder")));

  // The folder goes after the recording started: the video cannot be opened with the first
  // frame, which is reported, and recording stops.
  const QString gone = Pictures.filePath(QStringLiteral("going"));
  Host->Capture().PicturesOverride = gone;
  Host->StartRecording();
  ASSERT_TRUE(Host->Capture().Recording());
  const QString path = Host->Capture().RecordingPath();
  ASSERT_TRUE(QDir(gone).removeRecursively());
  Form->DrawFrame();
  EXPECT_FALSE(Host->Capture().Recording());
  const QString reported = LogTexts(*Form).back();
  EXPECT_TRUE(reported.startsWith(
      QStringLiteral("TWorkbench.Record - Could not write the video \"%1\": ").arg(path)))
      << reported.toStdString();
  EXPECT_TRUE(reported.endsWith(QStringLiteral(": the file cannot be opened for writing: No such "
                                               "file or directory; recording stopped")))
      << reported.toStdString();
  EXPECT_FALSE(QFileInfo::exists(path));
  Form->DrawFrame(); // the frame goes on without it
  EXPECT_FALSE(Form->FrameObservers.Contains(Host->Capture()));
  Bench().RefreshStats();
  EXPECT_EQ(Bench().RecordButton->text(), QStringLiteral("Record"));
}

} // namespace
