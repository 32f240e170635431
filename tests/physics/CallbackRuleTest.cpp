// What an object kind may do from inside its own callbacks: every request is carried out whole
// once the step has ended, or refused with a report, and nothing is touched after it is gone.
// Built against both the stand-in engine and the real one.
#include "support/ManagerFixture.h"

#include "engine/NewtonImport.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "physics/Newton_Primatives.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

namespace {

using Lines = std::vector<FeedbackLine>;

enum class Act {
  None,
  DeleteSelf,
  DeleteOther,
  FreeObjects,
  DestroyWorld,
  DeleteWorld,
  FreeNewton,
  CreateNewton,
  UpdateOwnWorld,
  UpdateManager,
  UpdateOtherWorld,
  CreateObject,
  SetSize,
};

// A cube that, at its next force callback, does one thing to the framework around it.
class TActor : public TNewtonCube {
public:
  TActor(TNewtonWorld* world, TFeedbackProc feedback) : TNewtonCube(u"TActor", world, feedback) {}

  void OnForceAndTorque() override {
    TNewtonCube::OnForceAndTorque();
    ++Calls;
    const Act act = std::exchange(Next, Act::None);
    TNewtonWorld* world = FNewtonWorld;
    switch (act) {
    case Act::None:
      break;
    case Act::DeleteSelf:
      delete this; // the world's slot lets go; nothing here may touch the object any more
      break;
    case Act::DeleteOther:
      delete Other;
      break;
    case Act::FreeObjects:
      world->FreeObjects();
      break;
    case Act::DestroyWorld:
      world->Manager()->DestroyWorld(world);
      break;
    case Act::DeleteWorld:
      delete world;
      break;
    case Act::FreeNewton:
      FreeNewton();
      break;
    case Act::CreateNewton:
      CreateNewton(&FeedbackRecorder::Sink, nullptr, nullptr);
      break;
    case Act::UpdateOwnWorld:
      world->Update(1.0);
      break;
    case Act::UpdateManager:
      world->Manager()->Update(1.0);
      break;
    case Act::UpdateOtherWorld:
      OtherWorld->Update(1.0 / 60);
      break;
    case Act::CreateObject: {
      TNewtonObject* made = world->Manager()->CreateNewtonObject(u"NewtonCube", u"Made", world);
      made->SetGravity(Vector3(0, -9.8, 0));
      made->SetMass(1);
      made->CreateObject(IdentityMatrix);
      break;
    }
    case Act::SetSize:
      SetSize(Vector3(3, 3, 3));
      break;
    }
  }

  static inline Act Next = Act::None;
  static inline int Calls = 0;
  static inline TNewtonObject* Other = nullptr;
  static inline TNewtonWorld* OtherWorld = nullptr;
};

class TActorRegister : public TNewtonObjectRegister {
public:
  TActorRegister() { AssignWideName(u"Actor", Name); }
  std::unique_ptr<TNewtonObject> NewObject(TNewtonWorld* world, TFeedbackProc feedback) override {
    return std::make_unique<TActor>(world, feedback);
  }
};

// World "W" (one step per 1/60 s) holds the actor A and a cube B; world "V" holds a cube C.
class CallbackRuleTest : public ManagerFixture {
public:
  void SetUp() override {
    ManagerFixture::SetUp();
    EXPECT_EQ(GlobalNewton->RegisterNewtonObjectType(std::make_unique<TActorRegister>()), nullptr);
    W = World(u"W");
    W->StepTime = 1.0 / 60;
    V = World(u"V");
    V->StepTime = 1.0 / 60;
    A = Make(u"Actor", u"A", W, Vector3(0, 10, 0));
    B = Make(u"NewtonCube", u"B", W, Vector3(5, 10, 0));
    C = Make(u"NewtonCube", u"C", V, Vector3(0, 10, 0));
    TActor::Other = B;
    TActor::OtherWorld = V;
    TActor::Calls = 0;
    GlobalNewton->Running = 1;
    FeedbackRecorder::Clear();
  }
  void TearDown() override {
    TActor::Next = Act::None;
    ManagerFixture::TearDown();
  }

  static TNewtonObject* Make(const char16_t* type, const char16_t* name, TNewtonWorld* world,
                             TVector3 at) {
    TNewtonObject* object = GlobalNewton->CreateNewtonObject(type, name, world);
    object->SetGravity(Vector3(0, -9.8, 0));
    object->SetMass(1);
    TMatrix4 m = IdentityMatrix;
    SetMatrixPosition(m, at);
    object->CreateObject(m);
    return object;
  }

  static int BodiesOf(TNewtonWorld* world) {
    static int count;
    count = 0;
    world->ForEachBody([](PNewtonBody) { ++count; });
    return count;
  }

  TNewtonWorld* W = nullptr;
  TNewtonWorld* V = nullptr;
  TNewtonObject* A = nullptr;
  TNewtonObject* B = nullptr;
  TNewtonObject* C = nullptr;
};

const FeedbackLine kGoneA{"TActor.Destroy - Newton Object has been destroyed", flDebug};
const FeedbackLine kGoneCube{"TNewtonCube.Destroy - Newton Object has been destroyed", flDebug};

TEST_F(CallbackRuleTest, RequestsFromInsideAStepAreCarriedOutWholeOrRefused) {
  struct Case {
    const char* Name;
    Act Action;
    // What the manager's Update of one frame reports.
    Lines Expected;
    // Further checks once that Update has returned.
    std::function<void(CallbackRuleTest&)> Check;
  };
  const Case cases[] = {
      {"delete itself",
       Act::DeleteSelf,
       {kGoneA},
       [](CallbackRuleTest& t) {
         EXPECT_EQ(t.W->GetObject(0), nullptr);
         EXPECT_EQ(BodiesOf(t.W), 1); // its body went once the step had ended
       }},
      {"delete another object",
       Act::DeleteOther,
       {kGoneCube},
       [](CallbackRuleTest& t) {
         EXPECT_EQ(t.W->GetObject(1), nullptr);
         EXPECT_EQ(BodiesOf(t.W), 1);
       }},
      {"free its world's objects",
       Act::FreeObjects,
       {kGoneA, kGoneCube},
       [](CallbackRuleTest& t) {
         EXPECT_EQ(t.W->GetObject(0), nullptr);
         EXPECT_EQ(t.W->GetObject(1), nullptr);
         EXPECT_EQ(BodiesOf(t.W), 0);
         EXPECT_EQ(BodiesOf(t.V), 1);
       }},
      {"destroy its world",
       Act::DestroyWorld,
       {kGoneA, kGoneCube, {"TNewton.DestroyWorld - Newton has destroyed \"W\"", flInfo}},
       [](CallbackRuleTest& t) {
         EXPECT_EQ(GlobalNewton->GetWorld(0), nullptr);
         EXPECT_EQ(t.V->Accumulator, 0.0); // the other world still took its step
       }},
      {"delete its world directly",
       Act::DeleteWorld,
       {kGoneA, kGoneCube, {"TNewton.DestroyWorld - Newton has destroyed \"W\"", flInfo}},
       [](CallbackRuleTest& t) {
         EXPECT_EQ(GlobalNewton->GetWorld(0), nullptr);
         EXPECT_EQ(t.V->Accumulator, 0.0);
       }},
      {"free the manager",
       Act::FreeNewton,
       {kGoneA,
        kGoneCube,
        {"TNewton.DestroyWorld - Newton has destroyed \"W\"", flInfo},
        kGoneCube,
        {"TNewton.DestroyWorld - Newton has destroyed \"V\"", flInfo},
        {"TNewton.Destroy - Newton has been destroyed", flInfo}},
       [](CallbackRuleTest&) { EXPECT_EQ(GlobalNewton, nullptr); }},
      {"update its own world again",
       Act::UpdateOwnWorld,
       {{"TNewtonWorld.Update - Update refused: the world is already being updated", flWarning}},
       [](CallbackRuleTest& t) {
         EXPECT_EQ(t.W->Accumulator, 0.0); // one step's time taken, nothing more, nothing less
         EXPECT_EQ(TActor::Calls, 1);
       }},
      {"update the manager again",
       Act::UpdateManager,
       {{"TNewton.Update - Update refused: the worlds are already being updated", flWarning}},
       [](CallbackRuleTest& t) {
         EXPECT_EQ(t.W->Accumulator, 0.0);
         EXPECT_EQ(t.V->Accumulator, 0.0);
       }},
      {"step another world",
       Act::UpdateOtherWorld,
       {},
       [](CallbackRuleTest& t) { EXPECT_LT(t.C->FMatrix.m[3][1], 10.0); }},
      {"create an object",
       Act::CreateObject,
       {{"TNewton.CreateNewtonObject - Found \"NewtonCube\", Creating \"Made\" in world named "
         "\"W\"",
         flInfo},
        {"TNewtonCube.Create - Newton Object has been initalized", flDebug},
        {"TNewton.CreateNewtonObject - \"Made\" created", flDebug},
        {"TNewton.CreateNewtonCollision - Found \"box\", Creating Collision", flDebug},
        {"TNewtonCube.InternalCreateBody - Created body", flDebug}},
       [](CallbackRuleTest& t) {
         EXPECT_EQ(BodiesOf(t.W), 3);
         TNewtonObject* made = t.W->GetObject(2);
         ASSERT_NE(made, nullptr);
         GlobalNewton->Update(1.0 / 60); // it joins the simulation at the next step
         EXPECT_LT(made->FMatrix.m[3][1], 0.0);
       }},
      {"change its own size",
       Act::SetSize,
       {{"TActor.SetSize - Free`d assigned body", flDebug},
        {"TNewton.CreateNewtonCollision - Found \"box\", Creating Collision", flDebug},
        {"TActor.InternalCreateBody - Created body", flDebug}},
       [](CallbackRuleTest& t) {
         EXPECT_EQ(BodiesOf(t.W), 2);
         const double y = t.A->FMatrix.m[3][1];
         GlobalNewton->Update(1.0 / 60);
         EXPECT_LT(t.A->FMatrix.m[3][1], y); // the new body falls on
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    TActor::Next = c.Action;
    GlobalNewton->Update(1.0 / 60);
    EXPECT_EQ(TActor::Next, Act::None) << "the actor did not act";
    EXPECT_EQ(FeedbackRecorder::Take(), c.Expected);
    c.Check(*this);
    // The frames that follow go on quietly.
    if (GlobalNewton != nullptr) {
      GlobalNewton->Update(0.5);
      EXPECT_EQ(FeedbackRecorder::Take(), Lines{});
    }
  }
}

// A manager replaced from inside a step is replaced once the step has ended.
TEST_F(CallbackRuleTest, CreateNewtonFromAStepReplacesTheManagerAfterIt) {
  TActor::Next = Act::CreateNewton;
  GlobalNewton->Update(1.0 / 60);
  ASSERT_NE(GlobalNewton, nullptr);
  EXPECT_EQ(GlobalNewton->WorldCount(), 0); // a new manager, without the old one's worlds
  const Lines lines = FeedbackRecorder::Take();
  ASSERT_EQ(lines.size(), 9u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[5].Text, "TNewton.Destroy - Newton has been destroyed");
  EXPECT_EQ(lines[6].Text, "TNewton.Create - Newton has been created");
}

// A request whose world is gone by the time the step ends is dropped, not carried out on
// freed memory: the actor asks for its world's objects to go, then deletes the world.
TEST_F(CallbackRuleTest, RequestForAWorldThatIsGoneIsDropped) {
  static bool acted;
  acted = false;
  W->ForEachBody([](PNewtonBody) {
    if (!std::exchange(acted, true)) {
      GlobalNewton->GetWorld(0)->FreeObjects(); // waits for the query's end
      delete GlobalNewton->GetWorld(0);         // goes now
    }
  });
  EXPECT_EQ(GlobalNewton->GetWorld(0), nullptr);
  EXPECT_EQ(
      FeedbackRecorder::Take(),
      (Lines{kGoneA, kGoneCube, {"TNewton.DestroyWorld - Newton has destroyed \"W\"", flInfo}}));
}

// With a step time too small for the clock to resolve, or merely tiny, one Update still ends.
TEST_F(CallbackRuleTest, TinyStepTimesCannotHangAnUpdate) {
  for (const double step : {1e-17, 1e-6}) {
    SCOPED_TRACE(step);
    TActor::Calls = 0;
    W->StepTime = step;
    W->Update(1.0 / 60);
    EXPECT_EQ(TActor::Calls, TNewtonWorld::MaxStepsPerUpdate);
    EXPECT_LE(W->Accumulator, TNewtonWorld::MaxAccumulator);
  }
}

} // namespace
