// The context wrapper on a real window under Xvfb with Mesa.
#include "render/OpenGLWrapper.h"

#include "GlobalUnits/OpenGL15.h"
#include "render/GLTestSupport.h"
#include "support/FeedbackRecorder.h"

#include <cmath>
#include <dlfcn.h>
#include <string>
#include <vector>

#include <QtGui/QOpenGLContext>
#include <QtGui/QSurfaceFormat>
#include <QtGui/QWindow>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAre;

// The initialiser's side effect is what counts. It runs before main, and with the default scale
// factor of 1 logical and device pixels are equal, so the viewports below match the sizes passed
// to Resize.
const bool kQtApplication = (testsupport::UseQtApplication(), true);

// GLX tokens (from <GL/glx.h>, which cannot share a file with Qt's headers).
constexpr int kGlxFBConfigId = 0x8013;
constexpr int kGlxDoubleBuffer = 5;
constexpr int kGlxSamples = 100001;

const FeedbackLine kSetupLine{"TOpenGLWrapper.CreateOpenGL - OpenGL Setup", flInfo};
const FeedbackLine kNoVSyncLine{
    "TOpenGLWrapper.SetVSync - VSYNC Not Supported (WGL_EXT_swap_control not found)", flError};

// A context factory that fails, for use wherever a TCreateContextProc is expected.
std::unique_ptr<QOpenGLContext> NoContext(QWindow*) {
  return nullptr;
}

// Starts each test with an empty report list, a driver without swap control and a fresh panel that
// has not been shown. The recorder, the driver override and the default factory are process-wide,
// so they are reset here and not left to the single tests.
class OpenGLWrapperTest : public ::testing::Test {
protected:
  void SetUp() override {
    FeedbackRecorder::Clear();
    // The reports and VSync values checked below are those of a driver without swap control;
    // the tests with swap control choose their own extensions.
    testsupport::FakeDriverWithoutSwapControl();
    Panel = testsupport::MakePanel();
  }
  void TearDown() override {
    testsupport::RestoreGLDriver();
    // Done after every test, even one that stopped at a failed ASSERT, so that a replaced factory
    // cannot reach the next test.
    DefaultCreateContext = CreateRenderContext;
  }

  std::unique_ptr<QWindow> Panel;
};

TEST_F(OpenGLWrapperTest, CreateOpenGLLeavesACurrentCompatibilityContextAndTheInitialState) {
  TOpenGLWrapper gl(&FeedbackRecorder::Sink);
  ASSERT_EQ(Panel->handle(), nullptr); // as at start-up: the panel is not shown yet
  gl.CreateOpenGL(Panel.get(), 320, 240);

  EXPECT_EQ(gl.Ready, 1);
  // ElementsAre also fixes the order: the missing swap control is reported during creation, before
  // the closing setup line.
  EXPECT_THAT(FeedbackRecorder::Lines(), ElementsAre(kNoVSyncLine, kSetupLine));
  EXPECT_EQ(gl.VSync, 1); // no swap control
  EXPECT_EQ(OpenGL15::WGL_EXT_swap_control, 0);
  EXPECT_EQ(gl.Width, 0); // CreateOpenGL sets no viewport; Resize does
  EXPECT_EQ(gl.Height, 0);

  QOpenGLContext* current = QOpenGLContext::currentContext();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current, gl.Context());
  EXPECT_EQ(current->surface(), Panel.get());
  // Only a core profile is ruled out. Immediate mode and the matrix stack, which the tests below
  // use, do not exist in one.
  EXPECT_NE(current->format().profile(), QSurfaceFormat::CoreProfile);
  const OpenGL15::TGLVersion version =
      OpenGL15::ParseVersion(reinterpret_cast<const char*>(OpenGL15::glGetString(GL_VERSION)));
  // The minor number counts only when the major is 2: 2.0 fails, while 2.1 and 3.0 pass.
  EXPECT_TRUE(version.Major > 2 || (version.Major == 2 && version.Minor >= 1))
      << version.Major << "." << version.Minor;
  EXPECT_EQ(OpenGL15::Has_GL_VERSION_1_0, 1);
  EXPECT_EQ(OpenGL15::Has_GLU_VERSION_1_1, 1);

  // The panel got an OpenGL surface of the required format.
  EXPECT_EQ(Panel->surfaceType(), QSurface::OpenGLSurface);
  const QSurfaceFormat format = current->format();
  EXPECT_EQ(format.swapBehavior(), QSurfaceFormat::DoubleBuffer);
  // Buffer sizes are requests that a driver may exceed, hence the lower bounds where the swap
  // behaviour is compared exactly.
  EXPECT_GE(format.depthBufferSize(), 24);
  EXPECT_GE(format.stencilBufferSize(), 8);
  EXPECT_GE(format.redBufferSize(), 8);
  EXPECT_GE(format.alphaBufferSize(), 8);

  // The initial state.
  for (GLenum capability : {GL_TEXTURE_2D, GL_DEPTH_TEST, GL_POLYGON_OFFSET_FILL, GL_CULL_FACE}) {
    EXPECT_EQ(OpenGL15::glIsEnabled(capability), GL_TRUE) << std::hex << capability;
  }
  GLint value = 0;
  OpenGL15::glGetIntegerv(GL_DEPTH_FUNC, &value);
  EXPECT_EQ(value, GL_LESS);
  OpenGL15::glGetIntegerv(GL_SHADE_MODEL, &value);
  EXPECT_EQ(value, GL_SMOOTH);
  OpenGL15::glGetIntegerv(GL_PERSPECTIVE_CORRECTION_HINT, &value);
  EXPECT_EQ(value, GL_NICEST);
  // Starting from values that the expected state does not contain makes a query that wrote nothing
  // fail the comparison. The depth and offset reads below do the same.
  GLfloat clear[4] = {-1, -1, -1, -1};
  OpenGL15::glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  EXPECT_THAT(clear, ElementsAre(0.0f, 0.0f, 0.0f, 1.0f));
  GLdouble depth = -1;
  OpenGL15::glGetDoublev(GL_DEPTH_CLEAR_VALUE, &depth);
  EXPECT_EQ(depth, 1.0);
  GLfloat offset[2] = {-1, -1};
  OpenGL15::glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &offset[0]);
  OpenGL15::glGetFloatv(GL_POLYGON_OFFSET_UNITS, &offset[1]);
  EXPECT_THAT(offset, ElementsAre(0.0f, 0.0f));

  EXPECT_EQ(testsupport::GLError(), GLenum(GL_NO_ERROR));
}

// Draws three polygons through the binding's entry points and checks single pixels chosen from the
// projection, so it covers the matrices, culling, the depth test and the polygon mode together.
TEST_F(OpenGLWrapperTest, DrawsImmediateModePolygonsThroughTheBinding) {
  TOpenGLWrapper gl(&FeedbackRecorder::Sink);
  gl.CreateOpenGL(Panel.get(), 320, 240);
  ASSERT_EQ(gl.Ready, 1);
  // Pixels of a window that is not exposed are undefined in GL, so the drawing has to wait for
  // this.
  ASSERT_TRUE(testsupport::ShowAndWait(*Panel));
  // Creation leaves no projection behind; this call sets the 45 degree view that the pixel
  // positions below are worked out from.
  gl.Resize(320, 240);

  // Block-scope using-declarations hide the system header's prototypes of the same names.
  using OpenGL15::glBegin, OpenGL15::glClear, OpenGL15::glColor3f, OpenGL15::glEnd;
  using OpenGL15::glFinish, OpenGL15::glLoadIdentity, OpenGL15::glPolygonMode;
  using OpenGL15::glReadPixels, OpenGL15::glVertex3dv;
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glLoadIdentity();
  // A small square straight ahead, counter-clockwise (front-facing with culling on), then a
  // larger one behind it that the depth test hides where they overlap.
  const GLdouble nearSquare[4][3] = {{-1, -1, -10}, {1, -1, -10}, {1, 1, -10}, {-1, 1, -10}};
  // The near square reaches 1/10 of its distance and this one 4/20. With f = 2.414 and 120 pixels
  // to half the height, that is about 29 and 58 pixels from the centre.
  const GLdouble farSquare[4][3] = {{-4, -4, -20}, {4, -4, -20}, {4, 4, -20}, {-4, 4, -20}};
  glColor3f(1.0f, 0.0f, 0.0f);
  glBegin(GL_POLYGON);
  for (const auto& v : nearSquare) {
    glVertex3dv(v);
  }
  glEnd();
  glColor3f(0.0f, 0.0f, 1.0f);
  glBegin(GL_POLYGON);
  for (const auto& v : farSquare) {
    glVertex3dv(v);
  }
  glEnd();
  // Wireframe: only the outline of a square is drawn.
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  // The outline spans columns 232 to 290, to the right of the far square's edge near column 218,
  // so neither polygon affects the other's pixels.
  glColor3f(0.0f, 1.0f, 0.0f);
  const GLdouble outline[4][3] = {{2.5, -1, -10}, {4.5, -1, -10}, {4.5, 1, -10}, {2.5, 1, -10}};
  glBegin(GL_POLYGON);
  for (const auto& v : outline) {
    glVertex3dv(v);
  }
  glEnd();
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  // Waits until the drawing is complete before the pixels are read.
  glFinish();

  using Rgb = std::vector<int>;
  // Reads one pixel with the origin at the lower left, as GL counts rows, and drops alpha, which
  // the expected colours do not cover.
  const auto pixel = [](int x, int y) {
    unsigned char rgba[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return Rgb{rgba[0], rgba[1], rgba[2]};
  };
  // Window column of a point at (x, z) with the 45 degree, 4:3 projection of a 320 x 240 view.
  const auto column = [](double x, double z) {
    // f / (4/3) is 1.811, so x = 2.5 at z = -10 gives 160 + 1.811 * 0.25 * 160 = 232, and x = 3.5
    // gives 261.
    const double f = 1.0 / std::tan(22.5 * M_PI / 180.0);
    return static_cast<int>(160.0 + f / (320.0 / 240.0) * x / -z * 160.0);
  };
  EXPECT_EQ(pixel(160, 120), (Rgb{255, 0, 0}));            // the near square hides the far one
  // Row 170 is 50 pixels above the centre: outside the near square's 29 and inside the far
  // square's 58.
  EXPECT_EQ(pixel(160, 170), (Rgb{0, 0, 255}));            // the far square around it
  EXPECT_EQ(pixel(5, 5), (Rgb{0, 0, 0}));                  // the clear colour
  EXPECT_EQ(pixel(column(3.5, -10), 120), (Rgb{0, 0, 0})); // inside the outline: not filled
  bool edge = false; // the outline's left edge crosses the middle row
  // Which column a one-pixel line lands in depends on rasterisation, so columns 229 to 235 are
  // searched for the green edge.
  for (int x = column(2.5, -10) - 3; x <= column(2.5, -10) + 3; ++x) {
    edge = edge || pixel(x, 120) == Rgb{0, 255, 0};
  }
  EXPECT_TRUE(edge);
  EXPECT_EQ(testsupport::GLError(), GLenum(GL_NO_ERROR));

  // The swap comes after the last pixel is read, because it may leave the back buffer's contents
  // undefined.
  SwapBuffers(Panel.get());
  EXPECT_EQ(testsupport::GLError(), GLenum(GL_NO_ERROR));
}

TEST_F(OpenGLWrapperTest, ResizeSetsViewportAndProjection) {
  TOpenGLWrapper gl(&FeedbackRecorder::Sink);
  gl.CreateOpenGL(Panel.get(), 320, 240);
  ASSERT_EQ(gl.Ready, 1);

  // Viewport and StoredHeight show the zero height raised to 1, and Aspect is the width over that
  // stored height: 800 / 1 for the first row and 1 / 1000 for the last.
  struct Case {
    std::int32_t Width, Height;
    std::array<GLint, 4> Viewport;
    std::int32_t StoredHeight;
    double Aspect;
  };
  const Case cases[] = {
      {800, 0, {0, 0, 800, 1}, 1, 800.0},
      {640, 480, {0, 0, 640, 480}, 480, 640.0 / 480.0},
      {1, 1000, {0, 0, 1, 1000}, 1000, 0.001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Width << " x " << c.Height);
    OpenGL15::glMatrixMode(GL_PROJECTION); // Resize must leave the modelview matrix current
    gl.Resize(c.Width, c.Height);
    EXPECT_EQ(testsupport::Viewport(), c.Viewport);
    EXPECT_EQ(gl.Width, c.Width);
    EXPECT_EQ(gl.Height, c.StoredHeight);
    testsupport::ExpectMatrixNear(testsupport::Matrix(GL_PROJECTION_MATRIX),
                                  testsupport::Perspective(45.0, c.Aspect, 4.0, 40000.0));
    GLint mode = 0;
    OpenGL15::glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    // Compared exactly, unlike the projection: an identity matrix is loaded and not computed, so
    // there is no rounding to allow for.
    const std::array<GLdouble, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(testsupport::Matrix(GL_MODELVIEW_MATRIX), identity);
    EXPECT_EQ(testsupport::GLError(), GLenum(GL_NO_ERROR));
  }
}

TEST_F(OpenGLWrapperTest, ResizeWithANegativeSizeIsReportedAndChangesNothing) {
  TOpenGLWrapper gl(&FeedbackRecorder::Sink);
  gl.CreateOpenGL(Panel.get(), 320, 240);
  // Gives the wrapper and GL a known size, so that the checks at the end can tell an unchanged
  // state from one that was never set.
  gl.Resize(320, 240);
  FeedbackRecorder::Clear();

  // Each call has one negative side and one valid side, so a check of the width alone or the
  // height alone would miss one of them.
  gl.Resize(-5, 100);
  gl.Resize(100, -1);
  const FeedbackLine refused{"TOpenGLWrapper.Resize - Width and height must not be negative",
                             flWarning};
  EXPECT_THAT(FeedbackRecorder::Lines(), ElementsAre(refused, refused));
  EXPECT_EQ(gl.Width, 320);
  EXPECT_EQ(gl.Height, 240);
  EXPECT_EQ(testsupport::Viewport(), (std::array<GLint, 4>{0, 0, 320, 240}));
  EXPECT_EQ(testsupport::GLError(), GLenum(GL_NO_ERROR));
}

TEST_F(OpenGLWrapperTest, ResizeBeforeCreationDoesNothingAndStoresNothing) {
  // Another wrapper's context is current, so a stray GL call would show.
  TOpenGLWrapper other(nullptr);
  other.CreateOpenGL(Panel.get(), 320, 240);
  ASSERT_EQ(other.Ready, 1);
  // A size that neither creation nor the ignored Resize would set, so a viewport that moved is
  // noticed.
  OpenGL15::glViewport(0, 0, 10, 10);
  // Taken before the call and compared exactly afterwards, because nothing should write the matrix
  // in between.
  const auto projection = testsupport::Matrix(GL_PROJECTION_MATRIX);

  TOpenGLWrapper gl(&FeedbackRecorder::Sink);
  gl.Resize(800, 600);
  EXPECT_EQ(gl.Width, 0);
  EXPECT_EQ(gl.Height, 0);
  EXPECT_EQ(testsupport::Viewport(), (std::array<GLint, 4>{0, 0, 10, 10}));
  EXPECT_EQ(testsupport::Matrix(GL_PROJECTION_MATRIX), projection);
  EXPECT_TRUE(FeedbackRecorder::Lines().empty());
}

TEST_F(OpenGLWrapperTest, ASecondCreateOpenGLDoesNothingAndSaysNothing) {
  TOpenGLWrapper gl(&FeedbackRecorder::Sink);
  gl.CreateOpenGL(Panel.get(), 320, 240);
  ASSERT_EQ(gl.Ready, 1);
  QOpenGLContext* first = gl.Context();
  FeedbackRecorder::Clear();

  // A different window and size are passed, so a second creation that did run would show in the
  // surface, the context or this window's handle.
  auto another = testsupport::MakePanel();
  gl.CreateOpenGL(another.get(), 100, 100);
  EXPECT_TRUE(FeedbackRecorder::Lines().empty());
  EXPECT_EQ(gl.Ready, 1);
  EXPECT_EQ(gl.Context(), first);
  EXPECT_EQ(QOpenGLContext::currentContext(), first);
  EXPECT_EQ(first->surface(), Panel.get());
  EXPECT_EQ(another->handle(), nullptr); // the other window was not touched
}

// Creation must fail by raising an error and leave the wrapper as it was before the call: not
// ready, without a context and with nothing reported. The cases reach this through a factory that
// returns null, a window already shown without OpenGL support, and no window at all.
TEST_F(OpenGLWrapperTest, AContextThatCannotBeMadeRaisesAndLeavesNotReady) {
  auto shownRaster = std::make_unique<QWindow>(); // shown before it could get an OpenGL surface
  shownRaster->resize(64, 64);
  ASSERT_TRUE(testsupport::ShowAndWait(*shownRaster));

  struct Case {
    const char* Name;
    QWindow* Dc;
    TCreateContextProc Factory;
    const char* Error;
  };
  const Case cases[] = {
      {"factory fails", Panel.get(), NoContext, "RC must not be 0"},
      {"raster window", shownRaster.get(), CreateRenderContext, "RC must not be 0"},
      {"no window", nullptr, CreateRenderContext, "DC must not be 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FeedbackRecorder::Clear();
    TOpenGLWrapper gl(&FeedbackRecorder::Sink);
    // Replaces the factory of this one wrapper; the default used by other wrappers stays as it is.
    gl.CreateContext = c.Factory;
    try {
      gl.CreateOpenGL(c.Dc, 64, 64);
      // Reached only when creation returned normally, which would otherwise let the case pass
      // without checking the message.
      ADD_FAILURE() << "no error raised";
    } catch (const OpenGL15::EAssertionFailed& error) {
      // The texts are the same as those ActivateContext is checked for further down.
      EXPECT_STREQ(error.what(), c.Error);
    }
    EXPECT_EQ(gl.Ready, 0);
    EXPECT_EQ(gl.Context(), nullptr);
    EXPECT_TRUE(FeedbackRecorder::Lines().empty());
    gl.Resize(64, 64); // still ignored
    EXPECT_EQ(gl.Width, 0);
  }
}

TEST_F(OpenGLWrapperTest, TheDefaultFactoryReachesWrappersMadeAfterwards) {
  DefaultCreateContext = NoContext; // how a start-up that must fail is arranged
  // Both wrappers in this test are constructed after the assignment they are meant to follow.
  // Changing the default does not help to check one that exists already.
  TOpenGLWrapper gl(&FeedbackRecorder::Sink);
  EXPECT_THROW(gl.CreateOpenGL(Panel.get(), 64, 64), std::runtime_error);
  EXPECT_EQ(gl.Ready, 0);

  DefaultCreateContext = CreateRenderContext;
  TOpenGLWrapper later(&FeedbackRecorder::Sink);
  later.CreateOpenGL(Panel.get(), 64, 64);
  EXPECT_EQ(later.Ready, 1);
}

TEST_F(OpenGLWrapperTest, WithoutSwapControlEverySetVSyncIsReportedAndChangesNothing) {
  TOpenGLWrapper gl(&FeedbackRecorder::Sink);
  gl.CreateOpenGL(Panel.get(), 320, 240);
  FeedbackRecorder::Clear();
  // The middle call asks for the value VSync already has and is still reported, so a request is
  // not skipped because it would change nothing.
  gl.SetVSync(0);
  gl.SetVSync(1);
  gl.SetVSync(0);
  EXPECT_THAT(FeedbackRecorder::Lines(), ElementsAre(kNoVSyncLine, kNoVSyncLine, kNoVSyncLine));
  EXPECT_EQ(gl.VSync, 1);
}

TEST_F(OpenGLWrapperTest, ANilFeedbackSinkChangesNothingButTheReports) {
  TOpenGLWrapper gl(nullptr);
  gl.CreateOpenGL(Panel.get(), 320, 240);
  EXPECT_EQ(gl.Ready, 1);
  gl.SetVSync(1);
  // Refused as negative, but with no sink there is nowhere to report it. The next call is accepted
  // and its height of 0 is stored as 1.
  gl.Resize(-1, 5);
  gl.Resize(200, 0);
  EXPECT_EQ(gl.Height, 1);
}

// --- swap control, through stand-ins for the GLX extension string and entry points -------------

TEST_F(OpenGLWrapperTest, WithSwapControlSetVSyncSwitchesTheIntervalOfTheCurrentWindow) {
  struct Case {
    const char* Extensions;
    const char* Proc; // the entry point used, or "" for none
  };
  // The rows fix how the extension is chosen: EXT wins when MESA is offered too, and names are
  // matched as whole words. GLX_EXT_swap_control_tear begins with the plain name, so a substring
  // search would wrongly accept it on its own.
  const Case cases[] = {
      {"GLX_ARB_multisample GLX_EXT_swap_control GLX_SGI_make_current_read", "EXT"},
      {"GLX_MESA_swap_control", "MESA"},
      {"GLX_EXT_swap_control GLX_MESA_swap_control", "EXT"},
      {"GLX_EXT_swap_control_tear GLX_EXT_swap_control", "EXT"},
      {"GLX_EXT_swap_control_tear", ""},
      {"", ""},
  };
  std::vector<testsupport::SwapCall>& swapCalls = testsupport::SwapCalls();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Extensions);
    // Has to come before CreateOpenGL, which resolves the entry points; a later change would not
    // reach this wrapper.
    testsupport::FakeGLDriver(c.Extensions);
    // The list is shared by the whole process and would still hold the calls of the previous case.
    swapCalls.clear();
    FeedbackRecorder::Clear();
    auto panel = testsupport::MakePanel();
    TOpenGLWrapper gl(&FeedbackRecorder::Sink);
    gl.CreateOpenGL(panel.get(), 320, 240);
    ASSERT_EQ(gl.Ready, 1);

    if (*c.Proc == '\0') {
      EXPECT_THAT(FeedbackRecorder::Lines(), ElementsAre(kNoVSyncLine, kSetupLine));
      EXPECT_EQ(gl.VSync, 1);
      // Asks for the opposite of the current value, so an unwanted change would be visible.
      gl.SetVSync(0);
      EXPECT_EQ(gl.VSync, 1);
      EXPECT_TRUE(swapCalls.empty());
      continue;
    }
    EXPECT_THAT(FeedbackRecorder::Lines(), ElementsAre(kSetupLine));
    // With swap control creation itself switches the interval to 0, where the wrapper without it
    // stays at 1.
    EXPECT_EQ(gl.VSync, 0);
    gl.SetVSync(1);
    EXPECT_EQ(gl.VSync, 1);
    gl.SetVSync(0);
    EXPECT_EQ(gl.VSync, 0);
    // One call from creation and two from SetVSync, with intervals 0, 1, 0; hence the test for
    // index 1 below.
    ASSERT_EQ(swapCalls.size(), 3u);
    for (std::size_t i = 0; i < swapCalls.size(); ++i) {
      EXPECT_EQ(swapCalls[i].Proc, c.Proc);
      EXPECT_EQ(swapCalls[i].Interval, i == 1 ? 1 : 0);
      if (swapCalls[i].Proc == "EXT") {
        EXPECT_EQ(swapCalls[i].Dpy, OpenGL15::glXGetCurrentDisplay());
        EXPECT_EQ(swapCalls[i].Drawable, panel->winId());
      }
    }
    EXPECT_THAT(FeedbackRecorder::Lines(), ElementsAre(kSetupLine)); // nothing further reported
  }
}

// --- the multisample probe -----------------------------------------------------------------------

TEST_F(OpenGLWrapperTest, WithoutTheFormatQueriesCreationReportsAndGoesOn) {
  const FeedbackLine noAttributes{
      "TOpenGLWrapper.GetMultiSamplePixelFormat - wglGetPixelFormatAttribivARB Failed, no "
      "multisampling can be done",
      flError};
  const FeedbackLine noChoose{"TOpenGLWrapper.GetMultiSamplePixelFormat - "
                              "wglChoosePixelFormatARB does not exist, no multisampling can be "
                              "done",
                              flWarning};
  struct Case {
    const char* Hidden;
    FeedbackLine Report;
  };
  // Hiding any of the three query functions gives the same error, while the missing chooser gives
  // a warning of its own. In each case creation carries on and ends ready.
  const Case cases[] = {
      {"glXGetFBConfigAttrib", noAttributes},
      {"glXGetFBConfigs", noAttributes},
      {"glXGetCurrentDisplay", noAttributes},
      {"glXChooseFBConfig", noChoose},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Hidden);
    testsupport::FakeGLDriver("", c.Hidden);
    FeedbackRecorder::Clear();
    auto panel = testsupport::MakePanel();
    TOpenGLWrapper gl(&FeedbackRecorder::Sink);
    gl.CreateOpenGL(panel.get(), 320, 240);
    EXPECT_EQ(gl.Ready, 1);
    // The multisample report comes first, so the probe runs before swap control is looked at.
    EXPECT_THAT(FeedbackRecorder::Lines(), ElementsAre(c.Report, kNoVSyncLine, kSetupLine));
    EXPECT_EQ(testsupport::GLError(), GLenum(GL_NO_ERROR));
  }
}

TEST_F(OpenGLWrapperTest, GetMultiSamplePixelFormatFindsAFourSampleDoubleBufferedFormat) {
  TOpenGLWrapper gl(&FeedbackRecorder::Sink);
  gl.CreateOpenGL(Panel.get(), 320, 240);
  ASSERT_EQ(gl.Ready, 1);
  FeedbackRecorder::Clear();

  Display* display = OpenGL15::glXGetCurrentDisplay();
  int current = 0;
  // glXQueryContext returns 0 on success. The id it stores is the configuration of the current
  // context, which is a valid starting format for the probe.
  ASSERT_EQ(OpenGL15::glXQueryContext(display, OpenGL15::glXGetCurrentContext(), kGlxFBConfigId,
                                      &current),
            0);
  const std::int32_t found = gl.GetMultiSamplePixelFormat(current, Panel.get());
  EXPECT_TRUE(FeedbackRecorder::Lines().empty());
  // A display without multisampling may answer -1, so the details are checked only when a format
  // was found.
  if (found != -1) {
    // The id names a configuration with at least 4 samples and two buffers.
    int count = 0;
    GLXFBConfig* configs = OpenGL15::glXGetFBConfigs(display, 0, &count);
    ASSERT_NE(configs, nullptr);
    // Guards against an id that is in no configuration: the loop would then check nothing and
    // pass.
    bool seen = false;
    for (int i = 0; i < count; ++i) {
      int id = 0, samples = 0, doubleBuffer = 0;
      OpenGL15::glXGetFBConfigAttrib(display, configs[i], kGlxFBConfigId, &id);
      if (id != found) {
        continue;
      }
      seen = true;
      OpenGL15::glXGetFBConfigAttrib(display, configs[i], kGlxSamples, &samples);
      OpenGL15::glXGetFBConfigAttrib(display, configs[i], kGlxDoubleBuffer, &doubleBuffer);
      EXPECT_GE(samples, 4);
      EXPECT_EQ(doubleBuffer, 1);
    }
    EXPECT_TRUE(seen);
    using XFreeProc = int (*)(void*);
    // The array from glXGetFBConfigs belongs to the caller and must be released with XFree.
    // Looking it up at run time avoids including the Xlib header that declares it.
    reinterpret_cast<XFreeProc>(dlsym(RTLD_DEFAULT, "XFree"))(configs);
  }

  // A format that does not exist cannot be queried.
  EXPECT_EQ(gl.GetMultiSamplePixelFormat(-12345, Panel.get()), -1);
  EXPECT_THAT(FeedbackRecorder::Lines(),
              ElementsAre(FeedbackLine{"TOpenGLWrapper.GetMultiSamplePixelFormat - "
                                       "wglGetPixelFormatAttribivARB Failed, no multisampling "
                                       "can be done",
                                       flError}));
}

// --- libraries
// ------------------------------------------------------------------------------------

TEST_F(OpenGLWrapperTest, WithoutTheLibrariesCreationReportsAndStaysNotReady) {
  struct Case {
    const char* GL;
    const char* GLU;
    const char* Report;
  };
  // One library is missing at a time, so the report must name the one that failed and not merely
  // the first in the order of loading.
  const Case cases[] = {
      {"libGL-missing.so.1", "libGLU.so.1",
       "TOpenGLWrapper.CreateOpenGL - Could not load libGL-missing.so.1"},
      {"libGL.so.1", "libGLU-missing.so.1",
       "TOpenGLWrapper.CreateOpenGL - Could not load libGLU-missing.so.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.GL);
    FeedbackRecorder::Clear();
    TOpenGLWrapper gl(&FeedbackRecorder::Sink);
    gl.GLLibraryName = c.GL;
    gl.GLULibraryName = c.GLU;
    gl.CreateOpenGL(Panel.get(), 320, 240);
    EXPECT_EQ(gl.Ready, 0);
    EXPECT_EQ(gl.Context(), nullptr);
    // The libraries are needed before a context is made, so nothing may be current after this
    // failure.
    EXPECT_EQ(QOpenGLContext::currentContext(), nullptr);
    EXPECT_THAT(FeedbackRecorder::Lines(), ElementsAre(FeedbackLine{c.Report, flError}));
  }
  // The libraries come back with the next creation.
  TOpenGLWrapper gl(&FeedbackRecorder::Sink);
  // The names are set per wrapper, so this one uses its defaults, and the failed loads before it
  // must not stand in its way.
  gl.CreateOpenGL(Panel.get(), 320, 240);
  EXPECT_EQ(gl.Ready, 1);
}

// --- activation ---------------------------------------------------------------------------------

TEST_F(OpenGLWrapperTest, ActivateContextChecksBeforeMakingAnythingCurrent) {
  TOpenGLWrapper gl(nullptr);
  gl.CreateOpenGL(Panel.get(), 320, 240);
  ASSERT_EQ(gl.Ready, 1);
  // A second context for the same window. Creating it does not make it current, which the checks
  // in the loop rely on.
  auto spare = CreateRenderContext(Panel.get());
  ASSERT_NE(spare, nullptr);

  struct Case {
    QWindow* Dc;
    QOpenGLContext* Rc;
    const char* Error;
  };
  // With both arguments null the window's message is expected, so the window is checked before the
  // context.
  const Case cases[] = {
      {nullptr, nullptr, "DC must not be 0"},
      {nullptr, spare.get(), "DC must not be 0"},
      {Panel.get(), nullptr, "RC must not be 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Error);
    try {
      OpenGL15::ActivateContext(c.Dc, c.Rc);
      ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& error) { // the common error type
      EXPECT_STREQ(error.what(), c.Error);
    }
    // A check made too late would already have released or replaced the current context.
    EXPECT_EQ(QOpenGLContext::currentContext(), gl.Context());
  }

  OpenGL15::ActivateContext(Panel.get(), spare.get());
  EXPECT_EQ(QOpenGLContext::currentContext(), spare.get());
  OpenGL15::DeactivateContext();
  EXPECT_EQ(QOpenGLContext::currentContext(), nullptr);
  OpenGL15::DeactivateContext(); // nothing current: harmless
}

} // namespace
