// The physics manager, its worlds and the base classes of the type registries.
//
// Ownership: the manager owns its worlds and the registry entries it accepted; a world owns
// its objects and its engine world. Worlds and objects live in slot arrays: removing an item
// empties its slot, adding takes the first empty slot or else appends, and the arrays never
// shrink while their owner lives. Every world and object records its own slot index.
//
// Changes asked for from inside a step or a body query. Object kinds run their own code inside
// the engine's callbacks (OnForceAndTorque, OnTransform) and body iterators run inside
// ForEachBody; from there they may ask for anything. The rule, the same in the engine layer
// (see docs/engine.md, "A busy world"):
// - DestroyWorld, FreeObjects, FreeNewton and CreateNewton wait until the outermost running
//   step or query has ended and then happen, with their usual messages, in the order asked
//   (Newton_StepGuard.h). A request whose world is gone by then is dropped.
// - An object or a world deleted directly goes at once, with its usual messages; the engine
//   removes its bodies and engine world once the step has ended, and no callback reaches them
//   in the meantime. A world (or the manager) deleted by its own step takes no further step.
// - A world's Update, or the manager's, called again from inside its own step is refused with a
//   report and changes nothing; another world may be stepped from there.
// - Creating objects and bodies from a callback is allowed: a new body joins the simulation at
//   the next step. What the engine refuses during a step (switching a body between static and
//   dynamic) is reported as any other engine failure.
// Nothing is done halfway: every request is carried out whole or refused with a report.
#pragma once

#include "engine/NewtonImport_Types.h"
#include "physics/Newton_Text.h"
#include "util/FeedBack_Unit.h"
#include "util/Maths3D.h"
#include "util/TimerUnit.h"
#include "util/WideName.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

class TNewtonObject;
class TNewtonJoint;
class TNewton;
struct TJointFrame;
namespace stepguard {
class TRunGuard;
}

// One engine world with its own fixed step. Created, kept and destroyed by the manager.
class TNewtonWorld {
public:
  // The engine is advanced by this much per step, whatever StepTime is, unless the world's
  // EngineStepLength says otherwise.
  static constexpr double EngineStep = 1.0 / 60.0;
  static constexpr double MaxAccumulator = 1.0;
  static constexpr double DefaultStepTime = 1.0 / 120.0;
  static constexpr double DefaultHalfExtent = 10000.0;
  // One Update takes at most this many engine steps, whatever StepTime is: no value can hang
  // a frame. With a StepTime of 1/1000 s or more the clamp of Accumulator bounds it first.
  static constexpr int MaxStepsPerUpdate = 1000;

  TNewtonWorld(const char16_t* Name, std::int32_t Index, NewtonAllocMemory EngineAlloc,
               NewtonFreeMemory EngineFree, std::uint8_t Active);
  // A world deleted directly (not through the manager) first has the manager clear its slot;
  // either way its objects go first, then its engine world.
  ~TNewtonWorld();
  TNewtonWorld(const TNewtonWorld&) = delete;
  TNewtonWorld& operator=(const TNewtonWorld&) = delete;

  // Adds the elapsed seconds and takes one engine step of EngineStepLength for every whole
  // StepTime available (at most MaxAccumulator's worth, and at most MaxStepsPerUpdate steps;
  // what is left waits in Accumulator). Allocates nothing. Elapsed time that is negative or not
  // a number, or a StepTime or EngineStepLength that is not a positive finite number, takes no
  // step. Called again from a callback of its own step or body query, it is refused with a
  // report and changes nothing. A world destroyed by a callback of its step takes no further
  // step.
  void Update(double ElapsedSeconds);
  // The world box, also the query box of ForEachBody. A box the engine refuses is reported
  // and the previous one kept.
  void SetWorldSize(TVector3 Min, TVector3 Max);
  // Calls the iterator for every body whose bounds overlap the world box. Destruction asked
  // for by the iterator waits until the query has ended (see Newton_StepGuard.h).
  void ForEachBody(NewtonBodyIterator Callback);

  // Puts the object into the first empty slot (or a new last one) and takes ownership. An
  // object made for another world is refused with a report and handed back; one that belongs
  // to no world (see RemoveObject) joins this one.
  [[nodiscard]] std::unique_ptr<TNewtonObject> AddObject(std::unique_ptr<TNewtonObject> Object);
  // Empties the object's slot if it holds this very object and hands the object back to the
  // caller, detached: its body is destroyed, its FIndex is -1 and it belongs to no world, so it
  // outlives this world safely. An object that is not in its slot gives nothing back.
  [[nodiscard]] std::unique_ptr<TNewtonObject> RemoveObject(TNewtonObject* Object);
  // Destroys every object; the slots stay, empty. Asked for during a step or query, it waits
  // until that has ended.
  void FreeObjects();
  // The manager that holds this world in its slots; nil for a world made outside a manager.
  TNewton* Manager() const { return Owner; }
  // The first object of that name (any letter case); nil when there is none.
  TNewtonObject* FindObject(std::u16string_view Name) const;

  // Joints (Newton_Joints.h), owned like the objects in slots of their own. AddJoint takes a
  // joint made for this world (another is handed back after a report); DeleteJoint destroys one
  // of this world's joints (nothing for any other pointer). DropJointsOf destroys every joint of
  // the object, as it is about to lose its body; FreeObjects and the world's end destroy every
  // joint before the objects.
  [[nodiscard]] std::unique_ptr<TNewtonJoint> AddJoint(std::unique_ptr<TNewtonJoint> Joint);
  void DeleteJoint(TNewtonJoint* Joint);
  void DropJointsOf(const TNewtonObject* Object);
  std::size_t JointCount() const { return Joints.size(); }
  TNewtonJoint* GetJoint(std::size_t Slot) const {
    return Slot < Joints.size() ? Joints[Slot].get() : nullptr;
  }

  // Read access to the object slots (a slot may be empty).
  std::size_t ObjectCount() const { return Objects.size(); }
  TNewtonObject* GetObject(std::size_t Slot) const {
    return Slot < Objects.size() ? Objects[Slot].get() : nullptr;
  }

  std::uint8_t Destroying = 0;
  std::int32_t Index = 0;
  PNewtonWorld EngineWorld = nullptr;
  double Accumulator = 0.0;
  WideName Name;
  std::uint8_t Active = 0;
  TVector3 WorldMin{};
  TVector3 WorldMax{};
  double StepTime = DefaultStepTime;
  // The simulated time of one engine step, passed to NewtonUpdate: EngineStep unless a caller
  // sets another. With StepTime equal to it the world runs at real time and a finer step is a
  // finer step; with StepTime alone changed the same simulation runs faster or slower.
  double EngineStepLength = EngineStep;
  TTimerSystem UpdateTimer;
  // The engine steps this world took since it was made or last emptied (FreeObjects), and the
  // simulated time they covered (the sum of their EngineStepLength).
  std::uint64_t StepCount = 0;
  double SimulatedTime = 0.0;
  // Called inside Update after every engine step this world took and survived, with
  // StepObserverContext; nil: none. Meant for code that measures a world step by step (the
  // command-line runner): it may read the objects and their bodies. It must not throw.
  using TStepObserver = void (*)(TNewtonWorld& World, void* Context);
  TStepObserver StepObserver = nullptr;
  void* StepObserverContext = nullptr;

private:
  friend class TNewton;
  friend class TNewtonObject;
  // Frees the objects and then the engine world. Safe to repeat; throws what the engine
  // throws when it fails to destroy the engine world (the world then lives on, empty).
  void Teardown();
  // One engine step with its error report; false when the step destroyed the world.
  bool Step(const stepguard::TRunGuard& Run);
  // Empties the object's slot if it holds this very object and gives up ownership (for the
  // object's own destructor).
  void TakeObject(TNewtonObject* Object);
  // Reports "TNewtonWorld.<Method> - <Text>" through its manager's feedback, if any.
  void Feedback(std::u16string_view Method, std::u16string_view Text, std::uint8_t Level);

  // Destroys every joint (the slots stay, empty).
  void FreeJoints();

  std::vector<std::unique_ptr<TNewtonObject>> Objects;
  std::vector<std::unique_ptr<TNewtonJoint>> Joints;
  // The manager whose slot holds this world (set by its AddWorld; GlobalNewton in the
  // application), nil for a world made outside a manager.
  TNewton* Owner = nullptr;
};

// Base of the registry entries: the type's name, never nil.
class TNewtonRegister {
public:
  TNewtonRegister();
  virtual ~TNewtonRegister();
  TNewtonRegister(const TNewtonRegister&) = delete;
  TNewtonRegister& operator=(const TNewtonRegister&) = delete;

  WideName Name;
};

// An object type: a factory of objects by name.
class TNewtonObjectRegister : public TNewtonRegister {
public:
  // A new object of this type for World, reporting through FeedbackProc; the base makes none.
  virtual std::unique_ptr<TNewtonObject> NewObject(TNewtonWorld* World, TFeedbackProc FeedbackProc);
};

// A joint type: a factory of joints by name (Newton_Joints.h).
class TNewtonJointRegister : public TNewtonRegister {
public:
  // A new joint of this type for World, reporting through FeedbackProc; the base makes none.
  virtual std::unique_ptr<TNewtonJoint> NewJoint(TNewtonWorld* World, TFeedbackProc FeedbackProc);
};

// A collision type: makes engine collisions of one shape and knows its inertia.
class TNewtonCollisionRegister : public TNewtonRegister {
public:
  // Unused hook for shapes built from a list of points; the base makes none.
  virtual PNewtonCollision NewCollisionFromVectors(TNewtonWorld* World,
                                                   std::span<const TVector3> Vectors,
                                                   const TMatrix4* OffsetMatrix,
                                                   TFeedbackProc FeedbackProc);
  // A collision of this shape and size in World's engine world; the caller owns it.
  virtual PNewtonCollision NewCollision(TNewtonWorld* World, TVector3 Size,
                                        const TMatrix4* OffsetMatrix, TFeedbackProc FeedbackProc);
  // The principal moments of inertia (Ixx, Iyy, Izz) for this size and mass.
  virtual TVector3 GetInertia(TVector3 Size, double Mass);
};

// The physics manager: worlds by name, type registries by name, and the per-frame update.
class TNewton {
public:
  TNewton(TFeedbackProc FeedbackProc, NewtonAllocMemory EngineAlloc, NewtonFreeMemory EngineFree);
  ~TNewton();
  TNewton(const TNewton&) = delete;
  TNewton& operator=(const TNewton&) = delete;

  void Feedback(std::u16string_view Method, std::u16string_view Text, std::uint8_t Level);

  TNewtonWorld* AddWorld(const char16_t* Name, std::uint8_t Active);
  // Asked for during a step or body query (from a callback), the world goes once that has
  // ended, with the same messages.
  void DestroyWorld(TNewtonWorld* World);
  TNewtonWorld* FindWorld(const char16_t* Name);
  TNewtonWorld* GetWorld(std::uint32_t Index) const;
  std::int32_t WorldCount() const;
  // Steps every active world while Running is set. Allocates nothing. Called again from a
  // callback of one of its steps, it is refused with a report.
  void Update(double ElapsedSeconds);

  // Accepted entries are owned by the manager from then on and nothing comes back; a rejected
  // entry (an entry of the same name exists) is handed back to the caller.
  std::unique_ptr<TNewtonObjectRegister>
  RegisterNewtonObjectType(std::unique_ptr<TNewtonObjectRegister> Entry);
  std::unique_ptr<TNewtonCollisionRegister>
  RegisterNewtonCollisionType(std::unique_ptr<TNewtonCollisionRegister> Entry);
  std::unique_ptr<TNewtonJointRegister>
  RegisterNewtonJointType(std::unique_ptr<TNewtonJointRegister> Entry);

  // The new object, owned by World; nil after a report when none was made.
  TNewtonObject* CreateNewtonObject(const char16_t* TypeName, const char16_t* ObjectName,
                                    TNewtonWorld* World);
  // The new collision, owned by the caller (NewtonReleaseCollision); nil when none was made.
  PNewtonCollision CreateNewtonCollision(const char16_t* TypeName, TNewtonWorld* World,
                                         TVector3 Size, const TMatrix4* OffsetMatrix);
  // The inertia of the collision type for that size and mass; (0, 0, 0) when none is found.
  TVector3 GetCollisionInertia(const char16_t* TypeName, TVector3 Size, double Mass);
  // The new joint between the objects named Child and Parent of World (Parent nil or empty: the
  // world) at Frame, owned by World; nil after a report when none was made (no such type or
  // object, an object without a body, or the engine refused).
  TNewtonJoint* CreateNewtonJoint(const char16_t* TypeName, const char16_t* JointName,
                                  TNewtonWorld* World, const char16_t* ChildName,
                                  const char16_t* ParentName, const TJointFrame& Frame);

  const std::vector<std::unique_ptr<TNewtonObjectRegister>>& GetObjectTypes() const {
    return ObjectTypes;
  }
  const std::vector<std::unique_ptr<TNewtonCollisionRegister>>& GetCollisionTypes() const {
    return CollisionTypes;
  }
  const std::vector<std::unique_ptr<TNewtonJointRegister>>& GetJointTypes() const {
    return JointTypes;
  }

  NewtonAllocMemory EngineAlloc = nullptr;
  NewtonFreeMemory EngineFree = nullptr;
  std::uint8_t Destroying = 0;
  std::uint8_t Running = 0;
  TFeedbackProc FeedbackProc = nullptr;

private:
  friend class TNewtonWorld;
  // A world that is being deleted directly hands itself over here: its slot is cleared
  // without deleting it again.
  void WorldDestroyedDirectly(TNewtonWorld* World);
  void DestroyWorldInSlot(TNewtonWorld* World, bool DeleteIt);

  std::vector<std::unique_ptr<TNewtonWorld>> Worlds;
  std::vector<std::unique_ptr<TNewtonObjectRegister>> ObjectTypes;
  std::vector<std::unique_ptr<TNewtonCollisionRegister>> CollisionTypes;
  std::vector<std::unique_ptr<TNewtonJointRegister>> JointTypes;
};

// Whether a registry of the manager (GetObjectTypes, GetCollisionTypes, GetJointTypes) has an
// entry of that name, in any letter case: what registers types where they are first needed
// (RegisterShapes, RegisterJoints) skips those, without the manager's warning.
template <class Entry>
bool HasTypeNamed(const std::vector<std::unique_ptr<Entry>>& Types, const char16_t* Name) {
  for (const auto& entry : Types) {
    if (entry && SameName(entry->Name.c_str(), Name)) {
      return true;
    }
  }
  return false;
}

// The one manager of the application; nil while there is none.
extern TNewton* GlobalNewton;

// Creates GlobalNewton (freeing a previous one first) and registers the primitive types.
// Asked for during a step or body query, it happens once that has ended.
void CreateNewton(TFeedbackProc FeedbackProc, NewtonAllocMemory EngineAlloc,
                  NewtonFreeMemory EngineFree);
// Destroys GlobalNewton, which keeps naming the manager until its destruction has ended.
// Asked for during a step or body query, it happens once that has ended.
void FreeNewton();
