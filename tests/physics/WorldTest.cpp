// The world: construction, the fixed step, and the object slots.
#include "FakeEngine.h"
#include "support/ManagerFixture.h"

#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "physics/Newton_Primatives.h"

#include <cmath>
#include <limits>

namespace {

using Lines = std::vector<FeedbackLine>;

// The call log is compared as a whole, so creating a world may make just these two engine calls,
// in this order: the box can only be set on an engine world that already exists.
TEST_F(ManagerFixture, NewWorldHasItsDefaultsAndTellsTheEngineItsBox) {
  fake::Reset();
  TNewtonWorld* world = GlobalNewton->AddWorld(u"BremWorld", 1);
  EXPECT_EQ(fake::Calls(), (std::vector<std::string>{"NewtonCreate", "NewtonSetWorldSize"}));
  EXPECT_EQ(fake::LastWorldSize(),
            (std::vector<double>{-10000, -10000, -10000, 10000, 10000, 10000}));
  EXPECT_NE(world->EngineWorld, nullptr);
  EXPECT_EQ(world->StepTime, 1.0 / 120.0);
  EXPECT_EQ(world->Accumulator, 0.0);
  EXPECT_EQ(world->Active, 1);
  EXPECT_EQ(world->Index, 0);
  EXPECT_EQ(world->Destroying, 0);
  EXPECT_EQ(world->ObjectCount(), 0u);
  EXPECT_EQ(world->WorldMax.y, 10000.0);
  EXPECT_EQ(world->UpdateTimer.GetRate(), 0);
}

// One row of the fixed-step table: the world's settings, the frame times fed to Update in order,
// and what must come out. Steps is the number of engine steps over all the updates together.
struct StepCase {
  const char* Name;
  double StepTime;
  std::vector<double> Updates;
  std::size_t Steps;
  double Accumulator; // expected remainder
  double Tolerance;
  // Rows that leave this out get the length a new world starts with.
  double EngineStepLength = 1.0 / 60.0;
};

TEST_F(ManagerFixture, FixedStepTakesOneEngineStepOfTheWorldsLengthPerWholeStepTime) {
  // A whole StepTime in the accumulator buys one engine step, and the rest waits for the next
  // update. A 5 s update counts as 1 s: 120 steps of 1/120. At 1/240, 0.5 s buys 120 steps of
  // 1/60, which is 2 s of simulated time. In the last two rows 0.501 s buys 60 steps of 1/120 or
  // 50 of 1/100, and 0.001 s is left over.
  const StepCase cases[] = {
      {"below one step", 1.0 / 120, {0.005}, 0, 0.005, 0.0},
      {"two halves make a step", 1.0 / 120, {0.005, 0.005}, 1, 0.01 - 1.0 / 120, 1e-15},
      {"5 s clamped at 1/120", 1.0 / 120, {5.0}, 120, 0.0, 1e-12},
      {"5 s clamped at 1/60", 1.0 / 60, {5.0}, 59, 1.0 / 60, 1e-12},
      {"the 1/60 remainder steps at once", 1.0 / 60, {5.0, 0.001}, 60, 0.001, 1e-12},
      {"1/240 runs four times real time", 1.0 / 240, {0.5}, 120, 0.0, 1e-12},
      // A world's own engine step: the clock is StepTime's, each step the world's length.
      {"engine steps of 1/120 at real time", 1.0 / 120, {0.501}, 60, 0.001, 1e-12, 1.0 / 120},
      {"engine steps of 0.005 at half speed", 1.0 / 100, {0.501}, 50, 0.001, 1e-12, 0.005},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh world for each row keeps the accumulator and the step lengths of one row out of the
    // next.
    TNewtonWorld* world = GlobalNewton->AddWorld(u"Stepping", 1);
    EXPECT_EQ(world->EngineStepLength, 1.0 / 60.0);
    world->StepTime = c.StepTime;
    world->EngineStepLength = c.EngineStepLength;
    // Creating the world has already called the engine, so the record is emptied here and holds
    // only what the updates below add.
    fake::Reset();
    for (double dt : c.Updates) {
      world->Update(dt);
    }
    EXPECT_EQ(fake::UpdateSteps().size(), c.Steps);
    for (double step : fake::UpdateSteps()) {
      ASSERT_EQ(step, c.EngineStepLength); // exactly, whatever the StepTime
    }
    EXPECT_NEAR(world->Accumulator, c.Accumulator, c.Tolerance);
    EXPECT_LE(world->Accumulator, 1.0);
    GlobalNewton->DestroyWorld(world);
  }
}

// One second holds sixty steps of 1/60 on paper, but rounding in the repeated subtraction leaves
// the last remainder a hair under 1/60, so the sixtieth step waits. The two bounds pin that
// remainder from both sides; another way of computing it, such as a division, could shift the step
// count by one.
TEST_F(ManagerFixture, FixedStepClampLeavesTheAccumulatorJustBelowOneSixtieth) {
  TNewtonWorld* world = World(u"W");
  world->StepTime = 1.0 / 60;
  world->Update(5.0);
  EXPECT_LT(world->Accumulator, 1.0 / 60);
  EXPECT_GT(world->Accumulator, 1.0 / 60 - 1e-12);
}

TEST_F(ManagerFixture, WorldUpdateTicksItsTimerOncePerStep) {
  TNewtonWorld* world = World(u"W");
  world->Update(0.1);
  // 0.1 s at the default StepTime of 1/120 makes 12 steps. The sum is checked so that it does not
  // matter how the ticks are split between the running count and the first history entry.
  EXPECT_EQ(world->UpdateTimer.EventCount + world->UpdateTimer.History[0], 12u);
}

// The observer sees each step once, after the engine took it, and never a step that failed
// to happen (a world without engine world takes none).
TEST_F(ManagerFixture, StepObserverRunsOnceAfterEveryEngineStep) {
  struct Seen {
    int Calls = 0;
    std::size_t EngineStepsAtCall = 0;
  } seen;
  TNewtonWorld* world = World(u"W");
  world->StepTime = 1.0 / 240;
  world->StepObserverContext = &seen;
  // The lambda captures nothing, so it reaches the counters through the context pointer that the
  // world hands back to it.
  world->StepObserver = [](TNewtonWorld& stepped, void* context) {
    auto* s = static_cast<Seen*>(context);
    ++s->Calls;
    // Overwritten at each call, so the last one stays. It reads 4 after four steps only if the
    // engine step is recorded before the observer runs; an observer called first would see 3.
    s->EngineStepsAtCall = fake::UpdateSteps().size();
    EXPECT_EQ(stepped.StepObserverContext, context);
  };
  fake::Reset();
  world->Update(1.0 / 60);
  EXPECT_EQ(seen.Calls, 4);
  EXPECT_EQ(seen.EngineStepsAtCall, 4u);
  // 0.001 s is shorter than 1/240 s, so no step is taken and the observer stays silent.
  world->Update(0.001);
  EXPECT_EQ(seen.Calls, 4);
}

TEST_F(ManagerFixture, InactiveWorldOrBadTimeChangesNothing) {
  TNewtonWorld* inactive = World(u"Inactive", 0);
  TNewtonWorld* active = World(u"Active", 1);
  fake::Reset();
  inactive->Update(5.0);
  // An inactive world must not save up time either, or it would run a burst of steps when switched
  // on.
  EXPECT_EQ(inactive->Accumulator, 0.0);
  EXPECT_EQ(inactive->UpdateTimer.EventCount, 0u);

  // Time that is not a number or negative would freeze the clock or wind it back; a step time
  // that is not positive would never finish.
  active->Update(std::nan(""));
  active->Update(-1.0);
  EXPECT_EQ(active->Accumulator, 0.0);
  active->StepTime = 0.0;
  active->Update(0.5);
  active->StepTime = -1.0;
  active->Update(0.5);
  EXPECT_TRUE(fake::UpdateSteps().empty());
  active->StepTime = 1.0 / 120;
  // Nor does an engine step that the engine would refuse at every step.
  for (double length : {0.0, -1.0 / 60, std::nan(""), std::numeric_limits<double>::infinity()}) {
    active->EngineStepLength = length;
    active->Update(0.5);
  }
  EXPECT_TRUE(fake::UpdateSteps().empty());
  // The refused updates must not have banked their time. If one 0.5 s had been kept, the valid
  // update below would take far more than its single step.
  EXPECT_EQ(active->Accumulator, 0.0);
  active->EngineStepLength = 1.0 / 60;
  active->Update(1.0 / 120);
  EXPECT_EQ(fake::UpdateSteps().size(), 1u);
}

// What the world reports when the engine refuses a request; the world stays usable.
TEST_F(ManagerFixture, WorldReportsRefusedEngineCallsAndKeepsGoing) {
  TNewtonWorld* world = World(u"W");
  // One bad coordinate is enough for the engine to refuse the whole box, and the world must then
  // keep both old corners rather than store a box the engine does not have.
  world->SetWorldSize(Vector3(std::nan(""), 0, 0), Vector3(1, 1, 1));
  EXPECT_EQ(world->WorldMin.x, -10000.0); // the previous box, which the engine still has
  EXPECT_EQ(world->WorldMax.z, 10000.0);
  world->SetWorldSize(Vector3(-5, -5, -5), Vector3(5, 5, 5));
  EXPECT_EQ(fake::LastWorldSize(), (std::vector<double>{-5, -5, -5, 5, 5, 5}));
  EXPECT_EQ(world->WorldMax.y, 5.0);

  world->ForEachBody(nullptr);

  fake::Reset();
  // The injected failure stays in force for both steps below.
  fake::Fail("NewtonUpdate");
  world->Update(2.0 / 120);
  // A step that fails does not end the loop: 2/120 s is two steps, both are tried, and both tick
  // the timer.
  EXPECT_EQ(fake::Calls(), (std::vector<std::string>{"NewtonUpdate", "NewtonUpdate"}));
  EXPECT_EQ(world->UpdateTimer.EventCount + world->UpdateTimer.History[0], 2u);

  // The whole test leaves three lines in the order of the refusals. The two failed steps of the
  // one update share a single line, and the accepted box adds none.
  EXPECT_EQ(
      FeedbackRecorder::Take(),
      (Lines{{"TNewtonWorld.SetWorldSize - Failed to change the size of the world. Error: "
              "NewtonSetWorldSize: non-finite value",
              flError},
             {"TNewtonWorld.ForEachBody - Failed to visit the bodies. Error: "
              "NewtonWorldForEachBodyInAABBDo: null argument",
              flError},
             {"TNewtonWorld.Update - Failed to update the world. Error: NewtonUpdate: injected "
              "failure",
              flError}}));
}

// A test object that is not a cube, to fill slots.
std::unique_ptr<TNewtonObject> Plain(TNewtonWorld* world) {
  // The object is made for this world but holds no slot until AddObject takes it. The sink records
  // its destruction, which the FreeObjects test counts.
  return std::make_unique<TNewtonObject>(world, &FeedbackRecorder::Sink);
}

TEST_F(ManagerFixture, RemovedSlotIsReusedAndTheArrayNeverShrinks) {
  TNewtonWorld* world = World(u"W");
  // Plain pointers for looking only: AddObject takes over ownership, and the objects live as long
  // as the world keeps them.
  TNewtonObject* objects[3];
  for (auto& object : objects) {
    auto made = Plain(world);
    object = made.get();
    // Null means the world took the object. A refused object comes back through this return value.
    EXPECT_EQ(world->AddObject(std::move(made)), nullptr);
  }
  EXPECT_EQ(objects[2]->FIndex, 2);

  // Ownership returns to the caller and the slot stays behind empty, so the indices of the other
  // objects do not move.
  std::unique_ptr<TNewtonObject> removed = world->RemoveObject(objects[1]);
  EXPECT_EQ(removed.get(), objects[1]);
  EXPECT_EQ(world->GetObject(1), nullptr);
  EXPECT_EQ(world->ObjectCount(), 3u);

  auto made = Plain(world);
  TNewtonObject* replacement = made.get();
  EXPECT_EQ(world->AddObject(std::move(made)), nullptr);
  // The new object fills the hole at 1 instead of going to the end at 3.
  EXPECT_EQ(replacement->FIndex, 1);
  EXPECT_EQ(world->GetObject(1), replacement);
  EXPECT_EQ(world->ObjectCount(), 3u);

  // The removed object no longer owns a slot: destroying it leaves the replacement alone.
  removed.reset();
  EXPECT_EQ(world->GetObject(1), replacement);
}

// An object handed back by RemoveObject keeps nothing of its world: it outlives the world
// safely, and it may join another world and build its body there.
TEST_F(ManagerFixture, RemovedObjectIsDetachedFromItsWorld) {
  TNewtonWorld* first = World(u"First");
  TNewtonWorld* second = World(u"Second");
  TNewtonObject* cube = GlobalNewton->CreateNewtonObject(u"NewtonCube", u"Cube", first);
  cube->SetMass(1);
  cube->CreateObject(IdentityMatrix);
  ASSERT_NE(cube->FBody, nullptr);

  std::unique_ptr<TNewtonObject> removed = first->RemoveObject(cube);
  ASSERT_EQ(removed.get(), cube);
  EXPECT_EQ(cube->FIndex, -1);
  EXPECT_EQ(cube->FBody, nullptr);
  EXPECT_EQ(cube->FNewtonWorld, nullptr);
  // Removal destroys the body at once, while the engine world it lives in still exists.
  EXPECT_EQ(fake::LiveBodies(), 0);
  // The first world goes while the removed object is still alive. Any pointer the object had kept
  // to it would dangle from here on.
  GlobalNewton->DestroyWorld(first);

  // An object that belongs to no world is accepted, and joining sets its world and index. The next
  // test shows the contrast: an object still tied to a different world is refused.
  EXPECT_EQ(second->AddObject(std::move(removed)), nullptr);
  EXPECT_EQ(cube->FNewtonWorld, second);
  EXPECT_EQ(cube->FIndex, 0);
  cube->CreateObject(IdentityMatrix);
  EXPECT_NE(fake::AsBody(cube->FBody), nullptr);
}

// An object made for one world cannot be put into another: its body would live in the first
// world's engine world.
TEST_F(ManagerFixture, AddObjectRefusesAnObjectOfAnotherWorld) {
  TNewtonWorld* first = World(u"First");
  TNewtonWorld* second = World(u"Second");
  auto made = std::make_unique<TNewtonCube>(first, &FeedbackRecorder::Sink);
  made->SetName(u"Stray");
  TNewtonObject* stray = made.get();
  // Drops the lines from making the cube, so that only the refusal is left to compare.
  FeedbackRecorder::Clear();
  std::unique_ptr<TNewtonObject> back = second->AddObject(std::move(made));
  // The refused object is handed back rather than destroyed, so the caller still owns it.
  EXPECT_EQ(back.get(), stray);
  EXPECT_EQ(stray->FIndex, -1);
  EXPECT_EQ(second->ObjectCount(), 0u);
  EXPECT_EQ(FeedbackRecorder::Take(),
            (Lines{{"TNewtonWorld.AddObject - Refused \"Stray\": it was made for another world",
                    flWarning}}));
}

// A factory that makes its objects for the wrong world gets nothing into any world.
TEST_F(ManagerFixture, CreateNewtonObjectRefusesAnObjectMadeForAnotherWorld) {
  // Static because the member functions of a local class cannot use the automatic variables of the
  // function around it.
  static TNewtonWorld* elsewhere;
  elsewhere = World(u"Elsewhere");
  TNewtonWorld* world = World(u"W");
  class TStrayRegister : public TNewtonObjectRegister {
  public:
    TStrayRegister() { AssignWideName(u"Stray", Name); }
    // Ignores the world it is asked to build for, which is the mistake under test.
    std::unique_ptr<TNewtonObject> NewObject(TNewtonWorld*, TFeedbackProc feedback) override {
      return std::make_unique<TNewtonCube>(elsewhere, feedback);
    }
  };
  EXPECT_EQ(GlobalNewton->RegisterNewtonObjectType(std::make_unique<TStrayRegister>()), nullptr);
  FeedbackRecorder::Clear();
  EXPECT_EQ(GlobalNewton->CreateNewtonObject(u"Stray", u"S", world), nullptr);
  // The order of the lines tells the story: the object is created, it already has its name when
  // AddObject refuses it, and it is then destroyed instead of leaking.
  EXPECT_EQ(
      FeedbackRecorder::Take(),
      (Lines{{"TNewton.CreateNewtonObject - Found \"Stray\", Creating \"S\" in world named \"W\"",
              flInfo},
             {"TNewtonCube.Create - Newton Object has been initalized", flDebug},
             {"TNewtonWorld.AddObject - Refused \"S\": it was made for another world", flWarning},
             {"TNewtonCube.Destroy - Newton Object has been destroyed", flDebug}}));
  EXPECT_EQ(world->ObjectCount(), 0u);
  EXPECT_EQ(elsewhere->ObjectCount(), 0u);
}

TEST_F(ManagerFixture, RemoveObjectOutsideTheSlotsChangesNothing) {
  TNewtonWorld* world = World(u"W");
  auto made = Plain(world);
  TNewtonObject* listed = made.get();
  EXPECT_EQ(world->AddObject(std::move(made)), nullptr);

  // Lives on the stack, so RemoveObject must never return it: the unique_ptr would delete an
  // object that was not allocated with new.
  TNewtonObject loose(world, nullptr); // FIndex -1
  EXPECT_EQ(world->RemoveObject(&loose), nullptr);
  EXPECT_EQ(world->RemoveObject(nullptr), nullptr);
  loose.FIndex = 1; // past the end
  EXPECT_EQ(world->RemoveObject(&loose), nullptr);
  // The index is in range here, so RemoveObject must also compare the pointer in the slot. Going
  // by the index alone would take out the listed object.
  loose.FIndex = 0; // the slot of another object
  EXPECT_EQ(world->RemoveObject(&loose), nullptr);
  // Back to no slot before the destructor runs, because a destroyed object empties the slot it
  // believes it holds.
  loose.FIndex = -1;

  EXPECT_EQ(world->ObjectCount(), 1u);
  EXPECT_EQ(world->GetObject(0), listed);
}

TEST_F(ManagerFixture, FreeObjectsDestroysEveryObjectAndKeepsTheSlots) {
  TNewtonWorld* world = World(u"W");
  TNewtonObject* middle = nullptr;
  for (int i = 0; i < 3; ++i) {
    auto made = Plain(world);
    if (i == 1) {
      middle = made.get();
    }
    EXPECT_EQ(world->AddObject(std::move(made)), nullptr);
  }
  // Destroys the middle object right away and leaves a hole, so FreeObjects has to step over an
  // empty slot.
  world->RemoveObject(middle).reset();
  FeedbackRecorder::Clear();

  world->FreeObjects();
  const FeedbackLine gone{"TNewtonObject.Destroy - Newton Object has been destroyed", flDebug};
  // Two lines for three slots: the middle object's own line was cleared above.
  EXPECT_EQ(FeedbackRecorder::Take(), (Lines{gone, gone}));
  EXPECT_EQ(world->ObjectCount(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(world->GetObject(i), nullptr);
  }
  world->FreeObjects(); // nothing left
  EXPECT_TRUE(FeedbackRecorder::Lines().empty());
}

TEST_F(ManagerFixture, ObjectDeletedDirectlyLeavesItsSlot) {
  TNewtonWorld* world = World(u"W");
  TNewtonObject* cube = GlobalNewton->CreateNewtonObject(u"NewtonCube", u"Cube", world);
  // The world still owns the cube, so its destructor must empty the slot; otherwise the world
  // would later delete the same object a second time.
  delete cube;
  EXPECT_EQ(world->GetObject(0), nullptr);
  EXPECT_EQ(world->ObjectCount(), 1u);
}

// Global because the visitor is a plain function pointer and gets nothing but the body.
std::vector<PNewtonBody> visited;
void Visit(PNewtonBody body) {
  visited.push_back(body);
}

TEST_F(ManagerFixture, ForEachBodyVisitsEveryBodyOverTheWorldBox) {
  TNewtonWorld* world = World(u"W");
  for (const char16_t* name : {u"A", u"B"}) {
    // Adding the cube to the world is not enough: the body the engine can visit is built by
    // CreateObject.
    GlobalNewton->CreateNewtonObject(u"NewtonCube", name, world)->CreateObject(IdentityMatrix);
  }
  visited.clear();
  world->ForEachBody(&Visit);
  // Compares the order as well as the set, against the fake engine's own list for this world.
  EXPECT_EQ(visited, fake::BodiesOf(world->EngineWorld));
  EXPECT_EQ(visited.size(), 2u);
}

} // namespace
