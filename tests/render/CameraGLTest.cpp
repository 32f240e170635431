// The camera's view on a real context: what it looks at, and that it flies where it looks.
#include "render/CameraUnit.h"

#include "GlobalUnits/OpenGL15.h"
#include "render/GLTestSupport.h"
#include "render/OpenGLWrapper.h"

#include <array>
#include <cmath>

#include <gtest/gtest.h>

namespace {

// The modelview matrix (column-major) applied to (x, y, z, w).
std::array<double, 3> Transform(const std::array<GLdouble, 16>& m, double x, double y, double z,
                                double w) {
  // Elements 12 to 14 hold the translation. With w = 1 the input is a point and is moved by it;
  // with w = 0 it is a direction and is only turned.
  return {m[0] * x + m[4] * y + m[8] * z + m[12] * w, m[1] * x + m[5] * y + m[9] * z + m[13] * w,
          m[2] * x + m[6] * y + m[10] * z + m[14] * w};
}

class CameraViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    Panel = testsupport::MakePanel();
    GL.CreateOpenGL(Panel.get(), 320, 240);
    ASSERT_EQ(GL.Ready, 1);
    GL.Resize(320, 240);
  }

  // Apply multiplies onto the current matrix, so the identity is loaded first to get the camera's
  // part alone.
  std::array<GLdouble, 16> ViewOf(const TCamera& camera) {
    OpenGL15::glLoadIdentity();
    camera.Apply();
    return testsupport::Matrix(GL_MODELVIEW_MATRIX);
  }

  // Declared before GL so that it is destroyed after it: the wrapper still has its window while it
  // shuts down.
  std::unique_ptr<QWindow> Panel;
  TOpenGLWrapper GL{nullptr};
};

TEST_F(CameraViewTest, ApplyTranslatesByTheNegatedPosition) {
  TCamera camera;
  camera.Position = {0, 50, 600};
  const auto m = ViewOf(camera);
  const std::array<GLdouble, 16> expected{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -50, -600, 1};
  EXPECT_EQ(m, expected);
  EXPECT_EQ(testsupport::GLError(), GLenum(GL_NO_ERROR));
}

TEST_F(CameraViewTest, LooksAlongMinusZTurnedByYawTowardsPlusXAndByPitchDown) {
  struct Case {
    float Pitch, Yaw;
    std::array<double, 3> Ahead; // a world direction that must appear straight ahead
  };
  const double c30 = std::cos(M_PI / 6), s30 = std::sin(M_PI / 6), s45 = std::sqrt(0.5);
  // In the last row, pitch 30 leaves cos 30 of the unit length horizontal, and yaw 45 shares it
  // equally between +x and -z: about (0.612, -0.5, -0.612).
  const Case cases[] = {
      {0, 0, {0, 0, -1}},  {0, 90, {1, 0, 0}},  {0, -90, {-1, 0, 0}},
      {90, 0, {0, -1, 0}}, {-90, 0, {0, 1, 0}}, {30, 45, {s45 * c30, -s30, -s45 * c30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pitch " << c.Pitch << ", yaw " << c.Yaw);
    TCamera camera;
    camera.Pitch = c.Pitch;
    camera.Yaw = c.Yaw;
    camera.Position = {1, 2, 3};
    const auto m = ViewOf(camera);
    const auto eye = Transform(m, 1, 2, 3, 1);
    // The point one unit ahead of the eye must land at (0, 0, -1), straight down the view axis.
    const auto ahead = Transform(m, 1 + c.Ahead[0], 2 + c.Ahead[1], 3 + c.Ahead[2], 1);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(eye[i], 0.0, 1e-5);
      EXPECT_NEAR(ahead[i], i == 2 ? -1.0 : 0.0, 1e-5);
    }
  }
}

TEST_F(CameraViewTest, ForwardInputMovesWhereTheCameraLooks) {
  TCamera camera;
  camera.Pitch = 30;
  camera.Yaw = 45;
  camera.Position = {1, 2, 3};
  const TVector3 before = camera.Position;
  camera.MoveForward = camera.ClimbForward = 1;
  // True leaves mouse turning out, so the view stays as set above.
  camera.Update(true, 0.05f);

  const auto m = ViewOf(camera);
  // The displacement is a direction, hence w = 0.
  const auto moved = Transform(m, camera.Position.x - before.x, camera.Position.y - before.y,
                               camera.Position.z - before.z, 0);
  const double length = std::sqrt(moved[0] * moved[0] + moved[1] * moved[1] + moved[2] * moved[2]);
  // A camera that hardly moved would make the division below meaningless.
  ASSERT_GT(length, 0.1);
  EXPECT_NEAR(moved[0] / length, 0.0, 1e-5);
  EXPECT_NEAR(moved[1] / length, 0.0, 1e-5);
  EXPECT_NEAR(moved[2] / length, -1.0, 1e-5);
}

} // namespace
