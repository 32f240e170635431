// Boxes at rest on a slope against statics: a box, or a stack of two or three, stays put on an
// incline below both the friction angle (tan = mu) and the stack's tipping angle, awake or
// asleep; past the friction angle a single box slides at g*(sin - mu*cos). Unlike the friction
// tests, which tilt gravity, here the floor itself is tilted, so the contacts' normals lie off
// the world's axes as in a pile.
#include "EngineFixture.h"

#include <cmath>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace enginetest {
namespace {

constexpr double kSize = 20.0;
constexpr double kMass = 10.0;

// Statics of n equal cubes stacked square on an incline: the stack slides past the friction
// angle and tips once its centre of mass, n*s/2 above the slope, leaves its base of half-width
// s/2, so at tan = 1/n (any upper part of the stack tips later than the whole).
double FrictionAngle() {
  return std::atan(kMu) * 180.0 / std::numbers::pi;
}
double TippingAngle(int boxes) {
  return std::atan(1.0 / boxes) * 180.0 / std::numbers::pi;
}

double Distance(const TVector3& a, const TVector3& b) {
  return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
}

double Along(const TVector3& p, const TVector3& direction) {
  return p.x * direction.x + p.y * direction.y + p.z * direction.z;
}

// The demo's floor (10,000,000 x 0.5 x 10,000,000 about (0, -1, 0)) turned by `degrees` about
// z, and n cubes stacked square on it, touching, their faces parallel to the slope.
class SlopeTest : public EngineFixture {
protected:
  void Build(double degrees, int boxes) {
    const double theta = DegreesToRadians(degrees);
    const double c = std::cos(theta), s = std::sin(theta);
    // Rows are the body's axes in world coordinates: y turns into the slope's normal.
    TMatrix4 turned = {{{c, s, 0, 0}, {-s, c, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 1}}};
    const TVector3 normal = Vector3(-s, c, 0);
    PNewtonBody floor = AddBox(Vector3(10000000, 0.5, 10000000), Vector3(0, -1, 0), 0.0, nullptr);
    NewtonBodySetMatrix(floor, turned.data());
    for (int i = 0; i < boxes; ++i) {
      const double along = 0.25 + kSize * (i + 0.5);
      TGravityObject* object = NewObject();
      PNewtonBody box = AddBox(Vector3(kSize, kSize, kSize), Vector3(0, 0, 0), kMass, object);
      SetMatrixPosition(turned, Vector3(normal.x * along, -1 + normal.y * along, 0));
      NewtonBodySetMatrix(box, turned.data());
      object->Matrix = turned;
      Boxes.push_back(box);
    }
    Downhill = Vector3(-c, -s, 0);
  }

  // Every box's centre, in order.
  std::vector<TVector3> Centres() const {
    std::vector<TVector3> centres;
    for (PNewtonBody box : Boxes) {
      centres.push_back(PositionOf(box));
    }
    return centres;
  }

  std::vector<PNewtonBody> Boxes;
  TVector3 Downhill{};
};

struct RestCase {
  std::string Name;
  double Degrees;
  int Boxes;
};

void PrintTo(const RestCase& c, std::ostream* os) {
  *os << c.Name;
}

class SlopeRestTest : public SlopeTest, public ::testing::WithParamInterface<RestCase> {};

// After 2 s of settling no box moves more than 0.01 units in the next 60 s.
TEST_P(SlopeRestTest, AStackBelowTheFrictionAndTippingAnglesStaysPut) {
  const RestCase& c = GetParam();
  ASSERT_LT(c.Degrees, FrictionAngle());
  ASSERT_LT(c.Degrees, TippingAngle(c.Boxes));
  Build(c.Degrees, c.Boxes);
  Simulate(2 * 60);
  const std::vector<TVector3> settled = Centres();
  Simulate(60 * 60);
  const std::vector<TVector3> after = Centres();
  for (std::size_t i = 0; i < Boxes.size(); ++i) {
    EXPECT_LT(Distance(after[i], settled[i]), 0.01)
        << "box " << i << " of " << c.Boxes << " on " << c.Degrees << " degrees moved";
  }
}

// One box up to 35 degrees (friction angle 38.7), two up to 25 (tipping at 26.6), three up to
// 15 (tipping at 18.4).
INSTANTIATE_TEST_SUITE_P(Stacks, SlopeRestTest,
                         ::testing::Values(RestCase{"OneOn20", 20, 1}, RestCase{"OneOn30", 30, 1},
                                           RestCase{"OneOn35", 35, 1}, RestCase{"TwoOn10", 10, 2},
                                           RestCase{"TwoOn20", 20, 2}, RestCase{"TwoOn25", 25, 2},
                                           RestCase{"ThreeOnFlat", 0, 3},
                                           RestCase{"ThreeOn5", 5, 3}, RestCase{"ThreeOn10", 10, 3},
                                           RestCase{"ThreeOn15", 15, 3}),
                         [](const auto& param) { return param.param.Name; });

// Past the friction angle a box slides down at g*(sin - mu*cos): measured from its positions
// 1, 1.5 and 2 s after release, within 2%.
TEST_F(SlopeTest, ABoxPastTheFrictionAngleSlidesAtTheClosedForm) {
  const double degrees = 45.0;
  Build(degrees, 1);
  const double theta = DegreesToRadians(degrees);
  const double expected = kGravity * (std::sin(theta) - kMu * std::cos(theta));
  Simulate(60);
  const double p1 = Along(PositionOf(Boxes[0]), Downhill);
  Simulate(30);
  const double p2 = Along(PositionOf(Boxes[0]), Downhill);
  Simulate(30);
  const double p3 = Along(PositionOf(Boxes[0]), Downhill);
  const double interval = 0.5;
  EXPECT_NEAR((p3 - 2 * p2 + p1) / (interval * interval), expected, 0.02 * expected);
}

} // namespace
} // namespace enginetest
