// Scene files: every library scene written from a world mid-motion and read back into another
// places every body on the same matrix with the same velocities, bit for bit; a file of every
// shape builds; a broken file gets one message naming the place and builds nothing.
#include "support/ManagerFixture.h"

#include "engine/NewtonImport.h"
#include "engine/NewtonStats.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "scenes/SceneFile.h"
#include "scenes/SceneLibrary.h"
#include "util/Utf16Text.h"

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using scenes::TScene;

class SceneFileTest : public ManagerFixture {
protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    GlobalNewton->Running = 1;
    First = World(u"BremWorld");
    Second = World(u"BremWorld2");
    First->StepTime = Second->StepTime = 1.0 / 60;
  }

  static std::vector<const TNewtonObject*> Objects(const TNewtonWorld& world) {
    std::vector<const TNewtonObject*> objects;
    for (std::size_t i = 0; i < world.ObjectCount(); ++i) {
      if (const TNewtonObject* object = world.GetObject(i)) {
        objects.push_back(object);
      }
    }
    return objects;
  }

  // Every body of the two worlds, in order, on the same 128 bytes of matrix and the same
  // velocities; the number of bodies compared.
  static std::size_t ExpectSameBodies(const TNewtonWorld& a, const TNewtonWorld& b) {
    const std::vector<const TNewtonObject*> left = Objects(a), right = Objects(b);
    EXPECT_EQ(left.size(), right.size());
    std::size_t compared = 0;
    for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
      SCOPED_TRACE(NarrowMessage(left[i]->FName.c_str()));
      EXPECT_EQ(std::u16string(left[i]->FName.view()), std::u16string(right[i]->FName.view()));
      EXPECT_STREQ(NarrowMessage(left[i]->ClassName()).c_str(),
                   NarrowMessage(right[i]->ClassName()).c_str());
      if (left[i]->FBody == nullptr || right[i]->FBody == nullptr) {
        ADD_FAILURE() << "without a body";
        continue;
      }
      TMatrix4 m1, m2;
      NewtonBodyGetMatrix(left[i]->FBody, m1.data());
      NewtonBodyGetMatrix(right[i]->FBody, m2.data());
      EXPECT_EQ(std::memcmp(&m1, &m2, sizeof m1), 0) << "matrices differ";
      double v1[6], v2[6];
      ext::NewtonBodyGetVelocity(left[i]->FBody, v1);
      ext::NewtonBodyGetOmega(left[i]->FBody, v1 + 3);
      ext::NewtonBodyGetVelocity(right[i]->FBody, v2);
      ext::NewtonBodyGetOmega(right[i]->FBody, v2 + 3);
      EXPECT_EQ(std::memcmp(v1, v2, sizeof v1), 0) << "velocities differ";
      ++compared;
    }
    return compared;
  }

  TScene Parse(const std::string& json) {
    std::string error;
    std::optional<TScene> scene = scenes::ParseScene(json, "test.json", error);
    EXPECT_TRUE(scene.has_value()) << error;
    return scene.value_or(TScene{});
  }

  TNewtonWorld* First = nullptr;
  TNewtonWorld* Second = nullptr;
};

// A scene of every type: a static mesh bowl and height field, and one dynamic object of each
// other type, some turned, some moving.
const char* const kEveryShape = R"({
  "format": "testapp-scene", "version": 1, "gravity": [0, -9.8, 0],
  "objects": [
    {"type": "NewtonHeightField", "name": "Ground", "columns": 3, "rows": 3, "spacing": [200, 200],
     "heights": [0, 1, 0, 2, 0, 1, 0, 3, 0], "position": [0, -5, 0]},
    {"type": "NewtonMesh", "name": "Ramp", "vertices": [[300, 0, -50], [400, 0, -50], [400, 50, 50]],
     "triangles": [[0, 2, 1]]},
    {"type": "NewtonCube", "name": "Box", "size": [20, 10, 30], "mass": 5, "position": [0, 50, 0],
     "rotation": {"euler": [10, 20, 30]}, "velocity": [1, 0, 0]},
    {"type": "NewtonSphere", "name": "Ball", "radius": 8, "mass": 2, "position": [40, 60, 0],
     "omega": [0, 0, 3]},
    {"type": "NewtonCapsule", "name": "Pill", "radius": 4, "height": 30, "mass": 3,
     "position": [-40, 60, 0], "rotation": {"quaternion": [1, 0, 0, 1]}},
    {"type": "NewtonCylinder", "name": "Can", "radius": 6, "height": 12, "mass": 1,
     "position": [0, 80, 40]},
    {"type": "NewtonCone", "name": "Spike", "radius": 6, "height": 18, "mass": 1,
     "position": [0, 80, -40]},
    {"type": "NewtonHull", "name": "Rock", "mass": 4, "position": [60, 90, 0],
     "points": [[0, 0, 0], [10, 0, 0], [0, 12, 0], [0, 0, 14], [9, 9, 9]]},
    {"type": "NewtonCompound", "name": "Dumbbell", "mass": 6, "position": [-60, 90, 0],
     "parts": [{"shape": "sphere", "radius": 5, "position": [-10, 0, 0]},
               {"shape": "cylinder", "radius": 2, "height": 20, "rotation": {"euler": [0, 0, 90]}},
               {"shape": "box", "size": [8, 8, 8], "position": [10, 0, 0]}]}
  ]
})";

TEST_F(SceneFileTest, AFileOfEveryShapeBuildsEveryObject) {
  const TScene scene = Parse(kEveryShape);
  ASSERT_EQ(scene.Objects.size(), 9u);
  EXPECT_EQ(scenes::BuildScene(scene, *First), 9u);
  bool registered = false;
  for (const FeedbackLine& line : FeedbackRecorder::Take()) {
    registered = registered || line.Text == "TNewton.RegisterNewtonObjectType - Registered Object "
                                            "Type Named \"NewtonSphere\"";
  }
  EXPECT_TRUE(registered) << "the shapes were registered when first needed";
  for (int step = 0; step < 120; ++step) {
    GlobalNewton->Update(1.0 / 60);
  }
  for (const TNewtonObject* object : Objects(*First)) {
    TMatrix4 m;
    NewtonBodyGetMatrix(object->FBody, m.data());
    EXPECT_GT(m.m[3][1], -20) << NarrowMessage(object->FName.c_str()) << " fell through";
  }
}

// Written mid-motion and read back into another world: the same bodies, bit for bit.
TEST_F(SceneFileTest, EverySceneWrittenAndReadBackPlacesTheSameBodies) {
  std::vector<TScene> cases;
  for (const char* text :
       {"demo", "stack:10", "pyramid:8", "wall:10x5", "pile:200", "rain:300:1"}) {
    std::string error;
    cases.push_back(*scenes::MakeScene(text, error));
  }
  cases.push_back(Parse(kEveryShape));
  for (const TScene& scene : cases) {
    SCOPED_TRACE(scene.Text);
    ASSERT_EQ(scenes::BuildScene(scene, *First), scene.Objects.size());
    for (int step = 0; step < 45; ++step) {
      GlobalNewton->Update(1.0 / 60);
    }
    const std::string written = scenes::WriteScene(*First);
    std::string error;
    const std::optional<TScene> read = scenes::ParseScene(written, "written", error);
    ASSERT_TRUE(read.has_value()) << error;
    ASSERT_EQ(scenes::BuildScene(*read, *Second), scene.Objects.size());
    EXPECT_EQ(ExpectSameBodies(*First, *Second), scene.Objects.size());
    // And written again, the same text.
    EXPECT_EQ(scenes::WriteScene(*Second), written);
    First->FreeObjects();
    Second->FreeObjects();
  }
}

TEST_F(SceneFileTest, SavedFileLoadsFromDiskAndAMissingOneIsNamed) {
  ASSERT_EQ(scenes::BuildScene(Parse(kEveryShape), *First), 9u);
  const std::string path = ::testing::TempDir() + "scene-file-test.json";
  std::string error;
  ASSERT_TRUE(scenes::SaveSceneFile(*First, path, error)) << error;
  const std::optional<TScene> read = scenes::ReadSceneFile(path, error);
  ASSERT_TRUE(read.has_value()) << error;
  EXPECT_EQ(read->Text, path);
  EXPECT_EQ(read->Objects.size(), 9u);
  std::remove(path.c_str());
  EXPECT_FALSE(scenes::ReadSceneFile(path, error).has_value());
  EXPECT_EQ(error, "cannot read \"" + path + "\": No such file or directory");
  EXPECT_FALSE(scenes::SaveSceneFile(*First, "/nonexistent/folder/x.json", error));
  EXPECT_EQ(error, "cannot write \"/nonexistent/folder/x.json\": No such file or directory");
  EXPECT_TRUE(scenes::IsSceneFile("scenes/ball.json"));
  EXPECT_TRUE(scenes::IsSceneFile("ball.json"));
  EXPECT_FALSE(scenes::IsSceneFile("pile:200"));
}

// One message per broken file, naming the place; nothing is built.
TEST_F(SceneFileTest, BrokenFilesGetOneMessageNamingThePlace) {
  const auto object = [](const std::string& fields) {
    return R"({"version": 1, "objects": [{"type": "NewtonCube", "name": "A", "size": [1, 1, 1]}, )" +
           fields + "]}";
  };
  const struct {
    const char* Name;
    std::string Json;
    std::string Message;
  } cases[] = {
      {"not JSON", "{\"version\": 1,\n \"objects\": [tru]}",
       "test.json: parse error at line 2, column 17: syntax error while parsing value - invalid "
       "literal; last read: '\"objects\": [tru]'"},
      {"not an object", "[1, 2]", "test.json: the file must hold a JSON object, not [1,2]"},
      {"no version", R"({"objects": []})", "test.json: version: missing"},
      {"a later version", R"({"version": 2, "objects": []})",
       "test.json: version: 2 is not a version this program reads (it reads 1)"},
      {"unknown key", R"({"version": 1, "objects": [], "gravty": [0, 0, 0]})",
       "test.json: gravty: unknown key (a scene takes format, version, gravity, objects)"},
      {"unknown type", object(R"({"type": "NewtonTorus", "name": "B"})"),
       "test.json: objects[1].type: unknown type \"NewtonTorus\" (the types are NewtonCube, "
       "NewtonSphere, NewtonCapsule, NewtonCylinder, NewtonCone, NewtonHull, NewtonCompound, "
       "NewtonMesh, NewtonHeightField)"},
      {"negative radius", object(R"({"type": "NewtonSphere", "name": "B", "radius": -2})"),
       "test.json: objects[1].radius: must be > 0, not -2"},
      {"radius of the wrong type",
       object(R"({"type": "NewtonSphere", "name": "B", "radius": "2"})"),
       "test.json: objects[1].radius: must be a number, not \"2\""},
      {"missing size", object(R"({"type": "NewtonCube", "name": "B"})"),
       "test.json: objects[1].size: missing"},
      {"infinite position",
       object(R"({"type": "NewtonSphere", "name": "B", "radius": 1, "position": [0, 1e999, 0]})"),
       "test.json: number overflow parsing '1e999'"},
      {"duplicate name", object(R"({"type": "NewtonSphere", "name": "A", "radius": 1})"),
       "test.json: objects[1].name: \"A\" is taken by objects[0] (names are unique in a world)"},
      {"flat hull",
       object(
           R"({"type": "NewtonHull", "name": "B", "mass": 1, "points": [[0,0,0],[1,0,0],[0,0,1],[1,0,1]]})"),
       "test.json: objects[1].points: the points span no volume (all on one plane, line or "
       "point)"},
      {"mesh index out of range",
       object(
           R"({"type": "NewtonMesh", "name": "B", "vertices": [[0,0,0],[1,0,0],[0,0,1]], "triangles": [[0, 1, 3]]})"),
       "test.json: objects[1].triangles[0][2]: must be a whole number from 0 to 2, not 3"},
      {"moving mesh",
       object(
           R"({"type": "NewtonMesh", "name": "B", "mass": 2, "vertices": [[0,0,0],[1,0,0],[0,0,1]], "triangles": [[0, 1, 2]]})"),
       "test.json: objects[1].mass: must be 0: a NewtonMesh is static"},
      {"short height field",
       object(
           R"({"type": "NewtonHeightField", "name": "B", "columns": 2, "rows": 2, "spacing": [1, 1], "heights": [0, 0, 0]})"),
       "test.json: objects[1].heights: must have 4 items, not 3"},
      {"mirror",
       object(
           R"({"type": "NewtonSphere", "name": "B", "radius": 1, "rotation": {"matrix": [[1,0,0],[0,1,0],[0,0,-1]]}})"),
       "test.json: objects[1].rotation.matrix: must be a rotation, not a mirror (its determinant "
       "is -1)"},
      {"static moving",
       object(R"({"type": "NewtonSphere", "name": "B", "radius": 1, "velocity": [1, 0, 0]})"),
       "test.json: objects[1].velocity: must be zero for a static object (mass 0)"},
      {"capsule too short",
       object(R"({"type": "NewtonCapsule", "name": "B", "radius": 2, "height": 3})"),
       "test.json: objects[1].height: must be at least twice the radius (4): a capsule's height "
       "includes its rounded ends"},
      {"bad part",
       object(
           R"({"type": "NewtonCompound", "name": "B", "mass": 1, "parts": [{"shape": "torus"}]})"),
       "test.json: objects[1].parts[0].shape: must be \"box\", \"sphere\", \"capsule\", "
       "\"cylinder\", \"cone\" or \"hull\", not \"torus\""},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(scenes::ParseScene(c.Json, "test.json", error).has_value()) << c.Name;
    if (c.Message.ends_with("...")) {
      EXPECT_TRUE(error.starts_with(c.Message.substr(0, c.Message.size() - 3))) << error;
    } else {
      EXPECT_EQ(error, c.Message) << c.Name;
    }
  }
}

} // namespace
