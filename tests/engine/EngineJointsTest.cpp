// Joints (NewtonJoints.h): pendulums, limits, motors, sliders, fixed and distance joints, a
// chain and breaking against closed form; what the functions refuse; how long joint handles live
// and what callbacks may do with them.
#include "EngineFixture.h"

#include "engine/NewtonJoints.h"
#include "engine/NewtonShapes.h"
#include "engine/NewtonStats.h"

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace enginetest {
namespace {

using ext::NewtonJointKind;

constexpr double kPi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
TVector3 Minus(const TVector3& a, const TVector3& b) {
  return Vector3(a.x - b.x, a.y - b.y, a.z - b.z);
}
double Dot(const TVector3& a, const TVector3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
double Length(const TVector3& v) {
  return std::sqrt(Dot(v, v));
}
TVector3 Row(const TMatrix4& m, int row) {
  return Vector3(m.m[row][0], m.m[row][1], m.m[row][2]);
}

// The point of the body at `local` in its own frame, in world coordinates.
TVector3 PointOf(PNewtonBody body, const TVector3& local) {
  const TMatrix4 m = MatrixOf(body);
  TVector3 p = Row(m, 3);
  for (int r = 0; r < 3; ++r) {
    const double c = r == 0 ? local.x : r == 1 ? local.y : local.z;
    p = AddVectors(p, ScaleVector(Row(m, r), c));
  }
  return p;
}

TVector3 VelocityOf(PNewtonBody body) {
  TVector3 v{};
  ext::NewtonBodyGetVelocity(body, &v.x);
  return v;
}

TVector3 OmegaOf(PNewtonBody body) {
  TVector3 w{};
  ext::NewtonBodyGetOmega(body, &w.x);
  return w;
}

TVector3 ForceOf(PNewtonJoint joint) {
  TVector3 f{};
  ext::NewtonJointGetForce(joint, &f.x);
  return f;
}

// A placement turned by `radians` about z, at the position.
TMatrix4 TurnedAboutZ(double radians, const TVector3& position) {
  const double c = std::cos(radians), s = std::sin(radians);
  TMatrix4 m = {{{c, s, 0, 0}, {-s, c, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  SetMatrixPosition(m, position);
  return m;
}

// Semi-implicit Euler from rest under a constant acceleration: the distance after n steps.
double Travelled(double acceleration, int n) {
  return acceleration * kStep * kStep * n * (n + 1) / 2.0;
}

// Steps the world, sampling x after each step, and returns the mean period between the first and
// the last upward zero crossing of x (each placed by linear interpolation between two steps); NaN
// with fewer than two crossings.
template <class Sample> double MeasuredPeriod(PNewtonWorld world, int steps, Sample&& x) {
  std::vector<double> crossings;
  double last = x();
  for (int n = 1; n <= steps; ++n) {
    NewtonUpdate(world, kStep);
    const double now = x();
    if (last < 0.0 && now >= 0.0) {
      crossings.push_back((n - 1 + last / (last - now)) * kStep);
    }
    last = now;
  }
  if (crossings.size() < 2) {
    return kNaN;
  }
  return (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
}

// The object of a body whose force callback, after applying its gravity, runs `OnForce` once.
struct TActingObject : TGravityObject {
  std::function<void(PNewtonBody)> OnForce;
};

void ApplyGravityAndAct(PNewtonBody body) {
  ApplyGravity(body);
  auto* object = static_cast<TActingObject*>(NewtonBodyGetUserData(body));
  if (object->OnForce) {
    std::exchange(object->OnForce, nullptr)(body);
  }
}

class JointsTest : public EngineFixture {
protected:
  // A dynamic body (static for mass 0) on the shape, which it releases, at the placement, with
  // the given principal moments and its gravity applied by the object.
  PNewtonBody AddBody(PNewtonCollision shape, const TMatrix4& placement, double mass,
                      const TVector3& inertia, TGravityObject* object) {
    PNewtonBody body = NewtonCreateBody(World, shape);
    NewtonReleaseCollision(World, shape);
    NewtonBodySetTransformCallback(body, CopyMatrix);
    NewtonBodySetForceAndTorqueCallback(body, ApplyGravity);
    NewtonBodySetMassMatrix(body, mass, inertia.x, inertia.y, inertia.z);
    NewtonBodySetMatrix(body, placement.data());
    if (object != nullptr) {
      object->Matrix = placement;
    }
    NewtonBodySetUserData(body, object);
    return body;
  }

  PNewtonBody AddBall(double radius, const TVector3& position, double mass,
                      TGravityObject* object) {
    const double moment = 0.4 * mass * radius * radius;
    return AddBody(ext::NewtonCreateSphere(World, radius, nullptr),
                   At(position.x, position.y, position.z), mass, Vector3(moment, moment, moment),
                   object);
  }

  PNewtonBody AddTurnedBox(const TVector3& size, const TMatrix4& placement, double mass,
                           TGravityObject* object) {
    return AddBody(NewtonCreateBox(World, size.x, size.y, size.z, nullptr), placement, mass,
                   BoxInertia(size, mass), object);
  }

  // An object whose force callback also runs its OnForce once (ApplyGravityAndAct).
  TActingObject* NewActing() {
    Acting.push_back(std::make_unique<TActingObject>());
    return Acting.back().get();
  }

  TGravityObject* Weightless() {
    TGravityObject* object = NewObject();
    object->Gravity = Vector3(0, 0, 0);
    return object;
  }

  // Every joint of the world, as NewtonWorldForEachJoint visits them.
  std::vector<PNewtonJoint> Joints(PNewtonWorld world) {
    std::vector<PNewtonJoint> joints;
    ext::NewtonWorldForEachJoint(
        world,
        [](PNewtonJoint joint, void* all) {
          static_cast<std::vector<PNewtonJoint>*>(all)->push_back(joint);
        },
        &joints);
    return joints;
  }

  std::vector<std::unique_ptr<TActingObject>> Acting;
};

const double kZ[3] = {0, 0, 1};
const double kOrigin[3] = {0, 0, 0};

// ---- pendulums --------------------------------------------------------------------------------

// A ball of radius 0.25 hung 5 units below a ball joint, let go at 5 degrees. It is a physical
// pendulum of I = m (L^2 + 2/5 r^2) about the pivot, 0.1% longer in period than the point mass's
// 2 pi sqrt(L/g); the amplitude adds theta^2/16 = 0.05%. Damping: the engine damps each body's
// spin, and the swing is the ball's spin about the pivot, but a ball joint passes the spin about
// the ball's own centre only: that carries 2/5 r^2 / L^2 = 0.1% of the swing's inertia, so the
// swing is damped at 0.001 * 0.22/s and its period is longer by far less than 1e-6. (Even the full
// 0.22/s would lengthen it by (0.22 / 2 omega)^2 / 2 = 0.3% at omega = 1.4 rad/s.) Three periods,
// from zero crossings, within 1% of the closed form.
TEST_F(JointsTest, ABallOnABallJointSwingsWithThePendulumsPeriod) {
  const double length = 5.0, radius = 0.25, start = DegreesToRadians(5);
  PNewtonBody ball = AddBall(
      radius, Vector3(length * std::sin(start), -length * std::cos(start), 0), 10.0, NewObject());
  ext::NewtonCreateBallJoint(World, ball, nullptr, kOrigin);
  const double simple = 2 * kPi * std::sqrt(length / kGravity);
  const double expected =
      2 * kPi * std::sqrt((length * length + 0.4 * radius * radius) / (kGravity * length)) *
      (1 + start * start / 16);
  EXPECT_NEAR(expected, simple, 0.002 * simple) << "the ball is not small enough";
  const double period = MeasuredPeriod(World, static_cast<int>(4 * expected / kStep),
                                       [&] { return PositionOf(ball).x; });
  EXPECT_NEAR(period, expected, 0.01 * expected);
  EXPECT_NEAR(Length(PositionOf(ball)), length, 0.005 * length) << "the pivot let go";
}

// A box 1 x 10 x 1 hung by a hinge at the middle of its top face, let go at 5 degrees:
// T = 2 pi sqrt(I / (m g d)) with I = Izz + m d^2 about the pivot and d = 5. The engine damps the
// box's spin at 0.22/s, but the hinge passes on only the part about the centre, Izz / I = 25% of
// the swing's inertia: 0.056/s, which lengthens the period by (0.056 / 2 omega)^2 / 2 = 0.03% at
// omega = 1.2 rad/s; the amplitude adds 0.05%. Within 1%, and the hinge's angle is the box's.
TEST_F(JointsTest, ABoxOnAHingeSwingsWithThePhysicalPendulumsPeriod) {
  const TVector3 size = Vector3(1, 10, 1);
  const double mass = 5.0, d = 5.0, start = DegreesToRadians(5);
  PNewtonBody box =
      AddTurnedBox(size, TurnedAboutZ(start, Vector3(d * std::sin(start), -d * std::cos(start), 0)),
                   mass, NewObject());
  PNewtonJoint hinge = ext::NewtonCreateHingeJoint(World, box, nullptr, kOrigin, kZ);
  EXPECT_EQ(ext::NewtonJointGetKind(hinge), NewtonJointKind::Hinge);
  EXPECT_EQ(ext::NewtonJointGetChild(hinge), box);
  EXPECT_EQ(ext::NewtonJointGetParent(hinge), nullptr);
  EXPECT_EQ(ext::NewtonJointGetPosition(hinge), 0.0) << "a hinge's angle is 0 as made";
  const double inertia = BoxInertia(size, mass).z + mass * d * d;
  const double expected =
      2 * kPi * std::sqrt(inertia / (mass * kGravity * d)) * (1 + start * start / 16);
  const double period = MeasuredPeriod(World, static_cast<int>(4.2 * expected / kStep),
                                       [&] { return PositionOf(box).x; });
  EXPECT_NEAR(period, expected, 0.01 * expected);
  // Its angle grows counter-clockwise about z, from the angle it was made at.
  const TMatrix4 m = MatrixOf(box);
  EXPECT_NEAR(ext::NewtonJointGetPosition(hinge), std::atan2(m.m[0][1], m.m[0][0]) - start, 1e-4);
  double pivot[3], axis[3];
  ext::NewtonJointGetFrame(hinge, pivot, axis);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(pivot[i], 0.0, 0.01) << "the pivot moved, axis " << i;
    EXPECT_NEAR(axis[i], kZ[i], 1e-4) << "the axis turned, axis " << i;
  }
}

// ---- hinges -----------------------------------------------------------------------------------

// A level plank 10 x 1 x 1 of 10 mass units on a hinge at one end, limited to [-10, 10] degrees:
// its weight (a torque of 490 about the hinge) swings it to the lower limit, or, with gravity up,
// to the upper one, where it stays within 1 degree.
TEST_F(JointsTest, AHingeLimitHoldsThePlankItsWeightPushesPastIt) {
  for (const double up : {-1.0, 1.0}) {
    NewtonDestroy(World);
    World = NewtonCreate(nullptr, nullptr);
    TGravityObject* object = NewObject();
    object->Gravity = Vector3(0, up * kGravity, 0);
    PNewtonBody plank = AddBox(Vector3(10, 1, 1), Vector3(5, 0, 0), 10.0, object);
    PNewtonJoint hinge = ext::NewtonCreateHingeJoint(World, plank, nullptr, kOrigin, kZ);
    const double limit = DegreesToRadians(10);
    ext::NewtonJointSetLimits(hinge, -limit, limit);
    for (int second = 0; second < 4; ++second) {
      Simulate(60);
      const TMatrix4 m = MatrixOf(plank);
      EXPECT_NEAR(std::atan2(m.m[0][1], m.m[0][0]), up * limit, DegreesToRadians(1))
          << "gravity " << up << " after " << second + 1 << " s";
      EXPECT_NEAR(ext::NewtonJointGetPosition(hinge), std::atan2(m.m[0][1], m.m[0][0]), 1e-4);
    }
  }
}

struct MotorCase {
  const char* Name;
  NewtonJointKind Kind;
  double Speed;
};

// Without a load a motor reaches its target speed within 2%: a hinge turns a box about its
// centre (its weight passes through the axis), a slider pushes one along a level axis.
TEST_F(JointsTest, AMotorWithoutALoadReachesItsTargetSpeed) {
  const MotorCase cases[] = {{"hinge forwards", NewtonJointKind::Hinge, 2.0},
                             {"hinge backwards", NewtonJointKind::Hinge, -3.0},
                             {"slider forwards", NewtonJointKind::Slider, 1.5},
                             {"slider backwards", NewtonJointKind::Slider, -0.5}};
  const double axis[3] = {0.6, 0, 0.8};
  for (const MotorCase& c : cases) {
    NewtonDestroy(World);
    World = NewtonCreate(nullptr, nullptr);
    PNewtonBody box = AddBox(Vector3(2, 2, 2), Vector3(0, 0, 0), 2.0, NewObject());
    PNewtonJoint joint = c.Kind == NewtonJointKind::Hinge
                             ? ext::NewtonCreateHingeJoint(World, box, nullptr, kOrigin, axis)
                             : ext::NewtonCreateSliderJoint(World, box, nullptr, kOrigin, axis);
    ext::NewtonJointSetMotor(joint, c.Speed, 1000.0);
    Simulate(60);
    const TVector3 along = Vector3(axis[0], axis[1], axis[2]);
    const double speed =
        Dot(c.Kind == NewtonJointKind::Hinge ? OmegaOf(box) : VelocityOf(box), along);
    EXPECT_NEAR(speed, c.Speed, 0.02 * std::abs(c.Speed)) << c.Name;
  }
}

// An arm 10 x 1 x 1 of 10 mass units, level on a hinge at one end, its motor lifting it at
// 0.5 rad/s against gravity's torque tau = m g l/2 = 490. With at most 0.8 tau the motor cannot
// hold it: the arm falls with (0.8 - 1) tau / I, I = m (l^2 + 1) / 12 + m (l/2)^2 about the hinge,
// within 10% after 0.5 s (gravity's torque shrinks by 0.1% with the angle reached and the spin
// damping costs 2%). With 1.25 tau it lifts the arm and keeps its target speed within 2% as the arm
// rises.
TEST_F(JointsTest, AHingeMotorExertsNoMoreThanItsMaximumTorque) {
  const double mass = 10.0, length = 10.0;
  const double tau = mass * kGravity * length / 2;
  const double inertia = BoxInertia(Vector3(length, 1, 1), mass).z + mass * length * length / 4;
  for (const double share : {0.8, 1.25}) {
    NewtonDestroy(World);
    World = NewtonCreate(nullptr, nullptr);
    PNewtonBody arm = AddBox(Vector3(length, 1, 1), Vector3(length / 2, 0, 0), mass, NewObject());
    PNewtonJoint hinge = ext::NewtonCreateHingeJoint(World, arm, nullptr, kOrigin, kZ);
    ext::NewtonJointSetMotor(hinge, 0.5, share * tau);
    if (share < 1) {
      Simulate(30);
      const double expected = Travelled((share - 1) * tau / inertia, 30);
      EXPECT_NEAR(ext::NewtonJointGetPosition(hinge), expected, 0.1 * std::abs(expected))
          << "a motor of " << share << " tau";
    } else {
      Simulate(180);
      EXPECT_NEAR(OmegaOf(arm).z, 0.5, 0.01) << "a motor of " << share << " tau";
      EXPECT_GT(ext::NewtonJointGetPosition(hinge), 1.0) << "the arm did not rise";
    }
  }
}

// ---- sliders ----------------------------------------------------------------------------------

class SliderTest : public JointsTest {
protected:
  // A box 2 x 2 x 2 of 2 mass units on a slider along a rail 30 degrees above level, from a
  // pivot 3 units from its centre across the rail (so that holding it to the rail also takes a
  // torque about its centre).
  void SetUp() override {
    JointsTest::SetUp();
    Box = AddBox(Vector3(2, 2, 2), Vector3(0, 0, 0), 2.0, NewObject());
    const double pivot[3] = {-3 * Rail.y, 3 * Rail.x, 0};
    Slider = ext::NewtonCreateSliderJoint(World, Box, nullptr, pivot, &Rail.x);
  }

  const double Slope = DegreesToRadians(30);
  const TVector3 Rail = Vector3(std::cos(Slope), std::sin(Slope), 0);
  PNewtonBody Box = nullptr;
  PNewtonJoint Slider = nullptr;
};

// Gravity pulls the box down the rail at g sin 30 (a slider has no friction): after 1 s its
// centre has gone as far as semi-implicit Euler says within 1%, off the rail by less than 0.001
// units, its axes turned by less than 0.001 rad; the slider's position is the way it went.
TEST_F(SliderTest, ASliderMovesOnlyAlongItsAxis) {
  for (int step = 1; step <= 60; ++step) {
    NewtonUpdate(World, kStep);
    const TVector3 p = PositionOf(Box);
    const TVector3 off = Minus(p, ScaleVector(Rail, Dot(p, Rail)));
    ASSERT_LT(Length(off), 1e-3) << "off the rail after step " << step;
    const TMatrix4 m = MatrixOf(Box);
    for (int r = 0; r < 3; ++r) {
      ASSERT_NEAR(m.m[r][r], 1.0, 1e-6) << "turned after step " << step; // 1 - cos(0.001 rad)
    }
    ASSERT_NEAR(ext::NewtonJointGetPosition(Slider), Dot(p, Rail), 1e-6);
  }
  const double expected = -Travelled(kGravity * std::sin(Slope), 60);
  EXPECT_NEAR(Dot(PositionOf(Box), Rail), expected, 0.01 * std::abs(expected));
}

// Limits [-1, 0.5] stop the box at the lower one as it slides down, and with gravity reversed at
// the upper one, within 0.01 units after 2 s.
TEST_F(SliderTest, SliderLimitsHold) {
  ext::NewtonJointSetLimits(Slider, -1.0, 0.5);
  Simulate(120);
  EXPECT_NEAR(ext::NewtonJointGetPosition(Slider), -1.0, 0.01);
  EXPECT_NEAR(Dot(PositionOf(Box), Rail), -1.0, 0.01);
  static_cast<TGravityObject*>(NewtonBodyGetUserData(Box))->Gravity = Vector3(0, kGravity, 0);
  NewtonBodySetMatrix(Box, MatrixOf(Box).data()); // wakes it, should it have fallen asleep
  Simulate(120);
  EXPECT_NEAR(ext::NewtonJointGetPosition(Slider), 0.5, 0.01);
  // Without limits it slides on.
  ext::NewtonJointRemoveLimits(Slider);
  Simulate(30);
  EXPECT_GT(ext::NewtonJointGetPosition(Slider), 0.5 + 0.5 * Travelled(kGravity * 0.5, 30));
}

// A motor of at most 100 force units (five times the box's weight) drives it up the rail at its
// target speed within 2%, and another stops it.
TEST_F(SliderTest, ASliderMotorDrivesTheBoxUpTheRailAtItsSpeed) {
  ext::NewtonJointSetMotor(Slider, 1.0, 100.0);
  Simulate(60);
  EXPECT_NEAR(Dot(VelocityOf(Box), Rail), 1.0, 0.02);
  ext::NewtonJointSetMotor(Slider, 0.0, 100.0);
  Simulate(30);
  EXPECT_NEAR(Dot(VelocityOf(Box), Rail), 0.0, 0.02);
}

// ---- fixed and distance joints ----------------------------------------------------------------

// Two boxes 2 x 2 x 2 side by side, held by a fixed joint; only the heavier one (4 mass units, the
// other 1) feels gravity. Together they fall as one: the pair's centre of mass at 4/5 g (the
// joint's forces are internal), within 1% after 2 s, while the weight off the pair's centre spins
// them; the light box keeps its place in the heavy one's frame within 0.02 units and 0.01 rad.
TEST_F(JointsTest, TwoBodiesOnAFixedJointFallAsOne) {
  PNewtonBody heavy = AddBox(Vector3(2, 2, 2), Vector3(0, 0, 0), 4.0, NewObject());
  PNewtonBody light = AddBox(Vector3(2, 2, 2), Vector3(3, 0, 0), 1.0, Weightless());
  const double pivot[3] = {1.5, 0, 0};
  ext::NewtonCreateFixedJoint(World, light, heavy, pivot);
  Simulate(120);
  const TVector3 centre =
      ScaleVector(AddVectors(ScaleVector(PositionOf(heavy), 4), PositionOf(light)), 0.2);
  const double fallen = Travelled(0.8 * kGravity, 120);
  EXPECT_NEAR(centre.y, -fallen, 0.01 * fallen);
  EXPECT_NEAR(centre.x, 0.6, 0.01);
  const TMatrix4 h = MatrixOf(heavy), l = MatrixOf(light);
  // Seen from the falling centre, the weight pulls the heavy box down and the light one up: the
  // pair swings from level towards upright, past 60 degrees by now.
  EXPECT_LT(h.m[0][0], 0.5) << "the pair hardly turned: the test shows nothing";
  const TVector3 offset = Minus(Row(l, 3), Row(h, 3));
  EXPECT_NEAR(Dot(offset, Row(h, 0)), 3.0, 0.02);
  EXPECT_NEAR(Dot(offset, Row(h, 1)), 0.0, 0.02);
  EXPECT_NEAR(Dot(offset, Row(h, 2)), 0.0, 0.02);
  for (int r = 0; r < 3; ++r) {
    EXPECT_NEAR(Dot(Row(l, r), Row(h, r)), 1.0, 5e-5) << "axis " << r; // 1 - cos(0.01 rad)
  }
}

// A ball held 5 units from a point of the world by a distance joint, let go level with it: it
// swings down and back, the rod's length (the joint's position) within 0.5% of 5 throughout.
TEST_F(JointsTest, ADistanceJointKeepsARodsLength) {
  PNewtonBody ball = AddBall(0.5, Vector3(5, 0, 0), 1.0, NewObject());
  const double end[3] = {5, 0, 0};
  PNewtonJoint rod = ext::NewtonCreateDistanceJoint(World, ball, nullptr, end, kOrigin);
  EXPECT_NEAR(ext::NewtonJointGetPosition(rod), 5.0, 1e-12);
  double lowest = 0;
  for (int step = 1; step <= 180; ++step) {
    NewtonUpdate(World, kStep);
    const double length = Length(PositionOf(ball));
    ASSERT_NEAR(length, 5.0, 0.005 * 5.0) << "after step " << step;
    ASSERT_NEAR(ext::NewtonJointGetPosition(rod), length, 1e-6);
    lowest = std::min(lowest, PositionOf(ball).y);
  }
  EXPECT_LT(lowest, -4.9) << "it did not swing through the bottom";
  // Its frame: the child's point and the unit direction from it to the parent's.
  double pivot[3], axis[3];
  ext::NewtonJointGetFrame(rod, pivot, axis);
  const TVector3 at = PositionOf(ball);
  const double towards[3] = {-at.x / 5, -at.y / 5, -at.z / 5};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(pivot[i], (&at.x)[i], 1e-6) << "axis " << i;
    EXPECT_NEAR(axis[i], towards[i], 0.01) << "axis " << i;
  }
}

// A rope: limits [0, 10] on a distance joint made 1 unit long. The ball falls freely (as
// semi-implicit Euler says, within 1e-9) until the rope is taut, and the rope then holds it at
// 10 units within 0.5%.
TEST_F(JointsTest, ARopeLetsTheBodyFallFreelyUntilItIsTaut) {
  PNewtonBody ball = AddBall(0.5, Vector3(0, -1, 0), 1.0, NewObject());
  const double end[3] = {0, -1, 0};
  PNewtonJoint rope = ext::NewtonCreateDistanceJoint(World, ball, nullptr, end, kOrigin);
  ext::NewtonJointSetLimits(rope, 0.0, 10.0);
  int step = 0;
  while (-1 - Travelled(kGravity, step + 1) > -9.9) {
    NewtonUpdate(World, kStep);
    ++step;
    ASSERT_NEAR(PositionOf(ball).y, -1 - Travelled(kGravity, step), 1e-9) << "step " << step;
    ASSERT_NEAR(ForceOf(rope).y, 0.0, 1e-9) << "a slack rope pulled, step " << step;
  }
  for (int more = 0; more < 180; ++more) {
    NewtonUpdate(World, kStep);
    ASSERT_LT(Length(PositionOf(ball)), 10.0 * 1.005) << "the rope stretched, step " << more;
  }
  EXPECT_NEAR(Length(PositionOf(ball)), 10.0, 0.05);
}

// A chain of 20 links 0.4 x 2 x 0.4 of 1 mass unit on ball joints hangs from the world with a box
// of 10 units at its end. After 5 s the box hangs lower than the unstretched chain by less than
// 1% of a link.
TEST_F(JointsTest, AChainOfTwentyLinksHoldsTenTimesALinksMassWithoutStretching) {
  constexpr int kLinks = 20;
  const double link = 2.0;
  PNewtonBody parent = nullptr;
  for (int i = 0; i < kLinks; ++i) {
    PNewtonBody body =
        AddBox(Vector3(0.4, link, 0.4), Vector3(0, -(i + 0.5) * link, 0), 1.0, NewObject());
    const double pivot[3] = {0, -i * link, 0};
    ext::NewtonCreateBallJoint(World, body, parent, pivot);
    parent = body;
  }
  PNewtonBody load = AddBox(Vector3(2, 2, 2), Vector3(0, -kLinks * link - 1, 0), 10.0, NewObject());
  const double hook[3] = {0, -kLinks * link, 0};
  ext::NewtonCreateBallJoint(World, load, parent, hook);
  Simulate(300);
  const double stretch = (-kLinks * link - 1) - PositionOf(load).y;
  EXPECT_LT(std::abs(stretch), 0.01 * link);
  EXPECT_LT(std::hypot(PositionOf(load).x, PositionOf(load).z), 0.01 * link);
}

// ---- breaking ---------------------------------------------------------------------------------

// A box of 2 mass units hangs from a ball joint that breaks past 100 force units; its gravity
// grows stage by stage. While the load is below 100 the joint holds and reports the box's weight
// (within 1%, upwards on the box); in the step after the load first passes 100 it gives way, the
// box falls freely, and the joint reports no force. Made unbreakable again, it mends and holds.
TEST_F(JointsTest, ABreakableJointBreaksInTheStepAfterItsForcePassesTheLimit) {
  TGravityObject* object = NewObject();
  PNewtonBody box = AddBox(Vector3(1, 1, 1), Vector3(0, 9.5, 0), 2.0, object);
  const double pivot[3] = {0, 10, 0};
  PNewtonJoint joint = ext::NewtonCreateBallJoint(World, box, nullptr, pivot);
  ext::NewtonJointSetBreakForce(joint, 100.0);
  for (const double load : {20.0, 50.0, 80.0, 95.0, 98.0}) {
    object->Gravity = Vector3(0, -load / 2, 0);
    NewtonBodySetMatrix(box, MatrixOf(box).data()); // wakes it, should it have fallen asleep
    Simulate(20);
    EXPECT_EQ(ext::NewtonJointIsBroken(joint), 0) << "broke at " << load;
    const TVector3 force = ForceOf(joint);
    EXPECT_NEAR(force.y, load, 0.01 * load) << "load " << load;
    EXPECT_NEAR(std::hypot(force.x, force.z), 0.0, 1e-3 * load) << "load " << load;
  }
  object->Gravity = Vector3(0, -51, 0); // 102
  NewtonUpdate(World, kStep);
  const double held = VelocityOf(box).y;
  EXPECT_NEAR(held, 0.0, 0.01 * 51 * kStep) << "it must still hold in the step it passes 100";
  NewtonUpdate(World, kStep);
  EXPECT_EQ(ext::NewtonJointIsBroken(joint), 1);
  EXPECT_NEAR(VelocityOf(box).y - held, -51 * kStep, 0.01 * 51 * kStep) << "not falling freely";
  const TVector3 none = ForceOf(joint);
  EXPECT_EQ(Length(none), 0.0) << "a broken joint reports a force";
  Simulate(5);
  EXPECT_NEAR(VelocityOf(box).y - held, -51 * 6 * kStep, 0.01 * 51 * 6 * kStep);
  EXPECT_EQ(ext::NewtonJointIsBroken(joint), 1) << "a broken joint stays broken";
  EXPECT_EQ(ext::NewtonJointGetKind(joint), NewtonJointKind::Ball) << "and its handle alive";

  ext::NewtonJointSetBreakForce(joint, kInf);
  EXPECT_EQ(ext::NewtonJointIsBroken(joint), 0);
  Simulate(120);
  NewtonBodySetMatrix(box, MatrixOf(box).data()); // wakes it, should it have fallen asleep
  Simulate(20);
  EXPECT_NEAR(ForceOf(joint).y, 102.0, 1.0) << "the mended joint does not hold";
  EXPECT_LT(Length(Minus(PointOf(box, Vector3(0, 0.5, 0)), Vector3(0, 10, 0))), 0.01);
}

// A joint made on a body already in the simulation reports no force before its first step, even
// where one that carried a load was just destroyed.
TEST_F(JointsTest, ANewJointReportsNoForceBeforeItsFirstStep) {
  PNewtonBody box = AddBox(Vector3(1, 1, 1), Vector3(0, 9.5, 0), 2.0, NewObject());
  const double pivot[3] = {0, 10, 0};
  for (int round = 0; round < 3; ++round) {
    PNewtonJoint joint = ext::NewtonCreateBallJoint(World, box, nullptr, pivot);
    EXPECT_EQ(Length(ForceOf(joint)), 0.0) << "round " << round;
    Simulate(10);
    EXPECT_NEAR(ForceOf(joint).y, 2 * kGravity, 0.01 * 2 * kGravity) << "round " << round;
    ext::NewtonDestroyJoint(joint);
  }
}

// ---- refusals ---------------------------------------------------------------------------------

// A scene with a joint of each kind, limits, motors and a break force that all act in its first
// second, besides a dead body, a dead joint and two static bodies. Built the same way twice, its
// worlds move alike, so a refused call that changed anything shows as a difference.
struct TRefusalScene {
  PNewtonBody Base = nullptr, Base2 = nullptr, Arm = nullptr, Slid = nullptr, Held = nullptr,
              Hung = nullptr, Swung = nullptr, DeadBody = nullptr;
  PNewtonJoint Ball = nullptr, Hinge = nullptr, Slider = nullptr, Fixed = nullptr,
               Distance = nullptr, DeadJoint = nullptr;
};

class RefusalTest : public JointsTest {
protected:
  TRefusalScene Build() {
    TRefusalScene s;
    s.Base = AddBox(Vector3(1, 1, 1), Vector3(20, 12, 0), 0.0, nullptr);
    s.Base2 = AddBox(Vector3(1, 1, 1), Vector3(40, 12, 0), 0.0, nullptr);
    s.Arm = AddBox(Vector3(4, 1, 1), Vector3(2, 10, 0), 2.0, NewObject());
    s.Slid = AddBox(Vector3(1, 1, 1), Vector3(10, 10, 0), 1.0, NewObject());
    s.Held = AddBox(Vector3(1, 1, 1), Vector3(12, 10, 0), 1.0, NewObject());
    s.Hung = AddBox(Vector3(1, 1, 1), Vector3(20, 9, 0), 1.0, NewObject());
    s.Swung = AddBox(Vector3(1, 1, 1), Vector3(31, 9, 0), 3.0, NewObject());
    s.DeadBody = AddBox(Vector3(1, 1, 1), Vector3(50, 10, 0), 1.0, NewObject());
    const double hingePivot[3] = {0, 10, 0};
    s.Hinge = ext::NewtonCreateHingeJoint(World, s.Arm, nullptr, hingePivot, kZ);
    ext::NewtonJointSetLimits(s.Hinge, -0.3, 0.3);
    ext::NewtonJointSetMotor(s.Hinge, 1.0, 5.0);
    const double diagonal[3] = {1, 1, 0};
    const double slidPivot[3] = {10, 10, 0};
    s.Slider = ext::NewtonCreateSliderJoint(World, s.Slid, nullptr, slidPivot, diagonal);
    ext::NewtonJointSetLimits(s.Slider, -0.5, 0.5);
    ext::NewtonJointSetMotor(s.Slider, -0.2, 3.0);
    const double fixedPivot[3] = {11, 10, 0};
    s.Fixed = ext::NewtonCreateFixedJoint(World, s.Held, s.Slid, fixedPivot);
    const double hungPoint[3] = {20, 9, 0}, basePoint[3] = {20, 11, 0};
    s.Distance = ext::NewtonCreateDistanceJoint(World, s.Hung, s.Base, hungPoint, basePoint);
    ext::NewtonJointSetLimits(s.Distance, 1.0, 3.0);
    const double ballPivot[3] = {30, 10, 0};
    s.Ball = ext::NewtonCreateBallJoint(World, s.Swung, nullptr, ballPivot);
    ext::NewtonJointSetBreakForce(s.Ball, 1000.0);
    s.DeadJoint = ext::NewtonCreateBallJoint(World, s.DeadBody, nullptr, ballPivot);
    ext::NewtonDestroyJoint(s.DeadJoint);
    NewtonDestroyBody(World, s.DeadBody);
    return s;
  }
};

using Creator = std::function<PNewtonJoint(PNewtonWorld, PNewtonBody, PNewtonBody, const double*,
                                           const double*)>;
struct CreatorKind {
  const char* Function;
  NewtonJointKind Kind;
  Creator Make; // the second point is the axis, or the distance joint's parent point
};

const CreatorKind kCreators[] = {
    {"NewtonCreateBallJoint", NewtonJointKind::Ball,
     [](PNewtonWorld w, PNewtonBody c, PNewtonBody p, const double* a, const double*) {
       return ext::NewtonCreateBallJoint(w, c, p, a);
     }},
    {"NewtonCreateHingeJoint", NewtonJointKind::Hinge,
     [](PNewtonWorld w, PNewtonBody c, PNewtonBody p, const double* a, const double* b) {
       return ext::NewtonCreateHingeJoint(w, c, p, a, b);
     }},
    {"NewtonCreateSliderJoint", NewtonJointKind::Slider,
     [](PNewtonWorld w, PNewtonBody c, PNewtonBody p, const double* a, const double* b) {
       return ext::NewtonCreateSliderJoint(w, c, p, a, b);
     }},
    {"NewtonCreateFixedJoint", NewtonJointKind::Fixed,
     [](PNewtonWorld w, PNewtonBody c, PNewtonBody p, const double* a, const double*) {
       return ext::NewtonCreateFixedJoint(w, c, p, a);
     }},
    {"NewtonCreateDistanceJoint", NewtonJointKind::Distance,
     [](PNewtonWorld w, PNewtonBody c, PNewtonBody p, const double* a, const double* b) {
       return ext::NewtonCreateDistanceJoint(w, c, p, a, b);
     }},
};

// Runs `call`, which must throw ENewtonError whose message starts with "<function>: " and
// contains `naming`, and leave the world's bodies as they were (ExpectRefused) and its joints too.
template <class Call>
void ExpectJointRefused(PNewtonWorld world, const std::string& name, Call&& call,
                        const std::string& function, const std::string& naming) {
  std::vector<PNewtonJoint> before;
  const auto collect = [](PNewtonJoint joint, void* all) {
    static_cast<std::vector<PNewtonJoint>*>(all)->push_back(joint);
  };
  ext::NewtonWorldForEachJoint(world, collect, &before);
  ExpectRefused(
      world, name,
      [&] {
        try {
          call();
        } catch (const ENewtonError& e) {
          EXPECT_NE(std::string(e.what()).find(naming), std::string::npos)
              << name << ": " << e.what();
          throw;
        }
      },
      function + ": ...");
  std::vector<PNewtonJoint> after;
  ext::NewtonWorldForEachJoint(world, collect, &after);
  EXPECT_EQ(after, before) << name << ": the joints changed";
}

// Every creator refuses bad worlds and bodies, a body twice, two static bodies and bad points or
// axes, naming the function and the value; the setters refuse the wrong kinds and values out of
// range; every function refuses a dead, nil or foreign handle. None of it changes anything: the
// world then moves exactly as its twin, built alike and never refused anything.
TEST_F(RefusalTest, BadCallsAreRefusedWithTheirValueAndChangeNothing) {
  const TRefusalScene s = Build();
  PNewtonWorld twin = NewtonCreate(nullptr, nullptr);
  std::swap(World, twin);
  Build();
  std::swap(World, twin);

  PNewtonWorld other = NewtonCreate(nullptr, nullptr);
  PNewtonCollision otherBox = NewtonCreateBox(other, 1, 1, 1, nullptr);
  PNewtonBody foreign = NewtonCreateBody(other, otherBox);
  NewtonBodySetMassMatrix(foreign, 1, 1, 1, 1);
  PNewtonWorld deadWorld = NewtonCreate(nullptr, nullptr);
  NewtonDestroy(deadWorld);

  const double ok[3] = {5, 10, 0};
  const double up[3] = {0, 1, 0};
  const double zero[3] = {0, 0, 0};
  const double nanPoint[3] = {5, kNaN, 0};
  const double infPoint[3] = {kInf, 10, 0};
  const double hugePoint[3] = {5, 10, -1e51};
  const double nearOk[3] = {5, 10, 1e-7};
  const auto bodyAsWorld = reinterpret_cast<PNewtonWorld>(s.Arm);
  const auto jointAsBody = reinterpret_cast<PNewtonBody>(s.Hinge);

  struct CreateCase {
    const char* Name;
    PNewtonWorld World;
    PNewtonBody Child, Parent;
    const double *First, *Second;
    const char* Naming;
    bool (*Applies)(NewtonJointKind);
  };
  const auto all = [](NewtonJointKind) { return true; };
  const auto withAxis = [](NewtonJointKind k) {
    return k == NewtonJointKind::Hinge || k == NewtonJointKind::Slider;
  };
  const auto withSecond = [](NewtonJointKind k) {
    return k == NewtonJointKind::Hinge || k == NewtonJointKind::Slider ||
           k == NewtonJointKind::Distance;
  };
  const auto distance = [](NewtonJointKind k) { return k == NewtonJointKind::Distance; };
  const CreateCase creates[] = {
      {"nil world", nullptr, s.Arm, nullptr, ok, up, "world is null", all},
      {"dead world", deadWorld, s.Arm, nullptr, ok, up, "world is not a live world handle", all},
      {"body as world", bodyAsWorld, s.Arm, nullptr, ok, up, "world is not a live world handle",
       all},
      {"nil child", World, nullptr, nullptr, ok, up, "null", all},
      {"dead child", World, s.DeadBody, nullptr, ok, up, "not a live body handle", all},
      {"joint as child", World, jointAsBody, nullptr, ok, up, "not a live body handle", all},
      {"dead parent", World, s.Arm, s.DeadBody, ok, up, "not a live", all},
      {"foreign child", World, foreign, nullptr, ok, up, "belongs to another world", all},
      {"foreign parent", World, s.Arm, foreign, ok, up, "belongs to another world", all},
      {"child twice", World, s.Arm, s.Arm, ok, up, "", all},
      {"two static bodies", World, s.Base, s.Base2, ok, up, "", all},
      {"a static child on the world", World, s.Base, nullptr, ok, up, "", all},
      {"nil pivot", World, s.Arm, nullptr, nullptr, up, "null", all},
      {"NaN pivot", World, s.Arm, nullptr, nanPoint, up, "nan", all},
      {"infinite pivot", World, s.Arm, nullptr, infPoint, up, "inf", all},
      {"huge pivot", World, s.Arm, nullptr, hugePoint, up, "-1e+51", all},
      {"nil axis or point", World, s.Arm, nullptr, ok, nullptr, "null", withSecond},
      {"NaN axis or point", World, s.Arm, nullptr, ok, nanPoint, "nan", withSecond},
      {"zero axis", World, s.Arm, nullptr, ok, zero, "", withAxis},
      {"points together", World, s.Arm, nullptr, ok, ok, "", distance},
      {"points 1e-7 apart", World, s.Arm, nullptr, ok, nearOk, "", distance},
  };
  for (const CreatorKind& kind : kCreators) {
    for (const CreateCase& c : creates) {
      if (c.Applies(kind.Kind)) {
        ExpectJointRefused(
            World, std::string(kind.Function) + " " + c.Name,
            [&] { kind.Make(c.World, c.Child, c.Parent, c.First, c.Second); }, kind.Function,
            c.Naming);
      }
    }
  }

  struct SetCase {
    const char* Name;
    std::function<void()> Call;
    const char* Function;
    const char* Naming;
  };
  const double pi = kPi;
  const SetCase sets[] = {
      {"limits of a ball joint", [&] { ext::NewtonJointSetLimits(s.Ball, -1, 1); },
       "NewtonJointSetLimits", ""},
      {"limits of a fixed joint", [&] { ext::NewtonJointSetLimits(s.Fixed, -1, 1); },
       "NewtonJointSetLimits", ""},
      {"hinge lower above upper", [&] { ext::NewtonJointSetLimits(s.Hinge, 0.2, 0.1); },
       "NewtonJointSetLimits", "0.2"},
      {"hinge below -pi", [&] { ext::NewtonJointSetLimits(s.Hinge, -pi - 1e-9, 0); },
       "NewtonJointSetLimits", ""},
      {"hinge above pi", [&] { ext::NewtonJointSetLimits(s.Hinge, 0, 4); }, "NewtonJointSetLimits",
       "4"},
      {"hinge NaN", [&] { ext::NewtonJointSetLimits(s.Hinge, kNaN, 0); }, "NewtonJointSetLimits",
       "nan"},
      {"slider lower above upper", [&] { ext::NewtonJointSetLimits(s.Slider, 1, -1); },
       "NewtonJointSetLimits", ""},
      {"slider NaN", [&] { ext::NewtonJointSetLimits(s.Slider, 0, kNaN); }, "NewtonJointSetLimits",
       "nan"},
      {"slider infinite", [&] { ext::NewtonJointSetLimits(s.Slider, -kInf, 1); },
       "NewtonJointSetLimits", "inf"},
      {"distance below 0", [&] { ext::NewtonJointSetLimits(s.Distance, -1, 2); },
       "NewtonJointSetLimits", "-1"},
      {"distance upper 0", [&] { ext::NewtonJointSetLimits(s.Distance, 0, 0); },
       "NewtonJointSetLimits", ""},
      {"distance lower above upper", [&] { ext::NewtonJointSetLimits(s.Distance, 3, 2); },
       "NewtonJointSetLimits", ""},
      {"remove the limits of a ball joint", [&] { ext::NewtonJointRemoveLimits(s.Ball); },
       "NewtonJointRemoveLimits", ""},
      {"remove the limits of a fixed joint", [&] { ext::NewtonJointRemoveLimits(s.Fixed); },
       "NewtonJointRemoveLimits", ""},
      {"remove the range of a distance joint", [&] { ext::NewtonJointRemoveLimits(s.Distance); },
       "NewtonJointRemoveLimits", ""},
      {"motor of a ball joint", [&] { ext::NewtonJointSetMotor(s.Ball, 1, 1); },
       "NewtonJointSetMotor", ""},
      {"motor of a fixed joint", [&] { ext::NewtonJointSetMotor(s.Fixed, 1, 1); },
       "NewtonJointSetMotor", ""},
      {"motor of a distance joint", [&] { ext::NewtonJointSetMotor(s.Distance, 1, 1); },
       "NewtonJointSetMotor", ""},
      {"motor of negative force", [&] { ext::NewtonJointSetMotor(s.Hinge, 1, -1); },
       "NewtonJointSetMotor", "-1"},
      {"motor of NaN force", [&] { ext::NewtonJointSetMotor(s.Slider, 1, kNaN); },
       "NewtonJointSetMotor", "nan"},
      {"motor of infinite force", [&] { ext::NewtonJointSetMotor(s.Hinge, 1, kInf); },
       "NewtonJointSetMotor", "inf"},
      {"motor of NaN speed", [&] { ext::NewtonJointSetMotor(s.Hinge, kNaN, 1); },
       "NewtonJointSetMotor", "nan"},
      {"motor of infinite speed", [&] { ext::NewtonJointSetMotor(s.Slider, -kInf, 1); },
       "NewtonJointSetMotor", "inf"},
      {"break force 0", [&] { ext::NewtonJointSetBreakForce(s.Ball, 0); },
       "NewtonJointSetBreakForce", "0"},
      {"negative break force", [&] { ext::NewtonJointSetBreakForce(s.Ball, -5); },
       "NewtonJointSetBreakForce", "-5"},
      {"NaN break force", [&] { ext::NewtonJointSetBreakForce(s.Hinge, kNaN); },
       "NewtonJointSetBreakForce", "nan"},
      {"break force -inf", [&] { ext::NewtonJointSetBreakForce(s.Hinge, -kInf); },
       "NewtonJointSetBreakForce", "-inf"},
      {"nil force output", [&] { ext::NewtonJointGetForce(s.Ball, nullptr); },
       "NewtonJointGetForce", "null"},
      {"nil pivot output",
       [&] {
         double axis[3];
         ext::NewtonJointGetFrame(s.Hinge, nullptr, axis);
       },
       "NewtonJointGetFrame", "null"},
      {"nil axis output",
       [&] {
         double pivot[3];
         ext::NewtonJointGetFrame(s.Hinge, pivot, nullptr);
       },
       "NewtonJointGetFrame", "null"},
      {"nil world to visit",
       [&] {
         ext::NewtonWorldForEachJoint(
             nullptr, [](PNewtonJoint, void*) {}, nullptr);
       },
       "NewtonWorldForEachJoint", "world is null"},
      {"nil callback", [&] { ext::NewtonWorldForEachJoint(World, nullptr, nullptr); },
       "NewtonWorldForEachJoint", "null"},
  };
  for (const SetCase& c : sets) {
    ExpectJointRefused(World, c.Name, c.Call, c.Function, c.Naming);
  }

  // Every function that takes a joint refuses nil, dead and wrong-kind handles.
  struct Handle {
    const char* Name;
    PNewtonJoint Joint;
    const char* Naming;
  };
  const Handle handles[] = {
      {"nil", nullptr, "joint is null"},
      {"dead", s.DeadJoint, "joint is not a live joint handle"},
      {"a body", reinterpret_cast<PNewtonJoint>(s.Arm), "joint is not a live joint handle"}};
  struct Use {
    const char* Function;
    void (*Call)(PNewtonJoint);
  };
  const Use uses[] = {
      {"NewtonDestroyJoint", [](PNewtonJoint j) { ext::NewtonDestroyJoint(j); }},
      {"NewtonJointGetKind", [](PNewtonJoint j) { ext::NewtonJointGetKind(j); }},
      {"NewtonJointGetChild", [](PNewtonJoint j) { ext::NewtonJointGetChild(j); }},
      {"NewtonJointGetParent", [](PNewtonJoint j) { ext::NewtonJointGetParent(j); }},
      {"NewtonJointSetLimits", [](PNewtonJoint j) { ext::NewtonJointSetLimits(j, 0, 1); }},
      {"NewtonJointRemoveLimits", [](PNewtonJoint j) { ext::NewtonJointRemoveLimits(j); }},
      {"NewtonJointSetMotor", [](PNewtonJoint j) { ext::NewtonJointSetMotor(j, 1, 1); }},
      {"NewtonJointSetBreakForce", [](PNewtonJoint j) { ext::NewtonJointSetBreakForce(j, 1); }},
      {"NewtonJointIsBroken", [](PNewtonJoint j) { ext::NewtonJointIsBroken(j); }},
      {"NewtonJointGetForce",
       [](PNewtonJoint j) {
         double f[3];
         ext::NewtonJointGetForce(j, f);
       }},
      {"NewtonJointGetPosition", [](PNewtonJoint j) { ext::NewtonJointGetPosition(j); }},
      {"NewtonJointGetFrame",
       [](PNewtonJoint j) {
         double p[3], a[3];
         ext::NewtonJointGetFrame(j, p, a);
       }},
  };
  for (const Use& use : uses) {
    for (const Handle& h : handles) {
      ExpectJointRefused(
          World, std::string(use.Function) + " of " + h.Name, [&] { use.Call(h.Joint); },
          use.Function, h.Naming);
    }
  }

  // The refused world and its twin: the same joints, then the same motion to the byte.
  ASSERT_EQ(Joints(World).size(), Joints(twin).size());
  for (int step = 0; step < 60; ++step) {
    NewtonUpdate(World, kStep);
    NewtonUpdate(twin, kStep);
  }
  const std::vector<PNewtonBody> mine = testsupport::AllBodies(World);
  const std::vector<PNewtonBody> theirs = testsupport::AllBodies(twin);
  ASSERT_EQ(mine.size(), theirs.size());
  for (std::size_t i = 0; i < mine.size(); ++i) {
    EXPECT_TRUE(SameBytes(MatrixOf(mine[i]), MatrixOf(theirs[i]))) << "body " << i;
  }
  EXPECT_EQ(ext::NewtonJointIsBroken(s.Ball), 0);
  EXPECT_LT(ext::NewtonJointGetPosition(s.Hinge), -0.25) << "the scene's hinge did not move";
  NewtonDestroy(twin);
  NewtonDestroy(other);
}

// ---- lifetime ---------------------------------------------------------------------------------

enum class Where { Outside, ForceCallback, JointVisit };

struct EndCase {
  const char* Name;
  Where Context;
  bool DestroyChild; // else the parent
};

// A joint ends with either of its bodies, destroyed outside a step, from a force callback inside
// NewtonUpdate or from a NewtonWorldForEachJoint callback: its handle is dead at once (also inside
// the callback), NewtonDestroyJoint then refuses it, and a child whose parent went falls freely.
TEST_F(JointsTest, AJointEndsWithEitherOfItsBodies) {
  const EndCase cases[] = {
      {"child, outside", Where::Outside, true},
      {"parent, outside", Where::Outside, false},
      {"child, from a force callback", Where::ForceCallback, true},
      {"parent, from a force callback", Where::ForceCallback, false},
      {"child, from a joint visit", Where::JointVisit, true},
      {"parent, from a joint visit", Where::JointVisit, false},
  };
  for (const EndCase& c : cases) {
    NewtonDestroy(World);
    World = NewtonCreate(nullptr, nullptr);
    PNewtonBody parent = AddBox(Vector3(1, 1, 1), Vector3(0, 2, 0), 0.0, nullptr);
    TActingObject* acting = NewActing();
    PNewtonBody child = AddBox(Vector3(1, 1, 1), Vector3(0, 0, 0), 1.0, acting);
    const double pivot[3] = {0, 1, 0};
    PNewtonJoint joint = ext::NewtonCreateBallJoint(World, child, parent, pivot);
    PNewtonBody doomed = c.DestroyChild ? child : parent;
    PNewtonWorld world = World;
    bool deadAtOnce = false;
    std::function<void()> destroy = [&] {
      NewtonDestroyBody(world, doomed);
      try {
        ext::NewtonJointGetKind(joint);
      } catch (const ENewtonError&) {
        deadAtOnce = true;
      }
    };
    Simulate(10); // hanging
    switch (c.Context) {
    case Where::Outside:
      destroy();
      break;
    case Where::ForceCallback:
      NewtonBodySetForceAndTorqueCallback(child, ApplyGravityAndAct);
      acting->OnForce = [&](PNewtonBody) { destroy(); };
      NewtonUpdate(World, kStep);
      break;
    case Where::JointVisit:
      ext::NewtonWorldForEachJoint(
          World, [](PNewtonJoint, void* call) { (*static_cast<std::function<void()>*>(call))(); },
          &destroy);
      break;
    }
    EXPECT_TRUE(deadAtOnce) << c.Name;
    EXPECT_TRUE(Joints(World).empty()) << c.Name;
    ExpectJointRefused(
        World, c.Name, [&] { ext::NewtonDestroyJoint(joint); }, "NewtonDestroyJoint",
        "joint is not a live joint handle");
    if (!c.DestroyChild) {
      const double before = VelocityOf(child).y;
      Simulate(30);
      EXPECT_NEAR(VelocityOf(child).y - before, -kGravity * 30 * kStep, 1e-6) << c.Name;
    }
  }
}

struct TVisit {
  PNewtonWorld World = nullptr;
  std::vector<PNewtonJoint> Joints; // as made
  std::vector<PNewtonBody> Bodies;
  std::vector<PNewtonJoint> Visited;
  bool DestroyWorld = false;
};

// NewtonWorldForEachJoint visits in the order of creation, broken joints too. A callback may
// destroy joints, and bodies with their joints (neither is visited afterwards), make a joint (not
// visited by the visits already running, as a body made in a query is not) and run another visit;
// NewtonUpdate is refused there, as in any query.
TEST_F(JointsTest, ForEachJointVisitsInCreationOrderAndToleratesChangesFromItsCallback) {
  TVisit visit;
  visit.World = World;
  for (int i = 0; i < 6; ++i) {
    visit.Bodies.push_back(AddBox(Vector3(1, 1, 1), Vector3(5.0 * i, 0, 0), 1.0, NewObject()));
  }
  const double p[6][3] = {{0, 1, 0}, {5, 1, 0}, {10, 1, 0}, {17.5, 0, 0}, {20, 1, 0}, {25, 1, 0}};
  visit.Joints = {
      ext::NewtonCreateBallJoint(World, visit.Bodies[0], nullptr, p[0]),
      ext::NewtonCreateHingeJoint(World, visit.Bodies[1], nullptr, p[1], kZ),
      ext::NewtonCreateSliderJoint(World, visit.Bodies[2], nullptr, p[2], kZ),
      ext::NewtonCreateFixedJoint(World, visit.Bodies[3], visit.Bodies[4], p[3]),
      ext::NewtonCreateDistanceJoint(World, visit.Bodies[5], nullptr, p[5], p[4]),
  };
  ext::NewtonJointSetBreakForce(visit.Joints[0], 1.0); // breaks under the body's weight
  Simulate(3);
  ASSERT_EQ(ext::NewtonJointIsBroken(visit.Joints[0]), 1);
  EXPECT_EQ(Joints(World), visit.Joints) << "not in creation order";

  ext::NewtonWorldForEachJoint(
      World,
      [](PNewtonJoint joint, void* data) {
        auto* v = static_cast<TVisit*>(data);
        v->Visited.push_back(joint);
        if (joint == v->Joints[0]) {
          ext::NewtonDestroyJoint(v->Joints[2]);
          EXPECT_THROW(NewtonUpdate(v->World, kStep), ENewtonError);
        } else if (joint == v->Joints[1]) {
          NewtonDestroyBody(v->World, v->Bodies[4]); // the fixed joint's parent
          int nested = 0;
          ext::NewtonWorldForEachJoint(
              v->World, [](PNewtonJoint, void* n) { ++*static_cast<int*>(n); }, &nested);
          EXPECT_EQ(nested, 3) << "the nested visit";
        } else if (joint == v->Joints[4]) {
          const double pivot[3] = {15, 1, 0};
          v->Joints.push_back(ext::NewtonCreateBallJoint(v->World, v->Bodies[3], nullptr, pivot));
        }
      },
      &visit);
  EXPECT_EQ(visit.Visited,
            (std::vector<PNewtonJoint>{visit.Joints[0], visit.Joints[1], visit.Joints[4]}));
  EXPECT_EQ(Joints(World), (std::vector<PNewtonJoint>{visit.Joints[0], visit.Joints[1],
                                                      visit.Joints[4], visit.Joints[5]}));
  EXPECT_THROW(ext::NewtonJointGetKind(visit.Joints[2]), ENewtonError);
  EXPECT_THROW(ext::NewtonJointGetKind(visit.Joints[3]), ENewtonError);
}

// All of a world's joint handles die with it, whether it is destroyed outside, from a joint visit
// (which then visits no more) or from a force callback during a step.
TEST_F(JointsTest, EveryJointHandleDiesWithItsWorld) {
  for (const Where where : {Where::Outside, Where::JointVisit, Where::ForceCallback}) {
    if (World == nullptr) {
      World = NewtonCreate(nullptr, nullptr);
    }
    TActingObject* acting = NewActing();
    PNewtonBody a = AddBox(Vector3(1, 1, 1), Vector3(0, 0, 0), 1.0, acting);
    PNewtonBody b = AddBox(Vector3(1, 1, 1), Vector3(2, 0, 0), 1.0, NewObject());
    const double pivot[3] = {1, 0, 0};
    TVisit visit;
    visit.World = World;
    visit.Joints = {ext::NewtonCreateBallJoint(World, a, nullptr, pivot),
                    ext::NewtonCreateFixedJoint(World, b, a, pivot),
                    ext::NewtonCreateHingeJoint(World, b, nullptr, pivot, kZ)};
    switch (where) {
    case Where::Outside:
      NewtonDestroy(World);
      break;
    case Where::JointVisit:
      ext::NewtonWorldForEachJoint(
          World,
          [](PNewtonJoint joint, void* data) {
            auto* v = static_cast<TVisit*>(data);
            v->Visited.push_back(joint);
            NewtonDestroy(v->World);
            EXPECT_THROW(ext::NewtonJointGetKind(joint), ENewtonError) << "alive in its visit";
          },
          &visit);
      EXPECT_EQ(visit.Visited.size(), 1u);
      break;
    case Where::ForceCallback:
      NewtonBodySetForceAndTorqueCallback(a, ApplyGravityAndAct);
      acting->OnForce = [&](PNewtonBody) { NewtonDestroy(visit.World); };
      NewtonUpdate(World, kStep);
      break;
    }
    World = nullptr;
    for (PNewtonJoint joint : visit.Joints) {
      EXPECT_THROW(ext::NewtonJointGetKind(joint), ENewtonError);
      EXPECT_THROW(ext::NewtonDestroyJoint(joint), ENewtonError);
    }
  }
}

// A joint made from a force callback during a step acts from the next step on: in its own step the
// body still falls freely and the joint reports no force; 0.75 s later it holds the body at the
// pivot and carries its weight.
TEST_F(JointsTest, AJointMadeDuringAStepActsFromTheNextStep) {
  TActingObject* acting = NewActing();
  PNewtonBody body = AddBox(Vector3(1, 1, 1), Vector3(0, 0, 0), 2.0, acting);
  NewtonBodySetForceAndTorqueCallback(body, ApplyGravityAndAct);
  Simulate(10);
  PNewtonJoint joint = nullptr;
  TVector3 pivot{};
  acting->OnForce = [&](PNewtonBody self) {
    pivot = PointOf(self, Vector3(0, 0.5, 0));
    joint = ext::NewtonCreateBallJoint(World, self, nullptr, &pivot.x);
  };
  const double before = VelocityOf(body).y;
  NewtonUpdate(World, kStep);
  ASSERT_NE(joint, nullptr);
  EXPECT_NEAR(VelocityOf(body).y, before - kGravity * kStep, 1e-9) << "it acted in its own step";
  EXPECT_EQ(Length(ForceOf(joint)), 0.0) << "a force before its first step";
  Simulate(45); // still for less than the second it takes to fall asleep
  EXPECT_LT(Length(Minus(PointOf(body, Vector3(0, 0.5, 0)), pivot)), 0.01);
  EXPECT_NEAR(ForceOf(joint).y, 2 * kGravity, 0.01 * 2 * kGravity);
}

} // namespace
} // namespace enginetest
