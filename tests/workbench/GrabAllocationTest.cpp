// What runs per step while a body is held allocates nothing on the C++ heap: the controller's
// Update (the engine's extra force), the step that adds it, and the debugging reads a tool
// makes each frame (contacts into its own array, a ray cast, bounds).
#include "workbench/Grab.h"

#include "engine/EngineFixture.h"
#include "engine/NewtonDebug.h"
#include "support/CountingNew.h"

#include <cmath>
#include <vector>

namespace {

using namespace enginetest;

TEST_F(EngineFixture, WorkbenchGrabHoldingABodyAllocatesNothingPerStep) {
  AddFloor();
  for (int i = 0; i < 4; ++i) {
    AddBox(Vector3(50, 50, 50), Vector3(100.0 + 60 * i, 24.25, 0), 5.0, NewObject());
  }
  const PNewtonBody box = AddBox(Vector3(50, 50, 50), Vector3(0, 24.25, 0), 5.0, NewObject());
  Simulate(60);
  TGrabController grab;
  ASSERT_TRUE(grab.Grab(World, TPointerRay{Vector3(0, 500, 0), Vector3(0, -1, 0)}));
  ASSERT_EQ(grab.Body(), box);
  std::vector<ext::NewtonContactPoint> contacts(256);
  // The pointer circles over the others, so the held box lifts and swings across them.
  const auto frame = [&](int i) {
    const double a = i * 0.05;
    const TPointerRay ray{Vector3(150 + 150 * std::cos(a), 600, 80 * std::sin(a)),
                          Vector3(0, -1, 0)};
    grab.Update(ray);
    NewtonUpdate(World, kStep);
    ext::NewtonWorldGetContacts(World, contacts.data(), static_cast<int>(contacts.size()));
    ext::NewtonRayHit hit{};
    ext::NewtonWorldRayCast(World, &ray.Origin.x, &ray.Direction.x, 1e300, 0, &hit);
    double lo[3], hi[3];
    ext::NewtonBodyGetAABB(box, lo, hi);
  };
  for (int i = 0; i < 240; ++i) { // warm-up: Bullet's arrays reach their size
    frame(i);
  }
  const countingnew::AllocationCounter heap;
  for (int i = 240; i < 480; ++i) {
    frame(i);
  }
  EXPECT_EQ(heap.Count(), 0);
  EXPECT_TRUE(grab.Holding());
  double lo[3], hi[3];
  ext::NewtonBodyGetAABB(box, lo, hi);
  EXPECT_GT(lo[1], 50) << "the box was held up in the air";
}

} // namespace
