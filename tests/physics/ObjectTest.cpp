// The physics object: its start state, its messages, its body and the engine callbacks.
#include "FakeEngine.h"
#include "support/ManagerFixture.h"

#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "physics/Newton_Primatives.h"

#include <cmath>
#include <cstring>
#include <functional>

namespace {

using Lines = std::vector<FeedbackLine>;
using Calls = std::vector<std::string>;

// Adds one active world to the fixture's manager, with helpers that make cubes at two stages:
// without a body and with one. Both helpers end with empty records, so a test sees only what it
// does itself.
class ObjectTest : public ManagerFixture {
protected:
  void SetUp() override {
    // Has to come first: the world is added to the manager that the base fixture sets up.
    ManagerFixture::SetUp();
    BremWorld = World(u"BremWorld");
  }

  // A cube in the world, without a body yet; its creation lines are dropped.
  TNewtonObject* NewCube(const char16_t* name = u"Cube") {
    // Goes through the manager, so the cube is listed in the world's slots and the world frees it;
    // a test may also delete it itself.
    TNewtonObject* cube = GlobalNewton->CreateNewtonObject(u"NewtonCube", name, BremWorld);
    FeedbackRecorder::Clear();
    fake::Reset();
    return cube;
  }
  // A cube with a body of mass 2 and size (1, 2, 3) at x = 5.
  TNewtonObject* BodyCube(const char16_t* name = u"Cube") {
    TNewtonObject* cube = NewCube(name);
    // Mass and size are set before CreateObject because the body is built from the stored values.
    // Neither call touches the engine at this stage.
    cube->SetMass(2);
    cube->SetSize(Vector3(1, 2, 3));
    TMatrix4 m = IdentityMatrix;
    // The position sits in the last row of the matrix: m[3][0] becomes 5, which the engine's flat
    // array shows as element 12.
    SetMatrixPosition(m, Vector3(5, 0, 0));
    cube->CreateObject(m);
    FeedbackRecorder::Clear();
    fake::Reset();
    return cube;
  }

  // Owned by the manager and freed with it; a test that destroys it must not use it afterwards.
  TNewtonWorld* BremWorld = nullptr;
};

TEST_F(ObjectTest, NewObjectStartsEmptyAndReportsOnceUnderItsOwnClass) {
  // Construction is wrapped in a function so that it runs after the recorder is cleared and only
  // its own line is compared.
  const struct {
    std::function<std::unique_ptr<TNewtonObject>()> Make;
    const char* Line;
  } kinds[] = {
      {[&] { return std::make_unique<TNewtonObject>(BremWorld, &FeedbackRecorder::Sink); },
       "TNewtonObject.Create - Newton Object has been initalized"},
      {[&] { return std::make_unique<TNewtonCube>(BremWorld, &FeedbackRecorder::Sink); },
       "TNewtonCube.Create - Newton Object has been initalized"},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.Line);
    FeedbackRecorder::Clear();
    std::unique_ptr<TNewtonObject> object = kind.Make();
    // One line, under the class actually built: a cube must not also send the line of its base
    // class.
    EXPECT_EQ(FeedbackRecorder::Take(), (Lines{{kind.Line, flDebug}}));
    // -1 marks an object that is in no slot of the world, as opposed to 0, which is a real slot.
    EXPECT_EQ(object->FIndex, -1);
    EXPECT_EQ(std::memcmp(&object->FMatrix, &IdentityMatrix, sizeof(TMatrix4)), 0);
    EXPECT_EQ(object->FSize.x * object->FSize.y * object->FSize.z, 1.0);
    EXPECT_EQ(object->FMass, 0.0);
    EXPECT_EQ(object->FGravity.y, 0.0);
    EXPECT_EQ(object->FBody, nullptr);
    // A new object has an empty name, not a nil one. SetName with a null pointer does give a nil
    // name, so the two states differ.
    EXPECT_FALSE(object->FName.IsNil());
    EXPECT_TRUE(object->FName.view().empty());
    EXPECT_EQ(object->FNewtonWorld, BremWorld);
    EXPECT_EQ(BremWorld->ObjectCount(), 0u); // the manager lists objects, not the constructor
  }
}

// Every message of the object, by the case that sends it.
struct ObjectCase {
  const char* Name;
  // May delete the object; the loop keeps no pointer to it.
  std::function<void(TNewtonObject*)> Act;
  Lines Expected;
};

TEST_F(ObjectTest, MessagesHaveTheirTextLevelAndOrder) {
  const std::string cube = "TNewtonCube.";
  const ObjectCase withBody[] = {
      {"Destroy",
       [](TNewtonObject* o) { delete o; },
       {{cube + "Destroy - Newton Object has been destroyed", flDebug}}},
      {"Destroy failing",
       [](TNewtonObject* o) {
         // The object is deleted even though the engine refuses. The error line takes the place of
         // the usual "destroyed" line.
         fake::Fail("NewtonDestroyBody");
         delete o;
       },
       {{cube + "Destroy - Newton has failed to destroy object. Error: NewtonDestroyBody: "
                "injected failure",
         flError}}},
      {"FreeBody failing",
       [](TNewtonObject* o) {
         PNewtonBody body = o->FBody;
         fake::Fail("NewtonDestroyBody");
         EXPECT_FALSE(o->FreeBody());
         // FBody must survive a refusal, because it is the only way to try again; the body still
         // exists in the engine.
         EXPECT_EQ(o->FBody, body);
       },
       {{cube + "FreeBody - Failed to destroy object. Error: NewtonDestroyBody: injected failure",
         flError}}},
      {"FreeBody", [](TNewtonObject* o) { EXPECT_TRUE(o->FreeBody()); }, {}},
      {"SetSize rebuilds",
       [](TNewtonObject* o) { o->SetSize(Vector3(4, 4, 4)); },
       {{cube + "SetSize - Free`d assigned body", flDebug},
        {"TNewton.CreateNewtonCollision - Found \"box\", Creating Collision", flDebug},
        {cube + "InternalCreateBody - Created body", flDebug}}},
      {"SetSize whose FreeBody fails",
       [](TNewtonObject* o) {
         fake::Fail("NewtonDestroyBody");
         o->SetSize(Vector3(4, 4, 4));
         // The size is stored first, and the rebuild is given up when the old body cannot be
         // freed. The object then says 4 while its body still has the old shape.
         EXPECT_EQ(o->FSize.x, 4.0);
       },
       {{cube + "FreeBody - Failed to destroy object. Error: NewtonDestroyBody: injected failure",
         flError}}},
      {"InternalCreateBody again",
       [this](TNewtonObject* o) {
         PNewtonCollision c = NewtonCreateBox(BremWorld->EngineWorld, 1, 1, 1, nullptr);
         // Frees the old body by itself before making the new one. The collision stays with the
         // caller, who releases it afterwards; the body holds a reference of its own.
         o->InternalCreateBody(c, Vector3(1, 1, 1));
         NewtonReleaseCollision(BremWorld->EngineWorld, c);
       },
       {{cube + "InternalCreateBody - Free`d assigned body", flDebug},
        {cube + "InternalCreateBody - Created body", flDebug}}},
      {"InternalCreateBody whose FreeBody fails",
       [this](TNewtonObject* o) {
         PNewtonCollision c = NewtonCreateBox(BremWorld->EngineWorld, 1, 1, 1, nullptr);
         fake::Fail("NewtonDestroyBody");
         // When the old body cannot be freed, no new one is made. Otherwise the object would have
         // two bodies in the engine and know only one.
         o->InternalCreateBody(c, Vector3(1, 1, 1));
         NewtonReleaseCollision(BremWorld->EngineWorld, c);
       },
       {{cube + "FreeBody - Failed to destroy object. Error: NewtonDestroyBody: injected failure",
         flError}}},
      {"InternalCreateBody without collision keeps the body",
       [](TNewtonObject* o) {
         PNewtonBody body = o->FBody;
         // The collision is checked before the old body is touched, so a bad call does not cost
         // the object the body it has.
         o->InternalCreateBody(nullptr, Vector3(1, 1, 1));
         EXPECT_EQ(o->FBody, body);
       },
       {{cube + "InternalCreateBody - Collision is Nil, unable to create object with no collision",
         flWarning}}},
      {"SetMass failing",
       [](TNewtonObject* o) { o->SetMass(-1); },
       {{cube + "SetMass - Failed to change the Mass of an object. Error: "
                "NewtonBodySetMassMatrix: negative mass or inertia",
         flError}}},
      {"SetMassMatrix failing",
       [](TNewtonObject* o) { o->SetMassMatrix(std::nan(""), 1, 1, 1); },
       {{cube + "SetMassMatrix - Failed to change the Mass of an object. Error: "
                "NewtonBodySetMassMatrix: non-finite value",
         flError}}},
      {"SetMatrix failing",
       [](TNewtonObject* o) {
         TMatrix4 m = IdentityMatrix;
         // Row 3, column 1 is the Y position.
         m.m[3][1] = INFINITY;
         o->SetMatrix(m);
         EXPECT_EQ(o->FMatrix.m[3][1], INFINITY); // stored all the same
       },
       {{cube + "SetMatrix - Failed to change the Matrix of an object. Error: "
                "NewtonBodySetMatrix: non-finite value",
         flError}}},
      {"OnForceAndTorque refused, once per streak",
       [this](TNewtonObject* o) {
         o->SetGravity(Vector3(0, INFINITY, 0));
         // The three steps are each refused, but only the first is reported, so a lasting fault
         // does not fill the log.
         BremWorld->Update(3.0 / 120);
         o->SetGravity(Vector3(0, -1, 0));
         BremWorld->Update(1.0 / 120);
         // Gravity -1 times mass 2 gives -2. This accepted force ends the streak, which is why the
         // next refusal is reported again and two lines are expected in total.
         EXPECT_EQ(fake::AsBody(o->FBody)->Force[1], -2.0);
         o->SetGravity(Vector3(std::nan(""), 0, 0));
         BremWorld->Update(1.0 / 120);
       },
       {{cube + "OnForceAndTorque - Failed to apply the force of an object. Error: "
                "NewtonBodySetForce: non-finite value",
         flError},
        {cube + "OnForceAndTorque - Failed to apply the force of an object. Error: "
                "NewtonBodySetForce: non-finite value",
         flError}}},
      {"setters that succeed say nothing",
       [](TNewtonObject* o) {
         o->SetMass(3);
         o->SetMassMatrix(3, 1, 1, 1);
         o->SetMatrix(IdentityMatrix);
         o->SetGravity(Vector3(0, -1, 0));
       },
       {}},
  };
  for (const ObjectCase& c : withBody) {
    SCOPED_TRACE(c.Name);
    // Each case starts from a new cube, since many of them delete it or change its body.
    c.Act(BodyCube());
    EXPECT_EQ(FeedbackRecorder::Take(), c.Expected);
    // Frees the cube if the case left it alive. The line this sends is dropped when the next cube
    // is made.
    BremWorld->FreeObjects();
    fake::Reset();
  }
}

TEST_F(ObjectTest, InternalCreateBodyWarnsAboutAMissingWorldFirst) {
  TNewtonObject* cube = NewCube();
  // Has neither a world nor, in the call below, a collision. Only the world is reported, which
  // shows the order of the two checks.
  TNewtonCube homeless(nullptr, &FeedbackRecorder::Sink);
  FeedbackRecorder::Clear();
  homeless.InternalCreateBody(nullptr, Vector3(1, 1, 1));
  cube->InternalCreateBody(nullptr, Vector3(1, 1, 1));
  EXPECT_EQ(FeedbackRecorder::Take(),
            (Lines{{"TNewtonCube.InternalCreateBody - FNewtonWorld is Nil, unable to create object "
                    "in a world that doesn`t exist",
                    flWarning},
                   {"TNewtonCube.InternalCreateBody - Collision is Nil, unable to create object "
                    "with no collision",
                    flWarning}}));
  // Both calls must be turned away before anything reaches the engine.
  EXPECT_TRUE(fake::Calls().empty());
}

// A body the engine refused half way is taken away again: nothing stays at the identity to
// collide and be drawn where the object is not.
TEST_F(ObjectTest, InternalCreateBodyFailingLeavesNoBodyAndReports) {
  TNewtonObject* cube = NewCube();
  PNewtonCollision c = NewtonCreateBox(BremWorld->EngineWorld, 1, 1, 1, nullptr);
  // The matrix is set after the body has been created, so this failure leaves a half-built body
  // that has to be removed again.
  fake::Fail("NewtonBodySetMatrix");
  cube->InternalCreateBody(c, Vector3(1, 1, 1));
  NewtonReleaseCollision(BremWorld->EngineWorld, c);
  EXPECT_EQ(FeedbackRecorder::Take(),
            (Lines{{"TNewtonCube.InternalCreateBody - Newton has failed to create object. Error: "
                    "NewtonBodySetMatrix: injected failure",
                    flError}}));
  EXPECT_EQ(cube->FBody, nullptr);
  EXPECT_EQ(fake::LiveBodies(), 0);
  // Once the caller has released its reference, a remaining shape would mean the failed body still
  // held one.
  EXPECT_EQ(fake::LiveCollisions(), 0);
  // The world must still step after the failed build, with no trace of the removed body.
  BremWorld->Update(1.0 / 120);
}

TEST_F(ObjectTest, CreatingTheBodyCallsTheEngineInItsOrder) {
  TNewtonObject* cube = NewCube();
  cube->SetMass(2);
  cube->CreateObject(IdentityMatrix);
  // The collision is released last, when the body already holds it. The callbacks are installed
  // before the user data is set, so they have to cope with a body that has no owner yet.
  EXPECT_EQ(fake::Calls(),
            (Calls{"NewtonCreateBox", "NewtonCreateBody", "NewtonBodySetTransformCallback",
                   "NewtonBodySetForceAndTorqueCallback", "NewtonBodySetMassMatrix",
                   "NewtonBodySetMatrix", "NewtonBodySetUserData", "NewtonReleaseCollision"}));
  fake::Body* body = fake::AsBody(cube->FBody);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->UserData, cube);
  EXPECT_EQ(body->Mass, 2.0);
  EXPECT_EQ(body->Shape->References, 1); // the cube dropped its own reference
}

TEST_F(ObjectTest, MassIsTheEnginesOnceThereIsABody) {
  TNewtonObject* cube = NewCube();
  cube->SetMass(10);
  // Without a body the getter answers 0, although FMass already holds 10 for the body to come.
  EXPECT_EQ(cube->GetMass(), 0.0);
  // Starting at -1 shows that all four values are really written: untouched ones would not add up
  // to 0.
  double m = -1, ixx = -1, iyy = -1, izz = -1;
  cube->GetMassMatrix(m, ixx, iyy, izz);
  EXPECT_EQ(m + ixx + iyy + izz, 0.0);
  // Replaces the 10 set before. The three inertia values are not kept: the body made below works
  // its own out from mass and size.
  cube->SetMassMatrix(7, 1, 2, 3); // without a body: FMass only
  EXPECT_EQ(cube->FMass, 7.0);

  cube->SetSize(Vector3(1, 2, 3));
  cube->CreateObject(IdentityMatrix);
  EXPECT_EQ(cube->GetMass(), 7.0);
  cube->GetMassMatrix(m, ixx, iyy, izz);
  // For a box this is (x² + z²) · mass / 12: with size (1, 2, 3) and mass 7, (1 + 9) · 7 / 12,
  // about 5.83.
  EXPECT_EQ(iyy, (1.0 + 9.0) * 7.0 / 12.0);

  cube->SetMassMatrix(4, 1, 2, 3); // with a body: the engine only
  // FMass keeps 7 while the engine uses 4, so after this call the two differ until SetMass sets
  // both.
  EXPECT_EQ(cube->FMass, 7.0);
  EXPECT_EQ(cube->GetMass(), 4.0);

  cube->SetMass(9); // keeps the inertia as it is
  cube->GetMassMatrix(m, ixx, iyy, izz);
  EXPECT_EQ(cube->FMass, 9.0);
  EXPECT_EQ(m, 9.0);
  EXPECT_EQ(ixx, 1.0);
  EXPECT_EQ(iyy, 2.0);
  EXPECT_EQ(izz, 3.0);
}

TEST_F(ObjectTest, SetSizeWithoutBodyOnlyStores) {
  TNewtonObject* cube = NewCube();
  // There is no body to rebuild, so the value simply waits for CreateObject.
  cube->SetSize(Vector3(2, 3, 4));
  EXPECT_EQ(cube->FSize.z, 4.0);
  EXPECT_TRUE(FeedbackRecorder::Lines().empty());
  EXPECT_TRUE(fake::Calls().empty());
}

TEST_F(ObjectTest, SetSizeRebuildsTheBodyWhereItIsNow) {
  TNewtonObject* cube = BodyCube();
  cube->SetGravity(Vector3(0, -10, 0));
  BremWorld->Update(0.1); // moves the body and, through the callback, FMatrix
  const double y = cube->FMatrix.m[3][1];
  // If the cube had not fallen, the comparison below would also pass for a body rebuilt at its
  // starting height.
  ASSERT_LT(y, 0.0);

  cube->SetSize(Vector3(6, 7, 8));
  fake::Body* body = fake::AsBody(cube->FBody);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->Shape->Size[0], 6.0);
  EXPECT_EQ(body->Shape->Size[2], 8.0);
  // The flat array holds the rows one after another, so m[3][1] is element 3 · 4 + 1 = 13.
  EXPECT_EQ(body->Matrix[13], y);
  EXPECT_EQ(body->Matrix[12], 5.0);
  // (x² + y²) · mass / 12 with the new size and the old mass: (36 + 49) · 2 / 12, about 14.17. The
  // inertia follows the new shape instead of being carried over.
  EXPECT_EQ(body->Izz, (36.0 + 49.0) * 2.0 / 12.0);
  // The old body must be gone; a second one would stay in the world with nobody to free it.
  EXPECT_EQ(fake::LiveBodies(), 1);
}

TEST_F(ObjectTest, CallbacksApplyGravityTimesTheEngineMassAndFollowTheBody) {
  TNewtonObject* cube = BodyCube();
  cube->SetGravity(Vector3(1, -9.8, 0.5));
  cube->SetMassMatrix(4, 1, 1, 1); // the force uses the engine's mass, not FMass
  BremWorld->Update(1.0 / 120);
  fake::Body* body = fake::AsBody(cube->FBody);
  // Gravity 1 times the engine's mass 4. With FMass, which is still 2, the result would be 2.
  EXPECT_EQ(body->Force[0], 4.0);
  EXPECT_EQ(body->Force[1], -9.8 * 4.0);
  EXPECT_EQ(body->Force[2], 2.0);
  // The transform callback copies the engine's matrix bit for bit. The check after this one makes
  // sure the body moved, so equal but untouched matrices cannot pass.
  EXPECT_EQ(std::memcmp(cube->FMatrix.m, body->Matrix, sizeof(body->Matrix)), 0);
  EXPECT_NE(cube->FMatrix.m[3][1], 0.0);
}

TEST_F(ObjectTest, CallbacksPassByABodyWithoutOwner) {
  TNewtonObject* cube = BodyCube();
  cube->SetGravity(Vector3(0, -1, 0));
  // Takes away the link back to the cube, which is how a callback finds the object it serves.
  NewtonBodySetUserData(cube->FBody, nullptr);
  const TMatrix4 before = cube->FMatrix;
  ForceAndTorqueCallback(cube->FBody);
  const double moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 9, 9, 9, 1};
  // Called directly with a position of (9, 9, 9), so a callback that ignored the missing owner
  // would change FMatrix visibly.
  TransformCallback(cube->FBody, moved);
  EXPECT_EQ(std::memcmp(&before, &cube->FMatrix, sizeof(TMatrix4)), 0);
  EXPECT_EQ(fake::AsBody(cube->FBody)->Force[1], 0.0);
}

// After a failed destruction the engine keeps the body, but nothing leads back to the freed
// object: stepping the world must not touch it (the address sanitizer build would see it).
TEST_F(ObjectTest, BodyLeftBehindByAFailedDestroyNoLongerReachesTheObject) {
  TNewtonObject* cube = BodyCube();
  cube->SetGravity(Vector3(0, -9.8, 0));
  // Saved now, because the body outlives the cube and can then no longer be reached through it.
  PNewtonBody body = cube->FBody;
  fake::Fail("NewtonDestroyBody");
  delete cube;
  EXPECT_EQ(BremWorld->GetObject(0), nullptr);
  ASSERT_NE(fake::AsBody(body), nullptr);
  // The link back is cut even though the body could not be destroyed. Otherwise the next step
  // would call into freed memory.
  EXPECT_EQ(fake::AsBody(body)->UserData, nullptr);
  fake::Reset();
  BremWorld->Update(0.5);
  // 0.5 s at 1/120 s is 60 steps, but rounding in the accumulator may leave the last one for the
  // next update, so 59 is accepted.
  EXPECT_GE(fake::UpdateSteps().size(), 59u);
  // The callback still runs for this body but finds no owner, so no gravity is applied.
  EXPECT_EQ(fake::AsBody(body)->Force[1], 0.0);
  BremWorld->ForEachBody([](PNewtonBody b) { EXPECT_EQ(NewtonBodyGetUserData(b), nullptr); });
}

TEST_F(ObjectTest, DestroyedObjectLeavesItsSlotUnlessTheWorldIsGoing) {
  TNewtonObject* first = BodyCube(u"First");
  TNewtonObject* second = BodyCube(u"Second");
  delete first;
  // The slot is emptied and not closed up, so "Second" keeps index 1.
  EXPECT_EQ(BremWorld->GetObject(0), nullptr);
  EXPECT_EQ(BremWorld->GetObject(1), second);
  EXPECT_EQ(fake::LiveBodies(), 1);
  // The world's own destruction frees its objects without them coming back.
  GlobalNewton->DestroyWorld(BremWorld);
  // While the world is being destroyed it frees its objects itself, and they do not empty their
  // slots in the list it is working through.
  EXPECT_EQ(fake::LiveBodies(), 0);
}

TEST_F(ObjectTest, SetNameReplacesTheName) {
  TNewtonObject* cube = NewCube(u"Old");
  cube->SetName(u"New");
  EXPECT_EQ(std::u16string(cube->FName.view()), u"New");
  // A null pointer gives a nil name, which is not the same as the empty name a new object has.
  cube->SetName(nullptr);
  EXPECT_TRUE(cube->FName.IsNil());
}

TEST(SilentObject, BehavesTheSameWithoutFeedback) {
  FeedbackRecorder::Clear();
  CreateNewton(nullptr, nullptr, nullptr);
  TNewtonWorld* world = GlobalNewton->AddWorld(u"W", 1);
  TNewtonObject* cube = GlobalNewton->CreateNewtonObject(u"NewtonCube", u"C", world);
  cube->SetMass(1);
  cube->CreateObject(IdentityMatrix);
  ASSERT_NE(cube->FBody, nullptr);
  // The engine refuses the mass, but FMass keeps -1, and the rebuild on the next line fails
  // because of it.
  cube->SetMass(-1);
  cube->SetSize(Vector3(2, 2, 2)); // rebuilt with a mass the engine refuses: no body
  EXPECT_EQ(cube->FBody, nullptr);
  // There is no body now, so this only replaces the stored -1; it has to come before CreateObject.
  cube->SetMass(1);
  cube->CreateObject(IdentityMatrix);
  EXPECT_NE(cube->FBody, nullptr);
  fake::Fail("NewtonDestroyBody");
  // The body stays with the cube after the refusal, so FreeNewton can destroy it below and the
  // live count reaches 0.
  EXPECT_FALSE(cube->FreeBody());
  FreeNewton();
  EXPECT_TRUE(FeedbackRecorder::Lines().empty());
  EXPECT_EQ(fake::LiveBodies(), 0);
  fake::Reset();
}

} // namespace
