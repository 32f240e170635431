// The divergence tracker on the real engine: identical variants, a tiny nudge that grows, step
// times compared at equal real time, the CSV export, the tolerance, and bodies that go away.
#include "compare/CompareRig.h"
#include "engine/NewtonImport.h"
#include "physics/Newton_Objects.h"
#include "support/ManagerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace {

using compare::TStepRecord;
using comparetest::TRig;
using comparetest::Variant;

class CompareTrackerTest : public ManagerFixture {};

std::tuple<std::size_t, std::uint64_t> Key(const TStepRecord& r) {
  return {r.Variant, r.Step};
}

bool SameRecord(const TStepRecord& a, const TStepRecord& b) {
  return a.Variant == b.Variant && a.Step == b.Step && a.ReferenceStep == b.ReferenceStep &&
         a.Time == b.Time && a.MaxDistance == b.MaxDistance && a.MeanDistance == b.MeanDistance &&
         a.MaxAngle == b.MaxAngle && a.MeanAngle == b.MeanAngle && a.WorstBody == b.WorstBody;
}

std::vector<TStepRecord> Sorted(std::vector<TStepRecord> records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const TStepRecord& a, const TStepRecord& b) { return Key(a) < Key(b); });
  return records;
}

TEST_F(CompareTrackerTest, IdenticalVariantsShowExactlyZeroDivergence) {
  TRig rig("pyramid:4", {Variant(), Variant(), Variant()});
  const compare::TDivergenceTracker& tracker = *rig.Tracker;
  EXPECT_EQ(tracker.Variants(), 3u);
  EXPECT_EQ(tracker.BodyNames().size(), 11u); // 10 cubes and the floor
  EXPECT_TRUE(tracker.Notes().empty());
  EXPECT_FALSE(tracker.LatestRecord(1).has_value());
  rig.Frames(600);
  ASSERT_EQ(tracker.Records().size(), 1200u);
  for (const TStepRecord& r : tracker.Records()) {
    EXPECT_EQ(r.ReferenceStep, r.Step);
    EXPECT_EQ(r.MaxDistance, 0.0);
    EXPECT_EQ(r.MaxAngle, 0.0);
    EXPECT_EQ(r.MeanDistance, 0.0);
    EXPECT_EQ(r.WorstBody, 0);
  }
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(tracker.StepsTaken(k), 600u);
    EXPECT_FALSE(tracker.FirstPast(k).has_value());
  }
  EXPECT_EQ(tracker.LatestRecord(2)->Step, 600u);
  EXPECT_FALSE(tracker.HistoryFull());
}

// The demo with MyFirstCube moved by 1e-9: the difference stays that small while it falls,
// and grows once the cubes collide, as the first slides off the second: past twice the nudge at
// step 302, past five times it before step 600. The step is the one testapp-run reports for the
// same run.
TEST_F(CompareTrackerTest, ANudgeOfOneBillionthGrowsPastTheTolerance) {
  TRig rig("demo", {Variant(), Variant("MyFirstCube.nudge=1e-9")}, 2e-9);
  const compare::TDivergenceTracker& tracker = *rig.Tracker;
  rig.Frames(600);
  const std::vector<TStepRecord>& records = tracker.Records();
  ASSERT_EQ(records.size(), 600u);
  // -200 + 1e-9 is the nearest double, 0.99999e-9 away.
  EXPECT_NEAR(records[0].MaxDistance, 1e-9, 1e-13);
  EXPECT_EQ(records[0].WorstBody, 0);
  EXPECT_EQ(records[0].MeanDistance, records[0].MaxDistance / 3.0);
  const std::optional<compare::TCrossing> crossing = tracker.FirstPast(1);
  ASSERT_TRUE(crossing.has_value());
  EXPECT_EQ(crossing->Step, 302u);
  EXPECT_EQ(crossing->ReferenceStep, 302u);
  EXPECT_DOUBLE_EQ(crossing->Time, 302.0 / 60.0);
  EXPECT_GT(crossing->Distance, 2e-9);
  EXPECT_EQ(crossing->Distance, records[301].MaxDistance);
  // MyFirstCube lands on MySecondCube at about step 236 and slides off it.
  EXPECT_EQ(tracker.BodyNames()[static_cast<std::size_t>(crossing->Body)], "MyFirstCube");
  for (std::size_t i = 0; i < 301; ++i) {
    ASSERT_LE(records[i].MaxDistance, 2e-9) << i;
  }
  EXPECT_GT(records.back().MaxDistance, 5e-9);
  EXPECT_GT(records.back().MaxAngle, 0.0);
  EXPECT_FALSE(tracker.FirstPast(0).has_value()); // the reference itself
  // Latest: the last step's body by body.
  const std::span<const compare::TBodyDivergence> latest = tracker.Latest(1);
  ASSERT_EQ(latest.size(), 3u);
  EXPECT_EQ(std::max({latest[0].Distance, latest[1].Distance, latest[2].Distance}),
            records.back().MaxDistance);
  EXPECT_EQ(latest[2].Distance, 0.0); // the floor does not move
  EXPECT_TRUE(tracker.Latest(0)[0].Distance == 0.0);
  // The numbers are those of the bodies' matrices, bit for bit.
  for (std::size_t b = 0; b < latest.size(); ++b) {
    std::array<TMatrix4, 2> m{};
    for (std::size_t k = 0; k < 2; ++k) {
      const TNewtonObject* object =
          rig.Worlds[k]->GetObject(static_cast<std::size_t>(tracker.Slot(k, b)));
      NewtonBodyGetMatrix(object->FBody, m[k].data());
    }
    const double* a = m[0].data();
    const double* c = m[1].data();
    const double dx = c[12] - a[12], dy = c[13] - a[13], dz = c[14] - a[14];
    EXPECT_EQ(latest[b].Distance, std::sqrt(dx * dx + dy * dy + dz * dz)) << b;
    EXPECT_EQ(latest[b].Angle, compare::RotationAngle(a, c)) << b;
  }
}

// Variant 2 steps 1/120 s, variant 3 1/30 s, each at real time: they are compared with variant 1
// at equal simulated time, variant 2 at every second step (the others end between two of variant
// 1's steps), variant 3 at every step. One cube falling freely: after n engine steps of dt it has
// fallen g·dt²·n(n+1)/2 (the engine's semi-implicit step), so at time t = n·dt a variant of step
// dt(k) is g·t·(dt(1) - dt(k))/2 from variant 1: the distance reported for each pair is known.
TEST_F(CompareTrackerTest, FinerStepsAreComparedAtEqualSimulatedTime) {
  scenes::TScene scene;
  scene.Text = "falling cube";
  scene.Objects.push_back({u"NewtonCube", u"Faller", {0, -9.8, 0}, {1, 1, 1}, {0, 5000, 0}, 1.0});
  TRig rig(scene, {Variant("", 1.0 / 60), Variant("", 1.0 / 120), Variant("", 1.0 / 30)});
  compare::TDivergenceTracker& tracker = *rig.Tracker;
  EXPECT_EQ(tracker.StepLength(1), 1.0 / 120);
  EXPECT_FALSE(tracker.Compared(1, 1));
  EXPECT_TRUE(tracker.Compared(1, 8));
  EXPECT_EQ(tracker.ReferenceStep(1, 8), 4u);
  EXPECT_TRUE(tracker.Compared(2, 5));
  EXPECT_EQ(tracker.ReferenceStep(2, 5), 10u);
  for (int frame = 0; frame < 120; ++frame) {
    rig.Frame();
    // One Collect's records: by variant, then step.
    const std::span<const TStepRecord> collected = tracker.Collected();
    EXPECT_TRUE(
        std::is_sorted(collected.begin(), collected.end(),
                       [](const TStepRecord& a, const TStepRecord& b) { return Key(a) < Key(b); }));
  }
  EXPECT_EQ(tracker.StepsTaken(0), 120u);
  EXPECT_EQ(tracker.StepsTaken(1), 240u);
  EXPECT_EQ(tracker.StepsTaken(2), 60u);
  const double g = 9.8;
  const double steps[] = {1.0 / 60, 1.0 / 120, 1.0 / 30};
  const auto fallen = [&](std::size_t variant, std::uint64_t n) {
    const double dt = steps[variant], count = static_cast<double>(n);
    return g * dt * dt * count * (count + 1) / 2;
  };
  std::map<std::size_t, std::uint64_t> counts;
  for (const TStepRecord& r : tracker.Records()) {
    SCOPED_TRACE(testing::Message() << "variant " << r.Variant + 1 << " step " << r.Step);
    ++counts[r.Variant];
    EXPECT_EQ(r.Step, counts[r.Variant] * (r.Variant == 1 ? 2 : 1));
    EXPECT_EQ(r.ReferenceStep, r.Variant == 1 ? r.Step / 2 : r.Step * 2);
    const double time = static_cast<double>(r.Step) * steps[r.Variant];
    EXPECT_DOUBLE_EQ(r.Time, time);
    const double expected = std::abs(fallen(r.Variant, r.Step) - fallen(0, r.ReferenceStep));
    EXPECT_NEAR(r.MaxDistance, expected, 1e-9 * (1 + expected));
    EXPECT_NEAR(expected, g * time * std::abs(steps[0] - steps[r.Variant]) / 2, 1e-9);
    EXPECT_EQ(r.MaxAngle, 0.0);
  }
  EXPECT_EQ(counts[1], 120u);
  EXPECT_EQ(counts[2], 60u);
}

// Only the engine step says what a world simulates: a world that takes the same steps faster
// (StepTime 1/120 with steps of 1/60) is the same simulation, at distance 0 at every step.
TEST_F(CompareTrackerTest, AnotherStepTimeAloneIsTheSameSimulation) {
  TRig rig("demo", {Variant(), Variant("", 1.0 / 60)}, 0.0);
  rig.Worlds[1]->StepTime = 1.0 / 120;
  rig.Frames(300);
  const compare::TDivergenceTracker& tracker = *rig.Tracker;
  EXPECT_EQ(tracker.StepsTaken(1), 2 * tracker.StepsTaken(0));
  // Every step of variant 2 that variant 1 has reached is compared, at distance 0.
  ASSERT_EQ(tracker.Records().size(), tracker.StepsTaken(0));
  for (const TStepRecord& r : tracker.Records()) {
    ASSERT_EQ(r.ReferenceStep, r.Step);
    ASSERT_EQ(r.MaxDistance, 0.0) << r.Step;
    ASSERT_EQ(r.MaxAngle, 0.0) << r.Step;
  }
  EXPECT_FALSE(tracker.FirstPast(1).has_value());
}

// Steps that never end together are never compared; steps that end together only now and then
// (1/60 and 0.005: every tenth step of 0.005 s, every third of 1/60) are compared at those.
TEST_F(CompareTrackerTest, StepsAreComparedOnlyWhereTheyEndTogether) {
  TRig rig("demo", {Variant(), Variant("", 0.005)});
  const compare::TDivergenceTracker& tracker = *rig.Tracker;
  for (std::uint64_t step = 1; step <= 100; ++step) {
    EXPECT_EQ(tracker.Compared(1, step), step % 10 == 0) << step;
  }
  EXPECT_EQ(tracker.ReferenceStep(1, 30), 9u);
}

// With equal steps a step pairs with the same step of variant 1: the tracker takes that shortcut
// below 2^22 steps, where it gives what the formula gives for any step length.
TEST_F(CompareTrackerTest, EqualStepsPairEveryStepWithItself) {
  TRig rig("demo", {Variant(), Variant()});
  for (const double stepTime : {1.0 / 60, 1.0 / 120, 1.0 / 30, 0.01, 0.1, 1.0 / 7, 0.3, 1e-3}) {
    rig.Worlds[0]->EngineStepLength = stepTime;
    rig.Worlds[1]->EngineStepLength = stepTime;
    const compare::TDivergenceTracker tracker(rig.Worlds, 1e-6);
    for (std::uint64_t step = 0; step < (std::uint64_t{1} << 22); ++step) {
      const double n = std::floor(static_cast<double>(step) * stepTime / stepTime + 1e-9);
      ASSERT_EQ(static_cast<double>(tracker.ReferenceStep(1, step)), n) << stepTime;
    }
    const std::uint64_t far = std::uint64_t{1} << 40;
    EXPECT_EQ(static_cast<double>(tracker.ReferenceStep(1, far)),
              std::floor(static_cast<double>(far) * stepTime / stepTime + 1e-9));
  }
}

// The pairing depends on steps, not frames: frames of varying length, some taking no step and
// some several, give the very records fixed frames give.
TEST_F(CompareTrackerTest, FramesOfVaryingLengthGiveTheRecordsOfFixedFrames) {
  const std::vector<compare::TVariant> variants{Variant(), Variant("MyFirstCube.nudge=1e-9"),
                                                Variant("MySecondCube.nudge=0,1e-7,0")};
  std::vector<TStepRecord> fixed;
  {
    TRig rig("demo", variants);
    rig.Frames(400);
    fixed = Sorted(rig.Tracker->Records());
  }
  FreeNewton();
  CreateNewton(nullptr, nullptr, nullptr);
  TRig rig("demo", variants);
  const double frames[] = {0.001, 1.0 / 37, 0.1, 0.0, 1.0 / 45, 0.4, 0.004};
  for (int i = 0; rig.Tracker->StepsTaken(0) < 400; ++i) {
    rig.Frame(frames[i % 7]);
  }
  std::vector<TStepRecord> varying = Sorted(rig.Tracker->Records());
  varying.erase(std::remove_if(varying.begin(), varying.end(),
                               [](const TStepRecord& r) { return r.Step > 400; }),
                varying.end());
  ASSERT_EQ(varying.size(), fixed.size());
  for (std::size_t i = 0; i < fixed.size(); ++i) {
    ASSERT_TRUE(SameRecord(varying[i], fixed[i])) << i;
  }
  EXPECT_GT(fixed.back().MaxDistance, 0.0);
}

// Splits one CSV line, unquoting quoted fields.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

double Read(const std::string& text) {
  double value = std::numeric_limits<double>::quiet_NaN();
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_TRUE(result.ec == std::errc() && result.ptr == text.data() + text.size()) << text;
  return value;
}

TEST_F(CompareTrackerTest, CsvHasOneRowPerStepAndBodyWithExactNumbers) {
  scenes::TScene scene = TRig::Scene("pile:40");
  scene.Objects[0].Name = u"Cube, the \"first\"";
  TRig rig(scene, {Variant(), Variant("Cube2.nudge=1e-9,0,1e-9", 1.0 / 120),
                   Variant("Cube2.mass=7", 1.0 / 60)});
  rig.Frames(120); // rows enough for more than one block of the tracker's store

  const compare::TDivergenceTracker& tracker = *rig.Tracker;
  std::ostringstream out;
  ASSERT_TRUE(tracker.WriteCsv(out));
  std::istringstream in(out.str());
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "variant,step,reference_step,time,body,distance,angle");
  std::vector<std::vector<std::string>> rows;
  while (std::getline(in, line)) {
    rows.push_back(Fields(line));
  }
  const std::size_t bodies = 41;
  // Variant 2's steps of 1/120 s are compared at every second one.
  ASSERT_EQ(tracker.Records().size(), 120u + 120u);
  ASSERT_EQ(rows.size(), tracker.Records().size() * bodies);
  for (std::size_t r = 0; r < tracker.Records().size(); ++r) {
    const TStepRecord& record = tracker.Records()[r];
    double largest = 0.0, angles = 0.0;
    for (std::size_t b = 0; b < bodies; ++b) {
      const std::vector<std::string>& row = rows[r * bodies + b];
      ASSERT_EQ(row.size(), 7u);
      EXPECT_EQ(row[0], std::to_string(record.Variant + 1));
      EXPECT_EQ(row[1], std::to_string(record.Step));
      EXPECT_EQ(row[2], std::to_string(record.ReferenceStep));
      EXPECT_EQ(Read(row[3]), record.Time);
      EXPECT_EQ(row[4], tracker.BodyNames()[b]);
      largest = std::max(largest, Read(row[5]));
      angles += Read(row[6]);
    }
    EXPECT_EQ(largest, record.MaxDistance);
    EXPECT_EQ(angles / bodies, record.MeanAngle);
  }
  EXPECT_EQ(tracker.BodyNames()[0], "Cube, the \"first\"");
  // The last rows are the latest divergence, exactly.
  for (std::size_t b = 0; b < bodies; ++b) {
    EXPECT_EQ(Read(rows[rows.size() - bodies + b][5]), tracker.Latest(2)[b].Distance);
    EXPECT_EQ(Read(rows[rows.size() - bodies + b][6]), tracker.Latest(2)[b].Angle);
  }
  std::ostringstream failed;
  failed.setstate(std::ios::badbit);
  EXPECT_FALSE(tracker.WriteCsv(failed));
}

TEST_F(CompareTrackerTest, SetToleranceFindsTheCrossingsAgain) {
  TRig rig("demo", {Variant(), Variant("MyFirstCube.nudge=1e-9"), Variant()}, 0.0);
  rig.Frames(600);
  compare::TDivergenceTracker& tracker = *rig.Tracker;
  EXPECT_EQ(tracker.FirstPast(1)->Step, 1u);      // 1e-9 > 0
  EXPECT_FALSE(tracker.FirstPast(2).has_value()); // identical: 0 is not past 0
  ASSERT_TRUE(tracker.SetTolerance(2e-9));
  EXPECT_EQ(tracker.Tolerance(), 2e-9);
  EXPECT_EQ(tracker.FirstPast(1)->Step, 302u);
  ASSERT_TRUE(tracker.SetTolerance(1e6));
  EXPECT_FALSE(tracker.FirstPast(1).has_value());
  for (const double bad : {std::numeric_limits<double>::quiet_NaN(), -1e-12,
                           std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(tracker.SetTolerance(bad));
    EXPECT_EQ(tracker.Tolerance(), 1e6);
  }
  // A distance equal to the tolerance does not pass it. The first step's distance holds while
  // the cube falls.
  const std::vector<TStepRecord>& records = tracker.Records();
  const double at = records[0].MaxDistance;
  ASSERT_TRUE(tracker.SetTolerance(at));
  const auto past = std::find_if(records.begin(), records.end(), [&](const TStepRecord& r) {
    return r.Variant == 1 && r.MaxDistance > at;
  });
  ASSERT_NE(past, records.end());
  EXPECT_GT(past->Step, 2u);
  EXPECT_EQ(tracker.FirstPast(1)->Step, past->Step);
  EXPECT_EQ(records[2].MaxDistance, at); // variant 2, step 2
  ASSERT_TRUE(tracker.SetTolerance(2e-9));
  rig.Frames(1); // new records are judged by the new tolerance
  EXPECT_EQ(tracker.FirstPast(1)->Step, 302u);
}

TEST_F(CompareTrackerTest, BadConstructionIsRefused) {
  TRig rig("demo", {Variant(), Variant()});
  TNewtonWorld* one = rig.Worlds[0];
  const std::vector<TNewtonWorld*> single{one}, nil{one, nullptr}, many(65, one);
  EXPECT_THROW(compare::TDivergenceTracker(single, 1e-6), std::invalid_argument);
  EXPECT_THROW(compare::TDivergenceTracker(many, 1e-6), std::invalid_argument);
  EXPECT_THROW(compare::TDivergenceTracker(nil, 1e-6), std::invalid_argument);
  EXPECT_THROW(compare::TDivergenceTracker(rig.Worlds, -1.0), std::invalid_argument);
  EXPECT_THROW(compare::TDivergenceTracker(rig.Worlds, std::nan("")), std::invalid_argument);
  for (double length : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    rig.Worlds[1]->EngineStepLength = length;
    EXPECT_THROW(compare::TDivergenceTracker(rig.Worlds, 1e-6), std::invalid_argument);
  }
  rig.Worlds[1]->EngineStepLength = 1.0 / 60;
  // Out-of-range indices read nothing.
  rig.Tracker->StepTaken(2);
  EXPECT_EQ(rig.Tracker->StepsTaken(2), 0u);
  EXPECT_TRUE(rig.Tracker->Latest(5).empty());
  EXPECT_EQ(rig.Tracker->Slot(0, 3), -1);
}

// Bodies are matched by name, whatever their slots; what a variant lacks is noted and left
// out of its aggregates.
TEST_F(CompareTrackerTest, BodiesAreMatchedByNameAndMissingOnesNoted) {
  const scenes::TScene stack = TRig::Scene("stack:3"); // Cube1, Cube2, Cube3, Floor
  scenes::TScene reversed = stack;
  std::reverse(reversed.Objects.begin(), reversed.Objects.end());
  scenes::TScene other = TRig::Scene("stack:4");
  other.Objects.erase(other.Objects.begin() + 2); // Cube1, Cube2, Cube4, Floor
  TRig rig({stack, reversed, other, scenes::TScene{}},
           {Variant(), Variant(), Variant(), Variant()});
  const compare::TDivergenceTracker& tracker = *rig.Tracker;
  EXPECT_EQ(tracker.BodyNames(), (std::vector<std::string>{"Cube1", "Cube2", "Cube3", "Floor"}));
  EXPECT_EQ(tracker.Notes(), (std::vector<std::string>{"Cube3 is not in variant 3",
                                                       "Cube4 of variant 3 is not in variant 1",
                                                       "variant 4 has no bodies"}));
  for (std::size_t b = 0; b < 4; ++b) {
    EXPECT_EQ(tracker.Slot(0, b), static_cast<int>(b));
    EXPECT_EQ(tracker.Slot(1, b), static_cast<int>(3 - b));
    EXPECT_EQ(tracker.Slot(3, b), -1);
  }
  EXPECT_EQ(tracker.Slot(2, 2), -1);
  EXPECT_EQ(tracker.Slot(2, 3), 3);
  rig.Frame();
  // Before anything touches, the same cubes built in another order have fallen the same way.
  EXPECT_EQ(tracker.LatestRecord(1)->Step, 1u);
  EXPECT_EQ(tracker.LatestRecord(1)->MaxDistance, 0.0);
  rig.Frames(59);
  // Variant 3 has the same Cube1, Cube2 and floor; Cube3 is left out.
  const compare::TStepRecord third = *tracker.LatestRecord(2);
  EXPECT_EQ(tracker.Latest(2)[2].Distance, 0.0);
  EXPECT_EQ(third.MeanDistance * 3, tracker.Latest(2)[0].Distance + tracker.Latest(2)[1].Distance +
                                        tracker.Latest(2)[3].Distance);
  const compare::TStepRecord none = *tracker.LatestRecord(3);
  EXPECT_EQ(none.WorstBody, -1);
  EXPECT_EQ(none.MaxDistance, 0.0);
  EXPECT_EQ(none.MeanDistance, 0.0);
  std::ostringstream csv;
  ASSERT_TRUE(tracker.WriteCsv(csv));
  EXPECT_NE(csv.str().find("\n4,60,60,1,Cube3,,\n"), std::string::npos);
}

// Objects freed in the middle of a run, in a variant and in the reference, are left out from
// then on; an object of another name in a freed slot is not taken for the old one.
TEST_F(CompareTrackerTest, AnObjectFreedMidRunIsLeftOut) {
  TRig rig("pyramid:3", {Variant(), Variant("Cube1.nudge=1e-6"), Variant()});
  compare::TDivergenceTracker& tracker = *rig.Tracker;
  rig.Frames(100);
  const int slot = tracker.Slot(1, 1); // Cube2
  {
    std::unique_ptr<TNewtonObject> gone =
        rig.Worlds[1]->RemoveObject(rig.Worlds[1]->GetObject(static_cast<std::size_t>(slot)));
    ASSERT_NE(gone, nullptr);
  }
  scenes::AddSceneObject(*GlobalNewton, rig.Worlds[1],
                         {u"NewtonCube", u"Intruder", {0, -9.8, 0}, {5, 5, 5}, {0, 900, 0}, 1});
  ASSERT_EQ(rig.Worlds[1]->GetObject(static_cast<std::size_t>(slot))->FName.view(), u"Intruder");
  ASSERT_NE(rig.Worlds[0]->RemoveObject(
                rig.Worlds[0]->GetObject(static_cast<std::size_t>(tracker.Slot(0, 4)))),
            nullptr); // Cube5
  rig.Frames(100);
  for (const TStepRecord& r : tracker.Records()) {
    ASSERT_FALSE(std::isnan(r.MaxDistance) || std::isnan(r.MeanDistance) ||
                 std::isnan(r.MaxAngle) || std::isnan(r.MeanAngle));
  }
  // Cube2 of variant 2 and Cube5 of the reference are left out; the rest is compared (the
  // pyramid without Cube5 has fallen in, far from the others).
  EXPECT_EQ(tracker.Latest(1)[1].Distance, 0.0);
  EXPECT_EQ(tracker.Latest(1)[4].Distance, 0.0);
  EXPECT_EQ(tracker.Latest(2)[4].Distance, 0.0);
  EXPECT_GT(tracker.LatestRecord(2)->MaxDistance, 1e-3);
  EXPECT_GT(tracker.LatestRecord(1)->MaxDistance, 1e-3);
  // Everything of a variant gone: nothing matched, nothing read.
  rig.Worlds[2]->FreeObjects();
  rig.Frames(10);
  EXPECT_EQ(tracker.LatestRecord(2)->WorstBody, -1);
  EXPECT_EQ(tracker.LatestRecord(2)->Step, 210u);
}

std::string Number(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string Csv(const compare::TDivergenceTracker& tracker) {
  std::ostringstream out;
  EXPECT_TRUE(tracker.WriteCsv(out));
  return out.str();
}

// The tracker that skips what did not move against one that reads every body at every step, on
// the same worlds: a stack with a nudge and a heavier cube, at three step times, moving, asleep,
// a cube lifted and dropped, and, while everything sleeps, an object freed and another of
// another name made in its slot. Every Collect gives the same records, Latest and crossings,
// and in the end the same history and CSV; the first reads far less.
TEST_F(CompareTrackerTest, SkippingWhatDidNotMoveGivesWhatReadingEveryStepGives) {
  TRig rig("stack:3", {Variant(), Variant("Cube2.nudge=1e-9,0,1e-9", 1.0 / 120),
                       Variant("Cube3.mass=7", 1.0 / 30)});
  compare::TDivergenceTracker& fast = *rig.Tracker;
  compare::TDivergenceTracker every(rig.Worlds, compare::kDefaultTolerance);
  every.SetReadEveryStep(true);
  struct TBoth {
    compare::TDivergenceTracker* Fast;
    compare::TDivergenceTracker* Every;
    std::size_t Variant;
  };
  std::vector<TBoth> both;
  for (std::size_t k = 0; k < rig.Worlds.size(); ++k) {
    both.push_back({&fast, &every, k});
  }
  for (std::size_t k = 0; k < rig.Worlds.size(); ++k) {
    rig.Worlds[k]->StepObserver = [](TNewtonWorld& /*world*/, void* context) {
      const auto* observed = static_cast<const TBoth*>(context);
      observed->Fast->StepTaken(observed->Variant);
      observed->Every->StepTaken(observed->Variant);
    };
    rig.Worlds[k]->StepObserverContext = &both[k];
  }
  int frames = 0;
  const auto frame = [&] {
    ++frames;
    GlobalNewton->Update(1.0 / 60);
    ASSERT_EQ(fast.Collect(), every.Collect());
    const std::span<const TStepRecord> a = fast.Collected(), b = every.Collected();
    for (std::size_t i = 0; i < a.size(); ++i) {
      ASSERT_TRUE(SameRecord(a[i], b[i])) << "frame " << frames << ", record " << i;
    }
    for (std::size_t k = 0; k < rig.Worlds.size(); ++k) {
      for (std::size_t body = 0; body < fast.BodyNames().size(); ++body) {
        ASSERT_EQ(fast.Latest(k)[body].Distance, every.Latest(k)[body].Distance);
        ASSERT_EQ(fast.Latest(k)[body].Angle, every.Latest(k)[body].Angle);
      }
      ASSERT_EQ(fast.FirstPast(k).has_value(), every.FirstPast(k).has_value());
      if (fast.FirstPast(k)) {
        ASSERT_EQ(fast.FirstPast(k)->Step, every.FirstPast(k)->Step);
        ASSERT_EQ(fast.FirstPast(k)->Distance, every.FirstPast(k)->Distance);
      }
    }
  };
  // Frames until every body of every world sleeps, then a second more.
  const auto settle = [&] {
    for (int i = 0; i < 3600 && !rig.AllAsleep(); ++i) {
      frame();
    }
    ASSERT_TRUE(rig.AllAsleep());
    for (int i = 0; i < 60; ++i) {
      frame();
    }
  };
  ASSERT_NO_FATAL_FAILURE(settle());
  // Asleep: nothing is read.
  std::vector<std::uint64_t> reads;
  for (std::size_t k = 0; k < rig.Worlds.size(); ++k) {
    reads.push_back(fast.BodyReads(k));
  }
  for (int i = 0; i < 60; ++i) {
    ASSERT_NO_FATAL_FAILURE(frame());
  }
  for (std::size_t k = 0; k < rig.Worlds.size(); ++k) {
    EXPECT_EQ(fast.BodyReads(k), reads[k]) << k;
  }

  TNewtonObject* top = rig.Worlds[0]->GetObject(static_cast<std::size_t>(fast.Slot(0, 2)));
  TMatrix4 lifted = IdentityMatrix;
  SetMatrixPosition(lifted, Vector3(0, 400, 0));
  top->SetMatrix(lifted);
  ASSERT_NO_FATAL_FAILURE(settle());

  // While everything sleeps: variant 2's Cube1 is freed, and a cube of another name takes its
  // slot; both are left out from the next step on.
  const auto bottom = static_cast<std::size_t>(fast.Slot(1, 0));
  ASSERT_NE(rig.Worlds[1]->RemoveObject(rig.Worlds[1]->GetObject(bottom)), nullptr);
  scenes::AddSceneObject(*GlobalNewton, rig.Worlds[1],
                         {u"NewtonCube", u"Intruder", {0, -9.8, 0}, {5, 5, 5}, {0, 900, 0}, 1});
  ASSERT_EQ(rig.Worlds[1]->GetObject(bottom)->FName.view(), u"Intruder");
  // Its first step compared after that (every second step of 1/120 s is).
  std::uint64_t freedAt = fast.StepsTaken(1) + 1;
  freedAt += freedAt % 2;
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_EQ(fast.Latest(1)[0].Distance, 0.0);
  const std::string csv = Csv(fast);
  EXPECT_NE(csv.find("\n2," + std::to_string(freedAt) + "," + std::to_string(freedAt / 2) + "," +
                     Number(static_cast<double>(freedAt) * (1.0 / 120)) + ",Cube1,,\n"),
            std::string::npos);
  const std::uint64_t last = fast.StepsTaken(1) - fast.StepsTaken(1) % 2;
  EXPECT_NE(csv.find("\n2," + std::to_string(last) + ","), std::string::npos);

  ASSERT_EQ(fast.Records().size(), every.Records().size());
  for (std::size_t i = 0; i < fast.Records().size(); ++i) {
    ASSERT_TRUE(SameRecord(fast.Records()[i], every.Records()[i])) << i;
  }
  EXPECT_EQ(csv, Csv(every));
  EXPECT_EQ(fast.HistoryFull(), every.HistoryFull());
  EXPECT_TRUE(fast.FirstPast(2).has_value()); // the heavier cube parted
  for (std::size_t k = 0; k < rig.Worlds.size(); ++k) {
    EXPECT_EQ(every.BodyReads(k), every.StepsTaken(k) + (k == 0 ? 1 : 0));
    EXPECT_LT(fast.BodyReads(k), every.BodyReads(k)) << k;
  }
  for (TNewtonWorld* world : rig.Worlds) {
    world->StepObserver = nullptr;
  }
}

} // namespace
