// Steps piles of 50-unit boxes on the demo floor through the engine layer and, on the same
// scene, through Bullet directly, and prints steps per second for both and the layer's cost.
//
// The scene and the layer's pile are those of PileScene.h. The layer runs as the framework uses
// it: every box's force callback finds its object through the user data, reads the mass from
// the engine and sets gravity times mass; its transform callback copies the new matrix into the
// object; the world has its box of +-10000. The raw
// scene is what a program on Bullet alone would write: world gravity, a box shape and a default
// motion state per body, the same material, damping, sleeping thresholds and broadphase, and
// the layer's contact solver and continuous collision. A third variant, "previous", is that raw
// program with Bullet's plain solver and no continuous collision: the settings before friction
// was made the same in every direction, heavy bodies were held up by light ones and fast
// bodies were swept. It shows what those fixes cost.
//
// Each is timed over 120 steps of 1/60 s in three phases of the pile: "falling" (every box in
// free flight, high above the floor), "contact" (a loose pile of staggered layers settling, every
// box awake and touching others) and "asleep" (columns resting on the floor, timed once every
// box has fallen asleep). The build and the first step are not timed: the layer hands new
// bodies to Bullet in its first step, where the raw program adds them while building. Time is the
// thread's CPU time, so other work on the shared machine does not count; each variant runs several
// times, interleaved, and the fastest run of each counts.
//
// The joint scenes (a chain of 100 links, 10 ragdolls) run the same way beside the piles
// (JointBench.h).
//
// A fourth variant, "profiled", is the layer's pile with its world's steps timed by phase
// (engine/NewtonProfile.h), on piles of 1,000 boxes: the summary gives what the timing costs in
// each phase against the layer's pile, and that both simulate the same.
//
// Options: those of Google Benchmark, --quick (one short run of each variant, see Register) and
// --count.
//
// With --count the program times nothing: run under callgrind (bench/engine_instructions does),
// it counts the instructions of the same timed steps for each variant and phase on a pile of
// 1,000 boxes and hands each count to callgrind as a profile of its own, named "<variant>
// <phase> <boxes> <steps>". Counts do not vary from run to run, where times on a shared machine do
// by more than the few per cent a change to the step is judged by.
#include "PileScene.h"

#include "BenchSupport.h"
#include "JointBench.h"

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

// The engine layer's private headers (engine/detail/) are for src/engine alone; this benchmark is
// the one exception outside it: its raw Bullet pile uses the layer's own contact solver and
// continuous-collision settings, so that both sides simulate the same.
#include "engine/detail/ContactSolver.h"
#include "engine/detail/EngineRecords.h"

#include "engine/NewtonProfile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace pile;

// ---- through Bullet alone --------------------------------------------------------------------

// Settings: the layer's (its contact solver and continuous collision) or the previous ones.
enum class Settings { Layer, Previous };

template <Settings Chosen> class RawPile {
public:
  RawPile(int count, Phase phase)
      : Solver(Chosen == Settings::Layer ? std::make_unique<engine::ContactSolver>()
                                         : std::make_unique<btSequentialImpulseConstraintSolver>()),
        Dispatcher(&Configuration), World(&Dispatcher, &Broadphase, Solver.get(), &Configuration) {
    World.setGravity(btVector3(0, -kGravity, 0));
    Add(btVector3(kFloorWidth / 2, kFloorThickness / 2, kFloorWidth / 2),
        btVector3(0, kFloorCentreY, 0), 0.0);
    for (const TVector3& p : PilePositions(count, phase)) {
      Add(btVector3(kBox / 2, kBox / 2, kBox / 2), btVector3(p.x, p.y, p.z), kMass);
    }
  }
  ~RawPile() {
    for (auto& body : Bodies) {
      World.removeRigidBody(body.get());
    }
  }
  RawPile(const RawPile&) = delete;
  RawPile& operator=(const RawPile&) = delete;

  void Step() { World.stepSimulation(kStep, 0, kStep); }
  double Height() const { return Bodies.back()->getWorldTransform().getOrigin().y(); }
  bool Asleep() {
    Step();
    return std::none_of(Bodies.begin(), Bodies.end(), [](const auto& b) { return b->isActive(); });
  }

private:
  // Each body gets its own shape, as each of the framework's cubes makes its own collision.
  void Add(const btVector3& halfExtents, const btVector3& position, double mass) {
    Shapes.push_back(std::make_unique<btBoxShape>(halfExtents));
    btCollisionShape* shape = Shapes.back().get();
    const double i = BoxInertia(mass);
    const btVector3 inertia(i, i, i);
    States.push_back(
        std::make_unique<btDefaultMotionState>(btTransform(btQuaternion::getIdentity(), position)));
    btRigidBody::btRigidBodyConstructionInfo info(mass, States.back().get(), shape, inertia);
    info.m_friction = std::sqrt(kContactFriction);
    info.m_restitution = 0.0;
    info.m_angularDamping = kAngularDamping;
    info.m_linearSleepingThreshold = kLinearSleep;
    info.m_angularSleepingThreshold = kAngularSleep;
    Bodies.push_back(std::make_unique<btRigidBody>(info));
    if (Chosen == Settings::Layer) {
      engine::SetContinuousCollision(*Bodies.back(), halfExtents);
    }
    World.addRigidBody(Bodies.back().get());
  }

  // With the layer's settings, the layer's solver (Bullet's, with Coulomb's limit kept for
  // unloaded contacts and more iterations for widely differing masses), so that both variants
  // simulate the same thing.
  std::unique_ptr<btSequentialImpulseConstraintSolver> Solver;
  btDefaultCollisionConfiguration Configuration;
  btCollisionDispatcher Dispatcher;
  btDbvtBroadphase Broadphase;
  btDiscreteDynamicsWorld World;
  std::vector<std::unique_ptr<btBoxShape>> Shapes;
  std::vector<std::unique_ptr<btDefaultMotionState>> States;
  std::vector<std::unique_ptr<btRigidBody>> Bodies;
};

// ---- through the layer, profiled -------------------------------------------------------------

// The layer's pile with every step timed by phase.
class ProfiledPile : public LayerPile {
public:
  ProfiledPile(int count, Phase phase) : LayerPile(count, phase) {
    ext::NewtonWorldSetProfiling(EngineWorld(), 1);
  }
};

// ---- runs and summary ------------------------------------------------------------------------

// Fastest seconds per step seen, and the last box's height after the timed steps, by variant,
// phase and pile size. Equal heights show that both ran the very same simulation.
using RunKey = std::tuple<std::string, Phase, int>;
std::map<RunKey, double> g_best;
std::map<RunKey, double> g_height;
bool g_settled = true;

template <class Pile> void StepPile(benchmark::State& state, const std::string& variant) {
  const int count = static_cast<int>(state.range(0));
  const Phase phase = kPhases[state.range(1)];
  for (auto _ : state) {
    Pile pile(count, phase);
    pile.Step();
    if (phase == Phase::Asleep && !Settle(pile)) {
      g_settled = false;
    }
    const double start = ThreadSeconds();
    TimedSteps(pile);
    const double elapsed = ThreadSeconds() - start;
    state.SetIterationTime(elapsed);
    // Kept, so the steps cannot be optimised away. (Google Benchmark 1.7's DoNotOptimize
    // mixes up registers for a double with GCC 12 here, so it is not used.)
    const RunKey key{variant, phase, count};
    g_height[key] = pile.Height();
    double& best = g_best.try_emplace(key, std::numeric_limits<double>::max()).first->second;
    best = std::min(best, elapsed / kTimedSteps);
  }
  state.counters["steps_per_s"] =
      benchmark::Counter(kTimedSteps, benchmark::Counter::kIsIterationInvariantRate);
}

// Registers one variant for a pile size and phase.
template <class Pile>
void Add(const char* name, const char* variant, int count, int phase, int iterations) {
  benchsupport::RegisterPileRun(
      name, [variant](benchmark::State& s) { StepPile<Pile>(s, variant); }, count, phase,
      iterations);
}

// `quick`: one pile of 1,000 boxes per variant and phase, once; short enough to run under
// callgrind and compare instruction counts (see TimedSteps). The previous settings run in the
// contact phase only.
void Register(bool quick) {
  for (const int count : {1000, 5000}) {
    if (quick && count != 1000) {
      continue;
    }
    const int iterations = quick ? 1 : count == 1000 ? 3 : 1;
    const int rounds = quick ? 1 : count == 1000 ? 7 : 5;
    for (int phase = 0; phase < 3; ++phase) {
      for (int round = 0; round < rounds; ++round) {
        Add<LayerPile>("EngineLayerPile", "layer", count, phase, iterations);
        Add<RawPile<Settings::Layer>>("RawBulletPile", "raw", count, phase, iterations);
        if (kPhases[phase] == Phase::Contact) {
          Add<RawPile<Settings::Previous>>("RawBulletPilePreviousSettings", "previous", count,
                                           phase, iterations);
        }
        if (count == 1000) {
          Add<ProfiledPile>("EngineLayerPileProfiled", "profiled", count, phase, iterations);
        }
      }
    }
  }
}

void PrintSummary() {
  std::printf("\n%-8s %-8s %18s %18s %10s\n", "boxes", "phase", "layer steps/s",
              "raw Bullet steps/s", "layer/raw");
  bool same = true;
  for (const int count : {1000, 5000}) {
    for (const Phase phase : kPhases) {
      const auto layer = g_best.find({"layer", phase, count});
      const auto raw = g_best.find({"raw", phase, count});
      if (layer == g_best.end() || raw == g_best.end()) {
        continue;
      }
      const double ratio = layer->second / raw->second;
      std::printf("%-8d %-8s %18.1f %18.1f %9.3fx  (layer costs %+.1f%%)\n", count,
                  PhaseName(phase), 1.0 / layer->second, 1.0 / raw->second, ratio,
                  (ratio - 1.0) * 100.0);
      same = same && g_height[{"layer", phase, count}] == g_height[{"raw", phase, count}];
    }
  }
  std::printf("same simulation in both (last box's height identical): %s\n", same ? "yes" : "NO");
  if (!g_settled) {
    std::printf("NOTE: a pile of the asleep phase did not fall asleep within a minute\n");
  }

  // The fixes' own cost: raw Bullet with the layer's settings against the previous settings.
  std::printf("\n%-8s %18s %22s %10s\n", "boxes", "raw steps/s", "previous settings s/s",
              "raw/prev");
  for (const int count : {1000, 5000}) {
    const auto raw = g_best.find({"raw", Phase::Contact, count});
    const auto previous = g_best.find({"previous", Phase::Contact, count});
    if (raw == g_best.end() || previous == g_best.end()) {
      continue;
    }
    const double ratio = raw->second / previous->second;
    std::printf("%-8d %18.1f %22.1f %9.3fx  (the fixes cost %+.1f%%, contact phase)\n", count,
                1.0 / raw->second, 1.0 / previous->second, ratio, (ratio - 1.0) * 100.0);
  }

  // Profiling on against off, through the layer.
  std::printf("\n%-8s %-8s %18s %18s %10s\n", "boxes", "phase", "profiled steps/s", "layer steps/s",
              "on/off");
  bool sameProfiled = true;
  for (const Phase phase : kPhases) {
    const auto profiled = g_best.find({"profiled", phase, 1000});
    const auto layer = g_best.find({"layer", phase, 1000});
    if (profiled == g_best.end() || layer == g_best.end()) {
      continue;
    }
    const double ratio = profiled->second / layer->second;
    std::printf("%-8d %-8s %18.1f %18.1f %9.3fx  (profiling costs %+.1f%%)\n", 1000,
                PhaseName(phase), 1.0 / profiled->second, 1.0 / layer->second, ratio,
                (ratio - 1.0) * 100.0);
    sameProfiled =
        sameProfiled && g_height[{"profiled", phase, 1000}] == g_height[{"layer", phase, 1000}];
  }
  std::printf("same simulation profiled (last box's height identical): %s\n",
              sameProfiled ? "yes" : "NO");
}

// --count: one variant's timed steps in one phase, counted alone. Returns the last box's height
// after them.
template <class Pile> double CountSteps(const char* variant, int count, Phase phase) {
  Pile pile(count, phase);
  pile.Step();
  if (phase == Phase::Asleep && !Settle(pile)) {
    std::printf("NOTE: the %s pile did not fall asleep within a minute\n", variant);
  }
  benchsupport::Counted(std::string(variant) + " " + PhaseName(phase) + " " +
                            std::to_string(count) + " " + std::to_string(kTimedSteps),
                        [&pile] { TimedSteps(pile); });
  return pile.Height();
}

void CountAll() {
  constexpr int count = 1000;
  bool same = true;
  for (const Phase phase : kPhases) {
    const double layer = CountSteps<LayerPile>("layer", count, phase);
    const double raw = CountSteps<RawPile<Settings::Layer>>("raw", count, phase);
    same = same && layer == raw;
    if (phase == Phase::Contact) {
      CountSteps<RawPile<Settings::Previous>>("previous", count, phase);
      same = same && CountSteps<ProfiledPile>("profiled", count, phase) == layer;
    }
  }
  std::printf("NOTE: same simulation in all (last box's height identical): %s\n",
              same ? "yes" : "NO");
}

} // namespace

int main(int argc, char** argv) {
  // Bullet alone waits this long before a body sleeps (the layer keeps its own delay).
  gDeactivationTime = kSleepSeconds;
  if (argc == 2 && std::string(argv[1]) == "--count") {
    if (!benchsupport::CountingUnderCallgrind("engine_bench", "engine_instructions")) {
      return 1;
    }
    CountAll();
    return 0;
  }
  const bool quick = benchsupport::TakeQuickOption(argc, argv);
  Register(quick);
  jointbench::Register(quick);
  if (!benchsupport::RunRegistered(argc, argv)) {
    return 1;
  }
  PrintSummary();
  jointbench::PrintSummary();
  return 0;
}
