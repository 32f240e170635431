// The engine's functions for debugging tools (engine/NewtonDebug.h): bounds, contact points,
// the ray cast and extra forces, against what the bodies do.
#include "EngineFixture.h"

#include "engine/NewtonDebug.h"
#include "engine/NewtonStats.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace {

using namespace enginetest;

// Used both as a ray length without limit and as a start value for the minimum and maximum
// searches; the tests of bad input also feed it in as a value that is not finite.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds a placement whose rows are the body's axes in world space and whose last row is its
// position. The two axes after the given one, counted cyclically, span the plane of the turn, so a
// positive angle turns the first towards the second: for axis 2 the x axis goes to (cos, sin, 0).
TMatrix4 RotatedAbout(int axis, double angle, const TVector3& position) {
  TMatrix4 m = IdentityMatrix;
  // Wrapping with % 3 keeps the turn right-handed for every axis: axis 1 gives a = 2 and b = 0, so
  // z turns towards x.
  const int a = (axis + 1) % 3, b = (axis + 2) % 3;
  const double c = std::cos(angle), s = std::sin(angle);
  m.m[a][a] = c;
  m.m[a][b] = s;
  m.m[b][a] = -s;
  m.m[b][b] = c;
  SetMatrixPosition(m, position);
  return m;
}

// The bounds equal the extremes of the box's corners as the renderer draws them, for boxes
// placed straight, turned and offset within their body.
TEST_F(EngineFixture, DebugBoundsHoldTheBoxCornersExactly) {
  struct Case {
    const char* Name;
    TVector3 Size;
    TMatrix4 Placement;
    bool Offset;
  };
  TMatrix4 tilted = RotatedAbout(2, 0.7, Vector3(5, -3, 2));
  const TMatrix4 twisted = RotatedAbout(0, -1.1, Vector3(-40, 7, 1e3));
  // In the straight case the size (2, 4, 6) centred on (1, 2, 3) gives bounds from (0, 0, 0) to
  // (2, 4, 6). The turned cases have bounds wider than the box itself, and the last adds the
  // collision's own offset to the body's placement.
  for (const Case& c : {Case{"straight", Vector3(2, 4, 6), At(1, 2, 3), false},
                        Case{"turned about z", Vector3(10, 1, 3), tilted, false},
                        Case{"turned about x", Vector3(1, 2, 30), twisted, false},
                        Case{"offset in its body", Vector3(3, 5, 7), tilted, true}}) {
    const TMatrix4 offset = RotatedAbout(1, 0.4, Vector3(2, 0, -1));
    // A null offset leaves the box centred on the body's origin.
    PNewtonCollision shape =
        NewtonCreateBox(World, c.Size.x, c.Size.y, c.Size.z, c.Offset ? offset.data() : nullptr);
    PNewtonBody body = NewtonCreateBody(World, shape);
    // This gives up only the test's own hold on the shape. The body still uses it, as the later
    // NewtonBodyGetCollision shows.
    NewtonReleaseCollision(World, shape);
    NewtonBodySetMatrix(body, c.Placement.data());
    double min[3], max[3];
    ext::NewtonBodyGetAABB(body, min, max);
    // Starting from infinities of the opposite sign lets the first vertex replace both values, so
    // no made-up corner can widen the expected bounds.
    double cornerMin[3] = {kInf, kInf, kInf}, cornerMax[3] = {-kInf, -kInf, -kInf};
    // FacesOf gets the same placement the body was given, so both sides of the comparison describe
    // one pose. Corners shared by several faces come up repeatedly, which does no harm to a
    // minimum or maximum.
    for (const Face& face : FacesOf(NewtonBodyGetCollision(body), c.Placement)) {
      for (const TVector3& v : face.Vertices) {
        const double p[3] = {v.x, v.y, v.z};
        for (int i = 0; i < 3; ++i) {
          cornerMin[i] = std::min(cornerMin[i], p[i]);
          cornerMax[i] = std::max(cornerMax[i], p[i]);
        }
      }
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(min[i], cornerMin[i], 1e-9) << c.Name << " axis " << i;
      EXPECT_NEAR(max[i], cornerMax[i], 1e-9) << c.Name << " axis " << i;
    }
    NewtonDestroyBody(World, body);
  }
}

// Drops a box of 50 from 5.75 above the floor's top face (its underside starts at 5, the face is
// at -0.75) and reads the contacts once it has come to rest.
TEST_F(EngineFixture, DebugContactsOfABoxRestingOnTheFloor) {
  const PNewtonBody floor = AddFloor();
  const PNewtonBody box = AddBox(Vector3(50, 50, 50), Vector3(0, 30, 0), 5.0, NewObject());
  // No step has run yet, so there is nothing to report. A null array is allowed here because the
  // capacity is 0.
  EXPECT_EQ(ext::NewtonWorldGetContacts(World, nullptr, 0), 0);
  Simulate(3 * 60);
  const int count = ext::NewtonWorldGetContactCount(World);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(ext::NewtonWorldGetContacts(World, nullptr, 0), count);

  // Two entries more than the expected four, prefilled with a marker so that a write past the
  // count shows up.
  ext::NewtonContactPoint points[6];
  for (ext::NewtonContactPoint& p : points) {
    p.Distance = 12345;
  }
  ASSERT_EQ(ext::NewtonWorldGetContacts(World, points, 6), count);
  for (int i = 0; i < count; ++i) {
    const ext::NewtonContactPoint& p = points[i];
    EXPECT_NEAR(p.Position[1], -0.75, 0.05) << "on the floor's top face, point " << i;
    // The box is 50 wide and centred on x = 0 and z = 0, so its corners lie at 25 on either side.
    // Taking the absolute value accepts the four points in any order.
    EXPECT_NEAR(std::abs(p.Position[0]), 25, 0.1) << "under a corner, point " << i;
    EXPECT_NEAR(std::abs(p.Position[2]), 25, 0.1) << "under a corner, point " << i;
    EXPECT_LT(std::abs(p.Distance), 0.05);
    // Which body comes first in a contact is not fixed, so the checks on the pair and on the
    // normal's sign both follow from this flag.
    const bool boxFirst = p.Body0 == box;
    EXPECT_EQ(boxFirst ? p.Body1 : p.Body0, floor);
    EXPECT_EQ(boxFirst ? p.Body0 : p.Body1, box);
    // Pointing towards Body0: up for the box pushed off the floor.
    EXPECT_NEAR(p.Normal[1], boxFirst ? 1.0 : -1.0, 1e-9);
  }
  EXPECT_EQ(points[4].Distance, 12345) << "nothing written past the count";

  // A short array gets the first points, the same as the full one's, and the full count.
  ext::NewtonContactPoint two[2];
  // The return value counts the contacts that exist, not those written, so a caller can tell from
  // 4 > 2 that its array was too short.
  EXPECT_EQ(ext::NewtonWorldGetContacts(World, two, 2), count);
  EXPECT_EQ(two[1].Position[0], points[1].Position[0]);
  EXPECT_EQ(two[1].Body0, points[1].Body0);
}

// A force callback receives only the body, so the world, the body to destroy and the results pass
// through these globals.
PNewtonWorld g_contactWorld = nullptr;
PNewtonBody g_doomedFloor = nullptr;
// Starts at -1 so that a callback that never ran can be told from a read that found no contacts.
int g_contactsRead = -1;
ext::NewtonContactPoint g_contacts[8];
// Destroys the floor from inside the step, then reads the contacts the last step left.
void DestroyFloorAndReadContacts(PNewtonBody body) {
  ApplyGravity(body);
  if (g_doomedFloor != nullptr) {
    NewtonDestroyBody(g_contactWorld, g_doomedFloor);
    g_doomedFloor = nullptr;
    g_contactsRead = ext::NewtonWorldGetContacts(g_contactWorld, g_contacts, 8);
  }
}

// A body destroyed during the step is reported as nullptr by a read from inside that step;
// once the step is over its contacts are gone.
TEST_F(EngineFixture, DebugContactsOfABodyDestroyedDuringTheStep) {
  const PNewtonBody floor = AddFloor();
  const PNewtonBody box = AddBox(Vector3(50, 50, 50), Vector3(0, 30, 0), 5.0, NewObject());
  Simulate(2 * 60); // landed, still awake
  ASSERT_EQ(ext::NewtonWorldGetContactCount(World), 4);
  // A sleeping body gets no force callback, so the destruction below would never happen if the box
  // had already dozed off.
  ASSERT_EQ(ext::NewtonBodyGetAwake(box), 1);
  g_contactWorld = World;
  g_doomedFloor = floor;
  // Installed only after the landing, so the contacts being read come from a finished step with
  // the floor still alive.
  NewtonBodySetForceAndTorqueCallback(box, DestroyFloorAndReadContacts);
  Simulate(1);
  ASSERT_EQ(g_contactsRead, 4);
  for (int i = 0; i < 4; ++i) {
    // The box keeps its handle in the pair while the floor's side is null. Either order is
    // accepted, as in the resting test.
    EXPECT_TRUE((g_contacts[i].Body0 == box && g_contacts[i].Body1 == nullptr) ||
                (g_contacts[i].Body0 == nullptr && g_contacts[i].Body1 == box));
  }
  EXPECT_EQ(ext::NewtonWorldGetContacts(World, nullptr, 0), 0);
  g_contactWorld = nullptr;
}

// Floor top at y = -0.75; boxes of 10 at x = 0 (y 20), x = 0 (y 50) and x = 30 (y 20).
class RayCastTest : public EngineFixture {
public:
  // The base SetUp has to run first because it provides the world the boxes are added to. The ray
  // tests run no step, so the boxes hang exactly where they are placed and the expected hits can
  // be exact.
  void SetUp() override {
    EngineFixture::SetUp();
    Floor = AddFloor();
    Low = AddBox(Vector3(10, 10, 10), Vector3(0, 20, 0), 1.0, nullptr);
    High = AddBox(Vector3(10, 10, 10), Vector3(0, 50, 0), 1.0, nullptr);
    Side = AddBox(Vector3(10, 10, 10), Vector3(30, 20, 0), 1.0, nullptr);
  }

  // Passes each vector as the address of its x, which relies on x, y and z lying next to each
  // other as three doubles. The result starts zeroed, and callers tell a miss by a null Body.
  ext::NewtonRayHit Cast(TVector3 origin, TVector3 direction, double maxDistance = kInf,
                         int skipStatic = 0) {
    ext::NewtonRayHit hit{};
    ext::NewtonWorldRayCast(World, &origin.x, &direction.x, maxDistance, skipStatic, &hit);
    return hit;
  }

  PNewtonBody Floor = nullptr, Low = nullptr, High = nullptr, Side = nullptr;
};

TEST_F(RayCastTest, DebugRayHitsTheNearestBoxAndReportsWhereAndHow) {
  struct Case {
    const char* Name;
    TVector3 Origin, Direction;
    double MaxDistance;
    int SkipStatic;
    // A pointer to member names the fixture's field, and the loop turns it into the actual body
    // with this->*.
    PNewtonBody RayCastTest::*Expected; // nullptr member: nothing hit
    TVector3 Point, Normal;
  };
  // Directions need not have unit length: (0, 5, 0) must still report a distance of 15, and
  // squaring 1e-200 underflows to zero, so a plain sum of squares would lose that direction. The
  // length limit is inclusive: the high box's top is 100 - 55 = 45 away, so 44.9 misses and 45
  // hits. A ray starting inside a box passes out of it without a hit. The diagonal ray meets y =
  // 25 at x = -10, still left of the low box, and so enters by the side at (-5, 20).
  const Case cases[] = {
      {"down from above: the high box first", Vector3(1, 100, 2), Vector3(0, -1, 0), kInf, 0,
       &RayCastTest::High, Vector3(1, 55, 2), Vector3(0, 1, 0)},
      {"up from between: the high box's bottom", Vector3(0, 30, 0), Vector3(0, 5, 0), kInf, 0,
       &RayCastTest::High, Vector3(0, 45, 0), Vector3(0, -1, 0)},
      {"down beside the boxes: the floor", Vector3(100, 100, 0), Vector3(0, -1, 0), kInf, 0,
       &RayCastTest::Floor, Vector3(100, -0.75, 0), Vector3(0, 1, 0)},
      {"the floor skipped as static",
       Vector3(100, 100, 0),
       Vector3(0, -1, 0),
       kInf,
       1,
       nullptr,
       {},
       {}},
      {"sideways: the low box's -x face", Vector3(-100, 20, 0), Vector3(1, 0, 0), kInf, 0,
       &RayCastTest::Low, Vector3(-5, 20, 0), Vector3(-1, 0, 0)},
      {"from inside the low box: the side box", Vector3(0, 20, 0), Vector3(1, 0, 0), kInf, 0,
       &RayCastTest::Side, Vector3(25, 20, 0), Vector3(-1, 0, 0)},
      {"too short to reach", Vector3(0, 100, 0), Vector3(0, -1, 0), 44.9, 0, nullptr, {}, {}},
      {"just long enough", Vector3(0, 100, 0), Vector3(0, -1, 0), 45, 0, &RayCastTest::High,
       Vector3(0, 55, 0), Vector3(0, 1, 0)},
      {"pointing away", Vector3(0, 100, 0), Vector3(0, 1, 0), kInf, 0, nullptr, {}, {}},
      {"diagonal, a tiny direction", Vector3(-20, 35, 0), Vector3(1e-200, -1e-200, 0), kInf, 0,
       &RayCastTest::Low, Vector3(-5, 20, 0), Vector3(-1, 0, 0)},
  };
  for (const Case& c : cases) {
    const ext::NewtonRayHit hit = Cast(c.Origin, c.Direction, c.MaxDistance, c.SkipStatic);
    // On a miss only the body and the distance are checked; the table's point and normal are left
    // empty for these cases.
    if (c.Expected == nullptr) {
      EXPECT_EQ(hit.Body, nullptr) << c.Name;
      EXPECT_EQ(hit.Distance, 0.0) << c.Name;
      continue;
    }
    EXPECT_EQ(hit.Body, this->*c.Expected) << c.Name;
    const double p[3] = {c.Point.x, c.Point.y, c.Point.z};
    const double n[3] = {c.Normal.x, c.Normal.y, c.Normal.z};
    double distance2 = 0;
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(hit.Point[i], p[i], 1e-9) << c.Name;
      EXPECT_NEAR(hit.Normal[i], n[i], 1e-12) << c.Name;
      const double d = p[i] - (&c.Origin.x)[i];
      distance2 += d * d;
    }
    // The distance is worked out from the expected point, not the reported one, so a wrong point
    // cannot hide a wrong distance. For the diagonal case it is the root of 15² + 15², about
    // 21.21.
    EXPECT_NEAR(hit.Distance, std::sqrt(distance2), 1e-9) << c.Name;
  }
}

TEST_F(RayCastTest, DebugRayFindsATurnedBoxByItsFaceAndSkipsDestroyedOnes) {
  // Turned 45 degrees about z: its +x+y edge points up, faces slant at 45 degrees.
  const TMatrix4 turned = RotatedAbout(2, M_PI / 4, Vector3(0, 20, 0));
  NewtonBodySetMatrix(Low, turned.data());
  // The high box spans x from -5 to 5 and so still covers the turned one below. The same ray is
  // cast again after its removal, which shows that a destroyed body no longer blocks rays.
  const ext::NewtonRayHit hit = Cast(Vector3(-1, 100, 0), Vector3(0, -1, 0));
  ASSERT_EQ(hit.Body, High);
  NewtonDestroyBody(World, High);
  const ext::NewtonRayHit below = Cast(Vector3(-1, 100, 0), Vector3(0, -1, 0));
  ASSERT_EQ(below.Body, Low);
  // At x = -1 the ray comes down left of the top edge, on the face that slants up to it, so the
  // normal points equally left and up.
  EXPECT_NEAR(below.Normal[0], -std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(below.Normal[1], std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(below.Point[1], 20 + 5 * std::sqrt(2.0) - 1, 1e-9); // the top edge, 1 to its left
}

// Boxes under their callback's gravity (or none), with an extra force on top.
TEST_F(EngineFixture, DebugExtraForceAddsToTheCallbackForceEachStepUntilCleared) {
  // With no gravity from its callback, the extra force is the only thing that moves the pushed
  // box. The three boxes stand 50 apart and never touch.
  TGravityObject* weightless = NewObject();
  weightless->Gravity = Vector3(0, 0, 0);
  const PNewtonBody pushed = AddBox(Vector3(1, 1, 1), Vector3(0, 100, 0), 2.0, weightless);
  const PNewtonBody held = AddBox(Vector3(1, 1, 1), Vector3(50, 100, 0), 3.0, NewObject());
  const PNewtonBody plain = AddBox(Vector3(1, 1, 1), Vector3(-50, 100, 0), 3.0, NewObject());

  const double push[3] = {4.0, 0, 0}; // 2 units/s^2 on a mass of 2
  // Mass times gravity, upwards: exactly the weight the callback applies to a mass of 3.
  const double lift[3] = {0, 3.0 * kGravity, 0};
  ext::NewtonBodySetExtraForce(pushed, push);
  ext::NewtonBodySetExtraForce(held, lift);
  double read[3];
  EXPECT_EQ(ext::NewtonBodyGetExtraForce(held, read), 1);
  EXPECT_EQ(read[1], lift[1]);
  EXPECT_EQ(ext::NewtonBodyGetExtraForce(plain, read), 0);
  // The array still held the lift from the read before, so zeros here show that the output is
  // written even when there is no force.
  EXPECT_EQ(read[0] + read[1] + read[2], 0.0);

  Simulate(30);
  double v[3];
  ext::NewtonBodyGetVelocity(pushed, v);
  // The velocity grows by force / mass × kStep in each step: 4 / 2 = 2, over 30 steps. The tight
  // tolerance leaves no room for damping or for a force applied once only.
  EXPECT_NEAR(v[0], 2.0 * 30 * kStep, 1e-12);
  ext::NewtonBodyGetVelocity(held, v);
  EXPECT_NEAR(v[1], 0.0, 1e-12) << "the lift cancels the callback's weight";
  EXPECT_NEAR(MatrixOf(held).m[3][1], 100, 1e-9);
  ext::NewtonBodyGetVelocity(plain, v);
  EXPECT_NEAR(v[1], -kGravity * 30 * kStep, 1e-9) << "bodies without a force are untouched";

  ext::NewtonBodyClearExtraForce(held);
  // Clearing is allowed on a live body without a force, whether it was dropped before or never
  // set, as for the plain box.
  ext::NewtonBodyClearExtraForce(held); // again: nothing to drop
  ext::NewtonBodyClearExtraForce(plain);
  EXPECT_EQ(ext::NewtonBodyGetExtraForce(held, read), 0);
  Simulate(30);
  ext::NewtonBodyGetVelocity(held, v);
  // The held box was at rest until the clear, so only the second 30 steps count for it, while the
  // pushed box has all 60 behind it.
  EXPECT_NEAR(v[1], -kGravity * 30 * kStep, 1e-9) << "cleared: it falls";
  ext::NewtonBodyGetVelocity(pushed, v);
  EXPECT_NEAR(v[0], 2.0 * 60 * kStep, 1e-12) << "the other body's force stays";
}

// Lets a box fall asleep on the floor, then checks that setting the force wakes it by itself and
// that the static floor refuses the same force with an error.
TEST_F(EngineFixture, DebugExtraForceWakesASleepingBodyAndIsRefusedForStaticOnes) {
  const PNewtonBody floor = AddFloor();
  const PNewtonBody box = AddBox(Vector3(50, 50, 50), Vector3(0, 30, 0), 5.0, NewObject());
  Simulate(10 * 60);
  ASSERT_EQ(ext::NewtonBodyGetAwake(box), 0);
  const double up[3] = {0, 5.0 * kGravity * 2, 0}; // twice its weight
  ext::NewtonBodySetExtraForce(box, up);
  // Checked before the next step: the call itself wakes the body. Asleep, it would get no force
  // and stay on the floor.
  EXPECT_EQ(ext::NewtonBodyGetAwake(box), 1);
  const double before = MatrixOf(box).m[3][1];
  Simulate(60);
  // Half of the force cancels the weight, so the other half lifts the box with an acceleration of
  // kGravity.
  EXPECT_GT(MatrixOf(box).m[3][1], before + 1) << "lifted off the floor";

  const TMatrix4 floorBefore = MatrixOf(floor);
  try {
    ext::NewtonBodySetExtraForce(floor, up);
    // Reached only if the call did not throw. It records the failure and lets the test go on to
    // check that the floor is unchanged.
    ADD_FAILURE() << "a static body took an extra force";
  } catch (const ENewtonError& e) {
    EXPECT_EQ(std::string(e.what()),
              "NewtonBodySetExtraForce: the body is static (only dynamic bodies take an extra "
              "force)");
  }
  double read[3];
  EXPECT_EQ(ext::NewtonBodyGetExtraForce(floor, read), 0);
  Simulate(1);
  EXPECT_TRUE(SameBytes(MatrixOf(floor), floorBefore));
}

// Tells DestroySelf which world to use, as the callback is given only the body. It is set just for
// the step that needs it.
PNewtonWorld g_world = nullptr;
void DestroySelf(PNewtonBody body) {
  NewtonDestroyBody(g_world, body);
}

// A destroyed body's force goes with it, whether destroyed between steps or during one, and
// never reaches a body made later (which may take the same table slot) or another world.
TEST_F(EngineFixture, DebugExtraForceGoesWithItsBodyAndWorld) {
  TGravityObject* weightless = NewObject();
  weightless->Gravity = Vector3(0, 0, 0);
  const double push[3] = {10, 0, 0};
  const PNewtonBody first = AddBox(Vector3(1, 1, 1), Vector3(0, 0, 0), 1.0, weightless);
  const PNewtonBody inStep = AddBox(Vector3(1, 1, 1), Vector3(10, 0, 0), 1.0, weightless);
  ext::NewtonBodySetExtraForce(first, push);
  ext::NewtonBodySetExtraForce(inStep, push);
  // Both forces act for one step first, so the destructions below hit forces already in use and
  // not merely stored.
  Simulate(1);
  NewtonDestroyBody(World, first);
  g_world = World;
  NewtonBodySetForceAndTorqueCallback(inStep, DestroySelf);
  Simulate(1); // destroyed by its own callback, before the forces are added
  g_world = nullptr;
  // The old handles are refused, which confirms that both bodies are gone, the second one
  // destroyed inside the step.
  EXPECT_THROW(ext::NewtonBodySetExtraForce(first, push), ENewtonError);
  EXPECT_THROW(ext::NewtonBodyClearExtraForce(inStep), ENewtonError);

  const PNewtonBody later = AddBox(Vector3(1, 1, 1), Vector3(0, 0, 0), 1.0, weightless);
  Simulate(10);
  double v[3];
  ext::NewtonBodyGetVelocity(later, v);
  // Compared exactly: without gravity nothing may move this body, whereas a leftover push would
  // have given it 10 × 10 × kStep after ten steps.
  EXPECT_EQ(v[0], 0.0);
  double read[3];
  EXPECT_EQ(ext::NewtonBodyGetExtraForce(later, read), 0);

  // A world destroyed with a force set; the next world starts with none, and its own force
  // works (in the slot the dead world leaves).
  ext::NewtonBodySetExtraForce(later, push);
  NewtonDestroy(World);
  // Assigned back to the fixture's World, because AddBox and Simulate work on that member.
  World = NewtonCreate(nullptr, nullptr);
  const PNewtonBody fresh = AddBox(Vector3(1, 1, 1), Vector3(0, 0, 0), 1.0, weightless);
  EXPECT_EQ(ext::NewtonBodyGetExtraForce(fresh, read), 0);
  Simulate(1);
  ext::NewtonBodyGetVelocity(fresh, v);
  EXPECT_EQ(v[0], 0.0);
  ext::NewtonBodySetExtraForce(fresh, push);
  Simulate(1);
  ext::NewtonBodyGetVelocity(fresh, v);
  // One step of force 10 on mass 1. The step before the force was set must add nothing.
  EXPECT_NEAR(v[0], 10 * kStep, 1e-12);
}

// Bad input: ENewtonError naming the function, and nothing changed.
TEST_F(EngineFixture, DebugFunctionsRefuseBadInput) {
  TGravityObject* weightless = NewObject();
  weightless->Gravity = Vector3(0, 0, 0);
  const PNewtonBody box = AddBox(Vector3(1, 1, 1), Vector3(0, 0, 0), 1.0, weightless);
  const double push[3] = {1, 0, 0};
  // A valid force set beforehand gives the refused calls something to spoil; it is read back and
  // stepped at the end.
  ext::NewtonBodySetExtraForce(box, push);
  PNewtonBody dead = AddBox(Vector3(1, 1, 1), Vector3(5, 0, 0), 1.0, nullptr);
  NewtonDestroyBody(World, dead);
  double scratch[3] = {0, 0, 0};
  // A pointer that is not null but leads to plain doubles, so a null check alone would not refuse
  // it.
  auto* garbage = reinterpret_cast<PNewtonBody>(scratch);

  double out[3], out2[3];
  const double origin[3] = {0, 10, 0}, down[3] = {0, -1, 0}, zero[3] = {0, 0, 0};
  // The bad value sits in y in one array and in z in the other, so every component has to be
  // examined, and the message must name the right one.
  const double nanForce[3] = {1, kNaN, 0}, infForce[3] = {0, 0, kInf};
  const double infOrigin[3] = {kInf, 0, 0};
  ext::NewtonRayHit hit{};
  ext::NewtonContactPoint contacts[1];
  struct Case {
    const char* Name;
    std::function<void()> Call;
    const char* Message;
  };
  // Messages are compared whole, including the function's name and the offending value. NaN as the
  // length needs care, since both nan <= 0 and nan > 0 are false: only a test that demands > 0
  // refuses it.
  const Case cases[] = {
      {"bounds of a dead body", [&] { ext::NewtonBodyGetAABB(dead, out, out2); },
       "NewtonBodyGetAABB: body is not a live body handle"},
      {"bounds into nil", [&] { ext::NewtonBodyGetAABB(box, nullptr, out2); },
       "NewtonBodyGetAABB: min corner output is null"},
      {"contacts of a body handle",
       [&] { ext::NewtonWorldGetContacts(reinterpret_cast<PNewtonWorld>(box), contacts, 1); },
       "NewtonWorldGetContacts: world is not a live world handle"},
      {"negative capacity", [&] { ext::NewtonWorldGetContacts(World, contacts, -1); },
       "NewtonWorldGetContacts: capacity is -1 (must be >= 0)"},
      {"contacts into nil", [&] { ext::NewtonWorldGetContacts(World, nullptr, 1); },
       "NewtonWorldGetContacts: contacts is null"},
      {"ray of a nil world", [&] { ext::NewtonWorldRayCast(nullptr, origin, down, 1, 0, &hit); },
       "NewtonWorldRayCast: world is null"},
      {"ray from infinity", [&] { ext::NewtonWorldRayCast(World, infOrigin, down, 1, 0, &hit); },
       "NewtonWorldRayCast: origin x is inf (must be finite)"},
      {"ray without direction", [&] { ext::NewtonWorldRayCast(World, origin, zero, 1, 0, &hit); },
       "NewtonWorldRayCast: direction is (0, 0, 0) (must not be zero)"},
      {"ray of NaN length", [&] { ext::NewtonWorldRayCast(World, origin, down, kNaN, 0, &hit); },
       "NewtonWorldRayCast: max distance is nan (must be > 0)"},
      {"ray of no length", [&] { ext::NewtonWorldRayCast(World, origin, down, 0, 0, &hit); },
       "NewtonWorldRayCast: max distance is 0 (must be > 0)"},
      {"ray into nil", [&] { ext::NewtonWorldRayCast(World, origin, down, 1, 0, nullptr); },
       "NewtonWorldRayCast: hit output is null"},
      {"NaN force", [&] { ext::NewtonBodySetExtraForce(box, nanForce); },
       "NewtonBodySetExtraForce: force y is nan (must be finite)"},
      {"infinite force", [&] { ext::NewtonBodySetExtraForce(box, infForce); },
       "NewtonBodySetExtraForce: force z is inf (must be finite)"},
      {"nil force", [&] { ext::NewtonBodySetExtraForce(box, nullptr); },
       "NewtonBodySetExtraForce: force is null"},
      {"force on garbage", [&] { ext::NewtonBodySetExtraForce(garbage, push); },
       "NewtonBodySetExtraForce: body is not a live body handle"},
      {"clear of a dead body", [&] { ext::NewtonBodyClearExtraForce(dead); },
       "NewtonBodyClearExtraForce: body is not a live body handle"},
      {"read into nil", [&] { ext::NewtonBodyGetExtraForce(box, nullptr); },
       "NewtonBodyGetExtraForce: force output is null"},
  };
  for (const Case& c : cases) {
    try {
      // A call that returns normally falls through to the failure line, so a missing check is
      // reported with the case's name and the remaining cases still run.
      c.Call();
      ADD_FAILURE() << c.Name << ": no error";
    } catch (const ENewtonError& e) {
      EXPECT_EQ(std::string(e.what()), c.Message) << c.Name;
    }
  }
  // The ray cases share this result, and none of the refused casts may have stored a body in it.
  EXPECT_EQ(hit.Body, nullptr);
  double read[3];
  ASSERT_EQ(ext::NewtonBodyGetExtraForce(box, read), 1);
  EXPECT_EQ(read[0], 1.0) << "the refused forces left the set one";
  Simulate(1);
  double v[3];
  ext::NewtonBodyGetVelocity(box, v);
  // Force 1 on mass 1 for one step gives exactly kStep, so the stored force still acts as it did
  // before the refused calls.
  EXPECT_NEAR(v[0], kStep, 1e-12);
}

} // namespace
