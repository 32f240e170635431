// Steps the pile of engine_bench (PileScene.h) through the engine layer and through ODE 0.16 in
// its double-precision build, in the same run, and prints milliseconds per step for both and the
// ratio ODE / layer: one world each, then two worlds each.
//
// The ODE scene is what a program on ODE alone would write for the same pile: world gravity
// -9.8 in y, QuickStep with 10 iterations (Bullet's solver, under the layer, does 10), a
// sweep-and-prune space, the same floor as a static box (10,000,000 x 0.5 x 10,000,000, its top
// at y = -0.75), 50-unit boxes of mass 5 and, for every touching pair, up to 4 contacts of
// Coulomb friction 0.8 (a friction pyramid scaled by the normal force) and no bounce; ERP and CFM
// at ODE's defaults. The contact joints are made in the collision callback and emptied after each
// step; pairs in which no body is awake are not collided (their contacts would be thrown away).
// Angular velocity is damped as the layer damps it (keeping 80% per second) and bodies sleep by
// the layer's rule, slower than 0.25 units/s and 0.05 rad/s for 1 s, with one difference: ODE
// compares the speeds averaged over the last 10 steps (see kSleepSamples). A body touched by an
// awake one wakes up.
//
// One world: each engine runs the pile in the three phases of engine_bench, timed over 120 steps
// of 1/60 s by the thread's CPU time, so other work on the shared machine does not count.
//
// Two worlds: the pile built in two worlds of each engine. The layer steps them on two threads
// at once, one world per thread (the layer's thread rule: different worlds may be used on
// different threads at once); ODE steps them one after the other on one thread, world 1 then
// world 2 for each step. Both are timed by the wall clock from before the first of the 120 steps
// to after the last step of both worlds, since the threaded case uses two cores and the CPU
// time of one thread would not show it; a step here is one step of both worlds. Wall time
// counts whatever else the machine runs meanwhile, so these figures want an otherwise idle
// machine. Each layer world is built, stepped once and settled on a thread of its own; two
// new threads then run the timed steps (starting them costs microseconds against steps of
// milliseconds). The first time each pile size and phase runs, the same two layer worlds are
// also stepped one after the other on one thread, and every body's matrix of the threaded run
// is compared with it byte for byte. The table also shows the CPU time per step of the busier
// of the layer's two threads ("thread CPU"): the cost of one world while the other runs beside
// it, which other work on the machine hardly changes.
//
// The builds, the first step and the settling of the asleep phase are not timed. Each variant
// runs several times, interleaved, and the fastest run of each counts.
//
// Balls: the same 1,000 places in the contact phase, each box a ball 50 across (mass 5): one
// world each, a heap of balls settling (ODE: dCreateSphere with a sphere's mass).
//
// Options: those of Google Benchmark, and --quick (one run of each variant on 1,000 boxes).
#include "PileScene.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <ode/ode.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

namespace {

using namespace pile;

static_assert(std::is_same_v<dReal, double>, "ODE must be its double-precision build (dDOUBLE)");

// ---- through ODE ---------------------------------------------------------------------------

constexpr int kSolverIterations = 10;
constexpr int kContactsPerPair = 4;
// ODE's sleep rule looks at the speeds averaged over this many steps. With 1 (the speeds of
// the step alone) the standing columns never fall asleep: QuickStep's 10 iterations leave
// them jittering at up to 0.5-0.8 units/s for a minute and more, while the averages of 10
// steps fall below 0.1 units/s (under the threshold) within 10 s.
constexpr int kSleepSamples = 10;

class OdePile {
public:
  OdePile(int count, Phase phase, Shape shape = Shape::Box)
      : World(dWorldCreate()), Space(dSweepAndPruneSpaceCreate(nullptr, dSAP_AXES_XZY)),
        Contacts(dJointGroupCreate(0)) {
    // QuickStep visits the contacts in an order shuffled by ODE's one random generator of the
    // process: seeded afresh, every run of a variant simulates the same.
    dRandSetSeed(0);
    dWorldSetGravity(World, 0, -kGravity, 0);
    dWorldSetQuickStepNumIterations(World, kSolverIterations);
    // Bullet damps by (1 - d)^dt each step, ODE by (1 - scale): the same per step.
    dWorldSetAngularDamping(World, 1.0 - std::pow(1.0 - kAngularDamping, kStep));
    dWorldSetAngularDampingThreshold(World, 0.0);
    dWorldSetAutoDisableFlag(World, 1);
    dWorldSetAutoDisableLinearThreshold(World, kLinearSleep);
    dWorldSetAutoDisableAngularThreshold(World, kAngularSleep);
    dWorldSetAutoDisableAverageSamplesCount(World, kSleepSamples);
    dWorldSetAutoDisableTime(World, kSleepSeconds);
    dWorldSetAutoDisableSteps(World, static_cast<int>(std::lround(kSleepSeconds / kStep)));

    dGeomID floor = dCreateBox(Space, kFloorWidth, kFloorThickness, kFloorWidth);
    dGeomSetPosition(floor, 0, kFloorCentreY, 0);
    dMass mass;
    if (shape == Shape::Ball) {
      dMassSetSphereTotal(&mass, kMass, kBox / 2);
    } else {
      dMassSetBoxTotal(&mass, kMass, kBox, kBox, kBox);
    }
    for (const TVector3& p : PilePositions(count, phase)) {
      dBodyID body = dBodyCreate(World);
      dBodySetMass(body, &mass);
      dBodySetPosition(body, p.x, p.y, p.z);
      dGeomSetBody(shape == Shape::Ball ? dCreateSphere(Space, kBox / 2)
                                        : dCreateBox(Space, kBox, kBox, kBox),
                   body);
      Bodies.push_back(body);
    }
  }
  ~OdePile() {
    dJointGroupDestroy(Contacts);
    dSpaceDestroy(Space); // and its geoms
    dWorldDestroy(World); // and its bodies
  }
  OdePile(const OdePile&) = delete;
  OdePile& operator=(const OdePile&) = delete;

  void Step() {
    dSpaceCollide(Space, this, &OdePile::Touch);
    dWorldQuickStep(World, kStep);
    dJointGroupEmpty(Contacts);
  }
  double Height() const { return dBodyGetPosition(Bodies.back())[1]; }
  bool Asleep() {
    Step();
    return std::none_of(Bodies.begin(), Bodies.end(), [](dBodyID b) { return dBodyIsEnabled(b); });
  }

private:
  static void Touch(void* data, dGeomID a, dGeomID b) {
    auto* pile = static_cast<OdePile*>(data);
    dBodyID bodyA = dGeomGetBody(a);
    dBodyID bodyB = dGeomGetBody(b);
    const bool awakeA = bodyA != nullptr && dBodyIsEnabled(bodyA);
    const bool awakeB = bodyB != nullptr && dBodyIsEnabled(bodyB);
    if (!awakeA && !awakeB) {
      return;
    }
    dContact contacts[kContactsPerPair] = {};
    const int found = dCollide(a, b, kContactsPerPair, &contacts[0].geom, sizeof(dContact));
    for (int i = 0; i < found; ++i) {
      contacts[i].surface.mode = dContactApprox1;
      contacts[i].surface.mu = kContactFriction;
      dJointID joint = dJointCreateContact(pile->World, pile->Contacts, &contacts[i]);
      dJointAttach(joint, bodyA, bodyB);
    }
  }

  dWorldID World;
  dSpaceID Space;
  dJointGroupID Contacts;
  std::vector<dBodyID> Bodies;
};

// ---- runs -------------------------------------------------------------------------------------

// Two piles stepped one after the other, world 1 then world 2 for each step.
template <class Pile> struct PilePair {
  Pile First, Second;
  PilePair(int count, Phase phase) : First(count, phase), Second(count, phase) {}
  void Step() {
    First.Step();
    Second.Step();
  }
};

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Fastest seconds per step seen, and the last box's height after the timed steps, by variant,
// phase and pile size.
using RunKey = std::tuple<std::string, Phase, int>;
std::map<RunKey, double> g_best;
std::map<RunKey, double> g_height;
std::set<RunKey> g_unsettled; // runs whose asleep pile did not fall asleep within a minute
// Whether the threaded layer's two worlds ended bit-identical to the same two stepped one after
// the other, by phase and pile size (checked once each).
std::map<std::tuple<Phase, int>, bool> g_identical;
// The threaded layer's CPU time per step of the busier of its two threads (fastest run), by
// phase and pile size: what a thread costs when both run at once, whatever else the machine
// does.
std::map<std::tuple<Phase, int>, double> g_threadBest;

void Keep(const RunKey& key, double secondsPerStep, double height) {
  g_height[key] = height;
  double& best = g_best.try_emplace(key, std::numeric_limits<double>::max()).first->second;
  best = std::min(best, secondsPerStep);
}

// The first step, and for the asleep phase the settling: not timed.
template <class Pile> bool Prepare(Pile& pile, Phase phase) {
  pile.Step();
  return phase != Phase::Asleep || Settle(pile);
}

void StepCounter(benchmark::State& state) {
  state.counters["steps_per_s"] =
      benchmark::Counter(kTimedSteps, benchmark::Counter::kIsIterationInvariantRate);
}

// One world, the thread's CPU time.
template <class Pile> void OneWorld(benchmark::State& state, const std::string& variant) {
  const int count = static_cast<int>(state.range(0));
  const Phase phase = kPhases[state.range(1)];
  const RunKey key{variant, phase, count};
  for (auto _ : state) {
    Pile pile(count, phase);
    if (!Prepare(pile, phase)) {
      g_unsettled.insert(key);
    }
    const double start = ThreadSeconds();
    TimedSteps(pile);
    const double elapsed = ThreadSeconds() - start;
    state.SetIterationTime(elapsed);
    // Kept, so the steps cannot be optimised away. (Google Benchmark 1.7's DoNotOptimize
    // mixes up registers for a double with GCC 12 here, so it is not used.)
    Keep(key, elapsed / kTimedSteps, pile.Height());
  }
  StepCounter(state);
}

// ODE's two worlds on this thread, one after the other; wall time.
void OdeTwoWorlds(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const Phase phase = kPhases[state.range(1)];
  const RunKey key{"ode x2", phase, count};
  for (auto _ : state) {
    PilePair<OdePile> piles(count, phase);
    const bool firstSettled = Prepare(piles.First, phase);
    if (!Prepare(piles.Second, phase) || !firstSettled) {
      g_unsettled.insert(key);
    }
    const double start = WallSeconds();
    TimedSteps(piles);
    const double elapsed = WallSeconds() - start;
    state.SetIterationTime(elapsed);
    Keep(key, elapsed / kTimedSteps, piles.Second.Height());
  }
  StepCounter(state);
}

// Runs work(0) and work(1) on two new threads at once and waits for both.
template <class Work> void OnTwoThreads(const Work& work) {
  std::thread first(work, 0);
  std::thread second(work, 1);
  first.join();
  second.join();
}

bool SameMatrices(const std::vector<TMatrix4>& a, const std::vector<TMatrix4>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(TMatrix4)) == 0;
}

// The layer's two worlds, each built, prepared and stepped on its own thread; wall time.
void LayerTwoWorlds(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const Phase phase = kPhases[state.range(1)];
  const RunKey key{"layer x2", phase, count};
  for (auto _ : state) {
    std::unique_ptr<LayerPile> piles[2];
    bool settled[2] = {true, true};
    OnTwoThreads([&](int i) {
      piles[i] = std::make_unique<LayerPile>(count, phase);
      settled[i] = Prepare(*piles[i], phase);
    });
    if (!settled[0] || !settled[1]) {
      g_unsettled.insert(key);
    }
    double threadSeconds[2] = {};
    const double start = WallSeconds();
    OnTwoThreads([&](int i) {
      const double threadStart = ThreadSeconds();
      TimedSteps(*piles[i]);
      threadSeconds[i] = ThreadSeconds() - threadStart;
    });
    const double elapsed = WallSeconds() - start;
    state.SetIterationTime(elapsed);
    Keep(key, elapsed / kTimedSteps, piles[1]->Height());
    double& busiest =
        g_threadBest.try_emplace({phase, count}, std::numeric_limits<double>::max()).first->second;
    busiest = std::min(busiest, std::max(threadSeconds[0], threadSeconds[1]) / kTimedSteps);

    if (g_identical.count({phase, count}) == 0) {
      PilePair<LayerPile> alone(count, phase);
      Prepare(alone.First, phase);
      Prepare(alone.Second, phase);
      TimedSteps(alone);
      g_identical[{phase, count}] = SameMatrices(piles[0]->Matrices(), alone.First.Matrices()) &&
                                    SameMatrices(piles[1]->Matrices(), alone.Second.Matrices());
    }
  }
  StepCounter(state);
}

// The pile of balls: the same places, each box a ball 50 across.
struct LayerBallPile : LayerPile {
  LayerBallPile(int count, Phase phase) : LayerPile(count, phase, Shape::Ball) {}
};
struct OdeBallPile : OdePile {
  OdeBallPile(int count, Phase phase) : OdePile(count, phase, Shape::Ball) {}
};

void LayerBalls(benchmark::State& state) {
  OneWorld<LayerBallPile>(state, "layer balls");
}

void OdeBalls(benchmark::State& state) {
  OneWorld<OdeBallPile>(state, "ode balls");
}

void LayerOneWorld(benchmark::State& state) {
  OneWorld<LayerPile>(state, "layer");
}

void OdeOneWorld(benchmark::State& state) {
  OneWorld<OdePile>(state, "ode");
}

void Add(const char* name, void (*run)(benchmark::State&), int count, int phase, int iterations) {
  benchsupport::RegisterPileRun(name, run, count, phase, iterations);
}

// `quick`: one pile of 1,000 boxes per variant and phase, once. Otherwise 5 rounds of 3 runs
// of each variant on 1,000 boxes and 3 rounds of one run on 5,000; each round goes through
// every size and phase, so a spell of other work on the machine spoils one round of each at
// most rather than every round of one.
void Register(bool quick) {
  const int roundCount = quick ? 1 : 5;
  for (int round = 0; round < roundCount; ++round) {
    for (const int count : {1000, 5000}) {
      const int rounds = quick ? (count == 1000 ? 1 : 0) : count == 1000 ? 5 : 3;
      const int iterations = quick ? 1 : count == 1000 ? 3 : 1;
      if (round >= rounds) {
        continue;
      }
      if (count == 1000) {
        // Balls in the contact phase: the pile settling into a heap.
        Add("EngineLayerBallPile", LayerBalls, count, 1, iterations);
        Add("OdeBallPile", OdeBalls, count, 1, iterations);
      }
      for (int phase = 0; phase < 3; ++phase) {
        Add("EngineLayerPile", LayerOneWorld, count, phase, iterations);
        Add("OdePile", OdeOneWorld, count, phase, iterations);
        Add("EngineLayerTwoWorldsTwoThreads", LayerTwoWorlds, count, phase, iterations);
        Add("OdeTwoWorldsOneThread", OdeTwoWorlds, count, phase, iterations);
      }
    }
  }
}

void PrintSummary() {
  std::printf("\nOne world, ms per step (thread CPU time)\n");
  std::printf("%-8s %-8s %12s %12s %10s %14s %14s\n", "boxes", "phase", "layer", "ODE", "ODE/layer",
              "layer height", "ODE height");
  for (const int count : {1000, 5000}) {
    for (const Phase phase : kPhases) {
      const auto layer = g_best.find({"layer", phase, count});
      const auto ode = g_best.find({"ode", phase, count});
      if (layer == g_best.end() || ode == g_best.end()) {
        continue;
      }
      std::printf("%-8d %-8s %12.3f %12.3f %9.2fx %14.2f %14.2f\n", count, PhaseName(phase),
                  layer->second * 1e3, ode->second * 1e3, ode->second / layer->second,
                  g_height[layer->first], g_height[ode->first]);
    }
  }

  const auto layerBalls = g_best.find({"layer balls", Phase::Contact, 1000});
  const auto odeBalls = g_best.find({"ode balls", Phase::Contact, 1000});
  if (layerBalls != g_best.end() && odeBalls != g_best.end()) {
    std::printf("\nOne world of 1,000 balls 50 across settling into a heap (the contact phase's "
                "places), ms per step (thread CPU time)\n");
    std::printf("%-8s %12s %12s %10s %14s %14s\n", "balls", "layer", "ODE", "ODE/layer",
                "layer height", "ODE height");
    std::printf("%-8d %12.3f %12.3f %9.2fx %14.2f %14.2f\n", 1000, layerBalls->second * 1e3,
                odeBalls->second * 1e3, odeBalls->second / layerBalls->second,
                g_height[layerBalls->first], g_height[odeBalls->first]);
  }

  std::printf("\nTwo worlds, ms per step of both (wall time): the layer on two threads, ODE one "
              "world after the other\n");
  std::printf("%-8s %-8s %12s %12s %10s %12s   %s\n", "boxes", "phase", "layer x2", "ODE x2",
              "ODE/layer", "thread CPU", "threaded layer == one after the other");
  for (const int count : {1000, 5000}) {
    for (const Phase phase : kPhases) {
      const auto layer = g_best.find({"layer x2", phase, count});
      const auto ode = g_best.find({"ode x2", phase, count});
      if (layer == g_best.end() || ode == g_best.end()) {
        continue;
      }
      const auto identical = g_identical.find({phase, count});
      std::printf("%-8d %-8s %12.3f %12.3f %9.2fx %12.3f   %s\n", count, PhaseName(phase),
                  layer->second * 1e3, ode->second * 1e3, ode->second / layer->second,
                  g_threadBest[{phase, count}] * 1e3,
                  identical == g_identical.end() ? "not checked"
                  : identical->second            ? "bit-identical"
                                                 : "DIFFERENT");
    }
  }
  for (const RunKey& key : g_unsettled) {
    std::printf("NOTE: %s, %d boxes: the asleep pile did not fall asleep within a minute\n",
                std::get<0>(key).c_str(), std::get<2>(key));
  }
}

} // namespace

int main(int argc, char** argv) {
  const bool quick = benchsupport::TakeQuickOption(argc, argv);
  // ODE is set up once for the process and used on this thread only.
  dInitODE2(0);
  dAllocateODEDataForThread(dAllocateMaskAll);
  if (dCheckConfiguration("ODE_double_precision") == 0) {
    std::fprintf(stderr, "peer_bench: the ODE library is not its double-precision build (%s)\n",
                 dGetConfiguration());
    return 1;
  }
  Register(quick);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    dCloseODE();
    return 1;
  }
  std::printf("ODE: %s\n", dGetConfiguration());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  dCloseODE();
  return 0;
}
