// The camera's per-frame work: Update and Apply must not allocate. Each benchmark reports the
// allocations per iteration ("allocs") and fails when there are any.
#include "render/CameraUnit.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include <benchmark/benchmark.h>

namespace {
std::atomic<long> allocations{0};
} // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

void ReportAllocations(benchmark::State& state, long before) {
  const long made = allocations.load() - before;
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
  if (made != 0) {
    state.SkipWithError("the camera allocated");
  }
}

void BM_CameraUpdate(benchmark::State& state) {
  TCamera camera;
  camera.Position = {0, 50, 600};
  const long before = allocations.load();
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
  const long before = allocations.load();
  for (auto _ : state) {
    camera.Apply();
    benchmark::ClobberMemory();
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_CameraApply);

} // namespace

BENCHMARK_MAIN();
