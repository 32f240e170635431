// The demo scene on the real engine, built the way the main window builds it at start-up.
#include "app/TestObjects.h"
#include "engine/NewtonImport.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "physics/Newton_Primatives.h"
#include "support/ManagerFixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

using Lines = std::vector<FeedbackLine>;

struct Row {
  const char16_t* Name;
  TVector3 Size;
  TVector3 Position;
  double Mass;
  double GravityY;
};

const Row kScene[] = {
    {u"MyFirstCube", {100, 50, 50}, {-200, 150, 0}, 10, -9.8},
    {u"MySecondCube", {50, 50, 50}, {-150, 50, 0}, 5, -9.8},
    {u"MyFloor", {10000000, 0.5, 10000000}, {0, -1, 0}, 0, 0},
};

// The three worlds of start-up; the scene is built by each test.
class DemoSceneTest : public ManagerFixture {
protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    AddStartUpWorlds();
  }

  static void AddStartUpWorlds() {
    GlobalNewton->AddWorld(u"BremWorld", 1);
    GlobalNewton->AddWorld(u"BremWorld2", 0);
    GlobalNewton->AddWorld(u"BremWorld3", 0);
    GlobalNewton->FindWorld(u"BremWorld")->StepTime = 1.0 / 60;
    GlobalNewton->FindWorld(u"BremWorld3")->StepTime = 1.0 / 240;
    FeedbackRecorder::Clear();
  }

  static TNewtonWorld* Brem() { return GlobalNewton->GetWorld(0); }
  static TNewtonObject* Object(std::size_t slot) { return Brem()->GetObject(slot); }
  static double Y(std::size_t slot) { return Object(slot)->FMatrix.m[3][1]; }

  static std::vector<PNewtonBody>& Bodies() {
    static std::vector<PNewtonBody> bodies;
    return bodies;
  }
  static std::vector<PNewtonBody> EngineBodies() {
    Bodies().clear();
    Brem()->ForEachBody([](PNewtonBody body) { Bodies().push_back(body); });
    return Bodies();
  }

  // The objects of "BremWorld" are those of the table, each in its start state, with one
  // engine body each that leads back to it.
  static void ExpectStartState() {
    TNewtonWorld* world = Brem();
    ASSERT_EQ(world->ObjectCount(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      const Row& row = kScene[i];
      TNewtonObject* object = world->GetObject(i);
      ASSERT_NE(object, nullptr);
      SCOPED_TRACE(FeedbackRecorder::Utf8(row.Name));
      EXPECT_EQ(std::u16string(object->FName.view()), row.Name);
      EXPECT_EQ(object->FIndex, static_cast<int>(i));
      TMatrix4 start = IdentityMatrix;
      SetMatrixPosition(start, row.Position);
      EXPECT_EQ(std::memcmp(&object->FMatrix, &start, sizeof start), 0);
      EXPECT_EQ(object->FMass, row.Mass);
      EXPECT_EQ(object->GetMass(), row.Mass);
      EXPECT_EQ(object->FGravity.y, row.GravityY);
      EXPECT_EQ(object->FSize.x, row.Size.x);
      EXPECT_EQ(object->FSize.y, row.Size.y);
      ASSERT_NE(object->FBody, nullptr);
      EXPECT_EQ(NewtonBodyGetUserData(object->FBody), object);
      TMatrix4 engine;
      NewtonBodyGetMatrix(object->FBody, engine.data());
      EXPECT_EQ(std::memcmp(&engine, &start, sizeof start), 0);
    }
    std::vector<PNewtonBody> bodies = EngineBodies();
    std::sort(bodies.begin(), bodies.end());
    std::vector<PNewtonBody> owned{Object(0)->FBody, Object(1)->FBody, Object(2)->FBody};
    std::sort(owned.begin(), owned.end());
    EXPECT_EQ(bodies, owned);
  }
};

Lines CreationLines(const char* name) {
  const std::string quoted = std::string("\"") + name + "\"";
  return {{"TNewton.CreateNewtonObject - Found \"NewtonCube\", Creating " + quoted +
               " in world named \"BremWorld\"",
           flInfo},
          {"TNewtonCube.Create - Newton Object has been initalized", flDebug},
          {"TNewton.CreateNewtonObject - " + quoted + " created", flDebug},
          {"TNewton.CreateNewtonCollision - Found \"box\", Creating Collision", flDebug},
          {"TNewtonCube.InternalCreateBody - Created body", flDebug}};
}

TEST_F(DemoSceneTest, BuildsTheThreeObjectsInOrderInBremWorldOnly) {
  BuildDemoScene();
  Lines expected;
  for (const char* name : {"MyFirstCube", "MySecondCube", "MyFloor"}) {
    const Lines lines = CreationLines(name);
    expected.insert(expected.end(), lines.begin(), lines.end());
  }
  EXPECT_EQ(FeedbackRecorder::Take(), expected);
  ExpectStartState();
  EXPECT_EQ(GlobalNewton->GetWorld(1)->ObjectCount(), 0u);
  EXPECT_EQ(GlobalNewton->GetWorld(2)->ObjectCount(), 0u);
}

// With physics running: the floor stays put, the second cube lands first and rests on the
// floor, then the first cube comes down on it and stays on it.
TEST_F(DemoSceneTest, SecondCubeLandsFirstThenTheFirstStrikesIt) {
  BuildDemoScene();
  GlobalNewton->Running = 1;
  constexpr double restY = -0.75 + 25.0; // floor top plus half the second cube's height
  TMatrix4 floorStart;
  NewtonBodyGetMatrix(Object(2)->FBody, floorStart.data());

  int landed = -1, struck = -1;
  double lowestFirst = Y(0);
  double previousY = Y(1);
  for (int frame = 0; frame < 20 * 60; ++frame) {
    GlobalNewton->Update(1.0 / 60);
    TMatrix4 floorNow;
    NewtonBodyGetMatrix(Object(2)->FBody, floorNow.data());
    ASSERT_EQ(std::memcmp(&floorNow, &floorStart, sizeof floorNow), 0) << "frame " << frame;
    ASSERT_EQ(std::memcmp(&Object(2)->FMatrix, &floorStart, sizeof floorNow), 0);

    // Landed: at rest height and no longer moving (the impact itself dips a little deeper).
    const bool still = std::abs(Y(1) - previousY) < 0.01;
    previousY = Y(1);
    if (landed < 0 && still && std::abs(Y(1) - restY) <= 0.1) {
      landed = frame;
      // The first cube is still in the air, its bottom well above the second's top.
      EXPECT_GT(Y(0) - 25.0, Y(1) + 25.0 + 10.0);
    }
    if (landed >= 0) {
      ASSERT_NEAR(Y(1), restY, 0.1) << "the second cube left the floor at frame " << frame;
    }
    // Struck: the first cube's bottom has come down to the second cube's top and its fall
    // is turned aside (it was moving straight down until then).
    if (struck < 0 && Y(0) - 25.0 <= Y(1) + 25.0 + 1.0 &&
        std::abs(Object(0)->FMatrix.m[3][0] + 200.0) > 1e-6) {
      struck = frame;
    }
    lowestFirst = std::min(lowestFirst, Y(0));
  }
  ASSERT_GE(landed, 0) << "the second cube never came to rest on the floor";
  ASSERT_GE(struck, 0) << "the first cube never reached the second";
  EXPECT_LT(landed, struck);
  // Half of the first cube lies over the second: it ends up leaning on it, far above the
  // height it would have on the bare floor.
  EXPECT_GT(lowestFirst, restY + 20.0);
  EXPECT_NEAR(Object(1)->FMatrix.m[3][0], -150.0, 5.0);
}

TEST_F(DemoSceneTest, RebuildingAlwaysLeavesTheThreeObjectsOfTheTable) {
  BuildDemoScene();
  for (int rebuild = 0; rebuild < 4; ++rebuild) {
    SCOPED_TRACE(rebuild);
    GlobalNewton->Running = rebuild % 2; // paused or running: the scene is replaced either way
    for (int frame = 0; frame < 90; ++frame) {
      GlobalNewton->Update(1.0 / 60);
    }
    FeedbackRecorder::Clear();
    BuildDemoScene();
    const Lines lines = FeedbackRecorder::Take();
    // The old objects' destruction comes first, then the new objects' creation.
    const FeedbackLine gone{"TNewtonCube.Destroy - Newton Object has been destroyed", flDebug};
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3), (Lines{gone, gone, gone}));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), gone), 3);
    EXPECT_EQ(lines[3], CreationLines("MyFirstCube")[0]);
    ExpectStartState();
  }
  // Paused after a rebuild, the scene stays still.
  GlobalNewton->Running = 0;
  BuildDemoScene();
  GlobalNewton->Update(1.0);
  ExpectStartState();
}

// A type whose factory makes no object for the second row.
class PickyCubeRegister : public TNewtonObjectRegister {
public:
  PickyCubeRegister() { AssignWideName(u"NewtonCube", Name); }
  std::unique_ptr<TNewtonObject> NewObject(TNewtonWorld* world,
                                           TFeedbackProc feedbackProc) override {
    if (++Calls == 2) {
      return nullptr;
    }
    return std::make_unique<TNewtonCube>(world, feedbackProc);
  }
  int Calls = 0;
};

TEST(DemoSceneRows, ARowWithoutObjectIsLeftOutAndTheOthersAreMade) {
  FeedbackRecorder::Clear();
  GlobalNewton = new TNewton(&FeedbackRecorder::Sink, nullptr, nullptr);
  GlobalNewton->RegisterNewtonObjectType(std::make_unique<PickyCubeRegister>());
  GlobalNewton->RegisterNewtonCollisionType(std::make_unique<TNewtonBoxCollisionRegister>());
  GlobalNewton->AddWorld(u"BremWorld", 1);
  FeedbackRecorder::Clear();

  BuildDemoScene();
  TNewtonWorld* world = GlobalNewton->GetWorld(0);
  ASSERT_EQ(world->ObjectCount(), 2u);
  EXPECT_EQ(std::u16string(world->GetObject(0)->FName.view()), u"MyFirstCube");
  EXPECT_EQ(std::u16string(world->GetObject(1)->FName.view()), u"MyFloor");
  EXPECT_NE(world->GetObject(1)->FBody, nullptr);

  const Lines lines = FeedbackRecorder::Take();
  const FeedbackLine second = CreationLines("MySecondCube")[0];
  const auto at = std::find(lines.begin(), lines.end(), second);
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(*(at + 1), CreationLines("MyFloor")[0]); // nothing else for the missing row
  // The two worlds that do not exist are reported, not created.
  EXPECT_EQ(
      lines[lines.size() - 2],
      (FeedbackLine{"TNewton.FindWorld - Unable to find world named \"BremWorld2\"", flWarning}));
  FreeNewton();
  FeedbackRecorder::Clear();
}

TEST(DemoSceneRows, WithoutItsWorldNothingIsMadeAndEveryRowIsReported) {
  FeedbackRecorder::Clear();
  CreateNewton(&FeedbackRecorder::Sink, nullptr, nullptr);
  GlobalNewton->AddWorld(u"Elsewhere", 1);
  FeedbackRecorder::Clear();
  BuildDemoScene();
  const FeedbackLine notFound{"TNewton.FindWorld - Unable to find world named \"BremWorld\"",
                              flWarning};
  const FeedbackLine noWorld{
      "TNewton.CreateNewtonObject - Can create an object for a world that doesn`t exist....",
      flError};
  const Lines lines = FeedbackRecorder::Take();
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 7),
            (Lines{notFound, notFound, noWorld, notFound, noWorld, notFound, noWorld}));
  EXPECT_EQ(GlobalNewton->GetWorld(0)->ObjectCount(), 0u);
  FreeNewton();
  FeedbackRecorder::Clear();
}

TEST(DemoSceneRows, WithoutManagerNothingHappens) {
  ASSERT_EQ(GlobalNewton, nullptr);
  BuildDemoScene();
  AddDemoObject(u"NewtonCube", u"Lonely", u"BremWorld", Vector3(0, -9.8, 0), Vector3(1, 1, 1),
                Vector3(0, 0, 0), 1);
  EXPECT_EQ(GlobalNewton, nullptr);
}

} // namespace
