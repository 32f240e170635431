#include "render/GLTestSupport.h"

#include "render/GLDrivers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string_view>

#include <QtCore/QString>
#include <QtCore/QtGlobal>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace testsupport {

namespace {

class QtApplication : public ::testing::Environment {
public:
  explicit QtApplication(const char* scaleFactor) : ScaleFactor(scaleFactor) {}

  void SetUp() override {
    // Qt reads the scale factor while the application object is constructed, so setting it after
    // the next line would have no effect on device-pixel ratios.
    qputenv("QT_SCALE_FACTOR", ScaleFactor);
    App = std::make_unique<QGuiApplication>(Argc, Argv);
  }
  void TearDown() override {
    // Called while the application still exists, since destroying it also takes down Qt's platform
    // integration.
    KeepGLDriversLoaded();
    App.reset();
  }

private:
  QByteArray ScaleFactor;
  // QGuiApplication keeps a reference to Argc and uses Argv for its whole life, so both are
  // members. App is declared after them and is therefore destroyed first.
  int Argc = 1;
  char Name[8] = "gltest";
  char* Argv[2] = {Name, nullptr};
  std::unique_ptr<QGuiApplication> App;
};

} // namespace

void UseQtApplication(const char* scaleFactor) {
  // GoogleTest owns registered environments.
  ::testing::AddGlobalTestEnvironment(new QtApplication(scaleFactor));
}

namespace {

// These strings are defined above kStartingDriver because its initialiser may assign to them
// through RestoreGLDriver. Within one source file, globals are constructed in the order of their
// definitions.
std::string fakeGLXExtensions;
std::string hiddenProc;

const char* FakeQueryExtensionsString(Display*, int) {
  return fakeGLXExtensions.c_str();
}
void FakeSwapIntervalEXT(Display* display, GLXDrawable drawable, int interval) {
  SwapCalls().push_back({"EXT", display, drawable, interval});
}
int FakeSwapIntervalMESA(unsigned int interval) {
  // This entry point takes no display or drawable, so the record holds null and 0 for them.
  SwapCalls().push_back({"MESA", nullptr, 0, static_cast<int>(interval)});
  return 0;
}

OpenGL15::GLProc FakeDriver(const char* name, OpenGL15::GLProc found) {
  const std::string_view entry(name);
  if (entry == hiddenProc) {
    return nullptr;
  }
  if (entry == "glXQueryExtensionsString") {
    return reinterpret_cast<OpenGL15::GLProc>(FakeQueryExtensionsString);
  }
  if (entry == "glXSwapIntervalEXT") {
    return reinterpret_cast<OpenGL15::GLProc>(FakeSwapIntervalEXT);
  }
  if (entry == "glXSwapIntervalMESA") {
    return reinterpret_cast<OpenGL15::GLProc>(FakeSwapIntervalMESA);
  }
  return found;
}

// The driver the program starts with (see RestoreGLDriver).
const bool kStartingDriver = (RestoreGLDriver(), true);

} // namespace

void FakeGLDriver(const char* glxExtensions, const char* hidden) {
  // The text is copied, so the caller's strings may go away once this returns.
  fakeGLXExtensions = glxExtensions;
  hiddenProc = hidden != nullptr ? hidden : "";
  OpenGL15::GLProcOverride = FakeDriver;
}

void RestoreGLDriver() {
  if (const char* extensions = std::getenv("TESTAPP_GLX_EXTENSIONS"); extensions != nullptr) {
    FakeGLDriver(extensions);
  } else {
    OpenGL15::GLProcOverride = nullptr;
  }
}

std::vector<SwapCall>& SwapCalls() {
  static std::vector<SwapCall> calls;
  return calls;
}

std::unique_ptr<QWindow> MakePanel(int width, int height) {
  auto window = std::make_unique<QWindow>();
  window->setSurfaceType(QSurface::OpenGLSurface);
  window->resize(width, height);
  return window;
}

bool ShowAndWait(QWindow& window) {
  window.show();
  return QTest::qWaitForWindowExposed(&window);
}

std::array<GLint, 4> Viewport() {
  // GL leaves the array untouched when the query fails, so the -1 values would show up in a
  // comparison.
  std::array<GLint, 4> viewport{-1, -1, -1, -1};
  OpenGL15::CallGL(OpenGL15::glGetIntegerv, GL_VIEWPORT, viewport.data());
  return viewport;
}

std::array<GLdouble, 16> Matrix(GLenum which) {
  std::array<GLdouble, 16> matrix{};
  OpenGL15::CallGL(OpenGL15::glGetDoublev, which, matrix.data());
  return matrix;
}

GLenum GLError() {
  // An unresolved glGetError yields a value with all bits set, which cannot be mistaken for
  // GL_NO_ERROR.
  return OpenGL15::glGetError != nullptr ? OpenGL15::glGetError() : GLenum(~0u);
}

std::array<GLdouble, 16> Perspective(double fovY, double aspect, double zNear, double zFar) {
  // Half the angle in radians: 45 degrees gives tan(22.5 degrees) = 0.4142, so f = 2.4142.
  const double f = 1.0 / std::tan(fovY * M_PI / 360.0);
  std::array<GLdouble, 16> m{};
  m[0] = f / aspect;
  m[5] = f;
  // With planes at 4 and 40000 this is 40004 / -39996 = -1.0002, and m[14] is 320000 / -39996 =
  // -8.0008.
  m[10] = (zFar + zNear) / (zNear - zFar);
  m[11] = -1.0;
  m[14] = 2.0 * zFar * zNear / (zNear - zFar);
  return m;
}

void ExpectMatrixNear(const std::array<GLdouble, 16>& actual,
                      const std::array<GLdouble, 16>& expected) {
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // The tolerance is absolute for values up to 1 and relative above that: 1e-6 for 0.5, but 1e-3
    // for 1000.
    EXPECT_NEAR(actual[i], expected[i], 1e-6 * std::max(1.0, std::abs(expected[i])))
        << "element " << i;
  }
}

} // namespace testsupport
