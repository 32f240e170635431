// framework_fuzz: sequences of framework operations decoded from the input.
//
// The input is a list of actions on the manager (CreateNewton / FreeNewton, worlds by name and
// index, type registration with duplicates and types of our own), on worlds (updates with any
// elapsed time and step time, world boxes, FreeObjects, direct deletion) and on objects (every
// setter with any doubles, CreateObject, SetSize, direct deletion, RemoveObject). Names include
// nil, empty, case variants of the registered ones, unpaired surrogates and names of 70,000 code
// units. The object kind TFuzzObject (a cube registered through its own TNewtonObjectRegister)
// runs a script from inside the step, in its force or transform callback: the same actions, so
// it deletes itself or others, destroys its world (DestroyWorld or delete), calls FreeNewton,
// updates its world or the manager again, creates objects and resizes or re-weighs bodies.
// The shape types (RegisterShapes: spheres, capsules, cylinders, cones, hulls, compounds, meshes
// and height fields, and the collision types "Sphere" ... "ConvexHull") are registered, created by
// name and given data of their kind, sound or not (sizes of zero, below zero, NaN or huge; flat
// hulls, parts of unknown types, triangle indices out of range, grids of the wrong size), which
// rebuilds a body that has one, also from inside the step.
//
// The harness checks: nothing crashes, no sanitizer report, no leak; no exception leaves a
// framework call except the one the harness's own feedback sink was told to throw; every
// feedback line reads "<Class>.<Method> - <Text>" with a known class, a method name and a level
// of 0-4; and between actions the manager's structures agree: every world and object sits in
// the slot it records, every object names its world, every body leads back to its object and
// every engine body of a world belongs to one of its objects.
#include "FuzzInput.h"

#include "engine/NewtonImport.h"
#include "engine/NewtonJoints.h"
#include "physics/Newton_Joints.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "physics/Newton_Primatives.h"
#include "physics/Newton_Shapes.h"
#include "support/EngineCallbacks.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fuzz::FuzzInput;
using fuzz::Violation;

constexpr int kMaxActions = 64;     // top-level actions per input
constexpr int kCallbackBudget = 96; // actions run from scripts per input
constexpr int kUpdateBudget = 10;   // updates (of a world or the manager) per input
constexpr std::size_t kMaxObjects = 16;
constexpr std::size_t kMaxWorlds = 4;
constexpr int kMaxDepth = 3;
constexpr std::size_t kMaxScript = 24;
constexpr std::size_t kLongName = 70000;

int g_budget = 0;
int g_updates = 0;
int g_depth = 0;

// ---- the feedback sink ---------------------------------------------------------------------

// What the sink throws when told to: the caller's own exception, which may pass through the
// framework back to the caller.
class SinkError : public std::runtime_error {
public:
  SinkError() : std::runtime_error("the feedback sink failed") {}
};

int g_sinkThrowsIn = -1; // the line after this many more throws; -1: never
long g_lines = 0;

constexpr std::u16string_view kKnownClasses[] = {u"TNewton",
                                                 u"TNewtonWorld",
                                                 u"TNewtonObject",
                                                 u"TNewtonCube",
                                                 u"TFuzzObject",
                                                 u"TNewtonSphere",
                                                 u"TNewtonCapsule",
                                                 u"TNewtonCylinder",
                                                 u"TNewtonCone",
                                                 u"TNewtonHull",
                                                 u"TNewtonCompound",
                                                 u"TNewtonMesh",
                                                 u"TNewtonHeightField",
                                                 u"TNewtonBallJoint",
                                                 u"TNewtonHinge",
                                                 u"TNewtonSlider",
                                                 u"TNewtonFixedJoint",
                                                 u"TNewtonDistanceJoint"};

std::string Printable(std::u16string_view text) {
  std::string out;
  for (char16_t c : text.substr(0, 120)) {
    out += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
  }
  return out;
}

void Sink(const char16_t* message, std::uint8_t level) {
  ++g_lines;
  if (message == nullptr) {
    Violation("a feedback line was null");
  }
  const std::u16string_view line(message); // reads up to the terminator
  if (level > 4) {
    Violation("a feedback line had a level above 4", Printable(line));
  }
  const std::size_t dot = line.find(u'.');
  const std::u16string_view className = line.substr(0, dot);
  if (dot == std::u16string_view::npos ||
      std::find(std::begin(kKnownClasses), std::end(kKnownClasses), className) ==
          std::end(kKnownClasses)) {
    Violation("a feedback line did not start with a known class name", Printable(line));
  }
  std::size_t end = dot + 1;
  while (end < line.size() &&
         ((line[end] >= u'A' && line[end] <= u'Z') || (line[end] >= u'a' && line[end] <= u'z'))) {
    ++end;
  }
  if (end == dot + 1 || line.substr(end, 3) != u" - ") {
    Violation("a feedback line did not read \"<Class>.<Method> - <Text>\"", Printable(line));
  }
  if (g_sinkThrowsIn == 0) {
    g_sinkThrowsIn = -1;
    throw SinkError();
  }
  if (g_sinkThrowsIn > 0) {
    --g_sinkThrowsIn;
  }
}

// ---- the harness's own object kind -----------------------------------------------------------

class TFuzzObject;
std::vector<TFuzzObject*> g_fuzzObjects; // alive, in creation order

struct Context {
  TNewtonObject* Self = nullptr; // the object whose script runs
  TNewtonWorld* World = nullptr; // its world
};

void RunScript(std::span<const std::uint8_t> script, Context context);

// A cube whose callbacks run a script: on the n-th force or transform callback (or on every
// one from then on), after doing what a cube does.
class TFuzzObject : public TNewtonCube {
public:
  TFuzzObject(TNewtonWorld* world, TFeedbackProc feedback)
      : TNewtonCube(u"TFuzzObject", world, feedback) {
    g_fuzzObjects.push_back(this);
  }
  ~TFuzzObject() override {
    g_fuzzObjects.erase(std::find(g_fuzzObjects.begin(), g_fuzzObjects.end(), this));
  }

  void OnForceAndTorque() override {
    TNewtonCube::OnForceAndTorque();
    Fire(false);
  }
  void OnTransform(const TMatrix4& matrix) override {
    TNewtonCube::OnTransform(matrix);
    Fire(true);
  }

  bool InTransform = false; // the script runs in the transform callback, else the force one
  bool Repeat = false;
  int FireAt = 0;
  std::vector<std::uint8_t> Script;

private:
  // Runs the script; this object may be gone when it returns.
  void Fire(bool transform) {
    if (transform != InTransform || Script.empty()) {
      return;
    }
    const int call = Calls++;
    if (call < FireAt || (call > FireAt && !Repeat)) {
      return;
    }
    const std::vector<std::uint8_t> script = Script;
    RunScript(script, Context{this, FNewtonWorld});
  }
  int Calls = 0;
};

class TFuzzObjectRegister : public TNewtonObjectRegister {
public:
  explicit TFuzzObjectRegister(const char16_t* name) { AssignWideName(name, Name); }
  std::unique_ptr<TNewtonObject> NewObject(TNewtonWorld* world,
                                           TFeedbackProc feedbackProc) override {
    return std::make_unique<TFuzzObject>(world, feedbackProc);
  }
};

// A type that makes plain objects (no body of their own).
class TPlainObjectRegister : public TNewtonObjectRegister {
public:
  explicit TPlainObjectRegister(const char16_t* name) { AssignWideName(name, Name); }
  std::unique_ptr<TNewtonObject> NewObject(TNewtonWorld* world,
                                           TFeedbackProc feedbackProc) override {
    return std::make_unique<TNewtonObject>(world, feedbackProc);
  }
};

// Objects handed back by RemoveObject, owned by the harness. Each is released either before
// or after the manager goes at the end of the input.
struct Detached {
  std::unique_ptr<TNewtonObject> Object;
  bool ReleaseAfterManager = false;
};
std::vector<Detached> g_detached;

// ---- decoding ------------------------------------------------------------------------------

// A name and the storage behind it: nil, empty, a registered or world name in some letter case,
// short text of any code units, or 70,000 code units, often with an unpaired surrogate.
struct Name {
  std::u16string Text;
  bool Nil = false;
  const char16_t* Get() const { return Nil ? nullptr : Text.c_str(); }
};

Name NameArg(FuzzInput& in) {
  static constexpr std::u16string_view known[] = {
      u"World", u"world",      u"Other",      u"NewtonCube",  u"NEWTONCUBE", u"Box",
      u"box",   u"FuzzObject", u"fuzzobject", u"PlainObject", u"Cube",       u"",
  };
  Name name;
  switch (in.Pick(12)) {
  case 0:
    name.Nil = true;
    break;
  case 1:
  case 2: {
    const std::size_t length = in.Pick(8);
    for (std::size_t i = 0; i < length; ++i) {
      name.Text += static_cast<char16_t>(in.U16());
    }
    break;
  }
  case 3:
    name.Text.assign(kLongName, static_cast<char16_t>(in.U16() | 1));
    name.Text.back() = u'\xD800'; // unpaired high surrogate at the end
    break;
  case 4:
    name.Text = known[in.Pick(std::size(known))];
    name.Text += in.Bool() ? u'\xDC00' : u'\xD83D'; // unpaired low or high surrogate
    break;
  default:
    name.Text = known[in.Pick(std::size(known))];
    break;
  }
  return name;
}

TVector3 VectorArg(FuzzInput& in) {
  if (in.Pick(4) != 0) {
    return Vector3(in.PositiveDouble(), in.PositiveDouble(), in.PositiveDouble());
  }
  return Vector3(in.Double(), in.Double(), in.Double());
}

TMatrix4 MatrixArg(FuzzInput& in) {
  TMatrix4 m = IdentityMatrix;
  switch (in.Pick(4)) {
  case 0:
    break;
  case 1:
    m.m[3][0] = in.Double();
    m.m[3][1] = in.Double();
    m.m[3][2] = in.Double();
    break;
  case 2:
    m.data()[in.Pick(16)] = in.Double();
    break;
  default:
    for (double& v : m.m[0]) {
      v = in.Double();
    }
    m.data()[in.Pick(16)] = in.Double();
    break;
  }
  return m;
}

double ElapsedArg(FuzzInput& in) {
  const std::uint8_t mode = in.Byte();
  if (mode < 128) {
    return static_cast<double>(mode) / 240.0;
  }
  return in.Double();
}

double StepTimeArg(FuzzInput& in) {
  const std::uint8_t mode = in.Byte();
  if (mode < 160) {
    return 1.0 / (30.0 + mode);
  }
  return in.Double();
}

double MassArg(FuzzInput& in) {
  switch (in.Pick(4)) {
  case 0:
    return in.Double();
  case 1:
    return 0.0; // static
  default:
    return in.PositiveDouble();
  }
}

// Up to 12 points near the corners of a cube (the first 8 span it), each coordinate now and then
// any double; a quarter of the lists flat (all at y = 0).
std::vector<TVector3> PointsArg(FuzzInput& in) {
  std::vector<TVector3> points(in.Pick(13));
  const bool flat = in.Pick(4) == 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    double c[3];
    for (std::size_t axis = 0; axis < 3; ++axis) {
      const std::uint8_t byte = in.Byte();
      const double corner = ((i >> axis) & 1) != 0 ? 16.0 : -16.0;
      c[axis] = byte == 255 ? in.Double() : corner + static_cast<std::int8_t>(byte) / 4.0;
    }
    points[i] = Vector3(c[0], flat ? 0.0 : c[1], c[2]);
  }
  return points;
}

// Up to 4 parts of the collision types by name (registered or not), sized, built from points or
// both, placed by any matrix.
std::vector<TShapePart> PartsArg(FuzzInput& in) {
  static constexpr std::u16string_view types[] = {
      u"Box", u"Sphere", u"Capsule", u"Cylinder", u"Cone", u"ConvexHull", u"convexhull", u"Torus",
  };
  std::vector<TShapePart> parts(in.Pick(5));
  for (TShapePart& part : parts) {
    const std::size_t kind = in.Pick(std::size(types) + 1);
    part.Type = kind < std::size(types) ? std::u16string(types[kind]) : NameArg(in).Text;
    part.Size = VectorArg(in);
    if (kind == 5 || kind == 6) {
      part.Points = PointsArg(in);
    }
    part.Offset = MatrixArg(in);
  }
  return parts;
}

// A height field's side: mostly 2 to 6 samples, else one the engine refuses.
int SideArg(FuzzInput& in) {
  static constexpr int odd[] = {0, 1, -2, 4097, INT_MIN, INT_MAX};
  const std::uint8_t byte = in.Byte();
  return byte < 224 ? 2 + byte % 5 : odd[byte % std::size(odd)];
}

// ---- choosing worlds and objects from the live structures ----------------------------------

std::vector<TNewtonWorld*> Worlds() {
  std::vector<TNewtonWorld*> worlds;
  if (GlobalNewton != nullptr) {
    for (std::int32_t i = 0; i < GlobalNewton->WorldCount(); ++i) {
      if (TNewtonWorld* w = GlobalNewton->GetWorld(static_cast<std::uint32_t>(i))) {
        worlds.push_back(w);
      }
    }
  }
  return worlds;
}

bool IsLiveWorld(const TNewtonWorld* world) {
  const std::vector<TNewtonWorld*> worlds = Worlds();
  return world != nullptr && std::find(worlds.begin(), worlds.end(), world) != worlds.end();
}

std::vector<TNewtonObject*> Objects() {
  std::vector<TNewtonObject*> objects;
  for (TNewtonWorld* w : Worlds()) {
    for (std::size_t i = 0; i < w->ObjectCount(); ++i) {
      if (TNewtonObject* o = w->GetObject(i)) {
        objects.push_back(o);
      }
    }
  }
  for (const Detached& d : g_detached) {
    objects.push_back(d.Object.get());
  }
  return objects;
}

bool IsLiveObject(const TNewtonObject* object) {
  const std::vector<TNewtonObject*> objects = Objects();
  return object != nullptr && std::find(objects.begin(), objects.end(), object) != objects.end();
}

TNewtonWorld* ChooseWorld(FuzzInput& in, const Context& context) {
  const std::uint8_t kind = in.Byte();
  if (context.World != nullptr && kind < 128 && IsLiveWorld(context.World)) {
    return context.World;
  }
  const std::vector<TNewtonWorld*> worlds = Worlds();
  if (worlds.empty() || kind % 16 == 15) {
    return nullptr;
  }
  return worlds[in.Pick(worlds.size())];
}

// Every joint of the manager's worlds.
std::vector<TNewtonJoint*> Joints() {
  std::vector<TNewtonJoint*> joints;
  for (TNewtonWorld* world : Worlds()) {
    for (std::size_t i = 0; i < world->JointCount(); ++i) {
      if (TNewtonJoint* joint = world->GetJoint(i)) {
        joints.push_back(joint);
      }
    }
  }
  return joints;
}

TNewtonObject* ChooseObject(FuzzInput& in, const Context& context) {
  const std::uint8_t kind = in.Byte();
  if (context.Self != nullptr && kind < 128 && IsLiveObject(context.Self)) {
    return context.Self;
  }
  const std::vector<TNewtonObject*> objects = Objects();
  if (objects.empty()) {
    return nullptr;
  }
  return objects[in.Pick(objects.size())];
}

// ---- calling the framework -----------------------------------------------------------------

// Runs one framework call. Nothing may leave it but the sink's own exception (and running out
// of memory).
template <class Call> void Framework(const char* what, Call&& call) {
  try {
    call();
  } catch (const SinkError&) {
    // The caller's sink failed; its exception comes back to the caller.
  } catch (const std::bad_alloc&) {
  } catch (const std::exception& error) {
    Violation("an exception left a framework call", std::string(what) + ": " + error.what());
  }
}

std::size_t LiveObjectCount() {
  std::size_t count = 0;
  for (TNewtonWorld* w : Worlds()) {
    for (std::size_t i = 0; i < w->ObjectCount(); ++i) {
      count += w->GetObject(i) != nullptr ? 1 : 0;
    }
  }
  return count + g_detached.size();
}

// Deletes an object the way its owner would: a detached one through the harness, any other
// directly (the object leaves its world's slot itself).
void DeleteObject(TNewtonObject* object) {
  for (auto it = g_detached.begin(); it != g_detached.end(); ++it) {
    if (it->Object.get() == object) {
      std::unique_ptr<TNewtonObject> doomed = std::move(it->Object);
      g_detached.erase(it);
      Framework("delete detached object", [&] { doomed.reset(); });
      return;
    }
  }
  Framework("delete object", [&] { delete object; });
}

// Gives a shape object data of its kind: a hull points, a compound parts, a mesh vertices and
// triangles (indices out of range now and then, and counts not a multiple of 3), a height field
// a grid (now and then of the wrong size), now and then declared centred; any other object a
// size. An object with a body gets a new one.
void SetShapeData(FuzzInput& in, TNewtonObject* object) {
  auto* data = dynamic_cast<TNewtonDataShape*>(object);
  const bool centred = in.Pick(4) == 0;
  if (data != nullptr && centred) {
    data->SetCentred(true);
  }
  if (auto* hull = dynamic_cast<TNewtonHull*>(object)) {
    std::vector<TVector3> points = PointsArg(in);
    Framework("SetPoints", [&] { hull->SetPoints(std::move(points)); });
  } else if (auto* compound = dynamic_cast<TNewtonCompound*>(object)) {
    std::vector<TShapePart> parts = PartsArg(in);
    Framework("SetParts", [&] { compound->SetParts(std::move(parts)); });
  } else if (auto* mesh = dynamic_cast<TNewtonMesh*>(object)) {
    std::vector<TVector3> vertices = PointsArg(in);
    std::vector<int> indices(in.Pick(13));
    for (int& index : indices) {
      const std::uint8_t byte = in.Byte();
      index = byte == 255 ? static_cast<std::int16_t>(in.U16())
                          : static_cast<int>(byte % std::max<std::size_t>(vertices.size(), 1));
    }
    Framework("SetMesh", [&] { mesh->SetMesh(std::move(vertices), std::move(indices)); });
  } else if (auto* field = dynamic_cast<TNewtonHeightField*>(object)) {
    const int columns = SideArg(in);
    const int rows = SideArg(in);
    std::size_t count = columns <= 6 && columns >= 0 && rows <= 6 && rows >= 0
                            ? static_cast<std::size_t>(columns * rows)
                            : in.Pick(8);
    if (in.Pick(8) == 0) {
      count = in.Bool() ? count + 1 : count - std::min<std::size_t>(count, 1);
    }
    std::vector<double> heights(count);
    for (double& height : heights) {
      height = in.Pick(8) == 0 ? in.Double() : static_cast<std::int8_t>(in.Byte()) / 4.0;
    }
    const double spacingX = in.Pick(8) == 0 ? in.Double() : in.PositiveDouble();
    const double spacingZ = in.Pick(8) == 0 ? in.Double() : in.PositiveDouble();
    Framework("SetHeights",
              [&] { field->SetHeights(columns, rows, std::move(heights), spacingX, spacingZ); });
  } else if (object != nullptr) {
    const TVector3 size = VectorArg(in);
    Framework("SetSize", [&] { object->SetSize(size); });
  }
}

enum class Action : std::uint8_t {
  CreateNewton,
  FreeNewton,
  AddWorld,
  DestroyWorld,
  FindWorld,
  RegisterObjectType,
  RegisterCollisionType,
  CreateNewtonObject,
  CreateObject,
  SetSize,
  SetMass,
  SetMassMatrix,
  SetMatrix,
  SetGravity,
  GetMass,
  FreeBody,
  UpdateManager,
  UpdateWorld,
  WorldSettings,
  SetWorldSize,
  ForEachBody,
  FreeObjects,
  DeleteObject,
  DeleteWorld,
  RemoveObject,
  AddDetached,
  CreateCollision,
  GetInertia,
  SetName,
  SetScript,
  SinkThrows,
  Throw,
  // The shape actions come after the others, and only inputs that start with kShapesPrefix
  // decode them: the inputs written before them (the fw-* findings among them) keep decoding to
  // the same actions.
  RegisterShapes,
  CreateShape,
  SetShapeData,
  CreateShapeCollision,
  // The joint actions likewise only after kJointsPrefix, which enables all of them.
  RegisterJoints,
  CreateJoint,
  ChangeJoint,
  Count
};
constexpr std::size_t kActionsBeforeShapes = static_cast<std::size_t>(Action::RegisterShapes);
constexpr std::size_t kActionsBeforeJoints = static_cast<std::size_t>(Action::RegisterJoints);
constexpr std::uint8_t kShapesPrefix[2] = {0xF5, 0x5F};
constexpr std::uint8_t kJointsPrefix[2] = {0xF5, 0x60};
std::size_t g_actionCount = kActionsBeforeShapes;

int g_visited = 0;
void CountBody(PNewtonBody) {
  ++g_visited;
}
void ThrowingIterator(PNewtonBody) {
  throw std::runtime_error("a body iterator failed");
}

void Act(FuzzInput& in, Context& context) {
  // A script's own object or world may have gone with the last action.
  if (context.Self != nullptr && !IsLiveObject(context.Self)) {
    context.Self = nullptr;
  }
  if (context.World != nullptr && !IsLiveWorld(context.World)) {
    context.World = nullptr;
  }
  const auto action = static_cast<Action>(in.Pick(g_actionCount));
  switch (action) {
  case Action::CreateNewton: {
    const bool sink = in.Pick(8) != 0;
    Framework("CreateNewton", [&] { CreateNewton(sink ? Sink : nullptr, nullptr, nullptr); });
    return;
  }
  case Action::FreeNewton:
    Framework("FreeNewton", [] { FreeNewton(); });
    return;
  case Action::AddWorld: {
    const Name name = NameArg(in);
    const std::uint8_t active = in.Pick(4) != 0 ? 1 : 0;
    if (GlobalNewton == nullptr || Worlds().size() >= kMaxWorlds) {
      return;
    }
    Framework("AddWorld", [&] {
      if (TNewtonWorld* w = GlobalNewton->AddWorld(name.Get(), active)) {
        w->StepTime = 1.0 / 60.0;
      }
    });
    return;
  }
  case Action::DestroyWorld: {
    TNewtonWorld* world = ChooseWorld(in, context);
    if (GlobalNewton != nullptr) {
      Framework("DestroyWorld", [&] { GlobalNewton->DestroyWorld(world); });
    }
    return;
  }
  case Action::FindWorld: {
    const Name name = NameArg(in);
    const std::uint32_t index = in.Byte();
    if (GlobalNewton != nullptr) {
      Framework("FindWorld", [&] {
        TNewtonWorld* found = GlobalNewton->FindWorld(name.Get());
        if (found != nullptr && !IsLiveWorld(found)) {
          Violation("FindWorld gave a world that is not in the manager");
        }
        TNewtonWorld* got = GlobalNewton->GetWorld(index);
        if (got != nullptr && got->Index != static_cast<std::int32_t>(index)) {
          Violation("GetWorld gave a world of another index");
        }
      });
    }
    return;
  }
  case Action::RegisterObjectType: {
    const std::size_t kind = in.Pick(5);
    const Name name = NameArg(in);
    if (GlobalNewton == nullptr) {
      return;
    }
    std::unique_ptr<TNewtonObjectRegister> entry;
    switch (kind) {
    case 0:
      entry = std::make_unique<TFuzzObjectRegister>(u"FuzzObject");
      break;
    case 1:
      entry = std::make_unique<TFuzzObjectRegister>(name.Get());
      break;
    case 2:
      entry = std::make_unique<TPlainObjectRegister>(in.Bool() ? u"PlainObject" : name.Get());
      break;
    case 3:
      entry = std::make_unique<TNewtonCubeRegister>(); // a duplicate of the primitive
      break;
    default:
      break; // none at all
    }
    Framework("RegisterNewtonObjectType", [&] {
      std::unique_ptr<TNewtonObjectRegister> rejected =
          GlobalNewton->RegisterNewtonObjectType(std::move(entry));
    });
    return;
  }
  case Action::RegisterCollisionType: {
    const std::size_t kind = in.Pick(3);
    const Name name = NameArg(in);
    if (GlobalNewton == nullptr) {
      return;
    }
    std::unique_ptr<TNewtonCollisionRegister> entry;
    if (kind == 0) {
      entry = std::make_unique<TNewtonBoxCollisionRegister>();
    } else if (kind == 1) {
      entry = std::make_unique<TNewtonCollisionRegister>(); // makes no collisions
      AssignWideName(name.Get(), entry->Name);
    }
    Framework("RegisterNewtonCollisionType", [&] {
      std::unique_ptr<TNewtonCollisionRegister> rejected =
          GlobalNewton->RegisterNewtonCollisionType(std::move(entry));
    });
    return;
  }
  case Action::CreateNewtonObject: {
    const Name type = NameArg(in);
    const Name name = NameArg(in);
    TNewtonWorld* world = ChooseWorld(in, context);
    const bool build = in.Pick(4) != 0;
    const double mass = in.Pick(4) == 0 ? in.Double() : in.PositiveDouble();
    const TMatrix4 matrix = MatrixArg(in);
    if (GlobalNewton == nullptr || LiveObjectCount() >= kMaxObjects) {
      return;
    }
    Framework("CreateNewtonObject", [&] {
      TNewtonObject* object = GlobalNewton->CreateNewtonObject(type.Get(), name.Get(), world);
      if (object != nullptr && build) {
        object->SetMass(mass);
        object->CreateObject(matrix);
      }
    });
    return;
  }
  case Action::CreateObject: {
    TNewtonObject* object = ChooseObject(in, context);
    const TMatrix4 matrix = MatrixArg(in);
    if (object != nullptr) {
      Framework("CreateObject", [&] { object->CreateObject(matrix); });
    }
    return;
  }
  case Action::SetSize: {
    TNewtonObject* object = ChooseObject(in, context);
    const TVector3 size = VectorArg(in);
    if (object != nullptr) {
      Framework("SetSize", [&] { object->SetSize(size); });
    }
    return;
  }
  case Action::SetMass: {
    TNewtonObject* object = ChooseObject(in, context);
    const double mass = in.Pick(4) == 0 ? in.Double() : in.PositiveDouble();
    if (object != nullptr) {
      Framework("SetMass", [&] { object->SetMass(mass); });
    }
    return;
  }
  case Action::SetMassMatrix: {
    TNewtonObject* object = ChooseObject(in, context);
    const double mass = in.Double();
    const TVector3 inertia = VectorArg(in);
    if (object != nullptr) {
      Framework("SetMassMatrix",
                [&] { object->SetMassMatrix(mass, inertia.x, inertia.y, inertia.z); });
    }
    return;
  }
  case Action::SetMatrix: {
    TNewtonObject* object = ChooseObject(in, context);
    const TMatrix4 matrix = MatrixArg(in);
    if (object != nullptr) {
      Framework("SetMatrix", [&] { object->SetMatrix(matrix); });
    }
    return;
  }
  case Action::SetGravity: {
    TNewtonObject* object = ChooseObject(in, context);
    const TVector3 gravity = Vector3(in.Double(), in.Double(), in.Double());
    if (object != nullptr) {
      Framework("SetGravity", [&] { object->SetGravity(gravity); });
    }
    return;
  }
  case Action::GetMass: {
    TNewtonObject* object = ChooseObject(in, context);
    if (object != nullptr) {
      Framework("GetMassMatrix", [&] {
        double m, x, y, z;
        object->GetMassMatrix(m, x, y, z);
        static_cast<void>(object->GetMass());
      });
    }
    return;
  }
  case Action::FreeBody: {
    TNewtonObject* object = ChooseObject(in, context);
    if (object != nullptr) {
      Framework("FreeBody", [&] { static_cast<void>(object->FreeBody()); });
    }
    return;
  }
  case Action::UpdateManager: {
    const double elapsed = ElapsedArg(in);
    const std::uint8_t running = in.Pick(8) != 0 ? 1 : 0;
    if (GlobalNewton == nullptr || g_depth >= kMaxDepth || g_updates >= kUpdateBudget) {
      return;
    }
    ++g_updates;
    Framework("TNewton::Update", [&] {
      GlobalNewton->Running = running;
      GlobalNewton->Update(elapsed);
    });
    return;
  }
  case Action::UpdateWorld: {
    TNewtonWorld* world = ChooseWorld(in, context);
    const double elapsed = ElapsedArg(in);
    if (world == nullptr || g_depth >= kMaxDepth || g_updates >= kUpdateBudget) {
      return;
    }
    ++g_updates;
    Framework("TNewtonWorld::Update", [&] { world->Update(elapsed); });
    return;
  }
  case Action::WorldSettings: {
    TNewtonWorld* world = ChooseWorld(in, context);
    const double stepTime = StepTimeArg(in);
    const std::uint8_t active = in.Pick(4) != 0 ? 1 : 0;
    // Now and then an engine step of its own, any number at all.
    const double engineStep = in.Pick(4) == 0 ? StepTimeArg(in) : TNewtonWorld::EngineStep;
    if (world != nullptr) {
      world->StepTime = stepTime;
      world->Active = active;
      world->EngineStepLength = engineStep;
    }
    return;
  }
  case Action::SetWorldSize: {
    TNewtonWorld* world = ChooseWorld(in, context);
    const TVector3 lo = Vector3(in.Double(), in.Double(), in.Double());
    const TVector3 hi = Vector3(in.Double(), in.Double(), in.Double());
    if (world != nullptr) {
      Framework("SetWorldSize", [&] { world->SetWorldSize(lo, hi); });
    }
    return;
  }
  case Action::ForEachBody: {
    TNewtonWorld* world = ChooseWorld(in, context);
    const bool throwing = in.Pick(4) == 0;
    if (world != nullptr) {
      Framework("ForEachBody",
                [&] { world->ForEachBody(throwing ? ThrowingIterator : CountBody); });
    }
    return;
  }
  case Action::FreeObjects: {
    TNewtonWorld* world = ChooseWorld(in, context);
    if (world != nullptr) {
      Framework("FreeObjects", [&] { world->FreeObjects(); });
    }
    return;
  }
  case Action::DeleteObject: {
    TNewtonObject* object = ChooseObject(in, context);
    if (object != nullptr) {
      DeleteObject(object);
    }
    return;
  }
  case Action::DeleteWorld: {
    TNewtonWorld* world = ChooseWorld(in, context);
    if (world != nullptr) {
      Framework("delete world", [&] { delete world; });
    }
    return;
  }
  case Action::RemoveObject: {
    TNewtonObject* object = ChooseObject(in, context);
    const bool after = in.Bool();
    if (object == nullptr || object->FNewtonWorld == nullptr ||
        !IsLiveWorld(object->FNewtonWorld)) {
      return;
    }
    std::unique_ptr<TNewtonObject> removed;
    Framework("RemoveObject", [&] { removed = object->FNewtonWorld->RemoveObject(object); });
    if (removed) {
      g_detached.push_back(Detached{std::move(removed), after});
    }
    return;
  }
  case Action::AddDetached: {
    // A detached object joins a world: any world while it belongs to none; the world it
    // names otherwise (another is refused and hands it back).
    if (g_detached.empty()) {
      return;
    }
    const std::size_t at = in.Pick(g_detached.size());
    TNewtonWorld* world = ChooseWorld(in, context);
    if (world == nullptr) {
      return;
    }
    std::unique_ptr<TNewtonObject> object = std::move(g_detached[at].Object);
    const bool after = g_detached[at].ReleaseAfterManager;
    g_detached.erase(g_detached.begin() + static_cast<std::ptrdiff_t>(at));
    std::unique_ptr<TNewtonObject> refused;
    Framework("AddObject", [&] { refused = world->AddObject(std::move(object)); });
    if (refused) {
      g_detached.push_back(Detached{std::move(refused), after});
    }
    return;
  }
  case Action::CreateCollision: {
    const Name type = NameArg(in);
    TNewtonWorld* world = ChooseWorld(in, context);
    const TVector3 size = VectorArg(in);
    const bool offset = in.Bool();
    const TMatrix4 matrix = MatrixArg(in);
    TNewtonObject* object = ChooseObject(in, context);
    if (GlobalNewton == nullptr) {
      return;
    }
    Framework("CreateNewtonCollision", [&] {
      PNewtonCollision collision =
          GlobalNewton->CreateNewtonCollision(type.Get(), world, size, offset ? &matrix : nullptr);
      if (collision == nullptr) {
        return;
      }
      // Build an object's body on it, as a concrete kind would, then drop our reference.
      if (object != nullptr && object->FNewtonWorld == world) {
        object->InternalCreateBody(collision,
                                   GlobalNewton->GetCollisionInertia(type.Get(), size, 1.0));
      }
      NewtonReleaseCollision(world->EngineWorld, collision);
    });
    return;
  }
  case Action::GetInertia: {
    const Name type = NameArg(in);
    const TVector3 size = VectorArg(in);
    const double mass = in.Double();
    if (GlobalNewton != nullptr) {
      Framework("GetCollisionInertia", [&] {
        static_cast<void>(GlobalNewton->GetCollisionInertia(type.Get(), size, mass));
      });
    }
    return;
  }
  case Action::SetName: {
    TNewtonObject* object = ChooseObject(in, context);
    const Name name = NameArg(in);
    if (object != nullptr) {
      Framework("SetName", [&] { object->SetName(name.Get()); });
    }
    return;
  }
  case Action::SetScript: {
    const std::uint8_t pick = in.Byte();
    const std::uint8_t mode = in.Byte();
    const auto bytes = in.Bytes(in.Pick(kMaxScript + 1));
    if (g_fuzzObjects.empty()) {
      return;
    }
    TFuzzObject* object = g_fuzzObjects[pick % g_fuzzObjects.size()];
    object->InTransform = (mode & 1) != 0;
    object->Repeat = (mode & 2) != 0;
    object->FireAt = (mode >> 2) & 7;
    object->Script.assign(bytes.begin(), bytes.end());
    return;
  }
  case Action::SinkThrows:
    g_sinkThrowsIn = static_cast<int>(in.Pick(8));
    return;
  case Action::Throw:
    // A script that fails: its callback throws, as a caller's override might.
    if (context.Self != nullptr) {
      throw std::runtime_error("a script failed");
    }
    return;
  case Action::RegisterShapes:
    if (GlobalNewton != nullptr) {
      Framework("RegisterShapes", [] { RegisterShapes(*GlobalNewton); });
    }
    return;
  case Action::CreateShape: {
    // A shape type by name (now and then in other letters), given data of its kind and built.
    static constexpr std::u16string_view types[] = {
        u"NewtonSphere", u"NewtonCapsule",  u"NewtonCylinder", u"NewtonCone",
        u"NewtonHull",   u"NewtonCompound", u"NewtonMesh",     u"NewtonHeightField",
    };
    std::u16string type(types[in.Pick(std::size(types))]);
    if (in.Pick(8) == 0) {
      std::transform(type.begin(), type.end(), type.begin(), [](char16_t c) {
        return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
      });
    }
    const Name name = NameArg(in);
    TNewtonWorld* world = ChooseWorld(in, context);
    const bool build = in.Pick(4) != 0;
    const double mass = MassArg(in);
    const TMatrix4 matrix = MatrixArg(in);
    if (GlobalNewton == nullptr || LiveObjectCount() >= kMaxObjects) {
      return;
    }
    TNewtonObject* object = nullptr;
    Framework("CreateNewtonObject",
              [&] { object = GlobalNewton->CreateNewtonObject(type.c_str(), name.Get(), world); });
    if (object == nullptr || !IsLiveObject(object)) {
      return;
    }
    SetShapeData(in, object);
    if (build && IsLiveObject(object)) {
      Framework("CreateObject", [&] {
        object->SetMass(mass);
        object->CreateObject(matrix);
      });
    }
    return;
  }
  case Action::SetShapeData: {
    TNewtonObject* object = ChooseObject(in, context);
    SetShapeData(in, object);
    return;
  }
  case Action::RegisterJoints:
    if (GlobalNewton != nullptr) {
      Framework("RegisterJoints", [] { RegisterJoints(*GlobalNewton); });
    }
    return;
  case Action::CreateJoint: {
    // A joint type by name between objects chosen by name (or names of nothing), at any frame.
    static constexpr std::u16string_view types[] = {
        u"NewtonBallJoint",     u"NewtonHinge", u"NewtonSlider", u"NewtonFixedJoint",
        u"NewtonDistanceJoint", u"NEWTONHINGE", u"NewtonRope"};
    const std::u16string type(types[in.Pick(std::size(types))]);
    const Name name = NameArg(in);
    TNewtonWorld* world = ChooseWorld(in, context);
    TNewtonObject* child = ChooseObject(in, context);
    TNewtonObject* parent = in.Pick(3) == 0 ? nullptr : ChooseObject(in, context);
    const Name other = NameArg(in);
    const bool byOther = in.Pick(8) == 0;
    TJointFrame frame;
    frame.Pivot = VectorArg(in);
    frame.Axis = VectorArg(in);
    frame.ParentPivot = VectorArg(in);
    if (GlobalNewton == nullptr || Joints().size() >= kMaxObjects) {
      return;
    }
    const bool named = byOther || child == nullptr;
    const std::u16string childName = named ? other.Text : std::u16string(child->FName.view());
    const std::u16string parentName =
        parent == nullptr ? std::u16string() : std::u16string(parent->FName.view());
    Framework("CreateNewtonJoint", [&] {
      GlobalNewton->CreateNewtonJoint(type.c_str(), name.Get(), world,
                                      named && other.Nil ? nullptr : childName.c_str(),
                                      parent == nullptr ? nullptr : parentName.c_str(), frame);
    });
    return;
  }
  case Action::ChangeJoint: {
    const std::vector<TNewtonJoint*> joints = Joints();
    const std::size_t pick = in.Pick(joints.size() + 1);
    const std::size_t change = in.Pick(8);
    const double a = in.Double();
    const double b = in.Double();
    if (pick >= joints.size()) {
      return;
    }
    TNewtonJoint* joint = joints[pick];
    Framework("ChangeJoint", [&] {
      switch (change) {
      case 0:
        joint->SetLimits(a, b);
        break;
      case 1:
        joint->RemoveLimits();
        break;
      case 2:
        joint->SetMotor(a, b);
        break;
      case 3:
        joint->SetBreakForce(a);
        break;
      case 4:
        static_cast<void>(joint->Position());
        static_cast<void>(joint->Broken());
        break;
      default:
        joint->FNewtonWorld->DeleteJoint(joint);
        break;
      }
    });
    return;
  }
  case Action::CreateShapeCollision: {
    // A collision of the shape types by name; a hull's from points, through its entry (the
    // manager makes collisions by size only), which throws what the engine throws.
    static constexpr std::u16string_view types[] = {u"Sphere", u"Capsule",    u"Cylinder",
                                                    u"Cone",   u"ConvexHull", u"SPHERE"};
    const std::u16string type(types[in.Pick(std::size(types))]);
    const bool hull = type == u"ConvexHull";
    TNewtonWorld* world = ChooseWorld(in, context);
    const TVector3 size = VectorArg(in);
    const std::vector<TVector3> points = hull ? PointsArg(in) : std::vector<TVector3>();
    const bool offset = in.Bool();
    const TMatrix4 matrix = MatrixArg(in);
    const double mass = MassArg(in);
    TNewtonObject* object = ChooseObject(in, context);
    if (GlobalNewton == nullptr) {
      return;
    }
    Framework("CreateNewtonCollision", [&] {
      PNewtonCollision collision = nullptr;
      if (hull) {
        for (const auto& entry : GlobalNewton->GetCollisionTypes()) {
          if (std::u16string_view(entry->Name.c_str()) == type) {
            try {
              collision =
                  entry->NewCollisionFromVectors(world, points, offset ? &matrix : nullptr, Sink);
            } catch (const ENewtonError&) {
              // Refused by the engine, as it says.
            }
          }
        }
      } else {
        collision = GlobalNewton->CreateNewtonCollision(type.c_str(), world, size,
                                                        offset ? &matrix : nullptr);
      }
      const TVector3 inertia = GlobalNewton->GetCollisionInertia(type.c_str(), size, mass);
      if (collision == nullptr || world == nullptr) {
        return;
      }
      if (object != nullptr && object->FNewtonWorld == world) {
        object->InternalCreateBody(collision, inertia);
      }
      NewtonReleaseCollision(world->EngineWorld, collision);
    });
    return;
  }
  case Action::Count:
    return;
  }
}

void RunScript(std::span<const std::uint8_t> script, Context context) {
  if (g_depth >= kMaxDepth) {
    return;
  }
  ++g_depth;
  struct Leave {
    ~Leave() { --g_depth; }
  } leave;
  FuzzInput in(script);
  while (!in.Empty() && g_budget > 0) {
    --g_budget;
    Act(in, context);
  }
}

// The structures agree with each other between actions.
void CheckStructures() {
  if (GlobalNewton == nullptr) {
    return;
  }
  for (std::int32_t i = 0; i < GlobalNewton->WorldCount(); ++i) {
    TNewtonWorld* world = GlobalNewton->GetWorld(static_cast<std::uint32_t>(i));
    if (world == nullptr) {
      continue;
    }
    if (world->Index != i) {
      Violation("a world does not record the slot it is in");
    }
    std::vector<PNewtonBody> bodies;
    for (std::size_t s = 0; s < world->ObjectCount(); ++s) {
      TNewtonObject* object = world->GetObject(s);
      if (object == nullptr) {
        continue;
      }
      if (object->FIndex != static_cast<std::int32_t>(s) || object->FNewtonWorld != world) {
        Violation("an object does not record its slot or its world");
      }
      if (object->FBody != nullptr) {
        if (NewtonBodyGetUserData(object->FBody) != object) {
          Violation("an object's body does not lead back to the object (a half-built body)");
        }
        bodies.push_back(object->FBody);
      }
    }
    if (world->EngineWorld == nullptr) {
      Violation("a world in the manager has no engine world");
    }
    // Every joint holds the live bodies of live objects of its world, and the engine agrees.
    for (std::size_t s = 0; s < world->JointCount(); ++s) {
      const TNewtonJoint* joint = world->GetJoint(s);
      if (joint == nullptr) {
        continue;
      }
      const auto holds = [&](const TNewtonObject* object) {
        return object != nullptr && object->FNewtonWorld == world && object->FBody != nullptr &&
               world->GetObject(static_cast<std::size_t>(object->FIndex)) == object;
      };
      if (joint->FIndex != static_cast<std::int32_t>(s) || joint->FJoint == nullptr ||
          !holds(joint->FChild) || (joint->FParent != nullptr && !holds(joint->FParent))) {
        Violation("a joint points at an object or body that is gone");
        continue;
      }
      if (ext::NewtonJointGetChild(joint->FJoint) != joint->FChild->FBody ||
          ext::NewtonJointGetParent(joint->FJoint) !=
              (joint->FParent != nullptr ? joint->FParent->FBody : nullptr)) {
        Violation("a joint's engine joint holds other bodies than its objects'");
      }
    }
    // Every engine body of the world belongs to one of its objects: none is left behind by an
    // object that went.
    for (PNewtonBody body : testsupport::AllBodies(world->EngineWorld)) {
      if (std::find(bodies.begin(), bodies.end(), body) == bodies.end()) {
        // A detached object may still own a body in this world.
        bool detached = false;
        for (const Detached& d : g_detached) {
          detached = detached || d.Object->FBody == body;
        }
        if (!detached) {
          Violation("an engine body of a world belongs to none of its objects");
        }
      }
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool shapes = size >= 2 && data[0] == kShapesPrefix[0] && data[1] == kShapesPrefix[1];
  const bool joints = size >= 2 && data[0] == kJointsPrefix[0] && data[1] == kJointsPrefix[1];
  g_actionCount = joints   ? static_cast<std::size_t>(Action::Count)
                  : shapes ? kActionsBeforeJoints
                           : kActionsBeforeShapes;
  const bool prefixed = shapes || joints;
  FuzzInput in(prefixed ? data + 2 : data, prefixed ? size - 2 : size);
  g_budget = kCallbackBudget;
  g_updates = 0;
  g_depth = 0;
  g_sinkThrowsIn = -1;
  g_lines = 0;
  // Every input starts like the application: a manager with the primitives and a world.
  CreateNewton(Sink, nullptr, nullptr);
  GlobalNewton->AddWorld(u"World", 1);
  GlobalNewton->Running = 1;
  for (int i = 0; i < kMaxActions && !in.Empty(); ++i) {
    Context top;
    Act(in, top);
    try {
      CheckStructures();
    } catch (const std::exception& error) {
      Violation("the manager's structures hold a handle the engine refuses", error.what());
    }
  }
  // The end: objects the harness holds go before or after the manager, as each asked.
  g_sinkThrowsIn = -1;
  for (Detached& d : g_detached) {
    if (!d.ReleaseAfterManager) {
      Framework("delete detached object", [&] { d.Object.reset(); });
    }
  }
  Framework("FreeNewton", [] { FreeNewton(); });
  for (Detached& d : g_detached) {
    Framework("delete detached object", [&] { d.Object.reset(); });
  }
  g_detached.clear();
  if (!g_fuzzObjects.empty()) {
    Violation("objects of the harness's kind outlived the manager");
  }
  return 0;
}
