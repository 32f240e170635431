// How a column of boxes rocks on the floor once tipped: as Housner's rigid-block model predicts
// (G. W. Housner, 1963), with the engine's angular damping. The column turns about one bottom
// edge until it lands on the other; that landing keeps the angular momentum about the new edge
// and loses the rest. A tall column on a narrow base loses little at each landing and rocks for
// a long time, and nothing puts it to sleep before its rocking has died down: a pile of mixed
// boxes that landed within seconds can stay awake for a minute or two while such a column
// rocks, and that is the physics, not the solver.
#include "EngineFixture.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace enginetest {
namespace {

// One box of a column, centred over the bottom one in x; Offset moves it along z.
struct Part {
  double Width; // along x and z
  double Height;
  double Mass;
  double Offset;
};

struct Peak {
  double Time;  // seconds after the release
  double Angle; // degrees, signed: positive leans towards +z
};

struct Rocking {
  std::vector<Peak> Peaks; // the turning points, from the first landing on
  double AsleepAt = -1.0;  // seconds after the release; -1: never
};

double Degrees(double radians) {
  return radians * 180.0 / std::numbers::pi;
}

// The turning points of a rocking angle sampled over time, smaller ones than MinAngle left out.
// They alternate between the sides: of two in a row on one side (a flat top), the larger counts.
void AddPeak(std::vector<Peak>& peaks, double time, double before, double angle, double after,
             double minAngle) {
  if (std::fabs(angle) <= std::fabs(before) || std::fabs(angle) < std::fabs(after) ||
      std::fabs(angle) <= minAngle) {
    return;
  }
  if (!peaks.empty() && (peaks.back().Angle > 0.0) == (angle > 0.0)) {
    if (std::fabs(angle) > std::fabs(peaks.back().Angle)) {
      peaks.back() = {time, angle};
    }
    return;
  }
  peaks.push_back({time, angle});
}

// Housner's model of the column released from rest at Lean (radians; negative: towards -z)
// on a floor it neither slides on nor bounces from, integrated in steps of 0.1 ms. Between
// landings the column turns about one bottom edge under gravity; each body's own spin is
// damped as the engine damps it (it keeps 80% of itself per second), which for a column of
// several bodies is less than damping the column as one body. It "falls asleep" once every
// box's centre has moved slower than 0.5% of its smallest edge per second, and it has turned
// slower than 0.05 rad/s, for a second on end: the engine's rule.
Rocking HousnerModel(const std::vector<Part>& parts, double lean, double seconds) {
  double mass = 0.0;
  double y = 0.0;    // centre of mass above the floor
  double z = 0.0;    // and its offset from the bottom box's centre
  double spin = 0.0; // the bodies' own moments of inertia about x, summed
  double bottom = 0.0;
  std::vector<double> centres;
  for (const Part& part : parts) {
    centres.push_back(bottom + part.Height / 2.0);
    bottom += part.Height;
    mass += part.Mass;
    y += part.Mass * centres.back();
    z += part.Mass * part.Offset;
    spin += part.Mass * (part.Height * part.Height + part.Width * part.Width) / 12.0;
  }
  y /= mass;
  z /= mass;
  double aboutCentre = spin; // the column's moment of inertia about its centre of mass
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const double dy = centres[i] - y;
    const double dz = parts[i].Offset - z;
    aboutCentre += parts[i].Mass * (dy * dy + dz * dz);
  }
  const double half = parts.front().Width / 2.0;
  // Horizontal distance from the edge it turns about to the centre of mass, by side.
  auto arm = [&](double angle) { return angle > 0.0 ? half - z : half + z; };
  // The slowest a box may turn about the edge and still count as still.
  double stillRate = 0.05;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const double reach = std::hypot(centres[i], half + std::fabs(parts[i].Offset));
    const double smallest = std::min(parts[i].Width, parts[i].Height);
    stillRate = std::min(stillRate, 0.005 * smallest / reach);
  }
  const double damping = -std::log(0.8);
  const double dt = 1e-4;
  Rocking model;
  double angle = lean;
  double rate = 0.0;
  double before = lean;
  double still = 0.0;
  for (double t = 0.0; t < seconds; t += dt) {
    const double b = arm(angle);
    const double reach = std::hypot(b, y);
    const double aboutEdge = aboutCentre + mass * reach * reach;
    const double tipping = std::atan2(b, y);
    const double side = angle > 0.0 ? 1.0 : -1.0;
    const double torque = -side * mass * kGravity * reach * std::sin(tipping - std::fabs(angle)) -
                          damping * spin * rate;
    rate += torque / aboutEdge * dt;
    const double next = angle + rate * dt;
    if (next * angle < 0.0) { // lands on the other edge
      const double b2 = arm(next);
      rate *= (aboutCentre + mass * (y * y - b * b2)) / (aboutCentre + mass * (b2 * b2 + y * y));
    }
    AddPeak(model.Peaks, t, before, angle, next, 0.0);
    before = angle;
    angle = next;
    still = std::fabs(rate) < stillRate ? still + dt : 0.0;
    if (still >= 1.0) {
      model.AsleepAt = t;
      break;
    }
  }
  return model;
}

class RockingTest : public EngineFixture {
protected:
  // Builds the column on the floor leaning at Lean (radians) on its bottom edge, a hundredth
  // of a unit above the floor, lets go and watches the bottom box for Seconds.
  Rocking Rock(const std::vector<Part>& parts, double lean, double seconds) {
    AddFloor();
    const double c = std::cos(lean);
    const double s = std::sin(lean);
    const double edge = (lean > 0.0 ? 1.0 : -1.0) * parts.front().Width / 2.0;
    std::vector<PNewtonBody> bodies;
    std::vector<TGravityObject*> objects;
    double bottom = 0.0;
    for (const Part& part : parts) {
      TGravityObject* object = NewObject();
      PNewtonBody body =
          AddBox(Vector3(part.Width, part.Height, part.Width), Vector3(0, 0, 0), part.Mass, object);
      // Turned about x by the lean, about the bottom edge it stands on.
      const double dy = bottom + part.Height / 2.0;
      const double dz = part.Offset - edge;
      TMatrix4 m = IdentityMatrix;
      m.m[1][1] = c;
      m.m[1][2] = s;
      m.m[2][1] = -s;
      m.m[2][2] = c;
      m.m[3][1] = kFloorTop + 0.01 + c * dy - s * dz;
      m.m[3][2] = edge + s * dy + c * dz;
      NewtonBodySetMatrix(body, m.data());
      object->Matrix = m;
      bodies.push_back(body);
      objects.push_back(object);
      bottom += part.Height;
    }
    auto forceCalls = [&] {
      int sum = 0;
      for (const TGravityObject* object : objects) {
        sum += object->ForceCalls;
      }
      return sum;
    };
    Rocking rocking;
    double before = lean;
    double angle = lean;
    const int steps = static_cast<int>(seconds * 60);
    for (int step = 1; step <= steps; ++step) {
      const int calls = forceCalls();
      Simulate(1);
      if (forceCalls() == calls && rocking.AsleepAt < 0.0) {
        rocking.AsleepAt = (step - 1) * kStep;
      }
      const TMatrix4 m = MatrixOf(bodies.front());
      const double next = std::atan2(m.m[1][2], m.m[1][1]);
      // Past the first half second: the hundredth of a unit it drops does not count.
      if (step > 30) {
        AddPeak(rocking.Peaks, (step - 1) * kStep, before, angle, next, 1e-3);
      }
      before = angle;
      angle = next;
    }
    return rocking;
  }
};

struct RockingCase {
  const char* Name;
  std::vector<Part> Parts;
  double LeanDegrees;
  double Seconds;
};

class HousnerTest : public RockingTest, public ::testing::WithParamInterface<RockingCase> {};

// Each of the first six turning points comes as the model predicts: on the same side, within
// 10% of its time, and between 80% and 105% of its angle (the engine's first landings lose a
// little less than the model's perfectly plastic ones, the later ones more). The column falls
// asleep no later than the model's would.
TEST_P(HousnerTest, AColumnRocksAsHousnersModelPredicts) {
  const RockingCase& c = GetParam();
  const double lean = c.LeanDegrees * std::numbers::pi / 180.0;
  const Rocking model = HousnerModel(c.Parts, lean, c.Seconds);
  const Rocking engine = Rock(c.Parts, lean, c.Seconds);
  ASSERT_GE(model.Peaks.size(), 6u);
  ASSERT_GE(engine.Peaks.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i + 1);
    const Peak& expected = model.Peaks[i];
    const Peak& got = engine.Peaks[i];
    EXPECT_NEAR(got.Time, expected.Time, 0.1 * expected.Time);
    EXPECT_GT(got.Angle / expected.Angle, 0.8)
        << Degrees(got.Angle) << " against " << Degrees(expected.Angle);
    EXPECT_LT(got.Angle / expected.Angle, 1.05)
        << Degrees(got.Angle) << " against " << Degrees(expected.Angle);
  }
  ASSERT_GT(model.AsleepAt, 0.0);
  ASSERT_GT(engine.AsleepAt, 0.0) << "still rocking after " << c.Seconds << " s";
  EXPECT_LE(engine.AsleepAt, model.AsleepAt + 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Columns, HousnerTest,
    ::testing::Values(
        // A block four times as tall as wide, tipped half way to falling over.
        RockingCase{"Block", {{20.0, 80.0, 10.0, 0.0}}, 7.5, 60.0},
        // Three cubes of a rain of mixed boxes that landed on each other, tipped three
        // quarters of the way: the last to fall asleep in rain:300:2, after 116 s.
        RockingCase{
            "RainTower",
            {{31.99, 31.99, 5.95, 0.0}, {67.14, 67.14, 6.71, 9.36}, {52.21, 52.21, 14.51, -3.18}},
            -7.68,
            180.0}),
    [](const ::testing::TestParamInfo<RockingCase>& tested) {
      return std::string(tested.param.Name);
    });

} // namespace
} // namespace enginetest
