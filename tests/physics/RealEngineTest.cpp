// The framework on the real engine: what the engine refuses reaches the feedback with the
// engine's own words, nothing escapes to the caller, and the structures stay usable.
#include "support/ManagerFixture.h"

#include "engine/NewtonImport.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"

#include <algorithm>
#include <cmath>

namespace {

using Lines = std::vector<FeedbackLine>;

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

class RealEngineTest : public ManagerFixture {
protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    BremWorld = World(u"BremWorld");
    BremWorld->StepTime = 1.0 / 60;
  }

  TNewtonObject* Cube(TVector3 size, double mass, TVector3 gravity = Vector3(0, -9.8, 0)) {
    TNewtonObject* cube = GlobalNewton->CreateNewtonObject(u"NewtonCube", u"Cube", BremWorld);
    cube->SetGravity(gravity);
    cube->SetMass(mass);
    cube->SetSize(size);
    FeedbackRecorder::Clear();
    cube->CreateObject(IdentityMatrix);
    return cube;
  }

  TNewtonWorld* BremWorld = nullptr;
};

TEST_F(RealEngineTest, CubeFallsWithItsGravity) {
  TNewtonObject* cube = Cube(Vector3(1, 1, 1), 2);
  EXPECT_EQ(FeedbackRecorder::Take().back().Text, "TNewtonCube.InternalCreateBody - Created body");
  EXPECT_EQ(cube->GetMass(), 2.0);
  for (int i = 0; i < 60; ++i) {
    BremWorld->Update(1.0 / 60);
  }
  // One second of free fall at 9.8: about 4.9 down, whatever the integrator's rounding.
  EXPECT_NEAR(cube->FMatrix.m[3][1], -4.9, 0.2);
  TMatrix4 engine;
  NewtonBodyGetMatrix(cube->FBody, engine.data());
  EXPECT_EQ(engine.m[3][1], cube->FMatrix.m[3][1]);
}

TEST_F(RealEngineTest, BadSizeOrMassIsReportedWithTheEnginesReason) {
  const struct {
    const char* Name;
    TVector3 Size;
    double Mass;
    const char* Prefix;
  } cases[] = {
      {"NaN size", Vector3(std::nan(""), 1, 1), 1,
       "TNewton.CreateNewtonCollision - Newton has failed to create collision \"box\" Error: "
       "NewtonCreateBox: "},
      {"negative size", Vector3(1, -2, 1), 1,
       "TNewton.CreateNewtonCollision - Newton has failed to create collision \"box\" Error: "
       "NewtonCreateBox: "},
      {"zero size", Vector3(1, 1, 0), 1,
       "TNewton.CreateNewtonCollision - Newton has failed to create collision \"box\" Error: "
       "NewtonCreateBox: "},
      {"negative mass", Vector3(1, 1, 1), -1,
       "TNewtonCube.InternalCreateBody - Newton has failed to create object. Error: "
       "NewtonBodySetMassMatrix: "},
      {"infinite mass", Vector3(1, 1, 1), INFINITY,
       "TNewtonCube.InternalCreateBody - Newton has failed to create object. Error: "
       "NewtonBodySetMassMatrix: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TNewtonObject* cube = Cube(c.Size, c.Mass);
    const Lines lines = FeedbackRecorder::Take();
    const auto error = std::find_if(lines.begin(), lines.end(), [&](const FeedbackLine& line) {
      return StartsWith(line.Text, c.Prefix);
    });
    ASSERT_NE(error, lines.end()) << ::testing::PrintToString(lines);
    EXPECT_GT(error->Text.size(), std::string(c.Prefix).size()); // the reason follows
    EXPECT_EQ(error->Level, flError);
    EXPECT_EQ(cube->FBody, nullptr); // nothing half built stays behind
    // Stepping, resizing to something sound and destroying all go on as usual.
    BremWorld->Update(0.1);
    cube->SetMass(1);
    cube->SetSize(Vector3(1, 1, 1));
    BremWorld->FreeObjects();
    FeedbackRecorder::Clear();
  }
}

TEST_F(RealEngineTest, RefusedSettersAndForcesAreReportedNotThrown) {
  TNewtonObject* cube = Cube(Vector3(1, 1, 1), 2);
  FeedbackRecorder::Clear();
  TMatrix4 sheared = IdentityMatrix;
  sheared.m[0][1] = 0.5;
  cube->SetMatrix(sheared);
  cube->SetMass(std::nan(""));
  cube->SetGravity(Vector3(0, std::nan(""), 0));
  BremWorld->Update(3.0 / 60);
  cube->SetGravity(Vector3(0, -9.8, 0));
  BremWorld->Update(1.0 / 60);
  const Lines lines = FeedbackRecorder::Take();
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(StartsWith(lines[0].Text, "TNewtonCube.SetMatrix - Failed to change the Matrix of an "
                                        "object. Error: NewtonBodySetMatrix: "));
  EXPECT_TRUE(StartsWith(lines[1].Text, "TNewtonCube.SetMass - Failed to change the Mass of an "
                                        "object. Error: NewtonBodySetMassMatrix: "));
  EXPECT_TRUE(StartsWith(lines[2].Text, "TNewtonCube.OnForceAndTorque - Failed to apply the force "
                                        "of an object. Error: NewtonBodySetForce: "));
  EXPECT_LT(cube->FMatrix.m[3][1], 0.0); // it fell once its gravity was sound again
}

TEST_F(RealEngineTest, WorldBoxTheEngineRefusesKeepsThePreviousOne) {
  BremWorld->SetWorldSize(Vector3(0, std::nan(""), 0), Vector3(1, 1, 1));
  const Lines lines = FeedbackRecorder::Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(StartsWith(lines[0].Text, "TNewtonWorld.SetWorldSize - Failed to change the size of "
                                        "the world. Error: NewtonSetWorldSize: "));
  EXPECT_EQ(BremWorld->WorldMin.y, -10000.0);
  Cube(Vector3(1, 1, 1), 1);
  int bodies = 0;
  static int* counter;
  counter = &bodies;
  BremWorld->ForEachBody([](PNewtonBody) { ++*counter; });
  EXPECT_EQ(bodies, 1);
}

TEST_F(RealEngineTest, LoneEngineAllocationHookIsRefusedAtAddWorld) {
  GlobalNewton->EngineAlloc = [](int size) { return std::malloc(static_cast<std::size_t>(size)); };
  EXPECT_EQ(GlobalNewton->AddWorld(u"Hooked", 1), nullptr);
  const Lines lines = FeedbackRecorder::Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(StartsWith(lines[0].Text, "TNewton.AddWorld - Newton has failed to create "
                                        "\"Hooked\" Error: NewtonCreate: "));
  EXPECT_EQ(GlobalNewton->WorldCount(), 1);
  GlobalNewton->EngineAlloc = nullptr;
}

// An object that deletes itself from inside its force callback: its body goes once the step
// has ended, and no callback reaches the freed object in between (the sanitizer build would
// see the access).
class TDoomedObject : public TNewtonObject {
public:
  TDoomedObject(TNewtonWorld* world, TFeedbackProc feedback)
      : TNewtonObject(u"TDoomedObject", world, feedback) {}
  void OnForceAndTorque() override { delete this; }
};

TEST_F(RealEngineTest, ObjectDestroyedInsideAStepTakesItsBodyAlong) {
  auto owned = std::make_unique<TDoomedObject>(BremWorld, &FeedbackRecorder::Sink);
  TDoomedObject* doomed = owned.get();
  EXPECT_EQ(BremWorld->AddObject(std::move(owned)), nullptr);
  doomed->SetMass(1);
  PNewtonCollision box =
      GlobalNewton->CreateNewtonCollision(u"Box", BremWorld, Vector3(1, 1, 1), nullptr);
  doomed->InternalCreateBody(box, Vector3(1, 1, 1));
  NewtonReleaseCollision(BremWorld->EngineWorld, box);
  PNewtonBody body = doomed->FBody;
  FeedbackRecorder::Clear();

  BremWorld->Update(1.0 / 60);
  EXPECT_EQ(FeedbackRecorder::Take(),
            (Lines{{"TDoomedObject.Destroy - Newton Object has been destroyed", flDebug}}));
  EXPECT_EQ(BremWorld->GetObject(0), nullptr);
  EXPECT_THROW(NewtonBodyGetUserData(body), ENewtonError); // the engine has let it go
  static int bodies;
  bodies = 0;
  BremWorld->ForEachBody([](PNewtonBody) { ++bodies; });
  EXPECT_EQ(bodies, 0);
  BremWorld->Update(0.5);
  EXPECT_TRUE(FeedbackRecorder::Lines().empty());
}

// A world deleted directly, with bodies in it, on the real engine: its slot is cleared, its
// objects and engine world go, and the manager does not free it again (the sanitizer build
// checks the memory).
TEST_F(RealEngineTest, WorldDeletedDirectlyIsFreedOnce) {
  Cube(Vector3(1, 1, 1), 1);
  Cube(Vector3(2, 2, 2), 0);
  BremWorld->Update(0.5);
  FeedbackRecorder::Clear();
  delete BremWorld;
  const FeedbackLine gone{"TNewtonCube.Destroy - Newton Object has been destroyed", flDebug};
  EXPECT_EQ(
      FeedbackRecorder::Take(),
      (Lines{gone, gone, {"TNewton.DestroyWorld - Newton has destroyed \"BremWorld\"", flInfo}}));
  EXPECT_EQ(GlobalNewton->GetWorld(0), nullptr);
  GlobalNewton->Running = 1;
  GlobalNewton->Update(0.5);
  EXPECT_EQ(GlobalNewton->FindWorld(u"BremWorld"), nullptr);
}

} // namespace
