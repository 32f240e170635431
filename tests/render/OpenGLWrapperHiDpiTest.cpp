// Resize on a panel whose device-pixel ratio is 2: sizes arrive in logical pixels, the viewport
// is set in device pixels.
#include "render/OpenGLWrapper.h"

#include "GlobalUnits/OpenGL15.h"
#include "render/GLTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// The initialiser runs before main, so the environment is registered before GoogleTest starts
// running tests.
const bool kQtApplication = (testsupport::UseQtApplication("2"), true);

TEST(OpenGLWrapperHiDpi, ResizeScalesTheViewportButStoresTheSizesPassed) {
  auto panel = testsupport::MakePanel(200, 100);
  TOpenGLWrapper gl(nullptr);
  gl.CreateOpenGL(panel.get(), 200, 100);
  ASSERT_EQ(gl.Ready, 1);
  // Without this check a platform that ignores the scale factor would fail further down with
  // puzzling viewport numbers.
  ASSERT_EQ(panel->devicePixelRatio(), 2.0);

  struct Case {
    std::int32_t Width, Height;
    std::array<GLint, 4> Viewport;
    std::int32_t StoredHeight;
    double Aspect;
  };
  // The second row shows the order of the steps: height 0 is raised to 1 and stored, then doubled
  // for a viewport height of 2. The aspect comes from the logical sizes, 400 / 1.
  const Case cases[] = {
      {200, 100, {0, 0, 400, 200}, 100, 2.0},
      {400, 0, {0, 0, 800, 2}, 1, 400.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Width << " x " << c.Height);
    gl.Resize(c.Width, c.Height);
    EXPECT_EQ(testsupport::Viewport(), c.Viewport);
    EXPECT_EQ(gl.Width, c.Width);
    EXPECT_EQ(gl.Height, c.StoredHeight);
    testsupport::ExpectMatrixNear(testsupport::Matrix(GL_PROJECTION_MATRIX),
                                  testsupport::Perspective(45.0, c.Aspect, 4.0, 40000.0));
  }
}

} // namespace
