// The scene library: parsing scene texts, the objects each scene asks for, and the scenes built
// on the real engine settling on the floor.
#include "scenes/SceneLibrary.h"
#include "engine/NewtonImport.h"
#include "engine/NewtonJoints.h"
#include "engine/NewtonStats.h"
#include "physics/Newton_Joints.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "support/EngineCallbacks.h"
#include "support/ManagerFixture.h"
#include "util/Utf16Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using scenes::MakeScene;
using scenes::TScene;
using scenes::TSceneObject;

std::u16string NumberedName(int link) {
  const std::string digits = "Link" + std::to_string(link);
  return std::u16string(digits.begin(), digits.end());
}

TScene Make(const std::string& text) {
  std::string error;
  std::optional<TScene> scene = MakeScene(text, error);
  EXPECT_TRUE(scene.has_value()) << text << ": " << error;
  return scene.value_or(TScene{});
}

std::string Utf8(const std::u16string& text) {
  return std::string(text.begin(), text.end()); // names are ASCII
}

TEST(SceneLibrary, GoodTextsGiveTheirCubesNamedInOrderAndTheDemoFloorLast) {
  struct Case {
    const char* Text;
    std::size_t Cubes;
  };
  const Case cases[] = {{"pile:1", 1},           {"pile:200", 200},    {"pile:10000", 10000},
                        {"stack:1", 1},          {"stack:50", 50},     {"pyramid:1", 1},
                        {"pyramid:8", 36},       {"wall:10x5", 50},    {"wall:100x25", 2500},
                        {"rain:7", 7},           {"rain:250:42", 250}, {"rain:1:0", 1},
                        {"rain:3:4294967295", 3}};
  const TScene demo = Make("demo");
  ASSERT_EQ(demo.Objects.size(), 3u);
  const TSceneObject& demoFloor = demo.Objects[2];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const TScene scene = Make(c.Text);
    EXPECT_EQ(scene.Text, c.Text);
    ASSERT_EQ(scene.Objects.size(), c.Cubes + 1);
    for (std::size_t i = 0; i < c.Cubes; ++i) {
      const TSceneObject& cube = scene.Objects[i];
      ASSERT_EQ(Utf8(cube.Name), "Cube" + std::to_string(i + 1));
      EXPECT_EQ(cube.TypeName, u"NewtonCube");
      EXPECT_EQ(cube.Gravity.y, -9.8);
      EXPECT_GT(cube.Mass, 0.0);
      EXPECT_TRUE(cube.Size.x == cube.Size.y && cube.Size.y == cube.Size.z);
      EXPECT_GE(cube.Position.y - cube.Size.y / 2, scenes::kFloorTop) << Utf8(cube.Name);
    }
    const TSceneObject& floor = scene.Objects.back();
    EXPECT_EQ(Utf8(floor.Name), "Floor");
    EXPECT_EQ(floor.TypeName, demoFloor.TypeName);
    EXPECT_EQ(std::memcmp(&floor.Size, &demoFloor.Size, sizeof floor.Size), 0);
    EXPECT_EQ(std::memcmp(&floor.Position, &demoFloor.Position, sizeof floor.Position), 0);
    EXPECT_EQ(std::memcmp(&floor.Gravity, &demoFloor.Gravity, sizeof floor.Gravity), 0);
    EXPECT_EQ(floor.Mass, 0.0);
    EXPECT_EQ(floor.Position.y + floor.Size.y / 2, scenes::kFloorTop);
  }
}

TEST(SceneLibrary, BadTextsNameWhatWasWrongAndTheScenesThatExist) {
  struct Case {
    const char* Text;
    const char* Says;
  };
  const Case cases[] = {
      {"nope", "unknown scene \"nope\""},
      {"", "unknown scene \"\""},
      {"Pile:3", "unknown scene \"Pile:3\""},
      {"pile", "scene \"pile\": N must be a whole number from 1 to 10000, not \"\""},
      {"pile:", "scene \"pile:\": nothing after the colon (usage: pile:N)"},
      {"pile:-3", "scene \"pile:-3\": N must be a whole number from 1 to 10000, not \"-3\""},
      {"pile:0", "N must be a whole number from 1 to 10000, not \"0\""},
      {"pile:10001", "not \"10001\""},
      {"pile:+5", "not \"+5\""},
      {"pile: 5", "not \" 5\""},
      {"pile:5x", "not \"5x\""},
      {"pile:99999999999999999999999", "not \"99999999999999999999999\""},
      {"stack:51", "N must be a whole number from 1 to 50"},
      {"pyramid:41", "N must be a whole number from 1 to 40"},
      {"wall:x", "scene \"wall:x\": W must be a whole number from 1 to 100, not \"\""},
      {"wall:10", "expected WxH, two whole numbers such as 10x5, not \"10\""},
      {"wall:10x", "H must be a whole number from 1 to 50, not \"\""},
      {"wall:10x5x2", "H must be a whole number from 1 to 50, not \"5x2\""},
      {"wall:100x50", "W*H must be at most 2500, not 5000"},
      {"rain:5:", "SEED must be a whole number from 0 to 4294967295, not \"\""},
      {"rain:5:4294967296", "not \"4294967296\""},
      {"rain:5:1:2", "not \"1:2\""},
      {"demo:1", "scene \"demo:1\": takes no parameters (usage: demo)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    std::string error;
    EXPECT_FALSE(MakeScene(c.Text, error).has_value());
    EXPECT_NE(error.find(c.Says), std::string::npos) << error;
    EXPECT_NE(error.find("; the scenes are demo, pile:N, stack:N, pyramid:N, wall:WxH, "
                         "rain:N[:SEED]"),
              std::string::npos)
        << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

// Blanks around a text are dropped, as the workbench's text box drops them: the same objects,
// and the scene's text (which recordings carry and compare) without them. Blanks inside stay.
TEST(SceneLibrary, BlanksAroundTheTextAreIgnored) {
  const std::pair<const char*, const char*> cases[] = {{" stack:5 ", "stack:5"},
                                                       {"\tpile:20\n", "pile:20"},
                                                       {"  demo", "demo"},
                                                       {"rain:30:7\r\n", "rain:30:7"}};
  for (const auto& [padded, plain] : cases) {
    SCOPED_TRACE(padded);
    const TScene a = Make(padded);
    const TScene b = Make(plain);
    EXPECT_EQ(a.Text, plain);
    ASSERT_EQ(a.Objects.size(), b.Objects.size());
    for (std::size_t i = 0; i < a.Objects.size(); ++i) {
      EXPECT_EQ(a.Objects[i].Name, b.Objects[i].Name);
      EXPECT_EQ(
          std::memcmp(&a.Objects[i].Position, &b.Objects[i].Position, sizeof a.Objects[i].Position),
          0);
    }
  }
  const std::pair<const char*, const char*> bad[] = {{" \t ", "unknown scene \"\";"},
                                                     {" stack:51 ", "scene \"stack:51\": N must"},
                                                     {" stack: 5", "not \" 5\""}};
  for (const auto& [text, says] : bad) {
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_FALSE(MakeScene(text, error).has_value());
    EXPECT_NE(error.find(says), std::string::npos) << error;
  }
}

// No two objects of a scene start overlapping (their boxes are axis-aligned at the start).
TEST(SceneLibrary, NoTwoObjectsStartOverlapping) {
  for (const char* text : {"demo", "pile:200", "pile:7", "pile:1000", "stack:50", "pyramid:40",
                           "wall:50x50", "rain:1000:3", "rain:150"}) {
    SCOPED_TRACE(text);
    const TScene scene = Make(text);
    const auto& objects = scene.Objects;
    for (std::size_t i = 0; i < objects.size(); ++i) {
      for (std::size_t j = i + 1; j < objects.size(); ++j) {
        const TSceneObject& a = objects[i];
        const TSceneObject& b = objects[j];
        const bool overlap = std::abs(a.Position.x - b.Position.x) < (a.Size.x + b.Size.x) / 2 &&
                             std::abs(a.Position.y - b.Position.y) < (a.Size.y + b.Size.y) / 2 &&
                             std::abs(a.Position.z - b.Position.z) < (a.Size.z + b.Size.z) / 2;
        ASSERT_FALSE(overlap) << Utf8(a.Name) << " and " << Utf8(b.Name);
      }
    }
  }
}

TEST(SceneLibrary, RainIsTheSameForASeedAndMixedAcrossSeeds) {
  const TScene first = Make("rain:300:7");
  const TScene again = Make("rain:300:7");
  const TScene other = Make("rain:300:8");
  const TScene defaultSeed = Make("rain:300");
  const TScene seedOne = Make("rain:300:1");
  ASSERT_EQ(first.Objects.size(), again.Objects.size());
  std::size_t samePlace = 0;
  double smallest = 1e9, largest = 0, lightest = 1e9, heaviest = 0;
  for (std::size_t i = 0; i + 1 < first.Objects.size(); ++i) {
    const TSceneObject& a = first.Objects[i];
    const TSceneObject& b = again.Objects[i];
    ASSERT_EQ(std::memcmp(&a.Position, &b.Position, sizeof a.Position), 0);
    ASSERT_EQ(std::memcmp(&a.Size, &b.Size, sizeof a.Size), 0);
    ASSERT_EQ(a.Mass, b.Mass);
    ASSERT_EQ(std::memcmp(&defaultSeed.Objects[i].Position, &seedOne.Objects[i].Position,
                          sizeof a.Position),
              0);
    samePlace += std::memcmp(&a.Position, &other.Objects[i].Position, sizeof a.Position) == 0;
    smallest = std::min(smallest, a.Size.x);
    largest = std::max(largest, a.Size.x);
    lightest = std::min(lightest, a.Mass);
    heaviest = std::max(heaviest, a.Mass);
  }
  EXPECT_EQ(samePlace, 0u);
  EXPECT_GE(smallest, 20.0);
  EXPECT_LT(smallest, 25.0);
  EXPECT_LT(largest, 80.0);
  EXPECT_GT(largest, 75.0);
  EXPECT_GE(lightest, 1.0);
  EXPECT_GT(heaviest, 18.0);
  // rain:3 with the default seed, fixed by mt19937's output and this library's own mappings: a
  // change here changes every recorded rain run.
  const TScene pinned = Make("rain:3");
  EXPECT_EQ(pinned.Objects[0].Position.x, 442.50521409558132);
  EXPECT_EQ(pinned.Objects[0].Position.y, 203.21903954958543);
  EXPECT_EQ(pinned.Objects[0].Position.z, -142.49649598170072);
  EXPECT_EQ(pinned.Objects[0].Size.x, 51.487962980754673);
  EXPECT_EQ(pinned.Objects[0].Mass, 1.3679722098167986);
  EXPECT_EQ(pinned.Objects[2].Position.z, 352.05088972998783);
  EXPECT_EQ(pinned.Objects[2].Mass, 2.0138883434701711);
}

// What a list of scenes offers first is a text the library builds.
TEST(SceneLibrary, EveryBuiltInTypesExampleIsASceneOfThatType) {
  for (const scenes::TSceneType& type : scenes::SceneTypes()) {
    SCOPED_TRACE(type.Name);
    ASSERT_FALSE(type.Example.empty());
    EXPECT_EQ(type.Example.substr(0, type.Name.size()), type.Name);
    std::string error;
    EXPECT_TRUE(scenes::MakeScene(type.Example, error).has_value()) << error;
  }
}

TEST(SceneLibrary, RegisteringATakenNameOrANilMakerIsRefused) {
  const std::size_t before = scenes::SceneTypes().size();
  EXPECT_FALSE(
      scenes::RegisterSceneType({"pile", "pile:N", "again", scenes::SceneTypes()[1].Make, ""}));
  EXPECT_FALSE(scenes::RegisterSceneType({"empty", "empty", "no maker", nullptr, ""}));
  EXPECT_FALSE(scenes::RegisterSceneType({"", "", "no name", scenes::SceneTypes()[0].Make, ""}));
  EXPECT_EQ(scenes::SceneTypes().size(), before);
}

// ---- on the real engine ---------------------------------------------------------------------

class SceneBuiltTest : public ManagerFixture {
protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    GlobalNewton->Running = 1;
    Brem = World(u"BremWorld");
    Brem->StepTime = 1.0 / 60;
  }

  // Every dynamic object of BremWorld with its body's matrix.
  std::vector<std::pair<const TNewtonObject*, TMatrix4>> DynamicBodies() const {
    std::vector<std::pair<const TNewtonObject*, TMatrix4>> bodies;
    for (std::size_t i = 0; i < Brem->ObjectCount(); ++i) {
      const TNewtonObject* object = Brem->GetObject(i);
      if (object != nullptr && object->FMass != 0.0) {
        TMatrix4 m;
        NewtonBodyGetMatrix(object->FBody, m.data());
        bodies.emplace_back(object, m);
      }
    }
    return bodies;
  }

  // The lowest corner of any cube below the floor's top (0 when none is).
  double DeepestBelowFloor() const {
    double deepest = 0.0;
    for (const auto& [object, m] : DynamicBodies()) {
      double lowest = m.m[3][1];
      for (int axis = 0; axis < 3; ++axis) {
        lowest -= std::abs(m.m[axis][1]) *
                  (axis == 0   ? object->FSize.x
                   : axis == 1 ? object->FSize.y
                               : object->FSize.z) /
                  2;
      }
      deepest = std::max(deepest, scenes::kFloorTop - lowest);
    }
    return deepest;
  }

  int Awake() const {
    int awake = 0;
    for (std::size_t i = 0; i < Brem->ObjectCount(); ++i) {
      if (const TNewtonObject* object = Brem->GetObject(i)) {
        awake += ext::NewtonBodyGetAwake(object->FBody);
      }
    }
    return awake;
  }

  TNewtonWorld* Brem = nullptr;
};

TEST_F(SceneBuiltTest, BuildSceneReplacesTheWorldsObjectsWithTheScenesInOrder) {
  const TScene pile = Make("pile:12");
  const TScene stack = Make("stack:3");
  EXPECT_EQ(scenes::BuildScene(pile, *Brem), 13u);
  EXPECT_EQ(scenes::BuildScene(stack, *Brem), 4u);
  std::size_t live = 0;
  for (std::size_t i = 0; i < Brem->ObjectCount(); ++i) {
    TNewtonObject* object = Brem->GetObject(i);
    if (object == nullptr) {
      continue;
    }
    ASSERT_LT(live, stack.Objects.size());
    const TSceneObject& row = stack.Objects[live++];
    EXPECT_EQ(std::u16string(object->FName.view()), row.Name);
    ASSERT_NE(object->FBody, nullptr);
    TMatrix4 m;
    NewtonBodyGetMatrix(object->FBody, m.data());
    EXPECT_EQ(m.m[3][1], row.Position.y);
    EXPECT_EQ(object->GetMass(), row.Mass);
  }
  EXPECT_EQ(live, 4u);
}

// Every scene comes to rest on the floor and, for these, falls asleep within a simulated minute.
TEST_F(SceneBuiltTest, ScenesSettleOnTheFloorAndSleepWithinAMinute) {
  for (const char* text : {"stack:10", "pyramid:8", "pile:200", "demo", "wall:6x4"}) {
    SCOPED_TRACE(text);
    ASSERT_EQ(scenes::BuildScene(Make(text), *Brem), Make(text).Objects.size());
    int sleptAt = -1;
    double deepest = 0.0;
    for (int step = 1; step <= 60 * 60 && sleptAt < 0; ++step) {
      GlobalNewton->Update(1.0 / 60);
      deepest = std::max(deepest, DeepestBelowFloor());
      if (Awake() == 0) {
        sleptAt = step;
      }
    }
    EXPECT_GT(sleptAt, 0) << Awake() << " bodies still awake after 60 s";
    // Contacts under load sink in a little (a unit or two under ten layers of cubes); a cube
    // falling through would be tens of units down.
    EXPECT_LT(deepest, 5.0);
    EXPECT_LT(DeepestBelowFloor(), 2.0);
  }
}

// Stacks, pyramids and a wall land within their first second or two and fall asleep a second
// or so later (a column of fifty sways a while longer but stands); the demo's long box slides
// off the second cube for ten seconds; a pile's overhanging top cubes fall off and tumble on the
// floor until about 26 s; in a rain of mixed cubes, columns of three that landed on each other
// rock on their bottom edges for up to a minute or two (a rocking column stays awake, see
// EngineRockingTest). Then everything stays exactly where it came to rest for half a minute.
TEST_F(SceneBuiltTest, ScenesSleepSoonAfterTheirLastMotionAndStayPut) {
  const std::pair<const char*, double> cases[] = {
      {"stack:5", 3.0},   {"stack:10", 4.0},   {"stack:20", 7.0},  {"stack:50", 12.0},
      {"pyramid:8", 3.0}, {"pyramid:20", 5.0}, {"wall:10x5", 3.0}, {"demo", 14.0},
      {"pile:200", 30.0}, {"rain:300:1", 60.0}};
  for (const auto& [text, seconds] : cases) {
    SCOPED_TRACE(text);
    ASSERT_EQ(scenes::BuildScene(Make(text), *Brem), Make(text).Objects.size());
    const int steps = static_cast<int>(seconds * 60);
    for (int step = 0; step < steps; ++step) {
      GlobalNewton->Update(1.0 / 60);
    }
    EXPECT_EQ(Awake(), 0) << "awake after " << seconds << " s";
    const std::vector<testsupport::TBodyState> rested = testsupport::Snapshot(Brem->EngineWorld);
    for (int step = 0; step < 30 * 60; ++step) {
      GlobalNewton->Update(1.0 / 60);
    }
    EXPECT_TRUE(testsupport::Snapshot(Brem->EngineWorld) == rested) << "a body moved";
  }
}

TEST_F(SceneBuiltTest, RainLandsWithoutSinkingThroughTheFloor) {
  ASSERT_EQ(scenes::BuildScene(Make("rain:150:5"), *Brem), 151u);
  double deepest = 0.0;
  for (int step = 1; step <= 20 * 60; ++step) {
    GlobalNewton->Update(1.0 / 60);
    deepest = std::max(deepest, DeepestBelowFloor());
  }
  EXPECT_LT(deepest, 5.0);
}

// The scenes of the other shapes build every body and keep them above the floor for ten seconds;
// the balls poured into the bowl stay in it.
TEST_F(SceneBuiltTest, ShapeScenesBuildAndStayAboveTheFloor) {
  for (const char* text : {"bowl:60:3", "hulls:50:2", "mixed:35:4", "terrain:30:5"}) {
    SCOPED_TRACE(text);
    const TScene scene = Make(text);
    ASSERT_EQ(scenes::BuildScene(scene, *Brem), scene.Objects.size());
    for (int step = 0; step < 10 * 60; ++step) {
      GlobalNewton->Update(1.0 / 60);
    }
    for (const auto& [object, m] : DynamicBodies()) {
      EXPECT_GT(m.m[3][1], scenes::kFloorTop) << NarrowMessage(object->FName.c_str());
      if (std::string_view(text).starts_with("bowl")) {
        EXPECT_LT(std::hypot(m.m[3][0], m.m[3][2]), 300.0) << "out of the bowl";
      }
    }
  }
}

// ---- scenes of joints -----------------------------------------------------------------------

class JointSceneTest : public SceneBuiltTest {
protected:
  TMatrix4 Placement(const char16_t* name) const {
    TMatrix4 m = IdentityMatrix;
    const TNewtonObject* object = Brem->FindObject(name);
    EXPECT_NE(object, nullptr) << NarrowMessage(name);
    if (object != nullptr && object->FBody != nullptr) {
      NewtonBodyGetMatrix(object->FBody, m.data());
    }
    return m;
  }

  // The joints of BremWorld (its slots may be empty).
  std::vector<const TNewtonJoint*> Joints() const {
    std::vector<const TNewtonJoint*> joints;
    for (std::size_t i = 0; i < Brem->JointCount(); ++i) {
      if (const TNewtonJoint* joint = Brem->GetJoint(i)) {
        joints.push_back(joint);
      }
    }
    return joints;
  }

  std::size_t CountJoints(ext::NewtonJointKind kind) const {
    std::size_t count = 0;
    for (const TNewtonJoint* joint : Joints()) {
      count += ext::NewtonJointGetKind(joint->FJoint) == kind ? 1 : 0;
    }
    return count;
  }
};

// Every scene of joints builds each body and each joint (of the kinds it asks for, limited where
// it asks) and runs two seconds with every body finite and no joint broken.
TEST_F(JointSceneTest, JointScenesBuildEveryBodyAndJointAndStayFinite) {
  const struct {
    const char* Text;
    std::size_t Objects;
    std::size_t Balls;
    std::size_t Hinges;
    std::size_t Limited;
    std::size_t Motors;
  } cases[] = {
      {"chain:20", 21, 20, 0, 0, 0},     {"chain:1", 2, 1, 0, 0, 0},
      {"bridge:12", 15, 0, 13, 0, 0},    {"pendulum", 2, 0, 1, 0, 0},
      {"ragdolls:5", 56, 30, 20, 20, 0}, {"car", 6, 0, 4, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const TScene scene = Make(c.Text);
    ASSERT_EQ(scene.Objects.size(), c.Objects);
    ASSERT_EQ(scenes::BuildScene(scene, *Brem), c.Objects);
    ASSERT_EQ(Joints().size(), scene.Joints.size());
    EXPECT_EQ(scene.Joints.size(), c.Balls + c.Hinges);
    EXPECT_EQ(CountJoints(ext::NewtonJointKind::Ball), c.Balls);
    EXPECT_EQ(CountJoints(ext::NewtonJointKind::Hinge), c.Hinges);
    std::size_t limited = 0, motors = 0;
    for (const TNewtonJoint* joint : Joints()) {
      limited += joint->FLimited ? 1 : 0;
      motors += joint->FMotorForce > 0 ? 1 : 0;
    }
    EXPECT_EQ(limited, c.Limited);
    EXPECT_EQ(motors, c.Motors);
    for (int step = 0; step < 2 * 60; ++step) {
      GlobalNewton->Update(1.0 / 60);
    }
    for (const auto& [object, m] : DynamicBodies()) {
      for (int k = 0; k < 16; ++k) {
        ASSERT_TRUE(std::isfinite(m.data()[k])) << NarrowMessage(object->FName.c_str());
      }
      EXPECT_GT(m.m[3][1], scenes::kFloorTop - 2.0) << NarrowMessage(object->FName.c_str());
    }
    for (const TNewtonJoint* joint : Joints()) {
      EXPECT_FALSE(joint->Broken());
    }
  }
}

TEST(SceneLibrary, JointScenesRefuseCountsOutOfRangeAndParameters) {
  for (const auto& [text, says] :
       {std::pair{"chain:0", "N must be a whole number from 1 to 200"},
        std::pair{"chain:201", "N must be a whole number from 1 to 200"},
        std::pair{"bridge:101", "from 1 to 100"}, std::pair{"ragdolls:51", "from 1 to 50"},
        std::pair{"pendulum:2", "takes no parameters"},
        std::pair{"car:fast", "takes no parameters"}}) {
    std::string error;
    EXPECT_FALSE(MakeScene(text, error).has_value()) << text;
    EXPECT_NE(error.find(says), std::string::npos) << error;
  }
}

// The car's motors roll it along +x: its body goes well forwards in five seconds and stays
// upright, its wheels on the floor.
TEST_F(JointSceneTest, TheCarDrivesForwards) {
  ASSERT_EQ(scenes::BuildScene(Make("car"), *Brem), 6u);
  const double startX = Placement(u"Body").m[3][0];
  for (int step = 0; step < 5 * 60; ++step) {
    GlobalNewton->Update(1.0 / 60);
  }
  const TMatrix4 body = Placement(u"Body");
  EXPECT_GT(body.m[3][0] - startX, 30.0);
  EXPECT_GT(body.m[1][1], 0.95) << "the body's y axis points up";
}

// A chain hanging from its anchor, its end pushed aside, waves but keeps hanging: over twenty
// seconds its free end stays within 5% of N links below the anchor and the chain never stretches
// by more than 2% (links coming apart or joints that give way under the chain's weight would fall
// or stretch much further).
TEST_F(JointSceneTest, TheChainHangsItsLengthBelowTheAnchor) {
  for (const int links : {5, 20}) {
    SCOPED_TRACE(links);
    const TScene scene = Make("chain:" + std::to_string(links));
    ASSERT_EQ(scenes::BuildScene(scene, *Brem), scene.Objects.size());
    const TVector3 anchor = scene.Joints.front().Frame.Pivot;
    const double length = 20.0 * links;
    double highest = length, farthest = 0;
    for (int step = 0; step < 20 * 60; ++step) {
      GlobalNewton->Update(1.0 / 60);
      const TMatrix4 last = Placement(NumberedName(links).c_str());
      // The free end of the last link, 10 units beyond its centre along its y axis.
      const TVector3 end =
          Vector3(last.m[3][0] - 10.0 * last.m[1][0], last.m[3][1] - 10.0 * last.m[1][1],
                  last.m[3][2] - 10.0 * last.m[1][2]);
      farthest =
          std::max(farthest, std::hypot(end.x - anchor.x, end.y - anchor.y, end.z - anchor.z));
      highest = std::min(highest, anchor.y - end.y);
    }
    EXPECT_GT(highest, 0.95 * length);
    EXPECT_LT(farthest, 1.02 * length);
  }
}

} // namespace
