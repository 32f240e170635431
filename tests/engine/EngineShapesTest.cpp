// The shapes besides the box (NewtonShapes.h): their mass properties against the textbook, their
// faces, what they refuse, how long they live, and how they roll, land and rest.
#include "EngineFixture.h"

#include "engine/NewtonDebug.h"
#include "engine/NewtonShapes.h"
#include "engine/NewtonStats.h"

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace enginetest {
namespace {

using ext::NewtonMassProperties;

constexpr double kPi = std::numbers::pi;

TVector3 Minus(const TVector3& a, const TVector3& b) {
  return Vector3(a.x - b.x, a.y - b.y, a.z - b.z);
}
double Dot(const TVector3& a, const TVector3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
TVector3 Cross(const TVector3& a, const TVector3& b) {
  return Vector3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

NewtonMassProperties MassOf(PNewtonCollision shape, double mass) {
  NewtonMassProperties properties{};
  ext::NewtonCollisionGetMassProperties(shape, mass, &properties);
  return properties;
}

// The eight corners of a box of the given size, centred on the origin.
std::vector<double> BoxCorners(const TVector3& size) {
  std::vector<double> corners;
  for (int i = 0; i < 8; ++i) {
    corners.push_back((i & 1) ? size.x / 2 : -size.x / 2);
    corners.push_back((i & 2) ? size.y / 2 : -size.y / 2);
    corners.push_back((i & 4) ? size.z / 2 : -size.z / 2);
  }
  return corners;
}

class ShapesTest : public EngineFixture {
protected:
  // A dynamic (mass > 0) or static body on the shape at the placement, with the shape's
  // principal moments, its gravity applied by the object.
  PNewtonBody AddShape(PNewtonCollision shape, const TMatrix4& placement, double mass,
                       TGravityObject* object) {
    PNewtonBody body = NewtonCreateBody(World, shape);
    NewtonBodySetTransformCallback(body, CopyMatrix);
    NewtonBodySetForceAndTorqueCallback(body, ApplyGravity);
    if (mass > 0.0) {
      const NewtonMassProperties p = MassOf(shape, mass);
      NewtonBodySetMassMatrix(body, mass, p.Principal[0], p.Principal[1], p.Principal[2]);
    }
    NewtonBodySetMatrix(body, placement.data());
    if (object != nullptr) {
      object->Matrix = placement;
    }
    NewtonBodySetUserData(body, object);
    return body;
  }
};

// ---- mass properties --------------------------------------------------------------------------

struct InertiaCase {
  std::string Name;
  std::function<PNewtonCollision(PNewtonWorld)> Make;
  double Volume;
  TVector3 Moments; // for a mass of 3
};

class InertiaTest : public ShapesTest, public ::testing::WithParamInterface<InertiaCase> {};

// Volume and principal moments within 1e-9 of the textbook's, the centre at the origin and the
// body's own axes as principal axes, exactly.
TEST_P(InertiaTest, PrimitivesHaveTheTextbookMoments) {
  const InertiaCase& c = GetParam();
  PNewtonCollision shape = c.Make(World);
  const NewtonMassProperties p = MassOf(shape, 3.0);
  EXPECT_NEAR(p.Volume, c.Volume, 1e-9 * c.Volume);
  const double expected[3] = {c.Moments.x, c.Moments.y, c.Moments.z};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(p.Principal[i], expected[i], 1e-9 * expected[i]) << "axis " << i;
    EXPECT_NEAR(p.Centre[i], 0.0, 1e-9) << "axis " << i;
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(p.Axes[i * 3 + k], i == k ? 1.0 : 0.0, 1e-12);
      EXPECT_NEAR(p.Inertia[i * 3 + k], i == k ? expected[i] : 0.0, 1e-9 * expected[0]);
    }
  }
  NewtonReleaseCollision(World, shape);
}

// Mass 3 throughout: sphere r = 2; capsule r = 1, L = 4; cylinder r = 2, h = 6; cone r = 2,
// h = 8; a hull of a box's corners and a compound of two half boxes, against the box 2 x 4 x 6.
const double kCapsuleCylinder = kPi * 1 * 4;
const double kCapsuleSphere = 4.0 / 3.0 * kPi;
const double kCapsuleVolume = kCapsuleCylinder + kCapsuleSphere;
const double kCylinderMass = 3.0 * kCapsuleCylinder / kCapsuleVolume;
const double kSphereMass = 3.0 * kCapsuleSphere / kCapsuleVolume;
// Each end: a half ball whose centre of mass is 3r/8 from its flat side, 2 + 3/8 from the middle.
const double kCapsuleAcross = kCylinderMass * (3 + 16) / 12.0 +
                              kSphereMass * (83.0 / 320.0 + (2.0 + 3.0 / 8.0) * (2.0 + 3.0 / 8.0));

INSTANTIATE_TEST_SUITE_P(
    Shapes, InertiaTest,
    ::testing::Values(
        InertiaCase{"Box",
                    [](PNewtonWorld w) { return NewtonCreateBox(w, 2, 4, 6, nullptr); }, 48,
                    Vector3(3 * (16 + 36) / 12.0, 3 * (4 + 36) / 12.0, 3 * (4 + 16) / 12.0)},
        InertiaCase{"Sphere", [](PNewtonWorld w) { return ext::NewtonCreateSphere(w, 2, nullptr); },
                    4.0 / 3.0 * kPi * 8, Vector3(0.4 * 3 * 4, 0.4 * 3 * 4, 0.4 * 3 * 4)},
        InertiaCase{"Capsule",
                    [](PNewtonWorld w) { return ext::NewtonCreateCapsule(w, 1, 4, nullptr); },
                    kCapsuleVolume,
                    Vector3(kCapsuleAcross, kCylinderMass / 2 + kSphereMass * 0.4, kCapsuleAcross)},
        InertiaCase{"Cylinder",
                    [](PNewtonWorld w) { return ext::NewtonCreateCylinder(w, 2, 6, nullptr); },
                    kPi * 4 * 6, Vector3(3 * (12 + 36) / 12.0, 3 * 4 / 2.0, 3 * (12 + 36) / 12.0)},
        InertiaCase{"Cone", [](PNewtonWorld w) { return ext::NewtonCreateCone(w, 2, 8, nullptr); },
                    kPi * 4 * 8 / 3,
                    Vector3(3 * (3.0 / 20 * 4 + 3.0 / 80 * 64), 0.3 * 3 * 4,
                            3 * (3.0 / 20 * 4 + 3.0 / 80 * 64))},
        InertiaCase{"HullOfABox",
                    [](PNewtonWorld w) {
                      const std::vector<double> corners = BoxCorners(Vector3(2, 4, 6));
                      return ext::NewtonCreateConvexHull(w, 8, corners.data(), nullptr);
                    },
                    48, Vector3(3 * (16 + 36) / 12.0, 3 * (4 + 36) / 12.0, 3 * (4 + 16) / 12.0)},
        InertiaCase{"CompoundOfTwoHalves",
                    [](PNewtonWorld w) {
                      const TMatrix4 up = At(0, 1, 0);
                      const TMatrix4 down = At(0, -1, 0);
                      PNewtonCollision halves[2] = {NewtonCreateBox(w, 2, 2, 6, up.data()),
                                                    NewtonCreateBox(w, 2, 2, 6, down.data())};
                      PNewtonCollision compound = ext::NewtonCreateCompound(w, 2, halves, nullptr);
                      NewtonReleaseCollision(w, halves[0]);
                      NewtonReleaseCollision(w, halves[1]);
                      return compound;
                    },
                    48, Vector3(3 * (16 + 36) / 12.0, 3 * (4 + 36) / 12.0, 3 * (4 + 16) / 12.0)}),
    [](const ::testing::TestParamInfo<InertiaCase>& tested) { return tested.param.Name; });

// An offset moves the centre of mass and turns the tensor with it; a hull away from the origin
// reports where its centre is; the principal frame of a turned box is the turn.
TEST_F(ShapesTest, OffsetsAndOffCentreHullsReportTheirCentreAndAxes) {
  const double c = std::cos(0.5), s = std::sin(0.5);
  TMatrix4 turned = {{{c, s, 0, 0}, {-s, c, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1}}};
  PNewtonCollision box = NewtonCreateBox(World, 2, 4, 6, turned.data());
  const NewtonMassProperties p = MassOf(box, 3.0);
  EXPECT_NEAR(p.Centre[0], 1, 1e-12);
  EXPECT_NEAR(p.Centre[1], 2, 1e-12);
  EXPECT_NEAR(p.Centre[2], 3, 1e-12);
  // The moments stay those of the box, each with the box's axis as turned (up to sign).
  const double moments[3] = {3 * (16 + 36) / 12.0, 3 * (4 + 36) / 12.0, 3 * (4 + 16) / 12.0};
  for (int i = 0; i < 3; ++i) {
    int axis = -1;
    for (int k = 0; k < 3; ++k) {
      if (std::abs(p.Principal[i] - moments[k]) < 1e-9) {
        axis = k;
      }
    }
    ASSERT_GE(axis, 0) << "moment " << p.Principal[i];
    double dot = 0;
    for (int k = 0; k < 3; ++k) {
      dot += p.Axes[i * 3 + k] * turned.m[axis][k];
    }
    EXPECT_NEAR(std::abs(dot), 1.0, 1e-9);
  }
  std::vector<double> corners = BoxCorners(Vector3(2, 2, 2));
  for (std::size_t i = 0; i < corners.size(); i += 3) {
    corners[i] += 10; // the hull spans x 9..11
  }
  PNewtonCollision hull = ext::NewtonCreateConvexHull(World, 8, corners.data(), nullptr);
  const NewtonMassProperties h = MassOf(hull, 1.0);
  EXPECT_NEAR(h.Centre[0], 10, 1e-9);
  EXPECT_NEAR(h.Volume, 8, 1e-9);
  EXPECT_NEAR(h.Principal[0], 8.0 / 12.0, 1e-9);
}

// ---- faces ------------------------------------------------------------------------------------

struct FaceCase {
  std::string Name;
  std::function<PNewtonCollision(PNewtonWorld)> Make;
  int Faces;
  double Volume;    // of the true shape
  double Tolerance; // relative, of the faces' volume against it
};

class FacesTest : public ShapesTest, public ::testing::WithParamInterface<FaceCase> {};

// The faces close around the shape, each wound counter-clockwise seen from outside: the volume
// they enclose (positive only for outward faces) comes within the tessellation's tolerance of
// the shape's, and every face's normal points away from the centre. Face ids count up from 0.
TEST_P(FacesTest, FacesEncloseTheShapeWoundOutwards) {
  const FaceCase& c = GetParam();
  PNewtonCollision shape = c.Make(World);
  const TMatrix4 placement = At(5, -3, 2);
  const std::vector<Face> faces = FacesOf(shape, placement);
  ASSERT_EQ(static_cast<int>(faces.size()), c.Faces);
  const TVector3 centre = Vector3(5, -3, 2);
  double volume = 0.0;
  for (std::size_t f = 0; f < faces.size(); ++f) {
    const std::vector<TVector3>& v = faces[f].Vertices;
    EXPECT_EQ(faces[f].Id, static_cast<int>(f));
    ASSERT_GE(v.size(), 3u);
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
      const TVector3 a = Minus(v[0], centre);
      const TVector3 b = Minus(v[i], centre);
      const TVector3 d = Minus(v[i + 1], centre);
      const double six = Dot(a, Cross(b, d));
      volume += six / 6.0;
      EXPECT_GE(six, -1e-9) << "face " << f << " is wound inwards";
    }
  }
  EXPECT_NEAR(volume, c.Volume, c.Tolerance * c.Volume);
  NewtonReleaseCollision(World, shape);
}

// A sphere: 24 x 12 faces inscribed in it, whose volume falls short by 2.6%; the cone's base
// point and the cylinder's caps are fans of 24 triangles.
INSTANTIATE_TEST_SUITE_P(
    Shapes, FacesTest,
    ::testing::Values(
        FaceCase{"Sphere", [](PNewtonWorld w) { return ext::NewtonCreateSphere(w, 2, nullptr); },
                 24 * 12, 4.0 / 3.0 * kPi * 8, 0.03},
        FaceCase{"Capsule",
                 [](PNewtonWorld w) { return ext::NewtonCreateCapsule(w, 1, 4, nullptr); }, 24 * 13,
                 kCapsuleVolume, 0.03},
        FaceCase{"Cylinder",
                 [](PNewtonWorld w) { return ext::NewtonCreateCylinder(w, 2, 6, nullptr); }, 24 * 3,
                 kPi * 4 * 6, 0.012},
        FaceCase{"Cone", [](PNewtonWorld w) { return ext::NewtonCreateCone(w, 2, 8, nullptr); },
                 24 * 2, kPi * 4 * 8 / 3, 0.012},
        FaceCase{"HullOfABox",
                 [](PNewtonWorld w) {
                   const std::vector<double> corners = BoxCorners(Vector3(2, 4, 6));
                   return ext::NewtonCreateConvexHull(w, 8, corners.data(), nullptr);
                 },
                 6, 48, 1e-12}),
    [](const ::testing::TestParamInfo<FaceCase>& tested) { return tested.param.Name; });

// ---- motion -----------------------------------------------------------------------------------

// The engine's angular damping: each body's spin keeps 80% of itself per second.
const double kSpinDamping = -std::log(0.8);

// The distance a round body of inertia k m r^2 rolls without slipping down a slope from rest in
// t seconds. Rolling, (1 + k) m v' = m g sin(theta) - k m c v, where c is the spin damping
// acting on the body's rotation: v' = A - B v with A = g sin(theta) / (1 + k), B = k c / (1 + k).
// At rest it accelerates at A: 5/7 g sin(theta) for a ball, 2/3 for a cylinder.
double RolledDistance(double k, double degrees, double t) {
  const double a = kGravity * std::sin(DegreesToRadians(degrees)) / (1 + k);
  const double b = k * kSpinDamping / (1 + k);
  return a / b * (t - (1 - std::exp(-b * t)) / b);
}

class RollingTest : public ShapesTest {
protected:
  // The demo's floor turned by `degrees` about z; returns the unit vector pointing downhill.
  TVector3 Slope(double degrees, bool heightField = false) {
    const double theta = DegreesToRadians(degrees);
    const double c = std::cos(theta), s = std::sin(theta);
    TMatrix4 turned = {{{c, s, 0, 0}, {-s, c, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 1}}};
    if (heightField) {
      // A flat field of 41 x 41 samples 100 apart at height 0.25: its surface where the box's is.
      const std::vector<double> heights(41 * 41, 0.25);
      PNewtonCollision field =
          ext::NewtonCreateHeightField(World, 41, 41, heights.data(), 100, 100, nullptr);
      AddShape(field, turned, 0.0, nullptr);
      NewtonReleaseCollision(World, field);
    } else {
      PNewtonBody floor = AddBox(Vector3(10000000, 0.5, 10000000), Vector3(0, -1, 0), 0.0, nullptr);
      NewtonBodySetMatrix(floor, turned.data());
    }
    Normal = Vector3(-s, c, 0);
    return Vector3(-c, -s, 0);
  }

  // The shape's placement resting on the slope, its centre `height` above the surface, its own
  // axes turned by the matrix `turn` (rows) before the slope's.
  TMatrix4 OnSlope(double degrees, double height, const TMatrix4& turn = IdentityMatrix) {
    const double theta = DegreesToRadians(degrees);
    const double c = std::cos(theta), s = std::sin(theta);
    TMatrix4 m = IdentityMatrix;
    const double slope[3][3] = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k) {
        m.m[i][k] =
            turn.m[i][0] * slope[0][k] + turn.m[i][1] * slope[1][k] + turn.m[i][2] * slope[2][k];
      }
    }
    const double along = 0.25 + height;
    SetMatrixPosition(m, Vector3(Normal.x * along, -1 + Normal.y * along, 0));
    return m;
  }

  // How far the body has gone downhill in `seconds` from its start.
  double Rolled(PNewtonBody body, const TVector3& downhill, double seconds) {
    const TVector3 start = PositionOf(body);
    Simulate(static_cast<int>(seconds * 60));
    return Dot(Minus(PositionOf(body), start), downhill);
  }

  TVector3 Normal{};
};

// A ball rolls down 20 degrees without slipping (friction 0.8 is far above the 2/7 tan 20 = 0.10
// it needs): the distance after 2 s within 2% of the closed form, and its spin matches its speed.
TEST_F(RollingTest, ABallRollsDownASlopeAsTheClosedFormSays) {
  const TVector3 downhill = Slope(20);
  PNewtonCollision ball = ext::NewtonCreateSphere(World, 10, nullptr);
  PNewtonBody body = AddShape(ball, OnSlope(20, 10), 10.0, NewObject());
  const double rolled = Rolled(body, downhill, 2.0);
  EXPECT_NEAR(rolled, RolledDistance(0.4, 20, 2.0), 0.02 * RolledDistance(0.4, 20, 2.0));
  double v[3], w[3];
  ext::NewtonBodyGetVelocity(body, v);
  ext::NewtonBodyGetOmega(body, w);
  EXPECT_NEAR(std::hypot(w[0], w[1], w[2]) * 10, std::hypot(v[0], v[1], v[2]),
              0.01 * std::hypot(v[0], v[1], v[2]));
}

// A cylinder on its side rolls down 20 degrees as 2/3 g sin(theta) less its damping says.
TEST_F(RollingTest, ACylinderRollsDownASlopeAsTheClosedFormSays) {
  const TVector3 downhill = Slope(20);
  PNewtonCollision cylinder = ext::NewtonCreateCylinder(World, 10, 30, nullptr);
  // Its axis (y) along the slope's z, so that it rolls downhill.
  const TMatrix4 sideways = {{{1, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}, {0, 0, 0, 1}}};
  PNewtonBody body = AddShape(cylinder, OnSlope(20, 10, sideways), 10.0, NewObject());
  const double rolled = Rolled(body, downhill, 2.0);
  EXPECT_NEAR(rolled, RolledDistance(0.5, 20, 2.0), 0.02 * RolledDistance(0.5, 20, 2.0));
}

// A ball on a height field that is a plane rolls like one on the same plane made of a box.
TEST_F(RollingTest, ABallRollsOnAFlatHeightFieldAsOnABox) {
  double distances[2];
  for (const bool field : {false, true}) {
    NewtonDestroy(World);
    World = NewtonCreate(nullptr, nullptr);
    const TVector3 downhill = Slope(20, field);
    PNewtonCollision ball = ext::NewtonCreateSphere(World, 10, nullptr);
    PNewtonBody body = AddShape(ball, OnSlope(20, 10), 10.0, NewObject());
    distances[field ? 1 : 0] = Rolled(body, downhill, 2.0);
  }
  EXPECT_NEAR(distances[1], distances[0], 0.02 * distances[0]);
}

// ---- landing and rest -------------------------------------------------------------------------

class RestTest : public ShapesTest {
protected:
  // Drops the shape from `height` above the demo's floor with its own axes turned by `turn`, and
  // returns its placement after `seconds`.
  TMatrix4 Drop(PNewtonCollision shape, double height, const TMatrix4& turn, double seconds,
                PNewtonBody* dropped = nullptr) {
    AddFloor();
    TMatrix4 start = turn;
    SetMatrixPosition(start, Vector3(0, kFloorTop + height, 0));
    PNewtonBody body = AddShape(shape, start, 5.0, NewObject());
    Simulate(static_cast<int>(seconds * 60));
    if (dropped != nullptr) {
      *dropped = body;
    }
    return MatrixOf(body);
  }
};

TMatrix4 TurnedAboutZ(double degrees) {
  const double t = DegreesToRadians(degrees);
  return {{{std::cos(t), std::sin(t), 0, 0},
           {-std::sin(t), std::cos(t), 0, 0},
           {0, 0, 1, 0},
           {0, 0, 0, 1}}};
}

// A hull of a box's eight corners lands like the box: rests at the same height within 1% of its
// size (the hull collides 0.04 units outside its corners) and falls asleep.
TEST_F(RestTest, AHullOfABoxsCornersLandsLikeTheBox) {
  const std::vector<double> corners = BoxCorners(Vector3(20, 10, 30));
  PNewtonCollision hull = ext::NewtonCreateConvexHull(World, 8, corners.data(), nullptr);
  PNewtonBody body = nullptr;
  const TMatrix4 rest = Drop(hull, 40, TurnedAboutZ(3), 10, &body);
  EXPECT_NEAR(rest.m[3][1], kFloorTop + 5, 0.01 * 10);
  EXPECT_NEAR(rest.m[1][1], 1.0, 1e-4) << "not resting on a face";
  EXPECT_EQ(ext::NewtonBodyGetAwake(body), 0);
}

// A capsule dropped 10 degrees from upright tips over and comes to rest lying on its side: its
// axis level and its centre one radius above the floor.
TEST_F(RestTest, ACapsuleDroppedNearlyUprightEndsLyingOnItsSide) {
  PNewtonCollision capsule = ext::NewtonCreateCapsule(World, 5, 30, nullptr);
  PNewtonBody body = nullptr;
  const TMatrix4 rest = Drop(capsule, 25, TurnedAboutZ(10), 60, &body);
  EXPECT_NEAR(rest.m[1][1], 0.0, 0.01) << "its axis is not level";
  EXPECT_NEAR(rest.m[3][1], kFloorTop + 5, 0.05);
  EXPECT_EQ(ext::NewtonBodyGetAwake(body), 0);
}

// A cone stands on its base with its centre of mass a quarter of its height up (and the 0.04
// units of margin it collides with); a cylinder stands on an end.
TEST_F(RestTest, AConeAndACylinderStandOnTheirBases) {
  PNewtonCollision cone = ext::NewtonCreateCone(World, 10, 20, nullptr);
  const TMatrix4 coneRest = Drop(cone, 10, IdentityMatrix, 5);
  EXPECT_NEAR(coneRest.m[3][1], kFloorTop + 5 + 0.04, 0.01);
  EXPECT_NEAR(coneRest.m[1][1], 1.0, 1e-6);
  NewtonDestroy(World);
  World = NewtonCreate(nullptr, nullptr);
  PNewtonCollision cylinder = ext::NewtonCreateCylinder(World, 10, 30, nullptr);
  const TMatrix4 cylinderRest = Drop(cylinder, 20, IdentityMatrix, 5);
  EXPECT_NEAR(cylinderRest.m[3][1], kFloorTop + 15, 0.01);
  EXPECT_NEAR(cylinderRest.m[1][1], 1.0, 1e-6);
}

// ---- errors and lifetime ----------------------------------------------------------------------

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct RefusalCase {
  const char* Name;
  std::function<void(PNewtonWorld world, PNewtonWorld other)> Call;
  std::string Message; // exact, or a prefix when it ends in "..."
};

// Each refusal names the function and what was wrong, and changes nothing a caller can see.
TEST_F(ShapesTest, BadShapesAreRefusedWithTheirValueAndChangeNothing) {
  AddFloor();
  PNewtonWorld other = NewtonCreate(nullptr, nullptr);
  const std::vector<double> flat = {0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1}; // four points, one plane
  const std::vector<double> corners = BoxCorners(Vector3(1, 1, 1));
  const std::vector<double> triangle = {0, 0, 0, 1, 0, 0, 0, 0, 1};
  const int badIndices[3] = {0, 1, 3};
  const double heights[4] = {0, 1, kNaN, 0};
  const RefusalCase cases[] = {
      {"sphere radius 0",
       [](PNewtonWorld w, PNewtonWorld) { ext::NewtonCreateSphere(w, 0, nullptr); },
       "NewtonCreateSphere: radius is 0 (must be > 0 and at most 1e50)"},
      {"sphere NaN",
       [](PNewtonWorld w, PNewtonWorld) { ext::NewtonCreateSphere(w, kNaN, nullptr); },
       "NewtonCreateSphere: radius is nan (must be > 0 and at most 1e50)"},
      {"sphere huge",
       [](PNewtonWorld w, PNewtonWorld) { ext::NewtonCreateSphere(w, 1e51, nullptr); },
       "NewtonCreateSphere: radius is 1e+51 (must be > 0 and at most 1e50)"},
      {"capsule negative length",
       [](PNewtonWorld w, PNewtonWorld) { ext::NewtonCreateCapsule(w, 1, -1, nullptr); },
       "NewtonCreateCapsule: length is -1 (must be >= 0 and at most 1e50)"},
      {"cylinder height 0",
       [](PNewtonWorld w, PNewtonWorld) { ext::NewtonCreateCylinder(w, 1, 0, nullptr); },
       "NewtonCreateCylinder: height is 0 (must be > 0 and at most 1e50)"},
      {"cone scaled offset",
       [](PNewtonWorld w, PNewtonWorld) {
         TMatrix4 scaled = IdentityMatrix;
         scaled.m[0][0] = 2;
         ext::NewtonCreateCone(w, 1, 1, scaled.data());
       },
       "NewtonCreateCone: offset matrix..."},
      {"hull of three points",
       [&](PNewtonWorld w, PNewtonWorld) {
         ext::NewtonCreateConvexHull(w, 3, corners.data(), nullptr);
       },
       "NewtonCreateConvexHull: point count is 3 (must be from 4 to 65536)"},
      {"flat hull",
       [&](PNewtonWorld w, PNewtonWorld) {
         ext::NewtonCreateConvexHull(w, 4, flat.data(), nullptr);
       },
       "NewtonCreateConvexHull: the points span no volume (all on one plane, line or point)"},
      {"hull NaN point",
       [&](PNewtonWorld w, PNewtonWorld) {
         std::vector<double> spoiled = corners;
         spoiled[7] = kNaN;
         ext::NewtonCreateConvexHull(w, 8, spoiled.data(), nullptr);
       },
       "NewtonCreateConvexHull: point 2 y is nan (must be finite and at most 1e50 in magnitude)"},
      {"hull nil points",
       [](PNewtonWorld w, PNewtonWorld) { ext::NewtonCreateConvexHull(w, 4, nullptr, nullptr); },
       "NewtonCreateConvexHull: point is null"},
      {"compound of none",
       [](PNewtonWorld w, PNewtonWorld) { ext::NewtonCreateCompound(w, 0, nullptr, nullptr); },
       "NewtonCreateCompound: child count is 0 (must be from 1 to 65536)"},
      {"compound with a foreign child",
       [](PNewtonWorld w, PNewtonWorld o) {
         PNewtonCollision foreign = ext::NewtonCreateSphere(o, 1, nullptr);
         ext::NewtonCreateCompound(w, 1, &foreign, nullptr);
       },
       "NewtonCreateCompound: child 0 belongs to another world"},
      {"compound with a nil child",
       [](PNewtonWorld w, PNewtonWorld) {
         PNewtonCollision children[2] = {ext::NewtonCreateSphere(w, 1, nullptr), nullptr};
         try {
           ext::NewtonCreateCompound(w, 2, children, nullptr);
         } catch (...) {
           NewtonReleaseCollision(w, children[0]);
           throw;
         }
       },
       "NewtonCreateCompound: child 1 is null"},
      {"compound with a mesh child",
       [&](PNewtonWorld w, PNewtonWorld) {
         const int indices[3] = {0, 1, 2};
         PNewtonCollision mesh =
             ext::NewtonCreateTriangleMesh(w, 3, triangle.data(), 1, indices, nullptr);
         try {
           ext::NewtonCreateCompound(w, 1, &mesh, nullptr);
         } catch (...) {
           NewtonReleaseCollision(w, mesh);
           throw;
         }
       },
       "NewtonCreateCompound: child 0 is a compound, triangle mesh or height field (must be a "
       "box, sphere, capsule, cylinder, cone or convex hull)"},
      {"mesh index out of range",
       [&](PNewtonWorld w, PNewtonWorld) {
         ext::NewtonCreateTriangleMesh(w, 3, triangle.data(), 1, badIndices, nullptr);
       },
       "NewtonCreateTriangleMesh: triangle 0 index 2 is 3 (must be from 0 to 2)"},
      {"height field NaN",
       [&](PNewtonWorld w, PNewtonWorld) {
         ext::NewtonCreateHeightField(w, 2, 2, heights, 1, 1, nullptr);
       },
       "NewtonCreateHeightField: height 2 is nan (must be finite and at most 1e50 in magnitude)"},
      {"height field of one row",
       [&](PNewtonWorld w, PNewtonWorld) {
         ext::NewtonCreateHeightField(w, 4, 1, heights, 1, 1, nullptr);
       },
       "NewtonCreateHeightField: rows is 1 (must be from 2 to 4096)"},
      {"dynamic mesh",
       [&](PNewtonWorld w, PNewtonWorld) {
         const int indices[3] = {0, 1, 2};
         PNewtonCollision mesh =
             ext::NewtonCreateTriangleMesh(w, 3, triangle.data(), 1, indices, nullptr);
         PNewtonBody body = NewtonCreateBody(w, mesh);
         NewtonReleaseCollision(w, mesh);
         try {
           NewtonBodySetMassMatrix(body, 1, 1, 1, 1);
         } catch (...) {
           NewtonDestroyBody(w, body);
           throw;
         }
       },
       "NewtonBodySetMassMatrix: a body on a triangle mesh or height field can only be static "
       "(mass 0)"},
      {"mass of a height field",
       [&](PNewtonWorld w, PNewtonWorld) {
         const double level[4] = {0, 0, 0, 0};
         PNewtonCollision field = ext::NewtonCreateHeightField(w, 2, 2, level, 1, 1, nullptr);
         NewtonMassProperties p;
         try {
           ext::NewtonCollisionGetMassProperties(field, 1, &p);
         } catch (...) {
           NewtonReleaseCollision(w, field);
           throw;
         }
       },
       "NewtonCollisionGetMassProperties: a triangle mesh or height field has no volume"},
      {"kind of a dead collision",
       [](PNewtonWorld w, PNewtonWorld) {
         PNewtonCollision sphere = ext::NewtonCreateSphere(w, 1, nullptr);
         NewtonReleaseCollision(w, sphere);
         ext::NewtonCollisionGetKind(sphere);
       },
       "NewtonCollisionGetKind: collision is not a live collision handle"},
  };
  for (const RefusalCase& c : cases) {
    ExpectRefused(
        World, c.Name, [&] { c.Call(World, other); }, c.Message);
  }
  NewtonDestroy(other);
}

int CountFaces(PNewtonCollision shape) {
  int count = 0;
  NewtonCollisionForEachPolygonDo(
      shape, IdentityMatrix.data(),
      [](void* n, int, const double*, int) { ++*static_cast<int*>(n); }, &count);
  return count;
}

// A compound keeps its children alive after their creator released them, and frees them with
// itself; a body keeps its compound alive in the same way.
TEST_F(ShapesTest, ACompoundHoldsItsChildrenUntilItIsFreed) {
  PNewtonCollision sphere = ext::NewtonCreateSphere(World, 1, nullptr);
  const TMatrix4 right = At(3, 0, 0);
  PNewtonCollision box = NewtonCreateBox(World, 1, 1, 1, right.data());
  PNewtonCollision children[3] = {sphere, box, sphere};
  PNewtonCollision compound = ext::NewtonCreateCompound(World, 3, children, nullptr);
  NewtonReleaseCollision(World, sphere);
  NewtonReleaseCollision(World, box);
  EXPECT_EQ(ext::NewtonCollisionGetKind(sphere), ext::NewtonShapeKind::Sphere) << "freed too soon";
  EXPECT_EQ(CountFaces(compound), 288 + 6 + 288);
  PNewtonBody body = NewtonCreateBody(World, compound);
  NewtonReleaseCollision(World, compound);
  EXPECT_EQ(ext::NewtonCollisionGetKind(compound), ext::NewtonShapeKind::Compound);
  NewtonDestroyBody(World, body);
  for (PNewtonCollision gone : {compound, sphere, box}) {
    EXPECT_THROW(ext::NewtonCollisionGetKind(gone), ENewtonError);
  }
}

// A face callback may release the collision or destroy the world: the remaining faces still come
// and the records are freed after the last one.
TEST_F(ShapesTest, AFaceCallbackMayReleaseTheShapeOrDestroyTheWorld) {
  struct Visit {
    PNewtonWorld World;
    PNewtonCollision Shape;
    bool DestroyWorld;
    int Faces = 0;
  };
  for (const bool destroyWorld : {false, true}) {
    PNewtonCollision sphere = ext::NewtonCreateSphere(World, 1, nullptr);
    Visit visit{World, sphere, destroyWorld};
    NewtonCollisionForEachPolygonDo(
        sphere, IdentityMatrix.data(),
        [](void* data, int, const double*, int) {
          auto* v = static_cast<Visit*>(data);
          if (v->Faces++ == 0) {
            if (v->DestroyWorld) {
              NewtonDestroy(v->World);
            } else {
              NewtonReleaseCollision(v->World, v->Shape);
            }
          }
        },
        &visit);
    EXPECT_EQ(visit.Faces, 288);
    EXPECT_THROW(ext::NewtonCollisionGetKind(sphere), ENewtonError) << "still alive";
  }
  World = nullptr; // destroyed by the callback
}

// A ray hits a ball where the closed form says, and one starting inside it does not hit it; its
// bounds are exact.
TEST_F(ShapesTest, RaysHitTheShapesWhereTheyAre) {
  PNewtonCollision sphere = ext::NewtonCreateSphere(World, 10, nullptr);
  PNewtonBody ball = AddShape(sphere, At(0, 0, 0), 1.0, nullptr);
  const double from[3] = {-100, 5, 0};
  const double along[3] = {1, 0, 0};
  ext::NewtonRayHit hit{};
  ext::NewtonWorldRayCast(World, from, along, 1000, 0, &hit);
  ASSERT_EQ(hit.Body, ball);
  EXPECT_NEAR(hit.Distance, 100 - std::sqrt(75.0), 1e-6);
  // Bullet's ray test converges on the surface; its normal comes within 1e-4.
  EXPECT_NEAR(hit.Normal[0], -std::sqrt(75.0) / 10, 1e-4);
  EXPECT_NEAR(hit.Normal[1], 0.5, 1e-4);
  const double inside[3] = {1, 1, 1};
  ext::NewtonWorldRayCast(World, inside, along, 1000, 0, &hit);
  EXPECT_EQ(hit.Body, nullptr);
  double low[3], high[3];
  ext::NewtonBodyGetAABB(ball, low, high);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(low[i], -10);
    EXPECT_EQ(high[i], 10);
  }
}

} // namespace
} // namespace enginetest
