// One engine step of 1,000 falling cubes, once through the framework (manager Update -> world
// -> engine -> the objects' callbacks) and once on the engine layer alone with the same
// bodies and the same forces. The two alternate over several runs; the summary prints the
// fastest run of each and the framework's cost relative to the bare engine layer.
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

constexpr int Side = 10; // 10 x 10 x 10 cubes
constexpr double Spacing = 3.0;
constexpr double CubeSize = 1.0;
constexpr double CubeMass = 2.0;
// Gentle enough that the cubes stay inside the world box for every measured step, strong
// enough that they never fall asleep.
constexpr double Fall = -1.0;
constexpr int StepsPerRun = 600;
constexpr int Runs = 15;
// --quick: one short run of each, few enough steps to count instructions under callgrind
// (valgrind --tool=callgrind --toggle-collect='TNewton::Update(double)' with
// --benchmark_filter=framework, and --toggle-collect='NewtonUpdate(NewtonWorld*, double)' with
// --benchmark_filter=engine).
constexpr int QuickSteps = 120;

TVector3 Position(int i) {
  return Vector3((i % Side) * Spacing, (i / Side % Side) * Spacing, (i / (Side * Side)) * Spacing);
}

// ---- through the framework ---------------------------------------------------------------------

void ThroughFramework(benchmark::State& state) {
  CreateNewton(nullptr, nullptr, nullptr);
  TNewtonWorld* world = GlobalNewton->AddWorld(u"Bench", 1);
  world->StepTime = 1.0 / 60; // one engine step per Update of 1/60 s
  for (int i = 0; i < Side * Side * Side; ++i) {
    TNewtonObject* cube = GlobalNewton->CreateNewtonObject(u"NewtonCube", u"Cube", world);
    cube->SetGravity(Vector3(0, Fall, 0));
    cube->SetMass(CubeMass);
    cube->SetSize(Vector3(CubeSize, CubeSize, CubeSize));
    TMatrix4 matrix = IdentityMatrix;
    SetMatrixPosition(matrix, Position(i));
    cube->CreateObject(matrix);
  }
  GlobalNewton->Running = 1;
  for (auto _ : state) {
    GlobalNewton->Update(1.0 / 60);
  }
  benchmark::DoNotOptimize(world->GetObject(0)->FMatrix);
  FreeNewton();
}

// ---- the engine layer alone
// ----------------------------------------------------------------------

void EngineAlone(benchmark::State& state) {
  PNewtonWorld world = NewtonCreate(nullptr, nullptr);
  const TVector3 min = Vector3(-10000, -10000, -10000), max = Vector3(10000, 10000, 10000);
  NewtonSetWorldSize(world, &min.x, &max.x);
  // The callbacks of the engine's tests: gravity times the engine's mass, the matrix copied.
  std::vector<testsupport::TGravityObject> objects(Side * Side * Side);
  const double inertia = (CubeSize * CubeSize + CubeSize * CubeSize) * CubeMass / 12.0;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    PNewtonCollision box = NewtonCreateBox(world, CubeSize, CubeSize, CubeSize, nullptr);
    testsupport::TGravityObject& object = objects[i];
    object.Gravity = Vector3(0, Fall, 0);
    PNewtonBody body = NewtonCreateBody(world, box);
    NewtonBodySetTransformCallback(body, &testsupport::CopyMatrix);
    NewtonBodySetForceAndTorqueCallback(body, &testsupport::ApplyGravity);
    NewtonBodySetMassMatrix(body, CubeMass, inertia, inertia, inertia);
    SetMatrixPosition(object.Matrix, Position(static_cast<int>(i)));
    NewtonBodySetMatrix(body, object.Matrix.data());
    NewtonBodySetUserData(body, &object);
    NewtonReleaseCollision(world, box);
  }
  for (auto _ : state) {
    NewtonUpdate(world, 1.0 / 60);
  }
  benchmark::DoNotOptimize(objects[0].Matrix);
  NewtonDestroy(world);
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
  // Alternating runs, so a change in the machine's load hits both alike.
  const int runs = quick ? 1 : Runs;
  const int steps = quick ? QuickSteps : StepsPerRun;
  for (int run = 0; run < runs; ++run) {
    benchmark::RegisterBenchmark("framework_1000_cubes", &ThroughFramework)
        ->Iterations(steps)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("engine_1000_cubes", &EngineAlone)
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
