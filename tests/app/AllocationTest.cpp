// The per-frame path allocates nothing: the manager's and worlds' Update, the objects' force
// and transform callbacks (run by the engine inside each step) and the timers' Tick. Global
// operator new is replaced in this program; the counter looks only at the measured calls.
#include "app/TestObjects.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "support/CountingNew.h"
#include "support/ManagerFixture.h"
#include "util/TimerUnit.h"

using countingnew::AllocationCounter;

namespace {

TEST(AllocationCounter, SeesAnAllocation) {
  AllocationCounter counter;
  int* volatile probe = new int(7); // volatile: the pair may not be elided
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
