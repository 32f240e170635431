// The engine layer's functions on Bullet's double-precision dynamics world.
#include "engine/NewtonImport.h"

#include "engine/NewtonStats.h"
#include "engine/detail/EngineChecks.h"
#include "engine/detail/EngineRecords.h"
#include "engine/detail/HandleTable.h"

#include <LinearMath/btQuickprof.h>

#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

namespace engine {
namespace {

// ---- handles --------------------------------------------------------------------------------

template <class Handle> Handle* HandleOf(std::uint64_t value) {
  return reinterpret_cast<Handle*>(static_cast<std::uintptr_t>(value));
}

// A new handle for the record; throws when every slot of the table is taken.
template <class Handle>
Handle* AddHandle(const char* function, HandleKind kind, const char* what, void* record) {
  const std::uint64_t value = Handles().Add(kind, record);
  if (value == 0) {
    Fail(function, std::string("no handle left for a new ") + what +
                       " (all 268435456 slots of the handle table are taken)");
  }
  return HandleOf<Handle>(value);
}

template <class Handle> void RemoveHandle(Handle*& handle) {
  if (handle != nullptr) {
    Handles().Remove(ValueOf(handle));
    handle = nullptr;
  }
}

// ---- argument checks ------------------------------------------------------------------------

void CheckNotUpdating(const char* function, const World* world) {
  if (world->Updating) {
    Fail(function, "not allowed while NewtonUpdate runs (called from a body callback)");
  }
}

void CheckFiniteMatrix(const char* function, const char* name, const double* m) {
  CheckPointer(function, name, m);
  for (int i = 0; i < 16; ++i) {
    if (!std::isfinite(m[i])) {
      Fail(function, std::string(name) + " element [" + std::to_string(i / 4) + "][" +
                         std::to_string(i % 4) + "] is " + Number(m[i]) + " (must be finite)");
    }
  }
}

// A placement matrix: finite, rows 0-2 an orthonormal right-handed basis (within 1e-6),
// column 3 = (0, 0, 0, 1). Anything else would be a shear, a scale or a mirror that a rigid
// body cannot take.
btTransform CheckPlacement(const char* function, const char* name, const double* m) {
  CheckFiniteMatrix(function, name, m);
  for (int r = 0; r < 4; ++r) {
    const double expected = r == 3 ? 1.0 : 0.0;
    if (m[r * 4 + 3] != expected) {
      Fail(function, std::string(name) + " element [" + std::to_string(r) + "][3] is " +
                         Number(m[r * 4 + 3]) + " (must be " + Number(expected) + ")");
    }
  }
  const btVector3 rows[3] = {btVector3(m[0], m[1], m[2]), btVector3(m[4], m[5], m[6]),
                             btVector3(m[8], m[9], m[10])};
  constexpr double tolerance = 1e-6;
  for (int i = 0; i < 3; ++i) {
    for (int j = i; j < 3; ++j) {
      const double dot = rows[i].dot(rows[j]);
      const double expected = i == j ? 1.0 : 0.0;
      if (std::abs(dot - expected) > tolerance) {
        Fail(function, std::string(name) + " rows 0-2 are not an orthonormal basis (row " +
                           std::to_string(i) + " . row " + std::to_string(j) + " is " +
                           Number(dot) + ", must be " + Number(expected) + ")");
      }
    }
  }
  const double determinant = rows[0].dot(rows[1].cross(rows[2]));
  if (determinant < 0.0) {
    Fail(function, std::string(name) + " rows 0-2 form a mirrored basis (determinant " +
                       Number(determinant) + ", must be 1)");
  }
  btTransform transform;
  transform.setFromOpenGLMatrix(m);
  return transform;
}

// ---- helpers --------------------------------------------------------------------------------

void BodyBounds(const Body* body, btVector3& min, btVector3& max) {
  body->Rigid.getCollisionShape()->getAabb(body->Rigid.getWorldTransform(), min, max);
}

bool BoxesOverlap(const btVector3& aMin, const btVector3& aMax, const btVector3& bMin,
                  const btVector3& bMax) {
  return aMin.x() <= bMax.x() && aMax.x() >= bMin.x() && aMin.y() <= bMax.y() &&
         aMax.y() >= bMin.y() && aMin.z() <= bMax.z() && aMax.z() >= bMin.z();
}

// Two corners in any order, NaN refused, infinities allowed (an unbounded side).
void ReadBox(const char* function, const double* p0, const double* p1, btVector3& min,
             btVector3& max) {
  CheckPointer(function, "min corner", p0);
  CheckPointer(function, "max corner", p1);
  static constexpr const char* axis[3] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    if (std::isnan(p0[i])) {
      Fail(function, std::string("min corner ") + axis[i] + " is nan");
    }
    if (std::isnan(p1[i])) {
      Fail(function, std::string("max corner ") + axis[i] + " is nan");
    }
    min[i] = std::fmin(p0[i], p1[i]);
    max[i] = std::fmax(p0[i], p1[i]);
  }
}

// Wakes every dynamic body that has a contact manifold with this one: the bodies resting on
// it, and those it rests on. Sleeping bodies keep their manifolds, so this finds them.
void WakeTouching(World* world, const btRigidBody& rigid) {
  const int count = world->Dispatcher.getNumManifolds();
  for (int i = 0; i < count; ++i) {
    const btPersistentManifold* manifold = world->Dispatcher.getManifoldByIndexInternal(i);
    const btCollisionObject* other = nullptr;
    if (manifold->getBody0() == &rigid) {
      other = manifold->getBody1();
    } else if (manifold->getBody1() == &rigid) {
      other = manifold->getBody0();
    }
    if (other != nullptr && !other->isStaticOrKinematicObject()) {
      other->activate(true);
    }
  }
}

void ReleaseIfUnused(World* world, Collision* collision) {
  if (!collision->CallerHoldsReference && collision->BodyReferences == 0) {
    RemoveHandle(collision->Handle);
    world->Collisions.Remove(collision);
    world->Memory.Destroy(collision);
  }
}

// The handle dies and the body gets no more callbacks; the record may stay a while.
void RetireBody(Body* body) {
  RemoveHandle(body->Handle);
  body->Alive = false;
  body->Owner->BodySetChanged();
}

// Takes the body out of Bullet and the world, wakes what touched it, frees it and drops its
// reference to its collision. Its handle is already dead.
void FreeBody(World* world, Body* body) {
  if (body->InBullet) {
    WakeTouching(world, body->Rigid);
    world->Dynamics.removeRigidBody(&body->Rigid);
  } else {
    world->Pending.Remove(body);
  }
  world->Bodies.Remove(body);
  if (body->IsDynamic()) {
    world->DynamicBodies.Remove(body);
  }
  Collision* collision = body->Collider;
  world->Memory.Destroy(body);
  --collision->BodyReferences;
  ReleaseIfUnused(world, collision);
}

// Every handle of the world dies at once: its own, its bodies' and its collisions'.
void RetireWorld(World* world) {
  RemoveHandle(world->Handle);
  for (Body* body = world->Bodies.Front(); body != nullptr; body = world->Bodies.Next(body)) {
    RetireBody(body);
  }
  for (Collision* collision = world->Collisions.Front(); collision != nullptr;
       collision = world->Collisions.Next(collision)) {
    RemoveHandle(collision->Handle);
  }
  world->Dying = true;
}

void FreeWorld(World* world) {
  const RecordMemory memory = world->Memory;
  memory.Destroy(world);
}

// Carries out what was asked while the world was busy: frees it, or the bodies destroyed.
void Settle(World* world) {
  if (world->Dying) {
    FreeWorld(world);
    return;
  }
  while (Body* body = world->Doomed.Front()) {
    world->Doomed.Remove(body);
    FreeBody(world, body);
  }
}

// Marks the world busy for a NewtonUpdate or a query (they nest); when the outermost one ends,
// the destructions requested meanwhile are carried out, possibly freeing the world itself.
class BusyScope {
public:
  BusyScope(World* world, bool update) : Owner(world), Update(update) {
    ++Owner->Busy;
    if (Update) {
      Owner->Updating = true;
    }
  }
  ~BusyScope() {
    if (Update) {
      Owner->Updating = false;
    }
    if (--Owner->Busy == 0) {
      Settle(Owner);
    }
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

private:
  World* Owner;
  bool Update;
};

// The body's matrix as Bullet holds it, with column 3 as last placed.
void WriteMatrix(const Body* body, double* matrix) {
  body->Rigid.getWorldTransform().getOpenGLMatrix(matrix);
  matrix[3] = body->Column3[0];
  matrix[7] = body->Column3[1];
  matrix[11] = body->Column3[2];
}

bool OutsideWorldBox(const World* world, const Body* body) {
  btVector3 min, max;
  BodyBounds(body, min, max);
  return !BoxesOverlap(min, max, world->BoxMin, world->BoxMax);
}

// Stops a dynamic body that left the world box: it keeps its place, gets no more callbacks,
// and nothing wakes it until NewtonBodySetMatrix puts it back inside.
void Freeze(Body* body) {
  body->Rigid.setLinearVelocity(btVector3(0, 0, 0));
  body->Rigid.setAngularVelocity(btVector3(0, 0, 0));
  body->Rigid.forceActivationState(DISABLE_SIMULATION);
}

bool IsFrozen(const Body* body) {
  return body->Rigid.getActivationState() == DISABLE_SIMULATION;
}

void Revive(Body* body) {
  body->Rigid.forceActivationState(ACTIVE_TAG);
  body->Rigid.setDeactivationTime(0);
}

// Keeps the first exception a callback of this step threw; the step goes on.
void KeepCallbackError(World* world) {
  if (!world->CallbackError) {
    world->CallbackError = std::current_exception();
  }
}

// Hands the bodies made since the last step to Bullet, in the order they were made.
void AddPendingBodies(World* world) {
  while (Body* body = world->Pending.Front()) {
    world->Pending.Remove(body);
    world->Dynamics.addRigidBody(&body->Rigid);
    body->InBullet = true;
  }
}

} // namespace

// ---- records --------------------------------------------------------------------------------

void* RecordMemory::Allocate(std::size_t size, std::size_t align) const {
  if (Alloc == nullptr) {
    return ::operator new(size, std::align_val_t(align));
  }
  // The callback promises no alignment: over-allocate, align, and keep the block's start
  // just before the record.
  const std::size_t total = size + align + sizeof(void*);
  if (total > static_cast<std::size_t>(INT_MAX)) {
    return nullptr;
  }
  void* raw = Alloc(static_cast<int>(total));
  if (raw == nullptr) {
    return nullptr;
  }
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
  const std::uintptr_t aligned = (start + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
  reinterpret_cast<void**>(aligned)[-1] = raw;
  return reinterpret_cast<void*>(aligned);
}

void RecordMemory::Deallocate(void* p, std::size_t size, std::size_t align) const {
  if (Free == nullptr) {
    ::operator delete(p, size, std::align_val_t(align));
    return;
  }
  void* raw = static_cast<void**>(p)[-1];
  Free(raw, static_cast<int>(size + align + sizeof(void*)));
}

Collision::Collision(World* owner, const btVector3& half, const btTransform* offsetTransform)
    : Owner(owner), HalfExtents(half), Box(half) {
  Offset.setIdentity();
  if (offsetTransform != nullptr) {
    Offset = *offsetTransform;
    Compound.emplace(false, 1);
    Compound->addChildShape(Offset, &Box);
  }
}

Collision::~Collision() = default;

Body::Body(World* owner, Collision* shape)
    : Owner(owner), Collider(shape), Rigid([shape] {
        btRigidBody::btRigidBodyConstructionInfo info(0.0, nullptr, shape->Shape(),
                                                      btVector3(0, 0, 0));
        info.m_friction = std::sqrt(kContactFriction);
        info.m_restitution = kContactRestitution;
        info.m_linearDamping = kLinearDamping;
        info.m_angularDamping = kAngularDamping;
        info.m_linearSleepingThreshold = kLinearSleepThreshold;
        info.m_angularSleepingThreshold = kAngularSleepThreshold;
        return info;
      }()) {
  Rigid.setUserPointer(this);
  if (!shape->Compound) {
    SetContinuousCollision(Rigid, shape->HalfExtents);
  }
}

World::World(RecordMemory recordMemory)
    : Memory(recordMemory), Dispatcher(&Configuration),
      Dynamics(this, &Dispatcher, &Broadphase, &Solver, &Configuration) {
  Dynamics.setGravity(btVector3(0, 0, 0));
  // Bullet's default, kept on purpose: refreshing every body's bounds each step keeps resting
  // and static bodies in the broadphase's dynamic tree. Left alone, the broadphase moves them
  // to its fixed tree and back as they fall asleep and wake, allocating tree nodes each time.
  Dynamics.setForceUpdateAllAabbs(true);
}

World::~World() {
  while (Body* body = Bodies.Front()) {
    if (body->InBullet) {
      Dynamics.removeRigidBody(&body->Rigid);
    } else {
      Pending.Remove(body);
    }
    Bodies.Remove(body);
    if (body->IsDynamic()) {
      DynamicBodies.Remove(body);
    }
    RemoveHandle(body->Handle);
    Memory.Destroy(body);
  }
  while (Collision* collision = Collisions.Front()) {
    Collisions.Remove(collision);
    RemoveHandle(collision->Handle);
    Memory.Destroy(collision);
  }
  RemoveHandle(Handle);
}

void StepDynamics::applyGravity() {
  // Skipped: bodies made during this step (not in Bullet yet), destroyed ones and sleeping,
  // frozen ones. An awake body, destroyed or not, still moves in this step.
  bool awake = false;
  for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
    btRigidBody* rigid = m_nonStaticRigidBodies[i];
    if (!rigid->isActive()) {
      continue;
    }
    awake = true;
    auto* body = static_cast<Body*>(rigid->getUserPointer());
    if (!body->Alive) {
      continue;
    }
    rigid->clearForces();
    if (body->ForceCallback != nullptr) {
      try {
        body->ForceCallback(body->Handle);
      } catch (...) {
        KeepCallbackError(Owner);
      }
    }
    // A callback may have destroyed the body or made the force go.
    if (body->HasExtraForce && body->Alive) {
      rigid->applyCentralForce(body->ExtraForce);
    }
  }
  if (awake) {
    Owner->BodiesMayHaveMoved();
  }
}

void StepDynamics::predictUnconstraintMotion(btScalar timeStep) {
  for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
    btRigidBody* rigid = m_nonStaticRigidBodies[i];
    if (rigid->isActive() && !rigid->isStaticOrKinematicObject()) {
      rigid->applyDamping(timeStep);
      rigid->predictIntegratedTransform(timeStep, rigid->getInterpolationWorldTransform());
    }
  }
}

void StepDynamics::synchronizeMotionStates() {
  bool awake = false;
  for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
    btRigidBody* rigid = m_nonStaticRigidBodies[i];
    if (!rigid->isActive()) {
      continue;
    }
    awake = true;
    auto* body = static_cast<Body*>(rigid->getUserPointer());
    if (!body->Alive) {
      continue;
    }
    if (body->TransformCallback != nullptr) {
      double matrix[16];
      WriteMatrix(body, matrix);
      try {
        body->TransformCallback(body->Handle, matrix);
      } catch (...) {
        KeepCallbackError(Owner);
      }
    }
    // The broadphase's bounds are those this step's collision pass saw, one move behind:
    // close enough for a body that has left the box, and they cost nothing to read.
    if (Owner->Bounded) {
      const btBroadphaseProxy* proxy = rigid->getBroadphaseHandle();
      if (!BoxesOverlap(proxy->m_aabbMin, proxy->m_aabbMax, Owner->BoxMin, Owner->BoxMax)) {
        Freeze(body);
      }
    }
  }
  if (awake) {
    Owner->BodiesMayHaveMoved();
  }
}

} // namespace engine

// ---- world ----------------------------------------------------------------------------------

using namespace engine;

namespace {

void NoProfileZone(const char* /*name*/) {}
void NoProfileZoneEnd() {}

// Bullet's profiling hooks are process-wide: each step enters and leaves named zones through
// them. Set once, before the first world exists, to hooks that do nothing and share nothing,
// so that worlds stepped on different threads at once never meet in Bullet's profiler.
void SilenceBulletProfiler() {
  static std::once_flag once;
  std::call_once(once, [] {
    btSetCustomEnterProfileZoneFunc(&NoProfileZone);
    btSetCustomLeaveProfileZoneFunc(&NoProfileZoneEnd);
  });
}

} // namespace

PNewtonWorld NewtonCreate(NewtonAllocMemory allocMemory, NewtonFreeMemory freeMemory) {
  constexpr const char* fn = "NewtonCreate";
  SilenceBulletProfiler();
  if ((allocMemory == nullptr) != (freeMemory == nullptr)) {
    Fail(fn, allocMemory == nullptr ? "free callback given without an allocation callback"
                                    : "allocation callback given without a free callback");
  }
  const RecordMemory memory(allocMemory, freeMemory);
  World* world = memory.Make<World>(memory);
  if (world == nullptr) {
    Fail(fn, "the allocation callback returned null for the world (" +
                 std::to_string(sizeof(World)) + " bytes)");
  }
  try {
    world->Handle = AddHandle<NewtonWorld>(fn, HandleKind::World, "world", world);
  } catch (...) {
    memory.Destroy(world);
    throw;
  }
  return world->Handle;
}

void NewtonDestroy(PNewtonWorld world) {
  World* w = CheckWorld("NewtonDestroy", world);
  RetireWorld(w);
  if (w->Busy == 0) {
    FreeWorld(w);
  }
}

void NewtonSetWorldSize(PNewtonWorld world, const double* minPoint, const double* maxPoint) {
  constexpr const char* fn = "NewtonSetWorldSize";
  World* w = CheckWorld(fn, world);
  btVector3 min, max;
  ReadBox(fn, minPoint, maxPoint, min, max);
  w->Bounded = true;
  w->BoxMin = min;
  w->BoxMax = max;
  for (Body* body = w->DynamicBodies.Front(); body != nullptr; body = w->DynamicBodies.Next(body)) {
    if (IsFrozen(body) && !OutsideWorldBox(w, body)) {
      Revive(body);
    }
  }
}

void NewtonUpdate(PNewtonWorld world, double timestep) {
  constexpr const char* fn = "NewtonUpdate";
  World* w = CheckWorld(fn, world);
  // Bullet treats steps within its epsilon of zero as no step at all.
  if (!std::isfinite(timestep) || timestep <= SIMD_EPSILON) {
    Fail(fn, "timestep is " + Number(timestep) + " (must be finite and > " + Number(SIMD_EPSILON) +
                 ")");
  }
  CheckNotUpdating(fn, w);
  if (w->Busy > 0) {
    Fail(fn, "not allowed while a query of this world runs (called from a query callback)");
  }
  AddPendingBodies(w);
  std::exception_ptr error;
  {
    BusyScope scope(w, true);
    w->CallbackError = nullptr;
    // The callbacks run inside (StepDynamics).
    w->Dynamics.stepSimulation(timestep, 0, timestep);
    error = std::exchange(w->CallbackError, nullptr);
  } // a world destroyed during the step is freed here: `w` is not used after this point
  if (error) {
    std::rethrow_exception(error);
  }
}

void NewtonWorldForEachBodyInAABBDo(PNewtonWorld world, const double* minPoint,
                                    const double* maxPoint, NewtonBodyIterator callback) {
  constexpr const char* fn = "NewtonWorldForEachBodyInAABBDo";
  World* w = CheckWorld(fn, world);
  btVector3 min, max;
  ReadBox(fn, minPoint, maxPoint, min, max);
  CheckPointer(fn, "callback", reinterpret_cast<const void*>(callback));
  BusyScope scope(w, false);
  // While the world is busy no body leaves the list, so the next one is always there. Bodies
  // made by the callbacks join after `last` and are not visited; destroyed ones are skipped.
  Body* const last = w->Bodies.Back();
  for (Body* body = w->Bodies.Front(); body != nullptr; body = w->Bodies.Next(body)) {
    if (body->Alive) {
      btVector3 bodyMin, bodyMax;
      BodyBounds(body, bodyMin, bodyMax);
      if (BoxesOverlap(bodyMin, bodyMax, min, max)) {
        callback(body->Handle);
      }
    }
    if (body == last) {
      break;
    }
  }
}

// ---- collisions -----------------------------------------------------------------------------

PNewtonCollision NewtonCreateBox(PNewtonWorld world, double dx, double dy, double dz,
                                 const double* offsetMatrix) {
  constexpr const char* fn = "NewtonCreateBox";
  World* w = CheckWorld(fn, world);
  const double size[3] = {dx, dy, dz};
  static constexpr const char* axis[3] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(size[i]) || size[i] <= 0.0) {
      Fail(fn,
           std::string("size ") + axis[i] + " is " + Number(size[i]) + " (must be finite and > 0)");
    }
  }
  btTransform offset;
  const btTransform* offsetPointer = nullptr;
  if (offsetMatrix != nullptr) {
    offset = CheckPlacement(fn, "offset matrix", offsetMatrix);
    offsetPointer = &offset;
  }
  Collision* collision =
      w->Memory.Make<Collision>(w, btVector3(dx / 2, dy / 2, dz / 2), offsetPointer);
  if (collision == nullptr) {
    Fail(fn, "the allocation callback returned null for a collision");
  }
  try {
    collision->Handle =
        AddHandle<NewtonCollision>(fn, HandleKind::Collision, "collision", collision);
  } catch (...) {
    w->Memory.Destroy(collision);
    throw;
  }
  w->Collisions.PushBack(collision);
  return collision->Handle;
}

void NewtonReleaseCollision(PNewtonWorld world, PNewtonCollision collision) {
  constexpr const char* fn = "NewtonReleaseCollision";
  World* w = CheckWorld(fn, world);
  Collision* c = CheckCollision(fn, collision);
  if (c->Owner != w) {
    Fail(fn, "collision belongs to another world");
  }
  if (!c->CallerHoldsReference) {
    Fail(fn, "collision's creator reference was already released");
  }
  c->CallerHoldsReference = false;
  ReleaseIfUnused(w, c);
}

void NewtonCollisionForEachPolygonDo(PNewtonCollision collision, const double* matrix,
                                     NewtonCollisionIterator callback, void* userData) {
  constexpr const char* fn = "NewtonCollisionForEachPolygonDo";
  const Collision* c = CheckCollision(fn, collision);
  CheckFiniteMatrix(fn, "matrix", matrix);
  CheckPointer(fn, "callback", reinterpret_cast<const void*>(callback));

  // Corner i has x, y, z at +half where bit 0, 1, 2 of i is set. Each face lists its
  // corners counter-clockwise seen from outside the box.
  static constexpr int faces[6][4] = {
      {1, 3, 7, 5}, // +x
      {0, 4, 6, 2}, // -x
      {2, 6, 7, 3}, // +y
      {0, 1, 5, 4}, // -y
      {4, 5, 7, 6}, // +z
      {0, 2, 3, 1}, // -z
  };
  // All corners are worked out before the first callback, which may free the collision.
  double corners[8][3];
  const btVector3& h = c->HalfExtents;
  for (int i = 0; i < 8; ++i) {
    const btVector3 local((i & 1) ? h.x() : -h.x(), (i & 2) ? h.y() : -h.y(),
                          (i & 4) ? h.z() : -h.z());
    const btVector3 p = c->Offset * local; // box frame -> body frame
    for (int k = 0; k < 3; ++k) {
      corners[i][k] =
          p.x() * matrix[k] + p.y() * matrix[4 + k] + p.z() * matrix[8 + k] + matrix[12 + k];
    }
  }
  for (int f = 0; f < 6; ++f) {
    double face[12];
    for (int v = 0; v < 4; ++v) {
      for (int k = 0; k < 3; ++k) {
        face[v * 3 + k] = corners[faces[f][v]][k];
      }
    }
    callback(userData, 4, face, f);
  }
}

// ---- bodies ---------------------------------------------------------------------------------

PNewtonBody NewtonCreateBody(PNewtonWorld world, PNewtonCollision collision) {
  constexpr const char* fn = "NewtonCreateBody";
  World* w = CheckWorld(fn, world);
  Collision* c = CheckCollision(fn, collision);
  if (c->Owner != w) {
    Fail(fn, "collision belongs to another world");
  }
  Body* body = w->Memory.Make<Body>(w, c);
  if (body == nullptr) {
    Fail(fn, "the allocation callback returned null for a body");
  }
  try {
    body->Handle = AddHandle<NewtonBody>(fn, HandleKind::Body, "body", body);
  } catch (...) {
    w->Memory.Destroy(body);
    throw;
  }
  ++c->BodyReferences;
  w->Bodies.PushBack(body);
  w->Pending.PushBack(body);
  w->BodySetChanged();
  return body->Handle;
}

void NewtonDestroyBody(PNewtonWorld world, PNewtonBody body) {
  constexpr const char* fn = "NewtonDestroyBody";
  World* w = CheckWorld(fn, world);
  Body* b = CheckBody(fn, body);
  if (b->Owner != w) {
    Fail(fn, "body belongs to another world");
  }
  RetireBody(b);
  if (w->Busy > 0) {
    w->Doomed.PushBack(b); // freed when the outermost busy call returns
  } else {
    FreeBody(w, b);
  }
}

void NewtonBodySetTransformCallback(PNewtonBody body, NewtonSetTransform callback) {
  CheckBody("NewtonBodySetTransformCallback", body)->TransformCallback = callback;
}

void NewtonBodySetForceAndTorqueCallback(PNewtonBody body, NewtonApplyForceAndTorque callback) {
  CheckBody("NewtonBodySetForceAndTorqueCallback", body)->ForceCallback = callback;
}

void NewtonBodySetForce(PNewtonBody body, const double* force) {
  constexpr const char* fn = "NewtonBodySetForce";
  Body* b = CheckBody(fn, body);
  CheckVector(fn, "force", force);
  // Between steps there is no step for the force to act in. Bullet keeps a sleeping body's
  // force until the end of the next step, and would apply it if the body woke in that step.
  if (!b->Owner->Updating) {
    return;
  }
  b->Rigid.clearForces();
  b->Rigid.applyCentralForce(btVector3(force[0], force[1], force[2]));
}

void NewtonBodySetMassMatrix(PNewtonBody body, double mass, double Ixx, double Iyy, double Izz) {
  constexpr const char* fn = "NewtonBodySetMassMatrix";
  Body* b = CheckBody(fn, body);
  World* w = b->Owner;
  const double values[4] = {mass, Ixx, Iyy, Izz};
  static constexpr const char* names[4] = {"mass", "Ixx", "Iyy", "Izz"};
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(values[i]) || values[i] < 0.0) {
      Fail(fn, std::string(names[i]) + " is " + Number(values[i]) + " (must be finite and >= 0)");
    }
    if (values[i] > 0.0 && values[i] < kMinimumMass) {
      Fail(fn, std::string(names[i]) + " is " + Number(values[i]) + " (must be 0 or at least " +
                   Number(kMinimumMass) + ")");
    }
  }
  const bool makeDynamic = mass > 0.0;
  if (makeDynamic) {
    // Bounds of any orientation stay within sqrt(3) times those of the unrotated shape.
    btTransform identity;
    identity.setIdentity();
    btVector3 min, max;
    b->Rigid.getCollisionShape()->getAabb(identity, min, max);
    const double reach = std::sqrt(3.0) * (max - min).length();
    if (reach >= kBroadphaseDiagonalLimit) {
      Fail(fn, "the body's bounds may reach " + Number(reach) +
                   " across, beyond the dynamic limit of " + Number(kBroadphaseDiagonalLimit) +
                   " (Bullet drops such a body from the simulation); keep it static (mass 0)");
    }
  }
  const bool switching = makeDynamic != b->IsDynamic();
  if (switching) {
    if (b->InBullet) {
      CheckNotUpdating(fn, w); // Bullet's arrays are being walked; a new body is not in them
    }
    // Bullet only takes a new mass class when the body is taken out and put back. It keeps its
    // place; counted as a move all the same, as the body leaves the simulation and comes back.
    w->BodiesMayHaveMoved();
    if (b->InBullet) {
      WakeTouching(w, b->Rigid);
      w->Dynamics.removeRigidBody(&b->Rigid);
    }
    b->Rigid.setLinearVelocity(btVector3(0, 0, 0));
    b->Rigid.setAngularVelocity(btVector3(0, 0, 0));
    b->Rigid.clearForces();
    if (makeDynamic) {
      b->Rigid.setMassProps(mass, btVector3(Ixx, Iyy, Izz));
    } else {
      b->Rigid.setMassProps(0.0, btVector3(0, 0, 0));
    }
    b->Rigid.updateInertiaTensor();
    if (b->InBullet) {
      w->Dynamics.addRigidBody(&b->Rigid);
    }
    if (makeDynamic) {
      w->DynamicBodies.PushBack(b);
      Revive(b);
    } else {
      w->DynamicBodies.Remove(b);
    }
  } else if (makeDynamic) {
    b->Rigid.setMassProps(mass, btVector3(Ixx, Iyy, Izz));
    b->Rigid.updateInertiaTensor();
    b->Rigid.activate(true);
  }
  b->Mass = mass;
  b->Ixx = Ixx;
  b->Iyy = Iyy;
  b->Izz = Izz;
}

void NewtonBodyGetMassMatrix(PNewtonBody body, double* mass, double* Ixx, double* Iyy,
                             double* Izz) {
  constexpr const char* fn = "NewtonBodyGetMassMatrix";
  const Body* b = CheckBody(fn, body);
  CheckPointer(fn, "mass output", mass);
  CheckPointer(fn, "Ixx output", Ixx);
  CheckPointer(fn, "Iyy output", Iyy);
  CheckPointer(fn, "Izz output", Izz);
  *mass = b->Mass;
  *Ixx = b->Ixx;
  *Iyy = b->Iyy;
  *Izz = b->Izz;
}

void NewtonBodySetMatrix(PNewtonBody body, const double* matrix) {
  constexpr const char* fn = "NewtonBodySetMatrix";
  Body* b = CheckBody(fn, body);
  const btTransform transform = CheckPlacement(fn, "matrix", matrix);
  World* w = b->Owner;
  w->BodiesMayHaveMoved();
  b->Column3[0] = matrix[3];
  b->Column3[1] = matrix[7];
  b->Column3[2] = matrix[11];
  if (!b->InBullet) {
    b->Rigid.setCenterOfMassTransform(transform);
    return;
  }
  WakeTouching(w, b->Rigid); // whatever rested on it, or it on, is now unsupported
  b->Rigid.setCenterOfMassTransform(transform);
  // A placed body has jumped: drop the pairs of where it was and let the broadphase find
  // those of where it is now. Left alone, stale pairs keep the narrowphase busy for a while.
  if (btBroadphaseProxy* proxy = b->Rigid.getBroadphaseHandle()) {
    w->Broadphase.getOverlappingPairCache()->removeOverlappingPairsContainingProxy(proxy,
                                                                                   &w->Dispatcher);
  }
  w->Dynamics.updateSingleAabb(&b->Rigid);
  if (b->IsDynamic()) {
    if (!IsFrozen(b)) {
      b->Rigid.activate(true);
    } else if (!w->Bounded || !OutsideWorldBox(w, b)) {
      Revive(b);
    }
  }
}

void NewtonBodyGetMatrix(PNewtonBody body, double* matrix) {
  constexpr const char* fn = "NewtonBodyGetMatrix";
  const Body* b = CheckBody(fn, body);
  CheckPointer(fn, "matrix output", matrix);
  WriteMatrix(b, matrix);
}

int NewtonBodyGetPoses(const PNewtonBody* bodies, int count, double* poses, std::uint8_t* read) {
  constexpr const char* fn = "NewtonBodyGetPoses";
  if (count < 0) {
    Fail(fn, "count is " + std::to_string(count) + " (must be 0 or more)");
  }
  if (count == 0) {
    return 0;
  }
  CheckPointer(fn, "bodies", bodies);
  CheckPointer(fn, "pose output", poses);
  CheckPointer(fn, "read output", read);
  int done = 0;
  for (int i = 0; i < count; ++i) {
    const auto* b = static_cast<const Body*>(Handles().Find(ValueOf(bodies[i]), HandleKind::Body));
    read[i] = b != nullptr ? 1 : 0;
    if (b == nullptr) {
      continue;
    }
    // A btVector3 holds x, y, z (and a spare) one after the other.
    const btTransform& pose = b->Rigid.getWorldTransform();
    double* out = poses + std::size_t{12} * static_cast<std::size_t>(i);
    std::memcpy(out, pose.getOrigin().m_floats, 3 * sizeof(double));
    for (int r = 0; r < 3; ++r) {
      std::memcpy(out + 3 + 3 * r, pose.getBasis()[r].m_floats, 3 * sizeof(double));
    }
    ++done;
  }
  return done;
}

void NewtonBodySetUserData(PNewtonBody body, void* userData) {
  CheckBody("NewtonBodySetUserData", body)->UserData = userData;
}

void* NewtonBodyGetUserData(PNewtonBody body) {
  return CheckBody("NewtonBodyGetUserData", body)->UserData;
}

PNewtonCollision NewtonBodyGetCollision(PNewtonBody body) {
  return CheckBody("NewtonBodyGetCollision", body)->Collider->Handle;
}
