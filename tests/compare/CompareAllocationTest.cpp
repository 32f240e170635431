// The tracker's StepTaken allocates nothing once its buffers have grown: the manager's updates
// (which allocate nothing themselves) stay allocation-free with the tracker reading every step,
// and so do the steps of sleeping bodies that it does not read and those that wake them.
#include "compare/CompareRig.h"
#include "physics/Newton_Objects.h"
#include "support/CountingNew.h"

#include <gtest/gtest.h>

namespace {

using comparetest::TRig;
using comparetest::Variant;

TEST(CompareAllocationTest, StepTakenAllocatesNothingOnceWarm) {
  CreateNewton(nullptr, nullptr, nullptr);
  {
    // Variant 2 takes two steps a frame and variant 3 one every other frame, so the reference
    // keeps states for it between frames.
    TRig rig("demo", {Variant(), Variant("MyFirstCube.nudge=1e-9", 1.0 / 120),
                      Variant("MySecondCube.mass=7", 1.0 / 30)});
    rig.Frames(240); // the cubes land and tumble: the engine's buffers have grown too
    long during = 0;
    for (int frame = 0; frame < 240; ++frame) {
      const countingnew::AllocationCounter counter;
      GlobalNewton->Update(1.0 / 60);
      during += counter.Count();
      rig.Tracker->Collect(); // records are kept: Collect may grow its history
    }
    EXPECT_EQ(during, 0);
    EXPECT_EQ(rig.Tracker->StepsTaken(1), 960u);
    // Every second step of variant 2 ends with one of the reference's and is compared.
    EXPECT_EQ(rig.Tracker->Records().size(), 480u + 240u);

    // Once every cube sleeps, steps share the last read; a cube lifted wakes them, and the
    // reads start again from the same buffers.
    for (int frame = 0; frame < 3600 && !rig.AllAsleep(); ++frame) {
      rig.Frame();
    }
    ASSERT_TRUE(rig.AllAsleep());
    const std::uint64_t reads = rig.Tracker->BodyReads(1);
    during = 0;
    for (int frame = 0; frame < 240; ++frame) {
      if (frame == 120) {
        TNewtonObject* cube = rig.Worlds[2]->GetObject(0);
        TMatrix4 lifted = IdentityMatrix;
        SetMatrixPosition(lifted, Vector3(-200, 300, 0));
        cube->SetMatrix(lifted);
      }
      const countingnew::AllocationCounter counter;
      GlobalNewton->Update(1.0 / 60);
      during += counter.Count();
      rig.Tracker->Collect();
      if (frame == 119) {
        EXPECT_EQ(rig.Tracker->BodyReads(1), reads); // asleep: nothing read
      }
    }
    EXPECT_EQ(during, 0);
    EXPECT_GT(rig.Tracker->BodyReads(2), 0u);
  }
  FreeNewton();
}

} // namespace
