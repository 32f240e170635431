// The manager: messages, slots, lookups, update and destruction order.
#include "FakeEngine.h"
#include "support/ManagerFixture.h"

#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "physics/Newton_Primatives.h"

#include <cmath>
#include <functional>
#include <stdexcept>

namespace {

using Lines = std::vector<FeedbackLine>;

// An object type whose factory makes nothing.
class NullObjectRegister : public TNewtonObjectRegister {
public:
  // No factory is overridden, so the inherited one answers, and CreateNewtonObject returns null
  // for this type although the lookup finds its name.
  explicit NullObjectRegister(const char16_t* name) { AssignWideName(name, Name); }
};

// A collision type that only has a name.
class NamedCollisionRegister : public TNewtonCollisionRegister {
public:
  // A name is enough here: the registration cases compare names and never ask this type to build a
  // collision.
  explicit NamedCollisionRegister(const char16_t* name) { AssignWideName(name, Name); }
};

// The fixture already holds a manager, so it is freed and its lines are dropped first. What is
// recorded afterwards comes from a creation that had nothing to replace.
TEST_F(ManagerFixture, CreateNewtonReportsCreationThenBothRegistrations) {
  FreeNewton();
  FeedbackRecorder::Clear();
  CreateNewton(&FeedbackRecorder::Sink, nullptr, nullptr);
  EXPECT_EQ(
      FeedbackRecorder::Take(),
      (Lines{{"TNewton.Create - Newton has been created", flInfo},
             {"TNewton.RegisterNewtonObjectType - Registered Object Type Named \"NewtonCube\"",
              flInfo},
             {"TNewton.RegisterNewtonCollisionType - Registered Collision Type Named \"Box\"",
              flInfo}}));
  // A new manager starts paused: Update does nothing until Running is set to 1.
  EXPECT_EQ(GlobalNewton->Running, 0);
  EXPECT_EQ(GlobalNewton->WorldCount(), 0);
  // Exactly one entry of each kind is the starting point the cases below count from, such as the
  // duplicate case that expects the size to stay at 1.
  ASSERT_EQ(GlobalNewton->GetObjectTypes().size(), 1u);
  ASSERT_EQ(GlobalNewton->GetCollisionTypes().size(), 1u);
}

// Each case runs on a fresh GlobalNewton holding the active world "BremWorld" (slot 0).
struct MessageCase {
  // Goes into the scoped trace, so a failed comparison tells which case it belongs to.
  const char* Name;
  // May destroy or delete the world it is given; the loop does not use the pointer again once this
  // has run.
  std::function<void(TNewton&, TNewtonWorld*)> Act;
  // The complete output in order, each line with its level. An empty list means the operation must
  // stay silent.
  Lines Expected;
};

// Runs each operation on its own manager and compares everything it reports. Checks on results and
// slots sit inside the case's own function, next to the call that produces them.
TEST_F(ManagerFixture, MessagesHaveTheirTextLevelAndOrder) {
  const MessageCase cases[] = {
      {"AddWorld",
       [](TNewton& m, TNewtonWorld*) { m.AddWorld(u"Second", 0); },
       {{"TNewton.AddWorld - Added World Named \"Second\"", flInfo}}},
      {"AddWorld duplicate in any case",
       [](TNewton& m, TNewtonWorld*) { EXPECT_EQ(m.AddWorld(u"BREMWORLD", 1), nullptr); },
       {{"TNewton.AddWorld - \"BREMWORLD\" already exists, aborting", flWarning}}},
      {"DestroyWorld",
       [](TNewton& m, TNewtonWorld* w) { m.DestroyWorld(w); },
       {{"TNewton.DestroyWorld - Newton has destroyed \"BremWorld\"", flInfo}}},
      {"DestroyWorld nil", [](TNewton& m, TNewtonWorld*) { m.DestroyWorld(nullptr); }, {}},
      {"DestroyWorld failing",
       [](TNewton& m, TNewtonWorld* w) {
         // One failure is injected, for the next NewtonDestroy. The world therefore survives this
         // attempt, and a later attempt on it can succeed.
         fake::Fail("NewtonDestroy");
         m.DestroyWorld(w);
         EXPECT_EQ(m.GetWorld(0), w); // the slot keeps the world
       },
       {{"TNewton.DestroyWorld - Newton has failed to destroy \"BremWorld\" Error: NewtonDestroy: "
         "injected failure",
         flError}}},
      {"RegisterNewtonObjectType",
       [](TNewton& m, TNewtonWorld*) {
         // Null means the manager took the entry over. A rejected entry comes back as the return
         // value instead, which the next case relies on.
         EXPECT_EQ(m.RegisterNewtonObjectType(std::make_unique<NullObjectRegister>(u"Ghost")),
                   nullptr);
       },
       {{"TNewton.RegisterNewtonObjectType - Registered Object Type Named \"Ghost\"", flInfo}}},
      {"RegisterNewtonObjectType duplicate",
       [](TNewton& m, TNewtonWorld*) {
         // Differs from the built-in "NewtonCube" only in case, which is enough for a clash. The
         // warning quotes the spelling that was passed, not the registered one.
         auto back =
             m.RegisterNewtonObjectType(std::make_unique<NullObjectRegister>(u"newtonCUBE"));
         // A failed ASSERT leaves only this function, not the test, so the loop still compares the
         // messages and goes on to the next case.
         ASSERT_NE(back, nullptr); // rejected: still the caller's
         EXPECT_EQ(m.GetObjectTypes().size(), 1u);
       },
       {{"TNewton.RegisterNewtonObjectType - \"newtonCUBE\" already exists, aborting", flWarning}}},
      {"RegisterNewtonCollisionType",
       [](TNewton& m, TNewtonWorld*) {
         m.RegisterNewtonCollisionType(std::make_unique<NamedCollisionRegister>(u"Sphere"));
       },
       {{"TNewton.RegisterNewtonCollisionType - Registered Collision Type Named \"Sphere\"",
         flInfo}}},
      {"RegisterNewtonCollisionType duplicate",
       [](TNewton& m, TNewtonWorld*) {
         // "BOX" clashes with the built-in "Box", and the entry is handed back, just as for object
         // types.
         EXPECT_NE(m.RegisterNewtonCollisionType(std::make_unique<NamedCollisionRegister>(u"BOX")),
                   nullptr);
       },
       {{"TNewton.RegisterNewtonCollisionType - \"BOX\" already exists, aborting", flWarning}}},
      {"Register nothing",
       [](TNewton& m, TNewtonWorld*) { m.RegisterNewtonObjectType(nullptr); },
       {{"TNewton.RegisterNewtonObjectType - No type given, aborting", flError}}},
      {"FindWorld missing",
       [](TNewton& m, TNewtonWorld*) { EXPECT_EQ(m.FindWorld(u"Nowhere"), nullptr); },
       {{"TNewton.FindWorld - Unable to find world named \"Nowhere\"", flWarning}}},
      {"FindWorld in any case",
       [](TNewton& m, TNewtonWorld* w) { EXPECT_EQ(m.FindWorld(u"bremworld"), w); },
       {}},
      {"CreateNewtonObject without world, type unknown too",
       [](TNewton& m, TNewtonWorld*) {
         // Both arguments are wrong, but only the world is reported: the world is checked before
         // the type is looked up, so one call gives one message.
         EXPECT_EQ(m.CreateNewtonObject(u"Sphere", u"Ball", nullptr), nullptr);
       },
       {{"TNewton.CreateNewtonObject - Can create an object for a world that doesn`t exist....",
         flError}}},
      {"CreateNewtonObject unknown type",
       [](TNewton& m, TNewtonWorld* w) {
         // Other types are registered, so a missing name is a warning. Having no types at all is
         // an error, which the bare manager test covers.
         EXPECT_EQ(m.CreateNewtonObject(u"Sphere", u"Ball", w), nullptr);
       },
       {{"TNewton.CreateNewtonObject - Unable to find Object Type named \"Sphere\"", flWarning}}},
      {"CreateNewtonObject",
       [](TNewton& m, TNewtonWorld* w) {
         // The lookup ignores case, and the message repeats the requested spelling "newtoncube".
         // The cube's own creation line falls between "Found" and "created" because the factory
         // runs between those two reports.
         TNewtonObject* object = m.CreateNewtonObject(u"newtoncube", u"Cube", w);
         ASSERT_NE(object, nullptr);
         EXPECT_EQ(std::u16string(object->FName.view()), u"Cube");
         // The first object gets slot 0, and its FIndex must agree with the position at which the
         // world lists it.
         EXPECT_EQ(object->FIndex, 0);
         EXPECT_EQ(w->GetObject(0), object);
       },
       {{"TNewton.CreateNewtonObject - Found \"newtoncube\", Creating \"Cube\" in world named "
         "\"BremWorld\"",
         flInfo},
        {"TNewtonCube.Create - Newton Object has been initalized", flDebug},
        {"TNewton.CreateNewtonObject - \"Cube\" created", flDebug}}},
      {"CreateNewtonObject whose factory makes none",
       [](TNewton& m, TNewtonWorld* w) {
         // Registering sends a line of its own, so the recorder is cleared before the call that
         // this case is about.
         m.RegisterNewtonObjectType(std::make_unique<NullObjectRegister>(u"Ghost"));
         FeedbackRecorder::Clear();
         // "Found" is sent before the factory is asked, so it appears even though nothing is made;
         // the closing "created" line does not follow.
         EXPECT_EQ(m.CreateNewtonObject(u"Ghost", u"Casper", w), nullptr);
         // A factory that returns nothing must not use up a slot in the world.
         EXPECT_EQ(w->ObjectCount(), 0u);
       },
       {{"TNewton.CreateNewtonObject - Found \"Ghost\", Creating \"Casper\" in world named "
         "\"BremWorld\"",
         flInfo}}},
      {"CreateNewtonCollision without world",
       [](TNewton& m, TNewtonWorld*) {
         // "Box" is registered, so the missing world is the only thing wrong with this call.
         EXPECT_EQ(m.CreateNewtonCollision(u"Box", nullptr, Vector3(1, 1, 1), nullptr), nullptr);
       },
       {{"TNewton.CreateNewtonCollision - World doesn`t exist....", flError}}},
      {"CreateNewtonCollision unknown type",
       [](TNewton& m, TNewtonWorld* w) {
         EXPECT_EQ(m.CreateNewtonCollision(u"Sphere", w, Vector3(1, 1, 1), nullptr), nullptr);
       },
       {{"TNewton.CreateNewtonCollision - Unable to find Collision Type named \"Sphere\"",
         flWarning}}},
      {"CreateNewtonCollision",
       [](TNewton& m, TNewtonWorld* w) {
         // The returned collision belongs to the caller, who has to release it through the same
         // engine world, as done at the end of this case.
         PNewtonCollision c = m.CreateNewtonCollision(u"box", w, Vector3(1, 2, 3), nullptr);
         ASSERT_NE(fake::AsCollision(c), nullptr);
         // Index 1 is the Y size, so Vector3(1, 2, 3) must arrive as 2 here. Three different sizes
         // would show up swapped axes.
         EXPECT_EQ(fake::AsCollision(c)->Size[1], 2.0);
         NewtonReleaseCollision(w->EngineWorld, c);
       },
       {{"TNewton.CreateNewtonCollision - Found \"box\", Creating Collision", flDebug}}},
      {"GetCollisionInertia unknown type",
       [](TNewton& m, TNewtonWorld*) {
         // An unknown type gives a zero vector along with the warning, so the caller gets defined
         // values in every component.
         const TVector3 i = m.GetCollisionInertia(u"Sphere", Vector3(1, 1, 1), 5);
         EXPECT_EQ(i.x, 0.0);
         EXPECT_EQ(i.y, 0.0);
         EXPECT_EQ(i.z, 0.0);
       },
       {{"TNewton.GetCollisionInertia - Unable to find Collision Type named \"Sphere\"",
         flWarning}}},
      {"GetCollisionInertia",
       [](TNewton& m, TNewtonWorld*) { m.GetCollisionInertia(u"BOX", Vector3(1, 1, 1), 5); },
       {}},
  };
  // Cases do not depend on each other: whatever one leaves behind goes away with its manager when
  // the next one is created.
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Replacing the manager also destroys worlds left by the previous case, including the one
    // whose destruction was made to fail. Those lines are dropped before the next case acts.
    CreateNewton(&FeedbackRecorder::Sink, nullptr, nullptr);
    // The helper clears the recorder after adding the world. Without that, the comparison below
    // would start with the creation and registration lines.
    TNewtonWorld* world = World(u"BremWorld");
    fake::Reset();
    // From here on the world pointer may dangle, since some cases destroy it.
    c.Act(*GlobalNewton, world);
    // Taking the lines also empties the recorder, so nothing carries over into the next round.
    EXPECT_EQ(FeedbackRecorder::Take(), c.Expected);
  }
}

// The level-4 messages of a manager that has nothing at all.
TEST(BareManager, ReportsWhatItLacks) {
  FeedbackRecorder::Clear();
  {
    // The inner scope ends the manager's life before the last comparison, so the lines of its
    // destructor are part of the expected list.
    TNewton bare(&FeedbackRecorder::Sink, nullptr, nullptr);
    FeedbackRecorder::Clear();
    // With no slot ever used, the search reports an error. Once a slot exists, even an emptied
    // one, a miss is only a warning.
    EXPECT_EQ(bare.FindWorld(u"BremWorld"), nullptr);
    EXPECT_EQ(FeedbackRecorder::Take(),
              (Lines{{"TNewton.FindWorld - No worlds exist to find....", flError}}));
    // The calls below need a real world, so that the missing types are the only thing left to
    // complain about.
    TNewtonWorld* world = bare.AddWorld(u"BremWorld", 1);
    FeedbackRecorder::Clear();
    EXPECT_EQ(bare.CreateNewtonObject(u"NewtonCube", u"Cube", world), nullptr);
    EXPECT_EQ(bare.CreateNewtonCollision(u"Box", world, Vector3(1, 1, 1), nullptr), nullptr);
    const TVector3 inertia = bare.GetCollisionInertia(u"Box", Vector3(1, 1, 1), 1);
    EXPECT_EQ(inertia.x + inertia.y + inertia.z, 0.0);
  }
  EXPECT_EQ(
      FeedbackRecorder::Take(),
      (Lines{
          {"TNewton.CreateNewtonObject - No Object Types exist to place in a world....", flError},
          {"TNewton.CreateNewtonCollision - No Collision Types exist to create....", flError},
          {"TNewton.GetCollisionInertia - No Collision Types exist to get inertia from....",
           flError},
          {"TNewton.DestroyWorld - Newton has destroyed \"BremWorld\"", flInfo},
          {"TNewton.Destroy - Newton has been destroyed", flInfo}}));
}

// A, B and C take slots 0, 1 and 2. Destroying A leaves a hole at 0 and moves nothing, so the
// indexes of B and C stay valid.
TEST_F(ManagerFixture, EmptiedWorldSlotsAreCountedAndReused) {
  TNewtonWorld* a = World(u"A");
  World(u"B");
  World(u"C");
  GlobalNewton->DestroyWorld(a);
  FeedbackRecorder::Clear();

  // The count is of slots, not of living worlds: it stays at 3 with only two worlds left. Code
  // that walks the slots must therefore expect null entries.
  EXPECT_EQ(GlobalNewton->WorldCount(), 3);
  EXPECT_EQ(GlobalNewton->GetWorld(0), nullptr);
  // An emptied slot makes "not found" a warning, not the no-worlds error.
  EXPECT_EQ(GlobalNewton->FindWorld(u"A"), nullptr);
  EXPECT_EQ(FeedbackRecorder::Take(),
            (Lines{{"TNewton.FindWorld - Unable to find world named \"A\"", flWarning}}));

  // The new world takes the first free slot, 0, so the count stays at 3 instead of growing to 4.
  TNewtonWorld* d = GlobalNewton->AddWorld(u"D", 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Index, 0);
  EXPECT_EQ(GlobalNewton->GetWorld(0), d);
  EXPECT_EQ(GlobalNewton->WorldCount(), 3);

  // Out of range: nil and no message.
  FeedbackRecorder::Clear();
  // Valid indexes are 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(GlobalNewton->GetWorld(3), nullptr);
  // The value -1 becomes when converted to a 32-bit unsigned index; it must be refused like any
  // other index past the end.
  EXPECT_EQ(GlobalNewton->GetWorld(0xFFFFFFFFu), nullptr);
  EXPECT_TRUE(FeedbackRecorder::Lines().empty());
}

// Slots are A, empty, B. The search for a free place compares "B" with "A", meets the hole at 1
// and stops there, before it reaches the old "B" at 2. Two worlds of one name then exist side by
// side.
TEST_F(ManagerFixture, AddWorldComparesNamesOnlyUpToTheFirstFreeSlot) {
  World(u"A");
  TNewtonWorld* doomed = World(u"X");
  TNewtonWorld* oldB = World(u"B");
  GlobalNewton->DestroyWorld(doomed);

  TNewtonWorld* newB = GlobalNewton->AddWorld(u"B", 1);
  ASSERT_NE(newB, nullptr);
  EXPECT_EQ(newB->Index, 1);
  // The newer world hides the older one from lookups by name, because slot 1 comes before slot 2.
  // The older one is still reachable by its index.
  EXPECT_EQ(GlobalNewton->FindWorld(u"b"), newB); // the first match in slot order
  EXPECT_EQ(GlobalNewton->GetWorld(2), oldB);
  EXPECT_EQ(std::u16string(newB->Name.view()), u"B");
}

// Names are compared without regard to case, beyond plain ASCII too: "Ä" matches "ä". The stored
// spelling is never replaced by the one used in a search.
TEST_F(ManagerFixture, WorldsAndEntriesKeepTheNamesAsPassed) {
  World(u"Ärger");
  TNewtonWorld* world = GlobalNewton->FindWorld(u"äRGER");
  ASSERT_NE(world, nullptr);
  EXPECT_EQ(std::u16string(world->Name.view()), u"Ärger");
  // Refused as a duplicate of "Ärger"; the warning quotes the text of this call.
  EXPECT_EQ(GlobalNewton->AddWorld(u"ÄRGER", 1), nullptr);
  EXPECT_EQ(FeedbackRecorder::Take(),
            (Lines{{"TNewton.AddWorld - \"ÄRGER\" already exists, aborting", flWarning}}));
  EXPECT_EQ(std::u16string(GlobalNewton->GetObjectTypes()[0]->Name.view()), u"NewtonCube");
}

TEST_F(ManagerFixture, UpdateStepsOnlyActiveWorldsAndOnlyWhileRunning) {
  TNewtonWorld* active = World(u"Active", 1);
  TNewtonWorld* inactive = World(u"Inactive", 0);
  fake::Reset();

  // Half a second would be about 60 steps, but a paused manager neither steps nor saves the time
  // up for later.
  GlobalNewton->Update(0.5); // paused from construction
  EXPECT_EQ(active->Accumulator, 0.0);
  EXPECT_TRUE(fake::UpdateSteps().empty());

  GlobalNewton->Running = 1;
  // 0.02 s times 120 is 2.4 steps: two are taken, and the remaining 0.4 step, about 0.0033 s,
  // stays in the accumulator.
  GlobalNewton->Update(0.02);
  EXPECT_EQ(fake::UpdateSteps().size(), 2u); // 0.02 s at 1/120 s per step
  EXPECT_EQ(inactive->Accumulator, 0.0);
  // An inactive world is passed over before its timer records anything, so its statistics stay at
  // zero too.
  EXPECT_EQ(inactive->UpdateTimer.EventCount, 0u);

  // A paused manager leaves the remainder waiting.
  const double waiting = active->Accumulator;
  GlobalNewton->Running = 0;
  // The paused half second must not be added to the remainder, or the world would jump ahead on
  // resuming.
  GlobalNewton->Update(0.5);
  EXPECT_EQ(active->Accumulator, waiting);
  // Stepping, skipping and pausing are all silent; anything sent here would be repeated on every
  // frame.
  EXPECT_TRUE(FeedbackRecorder::Lines().empty());
}

// With no sink nothing is reported and everything works the same.
TEST(SilentManager, BehavesTheSameWithoutFeedback) {
  FeedbackRecorder::Clear();
  CreateNewton(nullptr, nullptr, nullptr);
  TNewtonWorld* world = GlobalNewton->AddWorld(u"BremWorld", 1);
  // Without a sink the null result is the only sign that the name was refused.
  EXPECT_EQ(GlobalNewton->AddWorld(u"bremworld", 1), nullptr);
  EXPECT_EQ(GlobalNewton->FindWorld(u"Nowhere"), nullptr);
  TNewtonObject* cube = GlobalNewton->CreateNewtonObject(u"NewtonCube", u"Cube", world);
  ASSERT_NE(cube, nullptr);
  cube->SetMass(1);
  cube->CreateObject(IdentityMatrix);
  EXPECT_NE(cube->FBody, nullptr);
  // Takes the cube and its body along with the world, so neither cube nor world may be used
  // afterwards.
  GlobalNewton->DestroyWorld(world);
  EXPECT_EQ(GlobalNewton->GetWorld(0), nullptr);
  FreeNewton();
  EXPECT_TRUE(FeedbackRecorder::Lines().empty());
  EXPECT_EQ(fake::LiveWorlds(), 0);
  EXPECT_EQ(fake::LiveBodies(), 0);
}

// Destroying the manager: each world's objects, then that world, in slot order, then the
// manager itself.
TEST_F(ManagerFixture, DestructionReportsObjectsThenWorldsInSlotOrder) {
  TNewtonWorld* first = World(u"First");
  TNewtonWorld* gone = World(u"Gone");
  TNewtonWorld* second = World(u"Second");
  // Leaves a hole in slot 1 between the two living worlds, which the manager's destruction has to
  // step over without a line.
  GlobalNewton->DestroyWorld(gone);
  // Two cubes with bodies in each world, so the expected list can show that one world is finished
  // before the next is begun.
  for (TNewtonWorld* world : {first, second}) {
    for (const char16_t* name : {u"One", u"Two"}) {
      TNewtonObject* cube = GlobalNewton->CreateNewtonObject(u"NewtonCube", name, world);
      cube->SetMass(1);
      cube->CreateObject(IdentityMatrix);
    }
  }
  FeedbackRecorder::Clear();

  FreeNewton();
  // The line carries no object name, so the same one is expected for each of the four cubes.
  const FeedbackLine objectGone{"TNewtonCube.Destroy - Newton Object has been destroyed", flDebug};
  EXPECT_EQ(FeedbackRecorder::Take(),
            (Lines{objectGone,
                   objectGone,
                   {"TNewton.DestroyWorld - Newton has destroyed \"First\"", flInfo},
                   objectGone,
                   objectGone,
                   {"TNewton.DestroyWorld - Newton has destroyed \"Second\"", flInfo},
                   {"TNewton.Destroy - Newton has been destroyed", flInfo}}));
  // The global pointer is reset, so later code can tell that there is no manager.
  EXPECT_EQ(GlobalNewton, nullptr);
  EXPECT_EQ(fake::LiveWorlds(), 0);
  EXPECT_EQ(fake::LiveBodies(), 0);
  // Shapes are freed once the last body holding them is gone; a missed release of a reference
  // would show here.
  EXPECT_EQ(fake::LiveCollisions(), 0);
}

// A world deleted directly leaves the manager's slots consistent and is freed exactly once
// (the address sanitizer build checks the "once").
TEST_F(ManagerFixture, WorldDeletedDirectlyClearsItsSlotAndIsFreedOnce) {
  World(u"Before");
  TNewtonWorld* world = World(u"Direct");
  TNewtonObject* cube = GlobalNewton->CreateNewtonObject(u"NewtonCube", u"Cube", world);
  cube->SetMass(1);
  cube->CreateObject(IdentityMatrix);
  FeedbackRecorder::Clear();
  // Drops the calls recorded while setting up, so that the list below holds only what the deletion
  // does.
  fake::Reset();

  // The world's destructor goes through its manager: the objects are freed, the engine world is
  // destroyed and slot 1 is emptied. That is why the usual DestroyWorld line appears.
  delete world;

  EXPECT_EQ(FeedbackRecorder::Take(),
            (Lines{{"TNewtonCube.Destroy - Newton Object has been destroyed", flDebug},
                   {"TNewton.DestroyWorld - Newton has destroyed \"Direct\"", flInfo}}));
  EXPECT_EQ(GlobalNewton->GetWorld(1), nullptr);
  // The slot is emptied but not removed, so "Before" in slot 0 and the empty slot 1 still count as
  // 2.
  EXPECT_EQ(GlobalNewton->WorldCount(), 2);
  // The body has to go while its engine world still exists. A single NewtonDestroy shows that the
  // destructor does not destroy the world a second time.
  EXPECT_EQ(fake::Calls(), (std::vector<std::string>{"NewtonDestroyBody", "NewtonDestroy"}));
  EXPECT_EQ(fake::LiveWorlds(), 1);

  // The slot is reused, and the manager's own destruction does not meet the world again.
  EXPECT_EQ(GlobalNewton->AddWorld(u"After", 1)->Index, 1);
  FeedbackRecorder::Clear();
  FreeNewton();
  // "Direct" must not appear again: the manager meets only the worlds its slots hold now.
  EXPECT_EQ(FeedbackRecorder::Take(),
            (Lines{{"TNewton.DestroyWorld - Newton has destroyed \"Before\"", flInfo},
                   {"TNewton.DestroyWorld - Newton has destroyed \"After\"", flInfo},
                   {"TNewton.Destroy - Newton has been destroyed", flInfo}}));
}

TEST_F(ManagerFixture, WorldDeletedDirectlyWhoseEngineWorldFailsStillLeavesNoSlotBehind) {
  TNewtonWorld* world = World(u"Direct");
  // Kept aside because the world object that holds this handle is about to be deleted.
  PNewtonWorld engineWorld = world->EngineWorld;
  fake::Fail("NewtonDestroy", 2); // the manager's attempt and the destructor's retry
  delete world;
  // The object is gone whatever the engine said, so its slot must be emptied even after both
  // attempts fail. Otherwise the manager would keep a dangling pointer.
  EXPECT_EQ(GlobalNewton->GetWorld(0), nullptr);
  // One line for two failures: the manager's attempt reports, the destructor's retry is silent.
  EXPECT_EQ(FeedbackRecorder::Take(),
            (Lines{{"TNewton.DestroyWorld - Newton has failed to destroy \"Direct\" Error: "
                    "NewtonDestroy: injected failure",
                    flError}}));
  // With no failures left to inject, this succeeds and keeps the engine world out of the live
  // count of later tests.
  NewtonDestroy(engineWorld); // what the engine kept
}

TEST_F(ManagerFixture, WorldWhoseDestructionFailedIsRetriedWithTheManager) {
  World(u"Stubborn");
  fake::Fail("NewtonDestroy");
  GlobalNewton->DestroyWorld(GlobalNewton->GetWorld(0));
  // The failed world must still be in its slot, since that is where the manager finds it again
  // when it is destroyed.
  ASSERT_NE(GlobalNewton->GetWorld(0), nullptr);
  FeedbackRecorder::Clear();
  FreeNewton();
  // The retry reads like an ordinary destruction, with no trace of the earlier failure.
  EXPECT_EQ(FeedbackRecorder::Take(),
            (Lines{{"TNewton.DestroyWorld - Newton has destroyed \"Stubborn\"", flInfo},
                   {"TNewton.Destroy - Newton has been destroyed", flInfo}}));
  EXPECT_EQ(fake::LiveWorlds(), 0);
}

TEST_F(ManagerFixture, WorldWhoseDestructionFailedCanStillBeDeletedDirectly) {
  TNewtonWorld* world = World(u"Stubborn");
  fake::Fail("NewtonDestroy");
  GlobalNewton->DestroyWorld(world);
  ASSERT_EQ(GlobalNewton->GetWorld(0), world);
  FeedbackRecorder::Clear();
  // A failed attempt must leave the world tied to its manager, so that deleting it still reports
  // and still empties the slot.
  delete world;
  EXPECT_EQ(GlobalNewton->GetWorld(0), nullptr);
  EXPECT_EQ(FeedbackRecorder::Take(),
            (Lines{{"TNewton.DestroyWorld - Newton has destroyed \"Stubborn\"", flInfo}}));
}

// A world whose destruction failed lives on as a world: objects added to it later leave their
// slot when deleted, so emptying it again deletes nothing twice.
TEST_F(ManagerFixture, WorldWhoseDestructionFailedKeepsItsObjectsInOrder) {
  TNewtonWorld* world = World(u"Stubborn");
  fake::Fail("NewtonDestroy");
  GlobalNewton->DestroyWorld(world);
  ASSERT_EQ(GlobalNewton->GetWorld(0), world);
  // Must be back at 0 after the failure. While it is set, deleted objects do not empty their slot,
  // and "Late" would leave a dangling pointer behind.
  EXPECT_EQ(world->Destroying, 0);
  TNewtonObject* late = GlobalNewton->CreateNewtonObject(u"NewtonCube", u"Late", world);
  TNewtonObject* kept = GlobalNewton->CreateNewtonObject(u"NewtonCube", u"Kept", world);
  // "Late" had slot 0 and "Kept" has slot 1; the deletion leaves a hole and does not shift "Kept".
  delete late;
  EXPECT_EQ(world->GetObject(0), nullptr);
  EXPECT_EQ(world->GetObject(1), kept);
  FeedbackRecorder::Clear();
  // Only "Kept" is left to free, so exactly one line is expected. A second would mean that slot 0
  // still pointed at the deleted object.
  world->FreeObjects();
  EXPECT_EQ(FeedbackRecorder::Take(),
            (Lines{{"TNewtonCube.Destroy - Newton Object has been destroyed", flDebug}}));
}

TEST_F(ManagerFixture, DestroyWorldRefusesAWorldItDoesNotHold) {
  TNewtonWorld* held = World(u"Held");
  // A world made outside the manager, whose Index names the held world's slot.
  auto stray = std::make_unique<TNewtonWorld>(u"Stray", 0, nullptr, nullptr, 1);
  // The index alone is not proof of ownership: slot 0 exists but holds another world. Trusting
  // Index would empty the slot of "Held" and leave that world without an owner.
  GlobalNewton->DestroyWorld(stray.get());
  EXPECT_EQ(GlobalNewton->GetWorld(0), held);
  EXPECT_EQ(FeedbackRecorder::Take(),
            (Lines{{"TNewton.DestroyWorld - Newton has failed to destroy \"Stray\" Error: the "
                    "world is not held by this manager",
                    flError}}));
  // A world without a manager reports nothing when it goes and must not touch slot 0, although its
  // Index says 0.
  stray.reset(); // its own destruction leaves the held world alone
  EXPECT_EQ(GlobalNewton->GetWorld(0), held);
  EXPECT_TRUE(FeedbackRecorder::Lines().empty());
}

// Worlds belong to the manager that added them, global or not.
TEST(OwnManager, WorldDeletedDirectlyLeavesItsOwnManagerConsistent) {
  FeedbackRecorder::Clear();
  CreateNewton(&FeedbackRecorder::Sink, nullptr, nullptr);
  // Takes slot 0 of the global manager, the same index "Own" gets in the other one. If the
  // deletion emptied a slot in the wrong manager, the check after the scope would catch it.
  GlobalNewton->AddWorld(u"Global", 1);
  {
    TNewton own(&FeedbackRecorder::Sink, nullptr, nullptr);
    TNewtonWorld* world = own.AddWorld(u"Own", 1);
    // The world is given a corner that is not a number, and must still be deletable afterwards.
    // Anything this call reports is cleared on the next line.
    world->SetWorldSize(Vector3(std::nan(""), 0, 0), Vector3(1, 1, 1));
    FeedbackRecorder::Clear();
    delete world;
    EXPECT_EQ(own.GetWorld(0), nullptr);
    EXPECT_EQ(FeedbackRecorder::Take(),
              (Lines{{"TNewton.DestroyWorld - Newton has destroyed \"Own\"", flInfo}}));
  }
  EXPECT_NE(GlobalNewton->GetWorld(0), nullptr);
  FreeNewton();
  FeedbackRecorder::Clear();
  EXPECT_EQ(fake::LiveWorlds(), 0);
}

// A feedback sink that throws, std::exception or not, cuts no operation short: every world,
// object, body and collision is made and freed as with a sink that behaves.
TEST(ThrowingSink, NeverCutsAnOperationShort) {
  const TFeedbackProc sinks[] = {
      [](const char16_t*, std::uint8_t) { throw 42; },
      [](const char16_t*, std::uint8_t) { throw std::runtime_error("sink"); },
  };
  for (TFeedbackProc sink : sinks) {
    CreateNewton(sink, nullptr, nullptr);
    TNewtonWorld* world = GlobalNewton->AddWorld(u"W", 1);
    ASSERT_NE(world, nullptr);
    TNewtonObject* cube = GlobalNewton->CreateNewtonObject(u"NewtonCube", u"C", world);
    ASSERT_NE(cube, nullptr);
    cube->SetMass(1);
    cube->CreateObject(IdentityMatrix);
    EXPECT_NE(cube->FBody, nullptr);
    // Frees the old body and builds a new one, with reports in between. An exception escaping
    // there would leave the cube without a body.
    cube->SetSize(Vector3(2, 2, 2));
    EXPECT_NE(cube->FBody, nullptr);
    // Destructors are noexcept by default, so a throw that escaped from the report in here would
    // end the program.
    delete cube;
    GlobalNewton->CreateNewtonObject(u"NewtonCube", u"D", world)->CreateObject(IdentityMatrix);
    GlobalNewton->DestroyWorld(world);
    EXPECT_EQ(GlobalNewton->GetWorld(0), nullptr);
    // Left in its slot on purpose, so that FreeNewton has a world to destroy while the sink
    // throws.
    GlobalNewton->AddWorld(u"X", 1);
    FreeNewton();
    EXPECT_EQ(fake::LiveWorlds(), 0);
    EXPECT_EQ(fake::LiveBodies(), 0);
    EXPECT_EQ(fake::LiveCollisions(), 0);
  }
  fake::Reset();
}

TEST_F(ManagerFixture, CreateNewtonAgainReplacesTheManager) {
  World(u"Old");
  CreateNewton(&FeedbackRecorder::Sink, nullptr, nullptr);
  const Lines lines = FeedbackRecorder::Take();
  // Must stop the test if it fails, since the next checks index the first three lines. The type
  // registrations may follow them.
  ASSERT_GE(lines.size(), 3u);
  // The old manager is taken down completely before the new one reports its creation, so two
  // global managers never overlap.
  EXPECT_EQ(lines[0].Text, "TNewton.DestroyWorld - Newton has destroyed \"Old\"");
  EXPECT_EQ(lines[1].Text, "TNewton.Destroy - Newton has been destroyed");
  EXPECT_EQ(lines[2].Text, "TNewton.Create - Newton has been created");
  EXPECT_EQ(GlobalNewton->WorldCount(), 0);
  EXPECT_EQ(fake::LiveWorlds(), 0);
}

} // namespace
