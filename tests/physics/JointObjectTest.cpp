// Joints of the framework on the real engine: made by type name between named objects, owned by
// their world, reported like objects, and gone with either object's body, with the world, with
// the manager, or by themselves, whatever the callbacks do; never a joint left pointing at a
// body or object that is gone (the asan build checks the memory).
#include "support/ManagerFixture.h"

#include "engine/NewtonImport.h"
#include "engine/NewtonJoints.h"
#include "engine/NewtonMotion.h"
#include "physics/Newton_Joints.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "physics/Newton_Primatives.h"

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

// A cube whose force callback runs what the test gives it, once.
class TScriptedCube final : public TNewtonCube {
public:
  TScriptedCube(TNewtonWorld* world, TFeedbackProc feedback)
      : TNewtonCube(u"TScriptedCube", world, feedback) {}
  void OnForceAndTorque() override {
    TNewtonCube::OnForceAndTorque();
    if (Script) {
      std::function<void()> run = std::move(Script);
      Script = nullptr;
      run(); // may delete this object
    }
  }
  std::function<void()> Script;
};

class TScriptedCubeRegister final : public TNewtonObjectRegister {
public:
  TScriptedCubeRegister() { Name = WideName(u"ScriptedCube"); }
  std::unique_ptr<TNewtonObject> NewObject(TNewtonWorld* world, TFeedbackProc feedback) override {
    return std::make_unique<TScriptedCube>(world, feedback);
  }
};

TMatrix4 At(double x, double y, double z) {
  TMatrix4 m = IdentityMatrix;
  SetMatrixPosition(m, Vector3(x, y, z));
  return m;
}

class JointObjectTest : public ManagerFixture {
protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    static_cast<void>(
        GlobalNewton->RegisterNewtonObjectType(std::make_unique<TScriptedCubeRegister>()));
    RegisterJoints(*GlobalNewton);
    Brem = World(u"BremWorld");
    Brem->StepTime = 1.0 / 60;
    GlobalNewton->Running = 1;
    // A static post at the origin and a bob hanging 10 below it, both 2 units across.
    Post = Make(u"Post", 0.0, At(0, 0, 0));
    Bob = Make(u"Bob", 1.0, At(0, -10, 0));
    FeedbackRecorder::Clear();
  }

  TScriptedCube* Make(const char16_t* name, double mass, const TMatrix4& at) {
    auto* object =
        static_cast<TScriptedCube*>(GlobalNewton->CreateNewtonObject(u"ScriptedCube", name, Brem));
    object->SetGravity(Vector3(0, -9.8, 0));
    object->SetMass(mass);
    object->SetMatrix(at);
    object->CreateObject(at);
    object->SetSize(Vector3(2, 2, 2));
    return object;
  }

  // A hinge about z at the post, holding the bob.
  TNewtonJoint* Hinge(const char16_t* parent = u"Post") {
    TJointFrame frame;
    frame.Axis = Vector3(0, 0, 1);
    return GlobalNewton->CreateNewtonJoint(u"NewtonHinge", u"Arm", Brem, u"Bob", parent, frame);
  }

  std::size_t LiveJoints() const {
    std::size_t count = 0;
    for (std::size_t i = 0; i < Brem->JointCount(); ++i) {
      count += Brem->GetJoint(i) != nullptr ? 1 : 0;
    }
    return count;
  }

  void Steps(int n) {
    for (int i = 0; i < n; ++i) {
      GlobalNewton->Update(1.0 / 60);
    }
  }

public:
  // Public for the table of ways a joint ends.
  TNewtonWorld* Brem = nullptr;
  TScriptedCube* Post = nullptr;
  TScriptedCube* Bob = nullptr;
};

// The types are registered once, each reported as the manager reports a registration.
TEST(JointRegistration, RegistersEachTypeOnceWithTheManagersReport) {
  CreateNewton(&FeedbackRecorder::Sink, nullptr, nullptr);
  FeedbackRecorder::Clear();
  RegisterJoints(*GlobalNewton);
  const std::vector<FeedbackLine> lines = FeedbackRecorder::Take();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines.front().Text,
            "TNewton.RegisterNewtonJointType - Registered Joint Type Named \"NewtonBallJoint\"");
  EXPECT_EQ(lines.back().Text, "TNewton.RegisterNewtonJointType - Registered Joint Type Named "
                               "\"NewtonDistanceJoint\"");
  RegisterJoints(*GlobalNewton);
  EXPECT_TRUE(FeedbackRecorder::Take().empty());
  EXPECT_EQ(GlobalNewton->GetJointTypes().size(), 5u);
  FreeNewton();
}

// Made by type name with the same messages as an object, and then holding: the bob swings on the
// hinge about the post, keeping its distance and its plane.
TEST_F(JointObjectTest, AJointIsMadeByTypeNameAndHolds) {
  TNewtonJoint* hinge = Hinge();
  ASSERT_NE(hinge, nullptr);
  const std::vector<FeedbackLine> lines = FeedbackRecorder::Take();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front().Text, "TNewton.CreateNewtonJoint - Found \"NewtonHinge\", Creating "
                                "\"Arm\" in world named \"BremWorld\"");
  EXPECT_EQ(lines.back().Text, "TNewton.CreateNewtonJoint - \"Arm\" created");
  EXPECT_EQ(hinge->FChild, Bob);
  EXPECT_EQ(hinge->FParent, Post);
  EXPECT_EQ(std::string(hinge->FName.view().begin(), hinge->FName.view().end()), "Arm");
  // Set swinging about the hinge.
  const double omega[3] = {0, 0, 0.1};
  ext::NewtonBodySetOmega(Bob->FBody, omega);
  Steps(60);
  EXPECT_NEAR(Bob->FMatrix.m[3][0] * Bob->FMatrix.m[3][0] +
                  Bob->FMatrix.m[3][1] * Bob->FMatrix.m[3][1],
              100.0, 0.05); // still 10 from the post
  EXPECT_NE(hinge->Position(), 0.0);
  EXPECT_EQ(Bob->FMatrix.m[3][2], 0.0); // in its plane
}

// A joint that cannot be made is reported once and leaves nothing behind.
TEST_F(JointObjectTest, AJointThatCannotBeMadeIsReportedAndLeavesNothing) {
  Post->SetSize(Vector3(2, 2, 2));
  auto* bodiless = static_cast<TScriptedCube*>(
      GlobalNewton->CreateNewtonObject(u"ScriptedCube", u"Ghost", Brem));
  FeedbackRecorder::Clear();
  TJointFrame frame;
  const struct {
    const char16_t* Type;
    const char16_t* Child;
    const char16_t* Parent;
    const char* Message;
  } cases[] = {
      {u"NewtonRope", u"Bob", u"Post", "Unable to find Joint Type named \"NewtonRope\""},
      {u"NewtonHinge", u"Nobody", u"Post", "No object named \"Nobody\""},
      {u"NewtonHinge", u"Bob", u"Nobody", "No object named \"Nobody\""},
      {u"NewtonHinge", u"Ghost", u"Post", "\"Ghost\" has no body"},
      {u"NewtonHinge", u"Bob", u"Bob", "child and parent are the same body"},
      {u"NewtonHinge", u"Post", u"", "a joint to the world needs a dynamic child"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    frame.Axis = Vector3(0, 0, 1);
    EXPECT_EQ(GlobalNewton->CreateNewtonJoint(c.Type, u"J", Brem, c.Child, c.Parent, frame),
              nullptr);
    const std::vector<FeedbackLine> lines = FeedbackRecorder::Take();
    ASSERT_FALSE(lines.empty());
    bool found = false;
    for (const FeedbackLine& line : lines) {
      found = found || line.Text.find(c.Message) != std::string::npos;
    }
    EXPECT_TRUE(found) << lines.back().Text;
    EXPECT_EQ(LiveJoints(), 0u);
  }
  frame.Axis = Vector3(0, 0, 0); // refused by the engine
  EXPECT_EQ(GlobalNewton->CreateNewtonJoint(u"NewtonHinge", u"J", Brem, u"Bob", u"Post", frame),
            nullptr);
  EXPECT_EQ(LiveJoints(), 0u);
  static_cast<void>(bodiless);
}

// Every way a body or an object goes takes its joints with it, with a message, from outside a
// step and from inside one; afterwards the world steps on and the manager goes cleanly.
TEST_F(JointObjectTest, JointsGoWithEitherBodyTheWorldAndTheManager) {
  const struct {
    const char* Name;
    bool InStep;
    std::function<void(JointObjectTest&)> End;
  } cases[] = {
      {"a new size rebuilds the bob", false,
       [](JointObjectTest& t) { t.Bob->SetSize(Vector3(3, 3, 3)); }},
      {"the post freed", false, [](JointObjectTest& t) { delete t.Post; }},
      {"the bob removed from its world", false,
       [](JointObjectTest& t) { auto detached = t.Brem->RemoveObject(t.Bob); }},
      {"the objects freed", false, [](JointObjectTest& t) { t.Brem->FreeObjects(); }},
      {"the joint deleted", false,
       [](JointObjectTest& t) { t.Brem->DeleteJoint(t.Brem->GetJoint(0)); }},
      {"the bob deletes itself in its step", true, [](JointObjectTest& t) { delete t.Bob; }},
      {"the post rebuilt in a step", true,
       [](JointObjectTest& t) { t.Post->SetSize(Vector3(4, 4, 4)); }},
      {"the joint deleted in a step", true,
       [](JointObjectTest& t) { t.Brem->DeleteJoint(t.Brem->GetJoint(0)); }},
      {"the world destroyed in a step", true,
       [](JointObjectTest& t) { GlobalNewton->DestroyWorld(t.Brem); }},
      {"the manager freed in a step", true, [](JointObjectTest&) { FreeNewton(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    ASSERT_NE(Hinge(), nullptr);
    FeedbackRecorder::Clear();
    if (c.InStep) {
      Bob->Script = [this, &c] { c.End(*this); };
      Steps(1);
    } else {
      c.End(*this);
    }
    bool destroyed = false;
    for (const FeedbackLine& line : FeedbackRecorder::Take()) {
      destroyed = destroyed || line.Text == "TNewtonHinge.Destroy - \"Arm\" destroyed";
    }
    EXPECT_TRUE(destroyed);
    if (GlobalNewton == nullptr) {
      continue; // gone with the manager
    }
    if (GlobalNewton->FindWorld(u"BremWorld") == nullptr) {
      continue;
    }
    Steps(30);
    EXPECT_EQ(LiveJoints(), 0u);
    FreeNewton();
  }
}

// A breakable joint holds below its force, breaks in the step after passing it, says so once,
// and lets go; a joint made in a step acts from the next.
TEST_F(JointObjectTest, ABreakingJointIsReportedOnceAndAJointMadeInAStepActs) {
  TNewtonJoint* hinge = Hinge();
  ASSERT_NE(hinge, nullptr);
  hinge->SetBreakForce(20.0); // the bob weighs 9.8
  Steps(30);
  EXPECT_FALSE(hinge->Broken());
  Bob->SetGravity(Vector3(0, -30, 0));
  FeedbackRecorder::Clear();
  Steps(30);
  EXPECT_TRUE(hinge->Broken());
  const std::vector<FeedbackLine> lines = FeedbackRecorder::Take();
  int broke = 0;
  for (const FeedbackLine& line : lines) {
    broke += line.Text == "TNewtonHinge.AfterStep - \"Arm\" broke" ? 1 : 0;
  }
  EXPECT_EQ(broke, 1);
  EXPECT_LT(Bob->FMatrix.m[3][1], -10.5); // falling free

  SetUp();
  Bob->SetGravity(Vector3(0, -9.8, 0));
  Bob->Script = [this] { EXPECT_NE(Hinge(u""), nullptr); };
  Steps(120);
  ASSERT_EQ(LiveJoints(), 1u);
  EXPECT_NEAR(Bob->FMatrix.m[3][1], -10.0, 0.01); // held by the world's hinge
}

} // namespace
