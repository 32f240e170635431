// Scene files: every library scene written from a world mid-motion and read back into another
// places every body on the same matrix with the same velocities, bit for bit; a file of every
// shape builds; a mesh read from an OBJ file beside the scene builds and is saved standing alone;
// a broken file gets one message naming the place and builds nothing.
#include "support/EngineCallbacks.h"
#include "support/ManagerFixture.h"

#include "engine/NewtonImport.h"
#include "engine/NewtonJoints.h"
#include "engine/NewtonStats.h"
#include "physics/Newton_Joints.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "scenes/SceneFile.h"
#include "scenes/SceneLibrary.h"
#include "util/Utf16Text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using scenes::TScene;

// A directory of the test's own, removed with what is in it.
class TTempDirectory {
public:
  // The process id keeps parallel runs apart and the counter keeps apart the objects of one run.
  // Process ids are reused, so whatever an earlier run left under the same name is removed before
  // the directory is made.
  TTempDirectory() {
    static std::atomic<int> count{0};
    Path = std::filesystem::path(::testing::TempDir()) /
           ("scene-file-test-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
    std::filesystem::remove_all(Path);
    std::filesystem::create_directories(Path);
  }
  ~TTempDirectory() {
    std::error_code ignored;
    // This overload reports through the error code and does not throw, as an exception leaving a
    // destructor would end the program.
    std::filesystem::remove_all(Path, ignored);
  }
  // Two copies would share one directory, and the first to be destroyed would delete it under the
  // other.
  TTempDirectory(const TTempDirectory&) = delete;
  TTempDirectory& operator=(const TTempDirectory&) = delete;

  // Writes `text` to the file `name` in the directory; its path.
  std::string Write(const std::string& name, const std::string& text) const {
    const std::filesystem::path file = Path / name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and complete when its path is returned. Binary mode writes the bytes unchanged.
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
  }

  std::filesystem::path Path;
};

// Provides two worlds under one manager: scenes are built and stepped in First, and what was
// written from it is rebuilt in Second for comparison. The helpers gather objects and joints in
// slot order, which is what lets the tests compare the two worlds by index.
class SceneFileTest : public ManagerFixture {
protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    GlobalNewton->Running = 1;
    First = World(u"BremWorld");
    Second = World(u"BremWorld2");
    // The step length equals the time passed to Update in these tests, and is the same in both
    // worlds, so the worlds advance alike.
    First->StepTime = Second->StepTime = 1.0 / 60;
  }

  // Slots without an object are skipped, so an index into the result need not be the object's slot
  // number in the world.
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
    // Stops at the shorter list: a difference in length has been reported above, and the bodies
    // both lists do have are still compared.
    for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
      SCOPED_TRACE(NarrowMessage(left[i]->FName.c_str()));
      EXPECT_EQ(std::u16string(left[i]->FName.view()), std::u16string(right[i]->FName.view()));
      EXPECT_STREQ(NarrowMessage(left[i]->ClassName()).c_str(),
                   NarrowMessage(right[i]->ClassName()).c_str());
      // Reported and left out of the count, so the caller's check of the returned number fails
      // too.
      if (left[i]->FBody == nullptr || right[i]->FBody == nullptr) {
        ADD_FAILURE() << "without a body";
        continue;
      }
      TMatrix4 m1, m2;
      NewtonBodyGetMatrix(left[i]->FBody, m1.data());
      NewtonBodyGetMatrix(right[i]->FBody, m2.data());
      // Compares the bytes and not the values, so 0.0 and -0.0 count as different. Being merely
      // close is not enough: any digit lost in the written text shows here.
      EXPECT_EQ(std::memcmp(&m1, &m2, sizeof m1), 0) << "matrices differ";
      // Linear velocity fills elements 0 to 2 and angular velocity 3 to 5, so one comparison
      // covers both.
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

  // The joints of the world (its slots may be empty).
  static std::vector<const TNewtonJoint*> Joints(const TNewtonWorld& world) {
    std::vector<const TNewtonJoint*> joints;
    for (std::size_t i = 0; i < world.JointCount(); ++i) {
      if (const TNewtonJoint* joint = world.GetJoint(i)) {
        joints.push_back(joint);
      }
    }
    return joints;
  }

  // For texts that are expected to parse. A failure is recorded with the parser's message and an
  // empty scene is returned, so callers that check the number of objects stop there.
  TScene Parse(const std::string& json) {
    std::string error;
    std::optional<TScene> scene = scenes::ParseScene(json, "test.json", error);
    EXPECT_TRUE(scene.has_value()) << error;
    return scene.value_or(TScene{});
  }

  // Both are looked up anew in SetUp for every test.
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
  // Two static objects, the height field and the mesh, and seven dynamic ones.
  ASSERT_EQ(scene.Objects.size(), 9u);
  EXPECT_EQ(scenes::BuildScene(scene, *First), 9u);
  bool registered = false;
  // Take hands over the recorded lines. The sphere's line stands for the registration of the
  // shapes, and its position among the other lines does not matter.
  for (const FeedbackLine& line : FeedbackRecorder::Take()) {
    registered = registered || line.Text == "TNewton.RegisterNewtonObjectType - Registered Object "
                                            "Type Named \"NewtonSphere\"";
  }
  EXPECT_TRUE(registered) << "the shapes were registered when first needed";
  // Two seconds of simulated time, for the bodies that start at heights of 50 to 90 to come down.
  for (int step = 0; step < 120; ++step) {
    GlobalNewton->Update(1.0 / 60);
  }
  for (const TNewtonObject* object : Objects(*First)) {
    TMatrix4 m;
    NewtonBodyGetMatrix(object->FBody, m.data());
    // Row 3 of the matrix holds the position, so this is the height. The ground lies at -5 with
    // bumps up to 3 above that, so a body below -20 has passed through it. The static objects are
    // checked as well and meet the bound where they stand.
    EXPECT_GT(m.m[3][1], -20) << NarrowMessage(object->FName.c_str()) << " fell through";
  }
}

// Written mid-motion and read back into another world: the same bodies, bit for bit.
TEST_F(SceneFileTest, EverySceneWrittenAndReadBackPlacesTheSameBodies) {
  // Library scenes of several kinds and sizes, followed by the scene with every type of object, so
  // the round trip also covers meshes, height fields, hulls and compounds.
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
    // Three quarters of a second, so that the bodies have uneven positions and velocities. A scene
    // at rest would pass even if velocities were lost.
    for (int step = 0; step < 45; ++step) {
      GlobalNewton->Update(1.0 / 60);
    }
    // Written from the live world and not from the scene it was built from, so the text holds the
    // current matrices and velocities.
    const std::string written = scenes::WriteScene(*First);
    std::string error;
    const std::optional<TScene> read = scenes::ParseScene(written, "written", error);
    ASSERT_TRUE(read.has_value()) << error;
    ASSERT_EQ(scenes::BuildScene(*read, *Second), scene.Objects.size());
    // The comparison comes right after building, before another Update. A step would let contact
    // solving move the two worlds apart and hide what the file itself did.
    EXPECT_EQ(ExpectSameBodies(*First, *Second), scene.Objects.size());
    // And written again, the same text; a world without joints is written as version 1.
    EXPECT_EQ(scenes::WriteScene(*Second), written);
    // The second write matched, so this text stands for both worlds.
    EXPECT_NE(written.find("\"version\": 1,"), std::string::npos);
    EXPECT_EQ(written.find("joints"), std::string::npos);
    // Empties both worlds, or the next scene would be added to this one's objects and meet the
    // same names again.
    First->FreeObjects();
    Second->FreeObjects();
  }
}

TEST_F(SceneFileTest, SavedFileLoadsFromDiskAndAMissingOneIsNamed) {
  ASSERT_EQ(scenes::BuildScene(Parse(kEveryShape), *First), 9u);
  // A fixed name in the shared temporary directory; the file is removed again further down, which
  // also sets up the check for a missing file.
  const std::string path = ::testing::TempDir() + "scene-file-test.json";
  std::string error;
  ASSERT_TRUE(scenes::SaveSceneFile(*First, path, error)) << error;
  const std::optional<TScene> read = scenes::ReadSceneFile(path, error);
  ASSERT_TRUE(read.has_value()) << error;
  // A scene read from disk carries its path as its text, where a library scene carries its short
  // description.
  EXPECT_EQ(read->Text, path);
  EXPECT_EQ(read->Objects.size(), 9u);
  std::remove(path.c_str());
  // The same path that was just read successfully, so the removal is the one thing that changed.
  EXPECT_FALSE(scenes::ReadSceneFile(path, error).has_value());
  EXPECT_EQ(error, "cannot read \"" + path + "\": No such file or directory");
  // The folder does not exist, so the file cannot be created and the reason given is the system's
  // own.
  EXPECT_FALSE(scenes::SaveSceneFile(*First, "/nonexistent/folder/x.json", error));
  EXPECT_EQ(error, "cannot write \"/nonexistent/folder/x.json\": No such file or directory");
  // The name decides, not the disk: neither of these two files has to exist. A library description
  // such as pile:200 must not be taken for a file.
  EXPECT_TRUE(scenes::IsSceneFile("scenes/ball.json"));
  EXPECT_TRUE(scenes::IsSceneFile("ball.json"));
  EXPECT_FALSE(scenes::IsSceneFile("pile:200"));
}

// A scene path that names no regular file is refused at once: a pipe would block until someone
// writes, a device never end.
TEST_F(SceneFileTest, AScenePathThatIsNoRegularFileIsRefusedWithoutWaiting) {
  const TTempDirectory directory;
  // Has the ending of a scene file, so the refusal has to come from what the path is and not from
  // its name.
  std::filesystem::create_directory(directory.Path / "folder.json");
  const std::string pipe = (directory.Path / "pipe.json").string();
  // Nobody opens this pipe for writing, so an ordinary blocking open for reading would hang the
  // test.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
  // A directory gets the system's wording, while the pipe and the device share one message of the
  // program's own.
  const struct {
    std::string Path;
    std::string Reason;
  } cases[] = {{(directory.Path / "folder.json").string(), "Is a directory"},
               {pipe, "not a regular file"},
               {"/dev/zero", "not a regular file"}};
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(scenes::ReadSceneFile(c.Path, error).has_value()) << c.Path;
    EXPECT_EQ(error, "cannot read \"" + c.Path + "\": " + c.Reason);
  }
}

// A quad and a triangle in two objects of an OBJ file (the triangle by relative indices, a
// material library that is not there): three triangles facing +y, as wound in the file. The file
// is found beside the scene, not in the current directory; the mesh is a static body a ball
// rests on; saved, the scene holds the mesh itself and rebuilds the same bodies.
TEST_F(SceneFileTest, AMeshFromAnObjFileBesideTheSceneBuildsAndIsSavedWithItsTriangles) {
  const TTempDirectory directory;
  // Relative indices count back from the last vertex read so far. Seven have been read when the
  // last face comes, so -3, -2 and -1 are vertices 5, 6 and 7. The number after the two slashes is
  // a normal and the place between them, for texture coordinates, is empty.
  directory.Write("ground.obj", "# a quad and a triangle\n"
                                "mtllib nowhere.mtl\n"
                                "o Quad\n"
                                "v -100 0 -100\nv -100 0 100\nv 100 0 100\nv 100 0 -100\n"
                                "usemtl stone\n"
                                "f 1 2 3 4\n"
                                "o Triangle\n"
                                "v 200 0 0\nv 200 0 50\nv 250 0 0\n"
                                "vn 0 1 0\n"
                                "f -3//1 -2//1 -1//1\n");
  // The OBJ file is given by its bare name, so it is found only if the path is resolved against
  // the scene's directory.
  const std::string path = directory.Write("scene.json", R"({"version": 1, "objects": [
        {"type": "NewtonMesh", "name": "Ground", "obj": "ground.obj"},
        {"type": "NewtonSphere", "name": "Ball", "radius": 5, "mass": 1, "position": [10, 20, 10]}
      ]})");
  std::string error;
  const std::optional<TScene> scene = scenes::ReadSceneFile(path, error);
  ASSERT_TRUE(scene.has_value()) << error;
  const scenes::TShapeData& mesh = scene->Objects[0].Data;
  // Four vertices of the quad and three of the triangle. The quad becomes two triangles, so with
  // the other one there are three, or nine indices.
  ASSERT_EQ(mesh.Vertices.size(), 7u);
  ASSERT_EQ(mesh.Indices.size(), 9u);
  double area = 0;
  for (std::size_t t = 0; t < 3; ++t) {
    const TVector3 a = mesh.Vertices[mesh.Indices[3 * t]];
    const TVector3 b = mesh.Vertices[mesh.Indices[3 * t + 1]];
    const TVector3 c = mesh.Vertices[mesh.Indices[3 * t + 2]];
    const TVector3 u = Vector3(b.x - a.x, b.y - a.y, b.z - a.z);
    const TVector3 v = Vector3(c.x - a.x, c.y - a.y, c.z - a.z);
    // The y component of u x v. For the triangle u = (0, 0, 50) and v = (50, 0, 0), which gives 50
    // * 50 - 0 * 0 = 2500: positive, so it faces up.
    const double normalY = u.z * v.x - u.x * v.z;
    EXPECT_GT(normalY, 0) << "triangle " << t << " faces away from +y";
    // The cross product is twice the triangle's area, hence the half.
    area += normalY / 2;
  }
  // 40000 for the quad and 1250 for the triangle. The sum is the same whichever diagonal splits
  // the quad, and an overlap or a gap would change it. The numbers are exact in a double, so no
  // tolerance is needed.
  EXPECT_EQ(area, 200.0 * 200.0 + 50.0 * 50.0 / 2);

  ASSERT_EQ(scenes::BuildScene(*scene, *First), 2u);
  // Objects come in the order of the file, so the mesh is at 0 and the ball at 1.
  const TNewtonObject* ground = Objects(*First)[0];
  ASSERT_NE(dynamic_cast<const TNewtonMesh*>(ground), nullptr);
  EXPECT_NE(ground->FBody, nullptr);
  // The scene gives the mesh no mass, which makes it static.
  EXPECT_EQ(ground->FMass, 0.0);
  for (int step = 0; step < 120; ++step) {
    GlobalNewton->Update(1.0 / 60);
  }
  TMatrix4 ball;
  NewtonBodyGetMatrix(Objects(*First)[1]->FBody, ball.data());
  // The ball has a radius of 5 and the quad lies at height 0, so its centre settles at 5.
  // Triangles facing the wrong way or a missing body would let it drop from 20 to far below.
  EXPECT_NEAR(ball.m[3][1], 5.0, 0.5) << "the ball rests on the quad";

  const std::string written = scenes::WriteScene(*First);
  // The saved text must not depend on the OBJ file, so it holds the vertices and no path. It is
  // parsed below without a directory to look in.
  EXPECT_EQ(written.find("\"obj\""), std::string::npos);
  EXPECT_NE(written.find("\"vertices\""), std::string::npos);
  const std::optional<TScene> read = scenes::ParseScene(written, "written", error);
  ASSERT_TRUE(read.has_value()) << error;
  ASSERT_EQ(scenes::BuildScene(*read, *Second), 2u);
  EXPECT_EQ(ExpectSameBodies(*First, *Second), 2u);
}

// One message per broken file, naming the place; nothing is built and the worlds are as they
// were. The OBJ files named are in a directory of the test's own.
TEST_F(SceneFileTest, BrokenFilesGetOneMessageNamingThePlace) {
  // The worlds start with something in them, so the counts at the end would show both an object
  // added and one taken away by a failed parse.
  ASSERT_EQ(scenes::BuildScene(Parse(kEveryShape), *First), 9u);
  const TTempDirectory directory;
  // Three valid vertices shared by most of the OBJ files below, which then differ in the one line
  // that is wrong.
  const std::string triangleVertices = "v 0 0 0\nv 1 0 0\nv 0 0 1\n";
  directory.Write("out-of-range.obj", triangleVertices + "f 1 2 4\n");
  // With three vertices -3 is the first one, so -4 points before the start of the list.
  directory.Write("before-the-first.obj", triangleVertices + "f -1 -2 -4\n");
  // A fourth vertex is added and a face of four corners ends in 7. This checks a corner beyond the
  // first three, which a check made on triangles alone could overlook.
  directory.Write("quad-out-of-range.obj", triangleVertices + "v 1 0 1\nf 1 2 4 7\n");
  directory.Write("garbage-face.obj", triangleVertices + "f one two three\n");
  // A line element uses valid vertices but makes no surface, so the file counts as having no
  // faces.
  directory.Write("no-faces.obj", triangleVertices + "l 1 2 3\n");
  // The literal is split because a hexadecimal escape takes in every hex digit that follows, and
  // the letters E and F are such digits.
  constexpr char kElfStart[] = "\x7f"
                               "ELF\x02\x01\x01\0\0\0\xff\xfe";
  // The length is passed along because the bytes include zeros, at which a string made from the
  // pointer alone would end. The 1 taken off is the literal's own terminator.
  directory.Write("binary.obj", std::string(kElfStart, sizeof kElfStart - 1));
  // The second face is valid, so one bad face must refuse the whole file and not just be left out.
  directory.Write("line-face.obj", triangleVertices + "f 1 2\nf 1 2 3\n");
  // 1e999 is beyond the range of a double and is read as infinity, which is why the message
  // expected below ends in inf.
  directory.Write("infinite.obj", "v 0 0 0\nv 1e999 0 0\nv 0 0 1\nf 1 2 3\n");
  std::filesystem::create_directory(directory.Path / "folder.obj");
  ASSERT_EQ(::mkfifo((directory.Path / "pipe.obj").c_str(), 0600), 0) << std::strerror(errno);
  // Extends the file to one byte over the limit of 64 * 2^20 bytes without writing them. Just past
  // the limit is the nearest case that must be refused.
  std::filesystem::resize_file(directory.Write("huge.obj", "v 0 0 0\n"), (64 << 20) + 1);
  // Puts the entry under test behind a valid static cube named A. The messages therefore say
  // objects[1], which shows that the place is counted from the list, and the duplicate name case
  // has a name to clash with.
  const auto object = [](const std::string& fields) {
    return R"({"version": 1, "objects": [{"type": "NewtonCube", "name": "A", "size": [1, 1, 1]}, )" +
           fields + "]}";
  };
  // Each text has one fault, and the whole message is compared, so the place and the value quoted
  // are fixed along with the reason. Some bounds can be worked out from the input: three vertices
  // allow the indices 0 to 2, two columns by two rows need 4 heights, and a capsule of radius 2
  // must be at least 4 high. The last case names a missing file but expects the message about
  // mass, so mass is checked before the file is opened.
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
      {"a later version", R"({"version": 3, "objects": []})",
       "test.json: version: 3 is not a version this program reads (it reads 1 and 2)"},
      {"unknown key", R"({"version": 1, "objects": [], "gravty": [0, 0, 0]})",
       "test.json: gravty: unknown key (a scene takes format, version, gravity, objects, "
       "joints)"},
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
      {"OBJ file missing", object(R"({"type": "NewtonMesh", "name": "B", "obj": "missing.obj"})"),
       "test.json: objects[1].obj: cannot read \"missing.obj\": No such file or directory"},
      {"OBJ face past the last vertex",
       object(R"({"type": "NewtonMesh", "name": "B", "obj": "out-of-range.obj"})"),
       "test.json: objects[1].obj: \"out-of-range.obj\": a face names a vertex the file does not "
       "have (it has 3)"},
      {"OBJ face before the first vertex",
       object(R"({"type": "NewtonMesh", "name": "B", "obj": "before-the-first.obj"})"),
       "test.json: objects[1].obj: \"before-the-first.obj\": a face names a vertex the file does "
       "not have (it has 3)"},
      {"OBJ quad past the last vertex",
       object(R"({"type": "NewtonMesh", "name": "B", "obj": "quad-out-of-range.obj"})"),
       "test.json: objects[1].obj: \"quad-out-of-range.obj\": a face names a vertex the file does "
       "not have (it has 4)"},
      {"OBJ face of words",
       object(R"({"type": "NewtonMesh", "name": "B", "obj": "garbage-face.obj"})"),
       "test.json: objects[1].obj: \"garbage-face.obj\": Failed parse `f' line(e.g. zero value for "
       "face index. line 4.)"},
      {"OBJ without faces", object(R"({"type": "NewtonMesh", "name": "B", "obj": "no-faces.obj"})"),
       "test.json: objects[1].obj: \"no-faces.obj\": has no faces (a mesh needs at least one "
       "triangle)"},
      {"OBJ of binary bytes", object(R"({"type": "NewtonMesh", "name": "B", "obj": "binary.obj"})"),
       "test.json: objects[1].obj: \"binary.obj\": has no faces (a mesh needs at least one "
       "triangle)"},
      {"OBJ face of two corners",
       object(R"({"type": "NewtonMesh", "name": "B", "obj": "line-face.obj"})"),
       "test.json: objects[1].obj: \"line-face.obj\": a face has fewer than 3 corners"},
      {"OBJ infinite vertex",
       object(R"({"type": "NewtonMesh", "name": "B", "obj": "infinite.obj"})"),
       "test.json: objects[1].obj: \"infinite.obj\": vertex 2: coordinates must be finite and at "
       "most 1e50 in magnitude, not inf"},
      {"OBJ a directory", object(R"({"type": "NewtonMesh", "name": "B", "obj": "folder.obj"})"),
       "test.json: objects[1].obj: cannot read \"folder.obj\": Is a directory"},
      {"OBJ a pipe", object(R"({"type": "NewtonMesh", "name": "B", "obj": "pipe.obj"})"),
       "test.json: objects[1].obj: cannot read \"pipe.obj\": not a regular file"},
      {"OBJ a device", object(R"({"type": "NewtonMesh", "name": "B", "obj": "/dev/zero"})"),
       "test.json: objects[1].obj: cannot read \"/dev/zero\": not a regular file"},
      {"OBJ too large", object(R"({"type": "NewtonMesh", "name": "B", "obj": "huge.obj"})"),
       "test.json: objects[1].obj: cannot read \"huge.obj\": larger than 64 MiB"},
      {"OBJ not a path", object(R"({"type": "NewtonMesh", "name": "B", "obj": 7})"),
       "test.json: objects[1].obj: must be the path of an OBJ file, not 7"},
      {"OBJ and inline triangles",
       object(
           R"({"type": "NewtonMesh", "name": "B", "obj": "no-faces.obj", "vertices": [[0,0,0],[1,0,0],[0,0,1]], "triangles": [[0, 1, 2]]})"),
       "test.json: objects[1].obj: cannot go with \"vertices\" and \"triangles\" (a mesh is read "
       "from an OBJ file or written in the scene, not both)"},
      {"mesh of nothing", object(R"({"type": "NewtonMesh", "name": "B", "position": [0, 0, 0]})"),
       "test.json: objects[1]: a NewtonMesh takes \"vertices\" and \"triangles\", or \"obj\" (a "
       "Wavefront OBJ file)"},
      {"moving OBJ mesh",
       object(R"({"type": "NewtonMesh", "name": "B", "mass": 2, "obj": "missing.obj"})"),
       "test.json: objects[1].mass: must be 0: a NewtonMesh is static"},
  };
  for (const auto& c : cases) {
    std::string error;
    // This overload takes the directory in which OBJ paths are looked up; the scene text itself
    // never comes from disk here.
    EXPECT_FALSE(
        scenes::ParseScene(c.Json, "test.json", directory.Path.string(), error).has_value())
        << c.Name;
    if (c.Message.ends_with("...")) {
      EXPECT_TRUE(error.starts_with(c.Message.substr(0, c.Message.size() - 3))) << error;
    } else {
      EXPECT_EQ(error, c.Message) << c.Name;
    }
  }
  EXPECT_EQ(Objects(*First).size(), 9u);
  // Counts the engine's own bodies too, as a body could be left behind without an object that owns
  // it.
  EXPECT_EQ(testsupport::AllBodies(First->EngineWorld).size(), 9u);
  EXPECT_TRUE(testsupport::AllBodies(Second->EngineWorld).empty());
  EXPECT_EQ(GlobalNewton->WorldCount(), 2);
}

// ---- joints ------------------------------------------------------------------------------------

// A door on a limited, motored hinge to a static frame, a ball hanging from the world, a slider,
// a fixed joint and a rope (a distance joint with limits), one of them breakable.
const char* const kJoints = R"({
  "format": "testapp-scene", "version": 2,
  "objects": [
    {"type": "NewtonCube", "name": "Frame", "size": [2, 40, 2], "position": [0, 20, 0]},
    {"type": "NewtonCube", "name": "Leaf", "size": [20, 38, 1], "mass": 4, "position": [11, 20, 0]},
    {"type": "NewtonSphere", "name": "Ball", "radius": 2, "mass": 1, "position": [50, 30, 0]},
    {"type": "NewtonCube", "name": "Carriage", "size": [4, 4, 4], "mass": 2, "position": [-50, 30, 0]},
    {"type": "NewtonCube", "name": "Load", "size": [4, 4, 4], "mass": 2, "position": [-50, 20, 0]},
    {"type": "NewtonSphere", "name": "Weight", "radius": 2, "mass": 1, "position": [80, 30, 0]}
  ],
  "joints": [
    {"type": "NewtonHinge", "name": "Door", "child": "Leaf", "parent": "Frame", "pivot": [1, 20, 0],
     "axis": [0, 2, 0], "limits": [-1, 1.5], "motor": {"speed": 0.5, "maxForce": 100}},
    {"type": "NewtonBallJoint", "name": "Hook", "child": "Ball", "pivot": [50, 40, 0],
     "breakForce": 1000},
    {"type": "NewtonSlider", "name": "Rail", "child": "Carriage", "pivot": [-50, 30, 0],
     "axis": [1, 0, 0], "limits": [-5, 5]},
    {"type": "NewtonFixedJoint", "name": "Weld", "child": "Load", "parent": "Carriage",
     "pivot": [-50, 25, 0]},
    {"type": "NewtonDistanceJoint", "name": "Rope", "child": "Weight", "pivot": [80, 32, 0],
     "parentPivot": [80, 45, 0], "limits": [0, 20]}
  ]
})";

TEST_F(SceneFileTest, AFileWithJointsBuildsThemWithTheirSettings) {
  const TScene scene = Parse(kJoints);
  ASSERT_EQ(scene.Joints.size(), 5u);
  ASSERT_EQ(scenes::BuildScene(scene, *First), 6u);
  ASSERT_EQ(First->JointCount(), 5u);
  // The settings each joint must have once built, in the order of the file. A null parent stands
  // for the world. Settings left out of the file appear as their defaults: no limits with both
  // bounds 0, no motor, and a break force of infinity, which no load reaches.
  const struct {
    const char16_t* Name;
    ext::NewtonJointKind Kind;
    const char16_t* Child;
    const char16_t* Parent;
    bool Limited;
    double Lower, Upper, MotorSpeed, MotorForce, BreakForce;
  } expected[] = {
      {u"Door", ext::NewtonJointKind::Hinge, u"Leaf", u"Frame", true, -1, 1.5, 0.5, 100, INFINITY},
      {u"Hook", ext::NewtonJointKind::Ball, u"Ball", nullptr, false, 0, 0, 0, 0, 1000},
      {u"Rail", ext::NewtonJointKind::Slider, u"Carriage", nullptr, true, -5, 5, 0, 0, INFINITY},
      {u"Weld", ext::NewtonJointKind::Fixed, u"Load", u"Carriage", false, 0, 0, 0, 0, INFINITY},
      {u"Rope", ext::NewtonJointKind::Distance, u"Weight", nullptr, true, 0, 20, 0, 0, INFINITY},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& e = expected[i];
    const TNewtonJoint* joint = First->GetJoint(i);
    ASSERT_NE(joint, nullptr);
    SCOPED_TRACE(NarrowMessage(e.Name));
    EXPECT_EQ(std::u16string(joint->FName.view()), e.Name);
    EXPECT_EQ(ext::NewtonJointGetKind(joint->FJoint), e.Kind);
    EXPECT_EQ(joint->FChild, First->FindObject(e.Child));
    // The line above checks the framework's link and this one the engine's, which must lead to the
    // body of the same object.
    EXPECT_EQ(ext::NewtonJointGetChild(joint->FJoint), First->FindObject(e.Child)->FBody);
    EXPECT_EQ(joint->FParent, e.Parent == nullptr ? nullptr : First->FindObject(e.Parent));
    EXPECT_EQ(joint->FLimited, e.Limited);
    // Compared exactly because these numbers are passed on from the text and not computed.
    EXPECT_EQ(joint->FLower, e.Lower);
    EXPECT_EQ(joint->FUpper, e.Upper);
    EXPECT_EQ(joint->FMotorSpeed, e.MotorSpeed);
    EXPECT_EQ(joint->FMotorForce, e.MotorForce);
    EXPECT_EQ(joint->FBreakForce, e.BreakForce);
  }
  // The hinge's axis was normalised, and its motor turns the door up to its upper limit; the
  // rope lets the weight fall to its 20 units and no further.
  for (int step = 0; step < 6 * 60; ++step) {
    // Six seconds in all. At 0.5 radians a second the door needs about three to go from 0 to 1.5,
    // so it has reached its limit well before the end.
    GlobalNewton->Update(1.0 / 60);
  }
  EXPECT_NEAR(First->GetJoint(0)->Position(), 1.5, 0.05);
  // The rope's points start 45 - 32 = 13 units apart, so the weight falls about 7 before the limit
  // holds it. The wider tolerance allows for the pull of the hanging weight.
  EXPECT_NEAR(First->GetJoint(4)->Position(), 20.0, 0.5);
  double pivot[3], axis[3];
  ext::NewtonJointGetFrame(First->GetJoint(0)->FJoint, pivot, axis);
  // The file gives the axis as (0, 2, 0), of length 2, so a y of 1 shows that it was divided by
  // its length.
  EXPECT_NEAR(axis[1], 1.0, 1e-9);
}

// A broken joint holds nothing and is not written (read back, it would hold again); a world whose
// every joint broke is written as version 1.
TEST_F(SceneFileTest, BrokenJointsAreNotWritten) {
  std::string text = kJoints;
  // 18 is the length of the text found, so exactly the key and its value are replaced. The new
  // force is far below the weight of a ball of mass 1, so the joint breaks as soon as it carries
  // it.
  text.replace(text.find("\"breakForce\": 1000"), 18, "\"breakForce\": 0.001");
  ASSERT_EQ(scenes::BuildScene(Parse(text), *First), 6u);
  GlobalNewton->Update(1.0 / 60);
  GlobalNewton->Update(1.0 / 60);
  // Makes sure the joint did break, as the checks on the text would otherwise be about an intact
  // one. It is still in its slot, so leaving it out is up to the writer.
  ASSERT_TRUE(First->GetJoint(1)->Broken());
  const std::string written = scenes::WriteScene(*First);
  // Four joints still hold, so the file needs the version that knows joints.
  EXPECT_NE(written.find("\"version\": 2,"), std::string::npos);
  EXPECT_EQ(written.find("Hook"), std::string::npos);
  EXPECT_NE(written.find("Door"), std::string::npos);
  // Deletes the joints that still hold and leaves the broken one, so the world has a joint but
  // none to write.
  for (const char16_t* name : {u"Door", u"Rail", u"Weld", u"Rope"}) {
    for (std::size_t i = 0; i < First->JointCount(); ++i) {
      // The slot is looked up again on each pass because it may be empty, among others after a
      // deletion in this loop.
      if (First->GetJoint(i) != nullptr && First->GetJoint(i)->FName.view() == name) {
        First->DeleteJoint(First->GetJoint(i));
      }
    }
  }
  const std::string alone = scenes::WriteScene(*First);
  // The version follows from what is written and not from how many joints the world has.
  EXPECT_NE(alone.find("\"version\": 1,"), std::string::npos);
  EXPECT_EQ(alone.find("joints"), std::string::npos);
}

// One message per bad joint entry, naming the place; nothing is built and the world is as it was.
TEST_F(SceneFileTest, BadJointsGetOneMessageNamingThePlace) {
  ASSERT_EQ(scenes::BuildScene(Parse(kJoints), *First), 6u);
  // Builds a scene with a dynamic cube A, two static cubes S and T, and one valid joint J in front
  // of the entry under test. Faults are therefore reported at joints[1], J is there for the
  // duplicate name, and S and T for a joint between static objects.
  const auto joint = [](const std::string& fields, int version = 2) {
    return R"({"version": )" + std::to_string(version) +
           R"(, "objects": [{"type": "NewtonCube", "name": "A", "size": [1, 1, 1], "mass": 1},
                {"type": "NewtonCube", "name": "S", "size": [1, 1, 1]},
                {"type": "NewtonCube", "name": "T", "size": [1, 1, 1]}], "joints": [
             {"type": "NewtonBallJoint", "name": "J", "child": "A", "pivot": [0, 0, 0]}, )" +
           fields + "]}";
  };
  // The fields of a valid hinge without the braces, so a case can append the one key that is
  // wrong.
  const std::string hinge =
      R"("type": "NewtonHinge", "name": "H", "child": "A", "pivot": [0, 1, 0])";
  // Two rows come in pairs: an axis of zero and one of 1e-13 both fall under the least length of
  // 1e-12, and the message quotes the length found. The first row passes an empty entry in version
  // 1 and expects the message about the version, so that is checked before any entry is looked at.
  const struct {
    const char* Name;
    std::string Json;
    std::string Message;
  } cases[] = {
      {"joints in version 1", joint("{}", 1),
       "test.json: joints: needs version 2 (this file is version 1)"},
      {"joints not a list", R"({"version": 2, "objects": [], "joints": {}})",
       "test.json: joints: must be a list, not {}"},
      {"unknown type", joint(R"({"type": "NewtonRope", "name": "H", "child": "A"})"),
       "test.json: joints[1].type: unknown joint type \"NewtonRope\" (the types are "
       "NewtonBallJoint, NewtonHinge, NewtonSlider, NewtonFixedJoint, NewtonDistanceJoint)"},
      {"no such child",
       joint(R"({"type": "NewtonHinge", "name": "H", "child": "X", "pivot": [0, 0, 0]})"),
       "test.json: joints[1].child: no object named \"X\""},
      {"no such parent", joint("{" + hinge + R"(, "parent": "Door"})"),
       "test.json: joints[1].parent: no object named \"Door\""},
      {"its own parent", joint("{" + hinge + R"(, "parent": "A"})"),
       "test.json: joints[1].parent: must not be the child itself"},
      {"between static objects",
       joint(
           R"({"type": "NewtonHinge", "name": "H", "child": "S", "parent": "T", "pivot": [0, 0, 0]})"),
       "test.json: joints[1].child: a joint needs a dynamic object (mass > 0) on at least one "
       "side"},
      {"duplicate name",
       joint(R"({"type": "NewtonHinge", "name": "J", "child": "A", "pivot": [0, 0, 0]})"),
       "test.json: joints[1].name: \"J\" is taken by joints[0] (joint names are unique in a "
       "world)"},
      {"no pivot", joint(R"({"type": "NewtonHinge", "name": "H", "child": "A"})"),
       "test.json: joints[1].pivot: missing"},
      {"limits the wrong way round", joint("{" + hinge + R"(, "limits": [1, -1]})"),
       "test.json: joints[1].limits: the lower limit 1 is above the upper -1"},
      {"hinge limits past pi", joint("{" + hinge + R"(, "limits": [-1, 4]})"),
       "test.json: joints[1].limits: a hinge's limits are angles from -pi to pi (radians)"},
      {"infinite limit", joint("{" + hinge + R"(, "limits": [-1, 1e999]})"),
       "test.json: number overflow parsing '1e999'"},
      {"limit not a number", joint("{" + hinge + R"(, "limits": [-1, "1"]})"),
       "test.json: joints[1].limits[1]: must be a number, not \"1\""},
      {"zero axis", joint("{" + hinge + R"(, "axis": [0, 0, 0]})"),
       "test.json: joints[1].axis: must be longer than 1e-12 (it is normalised), not 0"},
      {"axis too short for the engine", joint("{" + hinge + R"(, "axis": [0, 1e-13, 0]})"),
       "test.json: joints[1].axis: must be longer than 1e-12 (it is normalised), not 1e-13"},
      {"axis of a ball joint",
       joint(
           R"({"type": "NewtonBallJoint", "name": "H", "child": "A", "pivot": [0, 0, 0], "axis": [1, 0, 0]})"),
       "test.json: joints[1].axis: unknown key (a NewtonBallJoint takes type, name, child, parent, "
       "pivot, breakForce)"},
      {"motor of a distance joint",
       joint(
           R"({"type": "NewtonDistanceJoint", "name": "H", "child": "A", "pivot": [0, 0, 0], "parentPivot": [0, 1, 0], "motor": {"speed": 1, "maxForce": 1}})"),
       "test.json: joints[1].motor: unknown key (a NewtonDistanceJoint takes type, name, child, "
       "parent, pivot, breakForce, limits, parentPivot)"},
      {"distance joint without its other point",
       joint(R"({"type": "NewtonDistanceJoint", "name": "H", "child": "A", "pivot": [0, 0, 0]})"),
       "test.json: joints[1].parentPivot: missing"},
      {"distance joint of no length",
       joint(
           R"({"type": "NewtonDistanceJoint", "name": "H", "child": "A", "pivot": [0, 0, 0], "parentPivot": [0, 0, 0]})"),
       "test.json: joints[1].parentPivot: must be at least 1e-6 from the pivot"},
      {"negative length",
       joint(
           R"({"type": "NewtonDistanceJoint", "name": "H", "child": "A", "pivot": [0, 0, 0], "parentPivot": [0, 1, 0], "limits": [-1, 2]})"),
       "test.json: joints[1].limits: a distance joint's limits are lengths: lower >= 0 and upper "
       "> 0"},
      {"negative motor force", joint("{" + hinge + R"(, "motor": {"speed": 1, "maxForce": -1}})"),
       "test.json: joints[1].motor.maxForce: must be >= 0 (0: no motor), not -1"},
      {"motor without speed", joint("{" + hinge + R"(, "motor": {"maxForce": 1}})"),
       "test.json: joints[1].motor.speed: missing"},
      {"zero break force", joint("{" + hinge + R"(, "breakForce": 0})"),
       "test.json: joints[1].breakForce: must be > 0, not 0"},
      {"a name the framework finds on another object",
       R"({"version": 2, "objects": [{"type": "NewtonCube", "name": "box", "size": [1, 1, 1]},
           {"type": "NewtonCube", "name": "Box", "size": [1, 1, 1], "mass": 1}],
           "joints": [{"type": "NewtonBallJoint", "name": "J", "child": "Box", "pivot": [0, 0, 0]}]})",
       "test.json: joints[0].child: \"Box\" is objects[1], but objects[0], \"box\", has the same "
       "name in another letter case (objects are found by name in any letter case)"},
      {"pivot too far out",
       joint(R"({"type": "NewtonHinge", "name": "H", "child": "A", "pivot": [0, 1e51, 0]})"),
       "test.json: joints[1].pivot[1]: must be at most 1e50 in magnitude, not 1e+51"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(scenes::ParseScene(c.Json, "test.json", error).has_value()) << c.Name;
    EXPECT_EQ(error, c.Message) << c.Name;
  }
  std::string error;
  // The counterpart to the cases above: the plain hinge is accepted, so those that extend it fail
  // because of the added key and not because of the fields they share.
  EXPECT_TRUE(scenes::ParseScene(joint("{" + hinge + "}"), "test.json", error).has_value())
      << error;
  // The six objects from before the loop are still all there, in the framework and in the engine,
  // and the second world has stayed empty.
  EXPECT_EQ(Objects(*First).size(), 6u);
  EXPECT_EQ(testsupport::AllBodies(First->EngineWorld).size(), 6u);
  EXPECT_TRUE(testsupport::AllBodies(Second->EngineWorld).empty());
}

// Every scene of joints written mid-motion and read back into another world: the same bodies bit
// for bit and the same joints. The two worlds then part a little when stepped alike: a joint is
// written at the pivot as its child carries it, and the solver leaves a small gap between that
// and the parent's point (hundredths of a unit in a swinging chain or bridge) which the first
// world goes on closing while the joint read back starts without it. After a second (60 steps)
// no body's position differs by more than the scene's bound: a few times what was measured
// (0.022 for the chain, 0.19 for the bridge, 0.00016 for the pendulum, 0.004 for the ragdolls,
// 0.038 for the car), far below what a joint at the wrong place, a lost limit or a lost motor
// does (units).
TEST_F(SceneFileTest, EveryJointSceneWrittenAndReadBackPlacesTheSameBodiesAndJoints) {
  // The second number is the largest distance allowed between matching bodies after the extra
  // second. It differs by scene because long chains and bridges leave larger gaps at their joints
  // than a single pendulum.
  const std::pair<const char*, double> cases[] = {{"chain:20", 0.1},
                                                  {"bridge:12", 0.5},
                                                  {"pendulum", 1e-3},
                                                  {"ragdolls:5", 0.02},
                                                  {"car", 0.1}};
  for (const auto& [text, bound] : cases) {
    SCOPED_TRACE(text);
    std::string error;
    const std::optional<TScene> scene = scenes::MakeScene(text, error);
    ASSERT_TRUE(scene.has_value()) << error;
    ASSERT_EQ(scenes::BuildScene(*scene, *First), scene->Objects.size());
    // Lets the joints swing and load up first, so that they are written away from their starting
    // positions.
    for (int step = 0; step < 45; ++step) {
      GlobalNewton->Update(1.0 / 60);
    }
    const std::string written = scenes::WriteScene(*First);
    EXPECT_NE(written.find("\"version\": 2,"), std::string::npos);
    const std::optional<TScene> read = scenes::ParseScene(written, "written", error);
    ASSERT_TRUE(read.has_value()) << error;
    ASSERT_EQ(read->Joints.size(), scene->Joints.size());
    ASSERT_EQ(scenes::BuildScene(*read, *Second), scene->Objects.size());
    // Checked before the worlds are stepped again, as the exact match holds just at the moment of
    // reading back.
    EXPECT_EQ(ExpectSameBodies(*First, *Second), scene->Objects.size());
    // Both lists leave out empty slots and keep the order, so equal indices mean the same joint.
    // The two size checks below come before the loop that relies on it.
    const std::vector<const TNewtonJoint*> before = Joints(*First), after = Joints(*Second);
    ASSERT_EQ(before.size(), scene->Joints.size());
    ASSERT_EQ(after.size(), scene->Joints.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      const TNewtonJoint* a = before[i];
      const TNewtonJoint* b = after[i];
      EXPECT_EQ(std::u16string(a->FName.view()), std::u16string(b->FName.view()));
      EXPECT_EQ(ext::NewtonJointGetKind(a->FJoint), ext::NewtonJointGetKind(b->FJoint));
      // The names are compared because the pointers belong to objects of different worlds and can
      // never be equal.
      EXPECT_EQ(std::u16string(a->FChild->FName.view()), std::u16string(b->FChild->FName.view()));
      EXPECT_EQ(a->FParent == nullptr, b->FParent == nullptr);
      EXPECT_EQ(a->FMotorSpeed, b->FMotorSpeed);
      EXPECT_EQ(a->FMotorForce, b->FMotorForce);
      // Limits carry on from where the joint is: what is left of the range either way is kept.
      if (a->FLimited) {
        // Position and limits may be counted from another zero after reading back, so the distance
        // to each limit is compared. A hinge at 0.4 with limits -1 and 1.5 has -1.4 and 1.1 left;
        // rebuilt with its zero at the present angle, it matches with limits of -1.4 and 1.1. The
        // subtraction rounds, hence the small tolerance.
        EXPECT_NEAR(a->FLower - a->Position(), b->FLower - b->Position(), 1e-9);
        EXPECT_NEAR(a->FUpper - a->Position(), b->FUpper - b->Position(), 1e-9);
      }
    }
    double largest = 0;
    for (int step = 0; step < 60; ++step) {
      // One second with both worlds filled, each advanced by the same steps.
      GlobalNewton->Update(1.0 / 60);
    }
    const std::vector<const TNewtonObject*> left = Objects(*First), right = Objects(*Second);
    for (std::size_t i = 0; i < left.size(); ++i) {
      TMatrix4 m1, m2;
      NewtonBodyGetMatrix(left[i]->FBody, m1.data());
      NewtonBodyGetMatrix(right[i]->FBody, m2.data());
      // The straight-line distance between the two positions, which are in row 3 of the matrices.
      // The maximum is kept, so one stray body is not averaged away among many good ones.
      largest = std::max(largest, std::hypot(m1.m[3][0] - m2.m[3][0], m1.m[3][1] - m2.m[3][1],
                                             m1.m[3][2] - m2.m[3][2]));
    }
    EXPECT_LE(largest, bound);
    // Clears both worlds for the next scene, whose bodies would otherwise be counted and compared
    // together with these.
    First->FreeObjects();
    Second->FreeObjects();
  }
}

} // namespace
