// Motion under the force callback, against closed-form predictions, and the engine's rules on
// forces, sleeping, static and dynamic bodies, destruction and the world box.
#include "EngineFixture.h"

#include "engine/NewtonMotion.h"
#include "engine/NewtonStats.h"

#include <algorithm>
#include <cmath>

namespace enginetest {
namespace {

using MotionTest = EngineFixture;

// Semi-implicit Euler from rest: y(n) = y0 - g*dt^2*n(n+1)/2.
double FreeFallY(double y0, int n) {
  return y0 - kGravity * kStep * kStep * n * (n + 1) / 2.0;
}

TEST_F(MotionTest, FreeFallFollowsSemiImplicitEulerForSixtySteps) {
  TGravityObject* object = NewObject();
  PNewtonBody body = AddBox(Vector3(50, 50, 50), Vector3(10, 500, -20), 10.0, object);
  for (int n = 1; n <= 60; ++n) {
    NewtonUpdate(World, kStep);
    ASSERT_NEAR(object->Matrix.m[3][1], FreeFallY(500.0, n), 1e-9) << "after step " << n;
    ASSERT_EQ(object->ForceCalls, n);
    ASSERT_EQ(object->TransformCalls, n);
  }
  const TMatrix4 m = MatrixOf(body);
  EXPECT_TRUE(SameBytes(m, object->Matrix)) << "the callback's matrix is the body's matrix";
  EXPECT_DOUBLE_EQ(m.m[3][0], 10.0);
  EXPECT_DOUBLE_EQ(m.m[3][2], -20.0);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_DOUBLE_EQ(m.m[r][c], IdentityMatrix.m[r][c])
          << "rotation at [" << r << "][" << c << "]";
    }
  }
}

// Sets a wild force first and the real one second: only the last one may count.
void OverwriteForce(PNewtonBody body) {
  const double wild[3] = {1e6, 1e6, -1e6};
  NewtonBodySetForce(body, wild);
  ApplyGravity(body);
}

TEST_F(MotionTest, EachForceReplacesThePreviousOneAndNothingCarriesOverToTheNextStep) {
  TGravityObject* replaced = NewObject();
  PNewtonBody overwritten = AddBox(Vector3(50, 50, 50), Vector3(0, 500, 0), 5.0, replaced);
  NewtonBodySetForceAndTorqueCallback(overwritten, OverwriteForce);

  // A force set outside the callback never acts.
  TGravityObject* idle = NewObject();
  PNewtonBody untouched = AddBox(Vector3(50, 50, 50), Vector3(300, 500, 0), 5.0, idle);
  NewtonBodySetForceAndTorqueCallback(untouched, nullptr);
  const double push[3] = {0, 1e6, 0};
  NewtonBodySetForce(untouched, push);

  Simulate(10);
  EXPECT_NEAR(MatrixOf(overwritten).m[3][1], FreeFallY(500.0, 10), 1e-9);
  EXPECT_DOUBLE_EQ(MatrixOf(untouched).m[3][1], 500.0);

  // Without its callback the falling body coasts: the last step's force is gone.
  NewtonBodySetForceAndTorqueCallback(overwritten, nullptr);
  const double speed = kGravity * kStep * 10; // after ten steps
  const double y10 = MatrixOf(overwritten).m[3][1];
  Simulate(5);
  EXPECT_NEAR(MatrixOf(overwritten).m[3][1], y10 - 5 * speed * kStep, 1e-9);
}

// A force set on a sleeping body between steps does not act when something wakes the body in
// a later step.
TEST_F(MotionTest, ForceSetOnASleepingBodyNeverActsWhenItWakes) {
  AddFloor();
  TGravityObject* sleeper = NewObject();
  PNewtonBody resting = AddBox(Vector3(20, 20, 20), Vector3(0, -0.75 + 10, 0), 1.0, sleeper);
  Simulate(240);
  const int callsAsleep = sleeper->TransformCalls;
  Simulate(1);
  ASSERT_EQ(sleeper->TransformCalls, callsAsleep) << "the box should be asleep by now";
  const double restY = MatrixOf(resting).m[3][1];

  const double lift[3] = {0, 1e4, 0};
  NewtonBodySetForce(resting, lift);
  AddBox(Vector3(20, 20, 20), Vector3(0, restY + 20, 0), 1.0, NewObject());
  Simulate(60);
  EXPECT_GT(sleeper->TransformCalls, callsAsleep) << "the falling box woke it";
  EXPECT_NEAR(MatrixOf(resting).m[3][1], restY, 0.2);
}

struct LandingCase {
  const char* Name;
  TVector3 Size;
  double Mass;
  double DropHeight; // of the box's bottom above the floor's top face
  bool WithinFloor;  // slow enough that no step may carry the box below the floor's bottom
};

void PrintTo(const LandingCase& c, std::ostream* os) {
  *os << c.Name;
}

class LandingTest : public EngineFixture, public ::testing::WithParamInterface<LandingCase> {};

// The floor's top face is at -0.75: a box comes to rest with its centre half its height above
// it, falls asleep (no callbacks any more) and stays there. The 0.5-thick floor holds: at the
// demo scene's speeds no step carries a box below its bottom face, and a faster box still
// ends on top of it.
TEST_P(LandingTest, ComesToRestOnTheFloorAndFallsAsleep) {
  const LandingCase& c = GetParam();
  AddFloor();
  TGravityObject* object = NewObject();
  const double restY = -0.75 + c.Size.y / 2;
  PNewtonBody box = AddBox(c.Size, Vector3(20, restY + c.DropHeight, -30), c.Mass, object);
  double lowest = 1e300;
  for (int step = 0; step < 10 * 60; ++step) {
    NewtonUpdate(World, kStep);
    lowest = std::min(lowest, LowestY(box));
  }
  if (c.WithinFloor) {
    EXPECT_GT(lowest, -1.25) << "reached below the floor";
  }
  const TMatrix4 m = MatrixOf(box);
  EXPECT_NEAR(m.m[3][1], restY, 0.05);
  EXPECT_NEAR(m.m[1][1], 1.0, 1e-6) << "lies flat";
  const int calls = object->ForceCalls;
  const TMatrix4 before = MatrixOf(box);
  Simulate(60);
  EXPECT_EQ(object->ForceCalls, calls) << "asleep within 10 s";
  EXPECT_TRUE(SameBytes(MatrixOf(box), before));
}

INSTANTIATE_TEST_SUITE_P(
    Drops, LandingTest,
    ::testing::Values(LandingCase{"CubeFromDemoHeight", Vector3(50, 50, 50), 5.0, 25.75, true},
                      LandingCase{"LongBoxFromDemoHeight", Vector3(100, 50, 50), 10.0, 75.75, true},
                      LandingCase{"LightFlatSlab", Vector3(80, 10, 60), 1.0, 50.0, true},
                      LandingCase{"CubeAtTwiceTheDemoSpeed", Vector3(50, 50, 50), 5.0, 300.0,
                                  false}),
    [](const ::testing::TestParamInfo<LandingCase>& param) { return param.param.Name; });

TEST_F(MotionTest, MassZeroHoldsABodyStillAndAPositiveMassReleasesIt) {
  TGravityObject* object = NewObject();
  PNewtonBody body = AddBox(Vector3(50, 50, 50), Vector3(0, 400, 0), 0.0, object);
  Simulate(30);
  EXPECT_DOUBLE_EQ(MatrixOf(body).m[3][1], 400.0);
  EXPECT_EQ(object->ForceCalls, 0) << "static bodies get no callbacks";
  EXPECT_EQ(object->TransformCalls, 0);

  NewtonBodySetMassMatrix(body, 5.0, 2083.0, 2083.0, 2083.0);
  for (int n = 1; n <= 20; ++n) {
    NewtonUpdate(World, kStep);
  }
  EXPECT_NEAR(MatrixOf(body).m[3][1], FreeFallY(400.0, 20), 1e-9) << "falls from rest";
  EXPECT_EQ(object->ForceCalls, 20);

  NewtonBodySetMassMatrix(body, 0.0, 7.0, 8.0, 9.0);
  const double heldAt = MatrixOf(body).m[3][1];
  Simulate(30);
  EXPECT_DOUBLE_EQ(MatrixOf(body).m[3][1], heldAt) << "static again: stays put";
  EXPECT_EQ(object->ForceCalls, 20);
  double mass = -1, ixx = -1, iyy = -1, izz = -1;
  NewtonBodyGetMassMatrix(body, &mass, &ixx, &iyy, &izz);
  EXPECT_EQ(mass, 0.0);
  EXPECT_EQ(ixx, 7.0) << "the values last set, even where a static body ignores them";
  EXPECT_EQ(iyy, 8.0);
  EXPECT_EQ(izz, 9.0);

  NewtonBodySetMassMatrix(body, 2.0, 1.0, 1.0, 1.0);
  Simulate(10);
  EXPECT_NEAR(MatrixOf(body).m[3][1], FreeFallY(heldAt, 10), 1e-9) << "its old speed is gone";
}

// A box asleep on a support that disappears must fall, not hang in the air.
TEST_F(MotionTest, BodiesRestingOnARemovedOrReleasedSupportWakeAndFall) {
  AddFloor();
  TGravityObject* top = NewObject();
  TGravityObject* middle = NewObject();
  PNewtonBody bottomBody = AddBox(Vector3(50, 50, 50), Vector3(0, 24.25, 0), 5.0, NewObject());
  PNewtonBody middleBody = AddBox(Vector3(50, 50, 50), Vector3(0, 74.25, 0), 5.0, middle);
  PNewtonBody topBody = AddBox(Vector3(60, 20, 60), Vector3(0, 109.25, 0), 2.0, top);
  Simulate(8 * 60);
  const int calls = top->ForceCalls;
  Simulate(10);
  ASSERT_EQ(top->ForceCalls, calls) << "the stack is asleep";
  ASSERT_NEAR(MatrixOf(topBody).m[3][1], 109.25, 0.1);

  NewtonDestroyBody(World, bottomBody);
  Simulate(8 * 60);
  EXPECT_NEAR(MatrixOf(middleBody).m[3][1], 24.25, 0.05) << "the middle box fell to the floor";
  EXPECT_NEAR(MatrixOf(topBody).m[3][1], 59.25, 0.1) << "and the top one with it";

  // A static support made dynamic takes its sleeping load down with it.
  PNewtonBody shelf = AddBox(Vector3(200, 10, 200), Vector3(500, 300, 0), 0.0, NewObject());
  TGravityObject* load = NewObject();
  PNewtonBody loadBody = AddBox(Vector3(50, 50, 50), Vector3(500, 330, 0), 5.0, load);
  Simulate(6 * 60);
  const int loadCalls = load->ForceCalls;
  Simulate(10);
  ASSERT_EQ(load->ForceCalls, loadCalls) << "asleep on the shelf";
  NewtonBodySetMassMatrix(shelf, 20.0, 1e5, 1e5, 1e5);
  Simulate(10 * 60);
  EXPECT_NEAR(MatrixOf(shelf).m[3][1], 4.25, 0.1) << "the shelf fell to the floor";
  EXPECT_NEAR(MatrixOf(loadBody).m[3][1], 34.25, 0.1) << "the load fell on it";
}

// The smallest mass and moments of inertia the engine accepts: the body falls, lands on an
// edge, tips over and comes to rest on the floor with every number finite, just as a body of
// mass and inertia 1 beside it.
TEST_F(MotionTest, ABodyOfTheSmallestAcceptedMassLandsWithoutNaN) {
  AddFloor();
  const double c = std::cos(0.3), s = std::sin(0.3);
  PNewtonBody bodies[2];
  for (int i = 0; i < 2; ++i) {
    const double mass = i == 0 ? 1e-150 : 1.0;
    bodies[i] = AddBox(Vector3(10, 10, 10), Vector3(0, 0, 0), 1.0, NewObject());
    NewtonBodySetMassMatrix(bodies[i], mass, mass, mass, mass);
    const TMatrix4 tilted = {{{c, s, 0, 0}, {-s, c, 0, 0}, {0, 0, 1, 0}, {i * 100.0, 10, 0, 1}}};
    NewtonBodySetMatrix(bodies[i], tilted.data());
  }
  const auto allFinite = [](const TMatrix4& m) {
    return std::all_of(m.data(), m.data() + 16, [](double v) { return std::isfinite(v); });
  };
  for (int step = 0; step < 5 * 60; ++step) {
    NewtonUpdate(World, kStep);
    ASSERT_TRUE(allFinite(MatrixOf(bodies[0]))) << "after step " << step;
  }
  EXPECT_NEAR(LowestY(bodies[0]), -0.75, 0.05) << "it lies on the floor";
  const TMatrix4 tiny = MatrixOf(bodies[0]), unit = MatrixOf(bodies[1]);
  EXPECT_NEAR(tiny.m[1][1], 1.0, 1e-3) << "flat on a face";
  // The two differ only by rounding, but tipping over on an edge amplifies it: they part by
  // about 1e-13 before the landing and 1e-6 when they come to rest.
  for (int i = 0; i < 16; ++i) {
    const double offset = i == 12 ? 100.0 : 0.0;
    EXPECT_NEAR(tiny.data()[i] + offset, unit.data()[i], 1e-5) << "element " << i;
  }
  EXPECT_NO_THROW(NewtonBodySetMatrix(bodies[0], tiny.data())) << "its matrix is a placement";
}

// A force so small that the velocities it gives are subnormal, on a needle pushed out of another
// it was placed in: contact impulses of 1e-313 whose reciprocal overflows. The body is pushed
// out and stays finite (it used to turn NaN in its third step, a fuzzer's finding).
TEST_F(MotionTest, SubnormalContactImpulsesLeaveTheBodyFinite) {
  struct Tiny {
    static void Push(PNewtonBody body) {
      const double force[3] = {0, 0, 5.43231e-312};
      NewtonBodySetForce(body, force);
    }
  };
  PNewtonCollision needle = NewtonCreateBox(World, 0.125, 18.875, 0.125, nullptr);
  PNewtonBody body = NewtonCreateBody(World, needle);
  NewtonBodySetMassMatrix(body, 1, 1, 1, 1);
  const TMatrix4 start = At(0, 3, 0);
  NewtonBodySetMatrix(body, start.data());
  NewtonBodySetForceAndTorqueCallback(body, Tiny::Push);
  Simulate(3);
  NewtonCreateBody(World, needle); // static, through the first one
  NewtonReleaseCollision(World, needle);
  for (int step = 0; step < 60; ++step) {
    NewtonUpdate(World, kStep);
    const TMatrix4 m = MatrixOf(body);
    ASSERT_TRUE(std::all_of(m.data(), m.data() + 16, [](double v) { return std::isfinite(v); }))
        << "after step " << step;
  }
}

TEST_F(MotionTest, ABodyLeavingTheWorldBoxIsFrozenUntilPutBack) {
  const TVector3 min = Vector3(-1000, -1000, -1000), max = Vector3(1000, 1000, 1000);
  NewtonSetWorldSize(World, &min.x, &max.x);
  TGravityObject* object = NewObject();
  PNewtonBody body = AddBox(Vector3(10, 10, 10), Vector3(0, -900, 0), 1.0, object);
  // About 2 s to fall the last 105 units and out of the box.
  Simulate(5 * 60);
  const TMatrix4 frozenAt = MatrixOf(body);
  const int calls = object->ForceCalls;
  EXPECT_LT(frozenAt.m[3][1], -1005.0);
  EXPECT_GT(frozenAt.m[3][1], -1005.0 - 15.0) << "frozen right after it left";
  Simulate(60);
  EXPECT_EQ(object->ForceCalls, calls);
  EXPECT_TRUE(SameBytes(MatrixOf(body), frozenAt));

  const TMatrix4 inside = At(0, 0, 0);
  NewtonBodySetMatrix(body, inside.data());
  Simulate(1);
  EXPECT_EQ(object->ForceCalls, calls + 1) << "back inside, it moves again";
  EXPECT_LT(MatrixOf(body).m[3][1], 0.0);
}

// A velocity set on a body is what it moves with: without forces it goes v * dt in a step and
// turns by omega * dt. A sleeping body given a velocity wakes; a static one refuses it, and so
// does any body a value that is not finite.
TEST_F(MotionTest, AVelocitySetIsWhatTheBodyMovesWith) {
  PNewtonBody floor = AddFloor();
  TGravityObject* object = NewObject();
  PNewtonBody box = AddBox(Vector3(2, 2, 2), Vector3(0, 100, 0), 1.0, object);
  object->Gravity = Vector3(0, 0, 0);
  const double velocity[3] = {6, 0, -3};
  const double omega[3] = {0, 1.5, 0};
  ext::NewtonBodySetVelocity(box, velocity);
  ext::NewtonBodySetOmega(box, omega);
  Simulate(1);
  const TMatrix4 m = MatrixOf(box);
  EXPECT_DOUBLE_EQ(m.m[3][0], 6 * kStep);
  EXPECT_DOUBLE_EQ(m.m[3][2], -3 * kStep);
  // Turned about y by a little less than 1.5 / 60 (the spin is damped during the step).
  EXPECT_NEAR(std::atan2(-m.m[0][2], m.m[0][0]), 1.5 * kStep, 0.01 * 1.5 * kStep);

  PNewtonBody resting = AddBox(Vector3(2, 2, 2), Vector3(50, kFloorTop + 1, 0), 1.0, NewObject());
  Simulate(3 * 60);
  ASSERT_EQ(ext::NewtonBodyGetAwake(resting), 0);
  const double push[3] = {0, 0, 2};
  ext::NewtonBodySetVelocity(resting, push);
  EXPECT_EQ(ext::NewtonBodyGetAwake(resting), 1);
  Simulate(10);
  EXPECT_GT(PositionOf(resting).z, 0.1);

  const double bad[3] = {0, std::nan(""), 0};
  EXPECT_THROW(ext::NewtonBodySetVelocity(box, bad), ENewtonError);
  EXPECT_THROW(ext::NewtonBodySetOmega(floor, omega), ENewtonError);
}

} // namespace
} // namespace enginetest
