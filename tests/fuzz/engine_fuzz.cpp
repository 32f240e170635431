// engine_fuzz: sequences of engine calls decoded from the input.
//
// The input is a list of actions. Each action is one engine call with arguments decoded from the
// following bytes: any doubles (NaN, infinities, signed zeros, subnormals, the extremes), live
// handles, handles already destroyed, handles of another world or of the wrong kind, and garbage
// pointers. Bodies can be given force and transform callbacks, and queries a query callback,
// each running a small action list of its own (bytes taken from the input when the callback is
// set): the same vocabulary, so callbacks destroy bodies and worlds, step the world again, run
// nested queries, create bodies and release collisions.
//
// Inputs that start with the two bytes F5 5F also decode the joint actions (NewtonJoints.h), which
// come after the others: joints of every kind between live, dead and foreign bodies or the world
// with any doubles, their limits, motors and break forces set to any values, joints and their
// bodies destroyed, every read, and NewtonWorldForEachJoint with a callback of its own action list,
// all of it also from inside callbacks. Inputs without the prefix decode exactly as they did before
// the joint actions were added.
//
// Inputs that start with F5 61 decode the joint actions and, after them, the profiling actions
// (NewtonProfile.h): profiling of any world handle switched to any value and read, also from
// inside callbacks, and phases named by any number. Inputs with either of the older prefixes, or
// none, decode as before.
//
// The harness keeps its own record of every world, body and collision the engine handed out,
// and checks:
//  - nothing crashes, no sanitizer report, no leak (the fuzzer's leak check);
//  - every ENewtonError leaves every live world exactly as it was: each body's matrix bytes,
//    mass matrix, user data and collision, the bodies a full query finds, and for worlds made
//    with allocation hooks the number of records they hold;
//  - what was set comes back: a placement matrix as the same 128 bytes, the mass matrix as the
//    same four values, the user data and the collision unchanged;
//  - a hooked world holds exactly one record per live body, collision and joint, plus its own,
//    and hands every block back with the size it was given;
//  - a joint reads back its kind and bodies, reports 0 or 1 for broken, and in a world given only
//    moderate values a finite position, force and frame; it dies with either body and its world;
//    a setter accepts only the kinds and values it should; NewtonWorldForEachJoint visits live
//    joints once each, in creation order, none made after it started;
//  - a query visits no body twice and none created after it started;
//  - bodies keep finite matrices in worlds that were only given moderate values;
//  - from one top-level call to the next, a world whose motion stamp kept its value has the same
//    live bodies with the same matrix bytes, and one whose body-set stamp kept its value the same
//    live bodies;
//  - profiling is off until switched, on or off as last switched; a world records exactly the
//    steps that ran with profiling on as they started and ended (numbered from 1 after each
//    switch on), and a record's phases are >= 0 and add up to its total.
#include "FuzzInput.h"

#include "engine/NewtonDebug.h"
#include "engine/NewtonImport.h"
#include "engine/NewtonJoints.h"
#include "engine/NewtonMotion.h"
#include "engine/NewtonProfile.h"
#include "engine/NewtonShapes.h"
#include "engine/NewtonStats.h"
#include "support/EngineCallbacks.h"
#include "util/Maths3D.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <numbers>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

using fuzz::FuzzInput;
using fuzz::Violation;

constexpr std::size_t kMaxWorlds = 3;      // worlds created per input (each costs Bullet's pools)
constexpr std::size_t kMaxBodies = 40;     // bodies created per input
constexpr std::size_t kMaxCollisions = 40; // collisions created per input
constexpr std::size_t kMaxJoints = 40;     // joints created per input
constexpr int kMaxActions = 160;           // top-level actions per input
constexpr int kCallbackBudget = 200;       // actions run from callbacks per input
constexpr int kMaxDepth = 4;               // nesting of steps and queries
constexpr std::size_t kMaxPlan = 32;       // bytes of one callback's action list

// ---- allocation hooks: one pair per world, counting that world's records --------------------

struct HookState {
  long Blocks = 0;    // blocks handed out and not yet returned
  int FailAfter = -1; // the allocation after this many more returns null; -1: never
};
std::array<HookState, kMaxWorlds> g_hooks;

struct alignas(16) BlockHeader {
  int Size;
};

template <std::size_t Slot> void* HookAlloc(int size) {
  HookState& hook = g_hooks[Slot];
  if (hook.FailAfter == 0) {
    hook.FailAfter = -1;
    return nullptr;
  }
  if (hook.FailAfter > 0) {
    --hook.FailAfter;
  }
  if (size <= 0) {
    Violation("allocation hook asked for a block of size", std::to_string(size));
  }
  auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + std::size_t(size)));
  if (header == nullptr) {
    return nullptr;
  }
  header->Size = size;
  ++hook.Blocks;
  return header + 1;
}

template <std::size_t Slot> void HookFree(void* p, int size) {
  if (p == nullptr) {
    Violation("free hook given null");
  }
  auto* header = static_cast<BlockHeader*>(p) - 1;
  if (header->Size != size) {
    Violation("free hook given another size than the block's",
              std::to_string(size) + " vs " + std::to_string(header->Size));
  }
  --g_hooks[Slot].Blocks;
  std::free(header);
}

template <std::size_t... I>
constexpr std::array<std::pair<NewtonAllocMemory, NewtonFreeMemory>, sizeof...(I)>
MakeHooks(std::index_sequence<I...>) {
  return {std::pair<NewtonAllocMemory, NewtonFreeMemory>{&HookAlloc<I>, &HookFree<I>}...};
}
constexpr auto kHooks = MakeHooks(std::make_index_sequence<kMaxWorlds>());

// ---- the harness's record of what the engine handed out ------------------------------------

struct WorldRec {
  PNewtonWorld Handle = nullptr;
  bool Live = true;
  bool Hooked = false;
  bool Extreme = false; // given a value so large or small that non-finite motion is fair
  bool Profiling = false;
  std::uint64_t ProfiledSteps = 0; // the number the last record must have; 0: none
};

struct BodyRec {
  PNewtonBody Handle = nullptr;
  std::size_t World = 0;
  std::size_t Collision = 0;
  bool Live = true;
  std::uint64_t Serial = 0; // creation order across the input
  double Mass[4] = {0.0, 0.0, 0.0, 0.0};
  void* UserData = nullptr;
  std::vector<std::uint8_t> ForcePlan;
  std::vector<std::uint8_t> TransformPlan;
};

struct CollisionRec {
  PNewtonCollision Handle = nullptr;
  std::size_t World = 0;
  bool Live = true;
  bool CreatorReference = true;
  int Bodies = 0;
  ext::NewtonShapeKind Kind = ext::NewtonShapeKind::Box;
  int Faces = 6;     // how many NewtonCollisionForEachPolygonDo gives; -1: 4 or more
  int Compounds = 0; // compounds that have it as a child
  std::vector<std::size_t> Children; // a compound's, by index
};

constexpr std::size_t kNoBody = SIZE_MAX; // a joint's parent that is the world

struct JointRec {
  PNewtonJoint Handle = nullptr;
  std::size_t World = 0;
  std::size_t Child = 0;        // by index
  std::size_t Parent = kNoBody; // by index
  ext::NewtonJointKind Kind = ext::NewtonJointKind::Ball;
  bool Live = true;
  std::uint64_t Serial = 0; // creation order across the input
};

std::vector<WorldRec> g_worlds;
std::vector<BodyRec> g_bodies;
std::vector<CollisionRec> g_collisions;
std::vector<JointRec> g_joints;
std::uint64_t g_serial = 0;
std::uint64_t g_jointSerial = 0;
int g_budget = 0;
int g_escapes = 0; // exceptions that left one of the harness's callbacks

// Memory a garbage handle can point into; its bytes come from the input.
alignas(64) std::array<std::uint8_t, 512> g_garbage;

// The queries in progress, innermost last.
struct QueryFrame {
  std::vector<std::uint8_t> Plan;
  std::uint64_t SerialAtStart = 0;
  std::vector<PNewtonBody> Visited;
  std::size_t World = SIZE_MAX;
};
std::vector<QueryFrame*> g_queries;

// Resolves a handle by its value among the live records (a freed handle's address may have been
// given to a new record since).
WorldRec* LiveWorld(PNewtonWorld handle, std::size_t* index = nullptr) {
  for (std::size_t i = 0; i < g_worlds.size(); ++i) {
    if (g_worlds[i].Live && g_worlds[i].Handle == handle) {
      if (index != nullptr) {
        *index = i;
      }
      return &g_worlds[i];
    }
  }
  return nullptr;
}

BodyRec* LiveBody(PNewtonBody handle) {
  for (BodyRec& b : g_bodies) {
    if (b.Live && b.Handle == handle) {
      return &b;
    }
  }
  return nullptr;
}

CollisionRec* LiveCollision(PNewtonCollision handle) {
  for (CollisionRec& c : g_collisions) {
    if (c.Live && c.Handle == handle) {
      return &c;
    }
  }
  return nullptr;
}

// The latest record of a body handle, live or not (callbacks may name a body the harness has
// asked to destroy while the engine still finishes its step).
BodyRec* AnyBody(PNewtonBody handle) {
  if (BodyRec* b = LiveBody(handle)) {
    return b;
  }
  for (auto it = g_bodies.rbegin(); it != g_bodies.rend(); ++it) {
    if (it->Handle == handle) {
      return &*it;
    }
  }
  return nullptr;
}

// The live record of a collision handle; inside a step also one the harness let go of while the
// engine, finishing the step, still holds it (it is live again).
CollisionRec* PendingCollision(PNewtonCollision handle);

void KillCollisionIfUnused(CollisionRec& c) {
  if (c.Live && !c.CreatorReference && c.Bodies == 0 && c.Compounds == 0) {
    c.Live = false;
    for (const std::size_t child : c.Children) {
      --g_collisions[child].Compounds;
      KillCollisionIfUnused(g_collisions[child]);
    }
  }
}

JointRec* LiveJoint(PNewtonJoint handle) {
  for (JointRec& j : g_joints) {
    if (j.Live && j.Handle == handle) {
      return &j;
    }
  }
  return nullptr;
}

void KillBody(BodyRec& b) {
  b.Live = false;
  const auto index = static_cast<std::size_t>(&b - g_bodies.data());
  for (JointRec& j : g_joints) {
    if (j.Child == index || j.Parent == index) {
      j.Live = false;
    }
  }
  CollisionRec& c = g_collisions[b.Collision];
  --c.Bodies;
  KillCollisionIfUnused(c);
}

void KillWorld(std::size_t index) {
  g_worlds[index].Live = false;
  for (BodyRec& b : g_bodies) {
    if (b.World == index) {
      b.Live = false;
    }
  }
  for (CollisionRec& c : g_collisions) {
    if (c.World == index) {
      c.Live = false;
    }
  }
  for (JointRec& j : g_joints) {
    if (j.World == index) {
      j.Live = false;
    }
  }
}

// ---- snapshots -----------------------------------------------------------------------------

// What a caller can observe of a live world: every live body the harness's records list, in
// their order (support/EngineCallbacks.h reads each), what a query over all space finds, and its
// joints with whether each is broken.
struct WorldState {
  PNewtonWorld World;
  std::vector<testsupport::TBodyState> Bodies;
  std::vector<PNewtonBody> Found; // in the query's order
  long Blocks;                    // of its allocation hooks; -1 without them
  std::vector<std::pair<PNewtonJoint, int>> Joints;

  bool operator==(const WorldState&) const = default;
};

void CollectJoint(PNewtonJoint joint, void* userData) {
  static_cast<std::vector<std::pair<PNewtonJoint, int>>*>(userData)->emplace_back(
      joint, ext::NewtonJointIsBroken(joint));
}

std::vector<WorldState> Snapshot() {
  std::vector<WorldState> states;
  for (std::size_t w = 0; w < g_worlds.size(); ++w) {
    if (!g_worlds[w].Live) {
      continue;
    }
    WorldState state{g_worlds[w].Handle,
                     {},
                     testsupport::AllBodies(g_worlds[w].Handle),
                     g_worlds[w].Hooked ? g_hooks[w].Blocks : -1,
                     {}};
    ext::NewtonWorldForEachJoint(g_worlds[w].Handle, CollectJoint, &state.Joints);
    for (const BodyRec& b : g_bodies) {
      if (b.Live && b.World == w) {
        state.Bodies.push_back(testsupport::ReadBody(b.Handle));
      }
    }
    states.push_back(std::move(state));
  }
  return states;
}

// Runs one engine call. An ENewtonError must have changed nothing, unless an exception left
// one of the harness's callbacks during the call (a step that ran, then passed a callback's
// error on). Returns whether the call completed.
template <class Call> bool Guarded(const char* what, Call&& call) {
  const std::vector<WorldState> before = Snapshot();
  const int escapes = g_escapes;
  try {
    call();
    return true;
  } catch (const ENewtonError& error) {
    if (g_escapes == escapes && Snapshot() != before) {
      Violation("an engine call that threw ENewtonError changed the engine",
                std::string(what) + ": " + error.what());
    }
  } catch (const std::bad_alloc&) {
    // Out of memory is allowed to escape.
  } catch (const std::runtime_error& error) {
    if (g_escapes == escapes) {
      Violation("an engine call threw something else than ENewtonError",
                std::string(what) + ": " + error.what());
    }
  }
  return false;
}

// ---- decoding arguments --------------------------------------------------------------------

// Set while decoding when a value is so large or so small (but not subnormal) that a body
// moving under it may fairly reach infinity.
bool g_extremeArgument = false;

double Note(double v) {
  const double a = std::fabs(v);
  if (std::isfinite(v) && (a > 1e12 || (a != 0.0 && a < 1e-12 && std::isnormal(v)))) {
    g_extremeArgument = true;
  }
  return v;
}

double AnyValue(FuzzInput& in) {
  return Note(in.Double());
}

double Timestep(FuzzInput& in) {
  const std::uint8_t mode = in.Byte();
  if (mode < 160) {
    return 1.0 / 60.0;
  }
  if (mode < 200) {
    return static_cast<double>(in.Byte() + 1) / 240.0;
  }
  return AnyValue(in);
}

void* GarbagePointer(FuzzInput& in) {
  switch (in.Pick(4)) {
  case 0:
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(in.U16() | 1u));
  case 1:
    return g_garbage.data() + in.Pick(g_garbage.size() - 256);
  case 2:
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x7f0000000000ull) +
                                   (static_cast<std::uintptr_t>(in.U16()) << 12));
  default:
    return &g_worlds; // a live object of the harness, not an engine record
  }
}

// Choices of a handle: mostly the harness's records (live or not), sometimes null, garbage, or a
// handle of another kind.

// Anything but a handle of the kind wanted (chosen by kind % 4): nil, a garbage value, or the
// handle of a record of one of the two other kinds.
template <class Handle, class A, class B>
Handle WrongHandle(FuzzInput& in, std::uint8_t kind, const std::vector<A>& first,
                   const std::vector<B>& second) {
  switch (kind % 4) {
  case 0:
    return nullptr;
  case 1:
    return static_cast<Handle>(GarbagePointer(in));
  case 2:
    return first.empty() ? nullptr : reinterpret_cast<Handle>(first[in.Pick(first.size())].Handle);
  default:
    return second.empty() ? nullptr
                          : reinterpret_cast<Handle>(second[in.Pick(second.size())].Handle);
  }
}

PNewtonWorld ChooseWorld(FuzzInput& in, PNewtonWorld own) {
  const std::uint8_t kind = in.Byte();
  if (kind < 200 || kind >= 252) {
    if (own != nullptr && kind < 100) {
      return own;
    }
    if (g_worlds.empty()) {
      return nullptr;
    }
    return g_worlds[in.Pick(g_worlds.size())].Handle;
  }
  return WrongHandle<PNewtonWorld>(in, kind, g_bodies, g_collisions);
}

// The handle of one of the records, live ones first: the index counts live records unless the
// pick's high bit asks for any record, dead ones included. Nil when there is none.
template <class Rec>
decltype(Rec::Handle) PickHandle(FuzzInput& in, const std::vector<Rec>& records) {
  if (records.empty()) {
    return nullptr;
  }
  const std::uint8_t pick = in.Byte();
  if ((pick & 0x80) == 0) {
    std::vector<std::size_t> live;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (records[i].Live) {
        live.push_back(i);
      }
    }
    if (!live.empty()) {
      return records[live[pick % live.size()]].Handle;
    }
  }
  return records[pick % records.size()].Handle;
}

PNewtonBody ChooseBody(FuzzInput& in, PNewtonBody self) {
  const std::uint8_t kind = in.Byte();
  if (kind < 220 || kind >= 252) {
    if (self != nullptr && kind < 110) {
      return self;
    }
    return PickHandle(in, g_bodies);
  }
  return WrongHandle<PNewtonBody>(in, kind, g_worlds, g_collisions);
}

PNewtonCollision ChooseCollision(FuzzInput& in, PNewtonBody self) {
  const std::uint8_t kind = in.Byte();
  if (kind < 200 || kind >= 252) {
    if (self != nullptr && kind < 40) {
      if (BodyRec* b = AnyBody(self)) {
        return g_collisions[b->Collision].Handle;
      }
    }
    return PickHandle(in, g_collisions);
  }
  return WrongHandle<PNewtonCollision>(in, kind, g_worlds, g_bodies);
}

// A rotation from a quaternion of small integers (normalised), or the identity.
void Rotation(FuzzInput& in, TMatrix4& m) {
  double q[4] = {static_cast<double>(static_cast<std::int8_t>(in.Byte())),
                 static_cast<double>(static_cast<std::int8_t>(in.Byte())),
                 static_cast<double>(static_cast<std::int8_t>(in.Byte())),
                 static_cast<double>(static_cast<std::int8_t>(in.Byte()))};
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (n == 0.0) {
    q[0] = 1.0;
  } else {
    for (double& c : q) {
      c /= n;
    }
  }
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)},
                          {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)},
                          {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      m.m[i][j] = r[i][j];
    }
  }
}

// A matrix argument: nil, a placement (maybe rotated), one element spoiled, or any bytes.
const double* MatrixArg(FuzzInput& in, TMatrix4& storage) {
  storage = IdentityMatrix;
  double* m = storage.data();
  switch (in.Pick(8)) {
  case 0:
    return nullptr;
  case 1:
  case 2:
    Rotation(in, storage);
    [[fallthrough]];
  case 3:
    for (int i = 12; i < 15; ++i) {
      m[i] = AnyValue(in);
    }
    return m;
  case 4:
  case 5: {
    for (int i = 12; i < 15; ++i) {
      m[i] = AnyValue(in);
    }
    const std::size_t at = in.Pick(16);
    m[at] = AnyValue(in);
    return m;
  }
  case 6:
    for (int i = 0; i < 16; ++i) {
      m[i] = AnyValue(in);
    }
    return m;
  default:
    return reinterpret_cast<const double*>(g_garbage.data() + 8 * in.Pick(32));
  }
}

const double* VectorArg(FuzzInput& in, TVector3& storage) {
  if (in.Pick(16) == 0) {
    return nullptr;
  }
  storage = Vector3(AnyValue(in), AnyValue(in), AnyValue(in));
  return &storage.x;
}

std::vector<std::uint8_t> PlanArg(FuzzInput& in) {
  const std::size_t length = in.Pick(kMaxPlan + 1);
  const auto bytes = in.Bytes(length);
  return {bytes.begin(), bytes.end()};
}

// ---- callbacks -----------------------------------------------------------------------------

struct Context {
  PNewtonBody Self = nullptr; // the body a callback runs for
  PNewtonWorld OwnWorld = nullptr;
  PNewtonJoint Joint = nullptr; // the joint a joint visit runs for
};

PNewtonJoint ChooseJoint(FuzzInput& in, const Context& context) {
  const std::uint8_t kind = in.Byte();
  if (kind < 220 || kind >= 252) {
    if (context.Joint != nullptr && kind < 60) {
      return context.Joint;
    }
    return PickHandle(in, g_joints);
  }
  return WrongHandle<PNewtonJoint>(in, kind, g_bodies, g_worlds);
}

int g_depth = 0; // callbacks in progress

// Counts a callback in progress and every exception that leaves it.
struct CallbackScope {
  CallbackScope() { ++g_depth; }
  ~CallbackScope() {
    --g_depth;
    if (std::uncaught_exceptions() > Exceptions) {
      ++g_escapes;
    }
  }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;
  int Exceptions = std::uncaught_exceptions();
};

bool InCallback() {
  return g_depth > 0;
}

// A compound the engine still holds holds its children too.
void Revive(CollisionRec& c) {
  if (c.Live) {
    return;
  }
  c.Live = true;
  for (const std::size_t child : c.Children) {
    ++g_collisions[child].Compounds;
    Revive(g_collisions[child]);
  }
}

CollisionRec* PendingCollision(PNewtonCollision handle) {
  CollisionRec* c = LiveCollision(handle);
  if (c == nullptr && InCallback()) {
    // Inside a step a destruction the harness asked for may be carried out only once the step
    // ends: the collision it would have freed is still there, and now used again.
    for (auto it = g_collisions.rbegin(); it != g_collisions.rend() && c == nullptr; ++it) {
      if (it->Handle == handle) {
        c = &*it;
        Revive(*c);
      }
    }
  }
  return c;
}

void Act(FuzzInput& in, const Context& context);

void RunPlan(std::span<const std::uint8_t> plan, const Context& context) {
  FuzzInput in(plan);
  while (!in.Empty() && g_budget > 0) {
    --g_budget;
    Act(in, context);
  }
}

BodyRec& CallbackBody(PNewtonBody body) {
  BodyRec* b = AnyBody(body);
  if (b == nullptr) {
    Violation("a callback got a body the engine never handed out");
  }
  return *b;
}

void ForceCallback(PNewtonBody body) {
  const CallbackScope scope;
  const BodyRec& b = CallbackBody(body);
  const Context context{body, g_worlds[b.World].Handle};
  const std::vector<std::uint8_t> plan = b.ForcePlan; // the plan may replace it
  RunPlan(plan, context);
}

void TransformCallback(PNewtonBody body, const double* matrix) {
  const CallbackScope scope;
  const BodyRec& b = CallbackBody(body);
  if (matrix == nullptr) {
    Violation("the transform callback got no matrix");
  }
  double copy[16];
  std::memcpy(copy, matrix, sizeof copy); // readable in full during the call
  const Context context{body, g_worlds[b.World].Handle};
  const std::vector<std::uint8_t> plan = b.TransformPlan;
  RunPlan(plan, context);
}

void QueryCallback(PNewtonBody body) {
  QueryFrame& frame = *g_queries.back();
  BodyRec* b = AnyBody(body);
  if (b == nullptr) {
    Violation("a query visited a body the engine never handed out");
  }
  if (b->Serial > frame.SerialAtStart) {
    Violation("a query visited a body created after it started (a callback that creates one "
              "body per visit would never end)");
  }
  if (std::find(frame.Visited.begin(), frame.Visited.end(), body) != frame.Visited.end()) {
    Violation("a query visited the same body twice");
  }
  frame.Visited.push_back(body);
  const CallbackScope scope;
  const Context context{body,
                        frame.World < g_worlds.size() ? g_worlds[frame.World].Handle : nullptr};
  RunPlan(frame.Plan, context);
}

// The joint visits in progress (NewtonWorldForEachJoint), innermost last.
struct JointVisit {
  std::vector<std::uint8_t> Plan;
  bool DestroyVisited = false; // each visited joint is destroyed before the plan runs
  std::uint64_t SerialAtStart = 0;
  std::uint64_t LastSerial = 0;
  std::size_t World = SIZE_MAX;
};

void JointVisitCallback(PNewtonJoint joint, void* userData) {
  auto* visit = static_cast<JointVisit*>(userData);
  JointRec* j = LiveJoint(joint);
  if (j == nullptr) {
    Violation("a joint visit reached a joint that is not live");
  }
  if (j->Serial > visit->SerialAtStart) {
    Violation("a joint visit reached a joint made after it started");
  }
  if (j->Serial <= visit->LastSerial) {
    Violation("a joint visit went against the order of creation, or visited a joint twice");
  }
  if (j->World != visit->World) {
    Violation("a joint visit reached a joint of another world");
  }
  visit->LastSerial = j->Serial;
  const CallbackScope scope;
  const Context context{g_bodies[j->Child].Handle, g_worlds[j->World].Handle, joint};
  if (visit->DestroyVisited &&
      Guarded("NewtonDestroyJoint", [&] { ext::NewtonDestroyJoint(joint); })) {
    j->Live = false;
  }
  RunPlan(visit->Plan, context);
}

// A live joint's reads: its kind and bodies as made, 0 or 1 for broken, no force while broken, a
// position of 0 for a ball or fixed joint, and in a world given only moderate values finite
// numbers and a unit axis.
void CheckJointReadsBack(const JointRec& j) {
  const PNewtonBody parent = j.Parent == kNoBody ? nullptr : g_bodies[j.Parent].Handle;
  if (ext::NewtonJointGetKind(j.Handle) != j.Kind ||
      ext::NewtonJointGetChild(j.Handle) != g_bodies[j.Child].Handle ||
      ext::NewtonJointGetParent(j.Handle) != parent) {
    Violation("a joint did not read back its kind and bodies as made");
  }
  const int broken = ext::NewtonJointIsBroken(j.Handle);
  if (broken != 0 && broken != 1) {
    Violation("NewtonJointIsBroken returned neither 0 nor 1", std::to_string(broken));
  }
  double force[3], pivot[3], axis[3];
  ext::NewtonJointGetForce(j.Handle, force);
  ext::NewtonJointGetFrame(j.Handle, pivot, axis);
  const double position = ext::NewtonJointGetPosition(j.Handle);
  if (broken == 1 && (force[0] != 0.0 || force[1] != 0.0 || force[2] != 0.0)) {
    Violation("a broken joint reported a force");
  }
  const bool still = j.Kind == ext::NewtonJointKind::Ball || j.Kind == ext::NewtonJointKind::Fixed;
  if (still && (position != 0.0 || axis[0] != 0.0 || axis[1] != 1.0 || axis[2] != 0.0)) {
    Violation("a ball or fixed joint reported a position or an axis other than y");
  }
  if (g_worlds[j.World].Extreme) {
    return;
  }
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(force[i]) || !std::isfinite(pivot[i]) || !std::isfinite(axis[i])) {
      Violation("a joint reported a force or frame that is not finite, though its world was only "
                "given moderate values");
    }
  }
  if (!std::isfinite(position) || std::abs(std::hypot(axis[0], axis[1], axis[2]) - 1.0) > 1e-6) {
    Violation("a joint reported a position that is not finite or an axis that is not a unit "
              "vector",
              std::to_string(position));
  }
}

// A joint's handle dies at once with the joint, its bodies or its world, also inside a busy call:
// every handle the harness has let die must be refused.
void ExpectJointsDead() {
  for (const JointRec& j : g_joints) {
    if (!j.Live) {
      try {
        ext::NewtonJointGetKind(j.Handle);
      } catch (const ENewtonError&) {
        continue;
      }
      Violation("a joint's handle outlived its body or world");
    }
  }
}

struct FaceCheck {
  int Next = 0;
  bool Box = true;
};

void FaceCallback(void* userData, int vertexCount, const double* faces, int faceId) {
  auto* check = static_cast<FaceCheck*>(userData);
  if ((check->Box ? vertexCount != 4 : vertexCount < 3) || faceId != check->Next ||
      faces == nullptr) {
    Violation("a face came with the wrong count or id",
              std::to_string(vertexCount) + " vertices, id " + std::to_string(faceId));
  }
  std::vector<double> copy(faces, faces + 3 * vertexCount);
  ++check->Next;
}

// ---- the actions ---------------------------------------------------------------------------

void MarkExtreme(PNewtonWorld world) {
  if (WorldRec* w = LiveWorld(world)) {
    w->Extreme = true;
  }
}

void MarkExtreme(PNewtonBody body) {
  if (BodyRec* b = LiveBody(body)) {
    g_worlds[b->World].Extreme = true;
  }
}

enum class Action : std::uint8_t {
  CreateWorld,
  DestroyWorld,
  SetWorldSize,
  Update,
  Query,
  CreateBox,
  ReleaseCollision,
  ForEachPolygon,
  CreateBody,
  DestroyBody,
  SetTransformCallback,
  SetForceCallback,
  SetForce,
  SetMassMatrix,
  GetMassMatrix,
  SetMatrix,
  GetMatrix,
  UserData,
  GetCollision,
  Throw,
  WriteGarbage,
  FailNextAllocation,
  Inspect,
  ExtraForce,
  CreateShape,
  SetVelocity,
  // The joint actions come after the others, and only inputs that start with kJointsPrefix
  // decode them: the inputs written before them keep decoding to the same actions.
  CreateJoint,
  SetJoint,
  DestroyJoint,
  ReadJoint,
  ForEachJoint,
  // The profiling actions come last, decoded only for inputs that start with kProfilePrefix.
  SetProfiling,
  ReadProfile,
  Count
};
constexpr std::size_t kActionsBeforeJoints = static_cast<std::size_t>(Action::CreateJoint);
constexpr std::size_t kActionsBeforeProfiling = static_cast<std::size_t>(Action::SetProfiling);
constexpr std::uint8_t kJointsPrefix[2] = {0xF5, 0x5F};
constexpr std::uint8_t kProfilePrefix[2] = {0xF5, 0x61};
std::size_t g_actionCount = kActionsBeforeJoints;

// The world's profiling as the engine reports it against the harness's record of it.
void CheckProfile(const WorldRec& world) {
  if (ext::NewtonWorldGetProfiling(world.Handle) != (world.Profiling ? 1 : 0)) {
    Violation("a world's profiling is not as it was last switched");
  }
  ext::NewtonStepProfile p;
  p.Step = 0;
  const int recorded = ext::NewtonWorldGetStepProfile(world.Handle, &p);
  if (recorded != (world.ProfiledSteps > 0 ? 1 : 0) || p.Step != world.ProfiledSteps) {
    Violation("a world recorded other steps than those that ran with profiling on",
              "record " + std::to_string(p.Step) + ", expected " +
                  std::to_string(world.ProfiledSteps));
  }
  if (recorded == 1) {
    std::int64_t sum = 0;
    for (const std::int64_t ns : p.PhaseNs) {
      if (ns < 0) {
        Violation("a step's phase took less than no time");
      }
      sum += ns;
    }
    if (sum != p.TotalNs || p.StartNs <= 0) {
      Violation("a step's phases do not add up to its total");
    }
  }
}

void CheckBodyReadsBack(const BodyRec& b) {
  double mass[4];
  NewtonBodyGetMassMatrix(b.Handle, &mass[0], &mass[1], &mass[2], &mass[3]);
  if (std::memcmp(mass, b.Mass, sizeof mass) != 0) {
    Violation("the mass matrix did not come back as it was given");
  }
  if (NewtonBodyGetUserData(b.Handle) != b.UserData) {
    Violation("the user data did not come back as it was given");
  }
  if (NewtonBodyGetCollision(b.Handle) != g_collisions[b.Collision].Handle) {
    Violation("a body's collision changed");
  }
}

void Act(FuzzInput& in, const Context& context) {
  g_extremeArgument = false;
  const auto action = static_cast<Action>(in.Pick(g_actionCount));
  switch (action) {
  case Action::CreateWorld: {
    if (g_worlds.size() >= kMaxWorlds) {
      return;
    }
    const std::size_t slot = g_worlds.size();
    // Plain heap, both hooks, or only one of them (refused).
    const std::uint8_t mode = in.Byte() % 4;
    NewtonAllocMemory alloc = mode == 1 || mode == 3 ? kHooks[slot].first : nullptr;
    NewtonFreeMemory release = mode == 2 || mode == 3 ? kHooks[slot].second : nullptr;
    PNewtonWorld world = nullptr;
    if (Guarded("NewtonCreate", [&] { world = NewtonCreate(alloc, release); })) {
      if (world == nullptr) {
        Violation("NewtonCreate returned null");
      }
      if (LiveWorld(world) != nullptr) {
        Violation("NewtonCreate returned a live world's handle");
      }
      g_worlds.push_back(WorldRec{world, true, alloc != nullptr, false});
    } else if (g_hooks[slot].Blocks != 0) {
      Violation("a refused NewtonCreate kept memory from its hook");
    }
    return;
  }
  case Action::DestroyWorld: {
    PNewtonWorld world = ChooseWorld(in, context.OwnWorld);
    if (Guarded("NewtonDestroy", [&] { NewtonDestroy(world); })) {
      std::size_t index = 0;
      if (LiveWorld(world, &index) == nullptr) {
        return; // a handle the harness did not think live was accepted: nothing to update
      }
      KillWorld(index);
      ExpectJointsDead();
    }
    return;
  }
  case Action::SetWorldSize: {
    PNewtonWorld world = ChooseWorld(in, context.OwnWorld);
    TVector3 lo, hi;
    const double* a = VectorArg(in, lo);
    const double* b = VectorArg(in, hi);
    Guarded("NewtonSetWorldSize", [&] { NewtonSetWorldSize(world, a, b); });
    return;
  }
  case Action::Update: {
    PNewtonWorld world = ChooseWorld(in, context.OwnWorld);
    const double step = Timestep(in);
    if (g_depth >= kMaxDepth) {
      return;
    }
    const bool extreme = g_extremeArgument;
    std::size_t index = 0;
    const bool profiledAtStart = LiveWorld(world, &index) != nullptr && g_worlds[index].Profiling;
    const int escapes = g_escapes;
    const bool completed = Guarded("NewtonUpdate", [&] { NewtonUpdate(world, step); });
    if (completed && extreme) {
      MarkExtreme(world);
    }
    // The step ran when it completed or a callback's exception left it; a world it destroyed
    // records nothing more.
    if (profiledAtStart && (completed || g_escapes != escapes) && g_worlds[index].Live &&
        g_worlds[index].Profiling) {
      ++g_worlds[index].ProfiledSteps;
      CheckProfile(g_worlds[index]);
    }
    return;
  }
  case Action::Query: {
    PNewtonWorld world = ChooseWorld(in, context.OwnWorld);
    TVector3 lo, hi;
    const double* a = VectorArg(in, lo);
    const double* b = VectorArg(in, hi);
    const bool nilCallback = in.Pick(16) == 0;
    QueryFrame frame;
    frame.Plan = PlanArg(in);
    frame.SerialAtStart = g_serial;
    if (g_depth >= kMaxDepth) {
      return;
    }
    LiveWorld(world, &frame.World);
    g_queries.push_back(&frame);
    Guarded("NewtonWorldForEachBodyInAABBDo", [&] {
      NewtonWorldForEachBodyInAABBDo(world, a, b, nilCallback ? nullptr : QueryCallback);
    });
    g_queries.pop_back();
    return;
  }
  case Action::CreateBox: {
    PNewtonWorld world = ChooseWorld(in, context.OwnWorld);
    const double dx = Note(in.PositiveDouble()), dy = Note(in.PositiveDouble()),
                 dz = Note(in.PositiveDouble());
    TMatrix4 storage;
    const double* offset = in.Bool() ? MatrixArg(in, storage) : nullptr;
    if (g_collisions.size() >= kMaxCollisions) {
      return;
    }
    const bool extreme = g_extremeArgument;
    PNewtonCollision collision = nullptr;
    if (Guarded("NewtonCreateBox",
                [&] { collision = NewtonCreateBox(world, dx, dy, dz, offset); })) {
      std::size_t index = 0;
      if (LiveWorld(world, &index) == nullptr) {
        if (!InCallback()) {
          Violation("NewtonCreateBox accepted a world that is not live");
        }
        return; // a world the harness destroyed from this step, still finishing it
      }
      if (collision == nullptr || LiveCollision(collision) != nullptr) {
        Violation("NewtonCreateBox returned null or a live collision's handle");
      }
      g_collisions.push_back(
          CollisionRec{collision, index, true, true, 0, ext::NewtonShapeKind::Box, 6, 0, {}});
      if (extreme) {
        g_worlds[index].Extreme = true;
      }
    }
    return;
  }
  case Action::ReleaseCollision: {
    PNewtonWorld world = ChooseWorld(in, context.OwnWorld);
    PNewtonCollision collision = ChooseCollision(in, context.Self);
    if (Guarded("NewtonReleaseCollision", [&] { NewtonReleaseCollision(world, collision); })) {
      CollisionRec* c = LiveCollision(collision);
      if (c == nullptr || !c->CreatorReference || g_worlds[c->World].Handle != world) {
        if (!InCallback()) {
          Violation("NewtonReleaseCollision accepted a collision without its creator's "
                    "reference or of another world");
        }
        return;
      }
      c->CreatorReference = false;
      KillCollisionIfUnused(*c);
    }
    return;
  }
  case Action::ForEachPolygon: {
    PNewtonCollision collision = ChooseCollision(in, context.Self);
    TMatrix4 storage;
    const double* matrix = MatrixArg(in, storage);
    const bool nilCallback = in.Pick(16) == 0;
    FaceCheck check;
    const CollisionRec* before = LiveCollision(collision);
    const int expected = before != nullptr ? before->Faces : 6;
    check.Box = before == nullptr || before->Kind == ext::NewtonShapeKind::Box;
    if (Guarded("NewtonCollisionForEachPolygonDo",
                [&] {
                  NewtonCollisionForEachPolygonDo(collision, matrix,
                                                  nilCallback ? nullptr : FaceCallback, &check);
                }) &&
        (expected < 0 ? check.Next < 4 : check.Next != expected)) {
      Violation("a shape gave another number of faces than it has",
                std::to_string(check.Next) + " instead of " + std::to_string(expected));
    }
    return;
  }
  case Action::CreateShape: {
    PNewtonWorld world = ChooseWorld(in, context.OwnWorld);
    const std::size_t kind = in.Pick(8);
    const double a = in.Pick(8) == 0 ? AnyValue(in) : Note(in.PositiveDouble());
    const double b = in.Pick(8) == 0 ? AnyValue(in) : Note(in.PositiveDouble());
    TMatrix4 storage;
    const double* offset = in.Bool() ? MatrixArg(in, storage) : nullptr;
    // Points, indices and children from the input: counts a little past what is valid.
    const int count = static_cast<int>(in.Pick(14));
    std::vector<double> points(static_cast<std::size_t>(count) * 3 + 3);
    // Near the corners of a cube and the ends of its axes (so that zero bytes still give a
    // solid hull), moved by the input's bytes; now and then any value.
    for (std::size_t i = 0; i < points.size(); ++i) {
      const std::size_t point = i / 3 % 14;
      const std::size_t axis = i % 3;
      double base = 0.0;
      if (point < 8) {
        base = ((point >> axis) & 1) != 0 ? 16.0 : -16.0;
      } else if (point - 8 == axis * 2) {
        base = 24.0;
      } else if (point - 9 == axis * 2) {
        base = -24.0;
      }
      const std::uint8_t byte = in.Byte();
      points[i] = byte == 255 ? AnyValue(in) : base + static_cast<std::int8_t>(byte) / 4.0;
    }
    std::vector<int> indices(static_cast<std::size_t>(count) * 3 + 3);
    for (std::size_t i = 0; i < indices.size(); ++i) {
      const std::uint8_t byte = in.Byte();
      indices[i] =
          byte == 255 ? static_cast<int>(in.Byte()) - 128
                      : static_cast<int>((i + byte) % static_cast<std::size_t>(std::max(count, 1)));
    }
    std::vector<PNewtonCollision> children(static_cast<std::size_t>(count % 5) + 1);
    for (PNewtonCollision& child : children) {
      child = ChooseCollision(in, context.Self);
    }
    if (g_collisions.size() >= kMaxCollisions) {
      return;
    }
    const int side = count % 4 + 1;
    const bool extreme = g_extremeArgument;
    PNewtonCollision collision = nullptr;
    int faces = -1;
    const int childCount = static_cast<int>(children.size()) - (count == 13 ? 1 : 0);
    if (!Guarded("NewtonCreate<shape>", [&] {
          switch (kind) {
          case 0:
            collision = ext::NewtonCreateSphere(world, a, offset);
            faces = 288;
            break;
          case 1:
            collision = ext::NewtonCreateCapsule(world, a, b - 1.0, offset);
            faces = b - 1.0 == 0.0 ? 288 : 312;
            break;
          case 2:
            collision = ext::NewtonCreateCylinder(world, a, b, offset);
            faces = 72;
            break;
          case 3:
            collision = ext::NewtonCreateCone(world, a, b, offset);
            faces = 48;
            break;
          case 4:
            collision = ext::NewtonCreateConvexHull(world, count, points.data(), offset);
            break;
          case 5:
            collision = ext::NewtonCreateCompound(world, childCount, children.data(), offset);
            break;
          case 6:
            collision = ext::NewtonCreateTriangleMesh(world, count, points.data(), count / 2,
                                                      indices.data(), offset);
            faces = count / 2;
            break;
          default:
            collision = ext::NewtonCreateHeightField(world, side, count / side, points.data(), a, b,
                                                     offset);
            faces = 2 * (side - 1) * (count / side - 1);
            break;
          }
        })) {
      return;
    }
    std::size_t index = 0;
    if (LiveWorld(world, &index) == nullptr) {
      if (!InCallback()) {
        Violation("a shape was made in a world that is not live");
      }
      return;
    }
    if (collision == nullptr || LiveCollision(collision) != nullptr) {
      Violation("a shape came back null or as a live collision's handle");
    }
    CollisionRec rec{collision, index, true, true, 0, static_cast<ext::NewtonShapeKind>(kind + 1),
                     faces,     0,     {}};
    if (kind == 5) {
      rec.Faces = 0;
      for (int i = 0; i < childCount; ++i) {
        CollisionRec* child = PendingCollision(children[static_cast<std::size_t>(i)]);
        if (child == nullptr || child->World != index ||
            child->Kind >= ext::NewtonShapeKind::Compound) {
          if (!InCallback()) {
            Violation("NewtonCreateCompound accepted a child it should have refused");
          }
          return;
        }
        ++child->Compounds;
        rec.Faces = rec.Faces < 0 || child->Faces < 0 ? -1 : rec.Faces + child->Faces;
        rec.Children.push_back(static_cast<std::size_t>(child - g_collisions.data()));
      }
    }
    g_collisions.push_back(std::move(rec));
    if (extreme) {
      g_worlds[index].Extreme = true;
    }
    ext::NewtonMassProperties properties{};
    Guarded("NewtonCollisionGetMassProperties",
            [&] { ext::NewtonCollisionGetMassProperties(collision, b, &properties); });
    Guarded("NewtonCollisionGetKind", [&] { ext::NewtonCollisionGetKind(collision); });
    return;
  }
  case Action::CreateBody: {
    PNewtonWorld world = ChooseWorld(in, context.OwnWorld);
    PNewtonCollision collision = ChooseCollision(in, context.Self);
    if (g_bodies.size() >= kMaxBodies) {
      return;
    }
    PNewtonBody body = nullptr;
    if (Guarded("NewtonCreateBody", [&] { body = NewtonCreateBody(world, collision); })) {
      std::size_t index = 0;
      CollisionRec* c = PendingCollision(collision);
      if (LiveWorld(world, &index) == nullptr || c == nullptr || c->World != index) {
        if (!InCallback()) {
          Violation("NewtonCreateBody accepted a world or collision that is not live, or a "
                    "collision of another world");
        }
        return;
      }
      if (body == nullptr || LiveBody(body) != nullptr) {
        Violation("NewtonCreateBody returned null or a live body's handle");
      }
      ++c->Bodies;
      BodyRec b;
      b.Handle = body;
      b.World = index;
      b.Collision = static_cast<std::size_t>(c - g_collisions.data());
      b.Serial = ++g_serial;
      g_bodies.push_back(std::move(b));
    }
    return;
  }
  case Action::DestroyBody: {
    PNewtonWorld world = ChooseWorld(in, context.OwnWorld);
    PNewtonBody body = ChooseBody(in, context.Self);
    if (Guarded("NewtonDestroyBody", [&] { NewtonDestroyBody(world, body); })) {
      BodyRec* b = LiveBody(body);
      if (b == nullptr || g_worlds[b->World].Handle != world) {
        if (!InCallback()) {
          Violation("NewtonDestroyBody accepted a body that is not live or of another world");
        }
        return;
      }
      KillBody(*b);
      ExpectJointsDead();
    }
    return;
  }
  case Action::SetTransformCallback:
  case Action::SetForceCallback: {
    PNewtonBody body = ChooseBody(in, context.Self);
    const bool clear = in.Pick(8) == 0;
    std::vector<std::uint8_t> plan = PlanArg(in);
    const bool force = action == Action::SetForceCallback;
    if (Guarded("NewtonBodySet...Callback", [&] {
          if (force) {
            NewtonBodySetForceAndTorqueCallback(body, clear ? nullptr : ForceCallback);
          } else {
            NewtonBodySetTransformCallback(body, clear ? nullptr : TransformCallback);
          }
        })) {
      if (BodyRec* b = AnyBody(body)) {
        (force ? b->ForcePlan : b->TransformPlan) = std::move(plan);
      }
    }
    return;
  }
  case Action::SetForce: {
    PNewtonBody body = ChooseBody(in, context.Self);
    TVector3 storage;
    const double* force = VectorArg(in, storage);
    const bool extreme = g_extremeArgument;
    if (Guarded("NewtonBodySetForce", [&] { NewtonBodySetForce(body, force); }) && extreme) {
      MarkExtreme(body);
    }
    return;
  }
  case Action::SetMassMatrix: {
    PNewtonBody body = ChooseBody(in, context.Self);
    double v[4];
    v[0] = in.Pick(4) == 0 ? 0.0 : Note(in.PositiveDouble());
    for (int i = 1; i < 4; ++i) {
      v[i] = in.Pick(8) == 0 ? AnyValue(in) : Note(in.PositiveDouble());
    }
    const bool extreme = g_extremeArgument;
    if (Guarded("NewtonBodySetMassMatrix",
                [&] { NewtonBodySetMassMatrix(body, v[0], v[1], v[2], v[3]); })) {
      BodyRec* b = LiveBody(body);
      if (b == nullptr) {
        return; // a body the harness asked to destroy, still finishing its step
      }
      std::memcpy(b->Mass, v, sizeof v);
      if (extreme) {
        g_worlds[b->World].Extreme = true;
      }
      CheckBodyReadsBack(*b);
    }
    return;
  }
  case Action::GetMassMatrix: {
    PNewtonBody body = ChooseBody(in, context.Self);
    double v[4];
    const std::size_t nil = in.Pick(10);
    double* out[4] = {&v[0], &v[1], &v[2], &v[3]};
    if (nil < 4) {
      out[nil] = nullptr;
    }
    Guarded("NewtonBodyGetMassMatrix",
            [&] { NewtonBodyGetMassMatrix(body, out[0], out[1], out[2], out[3]); });
    return;
  }
  case Action::SetMatrix: {
    PNewtonBody body = ChooseBody(in, context.Self);
    TMatrix4 storage;
    const double* matrix = MatrixArg(in, storage);
    const bool extreme = g_extremeArgument;
    if (Guarded("NewtonBodySetMatrix", [&] { NewtonBodySetMatrix(body, matrix); })) {
      if (LiveBody(body) == nullptr) {
        return;
      }
      if (extreme) {
        MarkExtreme(body);
      }
      TMatrix4 back;
      NewtonBodyGetMatrix(body, back.data());
      if (std::memcmp(back.data(), matrix, sizeof back) != 0) {
        std::string detail;
        for (int i = 0; i < 16; ++i) {
          if (std::memcmp(&back.data()[i], &matrix[i], sizeof(double)) != 0) {
            detail += "element " + std::to_string(i) + ": set " + std::to_string(matrix[i]) +
                      (std::signbit(matrix[i]) ? " (sign set)" : "") + ", got " +
                      std::to_string(back.data()[i]) +
                      (std::signbit(back.data()[i]) ? " (sign set)" : "") + "; ";
          }
        }
        Violation("a placement matrix did not come back as the same bytes", detail);
      }
    }
    return;
  }
  case Action::GetMatrix: {
    PNewtonBody body = ChooseBody(in, context.Self);
    TMatrix4 out;
    const bool nil = in.Pick(16) == 0;
    Guarded("NewtonBodyGetMatrix", [&] { NewtonBodyGetMatrix(body, nil ? nullptr : out.data()); });
    return;
  }
  case Action::UserData: {
    PNewtonBody body = ChooseBody(in, context.Self);
    void* value = reinterpret_cast<void*>(static_cast<std::uintptr_t>(in.U64()));
    if (in.Bool()) {
      if (Guarded("NewtonBodySetUserData", [&] { NewtonBodySetUserData(body, value); })) {
        if (BodyRec* b = LiveBody(body)) {
          b->UserData = value;
          CheckBodyReadsBack(*b);
        }
      }
    } else {
      void* got = nullptr;
      if (Guarded("NewtonBodyGetUserData", [&] { got = NewtonBodyGetUserData(body); })) {
        if (BodyRec* b = LiveBody(body); b != nullptr && got != b->UserData) {
          Violation("the user data did not come back as it was given");
        }
      }
    }
    return;
  }
  case Action::Inspect: {
    // The read-only extensions (NewtonStats.h, NewtonDebug.h): they change nothing and what
    // they report is consistent.
    switch (in.Pick(4)) {
    case 0: {
      PNewtonBody body = ChooseBody(in, context.Self);
      double min[3], max[3], v[3];
      const bool nil = in.Pick(16) == 0;
      if (Guarded("NewtonBodyGetAABB",
                  [&] { ext::NewtonBodyGetAABB(body, nil ? nullptr : min, max); }) &&
          !(min[0] <= max[0] && min[1] <= max[1] && min[2] <= max[2])) {
        Violation("a body's bounds came back with min above max");
      }
      int awake = 0;
      if (Guarded("NewtonBodyGetAwake", [&] { awake = ext::NewtonBodyGetAwake(body); }) &&
          awake != 0 && awake != 1) {
        Violation("NewtonBodyGetAwake returned neither 0 nor 1");
      }
      Guarded("NewtonBodyGetVelocity", [&] { ext::NewtonBodyGetVelocity(body, v); });
      Guarded("NewtonBodyGetOmega", [&] { ext::NewtonBodyGetOmega(body, v); });
      // Several at once: what was read is what NewtonBodyGetMatrix reads of each.
      std::array<PNewtonBody, 4> some{};
      const std::size_t many = in.Pick(some.size() + 1);
      for (std::size_t i = 0; i < many; ++i) {
        some[i] = ChooseBody(in, context.Self);
      }
      std::array<double, 12 * some.size()> poses{};
      std::array<std::uint8_t, some.size()> read{};
      int got = 0;
      if (Guarded("NewtonBodyGetPoses", [&] {
            got = ext::NewtonBodyGetPoses(some.data(), static_cast<int>(many), poses.data(),
                                          read.data());
          })) {
        int marked = 0;
        for (std::size_t i = 0; i < many; ++i) {
          TMatrix4 one{};
          marked += read[i];
          if (read[i] == 1 &&
              Guarded("NewtonBodyGetMatrix", [&] { NewtonBodyGetMatrix(some[i], one.data()); })) {
            const double* m = one.data();
            std::array<double, 12> expected = {m[12], m[13], m[14]};
            for (int r = 0; r < 3; ++r) {
              for (int c = 0; c < 3; ++c) {
                expected[static_cast<std::size_t>(3 + 3 * r + c)] = m[4 * c + r];
              }
            }
            if (std::memcmp(expected.data(), &poses[12 * i], sizeof expected) != 0) {
              Violation("NewtonBodyGetPoses read another pose than NewtonBodyGetMatrix");
            }
          }
        }
        if (marked != got) {
          Violation("NewtonBodyGetPoses counted other bodies than it marked read");
        }
      }
      return;
    }
    case 1: {
      PNewtonWorld world = ChooseWorld(in, context.OwnWorld);
      std::array<ext::NewtonContactPoint, 8> contacts{};
      const int capacity = static_cast<int>(in.Pick(contacts.size() + 2)) - 1; // -1 is refused
      Guarded("NewtonWorldGetMotionStamp", [&] { ext::NewtonWorldGetMotionStamp(world); });
      Guarded("NewtonWorldGetBodySetStamp", [&] { ext::NewtonWorldGetBodySetStamp(world); });
      int count = 0, counted = 0;
      if (Guarded("NewtonWorldGetContacts",
                  [&] { count = ext::NewtonWorldGetContacts(world, contacts.data(), capacity); }) &&
          Guarded("NewtonWorldGetContactCount",
                  [&] { counted = ext::NewtonWorldGetContactCount(world); }) &&
          count != counted) {
        Violation("NewtonWorldGetContacts and NewtonWorldGetContactCount disagree",
                  std::to_string(count) + " and " + std::to_string(counted));
      }
      return;
    }
    default: {
      PNewtonWorld world = ChooseWorld(in, context.OwnWorld);
      TVector3 originStorage, directionStorage;
      const double* origin = VectorArg(in, originStorage);
      const double* direction = VectorArg(in, directionStorage);
      const double reach = in.Pick(4) == 0 ? AnyValue(in) : Note(in.PositiveDouble());
      ext::NewtonRayHit hit{};
      if (Guarded("NewtonWorldRayCast",
                  [&] {
                    ext::NewtonWorldRayCast(world, origin, direction, reach, in.Bool() ? 1 : 0,
                                            &hit);
                  }) &&
          hit.Body != nullptr && !(hit.Distance >= 0.0 && hit.Distance <= reach)) {
        Violation("a ray hit lies outside the ray's reach", std::to_string(hit.Distance));
      }
      return;
    }
    }
  }
  case Action::ExtraForce: {
    PNewtonBody body = ChooseBody(in, context.Self);
    if (in.Pick(4) == 0) {
      Guarded("NewtonBodyClearExtraForce", [&] { ext::NewtonBodyClearExtraForce(body); });
      return;
    }
    TVector3 storage;
    const double* force = VectorArg(in, storage);
    const bool extreme = g_extremeArgument;
    if (Guarded("NewtonBodySetExtraForce", [&] { ext::NewtonBodySetExtraForce(body, force); })) {
      if (extreme) {
        MarkExtreme(body);
      }
      double back[3];
      if (ext::NewtonBodyGetExtraForce(body, back) != 1 ||
          std::memcmp(back, force, sizeof back) != 0) {
        Violation("an extra force did not come back as it was given");
      }
    }
    return;
  }
  case Action::SetVelocity: {
    PNewtonBody body = ChooseBody(in, context.Self);
    TVector3 storage;
    const double* value = VectorArg(in, storage);
    const bool angular = in.Bool();
    const bool extreme = g_extremeArgument;
    if (Guarded("NewtonBodySetVelocity/Omega", [&] {
          if (angular) {
            ext::NewtonBodySetOmega(body, value);
          } else {
            ext::NewtonBodySetVelocity(body, value);
          }
        })) {
      if (extreme) {
        MarkExtreme(body);
      }
      double back[3];
      (angular ? ext::NewtonBodyGetOmega : ext::NewtonBodyGetVelocity)(body, back);
      if (std::memcmp(back, value, sizeof back) != 0) {
        Violation("a velocity did not come back as it was set");
      }
    }
    return;
  }
  case Action::GetCollision: {
    PNewtonBody body = ChooseBody(in, context.Self);
    PNewtonCollision got = nullptr;
    if (Guarded("NewtonBodyGetCollision", [&] { got = NewtonBodyGetCollision(body); })) {
      if (BodyRec* b = LiveBody(body); b != nullptr && got != g_collisions[b->Collision].Handle) {
        Violation("a body's collision changed");
      }
    }
    return;
  }
  case Action::Throw:
    // A callback that fails, as a framework callback would pass an engine error on.
    if (context.Self != nullptr) {
      if (in.Bool()) {
        throw ENewtonError("thrown by a fuzz callback");
      }
      throw std::runtime_error("thrown by a fuzz callback");
    }
    return;
  case Action::WriteGarbage: {
    const std::size_t at = in.Pick(g_garbage.size() / 8) * 8;
    const auto bytes = in.Bytes(8);
    std::copy(bytes.begin(), bytes.end(), g_garbage.begin() + static_cast<std::ptrdiff_t>(at));
    return;
  }
  case Action::FailNextAllocation: {
    const std::size_t slot = in.Pick(kMaxWorlds);
    g_hooks[slot].FailAfter = static_cast<int>(in.Pick(4));
    return;
  }
  case Action::CreateJoint: {
    PNewtonWorld world = ChooseWorld(in, context.OwnWorld);
    const auto kind = static_cast<ext::NewtonJointKind>(in.Pick(5));
    PNewtonBody child = ChooseBody(in, context.Self);
    PNewtonBody parent = in.Pick(4) == 0 ? nullptr : ChooseBody(in, context.Self);
    TVector3 firstStorage, secondStorage;
    const double* first = VectorArg(in, firstStorage);
    const double* second = VectorArg(in, secondStorage);
    if (g_joints.size() >= kMaxJoints) {
      return;
    }
    const bool extreme = g_extremeArgument;
    PNewtonJoint joint = nullptr;
    if (!Guarded("NewtonCreate<joint>", [&] {
          switch (kind) {
          case ext::NewtonJointKind::Ball:
            joint = ext::NewtonCreateBallJoint(world, child, parent, first);
            break;
          case ext::NewtonJointKind::Hinge:
            joint = ext::NewtonCreateHingeJoint(world, child, parent, first, second);
            break;
          case ext::NewtonJointKind::Slider:
            joint = ext::NewtonCreateSliderJoint(world, child, parent, first, second);
            break;
          case ext::NewtonJointKind::Fixed:
            joint = ext::NewtonCreateFixedJoint(world, child, parent, first);
            break;
          case ext::NewtonJointKind::Distance:
            joint = ext::NewtonCreateDistanceJoint(world, child, parent, first, second);
            break;
          }
        })) {
      return;
    }
    std::size_t index = 0;
    BodyRec* c = LiveBody(child);
    BodyRec* p = parent == nullptr ? nullptr : LiveBody(parent);
    if (LiveWorld(world, &index) == nullptr || c == nullptr || c->World != index ||
        (parent != nullptr && (p == nullptr || p->World != index)) || child == parent) {
      if (!InCallback()) {
        Violation("a joint was made with a world or body that is not live, of another world, or "
                  "twice the same body");
      }
      return;
    }
    if (joint == nullptr || LiveJoint(joint) != nullptr) {
      Violation("a joint came back null or as a live joint's handle");
    }
    if (!InCallback() && c->Mass[0] == 0.0 && (p == nullptr || p->Mass[0] == 0.0)) {
      Violation("a joint was made between two static bodies");
    }
    const bool withSecond = kind == ext::NewtonJointKind::Hinge ||
                            kind == ext::NewtonJointKind::Slider ||
                            kind == ext::NewtonJointKind::Distance;
    for (int i = 0; i < 3; ++i) {
      if (!(std::abs(first[i]) <= 1e50) || (withSecond && !std::isfinite(second[i]))) {
        Violation("a joint was made at a point or axis that is not finite or beyond 1e50");
      }
    }
    g_joints.push_back(
        JointRec{joint, index, static_cast<std::size_t>(c - g_bodies.data()),
                 p == nullptr ? kNoBody : static_cast<std::size_t>(p - g_bodies.data()), kind, true,
                 ++g_jointSerial});
    if (extreme) {
      g_worlds[index].Extreme = true;
    }
    CheckJointReadsBack(g_joints.back());
    double force[3];
    ext::NewtonJointGetForce(joint, force);
    if (force[0] != 0.0 || force[1] != 0.0 || force[2] != 0.0) {
      Violation("a new joint reported a force before its first step");
    }
    return;
  }
  case Action::SetJoint: {
    PNewtonJoint joint = ChooseJoint(in, context);
    const std::size_t what = in.Pick(4);
    const double a = AnyValue(in);
    const double b = in.Pick(4) == 0 ? AnyValue(in) : Note(in.PositiveDouble());
    const bool extreme = g_extremeArgument;
    if (!Guarded("NewtonJointSet...", [&] {
          switch (what) {
          case 0:
            ext::NewtonJointSetLimits(joint, a, b);
            break;
          case 1:
            ext::NewtonJointRemoveLimits(joint);
            break;
          case 2:
            ext::NewtonJointSetMotor(joint, a, b);
            break;
          default:
            ext::NewtonJointSetBreakForce(joint, b);
            break;
          }
        })) {
      return;
    }
    JointRec* j = LiveJoint(joint);
    if (j == nullptr) {
      if (!InCallback()) {
        Violation("a joint setter accepted a joint that is not live");
      }
      return;
    }
    using K = ext::NewtonJointKind;
    const bool moving = j->Kind == K::Hinge || j->Kind == K::Slider;
    bool sound = true;
    switch (what) {
    case 0:
      sound = (moving || j->Kind == K::Distance) && std::isfinite(a) && std::isfinite(b) &&
              a <= b &&
              (j->Kind != K::Hinge || (a >= -std::numbers::pi && b <= std::numbers::pi)) &&
              (j->Kind != K::Distance || (a >= 0.0 && b > 0.0));
      break;
    case 1:
      sound = moving;
      break;
    case 2:
      sound = moving && std::isfinite(a) && std::isfinite(b) && b >= 0.0;
      break;
    default:
      sound = b > 0.0 && ext::NewtonJointIsBroken(joint) == 0;
      break;
    }
    if (!sound) {
      Violation("a joint setter accepted the wrong kind of joint or a value out of range",
                std::to_string(what) + ": " + std::to_string(a) + ", " + std::to_string(b));
    }
    if (extreme) {
      g_worlds[j->World].Extreme = true;
    }
    return;
  }
  case Action::DestroyJoint: {
    PNewtonJoint joint = ChooseJoint(in, context);
    if (Guarded("NewtonDestroyJoint", [&] { ext::NewtonDestroyJoint(joint); })) {
      JointRec* j = LiveJoint(joint);
      if (j == nullptr) {
        if (!InCallback()) {
          Violation("NewtonDestroyJoint accepted a joint that is not live");
        }
        return;
      }
      j->Live = false;
      ExpectJointsDead();
    }
    return;
  }
  case Action::ReadJoint: {
    PNewtonJoint joint = ChooseJoint(in, context);
    const std::size_t nil = in.Pick(8);
    const JointRec* j = LiveJoint(joint);
    bool accepted = Guarded("NewtonJointGetKind", [&] { ext::NewtonJointGetKind(joint); });
    accepted = Guarded("NewtonJointGetChild", [&] { ext::NewtonJointGetChild(joint); }) || accepted;
    accepted =
        Guarded("NewtonJointGetParent", [&] { ext::NewtonJointGetParent(joint); }) || accepted;
    accepted = Guarded("NewtonJointIsBroken", [&] { ext::NewtonJointIsBroken(joint); }) || accepted;
    double force[3], pivot[3], axis[3];
    accepted = Guarded("NewtonJointGetForce",
                       [&] { ext::NewtonJointGetForce(joint, nil == 0 ? nullptr : force); }) ||
               accepted;
    accepted =
        Guarded("NewtonJointGetPosition", [&] { ext::NewtonJointGetPosition(joint); }) || accepted;
    accepted = Guarded("NewtonJointGetFrame",
                       [&] {
                         ext::NewtonJointGetFrame(joint, nil == 1 ? nullptr : pivot,
                                                  nil == 2 ? nullptr : axis);
                       }) ||
               accepted;
    if (j != nullptr) {
      CheckJointReadsBack(*j);
    } else if (accepted && !InCallback()) {
      Violation("a joint read accepted a joint that is not live");
    }
    return;
  }
  case Action::ForEachJoint: {
    PNewtonWorld world = ChooseWorld(in, context.OwnWorld);
    const bool nilCallback = in.Pick(16) == 0;
    JointVisit visit;
    visit.Plan = PlanArg(in);
    visit.DestroyVisited = in.Pick(4) == 0;
    visit.SerialAtStart = g_jointSerial;
    if (g_depth >= kMaxDepth) {
      return;
    }
    LiveWorld(world, &visit.World);
    Guarded("NewtonWorldForEachJoint", [&] {
      ext::NewtonWorldForEachJoint(world, nilCallback ? nullptr : JointVisitCallback, &visit);
    });
    return;
  }
  case Action::SetProfiling: {
    PNewtonWorld world = ChooseWorld(in, context.OwnWorld);
    const std::uint8_t mode = in.Byte();
    const int on = mode < 240 ? mode % 2 : static_cast<int>(in.Double());
    if (Guarded("NewtonWorldSetProfiling", [&] { ext::NewtonWorldSetProfiling(world, on); })) {
      WorldRec* w = LiveWorld(world);
      if (w == nullptr || (on != 0 && on != 1)) {
        Violation("NewtonWorldSetProfiling accepted a dead world or a value other than 0 or 1");
        return;
      }
      if (on == 1 && !w->Profiling) {
        w->ProfiledSteps = 0;
      }
      w->Profiling = on == 1;
      CheckProfile(*w);
    } else if (LiveWorld(world) != nullptr && (on == 0 || on == 1)) {
      Violation("NewtonWorldSetProfiling refused a live world and 0 or 1");
    }
    return;
  }
  case Action::ReadProfile: {
    PNewtonWorld world = ChooseWorld(in, context.OwnWorld);
    const bool nilRecord = in.Pick(8) == 0;
    const int phase = static_cast<int>(in.Pick(9)) - 1;
    ext::NewtonStepProfile p;
    const bool accepted = Guarded("NewtonWorldGetStepProfile", [&] {
      ext::NewtonWorldGetStepProfile(world, nilRecord ? nullptr : &p);
    });
    const WorldRec* w = LiveWorld(world);
    if (accepted != (w != nullptr && !nilRecord)) {
      Violation("NewtonWorldGetStepProfile took a dead world or a nil record, or refused a live "
                "world's");
    }
    if (w != nullptr) {
      CheckProfile(*w);
    }
    const bool named = Guarded("NewtonStepPhaseName", [&] {
      ext::NewtonStepPhaseName(static_cast<ext::NewtonStepPhase>(phase));
    });
    if (named != (phase >= 0 && phase < ext::kNewtonStepPhaseCount)) {
      Violation("NewtonStepPhaseName took a number that is no phase, or refused a phase");
    }
    return;
  }
  case Action::Count:
    return;
  }
}

// Each world's stamps and live bodies as the last check between top-level calls saw them.
struct MotionRecord {
  bool Known = false;
  std::uint64_t Stamp = 0;
  std::uint64_t BodySet = 0;
  std::vector<PNewtonBody> Bodies;
  std::vector<TMatrix4> Matrices;
};
std::array<MotionRecord, kMaxWorlds> g_motion;

void CheckStamps(std::size_t w) {
  MotionRecord now;
  now.Known = true;
  now.Stamp = ext::NewtonWorldGetMotionStamp(g_worlds[w].Handle);
  now.BodySet = ext::NewtonWorldGetBodySetStamp(g_worlds[w].Handle);
  for (const BodyRec& b : g_bodies) {
    if (b.Live && b.World == w) {
      now.Bodies.push_back(b.Handle);
      NewtonBodyGetMatrix(b.Handle, now.Matrices.emplace_back().data());
    }
  }
  MotionRecord& last = g_motion[w];
  if (last.Known && now.BodySet == last.BodySet && now.Bodies != last.Bodies) {
    Violation("a world's bodies changed while its body-set stamp kept its value");
  }
  if (last.Known && now.BodySet != last.BodySet && now.Stamp == last.Stamp) {
    Violation("a world's body-set stamp changed while its motion stamp kept its value");
  }
  if (last.Known && now.Stamp == last.Stamp) {
    for (std::size_t i = 0; i < now.Matrices.size() && now.Bodies == last.Bodies; ++i) {
      if (std::memcmp(&now.Matrices[i], &last.Matrices[i], sizeof(TMatrix4)) != 0) {
        Violation("a body's matrix changed while its world's motion stamp kept its value",
                  "body " + std::to_string(i) + " of world " + std::to_string(w));
      }
    }
  }
  last = std::move(now);
}

// The rules that hold between top-level calls.
void CheckWorlds() {
  for (std::size_t w = 0; w < g_worlds.size(); ++w) {
    const WorldRec& world = g_worlds[w];
    if (!world.Live) {
      if (world.Hooked && g_hooks[w].Blocks != 0) {
        Violation("a destroyed world did not hand back all its memory",
                  std::to_string(g_hooks[w].Blocks) + " blocks");
      }
      continue;
    }
    CheckStamps(w);
    CheckProfile(world);
    long records = 1;
    for (const BodyRec& b : g_bodies) {
      if (!b.Live || b.World != w) {
        continue;
      }
      ++records;
      CheckBodyReadsBack(b);
      if (!world.Extreme) {
        TMatrix4 m;
        NewtonBodyGetMatrix(b.Handle, m.data());
        for (int i = 0; i < 16; ++i) {
          if (!std::isfinite(m.data()[i])) {
            Violation("a body's matrix is no longer finite, though its world was only given "
                      "moderate values",
                      "element " + std::to_string(i) + " is " + std::to_string(m.data()[i]));
          }
        }
      }
    }
    for (const CollisionRec& c : g_collisions) {
      if (c.Live && c.World == w) {
        ++records;
      }
    }
    for (const JointRec& j : g_joints) {
      if (j.Live && j.World == w) {
        ++records;
        CheckJointReadsBack(j);
      }
    }
    if (world.Hooked && g_hooks[w].Blocks != records) {
      Violation("a hooked world holds another number of records than it has bodies, collisions "
                "and joints",
                std::to_string(g_hooks[w].Blocks) + " blocks for " + std::to_string(records) +
                    " records");
    }
  }
}

void Reset() {
  g_worlds.clear();
  g_bodies.clear();
  g_collisions.clear();
  g_joints.clear();
  g_jointSerial = 0;
  g_queries.clear();
  g_hooks = {};
  g_motion = {};
  g_serial = 0;
  g_budget = kCallbackBudget;
  g_escapes = 0;
  g_depth = 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reset();
  const bool joints = size >= 2 && data[0] == kJointsPrefix[0] && data[1] == kJointsPrefix[1];
  const bool profile = size >= 2 && data[0] == kProfilePrefix[0] && data[1] == kProfilePrefix[1];
  g_actionCount = profile  ? static_cast<std::size_t>(Action::Count)
                  : joints ? kActionsBeforeProfiling
                           : kActionsBeforeJoints;
  const std::size_t skip = joints || profile ? 2 : 0;
  FuzzInput in(data + skip, size - skip);
  g_garbage.fill(in.Byte());
  const Context top;
  for (int i = 0; i < kMaxActions && !in.Empty(); ++i) {
    Act(in, top);
    CheckWorlds();
  }
  for (std::size_t w = 0; w < g_worlds.size(); ++w) {
    if (g_worlds[w].Live) {
      try {
        NewtonDestroy(g_worlds[w].Handle);
      } catch (const ENewtonError& error) {
        Violation("a live world could not be destroyed at the end", error.what());
      }
      KillWorld(w);
    }
  }
  CheckWorlds();
  Reset();
  return 0;
}
