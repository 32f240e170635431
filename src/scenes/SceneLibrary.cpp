// The built-in scenes and the registry of scene types.
#include "scenes/SceneLibrary.h"

#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>

namespace scenes {
namespace {

constexpr TVector3 Gravity{0.0, -9.8, 0.0};
constexpr double CubeEdge = 50.0;
constexpr double CubeMass = 5.0;
// A cube resting on the floor has its centre here; generated cubes start 0.5 units higher.
constexpr double RestingY = FloorTop + CubeEdge / 2.0;

TSceneObject Floor(const char16_t* Name) {
  return {u"NewtonCube",           Name,
          Vector3(0.0, 0.0, 0.0),  Vector3(10000000.0, 0.5, 10000000.0),
          Vector3(0.0, -1.0, 0.0), 0.0};
}

std::u16string CubeName(std::size_t Number) {
  const std::string digits = std::to_string(Number);
  std::u16string name = u"Cube";
  name.append(digits.begin(), digits.end());
  return name;
}

void AddCube(std::vector<TSceneObject>& Objects, TVector3 Position, double Edge = CubeEdge,
             double Mass = CubeMass) {
  Objects.push_back({u"NewtonCube", CubeName(Objects.size() + 1), Gravity,
                     Vector3(Edge, Edge, Edge), Position, Mass});
}

// A whole number from Min to Max written with digits only.
bool ParseCount(std::string_view Text, std::uint64_t Min, std::uint64_t Max, const char* What,
                std::uint64_t& Value, std::string& Error) {
  std::uint64_t value = 0;
  const auto result = std::from_chars(Text.data(), Text.data() + Text.size(), value);
  const bool digitsOnly = !Text.empty() && std::all_of(Text.begin(), Text.end(),
                                                       [](char c) { return c >= '0' && c <= '9'; });
  if (!digitsOnly || result.ptr != Text.data() + Text.size() || result.ec != std::errc() ||
      value < Min || value > Max) {
    Error = std::string(What) + " must be a whole number from " + std::to_string(Min) + " to " +
            std::to_string(Max) + ", not \"" + std::string(Text) + "\"";
    return false;
  }
  Value = value;
  return true;
}

bool NoParameters(std::string_view Parameters, std::string& Error) {
  if (!Parameters.empty()) {
    Error = "takes no parameters";
    return false;
  }
  return true;
}

bool MakeDemo(std::string_view Parameters, std::vector<TSceneObject>& Objects, std::string& Error) {
  if (!NoParameters(Parameters, Error)) {
    return false;
  }
  Objects.push_back({u"NewtonCube", u"MyFirstCube", Gravity, Vector3(100.0, 50.0, 50.0),
                     Vector3(-200.0, 150.0, 0.0), 10.0});
  Objects.push_back({u"NewtonCube", u"MySecondCube", Gravity, Vector3(50.0, 50.0, 50.0),
                     Vector3(-150.0, 50.0, 0.0), 5.0});
  Objects.push_back(Floor(u"MyFloor"));
  return true;
}

bool MakePile(std::string_view Parameters, std::vector<TSceneObject>& Objects, std::string& Error) {
  std::uint64_t count = 0;
  if (!ParseCount(Parameters, 1, 10000, "N", count, Error)) {
    return false;
  }
  // Rows of cubes 0.5 units apart; every other layer shifted by half a cube along x, so that
  // each cube comes to rest on two below it.
  constexpr std::uint64_t Layers = 10;
  constexpr double Pitch = CubeEdge + 0.5;
  const std::uint64_t perLayer = (count + Layers - 1) / Layers;
  std::uint64_t side = 1;
  while (side * side < perLayer) {
    ++side;
  }
  const double centre = (static_cast<double>(side) - 1.0) / 2.0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t layer = i / perLayer;
    const std::uint64_t slot = i % perLayer;
    const double shift = layer % 2 == 1 ? Pitch / 2.0 : 0.0;
    AddCube(Objects, Vector3((static_cast<double>(slot % side) - centre) * Pitch + shift,
                             RestingY + 0.25 + static_cast<double>(layer) * Pitch,
                             (static_cast<double>(slot / side) - centre) * Pitch));
  }
  Objects.push_back(Floor(u"Floor"));
  return true;
}

bool MakeStack(std::string_view Parameters, std::vector<TSceneObject>& Objects,
               std::string& Error) {
  std::uint64_t count = 0;
  if (!ParseCount(Parameters, 1, 50, "N", count, Error)) {
    return false;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    AddCube(Objects, Vector3(0.0, RestingY + 0.5 + static_cast<double>(i) * (CubeEdge + 1.0), 0.0));
  }
  Objects.push_back(Floor(u"Floor"));
  return true;
}

bool MakePyramid(std::string_view Parameters, std::vector<TSceneObject>& Objects,
                 std::string& Error) {
  std::uint64_t base = 0;
  if (!ParseCount(Parameters, 1, 40, "N", base, Error)) {
    return false;
  }
  constexpr double Pitch = CubeEdge + 2.0;
  for (std::uint64_t row = 0; row < base; ++row) {
    const std::uint64_t inRow = base - row;
    for (std::uint64_t j = 0; j < inRow; ++j) {
      AddCube(Objects,
              Vector3((static_cast<double>(j) - (static_cast<double>(inRow) - 1.0) / 2.0) * Pitch,
                      RestingY + 0.5 + static_cast<double>(row) * (CubeEdge + 1.0), 0.0));
    }
  }
  Objects.push_back(Floor(u"Floor"));
  return true;
}

bool MakeWall(std::string_view Parameters, std::vector<TSceneObject>& Objects, std::string& Error) {
  const std::size_t x = Parameters.find('x');
  if (x == std::string_view::npos) {
    Error = "expected WxH, two whole numbers such as 10x5, not \"" + std::string(Parameters) + "\"";
    return false;
  }
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  if (!ParseCount(Parameters.substr(0, x), 1, 100, "W", width, Error) ||
      !ParseCount(Parameters.substr(x + 1), 1, 50, "H", height, Error)) {
    return false;
  }
  if (width * height > 2500) {
    Error = "W*H must be at most 2500, not " + std::to_string(width * height);
    return false;
  }
  for (std::uint64_t row = 0; row < height; ++row) {
    for (std::uint64_t j = 0; j < width; ++j) {
      AddCube(Objects, Vector3((static_cast<double>(j) - (static_cast<double>(width) - 1.0) / 2.0) *
                                   (CubeEdge + 1.0),
                               RestingY + 0.5 + static_cast<double>(row) * (CubeEdge + 1.0), 0.0));
    }
  }
  Objects.push_back(Floor(u"Floor"));
  return true;
}

// Numbers from std::mt19937, whose output is fixed by the C++ standard for every seed; the
// mappings below are this file's own, so a seed gives the same scene with any library.
class TSeededNumbers {
public:
  explicit TSeededNumbers(std::uint32_t Seed) : Engine(Seed) {}
  // Lo + (Hi - Lo) * u, u = one 32-bit output / 2^32 (in [0, 1)).
  double Uniform(double Lo, double Hi) {
    return Lo + (Hi - Lo) * (static_cast<double>(Engine()) / 4294967296.0);
  }
  // An integer in [0, N): one 32-bit output times N, shifted right by 32.
  std::uint64_t Below(std::uint64_t N) { return (static_cast<std::uint64_t>(Engine()) * N) >> 32; }

private:
  std::mt19937 Engine;
};

bool MakeRain(std::string_view Parameters, std::vector<TSceneObject>& Objects, std::string& Error) {
  const std::size_t colon = Parameters.find(':');
  std::uint64_t count = 0;
  std::uint64_t seed = 1;
  if (!ParseCount(Parameters.substr(0, colon), 1, 10000, "N", count, Error) ||
      (colon != std::string_view::npos &&
       !ParseCount(Parameters.substr(colon + 1), 0, 4294967295u, "SEED", seed, Error))) {
    return false;
  }
  constexpr std::uint64_t PerSide = 10;
  constexpr double Cell = 100.0;
  constexpr double Jitter = 9.0;
  const std::uint64_t layers = (count + PerSide * PerSide - 1) / (PerSide * PerSide);
  std::vector<std::uint32_t> cells(layers * PerSide * PerSide);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    cells[i] = static_cast<std::uint32_t>(i);
  }
  TSeededNumbers numbers(static_cast<std::uint32_t>(seed));
  for (std::size_t i = cells.size() - 1; i > 0; --i) { // Fisher-Yates
    std::swap(cells[i], cells[numbers.Below(i + 1)]);
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint32_t cell = cells[i];
    const double edge = numbers.Uniform(20.0, 80.0);
    const double mass = numbers.Uniform(1.0, 20.0);
    const double dx = numbers.Uniform(-Jitter, Jitter);
    const double dy = numbers.Uniform(-Jitter, Jitter);
    const double dz = numbers.Uniform(-Jitter, Jitter);
    const double column = static_cast<double>(cell % PerSide);
    const double row = static_cast<double>((cell / PerSide) % PerSide);
    const double layer = static_cast<double>(cell / (PerSide * PerSide));
    AddCube(Objects,
            Vector3((column - 4.5) * Cell + dx, 200.0 + layer * Cell + dy, (row - 4.5) * Cell + dz),
            edge, mass);
  }
  Objects.push_back(Floor(u"Floor"));
  return true;
}

std::vector<TSceneType>& Registry() {
  static std::vector<TSceneType> types = {
      {"demo", "demo", "the window's two cubes falling onto the floor", &MakeDemo},
      {"pile", "pile:N", "N cubes in a loose grid of 10 layers", &MakePile},
      {"stack", "stack:N", "N cubes in a column", &MakeStack},
      {"pyramid", "pyramid:N", "a pyramid with N cubes along its base", &MakePyramid},
      {"wall", "wall:WxH", "a wall W cubes wide and H high", &MakeWall},
      {"rain", "rain:N[:SEED]", "N cubes of mixed sizes and masses from seeded places", &MakeRain},
  };
  return types;
}

void FreeWorldObjects(const char16_t* WorldName) {
  if (TNewtonWorld* world = GlobalNewton->FindWorld(WorldName)) {
    world->FreeObjects();
  }
}

} // namespace

const std::vector<TSceneType>& SceneTypes() {
  return Registry();
}

bool RegisterSceneType(TSceneType Type) {
  std::vector<TSceneType>& types = Registry();
  if (Type.Name.empty() || Type.Make == nullptr ||
      std::any_of(types.begin(), types.end(),
                  [&](const TSceneType& t) { return t.Name == Type.Name; })) {
    return false;
  }
  types.push_back(std::move(Type));
  return true;
}

std::string SceneUsages() {
  std::string text;
  for (const TSceneType& type : SceneTypes()) {
    text += (text.empty() ? "" : ", ") + type.Usage;
  }
  return text;
}

std::optional<TScene> MakeScene(std::string_view Text, std::string& Error) {
  const std::size_t colon = Text.find(':');
  const std::string_view name = Text.substr(0, colon);
  const std::string_view parameters =
      colon == std::string_view::npos ? std::string_view() : Text.substr(colon + 1);
  const std::string known = "; the scenes are " + SceneUsages();
  for (const TSceneType& type : SceneTypes()) {
    if (type.Name != name) {
      continue;
    }
    TScene scene{std::string(Text), {}};
    std::string why;
    if (colon != std::string_view::npos && parameters.empty()) {
      why = "nothing after the colon";
    } else if (type.Make(parameters, scene.Objects, why)) {
      return scene;
    }
    Error = "scene \"" + std::string(Text) + "\": " + why + " (usage: " + type.Usage + ")" + known;
    return std::nullopt;
  }
  Error = "unknown scene \"" + std::string(Text) + "\"" + known;
  return std::nullopt;
}

TNewtonObject* AddSceneObject(TNewton& Manager, TNewtonWorld* World, const TSceneObject& Object) {
  TNewtonObject* object =
      Manager.CreateNewtonObject(Object.TypeName.c_str(), Object.Name.c_str(), World);
  if (object == nullptr) {
    return nullptr;
  }
  object->SetGravity(Object.Gravity);
  object->SetMass(Object.Mass);
  object->SetSize(Object.Size);
  TMatrix4 matrix = IdentityMatrix;
  SetMatrixPosition(matrix, Object.Position);
  object->CreateObject(matrix);
  return object;
}

std::size_t BuildScene(const TScene& Scene, TNewtonWorld& World) {
  TNewton* manager = World.Manager() != nullptr ? World.Manager() : GlobalNewton;
  if (manager == nullptr) {
    return 0;
  }
  World.FreeObjects();
  std::size_t built = 0;
  for (const TSceneObject& row : Scene.Objects) {
    const TNewtonObject* object = AddSceneObject(*manager, &World, row);
    if (object != nullptr && object->FBody != nullptr) {
      ++built;
    }
  }
  return built;
}

void BuildDemoScene() {
  if (GlobalNewton == nullptr) {
    return;
  }
  std::string error;
  const std::optional<TScene> demo = MakeScene("demo", error);
  FreeWorldObjects(u"BremWorld");
  for (const TSceneObject& row : demo->Objects) {
    // Looked up for every object, as the window always did: a missing world is reported each
    // time.
    AddSceneObject(*GlobalNewton, GlobalNewton->FindWorld(u"BremWorld"), row);
  }
  FreeWorldObjects(u"BremWorld2");
  FreeWorldObjects(u"BremWorld3");
}

} // namespace scenes
