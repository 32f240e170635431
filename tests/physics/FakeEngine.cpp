/*
 * Answers the engine's calls from in-memory records, so that tests can steer and inspect it. Each
 * entry point first passes through Enter, which logs the call and may throw an injected failure;
 * it then checks its handles against the sets of live pointers and only after that changes a
 * record. Destroyed worlds and bodies leave those sets at once, but while a step or query runs
 * their memory stays until the outermost BusyScope ends. Collisions are counted: one reference for
 * the creator and one for each body. All of this state is global, so tests share it and must clean
 * up after themselves.
 */
#include "FakeEngine.h"

#include "support/ManagerFixture.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>

// The stand-in's opaque types.
struct NewtonWorld {
  // The world owns these bodies and keeps them in creation order.
  std::vector<fake::Body*> Bodies;
  // Inside NewtonUpdate or a body query, destruction waits until the outermost one returns.
  int Busy = 0;
  // Bodies already gone from Bodies and from the live set, whose memory a running loop may still
  // read.
  std::vector<fake::Body*> Doomed;
  bool Destroyed = false;
};
// Deriving from the plain records lets tests read a handle's fields through fake::Body, and lets
// the code here cast back to the handle type.
struct NewtonBody : fake::Body {};
struct NewtonCollision : fake::Collision {};

namespace fake {
namespace {

// Skip is used up first, then Count.
struct Pending {
  int Skip = 0;
  int Count = 0;
};

std::vector<std::string> calls;
std::vector<double> steps;
std::vector<double> worldSize;
std::map<std::string, Pending> failures;
// Live handles. Looking a pointer up here never dereferences it, so a stale handle can be refused
// without touching freed memory.
std::set<NewtonWorld*> worlds;
std::set<NewtonBody*> bodies;
std::set<NewtonCollision*> collisions;

// The name is logged before any throw, so failed calls appear in the log too. After
// Fail("NewtonCreateBody", 1, 2) two calls pass, the third throws and the fourth passes again.
void Enter(const char* function) {
  calls.emplace_back(function);
  auto it = failures.find(function);
  if (it == failures.end() || it->second.Count == 0) {
    return;
  }
  if (it->second.Skip > 0) {
    --it->second.Skip;
    return;
  }
  --it->second.Count;
  throw ENewtonError(std::string(function) + ": injected failure");
}

void Require(bool condition, const char* function, const char* what) {
  if (!condition) {
    throw ENewtonError(std::string(function) + ": " + what);
  }
}

// The lookup comes before any use of the pointer, so a destroyed world is reported as invalid even
// while its memory is still held.
NewtonWorld* CheckWorld(PNewtonWorld world, const char* function) {
  Require(world != nullptr && worlds.count(world) != 0, function, "invalid world");
  return world;
}
NewtonBody* CheckBody(PNewtonBody body, const char* function) {
  Require(body != nullptr && bodies.count(body) != 0, function, "invalid body");
  return body;
}
NewtonCollision* CheckCollision(PNewtonCollision collision, const char* function) {
  Require(collision != nullptr && collisions.count(collision) != 0, function, "invalid collision");
  return collision;
}
void CheckFinite(const double* values, int count, const char* function) {
  Require(values != nullptr, function, "null vector");
  for (int i = 0; i < count; ++i) {
    Require(std::isfinite(values[i]), function, "non-finite value");
  }
}

// Gives up one reference; the last one out frees the collision.
void Drop(NewtonCollision* collision) {
  if (--collision->References == 0) {
    collisions.erase(collision);
    delete collision;
  }
}

// Lets a loop over a copied list skip bodies that a callback has destroyed since the copy was
// made.
bool Live(Body* body) {
  return bodies.count(static_cast<NewtonBody*>(body)) != 0;
}

// The caller must have taken the body out of the live set and out of its world's list first. The
// body's reference to its shape goes with it, which may free the shape.
void FreeBody(NewtonBody* body) {
  Drop(static_cast<NewtonCollision*>(body->Shape));
  delete body;
}

void FreeWorld(NewtonWorld* world) {
  for (Body* b : world->Bodies) {
    auto* body = static_cast<NewtonBody*>(b);
    // Does nothing if NewtonDestroy already removed the body during a step.
    bodies.erase(body);
    FreeBody(body);
  }
  delete world;
}

// Marks the world busy for the scope; the last one out carries out the destruction asked for
// meanwhile, as the engine layer does.
struct BusyScope {
  explicit BusyScope(NewtonWorld* w) : World(w) { ++World->Busy; }
  ~BusyScope() {
    // A query made inside a step takes Busy from 1 to 2; its scope brings it back to 1 and returns
    // here, and the step's own scope does the freeing.
    if (--World->Busy > 0) {
      return;
    }
    // The doomed bodies go first, because FreeWorld deletes the world that holds their list and no
    // longer finds them in Bodies.
    for (Body* b : World->Doomed) {
      FreeBody(static_cast<NewtonBody*>(b));
    }
    World->Doomed.clear();
    if (World->Destroyed) {
      FreeWorld(World);
    }
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
  NewtonWorld* World;
};

} // namespace

const std::vector<std::string>& Calls() {
  return calls;
}
const std::vector<double>& UpdateSteps() {
  return steps;
}
const std::vector<double>& LastWorldSize() {
  return worldSize;
}

// A new request replaces the earlier one for the same function. Pending stores skip first, the
// reverse of the parameter order.
void Fail(const std::string& function, int count, int skip) {
  failures[function] = Pending{skip, count};
}

int LiveWorlds() {
  return static_cast<int>(worlds.size());
}
int LiveBodies() {
  return static_cast<int>(bodies.size());
}
int LiveCollisions() {
  return static_cast<int>(collisions.size());
}
Body* AsBody(PNewtonBody body) {
  return bodies.count(body) != 0 ? body : nullptr;
}
Collision* AsCollision(PNewtonCollision collision) {
  return collisions.count(collision) != 0 ? collision : nullptr;
}
// A world that is not live gives an empty list instead of an error.
std::vector<PNewtonBody> BodiesOf(PNewtonWorld world) {
  std::vector<PNewtonBody> result;
  if (worlds.count(world) != 0) {
    for (Body* b : world->Bodies) {
      result.push_back(static_cast<NewtonBody*>(b));
    }
  }
  return result;
}

// The last world size is kept as well.
void Reset() {
  calls.clear();
  steps.clear();
  failures.clear();
}

} // namespace fake

using namespace fake;

PNewtonWorld NewtonCreate(NewtonAllocMemory, NewtonFreeMemory) {
  Enter("NewtonCreate");
  auto* world = new NewtonWorld;
  worlds.insert(world);
  return world;
}

void NewtonDestroy(PNewtonWorld world) {
  Enter("NewtonDestroy");
  CheckWorld(world, "NewtonDestroy");
  // From here on each call that checks this handle fails, even if the memory has to wait.
  worlds.erase(world);
  if (world->Busy > 0) {
    // Taking the bodies out of the live set makes the running loops skip them. They stay in Bodies
    // so that FreeWorld can free them later.
    for (Body* b : world->Bodies) {
      bodies.erase(static_cast<NewtonBody*>(b));
    }
    world->Destroyed = true;
    return;
  }
  FreeWorld(world);
}

void NewtonSetWorldSize(PNewtonWorld world, const double* minPoint, const double* maxPoint) {
  Enter("NewtonSetWorldSize");
  CheckWorld(world, "NewtonSetWorldSize");
  CheckFinite(minPoint, 3, "NewtonSetWorldSize");
  CheckFinite(maxPoint, 3, "NewtonSetWorldSize");
  // Both corners are checked before this, so a refused call keeps the previous size.
  worldSize.assign(minPoint, minPoint + 3);
  worldSize.insert(worldSize.end(), maxPoint, maxPoint + 3);
}

void NewtonUpdate(PNewtonWorld world, double timestep) {
  Enter("NewtonUpdate");
  CheckWorld(world, "NewtonUpdate");
  // A callback may run a query but not another step.
  Require(world->Busy == 0, "NewtonUpdate", "not allowed while the world is busy");
  steps.push_back(timestep);
  BusyScope busy(world);
  // Bodies made by a callback join at the next step; destroyed ones wait in Doomed.
  const std::vector<Body*> current = world->Bodies;
  for (Body* body : current) {
    if (Live(body) && body->Mass > 0.0 && body->ForceAndTorque != nullptr) {
      // Only a body with a force callback starts the step from zero; one without keeps the force
      // last set on it.
      body->Force[0] = body->Force[1] = body->Force[2] = 0.0;
      body->ForceAndTorque(static_cast<NewtonBody*>(body));
    }
  }
  // A second pass, so all force callbacks run before any body moves. A body of zero mass is
  // static: it neither moves nor gets a callback.
  for (Body* body : current) {
    if (!Live(body) || body->Mass <= 0.0) {
      continue;
    }
    for (int i = 0; i < 3; ++i) {
      // Velocity is updated first and the new value moves the body. From rest with mass 1, force
      // -9.8 and a step of 0.1, velocity becomes -0.98 and the position changes by -0.098.
      // Elements 12 to 14 of the matrix are the position; rotation is left alone.
      body->Velocity[i] += body->Force[i] / body->Mass * timestep;
      body->Matrix[12 + i] += body->Velocity[i] * timestep;
    }
    if (body->Transform != nullptr) {
      body->Transform(static_cast<NewtonBody*>(body), body->Matrix);
    }
  }
}

void NewtonWorldForEachBodyInAABBDo(PNewtonWorld world, const double* minPoint,
                                    const double* maxPoint, NewtonBodyIterator callback) {
  Enter("NewtonWorldForEachBodyInAABBDo");
  CheckWorld(world, "NewtonWorldForEachBodyInAABBDo");
  Require(minPoint != nullptr && maxPoint != nullptr && callback != nullptr,
          "NewtonWorldForEachBodyInAABBDo", "null argument");
  // The bounds are only checked for null: each body still live when its turn comes is visited,
  // wherever it is.
  BusyScope busy(world);
  const std::vector<Body*> current = world->Bodies;
  for (Body* body : current) {
    if (Live(body)) {
      callback(static_cast<NewtonBody*>(body));
    }
  }
}

PNewtonCollision NewtonCreateBox(PNewtonWorld world, double dx, double dy, double dz,
                                 const double* offsetMatrix) {
  Enter("NewtonCreateBox");
  CheckWorld(world, "NewtonCreateBox");
  // The finite check is needed beside the comparisons, because infinity is greater than zero.
  Require(std::isfinite(dx) && std::isfinite(dy) && std::isfinite(dz) && dx > 0 && dy > 0 && dz > 0,
          "NewtonCreateBox", "size out of range");
  Require(offsetMatrix == nullptr, "NewtonCreateBox", "offset not supported by the stand-in");
  auto* collision = new NewtonCollision;
  collision->Size[0] = dx;
  collision->Size[1] = dy;
  collision->Size[2] = dz;
  collisions.insert(collision);
  return collision;
}

void NewtonReleaseCollision(PNewtonWorld world, PNewtonCollision collision) {
  Enter("NewtonReleaseCollision");
  CheckWorld(world, "NewtonReleaseCollision");
  // This drops the caller's reference only; bodies that use the collision keep it alive.
  Drop(CheckCollision(collision, "NewtonReleaseCollision"));
}

void NewtonCollisionForEachPolygonDo(PNewtonCollision collision, const double*,
                                     NewtonCollisionIterator, void*) {
  // No polygon is reported, so the iterator is not called.
  Enter("NewtonCollisionForEachPolygonDo");
  CheckCollision(collision, "NewtonCollisionForEachPolygonDo");
}

PNewtonBody NewtonCreateBody(PNewtonWorld world, PNewtonCollision collision) {
  Enter("NewtonCreateBody");
  CheckWorld(world, "NewtonCreateBody");
  CheckCollision(collision, "NewtonCreateBody");
  auto* body = new NewtonBody;
  body->World = world;
  body->Shape = collision;
  // The body holds its own reference, so the creator can release the collision straight after
  // making the body.
  ++collision->References;
  world->Bodies.push_back(body);
  bodies.insert(body);
  return body;
}

void NewtonDestroyBody(PNewtonWorld world, PNewtonBody body) {
  Enter("NewtonDestroyBody");
  CheckWorld(world, "NewtonDestroyBody");
  CheckBody(body, "NewtonDestroyBody");
  // Without this check the find below could return the end of the list, which must not be erased.
  Require(body->World == world, "NewtonDestroyBody", "body of another world");
  auto& list = world->Bodies;
  list.erase(std::find(list.begin(), list.end(), body));
  bodies.erase(body);
  // A callback may be destroying the very body it was called for, and the loop still uses that
  // record.
  if (world->Busy > 0) {
    world->Doomed.push_back(body);
    return;
  }
  FreeBody(body);
}

void NewtonBodySetTransformCallback(PNewtonBody body, NewtonSetTransform callback) {
  Enter("NewtonBodySetTransformCallback");
  CheckBody(body, "NewtonBodySetTransformCallback")->Transform = callback;
}

void NewtonBodySetForceAndTorqueCallback(PNewtonBody body, NewtonApplyForceAndTorque callback) {
  Enter("NewtonBodySetForceAndTorqueCallback");
  CheckBody(body, "NewtonBodySetForceAndTorqueCallback")->ForceAndTorque = callback;
}

void NewtonBodySetForce(PNewtonBody body, const double* force) {
  Enter("NewtonBodySetForce");
  CheckBody(body, "NewtonBodySetForce");
  CheckFinite(force, 3, "NewtonBodySetForce");
  std::copy(force, force + 3, body->Force);
}

void NewtonBodySetMassMatrix(PNewtonBody body, double mass, double Ixx, double Iyy, double Izz) {
  Enter("NewtonBodySetMassMatrix");
  CheckBody(body, "NewtonBodySetMassMatrix");
  const double values[4] = {mass, Ixx, Iyy, Izz};
  // All four values are checked before any is stored, so a refused call leaves the old mass and
  // inertia whole.
  CheckFinite(values, 4, "NewtonBodySetMassMatrix");
  Require(mass >= 0 && Ixx >= 0 && Iyy >= 0 && Izz >= 0, "NewtonBodySetMassMatrix",
          "negative mass or inertia");
  body->Mass = mass;
  body->Ixx = Ixx;
  body->Iyy = Iyy;
  body->Izz = Izz;
}

void NewtonBodyGetMassMatrix(PNewtonBody body, double* mass, double* Ixx, double* Iyy,
                             double* Izz) {
  Enter("NewtonBodyGetMassMatrix");
  CheckBody(body, "NewtonBodyGetMassMatrix");
  *mass = body->Mass;
  *Ixx = body->Ixx;
  *Iyy = body->Iyy;
  *Izz = body->Izz;
}

void NewtonBodySetMatrix(PNewtonBody body, const double* matrix) {
  Enter("NewtonBodySetMatrix");
  CheckBody(body, "NewtonBodySetMatrix");
  CheckFinite(matrix, 16, "NewtonBodySetMatrix");
  std::copy(matrix, matrix + 16, body->Matrix);
}

void NewtonBodyGetMatrix(PNewtonBody body, double* matrix) {
  Enter("NewtonBodyGetMatrix");
  CheckBody(body, "NewtonBodyGetMatrix");
  std::copy(body->Matrix, body->Matrix + 16, matrix);
}

void NewtonBodySetUserData(PNewtonBody body, void* userData) {
  Enter("NewtonBodySetUserData");
  CheckBody(body, "NewtonBodySetUserData")->UserData = userData;
}

void* NewtonBodyGetUserData(PNewtonBody body) {
  Enter("NewtonBodyGetUserData");
  return CheckBody(body, "NewtonBodyGetUserData")->UserData;
}

// The handle is borrowed: no reference is added, so the caller owes no release for it.
PNewtonCollision NewtonBodyGetCollision(PNewtonBody body) {
  Enter("NewtonBodyGetCollision");
  return static_cast<NewtonCollision*>(CheckBody(body, "NewtonBodyGetCollision")->Shape);
}

// Every engine world, body and collision is gone with the manager.
void CheckEngineAfterTest() {
  // Reset leaves live handles alone, so the counts below still show what a test left behind, and
  // no injected failure carries over to the next test.
  fake::Reset();
  EXPECT_EQ(fake::LiveWorlds(), 0);
  EXPECT_EQ(fake::LiveBodies(), 0);
  EXPECT_EQ(fake::LiveCollisions(), 0);
}
