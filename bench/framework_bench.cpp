// One engine step of 1,000 falling cubes, once through the framework (manager Update -> world
// -> engine -> the objects' callbacks) and once on the engine layer alone with the same
// bodies and the same forces (the callbacks of the engine's tests, which do the framework
// objects' work: the force fetches the engine's mass, the transform keeps a copy of the matrix).
// The two alternate over several runs; the summary prints the fastest run of each and the median,
// and the framework's cost relative to the bare engine layer.
//
// With --count the program times nothing: run under callgrind (bench/framework_instructions
// does), it counts the instructions of the same steps, through the framework and on the engine
// layer alone, and hands each count to callgrind as a profile of its own, named "<kind> <steps>
// <bodies>" (kind: framework or engine). Counts do not vary from run to run, where times on a
// shared machine do.
//
// Options: those of Google Benchmark, --quick (one short run of each) and --count.
#include "engine/NewtonImport.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"

#include "BenchSupport.h"
#include "support/EngineCallbacks.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 10; // 10 x 10 x 10 cubes
constexpr double kSpacing = 3.0;
constexpr double kCubeSize = 1.0;
constexpr double kCubeMass = 2.0;
// Gentle enough that the cubes stay inside the world box for every measured step, strong
// enough that they never fall asleep.
constexpr double kFall = -1.0;
constexpr int kStepsPerRun = 600;
constexpr int kRuns = 15;
// --quick: one short run of each (with --count: this many steps counted of each).
constexpr int kQuickSteps = 120;
constexpr double kFrame = 1.0 / 60;

TVector3 Position(int i) {
  return Vector3((i % kSide) * kSpacing, (i / kSide % kSide) * kSpacing,
                 (i / (kSide * kSide)) * kSpacing);
}

// ---- through the framework ---------------------------------------------------------------------

// The cubes as framework objects in one world of GlobalNewton, stepped by the manager.
class TThroughFramework {
public:
  TThroughFramework() {
    CreateNewton(nullptr, nullptr, nullptr);
    World = GlobalNewton->AddWorld(u"Bench", 1);
    World->StepTime = kFrame; // one engine step per Update of one frame
    for (int i = 0; i < kSide * kSide * kSide; ++i) {
      TNewtonObject* cube = GlobalNewton->CreateNewtonObject(u"NewtonCube", u"Cube", World);
      cube->SetGravity(Vector3(0, kFall, 0));
      cube->SetMass(kCubeMass);
      cube->SetSize(Vector3(kCubeSize, kCubeSize, kCubeSize));
      TMatrix4 matrix = IdentityMatrix;
      SetMatrixPosition(matrix, Position(i));
      cube->CreateObject(matrix);
    }
    GlobalNewton->Running = 1;
  }
  ~TThroughFramework() {
    benchmark::DoNotOptimize(World->GetObject(0)->FMatrix);
    FreeNewton();
  }
  TThroughFramework(const TThroughFramework&) = delete;
  TThroughFramework& operator=(const TThroughFramework&) = delete;

  void Step() { GlobalNewton->Update(kFrame); }

private:
  TNewtonWorld* World = nullptr;
};

// ---- the engine layer alone ---------------------------------------------------------------------

// The same cubes made and stepped on the engine layer alone, with the callbacks of the engine's
// tests: gravity times the engine's mass, the matrix copied.
class TEngineAlone {
public:
  TEngineAlone() : World(NewtonCreate(nullptr, nullptr)), Objects(kSide * kSide * kSide) {
    const TVector3 min = Vector3(-10000, -10000, -10000), max = Vector3(10000, 10000, 10000);
    NewtonSetWorldSize(World, &min.x, &max.x);
    const double inertia = (kCubeSize * kCubeSize + kCubeSize * kCubeSize) * kCubeMass / 12.0;
    for (std::size_t i = 0; i < Objects.size(); ++i) {
      PNewtonCollision box = NewtonCreateBox(World, kCubeSize, kCubeSize, kCubeSize, nullptr);
      testsupport::TGravityObject& object = Objects[i];
      object.Gravity = Vector3(0, kFall, 0);
      PNewtonBody body = NewtonCreateBody(World, box);
      NewtonBodySetTransformCallback(body, &testsupport::CopyMatrix);
      NewtonBodySetForceAndTorqueCallback(body, &testsupport::ApplyGravity);
      NewtonBodySetMassMatrix(body, kCubeMass, inertia, inertia, inertia);
      SetMatrixPosition(object.Matrix, Position(static_cast<int>(i)));
      NewtonBodySetMatrix(body, object.Matrix.data());
      NewtonBodySetUserData(body, &object);
      NewtonReleaseCollision(World, box);
    }
  }
  ~TEngineAlone() {
    benchmark::DoNotOptimize(Objects[0].Matrix);
    NewtonDestroy(World);
  }
  TEngineAlone(const TEngineAlone&) = delete;
  TEngineAlone& operator=(const TEngineAlone&) = delete;

  void Step() { NewtonUpdate(World, kFrame); }

private:
  PNewtonWorld World;
  std::vector<testsupport::TGravityObject> Objects;
};

template <class Cubes> void Stepped(benchmark::State& state) {
  Cubes cubes;
  for (auto _ : state) {
    cubes.Step();
  }
}

// --count: the steps of one kind, counted alone.
template <class Cubes> void CountSteps(const char* kind, int steps) {
  Cubes cubes;
  const std::string name =
      std::string(kind) + " " + std::to_string(steps) + " " + std::to_string(kSide * kSide * kSide);
  benchsupport::Counted(name, [&] {
    for (int i = 0; i < steps; ++i) {
      cubes.Step();
    }
  });
}

// Prints what the console reporter prints and keeps each run's CPU time per step.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        Times[run.run_name.function_name].push_back(run.GetAdjustedCPUTime());
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, std::vector<double>> Times;
};

double Fastest(const std::vector<double>& times) {
  return *std::min_element(times.begin(), times.end());
}

double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  const bool quick = benchsupport::TakeQuickOption(argc, argv);
  const int steps = quick ? kQuickSteps : kStepsPerRun;
  if (argc == 2 && std::string(argv[1]) == "--count") {
    if (!benchsupport::CountingUnderCallgrind("framework_bench", "framework_instructions")) {
      return 2;
    }
    // The engine layer first: the kind counted second finds the heap used, and its steps'
    // allocations (Bullet's, the same in both) then cost a little more (calloc clears reused
    // memory), an error that falls on the framework's side.
    CountSteps<TEngineAlone>("engine", steps);
    CountSteps<TThroughFramework>("framework", steps);
    return 0;
  }
  // Alternating runs, so a change in the machine's load hits both alike.
  const int runs = quick ? 1 : kRuns;
  for (int run = 0; run < runs; ++run) {
    benchmark::RegisterBenchmark("framework_1000_cubes", &Stepped<TThroughFramework>)
        ->Iterations(steps)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("engine_1000_cubes", &Stepped<TEngineAlone>)
        ->Iterations(steps)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto framework = reporter.Times.find("framework_1000_cubes");
  const auto engine = reporter.Times.find("engine_1000_cubes");
  if (framework == reporter.Times.end() || engine == reporter.Times.end()) {
    return 0; // filtered out
  }
  const double f = Fastest(framework->second), e = Fastest(engine->second);
  const double fm = Median(framework->second), em = Median(engine->second);
  std::printf("\nOne step of 1000 cubes (CPU time per step, fastest of %zu runs / median):\n",
              framework->second.size());
  std::printf("  through the framework: %9.1f us / %9.1f us\n", f, fm);
  std::printf("  engine layer alone:    %9.1f us / %9.1f us\n", e, em);
  std::printf("  framework / engine:    %9.4f    / %9.4f    (target: at most 1.02)\n", f / e,
              fm / em);
  return 0;
}
