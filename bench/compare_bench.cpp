// What comparing variants costs: K worlds of one scene stepped by the manager's Update with a
// divergence tracker (StepTaken from every world's step observer, Collect after every update),
// against one world of the scene stepped alone. The claim: K variants with the tracker take at
// most K times one world's steps plus 5%.
//
// Each run builds the scene in one world through the scene library and times kFrames updates
// of 1/60 s (one step each), then builds it in K worlds with the tracker and times the same
// frames; it reports ratio = time(K with tracker) / (K x time(one world)), and the same K worlds
// timed without the tracker, which tells the tracker's part from what K worlds in one manager
// cost by themselves (caches shared by more bodies). While moving, the K worlds without the
// tracker are a build of their own; once asleep they are the tracker's worlds, timed in turn
// without and with it (kAsleepTurns times, the fastest of each counting), since two builds of a
// sleeping scene differ in their memory's layout by more than the tracker costs. Then, with the K
// worlds as they ended, it times the tracker alone: StepTaken of every variant and a Collect,
// kFrames times, without stepping, and reports its cost per variant step. Without a step no
// world's motion stamp changes, so in the moving phase the tracker is told to read every step
// (every body is read and compared as after a step in which bodies moved); in the asleep phase
// it runs as it does after a step of sleeping bodies, which it does not read again.
//
// Phases: "moving" times the first frames after the build (the pile and the stack land and
// settle, the demo's cubes fall); "asleep" times them once every body of every world has
// fallen asleep, when a step costs little and the tracker's share is largest.
//
// Time is the thread's CPU time (everything runs on the calling thread), so other work on the
// shared machine does not count; each case runs several times, interleaved, and the fastest
// run of each kind counts. A round times every kind once; a case whose frames are short (the
// demo's 120 frames take a fraction of a millisecond, where one interruption of the thread
// weighs more than the tracker) runs round after round, the two K-world kinds taking turns to
// go first, for about a quarter of a second in all.
//
// Time on a shared machine varies by a few per cent from run to run, and K worlds of a large
// scene do not share the caches that one world has to itself. With --count the program times
// nothing: run under callgrind (bench/compare_instructions does), it counts the instructions
// of the same frames, one world, K worlds and K worlds with the tracker in turn, and hands
// each count to callgrind as a profile of its own, named "<scene> <phase> K=<k> <kind>".
//
// Options: those of Google Benchmark, --quick (one run of each case, pile:300 in place of
// pile:1000) and --count.
#include "PileScene.h"
#include "compare/Divergence.h"
#include "engine/NewtonStats.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "scenes/SceneLibrary.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr int kFrames = 120;
constexpr int kAsleepTurns = 7;
constexpr double kRoundSeconds = 0.25;
constexpr int kMaxRounds = 400;
constexpr double kFrame = 1.0 / 60.0;

enum class Phase { Moving, Asleep };

struct TCase {
  std::string Scene;
  Phase When;
};
std::vector<TCase> g_cases;

const char* PhaseName(Phase phase) {
  return phase == Phase::Moving ? "moving" : "asleep";
}

bool AllAsleep() {
  for (std::int32_t w = 0; w < GlobalNewton->WorldCount(); ++w) {
    const TNewtonWorld* world = GlobalNewton->GetWorld(static_cast<std::uint32_t>(w));
    for (std::size_t i = 0; i < world->ObjectCount(); ++i) {
      const TNewtonObject* object = world->GetObject(i);
      if (object != nullptr && object->FBody != nullptr && ext::NewtonBodyGetAwake(object->FBody)) {
        return false;
      }
    }
  }
  return true;
}

// A manager with `count` worlds of the scene, stepped once (the engine takes new bodies in at
// its first step), and for the asleep phase until every body sleeps.
std::vector<TNewtonWorld*> Build(const TCase& c, int count, bool& settled) {
  CreateNewton(nullptr, nullptr, nullptr);
  GlobalNewton->Running = 1;
  std::string error;
  const std::optional<scenes::TScene> scene = scenes::MakeScene(c.Scene, error);
  std::vector<TNewtonWorld*> worlds;
  for (int k = 0; k < count; ++k) {
    const std::u16string name = u"Variant" + std::u16string(1, static_cast<char16_t>(u'1' + k));
    TNewtonWorld* world = GlobalNewton->AddWorld(name.c_str(), 1);
    world->StepTime = kFrame;
    scenes::BuildScene(*scene, *world);
    worlds.push_back(world);
  }
  GlobalNewton->Update(kFrame);
  if (c.When == Phase::Asleep) {
    int frames = 0;
    while (!AllAsleep() && frames++ < 3600) {
      GlobalNewton->Update(kFrame);
    }
    settled = settled && AllAsleep();
  }
  return worlds;
}

// The frames that are timed (and counted): the manager's Update of every world, and with a
// tracker its Collect after each.
void Frames(int frames) {
  for (int i = 0; i < frames; ++i) {
    GlobalNewton->Update(kFrame);
  }
}

void TrackedFrames(int frames, compare::TDivergenceTracker& tracker) {
  for (int i = 0; i < frames; ++i) {
    GlobalNewton->Update(kFrame);
    tracker.Collect();
  }
}

struct TObserved {
  compare::TDivergenceTracker* Tracker = nullptr;
  std::size_t Variant = 0;
};

void Observer(TNewtonWorld& /*world*/, void* context) {
  const auto* observed = static_cast<const TObserved*>(context);
  observed->Tracker->StepTaken(observed->Variant);
}

// A divergence tracker on the worlds, told of every step while observing.
class TTracked {
public:
  explicit TTracked(const std::vector<TNewtonWorld*>& worlds)
      : Worlds(worlds), Tracker(worlds, compare::kDefaultTolerance), Observed(worlds.size()) {
    for (std::size_t k = 0; k < worlds.size(); ++k) {
      Observed[k] = {&Tracker, k};
      worlds[k]->StepObserverContext = &Observed[k];
    }
  }
  TTracked(const TTracked&) = delete;
  TTracked& operator=(const TTracked&) = delete;

  void Observe(bool on) {
    for (TNewtonWorld* world : Worlds) {
      world->StepObserver = on ? &Observer : nullptr;
    }
  }

  std::vector<TNewtonWorld*> Worlds;
  compare::TDivergenceTracker Tracker;
  std::vector<TObserved> Observed;
};

// Fastest seconds per frame by (case, K): K = 1 is one world without a tracker.
std::map<std::tuple<std::size_t, int>, double> g_best;
// Fastest seconds per frame of K worlds without the tracker.
std::map<std::tuple<std::size_t, int>, double> g_bare;
// Fastest tracker-only seconds per variant step by (case, K).
std::map<std::tuple<std::size_t, int>, double> g_tracker;
bool g_settled = true;

void Keep(std::map<std::tuple<std::size_t, int>, double>& best, std::size_t c, int k,
          double seconds) {
  double& kept = best.try_emplace({c, k}, std::numeric_limits<double>::max()).first->second;
  kept = std::min(kept, seconds);
}

// The calling thread's CPU seconds that run() takes.
template <class Run> double SecondsOf(Run run) {
  const double from = pile::ThreadSeconds();
  run();
  return pile::ThreadSeconds() - from;
}

// One round of a case: one world, K worlds without and K worlds with the tracker, and the
// tracker alone; each time is kept when it is the fastest of its kind so far. `bareFirst`
// says which of the K-world kinds runs first. Returns the seconds per frame of K worlds with
// the tracker.
double Round(std::size_t c, int variants, bool bareFirst) {
  const TCase& which = g_cases[c];
  const auto frames = [] { return SecondsOf([] { Frames(kFrames); }) / kFrames; };
  Build(which, 1, g_settled);
  const double one = frames();
  FreeNewton();

  // The K worlds without the tracker: what K worlds cost in one manager by themselves. Moving
  // worlds cannot be timed twice over the same frames: these are built apart.
  const auto bareWorlds = [&] {
    Build(which, variants, g_settled);
    const double seconds = frames();
    FreeNewton();
    return seconds;
  };
  double bare = 0.0;
  if (which.When == Phase::Moving && bareFirst) {
    bare = bareWorlds();
  }

  TTracked tracked(Build(which, variants, g_settled));
  const auto withTracker = [&] {
    tracked.Observe(true);
    const double seconds = SecondsOf([&] { TrackedFrames(kFrames, tracked.Tracker); });
    tracked.Observe(false);
    return seconds / kFrames;
  };
  double many = 0.0;
  if (which.When == Phase::Moving) {
    many = withTracker();
  } else {
    // Asleep, nothing moves: the same worlds are timed in turn without and with the tracker,
    // so that both run the same steps in the same memory.
    bare = many = std::numeric_limits<double>::max();
    for (int turn = 0; turn < kAsleepTurns; ++turn) {
      bare = std::min(bare, frames());
      many = std::min(many, withTracker());
    }
  }

  // The tracker alone, on the worlds as they ended.
  compare::TDivergenceTracker& tracker = tracked.Tracker;
  tracker.SetReadEveryStep(which.When == Phase::Moving);
  const double own = SecondsOf([&] {
                       for (int i = 0; i < kFrames; ++i) {
                         for (std::size_t k = 0; k < tracked.Worlds.size(); ++k) {
                           tracker.StepTaken(k);
                         }
                         tracker.Collect();
                       }
                     }) /
                     (kFrames * variants);
  FreeNewton();
  if (which.When == Phase::Moving && !bareFirst) {
    bare = bareWorlds();
  }

  Keep(g_best, c, 1, one);
  Keep(g_best, c, variants, many);
  Keep(g_bare, c, variants, bare);
  Keep(g_tracker, c, variants, own);
  return many;
}

void CompareVariants(benchmark::State& state) {
  const auto c = static_cast<std::size_t>(state.range(0));
  const int variants = static_cast<int>(state.range(1));
  for (auto _ : state) {
    // Rounds until they have taken kRoundSeconds in all, builds included (see the top): a
    // large scene, or one that is built until it sleeps, takes one.
    double tracked = 0.0;
    const double round = SecondsOf([&] { tracked = Round(c, variants, true); });
    const int rounds =
        std::clamp(static_cast<int>(kRoundSeconds / std::max(round, 1e-9)), 1, kMaxRounds);
    for (int r = 1; r < rounds; ++r) {
      tracked = std::min(tracked, Round(c, variants, r % 2 == 0));
    }
    state.SetIterationTime(tracked * kFrames);
    const auto one = g_best.at({c, 1});
    const auto many = g_best.at({c, variants});
    state.counters["ratio"] = many / (variants * one);
    state.counters["ratio_to_bare"] = many / g_bare.at({c, variants});
    state.counters["one_world_ms"] = one * 1e3;
    state.counters["tracker_us_per_step"] = g_tracker.at({c, variants}) * 1e6;
    state.counters["rounds"] = rounds;
  }
}

void PrintSummary() {
  std::printf("\n%-10s %-7s %2s %10s %10s %11s %7s %7s %8s %11s %7s\n", "scene", "phase", "K",
              "one ms", "K bare ms", "K+track ms", "ratio", "bare", "to bare", "tracker us",
              "share");
  for (std::size_t c = 0; c < g_cases.size(); ++c) {
    const auto one = g_best.find({c, 1});
    for (const int k : {2, 4}) {
      const auto many = g_best.find({c, k});
      const auto bare = g_bare.find({c, k});
      const auto own = g_tracker.find({c, k});
      if (one == g_best.end() || many == g_best.end() || bare == g_bare.end() ||
          own == g_tracker.end()) {
        continue;
      }
      const double ratio = many->second / (k * one->second);
      std::printf("%-10s %-7s %2d %10.4f %10.4f %11.4f %7.3f %7.3f %8.3f %11.2f %6.1f%%  %s\n",
                  g_cases[c].Scene.c_str(), PhaseName(g_cases[c].When), k, one->second * 1e3,
                  bare->second * 1e3, many->second * 1e3, ratio, bare->second / (k * one->second),
                  many->second / bare->second, own->second * 1e6, own->second / one->second * 100.0,
                  ratio <= 1.05 ? "" : "(above 1.05)");
    }
  }
  std::printf(
      "ratio = time(K worlds with the tracker) / (K x time(one world)); the claim is at most "
      "1.05.\nbare = time(K worlds without the tracker) / (K x time(one world)): the engine's "
      "own cost of K worlds.\nto bare = time(K worlds with the tracker) / time(K worlds without "
      "it).\n"
      "tracker us = the tracker alone per variant step (StepTaken and its share of Collect); "
      "share = that / one world's step.\n");
  if (!g_settled) {
    std::printf("NOTE: a scene of the asleep phase did not fall asleep within a minute\n");
  }
}

int CountInstructions() {
  if (!benchsupport::CountingUnderCallgrind("compare_bench", "compare_instructions")) {
    return 2;
  }
  for (const TCase& which : g_cases) {
    const std::string label = which.Scene + " " + PhaseName(which.When);
    Build(which, 1, g_settled);
    benchsupport::Counted(label + " K=1 one", [] { Frames(kFrames); });
    FreeNewton();
    for (const int k : {2, 4}) {
      const std::string named = label + " K=" + std::to_string(k);
      Build(which, k, g_settled);
      benchsupport::Counted(named + " bare", [] { Frames(kFrames); });
      FreeNewton();
      TTracked tracked(Build(which, k, g_settled));
      tracked.Observe(true);
      benchsupport::Counted(named + " tracked", [&] { TrackedFrames(kFrames, tracked.Tracker); });
      FreeNewton();
    }
  }
  if (!g_settled) {
    std::printf("NOTE: a scene of the asleep phase did not fall asleep within a minute\n");
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const bool quick = benchsupport::TakeQuickOption(argc, argv);
  const std::string pile = quick ? "pile:300" : "pile:1000";
  g_cases = {{pile, Phase::Moving},
             {pile, Phase::Asleep},
             {"stack:10", Phase::Moving},
             {"stack:10", Phase::Asleep},
             {"demo", Phase::Moving}};
  if (argc == 2 && std::string(argv[1]) == "--count") {
    return CountInstructions();
  }
  const int rounds = quick ? 1 : 3;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t c = 0; c < g_cases.size(); ++c) {
      for (const int k : {2, 4}) {
        benchsupport::RegisterTimedRun("CompareVariants", &CompareVariants,
                                       {static_cast<std::int64_t>(c), k}, {"case", "K"});
      }
    }
  }
  if (!benchsupport::RunRegistered(argc, argv)) {
    return 1;
  }
  PrintSummary();
  return 0;
}
