// Steps of a warmed-up world allocate nothing: neither the engine layer (counted through the
// C++ heap) nor Bullet (counted through its allocator hook).
#include "EngineFixture.h"
#include "engine/BulletMemory.h"
#include "support/CountingNew.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_bulletAllocations{0};

void* BulletAlloc(std::size_t size) {
  if (g_counting) {
    ++g_bulletAllocations;
  }
  return std::malloc(size);
}
void BulletFree(void* block) {
  std::free(block);
}
} // namespace

namespace enginetest {
namespace {

PNewtonWorld g_world = nullptr;
// Destroys its own body from inside the step: deferred, and freed once the step is done.
void DestroySelf(PNewtonBody body) {
  NewtonDestroyBody(g_world, body);
}

class AllocationTest : public EngineFixture {
public:
  static void SetUpTestSuite() { engine::SetBulletAllocator(BulletAlloc, BulletFree); }
  static void TearDownTestSuite() { engine::SetBulletAllocator(nullptr, nullptr); }
};

// The demo scene and a small pile, stepped through their busiest moments: after that, steps
// allocate nothing, also while a box is lifted, falls, lands and falls asleep again.
TEST_F(AllocationTest, AWarmedUpStepAllocatesNothing) {
  AddFloor();
  AddBox(Vector3(100, 50, 50), Vector3(-200, 150, 0), 10.0, NewObject());
  AddBox(Vector3(50, 50, 50), Vector3(-150, 50, 0), 5.0, NewObject());
  std::vector<PNewtonBody> pile;
  for (int i = 0; i < 12; ++i) {
    pile.push_back(AddBox(Vector3(50, 50, 50),
                          Vector3(300 + (i % 3) * 55.0, 30 + (i / 3) * 60.0, (i % 2) * 10.0), 5.0,
                          NewObject()));
  }
  TGravityObject* lifted = Objects.back().get();
  Simulate(20 * 60); // everything lands, settles and sleeps
  const int callsAsleep = lifted->ForceCalls;
  Simulate(10);
  ASSERT_EQ(lifted->ForceCalls, callsAsleep) << "the scene sleeps";

  struct Window {
    const char* Name;
    int Steps;
    bool LiftFirst;
    bool DestroyFirst;
  };
  g_world = World;
  for (const Window& w :
       {Window{"asleep", 120, false, false}, Window{"lifted and falling", 300, true, false},
        Window{"asleep again", 120, false, false},
        Window{"a box destroyed from its callback", 120, false, true}}) {
    if (w.LiftFirst) {
      TMatrix4 up = MatrixOf(pile.back());
      up.m[3][1] += 100;
      NewtonBodySetMatrix(pile.back(), up.data());
    }
    if (w.DestroyFirst) {
      // Another pile box, woken by a nudge; its support vanishing wakes the ones above.
      PNewtonBody doomed = pile[1];
      NewtonBodySetForceAndTorqueCallback(doomed, DestroySelf);
      NewtonBodySetMatrix(doomed, MatrixOf(doomed).data());
    }
    g_bulletAllocations = 0;
    g_counting = true;
    const countingnew::AllocationCounter heap;
    Simulate(w.Steps);
    g_counting = false;
    EXPECT_EQ(heap.Count(), 0) << w.Name;
    EXPECT_EQ(g_bulletAllocations, 0) << w.Name;
  }
  EXPECT_GT(lifted->ForceCalls, callsAsleep + 60) << "the lifted box did move";
  EXPECT_THROW(NewtonBodyGetUserData(pile[1]), ENewtonError) << "the box was destroyed";
  g_world = nullptr;
}

} // namespace
} // namespace enginetest
