// The engine layer's functions on Bullet's double-precision dynamics world.
#include "engine/NewtonImport.h"

#include "engine/EngineRecords.h"
#include "engine/HandleTable.h"

#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>

namespace engine {
namespace {

// ---- messages -------------------------------------------------------------------------------

std::string number(double value) {
  std::array<char, 64> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), result.ptr);
}

[[noreturn]] void fail(const char* function, const std::string& what) {
  throw ENewtonError(std::string(function) + ": " + what);
}

// ---- handles --------------------------------------------------------------------------------

static_assert(sizeof(std::uintptr_t) == sizeof(std::uint64_t),
              "handles are 64-bit numbers carried in pointer-sized values");

template <class Handle> std::uint64_t valueOf(Handle* handle) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
}

template <class Handle> Handle* handleOf(std::uint64_t value) {
  return reinterpret_cast<Handle*>(static_cast<std::uintptr_t>(value));
}

// A new handle for the record; throws when every slot of the table is taken.
template <class Handle>
Handle* addHandle(const char* function, HandleKind kind, const char* what, void* record) {
  const std::uint64_t value = Handles().add(kind, record);
  if (value == 0) {
    fail(function, std::string("no handle left for a new ") + what +
                       " (all 268435456 slots of the handle table are taken)");
  }
  return handleOf<Handle>(value);
}

template <class Handle> void removeHandle(Handle*& handle) {
  if (handle != nullptr) {
    Handles().remove(valueOf(handle));
    handle = nullptr;
  }
}

// The checks read nothing through the caller's value: it is looked up in the handle table.
World* checkWorld(const char* function, PNewtonWorld world) {
  if (world == nullptr) {
    fail(function, "world is null");
  }
  auto* record = static_cast<World*>(Handles().find(valueOf(world), HandleKind::world));
  if (record == nullptr) {
    fail(function, "world is not a live world handle");
  }
  return record;
}

Body* checkBody(const char* function, PNewtonBody body) {
  if (body == nullptr) {
    fail(function, "body is null");
  }
  auto* record = static_cast<Body*>(Handles().find(valueOf(body), HandleKind::body));
  if (record == nullptr) {
    fail(function, "body is not a live body handle");
  }
  return record;
}

Collision* checkCollision(const char* function, PNewtonCollision collision) {
  if (collision == nullptr) {
    fail(function, "collision is null");
  }
  auto* record = static_cast<Collision*>(Handles().find(valueOf(collision), HandleKind::collision));
  if (record == nullptr) {
    fail(function, "collision is not a live collision handle");
  }
  return record;
}

// ---- argument checks ------------------------------------------------------------------------

void checkPointer(const char* function, const char* name, const void* pointer) {
  if (pointer == nullptr) {
    fail(function, std::string(name) + " is null");
  }
}

void checkFinite(const char* function, const std::string& name, double value) {
  if (!std::isfinite(value)) {
    fail(function, name + " is " + number(value) + " (must be finite)");
  }
}

void checkNotUpdating(const char* function, const World* world) {
  if (world->updating) {
    fail(function, "not allowed while NewtonUpdate runs (called from a body callback)");
  }
}

void checkVector(const char* function, const char* name, const double* v) {
  checkPointer(function, name, v);
  static constexpr const char* axis[3] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(v[i])) { // the message is only built when needed: this runs every step
      checkFinite(function, std::string(name) + " " + axis[i], v[i]);
    }
  }
}

void checkFiniteMatrix(const char* function, const char* name, const double* m) {
  checkPointer(function, name, m);
  for (int i = 0; i < 16; ++i) {
    if (!std::isfinite(m[i])) {
      fail(function, std::string(name) + " element [" + std::to_string(i / 4) + "][" +
                         std::to_string(i % 4) + "] is " + number(m[i]) + " (must be finite)");
    }
  }
}

// A placement matrix: finite, rows 0-2 an orthonormal right-handed basis (within 1e-6),
// column 3 = (0, 0, 0, 1). Anything else would be a shear, a scale or a mirror that a rigid
// body cannot take.
btTransform checkPlacement(const char* function, const char* name, const double* m) {
  checkFiniteMatrix(function, name, m);
  for (int r = 0; r < 4; ++r) {
    const double expected = r == 3 ? 1.0 : 0.0;
    if (m[r * 4 + 3] != expected) {
      fail(function, std::string(name) + " element [" + std::to_string(r) + "][3] is " +
                         number(m[r * 4 + 3]) + " (must be " + number(expected) + ")");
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
        fail(function, std::string(name) + " rows 0-2 are not an orthonormal basis (row " +
                           std::to_string(i) + " . row " + std::to_string(j) + " is " +
                           number(dot) + ", must be " + number(expected) + ")");
      }
    }
  }
  const double determinant = rows[0].dot(rows[1].cross(rows[2]));
  if (determinant < 0.0) {
    fail(function, std::string(name) + " rows 0-2 form a mirrored basis (determinant " +
                       number(determinant) + ", must be 1)");
  }
  btTransform transform;
  transform.setFromOpenGLMatrix(m);
  return transform;
}

// ---- helpers --------------------------------------------------------------------------------

void bodyBounds(const Body* body, btVector3& min, btVector3& max) {
  body->rigid.getCollisionShape()->getAabb(body->rigid.getWorldTransform(), min, max);
}

bool boxesOverlap(const btVector3& aMin, const btVector3& aMax, const btVector3& bMin,
                  const btVector3& bMax) {
  return aMin.x() <= bMax.x() && aMax.x() >= bMin.x() && aMin.y() <= bMax.y() &&
         aMax.y() >= bMin.y() && aMin.z() <= bMax.z() && aMax.z() >= bMin.z();
}

// Two corners in any order, NaN refused, infinities allowed (an unbounded side).
void readBox(const char* function, const double* p0, const double* p1, btVector3& min,
             btVector3& max) {
  checkPointer(function, "min corner", p0);
  checkPointer(function, "max corner", p1);
  static constexpr const char* axis[3] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    if (std::isnan(p0[i])) {
      fail(function, std::string("min corner ") + axis[i] + " is nan");
    }
    if (std::isnan(p1[i])) {
      fail(function, std::string("max corner ") + axis[i] + " is nan");
    }
    min[i] = std::fmin(p0[i], p1[i]);
    max[i] = std::fmax(p0[i], p1[i]);
  }
}

// Wakes every dynamic body that has a contact manifold with this one: the bodies resting on
// it, and those it rests on. Sleeping bodies keep their manifolds, so this finds them.
void wakeTouching(World* world, const btRigidBody& rigid) {
  const int count = world->dispatcher.getNumManifolds();
  for (int i = 0; i < count; ++i) {
    const btPersistentManifold* manifold = world->dispatcher.getManifoldByIndexInternal(i);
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

void releaseIfUnused(World* world, Collision* collision) {
  if (!collision->callerHoldsReference && collision->bodyReferences == 0) {
    removeHandle(collision->handle);
    world->collisions.remove(collision);
    world->memory.destroy(collision);
  }
}

// The handle dies and the body gets no more callbacks; the record may stay a while.
void retireBody(Body* body) {
  removeHandle(body->handle);
  body->alive = false;
}

// Takes the body out of Bullet and the world, wakes what touched it, frees it and drops its
// reference to its collision. Its handle is already dead.
void freeBody(World* world, Body* body) {
  if (body->inBullet) {
    wakeTouching(world, body->rigid);
    world->dynamics.removeRigidBody(&body->rigid);
  } else {
    world->pending.remove(body);
  }
  world->bodies.remove(body);
  if (body->isDynamic()) {
    world->dynamicBodies.remove(body);
  }
  Collision* collision = body->collision;
  world->memory.destroy(body);
  --collision->bodyReferences;
  releaseIfUnused(world, collision);
}

// Every handle of the world dies at once: its own, its bodies' and its collisions'.
void retireWorld(World* world) {
  removeHandle(world->handle);
  for (Body* body = world->bodies.front(); body != nullptr; body = world->bodies.next(body)) {
    retireBody(body);
  }
  for (Collision* collision = world->collisions.front(); collision != nullptr;
       collision = world->collisions.next(collision)) {
    removeHandle(collision->handle);
  }
  world->dying = true;
}

void freeWorld(World* world) {
  const RecordMemory memory = world->memory;
  memory.destroy(world);
}

// Carries out what was asked while the world was busy: frees it, or the bodies destroyed.
void settle(World* world) {
  if (world->dying) {
    freeWorld(world);
    return;
  }
  while (Body* body = world->doomed.front()) {
    world->doomed.remove(body);
    freeBody(world, body);
  }
}

// Marks the world busy for a NewtonUpdate or a query (they nest); when the outermost one ends,
// the destructions requested meanwhile are carried out, possibly freeing the world itself.
class BusyScope {
public:
  BusyScope(World* world, bool update) : world_(world), update_(update) {
    ++world_->busy;
    if (update_) {
      world_->updating = true;
    }
  }
  ~BusyScope() {
    if (update_) {
      world_->updating = false;
    }
    if (--world_->busy == 0) {
      settle(world_);
    }
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

private:
  World* world_;
  bool update_;
};

// The body's matrix as Bullet holds it, with column 3 as last placed.
void writeMatrix(const Body* body, double* matrix) {
  body->rigid.getWorldTransform().getOpenGLMatrix(matrix);
  matrix[3] = body->column3[0];
  matrix[7] = body->column3[1];
  matrix[11] = body->column3[2];
}

bool outsideWorldBox(const World* world, const Body* body) {
  btVector3 min, max;
  bodyBounds(body, min, max);
  return !boxesOverlap(min, max, world->boxMin, world->boxMax);
}

// Stops a dynamic body that left the world box: it keeps its place, gets no more callbacks,
// and nothing wakes it until NewtonBodySetMatrix puts it back inside.
void freeze(Body* body) {
  body->rigid.setLinearVelocity(btVector3(0, 0, 0));
  body->rigid.setAngularVelocity(btVector3(0, 0, 0));
  body->rigid.forceActivationState(DISABLE_SIMULATION);
}

bool isFrozen(const Body* body) {
  return body->rigid.getActivationState() == DISABLE_SIMULATION;
}

void revive(Body* body) {
  body->rigid.forceActivationState(ACTIVE_TAG);
  body->rigid.setDeactivationTime(0);
}

// Runs before every step's integration: each awake dynamic body's force starts from zero and
// its force-and-torque callback sets it.
void beforeStep(btDynamicsWorld* dynamics, btScalar /*timeStep*/) {
  auto* world = static_cast<World*>(dynamics->getWorldUserInfo());
  // A callback may destroy bodies or the world: that is deferred, so the list stays intact,
  // and a destroyed body is skipped.
  for (Body* body = world->dynamicBodies.front(); body != nullptr;
       body = world->dynamicBodies.next(body)) {
    // A body made during this step joins Bullet at the next one.
    if (!body->alive || !body->inBullet || !body->rigid.isActive()) {
      continue;
    }
    body->rigid.clearForces();
    if (body->forceCallback != nullptr) {
      try {
        body->forceCallback(body->handle);
      } catch (...) {
        if (!world->callbackError) {
          world->callbackError = std::current_exception();
        }
      }
    }
  }
}

// Hands the bodies made since the last step to Bullet, in the order they were made.
void addPendingBodies(World* world) {
  while (Body* body = world->pending.front()) {
    world->pending.remove(body);
    world->dynamics.addRigidBody(&body->rigid);
    body->inBullet = true;
  }
}

} // namespace

// ---- records --------------------------------------------------------------------------------

void* RecordMemory::allocate(std::size_t size, std::size_t align) const {
  if (alloc_ == nullptr) {
    return ::operator new(size, std::align_val_t(align));
  }
  // The callback promises no alignment: over-allocate, align, and keep the block's start
  // just before the record.
  const std::size_t total = size + align + sizeof(void*);
  if (total > static_cast<std::size_t>(INT_MAX)) {
    return nullptr;
  }
  void* raw = alloc_(static_cast<int>(total));
  if (raw == nullptr) {
    return nullptr;
  }
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
  const std::uintptr_t aligned = (start + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
  reinterpret_cast<void**>(aligned)[-1] = raw;
  return reinterpret_cast<void*>(aligned);
}

void RecordMemory::deallocate(void* p, std::size_t size, std::size_t align) const {
  if (free_ == nullptr) {
    ::operator delete(p, size, std::align_val_t(align));
    return;
  }
  void* raw = static_cast<void**>(p)[-1];
  free_(raw, static_cast<int>(size + align + sizeof(void*)));
}

Collision::Collision(World* owner, const btVector3& half, const btTransform* offsetTransform)
    : world(owner), halfExtents(half), box(half) {
  offset.setIdentity();
  if (offsetTransform != nullptr) {
    offset = *offsetTransform;
    compound.emplace(false, 1);
    compound->addChildShape(offset, &box);
  }
}

Collision::~Collision() = default;

Body::Body(World* owner, Collision* shape)
    : world(owner), collision(shape), rigid([shape] {
        btRigidBody::btRigidBodyConstructionInfo info(0.0, nullptr, shape->shape(),
                                                      btVector3(0, 0, 0));
        info.m_friction = std::sqrt(kContactFriction);
        info.m_restitution = kContactRestitution;
        info.m_linearDamping = kLinearDamping;
        info.m_angularDamping = kAngularDamping;
        info.m_linearSleepingThreshold = kLinearSleepThreshold;
        info.m_angularSleepingThreshold = kAngularSleepThreshold;
        return info;
      }()) {
  rigid.setUserPointer(this);
}

World::World(RecordMemory recordMemory)
    : memory(recordMemory), dispatcher(&configuration),
      dynamics(&dispatcher, &broadphase, &solver, &configuration) {
  dynamics.setGravity(btVector3(0, 0, 0));
  dynamics.setInternalTickCallback(&beforeStep, this, true);
  // Bullet's default, kept on purpose: refreshing every body's bounds each step keeps resting
  // and static bodies in the broadphase's dynamic tree. Left alone, the broadphase moves them
  // to its fixed tree and back as they fall asleep and wake, allocating tree nodes each time.
  dynamics.setForceUpdateAllAabbs(true);
}

World::~World() {
  while (Body* body = bodies.front()) {
    if (body->inBullet) {
      dynamics.removeRigidBody(&body->rigid);
    } else {
      pending.remove(body);
    }
    bodies.remove(body);
    if (body->isDynamic()) {
      dynamicBodies.remove(body);
    }
    removeHandle(body->handle);
    memory.destroy(body);
  }
  while (Collision* collision = collisions.front()) {
    collisions.remove(collision);
    removeHandle(collision->handle);
    memory.destroy(collision);
  }
  removeHandle(handle);
}

} // namespace engine

// ---- world ----------------------------------------------------------------------------------

using namespace engine;

PNewtonWorld NewtonCreate(NewtonAllocMemory allocMemory, NewtonFreeMemory freeMemory) {
  constexpr const char* fn = "NewtonCreate";
  if ((allocMemory == nullptr) != (freeMemory == nullptr)) {
    fail(fn, allocMemory == nullptr ? "free callback given without an allocation callback"
                                    : "allocation callback given without a free callback");
  }
  const RecordMemory memory(allocMemory, freeMemory);
  World* world = memory.make<World>(memory);
  if (world == nullptr) {
    fail(fn, "the allocation callback returned null for the world (" +
                 std::to_string(sizeof(World)) + " bytes)");
  }
  try {
    world->handle = addHandle<NewtonWorld>(fn, HandleKind::world, "world", world);
  } catch (...) {
    memory.destroy(world);
    throw;
  }
  return world->handle;
}

void NewtonDestroy(PNewtonWorld world) {
  World* w = checkWorld("NewtonDestroy", world);
  retireWorld(w);
  if (w->busy == 0) {
    freeWorld(w);
  }
}

void NewtonSetWorldSize(PNewtonWorld world, const double* minPoint, const double* maxPoint) {
  constexpr const char* fn = "NewtonSetWorldSize";
  World* w = checkWorld(fn, world);
  btVector3 min, max;
  readBox(fn, minPoint, maxPoint, min, max);
  w->bounded = true;
  w->boxMin = min;
  w->boxMax = max;
  for (Body* body = w->dynamicBodies.front(); body != nullptr; body = w->dynamicBodies.next(body)) {
    if (isFrozen(body) && !outsideWorldBox(w, body)) {
      revive(body);
    }
  }
}

void NewtonUpdate(PNewtonWorld world, double timestep) {
  constexpr const char* fn = "NewtonUpdate";
  World* w = checkWorld(fn, world);
  // Bullet treats steps within its epsilon of zero as no step at all.
  if (!std::isfinite(timestep) || timestep <= SIMD_EPSILON) {
    fail(fn, "timestep is " + number(timestep) + " (must be finite and > " + number(SIMD_EPSILON) +
                 ")");
  }
  checkNotUpdating(fn, w);
  if (w->busy > 0) {
    fail(fn, "not allowed while a query of this world runs (called from a query callback)");
  }
  addPendingBodies(w);
  std::exception_ptr error;
  {
    BusyScope scope(w, true);
    w->callbackError = nullptr;
    w->dynamics.stepSimulation(timestep, 0, timestep);

    for (Body* body = w->dynamicBodies.front(); body != nullptr;
         body = w->dynamicBodies.next(body)) {
      if (!body->alive || !body->inBullet || !body->rigid.isActive()) {
        continue;
      }
      if (body->transformCallback != nullptr) {
        double matrix[16];
        writeMatrix(body, matrix);
        try {
          body->transformCallback(body->handle, matrix);
        } catch (...) {
          if (!w->callbackError) {
            w->callbackError = std::current_exception();
          }
        }
      }
      // The broadphase's bounds are those this step's collision pass saw, one move behind:
      // close enough for a body that has left the box, and they cost nothing to read.
      if (w->bounded) {
        const btBroadphaseProxy* proxy = body->rigid.getBroadphaseHandle();
        if (!boxesOverlap(proxy->m_aabbMin, proxy->m_aabbMax, w->boxMin, w->boxMax)) {
          freeze(body);
        }
      }
    }
    error = std::exchange(w->callbackError, nullptr);
  } // a world destroyed during the step is freed here: `w` is not used after this point
  if (error) {
    std::rethrow_exception(error);
  }
}

void NewtonWorldForEachBodyInAABBDo(PNewtonWorld world, const double* minPoint,
                                    const double* maxPoint, NewtonBodyIterator callback) {
  constexpr const char* fn = "NewtonWorldForEachBodyInAABBDo";
  World* w = checkWorld(fn, world);
  btVector3 min, max;
  readBox(fn, minPoint, maxPoint, min, max);
  checkPointer(fn, "callback", reinterpret_cast<const void*>(callback));
  BusyScope scope(w, false);
  // While the world is busy no body leaves the list, so the next one is always there. Bodies
  // made by the callbacks join after `last` and are not visited; destroyed ones are skipped.
  Body* const last = w->bodies.back();
  for (Body* body = w->bodies.front(); body != nullptr; body = w->bodies.next(body)) {
    if (body->alive) {
      btVector3 bodyMin, bodyMax;
      bodyBounds(body, bodyMin, bodyMax);
      if (boxesOverlap(bodyMin, bodyMax, min, max)) {
        callback(body->handle);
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
  World* w = checkWorld(fn, world);
  const double size[3] = {dx, dy, dz};
  static constexpr const char* axis[3] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(size[i]) || size[i] <= 0.0) {
      fail(fn,
           std::string("size ") + axis[i] + " is " + number(size[i]) + " (must be finite and > 0)");
    }
  }
  btTransform offset;
  const btTransform* offsetPointer = nullptr;
  if (offsetMatrix != nullptr) {
    offset = checkPlacement(fn, "offset matrix", offsetMatrix);
    offsetPointer = &offset;
  }
  Collision* collision =
      w->memory.make<Collision>(w, btVector3(dx / 2, dy / 2, dz / 2), offsetPointer);
  if (collision == nullptr) {
    fail(fn, "the allocation callback returned null for a collision");
  }
  try {
    collision->handle =
        addHandle<NewtonCollision>(fn, HandleKind::collision, "collision", collision);
  } catch (...) {
    w->memory.destroy(collision);
    throw;
  }
  w->collisions.pushBack(collision);
  return collision->handle;
}

void NewtonReleaseCollision(PNewtonWorld world, PNewtonCollision collision) {
  constexpr const char* fn = "NewtonReleaseCollision";
  World* w = checkWorld(fn, world);
  Collision* c = checkCollision(fn, collision);
  if (c->world != w) {
    fail(fn, "collision belongs to another world");
  }
  if (!c->callerHoldsReference) {
    fail(fn, "collision's creator reference was already released");
  }
  c->callerHoldsReference = false;
  releaseIfUnused(w, c);
}

void NewtonCollisionForEachPolygonDo(PNewtonCollision collision, const double* matrix,
                                     NewtonCollisionIterator callback, void* userData) {
  constexpr const char* fn = "NewtonCollisionForEachPolygonDo";
  const Collision* c = checkCollision(fn, collision);
  checkFiniteMatrix(fn, "matrix", matrix);
  checkPointer(fn, "callback", reinterpret_cast<const void*>(callback));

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
  const btVector3& h = c->halfExtents;
  for (int i = 0; i < 8; ++i) {
    const btVector3 local((i & 1) ? h.x() : -h.x(), (i & 2) ? h.y() : -h.y(),
                          (i & 4) ? h.z() : -h.z());
    const btVector3 p = c->offset * local; // box frame -> body frame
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
  World* w = checkWorld(fn, world);
  Collision* c = checkCollision(fn, collision);
  if (c->world != w) {
    fail(fn, "collision belongs to another world");
  }
  Body* body = w->memory.make<Body>(w, c);
  if (body == nullptr) {
    fail(fn, "the allocation callback returned null for a body");
  }
  try {
    body->handle = addHandle<NewtonBody>(fn, HandleKind::body, "body", body);
  } catch (...) {
    w->memory.destroy(body);
    throw;
  }
  ++c->bodyReferences;
  w->bodies.pushBack(body);
  w->pending.pushBack(body);
  return body->handle;
}

void NewtonDestroyBody(PNewtonWorld world, PNewtonBody body) {
  constexpr const char* fn = "NewtonDestroyBody";
  World* w = checkWorld(fn, world);
  Body* b = checkBody(fn, body);
  if (b->world != w) {
    fail(fn, "body belongs to another world");
  }
  retireBody(b);
  if (w->busy > 0) {
    w->doomed.pushBack(b); // freed when the outermost busy call returns
  } else {
    freeBody(w, b);
  }
}

void NewtonBodySetTransformCallback(PNewtonBody body, NewtonSetTransform callback) {
  checkBody("NewtonBodySetTransformCallback", body)->transformCallback = callback;
}

void NewtonBodySetForceAndTorqueCallback(PNewtonBody body, NewtonApplyForceAndTorque callback) {
  checkBody("NewtonBodySetForceAndTorqueCallback", body)->forceCallback = callback;
}

void NewtonBodySetForce(PNewtonBody body, const double* force) {
  constexpr const char* fn = "NewtonBodySetForce";
  Body* b = checkBody(fn, body);
  checkVector(fn, "force", force);
  b->rigid.clearForces();
  b->rigid.applyCentralForce(btVector3(force[0], force[1], force[2]));
}

void NewtonBodySetMassMatrix(PNewtonBody body, double mass, double Ixx, double Iyy, double Izz) {
  constexpr const char* fn = "NewtonBodySetMassMatrix";
  Body* b = checkBody(fn, body);
  World* w = b->world;
  const double values[4] = {mass, Ixx, Iyy, Izz};
  static constexpr const char* names[4] = {"mass", "Ixx", "Iyy", "Izz"};
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(values[i]) || values[i] < 0.0) {
      fail(fn, std::string(names[i]) + " is " + number(values[i]) + " (must be finite and >= 0)");
    }
    if (values[i] > 0.0 && values[i] < kMinimumMass) {
      fail(fn, std::string(names[i]) + " is " + number(values[i]) + " (must be 0 or at least " +
                   number(kMinimumMass) + ")");
    }
  }
  const bool makeDynamic = mass > 0.0;
  if (makeDynamic) {
    // Bounds of any orientation stay within sqrt(3) times those of the unrotated shape.
    btTransform identity;
    identity.setIdentity();
    btVector3 min, max;
    b->rigid.getCollisionShape()->getAabb(identity, min, max);
    const double reach = std::sqrt(3.0) * (max - min).length();
    if (reach >= kBroadphaseDiagonalLimit) {
      fail(fn, "the body's bounds may reach " + number(reach) +
                   " across, beyond the dynamic limit of " + number(kBroadphaseDiagonalLimit) +
                   " (Bullet drops such a body from the simulation); keep it static (mass 0)");
    }
  }
  const bool switching = makeDynamic != b->isDynamic();
  if (switching) {
    if (b->inBullet) {
      checkNotUpdating(fn, w); // Bullet's arrays are being walked; a new body is not in them
    }
    // Bullet only takes a new mass class when the body is taken out and put back.
    if (b->inBullet) {
      wakeTouching(w, b->rigid);
      w->dynamics.removeRigidBody(&b->rigid);
    }
    b->rigid.setLinearVelocity(btVector3(0, 0, 0));
    b->rigid.setAngularVelocity(btVector3(0, 0, 0));
    b->rigid.clearForces();
    if (makeDynamic) {
      b->rigid.setMassProps(mass, btVector3(Ixx, Iyy, Izz));
    } else {
      b->rigid.setMassProps(0.0, btVector3(0, 0, 0));
    }
    b->rigid.updateInertiaTensor();
    if (b->inBullet) {
      w->dynamics.addRigidBody(&b->rigid);
    }
    if (makeDynamic) {
      w->dynamicBodies.pushBack(b);
      revive(b);
    } else {
      w->dynamicBodies.remove(b);
    }
  } else if (makeDynamic) {
    b->rigid.setMassProps(mass, btVector3(Ixx, Iyy, Izz));
    b->rigid.updateInertiaTensor();
    b->rigid.activate(true);
  }
  b->mass = mass;
  b->Ixx = Ixx;
  b->Iyy = Iyy;
  b->Izz = Izz;
}

void NewtonBodyGetMassMatrix(PNewtonBody body, double* mass, double* Ixx, double* Iyy,
                             double* Izz) {
  constexpr const char* fn = "NewtonBodyGetMassMatrix";
  const Body* b = checkBody(fn, body);
  checkPointer(fn, "mass output", mass);
  checkPointer(fn, "Ixx output", Ixx);
  checkPointer(fn, "Iyy output", Iyy);
  checkPointer(fn, "Izz output", Izz);
  *mass = b->mass;
  *Ixx = b->Ixx;
  *Iyy = b->Iyy;
  *Izz = b->Izz;
}

void NewtonBodySetMatrix(PNewtonBody body, const double* matrix) {
  constexpr const char* fn = "NewtonBodySetMatrix";
  Body* b = checkBody(fn, body);
  const btTransform transform = checkPlacement(fn, "matrix", matrix);
  World* w = b->world;
  b->column3[0] = matrix[3];
  b->column3[1] = matrix[7];
  b->column3[2] = matrix[11];
  if (!b->inBullet) {
    b->rigid.setCenterOfMassTransform(transform);
    return;
  }
  wakeTouching(w, b->rigid); // whatever rested on it, or it on, is now unsupported
  b->rigid.setCenterOfMassTransform(transform);
  // A placed body has jumped: drop the pairs of where it was and let the broadphase find
  // those of where it is now. Left alone, stale pairs keep the narrowphase busy for a while.
  if (btBroadphaseProxy* proxy = b->rigid.getBroadphaseHandle()) {
    w->broadphase.getOverlappingPairCache()->removeOverlappingPairsContainingProxy(proxy,
                                                                                   &w->dispatcher);
  }
  w->dynamics.updateSingleAabb(&b->rigid);
  if (b->isDynamic()) {
    if (!isFrozen(b)) {
      b->rigid.activate(true);
    } else if (!w->bounded || !outsideWorldBox(w, b)) {
      revive(b);
    }
  }
}

void NewtonBodyGetMatrix(PNewtonBody body, double* matrix) {
  constexpr const char* fn = "NewtonBodyGetMatrix";
  const Body* b = checkBody(fn, body);
  checkPointer(fn, "matrix output", matrix);
  writeMatrix(b, matrix);
}

void NewtonBodySetUserData(PNewtonBody body, void* userData) {
  checkBody("NewtonBodySetUserData", body)->userData = userData;
}

void* NewtonBodyGetUserData(PNewtonBody body) {
  return checkBody("NewtonBodyGetUserData", body)->userData;
}

PNewtonCollision NewtonBodyGetCollision(PNewtonBody body) {
  return checkBody("NewtonBodyGetCollision", body)->collision->handle;
}
