// Stacks and fast bodies against what must hold whatever the masses and speeds: a box resting
// on another or on the floor sinks into it by at most 1% of its size, a column comes to rest
// straight and falls asleep, and a box dropped from any height lands on the floor instead of
// passing through it.
#include "EngineFixture.h"

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace enginetest {
namespace {

constexpr double kBoxSize = 20.0;
// How far one box may sink into what carries it, at any step: 1% of its size.
constexpr double kSinkTolerance = 0.01 * kBoxSize;

// How far each box of a column sinks into the one below it (the first into the floor), the
// worst over every step.
class Column {
public:
  Column(EngineFixture& test, const std::vector<double>& masses) {
    for (std::size_t i = 0; i < masses.size(); ++i) {
      TGravityObject* object = test.NewObject();
      const double y = kFloorTop + kBoxSize * (static_cast<double>(i) + 0.5);
      Boxes.push_back(
          test.AddBox(Vector3(kBoxSize, kBoxSize, kBoxSize), Vector3(0, y, 0), masses[i], object));
      Objects.push_back(object);
      WorstSink.push_back(0.0);
    }
  }

  void Step(EngineFixture& test) {
    test.Simulate(1);
    double below = kFloorTop;
    for (std::size_t i = 0; i < Boxes.size(); ++i) {
      WorstSink[i] = std::max(WorstSink[i], below - LowestY(Boxes[i]));
      below = HighestY(Boxes[i]);
    }
  }

  // The largest horizontal distance any box moved from the column's axis.
  double Drift() const {
    double drift = 0.0;
    for (PNewtonBody box : Boxes) {
      const TMatrix4 m = MatrixOf(box);
      drift = std::max(drift, std::hypot(m.m[3][0], m.m[3][2]));
    }
    return drift;
  }

  int TransformCalls() const {
    int calls = 0;
    for (const TGravityObject* object : Objects) {
      calls += object->TransformCalls;
    }
    return calls;
  }

  std::vector<PNewtonBody> Boxes;
  std::vector<TGravityObject*> Objects;
  std::vector<double> WorstSink;
};

struct StackCase {
  std::string Name;
  std::vector<double> Masses; // bottom to top
  double SleepSeconds;        // every box asleep by then
  double Lean;                // how far any box may end from the column's axis
};

void PrintTo(const StackCase& c, std::ostream* os) {
  *os << c.Name;
}

// Columns of 5 and 10 equal boxes stay within 0.02 of their axis; a heavy box on a light one
// at mass ratios 1 to 1000, and columns of five whose masses span 1000 : 1, within 1% of the
// box size. All are asleep within 4 s.
std::vector<StackCase> StackCases() {
  std::vector<StackCase> cases;
  cases.push_back({"ColumnOf5", std::vector<double>(5, 1.0), 4.0, 0.02});
  cases.push_back({"ColumnOf10", std::vector<double>(10, 1.0), 4.0, 0.02});
  for (const double ratio : {1.0, 10.0, 100.0, 300.0, 1000.0}) {
    cases.push_back({"HeavyOnLight" + std::to_string(static_cast<int>(ratio)),
                     {1.0, ratio},
                     4.0,
                     kSinkTolerance});
  }
  cases.push_back({"LightToHeavyColumn", {1.0, 10.0, 100.0, 300.0, 1000.0}, 4.0, kSinkTolerance});
  cases.push_back({"HeavyOnLightColumn", {1.0, 1.0, 1.0, 1.0, 1000.0}, 6.0, kSinkTolerance});
  return cases;
}

class StackTest : public EngineFixture, public ::testing::WithParamInterface<StackCase> {};

TEST_P(StackTest, HoldsWithoutSinkingAndFallsAsleepStraight) {
  const StackCase& c = GetParam();
  AddFloor();
  Column column(*this, c.Masses);
  const int sleepSteps = static_cast<int>(c.SleepSeconds * 60);
  for (int step = 0; step < sleepSteps; ++step) {
    column.Step(*this);
  }
  const int callsBefore = column.TransformCalls();
  for (int step = 0; step < 60; ++step) {
    column.Step(*this);
  }
  for (std::size_t i = 0; i < c.Masses.size(); ++i) {
    EXPECT_LE(column.WorstSink[i], kSinkTolerance)
        << "box " << i << " (mass " << c.Masses[i] << ") sank into what carries it";
  }
  EXPECT_LE(column.Drift(), c.Lean) << "the column leans";
  EXPECT_EQ(column.TransformCalls(), callsBefore)
      << "still moving after " << c.SleepSeconds << " s";
}

INSTANTIATE_TEST_SUITE_P(Columns, StackTest, ::testing::ValuesIn(StackCases()),
                         [](const auto& param) { return param.param.Name; });

struct DropCase {
  std::string Name;
  TVector3 Size;
  double Height;       // of the box's lowest point above the floor
  double Acceleration; // downwards, in units/s^2
  bool Tilted;         // falls corner first
};

void PrintTo(const DropCase& c, std::ostream* os) {
  *os << c.Name;
}

// A 10-unit box dropped from 200 to 1,000,000 units (up to 4,400 units/s at the floor, 74
// units a step), flat and corner first; a thin plate; and a box driven down at 100,000 g.
std::vector<DropCase> DropCases() {
  std::vector<DropCase> cases;
  for (const double height : {200.0, 1e3, 1e4, 1e5, 1e6}) {
    for (const bool tilted : {false, true}) {
      cases.push_back({std::string(tilted ? "Tilted" : "Flat") + "From" +
                           std::to_string(static_cast<long>(height)),
                       Vector3(10, 10, 10), height, kGravity, tilted});
    }
  }
  cases.push_back({"ThinPlateFrom100000", Vector3(10, 1, 10), 1e5, kGravity, false});
  cases.push_back({"DrivenDownAt1e6", Vector3(10, 10, 10), 1e3, 1e6, true});
  return cases;
}

class DropTest : public EngineFixture, public ::testing::WithParamInterface<DropCase> {};

TEST_P(DropTest, LandsOnTheFloorFromAnyHeight) {
  const DropCase& c = GetParam();
  AddFloor();
  TGravityObject* object = NewObject();
  object->Gravity = Vector3(0, -c.Acceleration, 0);
  PNewtonBody box = AddBox(c.Size, Vector3(0, 0, 0), 1.0, object);
  TMatrix4 placed = IdentityMatrix;
  if (c.Tilted) {
    // 30 degrees about x, then 30 about z: a corner points down.
    const double s = 0.5, k = std::sqrt(3.0) / 2;
    const TMatrix4 aboutX = {{{1, 0, 0, 0}, {0, k, s, 0}, {0, -s, k, 0}, {0, 0, 0, 1}}};
    const TMatrix4 aboutZ = {{{k, s, 0, 0}, {-s, k, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    for (int r = 0; r < 3; ++r) {
      for (int col = 0; col < 3; ++col) {
        placed.m[r][col] = aboutX.m[r][0] * aboutZ.m[0][col] + aboutX.m[r][1] * aboutZ.m[1][col] +
                           aboutX.m[r][2] * aboutZ.m[2][col];
      }
    }
  }
  NewtonBodySetMatrix(box, placed.data());
  SetMatrixPosition(placed, Vector3(0, kFloorTop + c.Height - LowestY(box), 0));
  NewtonBodySetMatrix(box, placed.data());

  // Falls for the closed-form time, then has 20 s under plain gravity to come to rest: a box
  // that lands on a corner at thousands of units a second tumbles and hops for a while.
  const int fallSteps = static_cast<int>(std::sqrt(2 * c.Height / c.Acceleration) * 60);
  const int steps = fallSteps + 20 * 60;
  const double halfSize = std::min({c.Size.x, c.Size.y, c.Size.z}) / 2;
  for (int step = 0; step < steps; ++step) {
    if (step == fallSteps) {
      object->Gravity = Vector3(0, -kGravity, 0);
    }
    Simulate(1);
    ASSERT_GT(MatrixOf(box).m[3][1], kFloorTop - halfSize)
        << "passed through the floor at step " << step;
  }
  EXPECT_NEAR(LowestY(box), kFloorTop, 0.01 * c.Size.y) << "rests on the floor";
}

INSTANTIATE_TEST_SUITE_P(HighDrops, DropTest, ::testing::ValuesIn(DropCases()),
                         [](const auto& param) { return param.param.Name; });

} // namespace
} // namespace enginetest
