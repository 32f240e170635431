// The built-in scenes and the registry of scene types.
#include "scenes/SceneLibrary.h"

#include "scenes/SceneParts.h"

#include "engine/NewtonMotion.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "physics/Newton_Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <random>
#include <utility>

namespace scenes {
namespace {

// Turns a scene text such as "pile:200" into lists of objects and joints, and builds such lists in
// a world. MakeScene cuts the text at its first colon, finds the name in the registry and hands
// the rest to that type's maker, which describes the scene without touching a world. BuildScene
// then empties the world and creates the objects before the joints, which refer to them by name.
// The registry is one shared list, so a type added at run time is found and listed like a built-in
// one.
constexpr double kCubeEdge = 50.0;
constexpr double kCubeMass = 5.0;
// A cube resting on the floor has its centre here; generated cubes start 0.5 units higher.
constexpr double kRestingY = kFloorTop + kCubeEdge / 2.0;

// The number in the name is the list's size plus one, so an empty list gives the first cube 1.
// Makers here add the floor after the cubes to keep that numbering.
void AddCube(std::vector<TSceneObject>& objects, TVector3 position, double edge = kCubeEdge,
             double mass = kCubeMass) {
  objects.push_back({u"NewtonCube", NumberedName(u"Cube", objects.size() + 1), kGravity,
                     Vector3(edge, edge, edge), position, mass});
}

// The message is only a fragment: MakeScene puts the scene's text before it and the usage after
// it.
bool NoParameters(std::string_view parameters, std::string& error) {
  if (!parameters.empty()) {
    error = "takes no parameters";
    return false;
  }
  return true;
}

bool MakeDemo(std::string_view parameters, std::vector<TSceneObject>& objects, std::string& error) {
  if (!NoParameters(parameters, error)) {
    return false;
  }
  // This box spans x from -250 to -150 and the next one from -175 to -125, so it comes down on the
  // other's edge instead of landing flat.
  objects.push_back({u"NewtonCube", u"MyFirstCube", kGravity, Vector3(100.0, 50.0, 50.0),
                     Vector3(-200.0, 150.0, 0.0), 10.0});
  objects.push_back({u"NewtonCube", u"MySecondCube", kGravity, Vector3(50.0, 50.0, 50.0),
                     Vector3(-150.0, 50.0, 0.0), 5.0});
  objects.push_back(Floor(u"MyFloor"));
  return true;
}

bool MakePile(std::string_view parameters, std::vector<TSceneObject>& objects, std::string& error) {
  std::uint64_t count = 0;
  if (!ParseCount(parameters, 1, 10000, "N", count, error)) {
    return false;
  }
  // Rows of cubes 0.5 units apart; every other layer shifted by half a cube along x, so that
  // each cube comes to rest on two below it.
  constexpr std::uint64_t layers = 10;
  constexpr double pitch = kCubeEdge + 0.5;
  // Rounded up so that ten layers always suffice; the top one may be part full or missing. With N
  // = 25 this gives 3 per layer: eight full layers and a ninth of one cube. As N is at least 1 it
  // is never zero, which the divisions below rely on.
  const std::uint64_t perLayer = (count + layers - 1) / layers;
  std::uint64_t side = 1;
  // Finds the smallest square that holds a layer: 20 cubes need a side of 5, since 4 * 4 is only
  // 16.
  while (side * side < perLayer) {
    ++side;
  }
  // The slot index that lies at the origin: a side of 5 gives 2, so unshifted layers run from -101
  // to 101.
  const double centre = (static_cast<double>(side) - 1.0) / 2.0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t layer = i / perLayer;
    const std::uint64_t slot = i % perLayer;
    const double shift = layer % 2 == 1 ? pitch / 2.0 : 0.0;
    AddCube(objects, Vector3((static_cast<double>(slot % side) - centre) * pitch + shift,
                             kRestingY + 0.25 + static_cast<double>(layer) * pitch,
                             (static_cast<double>(slot / side) - centre) * pitch));
  }
  objects.push_back(Floor(u"Floor"));
  return true;
}

// Centres are 51 apart, leaving gaps of 1 between cubes and 0.5 under the lowest, so the column
// settles by a short drop instead of starting in contact.
bool MakeStack(std::string_view parameters, std::vector<TSceneObject>& objects,
               std::string& error) {
  std::uint64_t count = 0;
  if (!ParseCount(parameters, 1, 50, "N", count, error)) {
    return false;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    AddCube(objects,
            Vector3(0.0, kRestingY + 0.5 + static_cast<double>(i) * (kCubeEdge + 1.0), 0.0));
  }
  objects.push_back(Floor(u"Floor"));
  return true;
}

bool MakePyramid(std::string_view parameters, std::vector<TSceneObject>& objects,
                 std::string& error) {
  std::uint64_t base = 0;
  if (!ParseCount(parameters, 1, 40, "N", base, error)) {
    return false;
  }
  constexpr double pitch = kCubeEdge + 2.0;
  for (std::uint64_t row = 0; row < base; ++row) {
    // Each row has one cube fewer than the row below and is centred by itself, which moves it by
    // half a pitch. Three cubes stand at -52, 0 and 52, the two above them at -26 and 26, each
    // over a gap.
    const std::uint64_t inRow = base - row;
    for (std::uint64_t j = 0; j < inRow; ++j) {
      AddCube(objects,
              Vector3((static_cast<double>(j) - (static_cast<double>(inRow) - 1.0) / 2.0) * pitch,
                      kRestingY + 0.5 + static_cast<double>(row) * (kCubeEdge + 1.0), 0.0));
    }
  }
  objects.push_back(Floor(u"Floor"));
  return true;
}

bool MakeWall(std::string_view parameters, std::vector<TSceneObject>& objects, std::string& error) {
  const std::size_t x = parameters.find('x');
  if (x == std::string_view::npos) {
    error = "expected WxH, two whole numbers such as 10x5, not \"" + std::string(parameters) + "\"";
    return false;
  }
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  // Width is parsed first, and a failure there skips the height, so the error speaks of one value
  // only.
  if (!ParseCount(parameters.substr(0, x), 1, 100, "W", width, error) ||
      !ParseCount(parameters.substr(x + 1), 1, 50, "H", height, error)) {
    return false;
  }
  // The separate limits alone would let through 100x50, which is 5000 cubes. 50x50 just passes,
  // 51x50 is refused. Both factors are already bounded, so the product cannot overflow.
  if (width * height > 2500) {
    error = "W*H must be at most 2500, not " + std::to_string(width * height);
    return false;
  }
  for (std::uint64_t row = 0; row < height; ++row) {
    for (std::uint64_t j = 0; j < width; ++j) {
      AddCube(objects,
              Vector3((static_cast<double>(j) - (static_cast<double>(width) - 1.0) / 2.0) *
                          (kCubeEdge + 1.0),
                      kRestingY + 0.5 + static_cast<double>(row) * (kCubeEdge + 1.0), 0.0));
    }
  }
  objects.push_back(Floor(u"Floor"));
  return true;
}

bool MakeRain(std::string_view parameters, std::vector<TSceneObject>& objects, std::string& error) {
  return MakeSeeded(parameters, 10000, 100.0, 200.0, 9.0, nullptr, objects, error,
                    [&](std::size_t i, TSeededNumbers& numbers, TGrid& grid) {
                      // The order of the draws is part of the scene: swapping edge and mass would
                      // give another scene for the same seed. Separate statements fix that order,
                      // which C++ leaves open for the arguments of one call.
                      const double edge = numbers.Uniform(20.0, 80.0);
                      const double mass = numbers.Uniform(1.0, 20.0);
                      AddCube(objects, grid.Place(i), edge, mass);
                    });
}

// The list is made on the first call, so it is ready even if another file registers a type during
// static initialisation. Adding a type can move the rows, so don't hold references or iterators to
// them across RegisterSceneType.
std::vector<TSceneType>& Registry() {
  // A row gives either Make or, as its last value, MakeWithJoints; scenes with joints put nullptr
  // in Make's place.
  static std::vector<TSceneType> types = {
      {"demo", "demo", "the window's two cubes falling onto the floor", &MakeDemo, "demo"},
      {"pile", "pile:N", "N cubes in a loose grid of 10 layers", &MakePile, "pile:200"},
      {"stack", "stack:N", "N cubes in a column", &MakeStack, "stack:10"},
      {"pyramid", "pyramid:N", "a pyramid with N cubes along its base", &MakePyramid, "pyramid:8"},
      {"wall", "wall:WxH", "a wall W cubes wide and H high", &MakeWall, "wall:10x5"},
      {"rain", "rain:N[:SEED]", "N cubes of mixed sizes and masses from seeded places", &MakeRain,
       "rain:100"},
      {"bowl", "bowl:N[:SEED]", "N balls of mixed sizes poured into a bowl (a mesh)", &MakeBowl,
       "bowl:100"},
      {"hulls", "hulls:N[:SEED]", "N random convex hulls from seeded places", &MakeHulls,
       "hulls:100"},
      {"mixed", "mixed:N[:SEED]", "N bodies of every shape from seeded places", &MakeMixed,
       "mixed:70"},
      {"terrain", "terrain:N[:SEED]", "N balls and capsules rolling down hills (a height field)",
       &MakeTerrain, "terrain:60"},
      {"chain", "chain:N", "a chain of N links hanging from a ball joint, its end pushed aside",
       nullptr, "chain:20", &MakeChain},
      {"bridge", "bridge:N", "a bridge of N planks on hinges between two posts", nullptr,
       "bridge:12", &MakeBridge},
      {"pendulum", "pendulum", "a box on a hinge, let go at 45 degrees", nullptr, "pendulum",
       &MakePendulum},
      {"ragdolls", "ragdolls:N", "N ragdolls of boxes dropped onto a pile", nullptr, "ragdolls:5",
       &MakeRagdolls},
      {"car", "car", "a box on four motored wheels driving along +x", nullptr, "car", &MakeCar},
  };
  return types;
}

} // namespace

const std::vector<TSceneType>& SceneTypes() {
  return Registry();
}

// Returns false and leaves the list as it was for an empty name, a type without a maker or a name
// already taken, so built-in scenes cannot be replaced. The name must not contain a colon, because
// MakeScene looks up only what stands before the first one.
bool RegisterSceneType(TSceneType type) {
  std::vector<TSceneType>& types = Registry();
  if (type.Name.empty() || (type.Make == nullptr && type.MakeWithJoints == nullptr) ||
      std::any_of(types.begin(), types.end(),
                  [&](const TSceneType& t) { return t.Name == type.Name; })) {
    return false;
  }
  types.push_back(std::move(type));
  return true;
}

std::string SceneUsages() {
  std::string text;
  for (const TSceneType& type : SceneTypes()) {
    text += (text.empty() ? "" : ", ") + type.Usage;
  }
  return text;
}

// On success error is left untouched. On failure it gets the scene's text, the reason and the list
// of known scenes, and whatever the maker had already added is dropped.
std::optional<TScene> MakeScene(std::string_view text, std::string& error) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(blanks);
  text = first == std::string_view::npos
             ? std::string_view()
             : text.substr(first, text.find_last_not_of(blanks) - first + 1);
  // Only the first colon splits: "rain:100:7" gives the name "rain" and the parameters "100:7".
  // Without a colon, npos makes the name the whole text.
  const std::size_t colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  const std::string_view parameters =
      colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  const std::string known = "; the scenes are " + SceneUsages();
  for (const TSceneType& type : SceneTypes()) {
    if (type.Name != name) {
      continue;
    }
    TScene scene{std::string(text), {}};
    std::string why;
    // Caught here because a maker sees the same empty parameters for "demo:" as for "demo" and
    // could not tell them apart.
    if (colon != std::string_view::npos && parameters.empty()) {
      why = "nothing after the colon";
    } else if (type.MakeWithJoints != nullptr ? type.MakeWithJoints(parameters, scene, why)
                                              : type.Make(parameters, scene.Objects, why)) {
      return scene;
    }
    error = "scene \"" + std::string(text) + "\": " + why + " (usage: " + type.Usage + ")" + known;
    return std::nullopt;
  }
  error = "unknown scene \"" + std::string(text) + "\"" + known;
  return std::nullopt;
}

// Returns null only if the manager creates no object. An object whose body could not be made is
// still returned, so callers must check FBody.
TNewtonObject* AddSceneObject(TNewton& manager, TNewtonWorld* world,
                              const TSceneObject& sceneObject) {
  TNewtonObject* object =
      manager.CreateNewtonObject(sceneObject.TypeName.c_str(), sceneObject.Name.c_str(), world);
  if (object == nullptr) {
    return nullptr;
  }
  // Everything that describes the body is set before CreateObject, which builds it from these
  // values.
  object->SetGravity(sceneObject.Gravity);
  object->SetMass(sceneObject.Mass);
  object->SetSize(sceneObject.Size);
  const TShapeData& data = sceneObject.Data;
  // Only the matching type takes its part of the shape data; a cube matches no branch and is
  // described by its size alone.
  if (auto* hull = dynamic_cast<TNewtonHull*>(object)) {
    hull->SetPoints(data.Points);
  } else if (auto* compound = dynamic_cast<TNewtonCompound*>(object)) {
    compound->SetParts(data.Parts);
  } else if (auto* mesh = dynamic_cast<TNewtonMesh*>(object)) {
    mesh->SetMesh(data.Vertices, data.Indices);
  } else if (auto* field = dynamic_cast<TNewtonHeightField*>(object)) {
    field->SetHeights(data.Columns, data.Rows, data.Heights, data.SpacingX, data.SpacingZ);
  }
  if (auto* shape = dynamic_cast<TNewtonDataShape*>(object)) {
    shape->SetCentred(data.Centred);
  }
  TMatrix4 matrix = sceneObject.Rotation;
  SetMatrixPosition(matrix, sceneObject.Position);
  object->CreateObject(matrix);
  const TVector3 still{};
  // Compares bytes, not values, so a component of -0.0 counts as set and is passed on. Bodies
  // whose velocities are all plain zeros skip the engine calls.
  if (object->FBody != nullptr && (std::memcmp(&sceneObject.Velocity, &still, sizeof still) != 0 ||
                                   std::memcmp(&sceneObject.Omega, &still, sizeof still) != 0)) {
    // A failure here is reported through the object and goes no further, so the object stays and
    // the rest of the scene is still built.
    try {
      ext::NewtonBodySetVelocity(object->FBody, &sceneObject.Velocity.x);
      ext::NewtonBodySetOmega(object->FBody, &sceneObject.Omega.x);
    } catch (const std::exception& error) {
      object->Feedback(u"Create",
                       u"failed to set the velocity of an object. Error: " +
                           WidenMessage(error.what()),
                       flError);
    }
  }
  return object;
}

// Returns how many objects got a body; joints are not counted. Without a manager it returns 0 and
// leaves the world's objects alone. Otherwise the old objects are freed before the first new one
// is made.
std::size_t BuildScene(const TScene& scene, TNewtonWorld& world) {
  TNewton* manager = world.Manager() != nullptr ? world.Manager() : GlobalNewton;
  if (manager == nullptr) {
    return 0;
  }
  world.FreeObjects();
  // The types beyond the cube are registered where a scene first needs them.
  if (std::any_of(scene.Objects.begin(), scene.Objects.end(),
                  [](const TSceneObject& row) { return row.TypeName != u"NewtonCube"; })) {
    RegisterShapes(*manager);
  }
  std::size_t built = 0;
  for (const TSceneObject& row : scene.Objects) {
    const TNewtonObject* object = AddSceneObject(*manager, &world, row);
    if (object != nullptr && object->FBody != nullptr) {
      ++built;
    }
  }
  if (!scene.Joints.empty()) {
    RegisterJoints(*manager);
  }
  // Child and parent are given by name, so this has to follow the loop that creates the objects. A
  // joint that cannot be created is skipped and does not change the result.
  for (const TSceneJoint& row : scene.Joints) {
    TNewtonJoint* joint = manager->CreateNewtonJoint(
        row.TypeName.c_str(), row.Name.c_str(), &world, row.Child.c_str(),
        row.Parent.empty() ? nullptr : row.Parent.c_str(), row.Frame);
    if (joint == nullptr) {
      continue;
    }
    // Limits, motor and break force are set only where the row asks for them; otherwise the joint
    // keeps its own defaults. An infinite BreakForce counts as not asked for.
    if (row.Limited) {
      joint->SetLimits(row.Lower, row.Upper);
    }
    if (row.MotorForce > 0.0) {
      joint->SetMotor(row.MotorSpeed, row.MotorForce);
    }
    if (std::isfinite(row.BreakForce)) {
      joint->SetBreakForce(row.BreakForce);
    }
  }
  return built;
}

void FreeWorldObjects(const char16_t* worldName) {
  if (GlobalNewton == nullptr) {
    return;
  }
  if (TNewtonWorld* world = GlobalNewton->FindWorld(worldName)) {
    world->FreeObjects();
  }
}

void BuildDemoScene() {
  if (GlobalNewton == nullptr) {
    return;
  }
  std::string error;
  // Used below without a check: "demo" is built in, cannot be replaced and takes no parameters, so
  // this always yields a scene.
  const std::optional<TScene> demo = MakeScene("demo", error);
  FreeWorldObjects(u"BremWorld");
  for (const TSceneObject& row : demo->Objects) {
    // Looked up for every object, as the window always did: a missing world is reported each
    // time.
    AddSceneObject(*GlobalNewton, GlobalNewton->FindWorld(u"BremWorld"), row);
  }
  // The demo fills only the first world; the other two are left empty.
  FreeWorldObjects(u"BremWorld2");
  FreeWorldObjects(u"BremWorld3");
}

} // namespace scenes
