// The main window under a real X display and real OpenGL: start-up state, switches, keys,
// mouse look, the log pane, and pixels read back from the view.
#include "app/FormMain.h"
#include "GlobalUnits/OpenGL15.h"
#include "app/FeedbackToLog.h"
#include "app/TestObjects.h"
#include "app/XTestPointer.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "physics/Newton_Primatives.h"
#include "render/CameraUnit.h"
#include "render/GLDrivers.h"
#include "render/GLTestSupport.h"
#include "render/OpenGLWrapper.h"
#include "util/TimerUnit.h"

#include <QtGui/QOpenGLContext>
#include <QtGui/QTextBlock>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace gl = OpenGL15;

namespace {

struct LogLine {
  QString Text;
  QColor Colour;
};

std::vector<LogLine> LogLines(const TFrmMain& form) {
  std::vector<LogLine> lines;
  for (QTextBlock block = form.FeedbackLog->document()->begin(); block.isValid();
       block = block.next()) {
    QColor colour;
    if (auto it = block.begin(); !it.atEnd()) {
      colour = it.fragment().charFormat().foreground().color();
    }
    lines.push_back({block.text(), colour});
  }
  return lines;
}

const QColor kDebug(128, 128, 128);
const QColor kInfo(193, 193, 193);
const QColor kSuccess(0, 128, 0);
const QColor kWarning(255, 128, 64);
const QColor kError(255, 0, 0);

// The view as drawn into the back buffer, bottom row first.
struct Pixels {
  int Width = 0;
  int Height = 0;
  std::vector<unsigned char> Rgba;

  const unsigned char* At(int x, int y) const { return &Rgba[4 * (y * Width + x)]; }
  bool IsGrey(int x, int y, int level, int tolerance = 6) const {
    const unsigned char* p = At(x, y);
    return std::abs(p[0] - level) <= tolerance && std::abs(p[1] - level) <= tolerance &&
           std::abs(p[2] - level) <= tolerance;
  }
  // Bounding rows and columns of the pixels of one grey level, and how many there are.
  struct Region {
    int Count = 0, Left = INT_MAX, Right = -1, Bottom = INT_MAX, Top = -1;
  };
  Region Find(int level) const {
    Region r;
    for (int y = 0; y < Height; ++y) {
      for (int x = 0; x < Width; ++x) {
        if (IsGrey(x, y, level)) {
          ++r.Count;
          r.Left = std::min(r.Left, x);
          r.Right = std::max(r.Right, x);
          r.Bottom = std::min(r.Bottom, y);
          r.Top = std::max(r.Top, y);
        }
      }
    }
    return r;
  }
};

Pixels ReadView(TFrmMain& form) {
  form.RenderTimerTimer();
  form.DrawFrame();
  Pixels pixels;
  GLint viewport[4] = {};
  gl::glGetIntegerv(GL_VIEWPORT, viewport);
  pixels.Width = viewport[2];
  pixels.Height = viewport[3];
  pixels.Rgba.resize(static_cast<std::size_t>(4 * pixels.Width * pixels.Height));
  gl::glReadPixels(0, 0, pixels.Width, pixels.Height, GL_RGBA, GL_UNSIGNED_BYTE,
                   pixels.Rgba.data());
  return pixels;
}

// A clock the test moves by hand: the frame timer reads it while one lives, so a test that
// needs frames some time apart need not wait for that time.
struct TDrivenClock {
  TDrivenClock() { GlobalTimer = TTimerSystem(TTimerClock{&Read, this, 1000000}); }
  ~TDrivenClock() { GlobalTimer = TTimerSystem(); }
  TDrivenClock(const TDrivenClock&) = delete;
  TDrivenClock& operator=(const TDrivenClock&) = delete;

  void Advance(double seconds) { Now += std::llround(seconds * 1e6); }
  static std::int64_t Read(void* clock) { return static_cast<TDrivenClock*>(clock)->Now; }

  std::int64_t Now = 0; // microseconds
};

void StepPhysics(int steps) {
  for (int i = 0; i < steps; ++i) {
    GlobalNewton->Update(1.0 / 60.0);
  }
}

const TNewtonObject* FindObject(const char16_t* name) {
  TNewtonWorld* world = GlobalNewton->FindWorld(u"BremWorld");
  for (std::size_t i = 0; world != nullptr && i < world->ObjectCount(); ++i) {
    if (const TNewtonObject* object = world->GetObject(i); object && object->FName.view() == name) {
      return object;
    }
  }
  return nullptr;
}

QString ShownError;
void RecordError(QWidget*, const QString& text) {
  ShownError = text;
}

std::unique_ptr<QOpenGLContext> NoContext(QWindow*) {
  return nullptr;
}

// An object kind whose force callback throws, once, what a test arms it with. The engine
// finishes the step and then passes the exception on out of the world's update.
class TThrowingCube : public TNewtonCube {
public:
  TThrowingCube(TNewtonWorld* world, TFeedbackProc feedback)
      : TNewtonCube(u"TThrowingCube", world, feedback) {}
  void OnForceAndTorque() override {
    TNewtonCube::OnForceAndTorque();
    if (const auto thrower = std::exchange(Armed, nullptr)) {
      thrower();
    }
  }
  static inline void (*Armed)() = nullptr;
};

class TThrowingCubeRegister : public TNewtonObjectRegister {
public:
  TThrowingCubeRegister() { AssignWideName(u"ThrowingCube", Name); }
  std::unique_ptr<TNewtonObject> NewObject(TNewtonWorld* world,
                                           TFeedbackProc feedbackProc) override {
    return std::make_unique<TThrowingCube>(world, feedbackProc);
  }
};

void ThrowInt() {
  throw 42;
}
void ThrowRuntimeError() {
  throw std::runtime_error("boom");
}

// GL entry points that throw once and put the real one back.
decltype(gl::glClear) RealClear = nullptr;
void ThrowingClear(GLbitfield) {
  gl::glClear = RealClear;
  throw std::runtime_error("lost the context");
}
int Clears = 0;
void CountingClear(GLbitfield mask) {
  ++Clears;
  RealClear(mask);
}
int Swaps = 0;
void CountingSwap(QWindow*) {
  ++Swaps;
}
decltype(gl::glViewport) RealViewport = nullptr;
void ThrowingViewport(GLint, GLint, GLsizei, GLsizei) {
  gl::glViewport = RealViewport;
  throw 42;
}

// An object type "NewtonCube" whose factory fails.
class TFailingCubeRegister : public TNewtonObjectRegister {
public:
  TFailingCubeRegister() { AssignWideName(u"NewtonCube", Name); }
  std::unique_ptr<TNewtonObject> NewObject(TNewtonWorld*, TFeedbackProc) override {
    throw std::runtime_error("the factory is gone");
  }
};

// The manager of start-up, with a cube type of the given registry entry.
void StartUpManager(std::unique_ptr<TNewtonObjectRegister> cubes) {
  if (cubes) {
    FreeNewton();
    GlobalNewton = new TNewton(&FeedbackToLog, nullptr, nullptr); // freed by FreeNewton
    static_cast<void>(GlobalNewton->RegisterNewtonObjectType(std::move(cubes)));
  } else {
    CreateNewton(&FeedbackToLog, nullptr, nullptr);
  }
  GlobalNewton->AddWorld(u"BremWorld", 1);
  GlobalNewton->AddWorld(u"BremWorld2", 0);
  GlobalNewton->AddWorld(u"BremWorld3", 0);
}

std::size_t CountLines(const std::vector<LogLine>& lines, const LogLine& wanted) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const LogLine& l) {
    return l.Text == wanted.Text && l.Colour == wanted.Colour;
  }));
}

std::unique_ptr<QOpenGLContext> ThrowingContext(QWindow*) {
  throw 42;
}

} // namespace

class FormMainTest : public QObject {
  Q_OBJECT

private slots:
  void init() {
    testsupport::FakeDriverWithoutSwapControl(); // the VSync checks below assume none
    GlobalCamera = TCamera();
    Form = std::make_unique<TFrmMain>();
    // Frames are driven by the tests themselves.
    Form->RenderTimer->stop();
    Form->IdleTimer->stop();
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    QVERIFY(QTest::qWaitForWindowExposed(Form->OGLPanel));
  }

  void cleanup() {
    Form.reset();
    GlobalOpenGL.reset();
    QCOMPARE(GlobalNewton, nullptr);
    // The test's own X connection (the pointer's) met no error of the server.
    QCOMPARE(testsupport::UnexpectedXErrors(), std::uint64_t{0});
  }

  void startupState() {
    QCOMPARE(Form->windowTitle(), QStringLiteral(" Test App"));
    QCOMPARE(Form->PauseButton->text(), QStringLiteral("Unpause Physics"));
    QCOMPARE(Form->ResetButton->text(), QStringLiteral("Reset"));
    QCOMPARE(Form->WireframeButton->text(), QStringLiteral("Turn Wireframe Off"));
    QCOMPARE(Form->VSyncButton->text(), QStringLiteral("Turn VSync On"));
    QCOMPARE(Form->Wireframe, 1);
    QCOMPARE(Form->MouseLook, 0);
    QCOMPARE(GlobalNewton->Running, 0);
    QCOMPARE(GlobalOpenGL->Ready, 1);
    QCOMPARE(GlobalCamera.Position.z, 600.0);
    QCOMPARE(GlobalNewton->FindWorld(u"BremWorld")->StepTime, 1.0 / 60.0);
    QCOMPARE(GlobalNewton->FindWorld(u"BremWorld2")->StepTime, 1.0 / 120.0);
    QCOMPARE(GlobalNewton->FindWorld(u"BremWorld3")->StepTime, 1.0 / 240.0);
    QCOMPARE(Form->size(), QSize(800, 601));
    QCOMPARE(Form->OGLPanel->size(), QSize(608, 456));
    QCOMPARE(Form->FeedbackLog->geometry(), QRect(0, 456, 800, 145));
    QCOMPARE(Form->Panel1->geometry(), QRect(608, 0, 192, 456));
    QCOMPARE(Form->FPSLabel->pos(), QPoint(8, 440));

    // Until the frame timer has counted its first tenth of a second. (Showing the window took
    // longer than that here, so restart the count as the start-up did.)
    QCOMPARE(Form->FPSLabel->text(), QStringLiteral("FPS: 0"));
    GlobalTimer.Tick();
    GlobalTimer.Reset();
    Form->RenderTimerTimer();
    QCOMPARE(Form->FPSLabel->text(), QStringLiteral("FPS: 0"));
    QCOMPARE(Form->World1UPS->text(), QStringLiteral("UPS: 0"));

    const std::vector<LogLine> expected = {
        {"TOpenGLWrapper.SetVSync - VSYNC Not Supported (WGL_EXT_swap_control not found)", kError},
        {"TOpenGLWrapper.CreateOpenGL - OpenGL Setup", kInfo},
        {"TNewton.Create - Newton has been created", kInfo},
        {"TNewton.RegisterNewtonObjectType - Registered Object Type Named \"NewtonCube\"", kInfo},
        {"TNewton.RegisterNewtonCollisionType - Registered Collision Type Named \"Box\"", kInfo},
        {"TNewton.AddWorld - Added World Named \"BremWorld\"", kInfo},
        {"TNewton.AddWorld - Added World Named \"BremWorld2\"", kInfo},
        {"TNewton.AddWorld - Added World Named \"BremWorld3\"", kInfo},
    };
    const std::vector<LogLine> lines = LogLines(*Form);
    QVERIFY(lines.size() > expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      QCOMPARE(lines[i].Text, expected[i].Text);
      QCOMPARE(lines[i].Colour, expected[i].Colour);
    }
    // then the scene: each cube announced (info), initialised and built (debug)
    QCOMPARE(lines[8].Text,
             QStringLiteral("TNewton.CreateNewtonObject - Found \"NewtonCube\", "
                            "Creating \"MyFirstCube\" in world named \"BremWorld\""));
    QCOMPARE(lines[8].Colour, kInfo);
    QCOMPARE(lines[9].Text,
             QStringLiteral("TNewtonCube.Create - Newton Object has been initalized"));
    QCOMPARE(lines[9].Colour, kDebug);
    QCOMPARE(lines.back().Text, QStringLiteral("TNewtonCube.InternalCreateBody - Created body"));
  }

  void pauseSwitchAndRates() {
    QStringList captions;
    std::vector<int> running;
    for (int i = 0; i < 3; ++i) {
      QTest::mouseClick(Form->PauseButton, Qt::LeftButton);
      captions << Form->PauseButton->text();
      running.push_back(GlobalNewton->Running);
    }
    QCOMPARE(captions, QStringList({"Pause Physics", "UnPause Physics", "Pause Physics"}));
    QCOMPARE(running, std::vector<int>({1, 0, 1}));

    // Running: the active world counts its steps; a pause restarts every rate from zero.
    TNewtonWorld* world = GlobalNewton->GetWorld(0);
    QElapsedTimer clock;
    clock.start();
    while (world->UpdateTimer.GetRate() == 0 && clock.elapsed() < 5000) {
      Form->RenderTimerTimer();
    }
    Form->RenderTimerTimer();
    QCOMPARE_NE(Form->World1UPS->text(), QStringLiteral("UPS: 0"));
    QCOMPARE(Form->World2UPS->text(), QStringLiteral("UPS: 0"));
    QCOMPARE(Form->World3UPS->text(), QStringLiteral("UPS: 0"));
    QTest::mouseClick(Form->PauseButton, Qt::LeftButton);
    Form->RenderTimerTimer();
    QCOMPARE(Form->World1UPS->text(), QStringLiteral("UPS: 0"));
  }

  void resetWhilePausedKeepsTheSceneStill() {
    QTest::mouseClick(Form->PauseButton, Qt::LeftButton);
    StepPhysics(60);
    QTest::mouseClick(Form->PauseButton, Qt::LeftButton); // paused again
    const double fallen = FindObject(u"MyFirstCube")->FMatrix.m[3][1];
    QVERIFY(fallen < 150.0);

    QTest::mouseClick(Form->ResetButton, Qt::LeftButton);
    QCOMPARE(Form->PauseButton->text(), QStringLiteral("UnPause Physics"));
    QCOMPARE(GlobalNewton->FindWorld(u"BremWorld")->ObjectCount() >= 3, true);
    TDrivenClock clock;
    for (int i = 0; i < 30; ++i) {
      clock.Advance(0.002);
      Form->RenderTimerTimer();
    }
    QCOMPARE(FindObject(u"MyFirstCube")->FMatrix.m[3][1], 150.0);
    QCOMPARE(FindObject(u"MySecondCube")->FMatrix.m[3][1], 50.0);
  }

  void wireframeAndVSyncSwitches() {
    QTest::mouseClick(Form->WireframeButton, Qt::LeftButton);
    QCOMPARE(Form->Wireframe, 0);
    QCOMPARE(Form->WireframeButton->text(), QStringLiteral("Turn Wireframe On"));
    QTest::mouseClick(Form->WireframeButton, Qt::LeftButton);
    QCOMPARE(Form->WireframeButton->text(), QStringLiteral("Turn Wireframe Off"));

    // No swap control here: VSync stays 1, so the caption offers to turn it off; the report
    // is shown again only after another line came in between.
    const std::size_t before = LogLines(*Form).size();
    QTest::mouseClick(Form->VSyncButton, Qt::LeftButton);
    QCOMPARE(Form->VSyncButton->text(), QStringLiteral("Turn VSync Off"));
    QTest::mouseClick(Form->VSyncButton, Qt::LeftButton);
    QCOMPARE(Form->VSyncButton->text(), QStringLiteral("Turn VSync Off"));
    const std::vector<LogLine> lines = LogLines(*Form);
    QCOMPARE(lines.size(), before + 1);
    QCOMPARE(lines.back().Text,
             QStringLiteral(
                 "TOpenGLWrapper.SetVSync - VSYNC Not Supported (WGL_EXT_swap_control not found)"));
    QCOMPARE(GlobalTimer.GetRate(), 0);
  }

  void mouseLookSwitch() {
    QTest::keyClick(Form.get(), 'Z'); // an upper-case 'Z' does nothing
    QCOMPARE(Form->MouseLook, 0);
    GlobalCamera.MouseDeltaX = 3.0f;
    QTest::keyClick(Form.get(), 'z');
    QCOMPARE(Form->MouseLook, 1);
    QCOMPARE(GlobalCamera.MouseDeltaX, 0.0f);
    const QPoint centre = Form->OGLPanelContainer->mapToGlobal(QPoint(304, 228));
    QCOMPARE(QCursor::pos(), centre);
    QCOMPARE(Form->PanelOrigin, Form->OGLPanelContainer->mapToGlobal(QPoint(0, 0)));

    // The frame puts the cursor back on the panel's centre where the panel is now.
    Form->move(Form->pos() + QPoint(40, 30));
    QTRY_COMPARE(Form->OGLPanelContainer->mapToGlobal(QPoint(304, 228)), centre + QPoint(40, 30));
    Form->RenderTimerTimer();
    QCOMPARE(QCursor::pos(), centre + QPoint(40, 30));

    QTest::keyClick(Form.get(), 'z');
    QCOMPARE(Form->MouseLook, 0);
    QCursor::setPos(10, 10);
    Form->RenderTimerTimer();
    QCOMPARE(QCursor::pos(), QPoint(10, 10)); // switched off: the cursor stays where it is
  }

  void mouseDeltas() {
    const int cx = Form->OGLPanel->width() / 2;
    const int cy = Form->OGLPanel->height() / 2;
    QTest::mouseMove(Form->OGLPanel, QPoint(cx + 30, cy));
    QCOMPARE(GlobalCamera.MouseDeltaX, 0.0f); // mouse look off: no input

    // Switching mouse look on puts the real cursor on the panel's centre; the display reports
    // that move a little later, and the jump counts for nothing. Starting away from the centre
    // makes sure there is a move to wait for.
    QCursor::setPos(Form->OGLPanelContainer->mapToGlobal(QPoint(5, 5)));
    QTRY_COMPARE(Form->PointerAt, QPoint(5, 5));
    QTest::keyClick(Form.get(), 'z');
    QTRY_COMPARE(Form->PointerAt, QPoint(cx, cy));
    QCOMPARE(GlobalCamera.MouseDeltaX, 0.0f);
    QCOMPARE(GlobalCamera.MouseDeltaY, 0.0f);

    QTest::mouseMove(Form->OGLPanel, QPoint(cx + 10, cy));
    QCOMPARE(GlobalCamera.MouseDeltaX, 0.5f);
    QCOMPARE(GlobalCamera.MouseDeltaY, 0.0f);
    // The input holds the whole motion since the last frame: 10 right, then 10 left, 20 up.
    QTest::mouseMove(Form->OGLPanel, QPoint(cx, cy - 20));
    QCOMPARE(GlobalCamera.MouseDeltaX, 0.0f);
    QCOMPARE(GlobalCamera.MouseDeltaY, -1.0f);
    // A frame hands it to the camera; the next frame starts from nothing.
    const float yaw = GlobalCamera.Yaw;
    Form->RenderTimerTimer();
    QCOMPARE(GlobalCamera.MouseDeltaY, 0.0f);
    QCOMPARE(GlobalCamera.Yaw, yaw);
    QVERIFY(GlobalCamera.Pitch < -14.3f && GlobalCamera.Pitch > -14.4f); // 90 / 2 pi
  }

  // The real pointer, moved through the X server's test extension the way a mouse reports a
  // move (2-pixel steps at 125 Hz), while the frames run from their timers and put the pointer
  // back on the centre: every step reaches the camera once, none is lost to the warps' own
  // moves and none counts twice.
  void mouseLookKeepsEveryRealMove_data() {
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("dy");
    QTest::newRow("40 pixels left") << -40 << 0;
    QTest::newRow("12 pixels up") << 0 << -12;
  }

  void mouseLookKeepsEveryRealMove() {
    QFETCH(int, dx);
    QFETCH(int, dy);
    TXTestPointer pointer;
    QVERIFY2(pointer.Available(), "no X display with the XTEST extension");
    const int cx = Form->OGLPanel->width() / 2;
    const int cy = Form->OGLPanel->height() / 2;
    QCursor::setPos(Form->OGLPanelContainer->mapToGlobal(QPoint(cx - 50, cy + 30)));
    QTRY_COMPARE(Form->PointerAt, QPoint(cx - 50, cy + 30));
    QTest::keyClick(Form.get(), 'z');
    QTRY_COMPARE(Form->PointerAt, QPoint(cx, cy));
    const float yaw = GlobalCamera.Yaw;
    const float pitch = GlobalCamera.Pitch;

    Form->RenderTimer->start();
    Form->IdleTimer->start();
    const int steps = std::max(std::abs(dx), std::abs(dy)) / 2;
    for (int i = 0; i < steps; ++i) {
      pointer.MoveBy(dx / steps, dy / steps);
      QTest::qWait(8);
    }
    QTest::qWait(200); // the last moves and the frames that take them
    Form->RenderTimer->stop();
    Form->IdleTimer->stop();

    const double perPixel = 0.05 * 90.0 / (2.0 * 3.14159265358979);
    const double turn = (GlobalCamera.Yaw - yaw) / (dx * perPixel);
    const double tilt = (GlobalCamera.Pitch - pitch) / (dy * perPixel);
    const double arrived = dx != 0 ? turn : tilt;
    QVERIFY2(arrived >= 0.95 && arrived <= 1.05,
             qPrintable(QStringLiteral("%1 of the move arrived").arg(arrived)));
    QVERIFY(std::abs(dx != 0 ? GlobalCamera.Pitch - pitch : GlobalCamera.Yaw - yaw) < 0.01f);
  }

  void movementKeys() {
    const auto cameraInput = [] {
      return std::vector<int>{GlobalCamera.MoveForward,  GlobalCamera.ClimbForward,
                              GlobalCamera.MoveBackward, GlobalCamera.ClimbBackward,
                              GlobalCamera.StrafeLeft,   GlobalCamera.StrafeRight};
    };
    // Mouse look off: held keys are stored but move nothing.
    QTest::keyPress(Form.get(), Qt::Key_W);
    QCOMPARE(Form->Keys['W'], 1);
    Form->RenderTimerTimer();
    QCOMPARE(GlobalCamera.Velocity.z, 0.0);

    QTest::keyClick(Form.get(), 'z');
    QTest::keyPress(Form.get(), Qt::Key_S);
    QTest::keyPress(Form.get(), Qt::Key_A);
    QTest::keyPress(Form.get(), Qt::Key_D);
    Form->CheckKeys();
    QCOMPARE(cameraInput(), std::vector<int>({1, 1, 0, 0, 1, 0})); // W over S, A over D
    GlobalCamera = TCamera();
    QTest::keyRelease(Form.get(), Qt::Key_W);
    QTest::keyRelease(Form.get(), Qt::Key_A);
    QCOMPARE(Form->Keys['W'], 0);
    Form->CheckKeys();
    QCOMPARE(cameraInput(), std::vector<int>({0, 0, 1, 1, 0, 1}));

    // A frame with mouse look on feeds the keys to the camera, which then moves.
    TDrivenClock clock;
    Form->RenderTimerTimer();
    clock.Advance(0.02);
    Form->RenderTimerTimer();
    QVERIFY(GlobalCamera.Velocity.z > 0.0 || GlobalCamera.Velocity.x > 0.0);
  }

  // A key released while a child has the focus still clears the form's key state, so the camera
  // stops when the key is let go.
  void keyReleaseReachesTheFormFromAFocusedChild() {
    QTest::keyClick(Form.get(), 'z');
    QTest::keyPress(Form.get(), Qt::Key_W);
    QTest::keyPress(Form.get(), Qt::Key_A);
    QCOMPARE(Form->Keys['W'], 1);
    Form->FeedbackLog->setFocus();
    QCOMPARE(Form->focusWidget(), Form->FeedbackLog);
    QTest::keyRelease(Form->FeedbackLog, Qt::Key_W);
    QTest::keyRelease(Form->FeedbackLog, Qt::Key_A);
    QCOMPARE(Form->Keys['W'], 0);
    QCOMPARE(Form->Keys['A'], 0);
    Form->RenderTimerTimer();
    QCOMPARE(GlobalCamera.Velocity.x, 0.0);
    QCOMPARE(GlobalCamera.Velocity.z, 0.0);
  }

  // A panel that cannot be seen is neither drawn nor swapped; the physics, the timers and the
  // rates go on, and drawing resumes when it is shown again.
  void hiddenPanelIsNotDrawn() {
    Clears = 0;
    Swaps = 0;
    RealClear = gl::glClear;
    gl::glClear = &CountingClear;
    const TFrmMain::TSwapProc realSwap = TFrmMain::SwapProc;
    TFrmMain::SwapProc = &CountingSwap;
    QTest::mouseClick(Form->PauseButton, Qt::LeftButton); // physics running
    Form->hide();
    QTRY_VERIFY(!Form->OGLPanel->isExposed());

    const double height = FindObject(u"MyFirstCube")->FMatrix.m[3][1];
    const double frameTime = GlobalTimer.TotalTime;
    QElapsedTimer clock;
    clock.start();
    while (GlobalNewton->GetWorld(0)->UpdateTimer.GetRate() == 0 && clock.elapsed() < 5000) {
      Form->RenderTimerTimer();
      QTest::qWait(1);
    }
    Form->RenderTimerTimer();
    const int clearsHidden = Clears;
    const int swapsHidden = Swaps;
    const bool fell = FindObject(u"MyFirstCube")->FMatrix.m[3][1] < height;
    const bool timed = GlobalTimer.TotalTime > frameTime;
    const QString rate = Form->World1UPS->text();

    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form->OGLPanel));
    Form->RenderTimerTimer();
    gl::glClear = RealClear;
    TFrmMain::SwapProc = realSwap;
    QCOMPARE(clearsHidden, 0);
    QCOMPARE(swapsHidden, 0);
    QVERIFY(fell);
    QVERIFY(timed);
    QCOMPARE_NE(rate, QStringLiteral("UPS: 0"));
    QCOMPARE(Clears, 1);
    QCOMPARE(Swaps, 1);
  }

  void keyCodesStayInsideTheTable() {
    const QKeyEvent letter(QEvent::KeyPress, Qt::Key_W, Qt::NoModifier, "w");
    QCOMPARE(TFrmMain::KeyCodeOf(letter), 87);
    const QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QVERIFY(TFrmMain::KeyCodeOf(escape) != 87);
    Form->FormKeyDown(0);
    Form->FormKeyDown(65535);
    QCOMPARE(Form->Keys[0], 1);
    QCOMPARE(Form->Keys[65535], 1);
    Form->FormKeyUp(65535);
    QCOMPARE(Form->Keys[65535], 0);
  }

  void focusRule() {
    // A click on the log gives it the focus: the form's own keys stop until the next frame.
    Form->activateWindow();
    QTRY_VERIFY(Form->isActiveWindow());
    QTest::mouseClick(Form->FeedbackLog->viewport(), Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), Form->FeedbackLog);
    QTest::keyClick(QApplication::focusWidget(), 'z');
    QCOMPARE(Form->MouseLook, 0);
    Form->RenderTimerTimer();
    QCOMPARE(QApplication::focusWidget(), Form.get());
    QTest::keyClick(QApplication::focusWidget(), 'z');
    QCOMPARE(Form->MouseLook, 1);

    // A click on the view also hands the keys back to the form, and takes no focus itself.
    Form->FeedbackLog->setFocus();
    QTest::mouseClick(Form->OGLPanel, Qt::LeftButton, {}, QPoint(50, 50));
    QCOMPARE(QApplication::focusWidget(), Form.get());
    QVERIFY(!Form->PauseButton->hasFocus());
  }

  void resizeReachesTheContext() {
    Form->resize(1000, 700);
    QTRY_COMPARE(Form->OGLPanel->size(), QSize(808, 555));
    QTRY_COMPARE(GlobalOpenGL->Width, 808);
    QCOMPARE(GlobalOpenGL->Height, 555);
    QCOMPARE(Form->Panel1->width(), 192);
    QCOMPARE(Form->FeedbackLog->height(), 145);
    QCOMPARE(Form->FPSLabel->pos(), QPoint(8, 555 - 16)); // anchored to the bottom
  }

  void sidePanelKeepsEveryAnchoredLabel() {
    // The four rate labels are anchored at start-up; more can follow, and one can go again.
    const std::vector<int> tops = {100, 150, 200, 250, 300, 350};
    std::vector<QLabel*> extra;
    for (const int top : tops) {
      auto* label = new QLabel(QStringLiteral("extra"), Form->Panel1);
      Form->Panel1->AnchorBottomLeft(label, 10, top, 456);
      extra.push_back(label);
    }
    Form->Panel1->AnchorBottomLeft(nullptr, 10, 0, 456); // ignored
    delete extra.back();
    extra.pop_back();

    Form->resize(900, 700);
    QTRY_COMPARE(Form->Panel1->height(), 555);
    for (std::size_t i = 0; i < extra.size(); ++i) {
      QCOMPARE(extra[i]->pos(), QPoint(10, 555 - (456 - tops[i])));
    }
    QCOMPARE(Form->World1UPS->pos(), QPoint(8, 555 - (456 - 370)));
    QCOMPARE(Form->FPSLabel->pos(), QPoint(8, 555 - 16));
  }

  void logRepeatRuleAndColours() {
    const auto lines = [this] { return LogLines(*Form); };
    const std::size_t start = lines().size();
    FeedbackToLog(u"W", flWarning);
    FeedbackToLog(u"W", flWarning); // dropped
    FeedbackToLog(u"E", flError);
    FeedbackToLog(u"E", flError); // dropped
    FeedbackToLog(u"D", flDebug);
    FeedbackToLog(u"D", flDebug);
    FeedbackToLog(u"S", flSuccess);
    FeedbackToLog(u"S", flSuccess);
    FeedbackToLog(u"I", flInfo);
    FeedbackToLog(u"I", flWarning); // repeats the info line: dropped
    FeedbackToLog(u"i", flWarning); // case differs: shown
    FeedbackToLog(u"W", flWarning); // repeats an older line only: shown
    FeedbackToLog(u"nine", 9);
    FeedbackToLog(u"", flInfo);
    FeedbackToLog(u"", flError); // an empty line repeated: dropped
    FeedbackToLog(u"caf\u00e9 \xD800x", flWarning);
    FeedbackToLog(u"caf\u00e9 \xDBFFx", flWarning); // converts to the same text: dropped

    const std::vector<LogLine> expected = {
        {"W", kWarning}, {"E", kError},   {"D", kDebug},  {"D", kDebug},
        {"S", kSuccess}, {"S", kSuccess}, {"I", kInfo},   {"i", kWarning},
        {"W", kWarning}, {"nine", kInfo}, {"", QColor()}, {u8"caf\u00e9 \uFFFDx", kWarning},
    };
    const std::vector<LogLine> all = lines();
    QCOMPARE(all.size(), start + expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      QCOMPARE(all[start + i].Text, expected[i].Text);
      if (expected[i].Colour.isValid()) {
        QCOMPARE(all[start + i].Colour, expected[i].Colour);
      }
    }
    // Valid pairs and plain text convert to UTF-8 unchanged.
    QCOMPARE(FeedbackText(u"\U0001F600 \u00e9"), QByteArray("\xF0\x9F\x98\x80 \xC3\xA9"));
    QCOMPARE(FeedbackText(u"\xDC00"), QByteArray("\xEF\xBF\xBD"));
    QCOMPARE(FeedbackText(nullptr), QByteArray());

    // The pane follows the newest line.
    QScrollBar* bar = Form->FeedbackLog->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
  }

  void wireframeViewPixels() {
    const Pixels view = ReadView(*Form);
    // The floor, filled in 0.3 grey, covers the lower half of the view.
    QVERIFY(view.IsGrey(view.Width / 2, view.Height / 10, 77));
    // The cubes: mid-grey outlines with black inside them above the horizon.
    const Pixels::Region cubes = view.Find(128);
    QVERIFY2(cubes.Count > 50, qPrintable(QString::number(cubes.Count)));
    QVERIFY(cubes.Right < view.Width / 2); // left of the view's centre, as placed
    const int area = (cubes.Right - cubes.Left + 1) * (cubes.Top - cubes.Bottom + 1);
    QVERIFY2(cubes.Count < area / 3, "outlines only");
    const int midX = (cubes.Left + cubes.Right) / 2;
    QVERIFY(view.IsGrey(midX, cubes.Top - 3, 0));

    QTest::mouseClick(Form->WireframeButton, Qt::LeftButton);
    const Pixels solid = ReadView(*Form);
    const Pixels::Region filled = solid.Find(128);
    QVERIFY2(filled.Count > 5 * cubes.Count, "filled in solid view");
    QVERIFY(solid.IsGrey(midX, filled.Top - 3, 128));
    QVERIFY(solid.IsGrey(solid.Width / 2, solid.Height / 10, 77));

    // After a few seconds of physics the cubes have come down.
    QTest::mouseClick(Form->PauseButton, Qt::LeftButton);
    StepPhysics(240);
    const Pixels later = ReadView(*Form);
    const Pixels::Region fallen = later.Find(128);
    QVERIFY2(fallen.Top < filled.Top - 10,
             qPrintable(QStringLiteral("%1 vs %2").arg(fallen.Top).arg(filled.Top)));
  }

  // A frame that throws, from a physics callback or from the drawing, is reported in the log
  // and goes no further: the timers keep running frames, and the scene goes on moving.
  void frameFailureIsReportedAndTheNextFramesRun_data() {
    QTest::addColumn<int>("seam");
    QTest::addColumn<QString>("line");
    QTest::newRow("callback throws an int")
        << 0 << "TFrmMain.RenderTimerTimer - Frame failed. Error: unknown exception";
    // The world reports a std::exception from the step itself.
    QTest::newRow("callback throws std::runtime_error")
        << 1 << "TNewtonWorld.Update - Failed to update the world. Error: boom";
    QTest::newRow("drawing throws std::runtime_error")
        << 2 << "TFrmMain.RenderTimerTimer - Frame failed. Error: lost the context";
  }

  void frameFailureIsReportedAndTheNextFramesRun() {
    QFETCH(int, seam);
    QFETCH(QString, line);
    GlobalNewton->RegisterNewtonObjectType(std::make_unique<TThrowingCubeRegister>());
    AddDemoObject(u"ThrowingCube", u"Thrower", u"BremWorld", Vector3(0.0, -9.8, 0.0),
                  Vector3(20.0, 20.0, 20.0), Vector3(200.0, 100.0, 0.0), 1.0);
    QVERIFY(FindObject(u"Thrower") != nullptr);
    QTest::mouseClick(Form->PauseButton, Qt::LeftButton); // physics running
    RealClear = gl::glClear;
    if (seam == 0) {
      TThrowingCube::Armed = &ThrowInt;
    } else if (seam == 1) {
      TThrowingCube::Armed = &ThrowRuntimeError;
    } else {
      gl::glClear = &ThrowingClear;
    }
    const LogLine report{line, kError};

    Form->RenderTimer->start();
    Form->IdleTimer->start();
    QTRY_COMPARE(CountLines(LogLines(*Form), report), std::size_t{1});
    const double heightThen = FindObject(u"MyFirstCube")->FMatrix.m[3][1];
    QTRY_VERIFY(FindObject(u"MyFirstCube")->FMatrix.m[3][1] < heightThen - 1.0);
    Form->RenderTimer->stop();
    Form->IdleTimer->stop();
    QVERIFY(TThrowingCube::Armed == nullptr);
    QVERIFY(gl::glClear == RealClear);
    QCOMPARE(CountLines(LogLines(*Form), report), std::size_t{1}); // once: only one throw
  }

  // The other handlers that reach the framework report a failure the same way; the next
  // attempt works.
  void resetFailureIsReported() {
    StartUpManager(std::make_unique<TFailingCubeRegister>());
    QTest::mouseClick(Form->ResetButton, Qt::LeftButton);
    const std::vector<LogLine> lines = LogLines(*Form);
    QCOMPARE(
        lines.back().Text,
        QStringLiteral("TFrmMain.ResetButtonClick - Reset failed. Error: the factory is gone"));
    QCOMPARE(lines.back().Colour, kError);
    QCOMPARE(FindObject(u"MyFirstCube"), nullptr);

    StartUpManager(nullptr);
    QTest::mouseClick(Form->ResetButton, Qt::LeftButton);
    QVERIFY(FindObject(u"MyFirstCube") != nullptr);
    QVERIFY(FindObject(u"MyFloor") != nullptr);
  }

  void resizeFailureIsReported() {
    RealViewport = gl::glViewport;
    gl::glViewport = &ThrowingViewport;
    Form->resize(900, 650);
    QTRY_VERIFY(gl::glViewport == RealViewport);
    const std::vector<LogLine> lines = LogLines(*Form);
    QCOMPARE(lines.back().Text,
             QStringLiteral("TFrmMain.OGLPanelResize - Resize failed. Error: unknown exception"));
    QCOMPARE(lines.back().Colour, kError);

    Form->resize(1000, 700);
    QTRY_COMPARE(GlobalOpenGL->Width, 808);
    QCOMPARE(GlobalOpenGL->Height, 555);
  }

  void startupFailureOpensTheWindowAnyway_data() {
    QTest::addColumn<bool>("throws");
    QTest::addColumn<QString>("shown");
    QTest::newRow("no context") << false << "RC must not be 0";
    QTest::newRow("the context factory throws an int") << true << "unknown exception";
  }

  void startupFailureOpensTheWindowAnyway() {
    QFETCH(bool, throws);
    QFETCH(QString, shown);
    Form.reset();
    GlobalOpenGL.reset();
    const TCreateContextProc realFactory = DefaultCreateContext;
    const TFrmMain::TShowErrorProc realShow = TFrmMain::ShowStartupError;
    DefaultCreateContext = throws ? &ThrowingContext : &NoContext;
    TFrmMain::ShowStartupError = &RecordError;
    ShownError.clear();
    Form = std::make_unique<TFrmMain>();
    DefaultCreateContext = realFactory;
    TFrmMain::ShowStartupError = realShow;

    QCOMPARE(ShownError, shown);
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    QCOMPARE(GlobalOpenGL->Ready, 0);
    QCOMPARE(GlobalNewton, nullptr);
    QCOMPARE(Form->Wireframe, 0);
    QCOMPARE(Form->WireframeButton->text(), QStringLiteral("Turn Wireframe On"));
    Form->RenderTimerTimer();
    QCOMPARE(Form->FPSLabel->text(), QStringLiteral("FPS: 0"));
    QTest::mouseClick(Form->PauseButton, Qt::LeftButton);
    QTest::mouseClick(Form->ResetButton, Qt::LeftButton);
    QCOMPARE(Form->PauseButton->text(), QStringLiteral("Unpause Physics"));
    QTest::mouseClick(Form->WireframeButton, Qt::LeftButton);
    QCOMPARE(Form->Wireframe, 1);
    Form->resize(900, 700);
    QTest::qWait(50);
    QCOMPARE(GlobalOpenGL->Width, 0);
  }

private:
  std::unique_ptr<TFrmMain> Form;
};

int main(int argc, char* argv[]) {
  gl::MaskFPUExceptions();
  QApplication app(argc, argv);
  QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
  FormMainTest test;
  const int failures = QTest::qExec(&test, argc, argv);
  KeepGLDriversLoaded();
  return failures;
}

#include "FormMainTest.moc"
