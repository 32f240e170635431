// Frames per second of the main window's frame routine with the demo scene running, next to a
// bare loop that draws the same three boxes with the same immediate-mode calls and swaps a
// surface of the same size. Needs a display wide enough for both windows side by side:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/default/bench/frame_bench
#include "GlobalUnits/OpenGL15.h"
#include "app/FormMain.h"
#include "physics/Newton_Main.h"
#include "render/OpenGLWrapper.h"

#include <QtCore/QTimer>
#include <QtGui/QOpenGLContext>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace gl = OpenGL15;

namespace {

TFrmMain* Form = nullptr;

struct Box {
  float Grey;
  std::array<double, 3> Centre;
  std::array<double, 3> Size;
};

// The demo scene at its start positions.
constexpr Box kBoxes[] = {
    {0.5f, {-200.0, 150.0, 0.0}, {100.0, 50.0, 50.0}},
    {0.5f, {-150.0, 50.0, 0.0}, {50.0, 50.0, 50.0}},
    {0.3f, {0.0, -1.0, 0.0}, {10000000.0, 0.5, 10000000.0}},
};

// Six quads per box, as the engine hands them over.
std::array<std::array<double, 12>, 6> BoxFaces(const Box& box) {
  const double hx = box.Size[0] / 2, hy = box.Size[1] / 2, hz = box.Size[2] / 2;
  const double cx = box.Centre[0], cy = box.Centre[1], cz = box.Centre[2];
  const auto v = [&](int sx, int sy, int sz) {
    return std::array<double, 3>{cx + sx * hx, cy + sy * hy, cz + sz * hz};
  };
  const std::array<std::array<int, 3>, 4> quads[6] = {
      {{{1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1}}},
      {{{-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}, {-1, -1, -1}}},
      {{{-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, -1}}},
      {{{-1, -1, 1}, {-1, -1, -1}, {1, -1, -1}, {1, -1, 1}}},
      {{{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}}},
      {{{1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}}},
  };
  std::array<std::array<double, 12>, 6> faces{};
  for (int f = 0; f < 6; ++f) {
    for (int i = 0; i < 4; ++i) {
      const auto p = v(quads[f][i][0], quads[f][i][1], quads[f][i][2]);
      faces[f][3 * i] = p[0];
      faces[f][3 * i + 1] = p[1];
      faces[f][3 * i + 2] = p[2];
    }
  }
  return faces;
}

constexpr int kRounds = 9;
std::vector<double> FormRounds;
std::vector<double> BareRounds;

// A plain window with its own context, of the panel's size, beside the main window.
struct BareSurface {
  QWindow Window;
  QOpenGLContext Context;
  std::array<std::array<std::array<double, 12>, 6>, 3> Faces{};

  void Create(QSize size) {
    Window.setSurfaceType(QSurface::OpenGLSurface);
    Window.setFormat(OpenGLSurfaceFormat());
    Window.setGeometry(QRect(QPoint(1000, 0), size));
    Window.show();
    Context.setFormat(OpenGLSurfaceFormat());
    Context.create();
    for (int b = 0; b < 3; ++b) {
      Faces[b] = BoxFaces(kBoxes[b]);
    }
    Context.makeCurrent(&Window);
    gl::glViewport(0, 0, size.width(), size.height());
    gl::glMatrixMode(GL_PROJECTION);
    gl::glLoadIdentity();
    gl::gluPerspective(45.0, double(size.width()) / size.height(), 1.0, 100000.0);
    gl::glMatrixMode(GL_MODELVIEW);
    gl::glEnable(GL_DEPTH_TEST);
  }

  void Frame() {
    gl::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl::glLoadIdentity();
    gl::glRotatef(0.0f, 1.0f, 0.0f, 0.0f);
    gl::glRotatef(0.0f, 0.0f, 1.0f, 0.0f);
    gl::glTranslatef(0.0f, -50.0f, -600.0f);
    gl::glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    for (int b = 0; b < 3; ++b) {
      const bool isStatic = b == 2; // the floor is filled, the cubes outlined
      gl::glColor3f(kBoxes[b].Grey, kBoxes[b].Grey, kBoxes[b].Grey);
      if (isStatic) {
        gl::glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
      }
      for (const auto& face : Faces[b]) {
        gl::glBegin(GL_POLYGON);
        for (int i = 0; i < 4; ++i) {
          gl::glVertex3dv(&face[3 * i]);
        }
        gl::glEnd();
      }
      if (isStatic) {
        gl::glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
      }
    }
    gl::glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    Context.swapBuffers(&Window);
  }
};

BareSurface* Bare = nullptr;

// Runs frames for the benchmark's time and records this round's frames per second.
template <typename FrameFn>
void MeasureFrames(benchmark::State& state, std::vector<double>& rounds, FrameFn frame) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    frame();
    QCoreApplication::processEvents();
  }
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  const double fps = static_cast<double>(state.iterations()) / spent.count();
  rounds.push_back(fps);
  state.counters["fps"] = fps;
}

void BM_FormFrame(benchmark::State& state) {
  GlobalOpenGL->Context()->makeCurrent(Form->OGLPanel);
  MeasureFrames(state, FormRounds, [] { Form->RenderTimerTimer(); });
}

void BM_BareFrame(benchmark::State& state) {
  Bare->Context.makeCurrent(&Bare->Window);
  MeasureFrames(state, BareRounds, [] { Bare->Frame(); });
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
  gl::MaskFPUExceptions();
  QApplication app(argc, argv);
  QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
  benchmark::Initialize(&argc, argv);

  auto form = std::make_unique<TFrmMain>();
  form->RenderTimer->stop();
  form->IdleTimer->stop();
  form->move(0, 0);
  form->show();
  for (int i = 0; i < 50; ++i) {
    QCoreApplication::processEvents();
  }
  Form = form.get();
  GlobalNewton->Running = 1; // the demo scene runs
  BareSurface bare;
  bare.Create(Form->OGLPanel->size());
  Bare = &bare;

  // Short alternating rounds, so that a change in the machine's load meets both loops alike.
  for (int round = 0; round < kRounds; ++round) {
    benchmark::RegisterBenchmark("FormFrame", BM_FormFrame)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5);
    benchmark::RegisterBenchmark("BareFrame", BM_BareFrame)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5);
  }
  benchmark::RunSpecifiedBenchmarks();
  const double formFps = Median(FormRounds);
  const double bareFps = Median(BareRounds);
  if (formFps > 0.0 && bareFps > 0.0) {
    std::printf("median of %d rounds: frame routine %.0f fps, bare loop %.0f fps, "
                "ratio %.3f (target >= 0.95)\n",
                kRounds, formFps, bareFps, formFps / bareFps);
  }
  benchmark::Shutdown();
  Bare = nullptr;
  Form = nullptr;
  form.reset();
  GlobalOpenGL.reset();
  return 0;
}
