// Debug drawing on a real GL context under Xvfb: pixels read back show the boxes' outlines,
// the sleeping colour and the contact markers where the engine puts them.
#include "workbench/DebugDraw.h"
#include "workbench/Grab.h"

#include "GlobalUnits/OpenGL15.h"
#include "engine/EngineFixture.h"
#include "engine/NewtonDebug.h"
#include "engine/NewtonStats.h"
#include "physics/Newton_Main.h"
#include "render/CameraUnit.h"
#include "render/GLTestSupport.h"
#include "render/OpenGLWrapper.h"
#include "support/FeedbackRecorder.h"

#include <array>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using namespace enginetest;

const bool kQtApplication = (testsupport::UseQtApplication(), true);

constexpr int kWidth = 320;
constexpr int kHeight = 240;

using Rgb = std::array<int, 3>;
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kGrey{128, 128, 128};
constexpr Rgb kYellow{255, 255, 0};
constexpr Rgb kSleepBlue{51, 102, 255};
constexpr Rgb kRed{255, 0, 0};

void DrawGreyFace(void*, int count, const double* vertices, int) {
  OpenGL15::glBegin(GL_POLYGON);
  for (int i = 0; i < count; ++i) {
    OpenGL15::glVertex3dv(vertices + 3 * i);
  }
  OpenGL15::glEnd();
}

// The bodies as the renderer draws them: grey faces, depth-tested.
void DrawBodyGrey(PNewtonBody body) {
  TMatrix4 m = MatrixOf(body);
  NewtonCollisionForEachPolygonDo(NewtonBodyGetCollision(body), m.data(), &DrawGreyFace, nullptr);
}

// A world on the engine (EngineFixture) and a 320 x 240 panel with the renderer's projection.
class WorkbenchDebugDrawTest : public EngineFixture {
protected:
  void SetUp() override {
    EngineFixture::SetUp();
    Panel = testsupport::MakePanel(kWidth, kHeight);
    GL.CreateOpenGL(Panel.get(), kWidth, kHeight);
    ASSERT_EQ(GL.Ready, 1);
    ASSERT_TRUE(testsupport::ShowAndWait(*Panel));
    GL.Resize(kWidth, kHeight);
  }

  // Clears, applies the camera, draws the bodies grey (if asked) and then the debug drawing.
  void Frame(const TDebugDrawSwitches& switches, bool bodies = true) {
    using OpenGL15::glClear, OpenGL15::glLoadIdentity, OpenGL15::glColor3f, OpenGL15::glFinish;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    Camera.Apply();
    OpenGL15::glDisable(GL_CULL_FACE);
    OpenGL15::glDisable(GL_TEXTURE_2D);
    if (bodies) {
      constexpr double inf = std::numeric_limits<double>::infinity();
      const double lo[3] = {-inf, -inf, -inf}, hi[3] = {inf, inf, inf};
      glColor3f(0.5f, 0.5f, 0.5f);
      NewtonWorldForEachBodyInAABBDo(World, lo, hi, &DrawBodyGrey);
    }
    DebugDrawWorld(World, switches);
    glFinish();
    EXPECT_EQ(testsupport::GLError(), GLenum(GL_NO_ERROR));
  }

  // The window pixel (column, row from the bottom) of a world point, through the camera's
  // view and the 45 degree perspective; for a camera with pitch 0 or 90 and yaw 0.
  std::array<int, 2> PixelOf(double x, double y, double z) const {
    double ex = x - Camera.Position.x, ey = y - Camera.Position.y, ez = z - Camera.Position.z;
    if (Camera.Pitch == 90.0f) { // looking down: eye y is world -z, eye -z is world -y
      const double up = -ez, ahead = -ey;
      ey = up;
      ez = -ahead;
    }
    const double f = 1.0 / std::tan(22.5 * M_PI / 180.0);
    const double aspect = double(kWidth) / kHeight;
    return {static_cast<int>(std::floor(kWidth / 2.0 * (1 + f / aspect * ex / -ez))),
            static_cast<int>(std::floor(kHeight / 2.0 * (1 + f * ey / -ez)))};
  }

  static Rgb Pixel(int x, int y) {
    unsigned char rgba[4] = {};
    OpenGL15::glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return {rgba[0], rgba[1], rgba[2]};
  }

  // Whether a pixel within `radius` of (x, y) has the colour.
  static bool Near(int x, int y, const Rgb& colour, int radius = 2) {
    for (int dy = -radius; dy <= radius; ++dy) {
      for (int dx = -radius; dx <= radius; ++dx) {
        if (Pixel(x + dx, y + dy) == colour) {
          return true;
        }
      }
    }
    return false;
  }

  static int CountOf(const Rgb& colour) {
    std::vector<unsigned char> rgba(kWidth * kHeight * 4);
    OpenGL15::glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    int count = 0;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      count += Rgb{rgba[i], rgba[i + 1], rgba[i + 2]} == colour ? 1 : 0;
    }
    return count;
  }

  std::unique_ptr<QWindow> Panel;
  TOpenGLWrapper GL{nullptr};
  TCamera Camera;
};

// A box turned 30 degrees about z seen from the front: its bounds' outline, wider than the
// box, is drawn in yellow at the corners the engine reports, over the box's grey faces.
TEST_F(WorkbenchDebugDrawTest, BoundsOutlineAppearsAroundEachBody) {
  const PNewtonBody box = AddBox(Vector3(100, 20, 10), Vector3(0, 0, 0), 1.0, nullptr);
  TMatrix4 turned = IdentityMatrix;
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  turned.m[0][0] = c;
  turned.m[0][1] = s;
  turned.m[1][0] = -s;
  turned.m[1][1] = c;
  NewtonBodySetMatrix(box, turned.data());
  Camera.Position = Vector3(0, 0, 300);

  Frame(TDebugDrawSwitches{});
  EXPECT_EQ(CountOf(kYellow), 0) << "switched off: nothing drawn";
  EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), kGrey);

  Frame(TDebugDrawSwitches{true, false, false});
  const double hx = 50 * c + 10 * s, hy = 50 * s + 10 * c; // the bounds' half sizes
  // The front rectangle (z = +5): its four edges at mid-length, and its corners.
  const auto left = PixelOf(-hx, 0, 5), right = PixelOf(hx, 0, 5);
  const auto top = PixelOf(0, hy, 5), bottom = PixelOf(0, -hy, 5);
  EXPECT_TRUE(Near(left[0], left[1], kYellow)) << "left edge";
  EXPECT_TRUE(Near(right[0], right[1], kYellow)) << "right edge";
  EXPECT_TRUE(Near(top[0], top[1], kYellow)) << "top edge";
  EXPECT_TRUE(Near(bottom[0], bottom[1], kYellow)) << "bottom edge";
  const auto corner = PixelOf(hx, hy, 5);
  EXPECT_TRUE(Near(corner[0], corner[1], kYellow)) << "top right corner";
  // Inside the outline, away from its edges: the box, or the background beside it.
  EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), kGrey);
  const auto inside = PixelOf(-hx + 10, hy - 10, 5);
  EXPECT_EQ(Pixel(inside[0], inside[1]), kBlack) << "the corner the turned box leaves empty";
  const auto outside = PixelOf(-hx - 10, 0, 5);
  EXPECT_FALSE(Near(outside[0], outside[1], kYellow)) << "nothing outside the bounds";
}

// A box asleep on the floor turns the sleeping colour where it is seen; the floor (static) and
// a box in the air (awake) stay grey.
TEST_F(WorkbenchDebugDrawTest, SleepingBodiesHaveTheSleepingColour) {
  AddFloor();
  const PNewtonBody sleeper = AddBox(Vector3(50, 50, 50), Vector3(0, 24.25, 0), 5.0, NewObject());
  Simulate(5 * 60);
  ASSERT_EQ(ext::NewtonBodyGetAwake(sleeper), 0);
  const PNewtonBody awake = AddBox(Vector3(50, 50, 50), Vector3(120, 100, 0), 5.0, NewObject());
  Simulate(1);
  ASSERT_EQ(ext::NewtonBodyGetAwake(awake), 1);
  Camera.Position = Vector3(0, 60, 400);

  const auto sleeperAt = PixelOf(0, 24.25, 25);
  const auto awakeAt = PixelOf(120, MatrixOf(awake).m[3][1], 25);
  const auto floorAt = PixelOf(0, -0.75, 150);
  Frame(TDebugDrawSwitches{});
  EXPECT_EQ(Pixel(sleeperAt[0], sleeperAt[1]), kGrey);
  EXPECT_EQ(CountOf(kSleepBlue), 0);

  Frame(TDebugDrawSwitches{false, true, false});
  EXPECT_EQ(Pixel(sleeperAt[0], sleeperAt[1]), kSleepBlue);
  EXPECT_EQ(Pixel(awakeAt[0], awakeAt[1]), kGrey);
  EXPECT_EQ(Pixel(floorAt[0], floorAt[1]), kGrey);
  // Only the sleeper's visible faces: its front face fills about 50 / 375 of the view's height.
  const int blue = CountOf(kSleepBlue);
  EXPECT_GT(blue, 1000);
  EXPECT_LT(blue, 5000);

  // Woken, it is grey again.
  const double push[3] = {0, 1, 0};
  ext::NewtonBodySetExtraForce(sleeper, push);
  ext::NewtonBodyClearExtraForce(sleeper);
  Frame(TDebugDrawSwitches{false, true, false});
  EXPECT_EQ(Pixel(sleeperAt[0], sleeperAt[1]), kGrey);
}

// Seen from above, a box resting on the floor touches it at its four bottom corners: a red
// marker at each, drawn over the box, and none elsewhere.
TEST_F(WorkbenchDebugDrawTest, ContactMarkersAppearAtTheContactPoints) {
  AddFloor();
  AddBox(Vector3(50, 50, 50), Vector3(0, 24.25, 0), 5.0, NewObject());
  Simulate(3 * 60);
  ASSERT_EQ(ext::NewtonWorldGetContactCount(World), 4);
  Camera.Position = Vector3(0, 300, 0);
  Camera.Pitch = 90;

  Frame(TDebugDrawSwitches{});
  EXPECT_EQ(CountOf(kRed), 0);

  Frame(TDebugDrawSwitches{false, false, true});
  for (const double x : {-25.0, 25.0}) {
    for (const double z : {-25.0, 25.0}) {
      const auto at = PixelOf(x, -0.75, z);
      EXPECT_TRUE(Near(at[0], at[1], kRed)) << "corner " << x << ", " << z;
    }
  }
  EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), kGrey) << "the box's top between the corners";
  const int red = CountOf(kRed);
  EXPECT_GT(red, 4 * 3);
  EXPECT_LT(red, 4 * 40) << "small markers";
}

// All three together: each still drawn, the sleeping faces under the lines.
TEST_F(WorkbenchDebugDrawTest, AllSwitchesTogether) {
  AddFloor();
  AddBox(Vector3(50, 50, 50), Vector3(0, 24.25, 0), 5.0, NewObject());
  Simulate(5 * 60);
  Camera.Position = Vector3(0, 300, 0);
  Camera.Pitch = 90;
  Frame(TDebugDrawSwitches{true, true, true});
  EXPECT_GT(CountOf(kYellow), 100);
  EXPECT_GT(CountOf(kSleepBlue), 1000);
  EXPECT_GT(CountOf(kRed), 4 * 3);
  EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), kSleepBlue);
}

// DebugDrawWorlds covers every world of GlobalNewton, and nothing without one.
TEST_F(WorkbenchDebugDrawTest, EveryWorldOfTheManagerIsDrawn) {
  Camera.Position = Vector3(0, 0, 300);
  ASSERT_EQ(GlobalNewton, nullptr);
  DebugDrawWorlds(TDebugDrawSwitches{true, true, true}); // no manager: nothing, no error
  CreateNewton(&FeedbackRecorder::Sink, nullptr, nullptr);
  struct FreeAtEnd {
    ~FreeAtEnd() { FreeNewton(); }
  } freeAtEnd;
  const double xs[2] = {-60, 60};
  for (int i = 0; i < 2; ++i) {
    TNewtonWorld* world = GlobalNewton->AddWorld(i == 0 ? u"Left" : u"Right", 1);
    const PNewtonCollision shape = NewtonCreateBox(world->EngineWorld, 20, 20, 20, nullptr);
    const PNewtonBody body = NewtonCreateBody(world->EngineWorld, shape);
    NewtonReleaseCollision(world->EngineWorld, shape);
    NewtonBodySetMatrix(body, At(xs[i], 0, 0).data());
  }
  using OpenGL15::glClear, OpenGL15::glLoadIdentity;
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glLoadIdentity();
  Camera.Apply();
  DebugDrawWorlds(TDebugDrawSwitches{true, false, false});
  OpenGL15::glFinish();
  for (const double x : xs) {
    const auto edge = PixelOf(x - 10, 0, 10);
    EXPECT_TRUE(Near(edge[0], edge[1], kYellow)) << "the box at x " << x;
  }
}

// The grab's pointer ray against what GL draws: a small box placed on the ray through a
// pointer position is drawn under that pointer, and not a few pixels beside it.
TEST_F(WorkbenchDebugDrawTest, PointerRayMeetsWhatIsDrawnUnderThePointer) {
  struct Case {
    float Pitch, Yaw;
    int X, Y; // the pointer, from the top-left corner
  };
  for (const Case& c : {Case{0, 0, 160, 120}, Case{20, -35, 40, 30}, Case{-40, 120, 290, 200},
                        Case{75, 10, 300, 20}}) {
    SCOPED_TRACE(testing::Message()
                 << "pitch " << c.Pitch << " yaw " << c.Yaw << " at " << c.X << ", " << c.Y);
    Camera.Pitch = c.Pitch;
    Camera.Yaw = c.Yaw;
    Camera.Position = Vector3(10, 20, 30);
    const TPointerRay ray = PointerRay(Camera, c.X + 0.5, c.Y + 0.5, kWidth, kHeight);
    // 300 away, about 6 pixels across.
    const TVector3 at = AddVectors(ray.Origin, ScaleVector(ray.Direction, 300));
    const PNewtonBody marker = AddBox(Vector3(4, 4, 4), at, 0.0, nullptr);
    Frame(TDebugDrawSwitches{});
    const int row = kHeight - 1 - c.Y;
    EXPECT_EQ(Pixel(c.X, row), kGrey);
    EXPECT_EQ(Pixel(c.X + 8, row), kBlack);
    EXPECT_EQ(Pixel(c.X - 8, row), kBlack);
    EXPECT_EQ(Pixel(c.X, row + 8), kBlack);
    EXPECT_EQ(Pixel(c.X, row - 8), kBlack);
    NewtonDestroyBody(World, marker);
  }
}

} // namespace
