// The camera's per-frame work: Update and Apply must not allocate. Each benchmark reports the
// allocations per iteration ("allocs") and fails when there are any.
#include "render/CameraUnit.h"
#include "support/CountingNew.h"

#include <benchmark/benchmark.h>

namespace {

void ReportAllocations(benchmark::State& state, long before) {
  const long made = countingnew::TotalAllocations() - before;
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
  if (made != 0) {
    state.SkipWithError("the camera allocated");
  }
}

void BM_CameraUpdate(benchmark::State& state) {
  TCamera camera;
  camera.Position = {0, 50, 600};
  const long before = countingnew::TotalAllocations();
  for (auto _ : state) {
    camera.MoveForward = camera.ClimbForward = 1;
    camera.StrafeLeft = 1;
    camera.MouseDeltaX = 0.5f;
    camera.MouseDeltaY = -0.25f;
    camera.Update(false, 1.0f / 120.0f);
    benchmark::DoNotOptimize(camera.Position);
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_CameraUpdate);

// Without a context the GL entry points are unbound: this measures the camera's own part.
void BM_CameraApply(benchmark::State& state) {
  TCamera camera;
  camera.Position = {0, 50, 600};
  camera.Pitch = 10;
  camera.Yaw = 20;
  const long before = countingnew::TotalAllocations();
  for (auto _ : state) {
    camera.Apply();
    benchmark::ClobberMemory();
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_CameraApply);

} // namespace

BENCHMARK_MAIN();
