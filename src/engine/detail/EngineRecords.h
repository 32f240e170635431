// The records behind the engine layer's opaque handles, built on Bullet's double-precision
// dynamics world. Only the engine's own sources include this header (and bench/engine_bench, the
// one documented exception).
#pragma once

#include "engine/NewtonImport_Types.h"
#include "engine/NewtonJoints.h"
#include "engine/NewtonShapes.h"
#include "engine/detail/ContactSolver.h"
#include "engine/detail/HandleTable.h"
#include "engine/detail/StepProfiler.h"

#include <btBulletDynamicsCommon.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

static_assert(std::is_same_v<btScalar, double>,
              "Bullet must be the double-precision build (BT_USE_DOUBLE_PRECISION): a float "
              "btScalar would silently misread every vector and matrix of the engine layer");

namespace engine {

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
// A dynamic body sleeps once, for kSleepDelay on end, its centre has moved slower than
// kSleepSpeedPerEdge of its smallest edge per second and it has turned slower than
// kAngularSleepThreshold: the same stillness for a box of 2 units and one of 200 (a 20-unit
// cube: 0.1 units/s, a 50-unit one: 0.25). A contact's residual jitter grows with the size of
// the bodies, so a threshold in units kept large boxes awake long after they came to rest.
// Bullet's angular default (1 rad/s) puts a box to sleep while it is still balanced on an edge.
// Whatever starts moving from rest slower than threshold / delay (0.5% of its smallest edge per
// second squared) falls asleep before it reaches the threshold.
inline constexpr double kSleepSpeedPerEdge = 0.005;    // per second
inline constexpr double kAngularSleepThreshold = 0.05; // radians per second
inline constexpr double kSleepDelay = 1.0;             // seconds

inline double LinearSleepThreshold(double smallestSize) {
  return kSleepSpeedPerEdge * smallestSize;
}
// Continuous collision: a body whose centre moves more than half its inscribed sphere's
// radius in one step is swept, as that sphere, from where it was to where it would go, and
// stops where the sphere first touches another body. The inscribed sphere never reaches past
// the box, so the sweep cannot stop it short of a real contact; and a box moved less than that
// overlaps whatever it reached, so the contact is found as usual. Slower bodies (all of the
// demo's) are stepped exactly as without it. Bullet sweeps only convex shapes, so a box placed
// off its body's centre is not swept.
inline constexpr double kContinuousCollisionFraction = 0.5;

inline void SetContinuousCollision(btCollisionObject& body, double inscribed) {
  body.setCcdSweptSphereRadius(inscribed);
  body.setCcdMotionThreshold(kContinuousCollisionFraction * inscribed);
}
inline void SetContinuousCollision(btCollisionObject& body, const btVector3& halfExtents) {
  SetContinuousCollision(body, halfExtents[halfExtents.minAxis()]);
}
// Bullet takes a dynamic body out of the simulation once its bounds' diagonal reaches 1e6.
inline constexpr double kBroadphaseDiagonalLimit = 1.0e6;
// The smallest positive mass and moment of inertia. Bullet keeps their reciprocals, and its
// solver multiplies two of them (or one by itself) in places: at 1e-150 that product, 1e300,
// is still finite. Below it a subnormal value's reciprocal overflows to infinity and the
// body's pose turns NaN in its first step.
inline constexpr double kMinimumMass = 1.0e-150;

// Allocation of the layer's own records, through the world's callbacks or the C++ heap.
class RecordMemory {
public:
  RecordMemory() = default;
  RecordMemory(NewtonAllocMemory alloc, NewtonFreeMemory release) : Alloc(alloc), Free(release) {}

  // Builds a T in memory from the callbacks (or the heap); nullptr when the callback
  // returns nothing.
  template <class T, class... Args> T* Make(Args&&... args) const {
    void* raw = Allocate(sizeof(T), alignof(T));
    if (raw == nullptr) {
      return nullptr;
    }
    try {
      return ::new (raw) T(std::forward<Args>(args)...);
    } catch (...) {
      Deallocate(raw, sizeof(T), alignof(T));
      throw;
    }
  }

  template <class T> void Destroy(T* object) const {
    if (object != nullptr) {
      object->~T();
      Deallocate(object, sizeof(T), alignof(T));
    }
  }

private:
  void* Allocate(std::size_t size, std::size_t align) const;
  void Deallocate(void* p, std::size_t size, std::size_t align) const;

  NewtonAllocMemory Alloc = nullptr;
  NewtonFreeMemory Free = nullptr;
};

// Links of an intrusive doubly linked list: adding and removing allocate nothing.
template <class T> struct ListLink {
  T* Prev = nullptr;
  T* Next = nullptr;
};

template <class T, ListLink<T> T::*Link> class IntrusiveList {
public:
  T* Front() const { return Head; }
  T* Back() const { return Tail; }
  static T* Next(const T* item) { return (item->*Link).Next; }
  bool Empty() const { return Head == nullptr; }

  void PushBack(T* item) {
    ListLink<T>& link = item->*Link;
    link.Prev = Tail;
    link.Next = nullptr;
    if (Tail != nullptr) {
      (Tail->*Link).Next = item;
    } else {
      Head = item;
    }
    Tail = item;
  }

  void Remove(T* item) {
    ListLink<T>& link = item->*Link;
    if (link.Prev != nullptr) {
      (link.Prev->*Link).Next = link.Next;
    } else {
      Head = link.Next;
    }
    if (link.Next != nullptr) {
      (link.Next->*Link).Prev = link.Prev;
    } else {
      Tail = link.Prev;
    }
    link.Prev = link.Next = nullptr;
  }

private:
  T* Head = nullptr;
  T* Tail = nullptr;
};

struct World;

// The kinds of collision shape, as NewtonShapes.h names them for callers.
using ShapeKind = ext::NewtonShapeKind;

// A collision shape, shared by reference between its creator, the bodies built on it and the
// compounds made of it. A box keeps its Bullet shape in the record itself; every other kind
// has Bullet build it (Bullet's allocator) and keeps its own data in Bullet's arrays.
struct Collision {
  // A box with the given half extents.
  Collision(World* owner, const btVector3& half, const btTransform* offsetTransform);
  // Another kind: its creator sets the data and Core, then calls Place.
  Collision(World* owner, ShapeKind kind, const btTransform* offsetTransform);
  ~Collision();
  Collision(const Collision&) = delete;
  Collision& operator=(const Collision&) = delete;

  // Puts Core at the offset, after moving it by coreShift within the shape's frame (nil: not
  // moved); wrapped in a compound when either is given, as a box with an offset is.
  void Place(const btTransform* coreShift);

  btCollisionShape* Shape() {
    if (Wrapper) {
      return &*Wrapper;
    }
    return Core ? Core.get() : static_cast<btCollisionShape*>(&Box);
  }
  bool IsStaticOnly() const {
    return Kind == ShapeKind::TriangleMesh || Kind == ShapeKind::HeightField;
  }

  PNewtonCollision Handle = nullptr; // 0 once the handle is dead
  World* Owner;
  ListLink<Collision> WorldLink;
  // The creator's reference, dropped by NewtonReleaseCollision.
  bool CallerHoldsReference = true;
  int BodyReferences = 0;     // one per body built on this shape
  int CompoundReferences = 0; // one per compound that has it as a child
  int Visits = 0;             // NewtonCollisionForEachPolygonDo calls handing out its faces
  ShapeKind Kind = ShapeKind::Box;
  btVector3 HalfExtents{0, 0, 0}; // a box's
  double Radius = 0.0;            // a sphere's, capsule's, cylinder's or cone's (of its base)
  // A capsule's distance between its ends' centres; a cylinder's or cone's height.
  double Length = 0.0;
  // A hull's corners and faces, or a mesh's vertices and triangles: face f has the vertices
  // FaceIndices[FaceStarts[f] .. FaceStarts[f + 1] - 1], counter-clockwise seen from outside.
  btAlignedObjectArray<btVector3> Vertices;
  btAlignedObjectArray<int> FaceStarts;
  btAlignedObjectArray<int> FaceIndices;
  // A height field's samples, row by row (z), each row a column (x) at a time.
  btAlignedObjectArray<btScalar> Heights;
  int Columns = 0;
  int Rows = 0;
  double SpacingX = 0.0;
  double SpacingZ = 0.0;
  double MinHeight = 0.0;
  double MaxHeight = 0.0;
  btAlignedObjectArray<Collision*> Children; // a compound's, each holding a reference
  btTransform Offset;                        // the shape's frame within the body frame
  bool OffsetGiven = false;                  // made with an offset matrix
  btTransform CoreOffset;                    // where the Bullet shape sits in the body frame
  btBoxShape Box;
  std::unique_ptr<btCollisionShape> Core;                 // every kind but the box
  std::unique_ptr<btTriangleIndexVertexArray> MeshArrays; // a mesh's, read by Core
  // Wraps Box or Core when CoreOffset is not the identity.
  std::optional<btCompoundShape> Wrapper;
};

struct Body;

// A joint between a child body and a parent body or the world (NewtonJoints.h). The Bullet
// constraint has the child as its body A and the parent (or the world's Ground) as its body B.
struct Joint {
  Joint(World* owner, ext::NewtonJointKind kind, Body* child, Body* parent)
      : Owner(owner), Kind(kind), Child(child), Parent(parent) {}
  Joint(const Joint&) = delete;
  Joint& operator=(const Joint&) = delete;

  PNewtonJoint Handle = nullptr;
  // False from the moment the joint ends: while its world is busy the record stays in the
  // world's list (out of Bullet, its bodies no longer linked to it) until the busy call ends.
  bool Alive = true;
  World* Owner;
  ext::NewtonJointKind Kind;
  Body* Child;
  Body* Parent;                // nil: the world
  ListLink<Joint> WorldLink;   // every joint of the world, in creation order
  ListLink<Joint> ChildLink;   // the child's joints
  ListLink<Joint> ParentLink;  // the parent's joints
  ListLink<Joint> PendingLink; // made but not yet handed to Bullet
  ListLink<Joint> DoomedLink;  // ended while the world was busy, freed when it is not
  bool InBullet = false;
  // The joint's frame in the child's and the parent's frames (the world's for the world): its
  // origin the pivot; a hinge turns about its z axis, a slider slides along its x axis.
  btTransform InChild;
  btTransform InParent;
  // A distance joint's points, each in its body's frame (the world's for the world).
  btVector3 PointInChild{0, 0, 0};
  btVector3 PointInParent{0, 0, 0};
  // Limits as the caller gave them (a distance joint's always set).
  bool Limited = false;
  double Lower = 0.0;
  double Upper = 0.0;
  // Bullet's hinge angle or slider position is Sign times the joint's own.
  double Sign = 1.0;
  double MotorSpeed = 0.0;
  double MotorForce = 0.0; // 0: no motor
  double BreakForce = std::numeric_limits<double>::infinity();
  bool Broken = false;
  btJointFeedback Feedback;
  std::unique_ptr<btTypedConstraint> Constraint; // Bullet's allocator (its operator new)
};

// A rigid body. Created static (mass 0); NewtonBodySetMassMatrix makes it dynamic.
struct Body {
  Body(World* owner, Collision* shape);
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;

  bool IsDynamic() const { return !Rigid.isStaticObject(); }

  PNewtonBody Handle = nullptr;
  // False from the moment the body is destroyed: while its world is busy the record stays
  // (in its lists and in Bullet) until the busy call ends, but it gets no more callbacks and
  // no query visits it.
  bool Alive = true;
  World* Owner;
  Collision* Collider;
  ListLink<Body> AllLink;     // every body of the world, in creation order
  ListLink<Body> DynamicLink; // dynamic bodies only
  ListLink<Body> PendingLink; // made but not yet handed to Bullet
  ListLink<Body> DoomedLink;  // destroyed while the world was busy, freed when it is not
  bool InBullet = false;
  void* UserData = nullptr;
  NewtonApplyForceAndTorque ForceCallback = nullptr;
  NewtonSetTransform TransformCallback = nullptr;
  double Mass = 0.0; // the values last given to NewtonBodySetMassMatrix, returned unchanged
  double Ixx = 0.0;
  double Iyy = 0.0;
  double Izz = 0.0;
  // Column 3 of the last placement matrix, rows 0-2: zeros, each possibly -0.0, which Bullet
  // does not keep. NewtonBodyGetMatrix writes them back so a placement returns bit for bit.
  double Column3[3] = {0.0, 0.0, 0.0};
  // NewtonBodySetExtraForce (NewtonDebug.h): added after the force callback in every step the
  // body is awake.
  bool HasExtraForce = false;
  btVector3 ExtraForce{0, 0, 0};
  // The live joints it is the child or the parent of.
  IntrusiveList<Joint, &Joint::ChildLink> ChildJoints;
  IntrusiveList<Joint, &Joint::ParentLink> ParentJoints;
  btRigidBody Rigid;
};

// Bullet's discrete dynamics world with the layer's callbacks run inside two passes of each
// step that Bullet makes over its array of dynamic bodies anyway, so the layer adds no pass
// of its own and a step of sleeping bodies costs what it costs in Bullet alone:
//   - applyGravity, before the step, visits the awake bodies: the layer's bodies have no
//     gravity of their own, so instead each one's force starts from zero, its
//     force-and-torque callback sets it and its extra force (NewtonDebug.h) is added;
//   - synchronizeMotionStates, after it, visits the awake bodies: the layer's bodies have no
//     motion state, so instead each one's transform callback gets its new matrix and a body
//     that left the world box is frozen.
// Each of the two passes that meets an awake body counts the step in the world's motion stamp:
// only awake bodies move in a step, so a step without any leaves every matrix as it was.
// And one pass does less: predictUnconstraintMotion damps and predicts awake bodies only.
// Bullet does it for sleeping ones too, where it changes nothing that is read: their velocity
// is zero and stays zero, and their predicted placement (the "interpolation" transform) is
// read only for awake bodies, and refreshed before that from the step a body wakes in.
// Callbacks cannot change Bullet's array of bodies: what they ask for that would (destroying a
// body, switching one between static and dynamic, adding one) is deferred or refused.
//
// While a profiled step runs (NewtonProfile.h), Profiler is set and every pass of the step that
// belongs to a phase marks its start and end on it; the passes this class does not otherwise
// change are Bullet's own, called through. Unprofiled, each costs a test of a null pointer.
class StepDynamics : public btDiscreteDynamicsWorld {
public:
  StepDynamics(World* owner, btDispatcher* dispatcher, btBroadphaseInterface* broadphase,
               btConstraintSolver* solver, btCollisionConfiguration* configuration)
      : btDiscreteDynamicsWorld(dispatcher, broadphase, solver, configuration), Owner(owner) {}

  void applyGravity() override;
  void synchronizeMotionStates() override;
  void solveConstraints(btContactSolverInfo& solverInfo) override;
  // Bullet's own, with the broadphase's part (bounds and overlapping pairs) and the narrow
  // phase's (the pairs' contact points) timed apart when profiled.
  void performDiscreteCollisionDetection() override;

  // The profiler of the step now running; nil outside a profiled step.
  StepProfiler* Profiler = nullptr;

protected:
  void predictUnconstraintMotion(btScalar timeStep) override;
  // Bullet's own pass with kSleepDelay in place of its process-wide deactivation time.
  void updateActivationState(btScalar timeStep) override;
  void createPredictiveContacts(btScalar timeStep) override;
  void calculateSimulationIslands() override;
  void integrateTransforms(btScalar timeStep) override;

private:
  // Profiled: the time since the last mark goes to Other (what ran between the phases).
  void PhaseStarts() {
    if (Profiler != nullptr) [[unlikely]] {
      Profiler->Lap(ext::NewtonStepPhase::Other);
    }
  }
  void PhaseEnds(ext::NewtonStepPhase phase) {
    if (Profiler != nullptr) [[unlikely]] {
      Profiler->Lap(phase);
    }
  }

  World* Owner;
};

// A world: Bullet's discrete dynamics world with a dynamic-tree broadphase, no gravity of its
// own, and the bodies and collisions made in it.
struct World {
  explicit World(RecordMemory recordMemory);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  PNewtonWorld Handle = nullptr; // 0 once the handle is dead
  RecordMemory Memory;
  btDefaultCollisionConfiguration Configuration;
  btCollisionDispatcher Dispatcher;
  btDbvtBroadphase Broadphase;
  ContactSolver Solver;
  StepDynamics Dynamics;

  IntrusiveList<Body, &Body::AllLink> Bodies;
  IntrusiveList<Body, &Body::DynamicLink> DynamicBodies;
  IntrusiveList<Collision, &Collision::WorldLink> Collisions;
  // New bodies join Bullet's world at the next step, placed and with their mass, as a program
  // on Bullet alone would add them: no transient overlaps at the identity, no re-insertion
  // when the mass is set.
  IntrusiveList<Body, &Body::PendingLink> Pending;
  // Bodies destroyed while the world was busy; no body leaves `Bodies` while it is busy, so a
  // running query can always step to the next one.
  IntrusiveList<Body, &Body::DoomedLink> Doomed;
  // Joints in creation order; those waiting for a step to join Bullet; those ended while the
  // world was busy.
  IntrusiveList<Joint, &Joint::WorldLink> Joints;
  IntrusiveList<Joint, &Joint::PendingLink> PendingJoints;
  IntrusiveList<Joint, &Joint::DoomedLink> DoomedJoints;
  // What joints to the world hold on to: a static body of the world's own, never in Bullet's
  // world (Bullet's shared fixed body is written to on every use, so worlds on different
  // threads could not share it).
  btRigidBody Ground{0.0, nullptr, nullptr};

  // The world box: a dynamic body whose bounds leave it entirely is frozen.
  bool Bounded = false;
  btVector3 BoxMin{0, 0, 0};
  btVector3 BoxMax{0, 0, 0};

  // NewtonWorldGetMotionStamp and NewtonWorldGetBodySetStamp (NewtonStats.h): counts of the
  // events that may move a body, and of those that make or end one.
  std::uint64_t MotionStamp = 0;
  std::uint64_t BodySetStamp = 0;
  void BodiesMayHaveMoved() { ++MotionStamp; }
  void BodySetChanged() {
    ++MotionStamp;
    ++BodySetStamp;
  }

  // NewtonWorldSetProfiling and NewtonWorldGetStepProfile (NewtonProfile.h): whether steps are
  // timed, the timer of the step running, and the last step recorded (Step 0: none yet).
  bool Profiling = false;
  StepProfiler Profiler;
  ext::NewtonStepProfile LastProfile;

  int Busy = 0;          // NewtonUpdate and queries of this world now running (they nest)
  bool Updating = false; // inside NewtonUpdate (callbacks included)
  bool Dying = false;    // NewtonDestroy was called while busy: freed when no longer busy
  std::exception_ptr CallbackError; // the first exception a callback threw in this step
};

} // namespace engine
