// Coulomb friction against the closed form, for every push direction and every box yaw: a box
// held below the friction limit stays put, one pushed past it slides at F/m - mu*g, and on an
// incline it holds or slides at g*(sin - mu*cos). The incline is made by tilting gravity, not
// the floor, which is the same mechanics with the floor's contact unchanged.
#include "EngineFixture.h"

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace enginetest {
namespace {

constexpr double kSize = 20.0;
constexpr double kMass = 1.0;
// A step from rest lets the contacts form before the velocity is measured.
constexpr int kSettleSteps = 15;
constexpr int kMeasureSteps = 60;

struct FrictionCase {
  std::string Name;
  double DirectionDegrees; // of the push, or of downhill, in the floor's plane (0 = world +x)
  double YawDegrees;       // of the box about the vertical
  TVector3 Acceleration;   // per unit mass: gravity plus the push, or tilted gravity
  double Expected;         // acceleration along the direction; 0 when the box must hold
  double Tolerance;        // relative, for a sliding box
};

void PrintTo(const FrictionCase& c, std::ostream* os) {
  *os << c.Name;
}

std::string CaseName(const char* kind, double value, double direction, double yaw) {
  return std::string(kind) + std::to_string(static_cast<int>(value)) + "Dir" +
         std::to_string(static_cast<int>(direction)) + "Yaw" +
         std::to_string(static_cast<int>(yaw));
}

// Pushes at 0.8, 0.98, 1.02 and 1.2 times mu*m*g over 8 directions and 3 yaws: the box starts
// to slide within 2% of mu*m*g. Below the limit it stays within 0.01 units for a second; above
// it slides at F/m - mu*g within 5%.
std::vector<FrictionCase> PushCases() {
  std::vector<FrictionCase> cases;
  for (const double factor : {0.8, 0.98, 1.02, 1.2}) {
    for (int d = 0; d < 8; ++d) {
      for (const double yaw : {0.0, 30.0, 45.0}) {
        const double direction = 45.0 * d;
        const double push = factor * kMu * kGravity;
        const TVector3 a = Vector3(push * std::cos(DegreesToRadians(direction)), -kGravity,
                                   push * std::sin(DegreesToRadians(direction)));
        const double expected = factor > 1.0 ? push - kMu * kGravity : 0.0;
        cases.push_back(
            {CaseName("Push", factor * 100, direction, yaw), direction, yaw, a, expected, 0.05});
      }
    }
  }
  return cases;
}

// Inclines of 30 and 35 degrees hold (tan < mu); 45 and 60 slide at g*(sin - mu*cos) within
// 5%, over 4 downhill directions and 3 yaws.
std::vector<FrictionCase> InclineCases() {
  std::vector<FrictionCase> cases;
  for (const double slope : {30.0, 35.0, 45.0, 60.0}) {
    for (int d = 0; d < 4; ++d) {
      for (const double yaw : {0.0, 30.0, 45.0}) {
        const double direction = 90.0 * d;
        const double theta = DegreesToRadians(slope);
        const double along = kGravity * std::sin(theta);
        const TVector3 a =
            Vector3(along * std::cos(DegreesToRadians(direction)), -kGravity * std::cos(theta),
                    along * std::sin(DegreesToRadians(direction)));
        const double expected =
            std::tan(theta) < kMu ? 0.0 : kGravity * (std::sin(theta) - kMu * std::cos(theta));
        cases.push_back(
            {CaseName("Incline", slope, direction, yaw), direction, yaw, a, expected, 0.05});
      }
    }
  }
  return cases;
}

class FrictionTest : public EngineFixture, public ::testing::WithParamInterface<FrictionCase> {};

TEST_P(FrictionTest, HoldsBelowTheLimitAndSlidesAtTheClosedFormAbove) {
  const FrictionCase& c = GetParam();
  AddFloor();
  TGravityObject* object = NewObject();
  object->Gravity = c.Acceleration;
  const double restY = -0.75 + kSize / 2;
  PNewtonBody box = AddBox(Vector3(kSize, kSize, kSize), Vector3(0, restY, 0), kMass, object);
  const double yaw = DegreesToRadians(c.YawDegrees);
  TMatrix4 placed = IdentityMatrix;
  placed.m[0][0] = std::cos(yaw);
  placed.m[0][2] = -std::sin(yaw);
  placed.m[2][0] = std::sin(yaw);
  placed.m[2][2] = std::cos(yaw);
  SetMatrixPosition(placed, Vector3(0, restY, 0));
  NewtonBodySetMatrix(box, placed.data());

  const double dx = std::cos(DegreesToRadians(c.DirectionDegrees));
  const double dz = std::sin(DegreesToRadians(c.DirectionDegrees));
  // The distance along the direction; the step's velocity is the last step's move over dt.
  const auto along = [&] {
    const TMatrix4 m = MatrixOf(box);
    return m.m[3][0] * dx + m.m[3][2] * dz;
  };
  const double start = along();
  if (c.Expected == 0.0) {
    Simulate(kMeasureSteps);
    const TMatrix4 m = MatrixOf(box);
    EXPECT_LT(std::hypot(m.m[3][0], m.m[3][2]), 0.01) << "moved while held by friction";
    return;
  }
  Simulate(kSettleSteps - 1);
  double before = along();
  Simulate(1);
  const double v0 = (along() - before) / kStep;
  Simulate(kMeasureSteps - 1);
  before = along();
  Simulate(1);
  const double v1 = (along() - before) / kStep;
  const double acceleration = (v1 - v0) / (kMeasureSteps * kStep);
  EXPECT_NEAR(acceleration, c.Expected, c.Tolerance * c.Expected)
      << "sliding acceleration; moved " << along() - start;
  EXPECT_NEAR(MatrixOf(box).m[1][1], 1.0, 1e-6) << "stays flat on the floor";
}

INSTANTIATE_TEST_SUITE_P(Pushes, FrictionTest, ::testing::ValuesIn(PushCases()),
                         [](const auto& param) { return param.param.Name; });
INSTANTIATE_TEST_SUITE_P(Inclines, FrictionTest, ::testing::ValuesIn(InclineCases()),
                         [](const auto& param) { return param.param.Name; });

} // namespace
} // namespace enginetest
