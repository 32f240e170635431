// Two worlds, each a pile of 2,000 cubes settling on the demo floor (engine_bench's pile in
// its contact phase), stepped through the
// framework: once one world after the other by the manager's Update, once on two threads at
// once by TParallelUpdate. Prints the wall time per frame of each, their ratio (the target is
// at most 0.6) and whether both ended bit for bit the same.
//
// Each frame is one Update of 1/60 s, one engine step per world. Timed: 120 frames while every
// cube is awake and in contact, after a first untimed frame. Wall time (steady_clock), since
// the point is two cores working at once; each variant runs several times, interleaved, and
// the fastest run counts. Run it on an otherwise idle machine with at least two cores.
//
// Options: those of Google Benchmark, and --quick (500 cubes per world, one run of each).
#include "PileScene.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "physics/Newton_Parallel.h"
#include "scenes/SceneLibrary.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kFrames = 120;
int g_cubes = 2000;

// A manager with two worlds, each holding the floor and the pile.
void BuildTwoPiles() {
  CreateNewton(nullptr, nullptr, nullptr);
  for (const char16_t* name : {u"Left", u"Right"}) {
    TNewtonWorld* world = GlobalNewton->AddWorld(name, 1);
    world->StepTime = 1.0 / 60;
    scenes::AddSceneObject(*GlobalNewton, world,
                           {u"NewtonCube", u"Floor", Vector3(0, 0, 0),
                            Vector3(10000000, 0.5, 10000000), Vector3(0, -1, 0), 0.0});
    for (const TVector3& at : pile::PilePositions(g_cubes, pile::Phase::Contact)) {
      scenes::AddSceneObject(*GlobalNewton, world,
                             {u"NewtonCube", u"Cube", Vector3(0, -9.8, 0),
                              Vector3(pile::kBox, pile::kBox, pile::kBox), at, pile::kMass});
    }
  }
  GlobalNewton->Running = 1;
}

std::vector<double> Matrices() {
  std::vector<double> all;
  for (std::int32_t w = 0; w < GlobalNewton->WorldCount(); ++w) {
    const TNewtonWorld* world = GlobalNewton->GetWorld(static_cast<std::uint32_t>(w));
    for (std::size_t i = 0; i < world->ObjectCount(); ++i) {
      const TNewtonObject* object = world->GetObject(i);
      all.insert(all.end(), object->FMatrix.data(), object->FMatrix.data() + 16);
    }
  }
  return all;
}

std::map<int, double> g_best; // threads -> fastest seconds per frame
std::map<int, std::vector<double>> g_final;

void StepPiles(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  TParallelUpdate parallel(threads);
  for (auto _ : state) {
    BuildTwoPiles();
    parallel.Update(*GlobalNewton, 1.0 / 60);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
      parallel.Update(*GlobalNewton, 1.0 / 60);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count());
    double& best = g_best.try_emplace(threads, std::numeric_limits<double>::max()).first->second;
    best = std::min(best, elapsed.count() / kFrames);
    g_final[threads] = Matrices();
    FreeNewton();
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(kFrames, benchmark::Counter::kIsIterationInvariantRate);
}

void PrintSummary() {
  const auto one = g_best.find(1);
  const auto two = g_best.find(2);
  if (one == g_best.end() || two == g_best.end()) {
    return;
  }
  const double ratio = two->second / one->second;
  std::printf("\n2 worlds x %d cubes: one after the other %.2f ms/frame, on 2 threads %.2f "
              "ms/frame\n",
              g_cubes, one->second * 1e3, two->second * 1e3);
  std::printf("2 threads / 1 thread = %.3f (target at most 0.6; %u hardware threads here)\n", ratio,
              std::thread::hardware_concurrency());
  const bool same =
      g_final[1].size() == g_final[2].size() &&
      std::memcmp(g_final[1].data(), g_final[2].data(), g_final[1].size() * sizeof(double)) == 0;
  std::printf("bit-identical results: %s\n", same ? "yes" : "NO");
}

} // namespace

int main(int argc, char** argv) {
  const bool quick = benchsupport::TakeQuickOption(argc, argv);
  if (quick) {
    g_cubes = 500;
  }
  const int rounds = quick ? 1 : 5;
  for (int round = 0; round < rounds; ++round) {
    for (const int threads : {1, 2}) {
      benchsupport::RegisterTimedRun("TwoPiles", &StepPiles, {threads}, {"threads"});
    }
  }
  if (!benchsupport::RunRegistered(argc, argv)) {
    return 1;
  }
  PrintSummary();
  return 0;
}
