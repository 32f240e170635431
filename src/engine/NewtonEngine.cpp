// The engine layer's functions on Bullet's double-precision dynamics world.
#include "physics/NewtonImport.h"

#include "engine/EngineRecords.h"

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

// ---- handle and argument checks -------------------------------------------------------------

NewtonWorld* checkWorld(const char* function, PNewtonWorld world) {
  if (world == nullptr) {
    fail(function, "world is null");
  }
  if (world->tag != kWorldTag) {
    fail(function, "world is not a live world handle");
  }
  return world;
}

NewtonBody* checkBody(const char* function, PNewtonBody body) {
  if (body == nullptr) {
    fail(function, "body is null");
  }
  if (body->tag != kBodyTag) {
    fail(function, "body is not a live body handle");
  }
  return body;
}

NewtonCollision* checkCollision(const char* function, PNewtonCollision collision) {
  if (collision == nullptr) {
    fail(function, "collision is null");
  }
  if (collision->tag != kCollisionTag) {
    fail(function, "collision is not a live collision handle");
  }
  return collision;
}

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

void checkNotUpdating(const char* function, const NewtonWorld* world) {
  if (world->updating) {
    fail(function, "not allowed while NewtonUpdate runs (called from a body callback)");
  }
}

void checkVector(const char* function, const char* name, const double* v) {
  checkPointer(function, name, v);
  static constexpr const char* axis[3] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    checkFinite(function, std::string(name) + " " + axis[i], v[i]);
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

void bodyBounds(const NewtonBody* body, btVector3& min, btVector3& max) {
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
void wakeTouching(NewtonWorld* world, const btRigidBody& rigid) {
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

void releaseIfUnused(NewtonWorld* world, NewtonCollision* collision) {
  if (!collision->callerHoldsReference && collision->bodyReferences == 0) {
    world->collisions.remove(collision);
    collision->tag = kDeadTag;
    world->memory.destroy(collision);
  }
}

void destroyBody(NewtonWorld* world, NewtonBody* body) {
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
  NewtonCollision* collision = body->collision;
  body->tag = kDeadTag;
  world->memory.destroy(body);
  --collision->bodyReferences;
  releaseIfUnused(world, collision);
}

bool outsideWorldBox(const NewtonWorld* world, const NewtonBody* body) {
  btVector3 min, max;
  bodyBounds(body, min, max);
  return !boxesOverlap(min, max, world->boxMin, world->boxMax);
}

// Stops a dynamic body that left the world box: it keeps its place, gets no more callbacks,
// and nothing wakes it until NewtonBodySetMatrix puts it back inside.
void freeze(NewtonBody* body) {
  body->rigid.setLinearVelocity(btVector3(0, 0, 0));
  body->rigid.setAngularVelocity(btVector3(0, 0, 0));
  body->rigid.forceActivationState(DISABLE_SIMULATION);
}

bool isFrozen(const NewtonBody* body) {
  return body->rigid.getActivationState() == DISABLE_SIMULATION;
}

void revive(NewtonBody* body) {
  body->rigid.forceActivationState(ACTIVE_TAG);
  body->rigid.setDeactivationTime(0);
}

// Runs before every step's integration: each awake dynamic body's force starts from zero and
// its force-and-torque callback sets it.
void beforeStep(btDynamicsWorld* dynamics, btScalar /*timeStep*/) {
  auto* world = static_cast<NewtonWorld*>(dynamics->getWorldUserInfo());
  for (NewtonBody* body = world->dynamicBodies.front(); body != nullptr;
       body = world->dynamicBodies.next(body)) {
    if (!body->rigid.isActive()) {
      continue;
    }
    body->rigid.clearForces();
    if (body->forceCallback != nullptr) {
      try {
        body->forceCallback(body);
      } catch (...) {
        if (!world->callbackError) {
          world->callbackError = std::current_exception();
        }
      }
    }
  }
}

// Hands the bodies made since the last step to Bullet, in the order they were made.
void addPendingBodies(NewtonWorld* world) {
  while (NewtonBody* body = world->pending.front()) {
    world->pending.remove(body);
    world->dynamics.addRigidBody(&body->rigid);
    body->inBullet = true;
  }
}

struct UpdatingScope {
  explicit UpdatingScope(NewtonWorld* w) : world(w) { world->updating = true; }
  ~UpdatingScope() { world->updating = false; }
  UpdatingScope(const UpdatingScope&) = delete;
  UpdatingScope& operator=(const UpdatingScope&) = delete;
  NewtonWorld* world;
};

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

} // namespace engine

NewtonCollision::NewtonCollision(NewtonWorld* owner, const btVector3& half,
                                 const btTransform* offsetTransform)
    : world(owner), halfExtents(half), box(half) {
  offset.setIdentity();
  if (offsetTransform != nullptr) {
    offset = *offsetTransform;
    compound.emplace(false, 1);
    compound->addChildShape(offset, &box);
  }
}

NewtonCollision::~NewtonCollision() = default;

NewtonBody::NewtonBody(NewtonWorld* owner, NewtonCollision* shape)
    : world(owner), collision(shape), rigid([shape] {
        btRigidBody::btRigidBodyConstructionInfo info(0.0, nullptr, shape->shape(),
                                                      btVector3(0, 0, 0));
        info.m_friction = std::sqrt(engine::kContactFriction);
        info.m_restitution = engine::kContactRestitution;
        info.m_linearDamping = engine::kLinearDamping;
        info.m_angularDamping = engine::kAngularDamping;
        info.m_linearSleepingThreshold = engine::kLinearSleepThreshold;
        info.m_angularSleepingThreshold = engine::kAngularSleepThreshold;
        return info;
      }()) {
  rigid.setUserPointer(this);
}

NewtonWorld::NewtonWorld(engine::RecordMemory recordMemory)
    : memory(recordMemory), dispatcher(&configuration),
      dynamics(&dispatcher, &broadphase, &solver, &configuration) {
  dynamics.setGravity(btVector3(0, 0, 0));
  dynamics.setInternalTickCallback(&engine::beforeStep, this, true);
  // Bullet's default, kept on purpose: refreshing every body's bounds each step keeps resting
  // and static bodies in the broadphase's dynamic tree. Left alone, the broadphase moves them
  // to its fixed tree and back as they fall asleep and wake, allocating tree nodes each time.
  dynamics.setForceUpdateAllAabbs(true);
}

NewtonWorld::~NewtonWorld() {
  while (NewtonBody* body = bodies.front()) {
    if (body->inBullet) {
      dynamics.removeRigidBody(&body->rigid);
    } else {
      pending.remove(body);
    }
    bodies.remove(body);
    if (body->isDynamic()) {
      dynamicBodies.remove(body);
    }
    body->tag = engine::kDeadTag;
    memory.destroy(body);
  }
  while (NewtonCollision* collision = collisions.front()) {
    collisions.remove(collision);
    collision->tag = engine::kDeadTag;
    memory.destroy(collision);
  }
  tag = engine::kDeadTag;
}

// ---- world ----------------------------------------------------------------------------------

using namespace engine;

PNewtonWorld NewtonCreate(NewtonAllocMemory allocMemory, NewtonFreeMemory freeMemory) {
  constexpr const char* fn = "NewtonCreate";
  if ((allocMemory == nullptr) != (freeMemory == nullptr)) {
    fail(fn, allocMemory == nullptr ? "free callback given without an allocation callback"
                                    : "allocation callback given without a free callback");
  }
  const RecordMemory memory(allocMemory, freeMemory);
  NewtonWorld* world = memory.make<NewtonWorld>(memory);
  if (world == nullptr) {
    fail(fn, "the allocation callback returned null for the world (" +
                 std::to_string(sizeof(NewtonWorld)) + " bytes)");
  }
  return world;
}

void NewtonDestroy(PNewtonWorld world) {
  constexpr const char* fn = "NewtonDestroy";
  NewtonWorld* w = checkWorld(fn, world);
  checkNotUpdating(fn, w);
  const RecordMemory memory = w->memory;
  memory.destroy(w);
}

void NewtonSetWorldSize(PNewtonWorld world, const double* minPoint, const double* maxPoint) {
  constexpr const char* fn = "NewtonSetWorldSize";
  NewtonWorld* w = checkWorld(fn, world);
  btVector3 min, max;
  readBox(fn, minPoint, maxPoint, min, max);
  w->bounded = true;
  w->boxMin = min;
  w->boxMax = max;
  for (NewtonBody* body = w->dynamicBodies.front(); body != nullptr;
       body = w->dynamicBodies.next(body)) {
    if (isFrozen(body) && !outsideWorldBox(w, body)) {
      revive(body);
    }
  }
}

void NewtonUpdate(PNewtonWorld world, double timestep) {
  constexpr const char* fn = "NewtonUpdate";
  NewtonWorld* w = checkWorld(fn, world);
  // Bullet treats steps within its epsilon of zero as no step at all.
  if (!std::isfinite(timestep) || timestep <= SIMD_EPSILON) {
    fail(fn, "timestep is " + number(timestep) + " (must be finite and > " + number(SIMD_EPSILON) +
                 ")");
  }
  checkNotUpdating(fn, w);
  addPendingBodies(w);
  {
    UpdatingScope scope(w);
    w->callbackError = nullptr;
    w->dynamics.stepSimulation(timestep, 0, timestep);

    for (NewtonBody* body = w->dynamicBodies.front(); body != nullptr;
         body = w->dynamicBodies.next(body)) {
      if (!body->rigid.isActive()) {
        continue;
      }
      if (body->transformCallback != nullptr) {
        double matrix[16];
        body->rigid.getWorldTransform().getOpenGLMatrix(matrix);
        try {
          body->transformCallback(body, matrix);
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
  }
  if (w->callbackError) {
    std::rethrow_exception(std::exchange(w->callbackError, nullptr));
  }
}

void NewtonWorldForEachBodyInAABBDo(PNewtonWorld world, const double* minPoint,
                                    const double* maxPoint, NewtonBodyIterator callback) {
  constexpr const char* fn = "NewtonWorldForEachBodyInAABBDo";
  NewtonWorld* w = checkWorld(fn, world);
  btVector3 min, max;
  readBox(fn, minPoint, maxPoint, min, max);
  checkPointer(fn, "callback", reinterpret_cast<const void*>(callback));
  for (NewtonBody* body = w->bodies.front(); body != nullptr;) {
    NewtonBody* next = w->bodies.next(body); // the callback may destroy the body it gets
    btVector3 bodyMin, bodyMax;
    bodyBounds(body, bodyMin, bodyMax);
    if (boxesOverlap(bodyMin, bodyMax, min, max)) {
      callback(body);
    }
    body = next;
  }
}

// ---- collisions -----------------------------------------------------------------------------

PNewtonCollision NewtonCreateBox(PNewtonWorld world, double dx, double dy, double dz,
                                 const double* offsetMatrix) {
  constexpr const char* fn = "NewtonCreateBox";
  NewtonWorld* w = checkWorld(fn, world);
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
  NewtonCollision* collision =
      w->memory.make<NewtonCollision>(w, btVector3(dx / 2, dy / 2, dz / 2), offsetPointer);
  if (collision == nullptr) {
    fail(fn, "the allocation callback returned null for a collision");
  }
  w->collisions.pushBack(collision);
  return collision;
}

void NewtonReleaseCollision(PNewtonWorld world, PNewtonCollision collision) {
  constexpr const char* fn = "NewtonReleaseCollision";
  NewtonWorld* w = checkWorld(fn, world);
  NewtonCollision* c = checkCollision(fn, collision);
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
  const NewtonCollision* c = checkCollision(fn, collision);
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
  NewtonWorld* w = checkWorld(fn, world);
  NewtonCollision* c = checkCollision(fn, collision);
  if (c->world != w) {
    fail(fn, "collision belongs to another world");
  }
  checkNotUpdating(fn, w);
  NewtonBody* body = w->memory.make<NewtonBody>(w, c);
  if (body == nullptr) {
    fail(fn, "the allocation callback returned null for a body");
  }
  ++c->bodyReferences;
  w->bodies.pushBack(body);
  w->pending.pushBack(body);
  return body;
}

void NewtonDestroyBody(PNewtonWorld world, PNewtonBody body) {
  constexpr const char* fn = "NewtonDestroyBody";
  NewtonWorld* w = checkWorld(fn, world);
  NewtonBody* b = checkBody(fn, body);
  if (b->world != w) {
    fail(fn, "body belongs to another world");
  }
  checkNotUpdating(fn, w);
  destroyBody(w, b);
}

void NewtonBodySetTransformCallback(PNewtonBody body, NewtonSetTransform callback) {
  checkBody("NewtonBodySetTransformCallback", body)->transformCallback = callback;
}

void NewtonBodySetForceAndTorqueCallback(PNewtonBody body, NewtonApplyForceAndTorque callback) {
  checkBody("NewtonBodySetForceAndTorqueCallback", body)->forceCallback = callback;
}

void NewtonBodySetForce(PNewtonBody body, const double* force) {
  constexpr const char* fn = "NewtonBodySetForce";
  NewtonBody* b = checkBody(fn, body);
  checkVector(fn, "force", force);
  b->rigid.clearForces();
  b->rigid.applyCentralForce(btVector3(force[0], force[1], force[2]));
}

void NewtonBodySetMassMatrix(PNewtonBody body, double mass, double Ixx, double Iyy, double Izz) {
  constexpr const char* fn = "NewtonBodySetMassMatrix";
  NewtonBody* b = checkBody(fn, body);
  NewtonWorld* w = b->world;
  const double values[4] = {mass, Ixx, Iyy, Izz};
  static constexpr const char* names[4] = {"mass", "Ixx", "Iyy", "Izz"};
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(values[i]) || values[i] < 0.0) {
      fail(fn, std::string(names[i]) + " is " + number(values[i]) + " (must be finite and >= 0)");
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
    checkNotUpdating(fn, w);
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
  const NewtonBody* b = checkBody(fn, body);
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
  NewtonBody* b = checkBody(fn, body);
  const btTransform transform = checkPlacement(fn, "matrix", matrix);
  NewtonWorld* w = b->world;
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
  const NewtonBody* b = checkBody(fn, body);
  checkPointer(fn, "matrix output", matrix);
  b->rigid.getWorldTransform().getOpenGLMatrix(matrix);
}

void NewtonBodySetUserData(PNewtonBody body, void* userData) {
  checkBody("NewtonBodySetUserData", body)->userData = userData;
}

void* NewtonBodyGetUserData(PNewtonBody body) {
  return checkBody("NewtonBodyGetUserData", body)->userData;
}

PNewtonCollision NewtonBodyGetCollision(PNewtonBody body) {
  return checkBody("NewtonBodyGetCollision", body)->collision;
}
