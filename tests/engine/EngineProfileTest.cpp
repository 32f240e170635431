// The timing of a world's steps by phase (engine/NewtonProfile.h): what a profiled step records,
// that nothing is recorded while off, the refusals, switching from callbacks, and that timing a
// world changes nothing it does.
#include "EngineFixture.h"

#include "engine/NewtonProfile.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace enginetest {
namespace {

using ext::kNewtonStepPhaseCount;
using ext::NewtonStepPhase;
using ext::NewtonStepProfile;
using Clock = std::chrono::steady_clock;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

std::int64_t PhaseSum(const NewtonStepProfile& p) {
  return std::accumulate(std::begin(p.PhaseNs), std::end(p.PhaseNs), std::int64_t{0});
}

std::int64_t PhaseOf(const NewtonStepProfile& p, NewtonStepPhase phase) {
  return p.PhaseNs[static_cast<int>(phase)];
}

bool SameRecord(const NewtonStepProfile& a, const NewtonStepProfile& b) {
  return a.Step == b.Step && a.StartNs == b.StartNs && a.TotalNs == b.TotalNs &&
         std::equal(std::begin(a.PhaseNs), std::end(a.PhaseNs), std::begin(b.PhaseNs));
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Callbacks that take a known time: the body's gravity, then a busy wait on one chosen body.
constexpr std::int64_t kSpinNs = 2'000'000;
PNewtonBody g_slowForceBody = nullptr;
PNewtonBody g_slowTransformBody = nullptr;

void Spin() {
  const std::int64_t until = NowNs() + kSpinNs;
  while (NowNs() < until) {
  }
}

void SlowForce(PNewtonBody body) {
  ApplyGravity(body);
  if (body == g_slowForceBody) {
    Spin();
  }
}

void SlowTransform(PNewtonBody body, const double* matrix) {
  CopyMatrix(body, matrix);
  if (body == g_slowTransformBody) {
    Spin();
  }
}

class EngineProfileTest : public EngineFixture {
public:
  // Staggered layers of 20-unit boxes on the floor, every box touching others as it settles:
  // every phase has work.
  void AddPile(PNewtonWorld world, int side, int layers) {
    PNewtonWorld own = World;
    World = world;
    AddFloor();
    for (int layer = 0; layer < layers; ++layer) {
      const double shift = layer % 2 == 0 ? 0.0 : 10.0;
      for (int i = 0; i < side; ++i) {
        for (int k = 0; k < side; ++k) {
          AddBox(Vector3(20, 20, 20), Vector3(i * 20.5 + shift, 9.5 + layer * 20.2, k * 20.5), 5.0,
                 NewObject());
        }
      }
    }
    World = own;
  }

  NewtonStepProfile Last(PNewtonWorld world) {
    NewtonStepProfile p;
    EXPECT_EQ(ext::NewtonWorldGetStepProfile(world, &p), 1);
    return p;
  }
};

TEST_F(EngineProfileTest, PhasesShareOutTheStepAndTheStepIsNewtonUpdate) {
  AddPile(World, 6, 4);
  Simulate(1); // the bodies join Bullet
  ext::NewtonWorldSetProfiling(World, 1);
  std::vector<double> covered; // the step's total over NewtonUpdate's time, seen from outside
  std::vector<double> other;   // Other's share of the step
  for (std::uint64_t step = 1; step <= 30; ++step) {
    const std::int64_t before = NowNs();
    NewtonUpdate(World, kStep);
    const std::int64_t after = NowNs();
    const NewtonStepProfile p = Last(World);
    ASSERT_EQ(p.Step, step);
    for (int i = 0; i < kNewtonStepPhaseCount; ++i) {
      EXPECT_GE(p.PhaseNs[i], 0) << ext::NewtonStepPhaseName(static_cast<NewtonStepPhase>(i));
    }
    // Every phase did work in a settling pile.
    for (const NewtonStepPhase phase :
         {NewtonStepPhase::BroadPhase, NewtonStepPhase::NarrowPhase, NewtonStepPhase::Solver,
          NewtonStepPhase::Integration, NewtonStepPhase::Callbacks}) {
      EXPECT_GT(PhaseOf(p, phase), 0) << ext::NewtonStepPhaseName(phase) << " at step " << step;
    }
    EXPECT_EQ(PhaseSum(p), p.TotalNs); // exactly: within 5% a fortiori
    EXPECT_GE(p.StartNs, before);
    EXPECT_LE(p.StartNs + p.TotalNs, after);
    covered.push_back(static_cast<double>(p.TotalNs) / static_cast<double>(after - before));
    other.push_back(static_cast<double>(PhaseOf(p, NewtonStepPhase::Other)) /
                    static_cast<double>(p.TotalNs));
  }
  // What NewtonUpdate does outside the timed step (its checks) is tiny, and so is the time
  // between the phases.
  EXPECT_GT(Median(covered), 0.95);
  EXPECT_LT(Median(other), 0.05);
}

TEST_F(EngineProfileTest, CallbacksAreTimedAsCallbacks) {
  AddPile(World, 3, 2);
  // The pile's first box gets the slow force callback, its last the slow transform callback.
  const std::vector<PNewtonBody> bodies = testsupport::AllBodies(World);
  g_slowForceBody = bodies[1];
  g_slowTransformBody = bodies.back();
  NewtonBodySetForceAndTorqueCallback(g_slowForceBody, SlowForce);
  NewtonBodySetTransformCallback(g_slowTransformBody, SlowTransform);
  ext::NewtonWorldSetProfiling(World, 1);
  for (int step = 0; step < 5; ++step) {
    Simulate(1);
    const NewtonStepProfile p = Last(World);
    EXPECT_GE(PhaseOf(p, NewtonStepPhase::Callbacks), 2 * kSpinNs);
    EXPECT_EQ(PhaseSum(p), p.TotalNs);
  }
  g_slowForceBody = g_slowTransformBody = nullptr;
}

TEST_F(EngineProfileTest, NothingIsRecordedWhileOff) {
  AddPile(World, 2, 2);
  NewtonStepProfile untouched;
  untouched.Step = 77;
  NewtonStepProfile p = untouched;
  EXPECT_EQ(ext::NewtonWorldGetProfiling(World), 0); // off by default
  Simulate(3);
  EXPECT_EQ(ext::NewtonWorldGetStepProfile(World, &p), 0);
  EXPECT_TRUE(SameRecord(p, untouched));

  ext::NewtonWorldSetProfiling(World, 1);
  EXPECT_EQ(ext::NewtonWorldGetProfiling(World), 1);
  EXPECT_EQ(ext::NewtonWorldGetStepProfile(World, &p), 0); // nothing recorded yet
  Simulate(2);
  const NewtonStepProfile second = Last(World);
  EXPECT_EQ(second.Step, 2u);

  // Off: the last record stays, and no step adds one.
  ext::NewtonWorldSetProfiling(World, 0);
  EXPECT_EQ(ext::NewtonWorldGetProfiling(World), 0);
  Simulate(3);
  EXPECT_TRUE(SameRecord(Last(World), second));
  ext::NewtonWorldSetProfiling(World, 0); // again: nothing changes
  EXPECT_TRUE(SameRecord(Last(World), second));

  // On again: the old record is forgotten and steps count from 1.
  ext::NewtonWorldSetProfiling(World, 1);
  EXPECT_EQ(ext::NewtonWorldGetStepProfile(World, &p), 0);
  Simulate(1);
  EXPECT_EQ(Last(World).Step, 1u);
  ext::NewtonWorldSetProfiling(World, 1); // on while on: kept
  EXPECT_EQ(Last(World).Step, 1u);
}

TEST_F(EngineProfileTest, BadArgumentsAreRefusedAndChangeNothing) {
  AddPile(World, 2, 1);
  ext::NewtonWorldSetProfiling(World, 1);
  Simulate(2);
  const NewtonStepProfile kept = Last(World);

  const PNewtonWorld dead = NewtonCreate(nullptr, nullptr);
  NewtonDestroy(dead);
  const PNewtonBody body = testsupport::AllBodies(World)[0];
  const auto garbage = reinterpret_cast<PNewtonWorld>(std::uintptr_t{0x5a5a5a5a5a5a});
  const auto bodyAsWorld = reinterpret_cast<PNewtonWorld>(body);
  NewtonStepProfile out;
  struct Case {
    const char* Name;
    std::function<void()> Call;
    std::string Message;
  };
  const std::vector<Case> cases = {
      {"set on a null world", [&] { ext::NewtonWorldSetProfiling(nullptr, 1); },
       "NewtonWorldSetProfiling: world is null"},
      {"set on a dead world", [&] { ext::NewtonWorldSetProfiling(dead, 0); },
       "NewtonWorldSetProfiling: world is not a live world handle"},
      {"set on a body", [&] { ext::NewtonWorldSetProfiling(bodyAsWorld, 0); },
       "NewtonWorldSetProfiling: world is not a live world handle"},
      {"set to 2", [&] { ext::NewtonWorldSetProfiling(World, 2); },
       "NewtonWorldSetProfiling: on is 2 (must be 0 or 1)"},
      {"set to -1", [&] { ext::NewtonWorldSetProfiling(World, -1); },
       "NewtonWorldSetProfiling: on is -1 (must be 0 or 1)"},
      {"get of garbage", [&] { ext::NewtonWorldGetProfiling(garbage); },
       "NewtonWorldGetProfiling: world is not a live world handle"},
      {"read of a dead world", [&] { ext::NewtonWorldGetStepProfile(dead, &out); },
       "NewtonWorldGetStepProfile: world is not a live world handle"},
      {"read of a null world", [&] { ext::NewtonWorldGetStepProfile(nullptr, &out); },
       "NewtonWorldGetStepProfile: world is null"},
      {"read into nothing", [&] { ext::NewtonWorldGetStepProfile(World, nullptr); },
       "NewtonWorldGetStepProfile: profile output is null"},
      {"name of no phase", [&] { ext::NewtonStepPhaseName(static_cast<NewtonStepPhase>(6)); },
       "NewtonStepPhaseName: phase 6 is not a step phase (0 to 5)"},
  };
  for (const Case& c : cases) {
    ExpectRefused(World, c.Name, c.Call, c.Message);
    EXPECT_EQ(ext::NewtonWorldGetProfiling(World), 1) << c.Name;
    EXPECT_TRUE(SameRecord(Last(World), kept)) << c.Name;
  }
}

TEST_F(EngineProfileTest, PhaseNamesAreDistinct) {
  std::vector<std::string> names;
  for (int i = 0; i < kNewtonStepPhaseCount; ++i) {
    names.emplace_back(ext::NewtonStepPhaseName(static_cast<NewtonStepPhase>(i)));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"broad_phase", "narrow_phase", "solver", "integration",
                                             "callbacks", "other"}));
}

// What a callback does with profiling: switch it, read it, or end the world.
enum class Switch { On, Off, OffAndOn, Read, DestroyWorld };
struct TSwitchCase {
  const char* Name;
  bool OnBefore;           // profiling as the step starts
  Switch Action;           // done by the first force callback of the step
  bool OnAfter;            // what NewtonWorldGetProfiling says after the step
  std::uint64_t StepAfter; // the last record's Step after the step (0: none)
};

struct TSwitcher {
  PNewtonWorld World = nullptr;
  Switch Action = Switch::Read;
  bool Done = false;
  int Read = -1; // what a read from the callback returned
  NewtonStepProfile Seen;
};
TSwitcher g_switcher;

void SwitchingForce(PNewtonBody body) {
  ApplyGravity(body);
  TSwitcher& s = g_switcher;
  if (s.Done) {
    return;
  }
  s.Done = true;
  switch (s.Action) {
  case Switch::On:
    ext::NewtonWorldSetProfiling(s.World, 1);
    break;
  case Switch::Off:
    ext::NewtonWorldSetProfiling(s.World, 0);
    break;
  case Switch::OffAndOn:
    ext::NewtonWorldSetProfiling(s.World, 0);
    ext::NewtonWorldSetProfiling(s.World, 1);
    break;
  case Switch::Read:
    s.Read = ext::NewtonWorldGetStepProfile(s.World, &s.Seen);
    break;
  case Switch::DestroyWorld:
    NewtonDestroy(s.World);
    break;
  }
}

class EngineProfileSwitchTest : public EngineProfileTest,
                                public ::testing::WithParamInterface<TSwitchCase> {};

// Switching from a callback of a running step acts from the next step: a step is recorded when
// profiling is on both as it starts and as it ends.
TEST_P(EngineProfileSwitchTest, FromAForceCallback) {
  const TSwitchCase& c = GetParam();
  AddPile(World, 2, 1);
  for (PNewtonBody body : testsupport::AllBodies(World)) {
    NewtonBodySetForceAndTorqueCallback(body, SwitchingForce);
  }
  g_switcher = TSwitcher{};
  g_switcher.World = World;
  g_switcher.Action = c.Action;
  g_switcher.Done = true;
  if (c.OnBefore) {
    ext::NewtonWorldSetProfiling(World, 1);
    Simulate(1); // a first record, Step 1
  }
  g_switcher.Done = false;
  NewtonUpdate(World, kStep);
  if (c.Action == Switch::DestroyWorld) {
    EXPECT_THROW(ext::NewtonWorldGetProfiling(World), ENewtonError);
    World = nullptr; // gone with the step
    return;
  }
  EXPECT_EQ(ext::NewtonWorldGetProfiling(World), c.OnAfter ? 1 : 0);
  NewtonStepProfile p;
  const int recorded = ext::NewtonWorldGetStepProfile(World, &p);
  EXPECT_EQ(recorded, c.StepAfter > 0 ? 1 : 0);
  if (recorded == 1) {
    EXPECT_EQ(p.Step, c.StepAfter);
  }
  if (c.Action == Switch::Read) {
    // A read from inside the step sees the step before it.
    EXPECT_EQ(g_switcher.Read, c.OnBefore ? 1 : 0);
    if (c.OnBefore) {
      EXPECT_EQ(g_switcher.Seen.Step, 1u);
    }
  }
  // The next step is recorded exactly when profiling is on now.
  Simulate(1);
  EXPECT_EQ(ext::NewtonWorldGetStepProfile(World, &p), c.OnAfter || c.StepAfter > 0 ? 1 : 0);
  if (c.OnAfter) {
    EXPECT_EQ(p.Step, c.StepAfter + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineProfileSwitchTest,
    ::testing::Values(TSwitchCase{"OnInAStepThatStartedOff", false, Switch::On, true, 0},
                      TSwitchCase{"OffInAProfiledStep", true, Switch::Off, false, 1},
                      // Off and on again forgets the record, and the step started on.
                      TSwitchCase{"OffAndOnInAProfiledStep", true, Switch::OffAndOn, true, 1},
                      TSwitchCase{"ReadInAProfiledStep", true, Switch::Read, true, 2},
                      TSwitchCase{"ReadInAStepThatStartedOff", false, Switch::Read, false, 0},
                      TSwitchCase{"WorldDestroyedInAProfiledStep", true, Switch::DestroyWorld,
                                  false, 0}),
    [](const ::testing::TestParamInfo<TSwitchCase>& param) { return param.param.Name; });

// From a query callback, profiling is switched and read at once: no step runs.
TEST_F(EngineProfileTest, SwitchedAndReadFromAQuery) {
  AddPile(World, 2, 1);
  ext::NewtonWorldSetProfiling(World, 1);
  Simulate(1);
  static PNewtonWorld queriedWorld = nullptr;
  static int visits = 0;
  queriedWorld = World;
  visits = 0;
  const double all[3] = {1e30, 1e30, 1e30};
  const double none[3] = {-1e30, -1e30, -1e30};
  NewtonWorldForEachBodyInAABBDo(World, none, all, [](PNewtonBody /*body*/) {
    NewtonStepProfile p;
    EXPECT_EQ(ext::NewtonWorldGetStepProfile(queriedWorld, &p), visits == 0 ? 1 : 0);
    ext::NewtonWorldSetProfiling(queriedWorld, 0);
    ext::NewtonWorldSetProfiling(queriedWorld, 1); // forgets the record
    ++visits;
  });
  EXPECT_GT(visits, 1);
  NewtonStepProfile p;
  EXPECT_EQ(ext::NewtonWorldGetStepProfile(World, &p), 0);
  Simulate(1);
  EXPECT_EQ(Last(World).Step, 1u);
}

// Two worlds of the same pile, one timed (switched off and on again on the way), move bit for
// bit alike.
TEST_F(EngineProfileTest, ProfiledWorldsMoveBitForBitAsOthers) {
  const PNewtonWorld plain = NewtonCreate(nullptr, nullptr);
  AddPile(World, 5, 3);
  AddPile(plain, 5, 3);
  ext::NewtonWorldSetProfiling(World, 1);
  for (int step = 1; step <= 240; ++step) {
    if (step == 100) {
      ext::NewtonWorldSetProfiling(World, 0);
    } else if (step == 140) {
      ext::NewtonWorldSetProfiling(World, 1);
    }
    NewtonUpdate(World, kStep);
    NewtonUpdate(plain, kStep);
  }
  const std::vector<PNewtonBody> timed = testsupport::AllBodies(World);
  const std::vector<PNewtonBody> other = testsupport::AllBodies(plain);
  ASSERT_EQ(timed.size(), other.size());
  for (std::size_t i = 0; i < timed.size(); ++i) {
    EXPECT_TRUE(SameBytes(MatrixOf(timed[i]), MatrixOf(other[i]))) << "body " << i;
  }
  EXPECT_EQ(Last(World).Step, 101u);
  NewtonDestroy(plain);
}

} // namespace
} // namespace enginetest
