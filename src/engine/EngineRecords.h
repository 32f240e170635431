// The records behind the engine layer's opaque handles, built on Bullet's double-precision
// dynamics world. Only the engine's own sources include this header.
#pragma once

#include "physics/NewtonImport_Types.h"

#include <btBulletDynamicsCommon.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

static_assert(std::is_same_v<btScalar, double>,
              "Bullet must be the double-precision build (BT_USE_DOUBLE_PRECISION): a float "
              "btScalar would silently misread every vector and matrix of the engine layer");

namespace engine {

// Every handle carries one of these, so a handle of the wrong kind, or one already
// destroyed whose memory has not been reused, is refused instead of misread.
inline constexpr std::uint32_t kWorldTag = 0x574c4421;     // "WLD!"
inline constexpr std::uint32_t kBodyTag = 0x424f4421;      // "BOD!"
inline constexpr std::uint32_t kCollisionTag = 0x434f4c21; // "COL!"
inline constexpr std::uint32_t kDeadTag = 0xdeadbeef;

// Contact material shared by every pair of bodies: Coulomb friction 0.8 and restitution 0
// (bodies land without rebound). Bullet combines two bodies' values by multiplying them, so
// each body carries the square root of the contact friction.
inline constexpr double kContactFriction = 0.8;
inline constexpr double kContactRestitution = 0.0;
// Angular damping: the angular velocity keeps (1 - 0.2)^t of itself over t seconds. Without
// it a box left standing on its end rocks on its edges for far longer than half a minute.
// There is no linear damping, so free flight follows the forces exactly.
inline constexpr double kLinearDamping = 0.0;
inline constexpr double kAngularDamping = 0.2;
// A body sleeps once it has moved slower than this for Bullet's deactivation time (2 s).
// Bullet's defaults (0.8 and 1.0) put a box to sleep while it is still balanced on an edge.
inline constexpr double kLinearSleepThreshold = 0.1;   // units per second
inline constexpr double kAngularSleepThreshold = 0.05; // radians per second
// Bullet takes a dynamic body out of the simulation once its bounds' diagonal reaches 1e6.
inline constexpr double kBroadphaseDiagonalLimit = 1.0e6;

// Allocation of the layer's own records, through the world's callbacks or the C++ heap.
class RecordMemory {
public:
  RecordMemory() = default;
  RecordMemory(NewtonAllocMemory alloc, NewtonFreeMemory release) : alloc_(alloc), free_(release) {}

  // Builds a T in memory from the callbacks (or the heap); nullptr when the callback
  // returns nothing.
  template <class T, class... Args> T* make(Args&&... args) const {
    void* raw = allocate(sizeof(T), alignof(T));
    if (raw == nullptr) {
      return nullptr;
    }
    try {
      return ::new (raw) T(std::forward<Args>(args)...);
    } catch (...) {
      deallocate(raw, sizeof(T), alignof(T));
      throw;
    }
  }

  template <class T> void destroy(T* object) const {
    if (object != nullptr) {
      object->~T();
      deallocate(object, sizeof(T), alignof(T));
    }
  }

private:
  void* allocate(std::size_t size, std::size_t align) const;
  void deallocate(void* p, std::size_t size, std::size_t align) const;

  NewtonAllocMemory alloc_ = nullptr;
  NewtonFreeMemory free_ = nullptr;
};

// Links of an intrusive doubly linked list: adding and removing allocate nothing.
template <class T> struct ListLink {
  T* prev = nullptr;
  T* next = nullptr;
};

template <class T, ListLink<T> T::*Link> class IntrusiveList {
public:
  T* front() const { return head_; }
  static T* next(const T* item) { return (item->*Link).next; }
  bool empty() const { return head_ == nullptr; }

  void pushBack(T* item) {
    ListLink<T>& link = item->*Link;
    link.prev = tail_;
    link.next = nullptr;
    if (tail_ != nullptr) {
      (tail_->*Link).next = item;
    } else {
      head_ = item;
    }
    tail_ = item;
  }

  void remove(T* item) {
    ListLink<T>& link = item->*Link;
    if (link.prev != nullptr) {
      (link.prev->*Link).next = link.next;
    } else {
      head_ = link.next;
    }
    if (link.next != nullptr) {
      (link.next->*Link).prev = link.prev;
    } else {
      tail_ = link.prev;
    }
    link.prev = link.next = nullptr;
  }

private:
  T* head_ = nullptr;
  T* tail_ = nullptr;
};

} // namespace engine

// A box collision, shared by reference between its creator and the bodies built on it.
struct NewtonCollision {
  NewtonCollision(NewtonWorld* owner, const btVector3& half, const btTransform* offsetTransform);
  ~NewtonCollision();
  NewtonCollision(const NewtonCollision&) = delete;
  NewtonCollision& operator=(const NewtonCollision&) = delete;

  btCollisionShape* shape() {
    return compound ? static_cast<btCollisionShape*>(&*compound)
                    : static_cast<btCollisionShape*>(&box);
  }

  std::uint32_t tag = engine::kCollisionTag;
  NewtonWorld* world;
  engine::ListLink<NewtonCollision> worldLink;
  bool callerHoldsReference =
      true;               // NewtonCreateBox's reference, dropped by NewtonReleaseCollision
  int bodyReferences = 0; // one per body built on this shape
  btVector3 halfExtents;
  btTransform offset; // box frame within the body frame
  btBoxShape box;
  std::optional<btCompoundShape> compound; // only for a box placed off the body's centre
};

// A rigid body. Created static (mass 0); NewtonBodySetMassMatrix makes it dynamic.
struct NewtonBody {
  NewtonBody(NewtonWorld* owner, NewtonCollision* shape);
  NewtonBody(const NewtonBody&) = delete;
  NewtonBody& operator=(const NewtonBody&) = delete;

  bool isDynamic() const { return !rigid.isStaticObject(); }

  std::uint32_t tag = engine::kBodyTag;
  NewtonWorld* world;
  NewtonCollision* collision;
  engine::ListLink<NewtonBody> allLink;     // every body of the world, in creation order
  engine::ListLink<NewtonBody> dynamicLink; // dynamic bodies only
  engine::ListLink<NewtonBody> pendingLink; // made but not yet handed to Bullet
  bool inBullet = false;
  void* userData = nullptr;
  NewtonApplyForceAndTorque forceCallback = nullptr;
  NewtonSetTransform transformCallback = nullptr;
  double mass = 0.0; // the values last given to NewtonBodySetMassMatrix, returned unchanged
  double Ixx = 0.0;
  double Iyy = 0.0;
  double Izz = 0.0;
  btRigidBody rigid;
};

// A world: Bullet's discrete dynamics world with a dynamic-tree broadphase, no gravity of its
// own, and the bodies and collisions made in it.
struct NewtonWorld {
  explicit NewtonWorld(engine::RecordMemory recordMemory);
  ~NewtonWorld();
  NewtonWorld(const NewtonWorld&) = delete;
  NewtonWorld& operator=(const NewtonWorld&) = delete;

  std::uint32_t tag = engine::kWorldTag;
  engine::RecordMemory memory;
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher;
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld dynamics;

  engine::IntrusiveList<NewtonBody, &NewtonBody::allLink> bodies;
  engine::IntrusiveList<NewtonBody, &NewtonBody::dynamicLink> dynamicBodies;
  engine::IntrusiveList<NewtonCollision, &NewtonCollision::worldLink> collisions;
  // New bodies join Bullet's world at the next step, placed and with their mass, as a program
  // on Bullet alone would add them: no transient overlaps at the identity, no re-insertion
  // when the mass is set.
  engine::IntrusiveList<NewtonBody, &NewtonBody::pendingLink> pending;

  // The world box: a dynamic body whose bounds leave it entirely is frozen.
  bool bounded = false;
  btVector3 boxMin{0, 0, 0};
  btVector3 boxMax{0, 0, 0};

  bool updating = false;            // inside NewtonUpdate (callbacks included)
  std::exception_ptr callbackError; // the first exception a callback threw in this step
};
