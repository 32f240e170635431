// The grab controller on the engine alone: the pointer's ray, picking, the spring, letting go;
// and grabbing in the view, over the framework's worlds.
#include "workbench/Grab.h"

#include "engine/EngineFixture.h"
#include "engine/NewtonDebug.h"
#include "engine/NewtonStats.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "render/CameraUnit.h"
#include "support/ManagerFixture.h"

#include <cmath>

namespace {

using namespace enginetest;

TVector3 PositionOf(PNewtonBody body) {
  const TMatrix4 m = MatrixOf(body);
  return Vector3(m.m[3][0], m.m[3][1], m.m[3][2]);
}

double Distance(const TVector3& a, const TVector3& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                   (a.z - b.z) * (a.z - b.z));
}

TPointerRay Down(double x, double z, double y = 500) {
  return TPointerRay{Vector3(x, y, z), Vector3(0, -1, 0)};
}

TEST(WorkbenchGrab, PointerRayFollowsTheRenderersView) {
  const double c30 = std::cos(M_PI / 6), s30 = std::sin(M_PI / 6), s45 = std::sqrt(0.5);
  const double t = std::tan(22.5 * M_PI / 180);
  struct Case {
    float Pitch, Yaw;
    double X, Y;      // the pointer in a 400 x 300 viewport
    TVector3 Through; // a world direction the ray must take
  };
  const Case cases[] = {
      {0, 0, 200, 150, Vector3(0, 0, -1)},
      {0, 90, 200, 150, Vector3(1, 0, 0)},
      {90, 0, 200, 150, Vector3(0, -1, 0)},
      {30, 45, 200, 150, Vector3(s45 * c30, -s30, -s45 * c30)},
      {0, 0, 200, 0, Vector3(0, t, -1)},               // top edge: half the field of view up
      {0, 0, 400, 150, Vector3(t * 4.0 / 3.0, 0, -1)}, // right edge: times the aspect
      {0, 0, 0, 300, Vector3(-t * 4.0 / 3.0, -t, -1)}, // bottom-left corner
      {0, 90, 200, 0, Vector3(1, t, 0)},               // turned right, top edge
  };
  for (const Case& c : cases) {
    TCamera camera;
    camera.Pitch = c.Pitch;
    camera.Yaw = c.Yaw;
    camera.Position = Vector3(1, 2, 3);
    const TPointerRay ray = PointerRay(camera, c.X, c.Y, 400, 300);
    TVector3 expected = c.Through;
    NormalizeVector(expected);
    SCOPED_TRACE(testing::Message()
                 << "pitch " << c.Pitch << " yaw " << c.Yaw << " at " << c.X << ", " << c.Y);
    EXPECT_EQ(ray.Origin.x, 1.0);
    EXPECT_EQ(ray.Origin.y, 2.0);
    EXPECT_EQ(ray.Origin.z, 3.0);
    EXPECT_NEAR(ray.Direction.x, expected.x, 1e-7);
    EXPECT_NEAR(ray.Direction.y, expected.y, 1e-7);
    EXPECT_NEAR(ray.Direction.z, expected.z, 1e-7);
  }
  TCamera camera;
  const TPointerRay degenerate = PointerRay(camera, 0, 0, 0, -5); // taken as 1 x 1
  EXPECT_TRUE(std::isfinite(degenerate.Direction.x) && std::isfinite(degenerate.Direction.y));
}

// A box resting (asleep) on the floor, grabbed on its top face.
class WorkbenchGrabTest : public EngineFixture {
public:
  void SetUp() override {
    EngineFixture::SetUp();
    Floor = AddFloor();
    Box = AddBox(Vector3(50, 50, 50), Vector3(0, 24.25, 0), 5.0, NewObject());
    Simulate(5 * 60);
  }

  // Updates and steps for the given seconds with the pointer's ray fixed.
  void Hold(const TPointerRay& ray, double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 60); ++i) {
      Grab.Update(ray);
      Simulate(1);
    }
  }

  // The grabbed point in the world.
  TVector3 GrabbedPoint() const {
    const TMatrix4 m = MatrixOf(Box);
    const TVector3 p = Grab.LocalPoint();
    return Vector3(m.m[3][0] + p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0],
                   m.m[3][1] + p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1],
                   m.m[3][2] + p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2]);
  }

  PNewtonBody Floor = nullptr;
  PNewtonBody Box = nullptr;
  TGrabController Grab;
};

TEST_F(WorkbenchGrabTest, AGrabbedBodyIsCarriedToThePointersRayAndFallsWhenReleased) {
  ASSERT_EQ(ext::NewtonBodyGetAwake(Box), 0) << "asleep before the grab";
  ASSERT_TRUE(Grab.Grab(World, Down(5, -3)));
  EXPECT_EQ(Grab.Body(), Box);
  EXPECT_NEAR(Grab.Distance(), 500 - 49.25, 1e-6);
  EXPECT_NEAR(Grab.LocalPoint().y, 25, 1e-6);
  EXPECT_EQ(ext::NewtonBodyGetAwake(Box), 1) << "woken by the grab";

  // The pointer moves 150 to the side and the ray starts 100 higher: the grabbed point is
  // pulled up and across to the ray's point at the grab distance.
  const TPointerRay moved = Down(155, -3, 600);
  Hold(moved, 0.1);
  const double early = Distance(GrabbedPoint(), Grab.Target());
  Hold(moved, 3.0);
  const TVector3 target = Grab.Target();
  EXPECT_NEAR(target.x, 155, 1e-9);
  EXPECT_NEAR(target.y, 149.25, 1e-5);
  EXPECT_LT(Distance(GrabbedPoint(), target), 0.2) << "at the target, but for the weight's sag";
  EXPECT_GT(early, 10) << "it travelled";
  double v[3];
  ext::NewtonBodyGetVelocity(Box, v);
  EXPECT_LT(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 0.5) << "settled, not swinging";

  Grab.Release();
  EXPECT_FALSE(Grab.Holding());
  double force[3];
  EXPECT_EQ(ext::NewtonBodyGetExtraForce(Box, force), 0);
  Simulate(30);
  ext::NewtonBodyGetVelocity(Box, v);
  EXPECT_NEAR(v[1], -kGravity * 30 * kStep, 0.5) << "falling freely";
  Simulate(5 * 60);
  EXPECT_NEAR(LowestY(Box), -0.75, 0.5) << "back on the floor";
  EXPECT_FALSE(Grab.Update(moved)) << "nothing held";
}

// Updated only every few steps (a frame of several engine steps), the spring still settles,
// up to five steps apart.
TEST_F(WorkbenchGrabTest, TheSpringSettlesWithUpdatesUpToFiveStepsApart) {
  for (const int apart : {1, 2, 5}) {
    SCOPED_TRACE(testing::Message() << "an Update every " << apart << " steps");
    NewtonBodySetMatrix(Box, At(0, 24.25, 0).data());
    ASSERT_TRUE(Grab.Grab(World, Down(0, 0)));
    const TPointerRay lifted = Down(0, 0, 600);
    for (int i = 0; i < 4 * 60; ++i) {
      if (i % apart == 0) {
        Grab.Update(lifted);
      }
      Simulate(1);
    }
    EXPECT_LT(Distance(GrabbedPoint(), Grab.Target()), 0.5);
    double v[3];
    ext::NewtonBodyGetVelocity(Box, v);
    EXPECT_LT(std::abs(v[1]), 0.5);
    Grab.Release();
  }
}

// The spring's force scales with the mass: a light and a heavy box follow the same path.
TEST_F(WorkbenchGrabTest, TheSpringIsInProportionToTheMass) {
  const PNewtonBody heavy = AddBox(Vector3(50, 50, 50), Vector3(200, 24.25, 0), 500.0, NewObject());
  Simulate(5 * 60);
  TGrabController heavyGrab;
  ASSERT_TRUE(Grab.Grab(World, Down(0, 0)));
  ASSERT_TRUE(heavyGrab.Grab(World, Down(200, 0)));
  for (int i = 0; i < 30; ++i) {
    Grab.Update(Down(0, 0, 560));
    heavyGrab.Update(Down(200, 0, 560));
    Simulate(1);
  }
  const double lightRise = PositionOf(Box).y - 24.25;
  const double heavyRise = PositionOf(heavy).y - 24.25;
  EXPECT_GT(lightRise, 20);
  EXPECT_NEAR(heavyRise, lightRise, 1e-6);
}

TEST_F(WorkbenchGrabTest, StaticBodiesAreNeverGrabbed) {
  // Beside the box: the floor. Under the floor's top: a dynamic box the floor hides.
  EXPECT_FALSE(Grab.Grab(World, Down(300, 0)));
  EXPECT_FALSE(Grab.Holding());
  AddBox(Vector3(10, 10, 10), Vector3(300, -100, 0), 1.0, nullptr);
  EXPECT_FALSE(Grab.Grab(World, Down(300, 0)));
  EXPECT_FALSE(Grab.Grab(World, Down(0, 0), 100)) << "the box is farther than the ray reaches";
  // A second grab lets go of the first body.
  ASSERT_TRUE(Grab.Grab(World, Down(0, 0)));
  EXPECT_FALSE(Grab.Grab(World, Down(300, 0)));
  double force[3];
  EXPECT_EQ(ext::NewtonBodyGetExtraForce(Box, force), 0);
}

// A body that goes away while held is let go: destroyed, its world destroyed, made static.
TEST_F(WorkbenchGrabTest, ABodyThatGoesAwayWhileHeldIsLetGo) {
  ASSERT_TRUE(Grab.Grab(World, Down(0, 0)));
  Hold(Down(0, 0, 520), 0.2);
  NewtonDestroyBody(World, Box);
  Simulate(1);
  EXPECT_FALSE(Grab.Update(Down(0, 0, 520)));
  EXPECT_FALSE(Grab.Holding());
  Grab.Release(); // nothing held: nothing to do

  Box = AddBox(Vector3(50, 50, 50), Vector3(0, 24.25, 0), 5.0, NewObject());
  Simulate(1);
  ASSERT_TRUE(Grab.Grab(World, Down(0, 0)));
  NewtonDestroyBody(World, Box);
  Grab.Release(); // straight after the destruction
  EXPECT_FALSE(Grab.Holding());

  Box = AddBox(Vector3(50, 50, 50), Vector3(0, 24.25, 0), 5.0, NewObject());
  Simulate(1);
  ASSERT_TRUE(Grab.Grab(World, Down(0, 0)));
  NewtonBodySetMassMatrix(Box, 0, 0, 0, 0);
  EXPECT_FALSE(Grab.Update(Down(0, 0, 520))) << "a static body is let go";
  NewtonBodySetMassMatrix(Box, 5, 1, 1, 1);
  double force[3];
  EXPECT_EQ(ext::NewtonBodyGetExtraForce(Box, force), 0) << "and keeps no force";

  ASSERT_TRUE(Grab.Grab(World, Down(0, 0)));
  NewtonDestroy(World);
  World = nullptr;
  EXPECT_FALSE(Grab.Update(Down(0, 0, 520)));
  EXPECT_FALSE(Grab.Holding());
}

} // namespace

// Grabbing in the view: the nearest body under the pointer in any world of the manager, in the
// frame while it is held. The view's rays here point straight down through (X, 500, Y).
class WorkbenchViewGrabTest : public ManagerFixture {
protected:
  TNewtonObject* Cube(TNewtonWorld* world, const char16_t* name, TVector3 at) {
    TNewtonObject* cube = GlobalNewton->CreateNewtonObject(u"NewtonCube", name, world);
    cube->SetMass(1);
    cube->SetSize(Vector3(2, 2, 2));
    TMatrix4 matrix = IdentityMatrix;
    SetMatrixPosition(matrix, at);
    cube->CreateObject(matrix);
    return cube;
  }

  TFrameObservers Frame;
  TViewGrab Grab{Frame, [](double x, double y) { return Down(x, y); }};
};

TEST_F(WorkbenchViewGrabTest, TakesTheNearestBodyOfAnyWorldAndIsInTheFrameWhileHolding) {
  TNewtonWorld* low = World(u"Low");
  TNewtonWorld* high = World(u"High");
  Cube(low, u"Low", Vector3(0, 0, 0));
  TNewtonObject* top = Cube(high, u"Top", Vector3(0, 10, 0));
  Cube(high, u"Aside", Vector3(20, 30, 0));

  EXPECT_FALSE(Grab.Press(*GlobalNewton, 50, 50)); // nothing there
  EXPECT_TRUE(Frame.Empty());
  ASSERT_TRUE(Grab.Press(*GlobalNewton, 0, 0));
  EXPECT_EQ(Grab.Grabber().Body(), top->FBody);
  EXPECT_NEAR(Grab.Grabber().Target().y, 11.0, 1e-9); // its top face
  EXPECT_TRUE(Frame.Contains(Grab));

  // The pointer moves: the spring follows at the frame's start and after the body's world's
  // steps, not after another world's.
  Grab.Drag(3, 0);
  Grab.StepTaken(*low);
  EXPECT_NEAR(Grab.Grabber().Target().x, 0.0, 1e-9);
  Frame.Notify(TFramePoint::BeforePhysics);
  EXPECT_NEAR(Grab.Grabber().Target().x, 3.0, 1e-9);
  Grab.Drag(4, 0);
  Grab.StepTaken(*high);
  EXPECT_NEAR(Grab.Grabber().Target().x, 4.0, 1e-9);

  Grab.Release();
  EXPECT_FALSE(Grab.Holding());
  EXPECT_TRUE(Frame.Empty());
}

TEST_F(WorkbenchViewGrabTest, ABodyThatGoesAwayWhileHeldIsLetGo) {
  TNewtonWorld* world = World(u"World");
  Cube(world, u"Cube", Vector3(0, 0, 0));
  ASSERT_TRUE(Grab.Press(*GlobalNewton, 0, 0));
  world->FreeObjects();
  Frame.Notify(TFramePoint::BeforePhysics);
  EXPECT_FALSE(Grab.Holding());
  Grab.StepTaken(*world);
  Grab.Release();
  EXPECT_TRUE(Frame.Empty());
}
