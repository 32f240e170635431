// The scene library: named scenes of cubes on the demo's floor, built through the framework
// (CreateNewtonObject with "NewtonCube"). A scene is asked for by a text such as "pile:200":
// the scene type's name, then its parameters after colons. Every scene type is registered by
// name; MakeScene turns a text into the list of objects to build, and BuildScene builds them
// in a world.
//
// The scene types and their limits (all cubes of the generated scenes are named "Cube1" to
// "CubeN" in creation order and fall under a gravity of 9.8 units/s² along -y; the floor,
// "Floor", is the demo's: a static 10,000,000 x 0.5 x 10,000,000 box at y = -1, its top at
// y = -0.75, built last as in the demo):
//   demo             the window's scene: "MyFirstCube", "MySecondCube" and "MyFloor"
//   pile:N           N cubes of 50 units (mass 5) in a loose grid of 10 layers above the floor
//                    (0.5 units between neighbours, every other layer shifted by half a cube
//                    along x, so each cube lands on two below it); 1 <= N <= 10000
//   stack:N          N cubes of 50 units (mass 5) in a column, 1 unit apart; 1 <= N <= 50
//   pyramid:N        a pyramid of 50-unit cubes (mass 5) in the x-y plane with N along its
//                    base, N(N+1)/2 in all; 1 <= N <= 40
//   wall:WxH         W x H cubes of 50 units (mass 5), W along x and H high;
//                    1 <= W <= 100, 1 <= H <= 50, W*H <= 2500
//   rain:N[:SEED]    N cubes with edges from 20 to 80 units and masses from 1 to 20, each in its
//                    own cell of a 10 x 10 grid of 100-unit cells in layers from y = 200 up
//                    (cells taken in a random order, places jittered by up to 9 units), all from
//                    SEED (default 1, 0 <= SEED <= 4294967295); 1 <= N <= 10000
// and of the other shapes (ShapeScenes.cpp, docs/scenes.md), each the same for a seed:
//   bowl:N[:SEED]    N balls poured into a static bowl (a triangle mesh); 1 <= N <= 2000
//   hulls:N[:SEED]   N random convex hulls in rain's cells; 1 <= N <= 5000
//   mixed:N[:SEED]   N bodies of every shape in rain's cells; 1 <= N <= 5000
//   terrain:N[:SEED] N balls and capsules dropped on hills (a height field); 1 <= N <= 2000
// and of joints (JointScenes.cpp, docs/scenes.md):
//   chain:N          a chain of N links hanging from the world on ball joints; 1 <= N <= 200
//   bridge:N         N planks on hinges between two static posts; 1 <= N <= 100
//   pendulum         a box on a hinge, let go at 45 degrees
//   ragdolls:N       N ragdolls of boxes (ball joints and hinges) dropped on a pile; 1 <= N <= 50
//   car              a box on four motored wheels that drives along +x
#pragma once

#include "physics/Newton_Joints.h"
#include "physics/Newton_Shapes.h"
#include "util/Maths3D.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TNewton;
class TNewtonObject;
class TNewtonWorld;

namespace scenes {

// The top face of the demo's floor, which every scene has.
inline constexpr double kFloorTop = -0.75;

// What a shape built from data of its own keeps (physics/Newton_Shapes.h): a hull's points, a
// compound's parts, a mesh's vertices and triangles, a height field's grid.
struct TShapeData {
  std::vector<TVector3> Points;
  std::vector<TShapePart> Parts;
  std::vector<TVector3> Vertices;
  std::vector<int> Indices; // three per triangle
  int Columns = 0;
  int Rows = 0;
  std::vector<double> Heights;
  double SpacingX = 1.0;
  double SpacingZ = 1.0;
  bool Centred = false; // the data is in its principal frame already (a saved scene's)
};

// One object of a scene, as CreateNewtonObject makes it: type, name, gravity, full edge
// lengths (for the round shapes, the box that holds them), position and mass (0: static); its
// axes (rows 0-2 of Rotation, the world's by default), its starting velocities, and the data of
// a shape that has its own.
struct TSceneObject {
  std::u16string TypeName;
  std::u16string Name;
  TVector3 Gravity{};
  TVector3 Size{};
  TVector3 Position{};
  double Mass = 0.0;
  TMatrix4 Rotation = IdentityMatrix;
  TVector3 Velocity{};
  TVector3 Omega{};
  TShapeData Data{};
};

// One joint of a scene, as CreateNewtonJoint makes it: its type ("NewtonHinge" and the like),
// name, the names of its child and parent objects (an empty parent: the world), its frame in
// world coordinates as the scene places the objects, and its settings (limits only when Limited,
// a motor only when MotorForce > 0, breakable only when BreakForce is finite).
struct TSceneJoint {
  std::u16string TypeName;
  std::u16string Name;
  std::u16string Child;
  std::u16string Parent;
  TJointFrame Frame{};
  bool Limited = false;
  double Lower = 0.0;
  double Upper = 0.0;
  double MotorSpeed = 0.0;
  double MotorForce = 0.0;
  double BreakForce = std::numeric_limits<double>::infinity();
};

struct TScene {
  std::string Text; // as asked for without the blanks around it, e.g. "pile:200"
  std::vector<TSceneObject> Objects;
  std::vector<TSceneJoint> Joints{}; // made after every object, in order
};

// A scene type: its name, how it is asked for, what it builds, and its maker. The maker gets
// the parameters (the text after the name and its colon, empty when there is none) and either
// fills objects or returns false with error naming what was wrong.
struct TSceneType {
  std::string Name;
  std::string Usage;       // e.g. "pile:N"
  std::string Description; // one line
  bool (*Make)(std::string_view parameters, std::vector<TSceneObject>& objects,
               std::string& error) = nullptr;
  // A text that shows the type at work, e.g. "pile:200" (what a list of scenes offers first);
  // empty: the name alone.
  std::string Example;
  // The maker of a scene with joints, used instead of Make (which may then be nil): it fills the
  // scene's objects and joints.
  bool (*MakeWithJoints)(std::string_view parameters, TScene& scene, std::string& error) = nullptr;
};

// The registered scene types in the order registered; the built-in ones come first.
const std::vector<TSceneType>& SceneTypes();
// Adds a scene type; false (nothing added) when the name is taken or empty or it has no maker.
bool RegisterSceneType(TSceneType type);
// The usages of every scene type, e.g. "demo, pile:N, stack:N, ...".
std::string SceneUsages();

// The scene for a text such as "stack:10" (blanks around it ignored, as in " stack:10 "; not
// those inside it); std::nullopt with one line in error naming what was wrong and the scenes
// that exist.
std::optional<TScene> MakeScene(std::string_view text, std::string& error);

// Creates one object through manager in world (nil: CreateNewtonObject reports that), sets its
// gravity, mass, size and shape data, builds its body where Position and Rotation place it and
// gives it its velocities. The new object, or nil after the manager's report when none was made.
TNewtonObject* AddSceneObject(TNewton& manager, TNewtonWorld* world, const TSceneObject& object);

// Frees every object of world and builds the scene's objects in it, in order, through the
// manager that holds world (GlobalNewton for a world outside a manager), then its joints with
// their settings (registering the joint types when there are any). Returns how many objects got
// a body; fewer than scene.Objects.size() means the framework reported a failure, as it reports a
// joint it could not make (world.JointCount() tells how many were made).
std::size_t BuildScene(const TScene& scene, TNewtonWorld& world);

// Frees every object of GlobalNewton's world of that name; nothing without the manager or the
// world.
void FreeWorldObjects(const char16_t* worldName);

// The window's start-up scene in GlobalNewton: frees every object of "BremWorld", builds the
// demo scene there, and empties "BremWorld2" and "BremWorld3". Does nothing without
// GlobalNewton.
void BuildDemoScene();

} // namespace scenes
