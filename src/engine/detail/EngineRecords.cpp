// The records' memory, construction and destruction.
#include "engine/detail/EngineRecords.h"

#include "engine/detail/RecordLifetime.h"
#include "engine/detail/ShapeGeometry.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <new>

namespace engine {

// Returns nullptr when the callback gives nothing or the request is too big for it; the heap path
// throws std::bad_alloc instead.
void* RecordMemory::Allocate(std::size_t size, std::size_t align) const {
  if (Alloc == nullptr) {
    return ::operator new(size, std::align_val_t(align));
  }
  // The callback promises no alignment: over-allocate, align, and keep the block's start
  // just before the record.
  const std::size_t total = size + align + sizeof(void*);
  // The callback takes its size as an int, so the cast below would mangle a larger total.
  if (total > static_cast<std::size_t>(INT_MAX)) {
    return nullptr;
  }
  void* raw = Alloc(static_cast<int>(total));
  if (raw == nullptr) {
    return nullptr;
  }
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
  // Rounds up to a multiple of align, which must be a power of two. With align 16 and raw at
  // 0x1004, start is 0x100C and aligned 0x1010; the slot at 0x1008 still lies inside the block.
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
  // Size and align must be those given to Allocate, so that Free is told the same total as Alloc
  // was.
  Free(raw, static_cast<int>(size + align + sizeof(void*)));
}

Collision::Collision(World* owner, const btVector3& half, const btTransform* offsetTransform)
    : Owner(owner), HalfExtents(half), Box(half) {
  Offset.setIdentity();
  CoreOffset.setIdentity();
  if (offsetTransform != nullptr) {
    Offset = *offsetTransform;
    CoreOffset = Offset;
    // The compound keeps a plain pointer to Box, which lives inside this record, so the record
    // must stay where it was built. With a single child a bounds tree would gain nothing, hence
    // false.
    Wrapper.emplace(false, 1);
    Wrapper->addChildShape(Offset, &Box);
  }
}

Collision::Collision(World* owner, ShapeKind kind, const btTransform* offsetTransform)
    : Owner(owner), Kind(kind), Box(btVector3(1, 1, 1)) {
  Offset.setIdentity();
  CoreOffset.setIdentity();
  if (offsetTransform != nullptr) {
    Offset = *offsetTransform;
  }
  OffsetGiven = offsetTransform != nullptr;
}

void Collision::Place(const btTransform* coreShift) {
  // The shift applies first, in the shape's own frame: with an Offset of a quarter turn about z
  // and 5 along x, a shift of (0, 1, 0) puts Core at (4, 0, 0).
  CoreOffset = coreShift != nullptr ? Offset * *coreShift : Offset;
  if (OffsetGiven || coreShift != nullptr) {
    Wrapper.emplace(false, 1);
    Wrapper->addChildShape(CoreOffset, Core.get());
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
        info.m_linearSleepingThreshold = LinearSleepThreshold(SmallestSize(*shape));
        info.m_angularSleepingThreshold = kAngularSleepThreshold;
        return info;
      }()) {
  Rigid.setUserPointer(this);
  const double inscribed = InscribedRadius(*shape);
  if (inscribed > 0.0) {
    SetContinuousCollision(Rigid, inscribed);
  }
}

// Dynamics is handed the addresses of members declared before it, so they are built before it and
// destroyed after it; keep that order in the struct.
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
  // Joints first: they refer to the bodies.
  while (Joint* joint = Joints.Front()) {
    if (joint->InBullet) {
      Dynamics.removeConstraint(joint->Constraint.get());
    }
    Joints.Remove(joint);
    // The handle goes before the memory, so that a lookup cannot lead to a freed record.
    RemoveHandle(joint->Handle);
    Memory.Destroy(joint);
  }
  while (Body* body = Bodies.Front()) {
    if (body->InBullet) {
      Dynamics.removeRigidBody(&body->Rigid);
    } else {
      // A body that has not joined Bullet's world is still linked in Pending.
      Pending.Remove(body);
    }
    Bodies.Remove(body);
    if (body->IsDynamic()) {
      DynamicBodies.Remove(body);
    }
    RemoveHandle(body->Handle);
    Memory.Destroy(body);
  }
  // Collisions go last, because each body's Rigid points at the shape inside its collision.
  while (Collision* collision = Collisions.Front()) {
    Collisions.Remove(collision);
    RemoveHandle(collision->Handle);
    Memory.Destroy(collision);
  }
  RemoveHandle(Handle);
}

} // namespace engine
