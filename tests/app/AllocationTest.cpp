// The per-frame path allocates nothing: the manager's and worlds' Update, the objects' force
// and transform callbacks (run by the engine inside each step) and the timers' Tick. Global
// operator new is replaced in this program; the counter is switched on only around the
// measured calls.
#include "app/TestObjects.h"
#include "physics/FeedbackRecorder.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "util/TimerUnit.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* Allocate(std::size_t size, std::size_t align) {
  if (counting.load(std::memory_order_relaxed)) {
    allocations.fetch_add(1, std::memory_order_relaxed);
  }
  if (size == 0) {
    size = 1;
  }
  void* block = align <= alignof(std::max_align_t)
                    ? std::malloc(size)
                    : std::aligned_alloc(align, (size + align - 1) / align * align);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

// Counts the allocations made while it lives.
class AllocationCounter {
public:
  AllocationCounter() {
    allocations = 0;
    counting = true;
  }
  ~AllocationCounter() { counting = false; }
  long Count() const { return allocations.load(); }
};

} // namespace

void* operator new(std::size_t size) {
  return Allocate(size, alignof(std::max_align_t));
}
void* operator new[](std::size_t size) {
  return Allocate(size, alignof(std::max_align_t));
}
void* operator new(std::size_t size, std::align_val_t align) {
  return Allocate(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return Allocate(size, static_cast<std::size_t>(align));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size, alignof(std::max_align_t));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size, alignof(std::max_align_t));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  std::free(block);
}

namespace {

TEST(AllocationCounter, SeesAnAllocation) {
  AllocationCounter counter;
  auto* probe = new int(7);
  const long seen = counter.Count();
  delete probe;
  EXPECT_EQ(seen, 1);
}

// The demo scene as at start-up, stepped through fall, impact and rest.
TEST_F(ManagerFixture, FrameLoopPhysicsAllocatesNothing) {
  GlobalNewton->AddWorld(u"BremWorld", 1)->StepTime = 1.0 / 60;
  GlobalNewton->AddWorld(u"BremWorld2", 0);
  GlobalNewton->AddWorld(u"BremWorld3", 0)->StepTime = 1.0 / 240;
  BuildDemoScene();
  GlobalNewton->Running = 1;
  TNewtonWorld* world = GlobalNewton->FindWorld(u"BremWorld");
  const double startY = world->GetObject(0)->FMatrix.m[3][1];

  long total = 0;
  for (int frame = 0; frame < 600; ++frame) {
    // A frame's elapsed time varies; some frames take no step, some two.
    const double dt = (frame % 3 == 0) ? 0.004 : (frame % 3 == 1 ? 1.0 / 60 : 0.03);
    AllocationCounter counter;
    GlobalTimer.Tick();
    GlobalNewton->Update(dt);
    total += counter.Count();
  }
  EXPECT_EQ(total, 0);
  EXPECT_LT(world->GetObject(0)->FMatrix.m[3][1], startY - 50); // the steps really ran
  EXPECT_GT(world->UpdateTimer.TotalTime, 0.0);

  // A world stepped directly, and the callbacks on their own.
  TNewtonObject* cube = world->GetObject(1);
  const TMatrix4 matrix = cube->FMatrix;
  AllocationCounter counter;
  for (int i = 0; i < 300; ++i) {
    world->Update(1.0 / 60);
    cube->OnForceAndTorque();
    cube->OnTransform(matrix);
    world->UpdateTimer.Tick();
  }
  EXPECT_EQ(counter.Count(), 0);
}

} // namespace
