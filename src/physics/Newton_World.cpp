// TNewtonWorld: one engine world, its objects and its fixed-step clock.
#include "physics/Newton_Main.h"

#include "engine/NewtonImport.h"
#include "physics/Newton_Joints.h"
#include "physics/Newton_Objects.h"
#include "physics/Newton_StepGuard.h"
#include "physics/Newton_Text.h"

#include <cmath>
#include <exception>
#include <string>

TNewtonWorld::TNewtonWorld(const char16_t* Name, std::int32_t Index, NewtonAllocMemory EngineAlloc,
                           NewtonFreeMemory EngineFree, std::uint8_t Active)
    : Index(Index) {
  EngineWorld = NewtonCreate(EngineAlloc, EngineFree);
  AssignWideName(Name, this->Name);
  this->Active = Active;
  SetWorldSize(Vector3(-DefaultHalfExtent, -DefaultHalfExtent, -DefaultHalfExtent),
               Vector3(DefaultHalfExtent, DefaultHalfExtent, DefaultHalfExtent));
  StepTime = DefaultStepTime;
}

TNewtonWorld::~TNewtonWorld() {
  // A step or query of this world may be running further up the stack (the world was deleted
  // from a callback): it must not touch the world again.
  stepguard::Destroyed(this);
  if (Owner != nullptr && Owner->Destroying == 0) {
    // Unless the manager is deleting it (it empties the slot first), the world is being
    // deleted directly: the manager tears it down, clears the slot and reports.
    Destroying = 1;
    Owner->WorldDestroyedDirectly(this);
  }
  try {
    Teardown(); // nothing left to do when the manager has torn the world down already
  } catch (...) {
    // The failure was reported when the manager tried; the world's memory goes regardless.
  }
}

void TNewtonWorld::Teardown() {
  Destroying = 1;
  FreeJoints();
  // By index: an object's destructor may add objects (they are destroyed too) or destroy others.
  for (std::size_t i = 0; i < Objects.size(); ++i) {
    // The slot is emptied before the object is destroyed; seeing Destroying set, the object
    // does not come back to RemoveObject.
    std::unique_ptr<TNewtonObject> object = std::move(Objects[i]);
    object.reset();
  }
  Objects.clear();
  if (EngineWorld != nullptr) {
    try {
      NewtonDestroy(EngineWorld);
    } catch (...) {
      // The world lives on in its slot, empty of objects, and can be used and destroyed again.
      Destroying = 0;
      throw;
    }
    EngineWorld = nullptr;
  }
}

void TNewtonWorld::Update(double ElapsedSeconds) {
  if (Active == 0) {
    return;
  }
  if (stepguard::Running(this)) {
    // Called again from a callback of its own step (or query): the running call keeps the
    // world's clock, and the engine would refuse a step inside a step anyway.
    Feedback(u"Update", u"Update refused: the world is already being updated", flWarning);
    return;
  }
  // Negative or NaN time, or a step time that is not positive, would freeze or hang the loop;
  // an engine step that is not a positive finite number the engine would refuse at every step.
  if (!(ElapsedSeconds >= 0.0) || !(StepTime > 0.0) || !(EngineStepLength > 0.0) ||
      !std::isfinite(EngineStepLength)) {
    return;
  }
  Accumulator += ElapsedSeconds;
  if (Accumulator > MaxAccumulator) {
    Accumulator = MaxAccumulator;
  }
  const stepguard::TRunGuard run(this);
  for (int steps = 0; steps < MaxStepsPerUpdate && Accumulator >= StepTime; ++steps) {
    const bool stepped = EngineWorld != nullptr;
    if (stepped && !Step(run)) {
      return; // the world was destroyed by its own step: nothing of it is left to touch
    }
    Accumulator -= StepTime;
    if (stepped) {
      ++StepCount;
      SimulatedTime += EngineStepLength;
    }
    UpdateTimer.Tick();
    if (stepped && StepObserver != nullptr) {
      StepObserver(*this, StepObserverContext);
    }
  }
}

bool TNewtonWorld::Step(const stepguard::TRunGuard& Run) {
  try {
    stepguard::TBusyScope busy;
    NewtonUpdate(EngineWorld, EngineStepLength);
  } catch (const std::exception& error) {
    // The engine finishes the step before it passes on an error raised in a callback.
    if (Run.Alive()) {
      Feedback(u"Update", u"Failed to update the world. Error: " + WidenMessage(error.what()),
               flError);
    }
  } catch (...) {
    stepguard::RunWaiting();
    throw; // not the engine's: the caller's to handle
  }
  stepguard::RunWaiting();
  // Joints that broke in the step say so; by index, as a message's receiver may delete some.
  for (std::size_t i = 0; Run.Alive() && i < Joints.size(); ++i) {
    if (Joints[i]) {
      Joints[i]->AfterStep();
    }
  }
  return Run.Alive();
}

void TNewtonWorld::SetWorldSize(TVector3 Min, TVector3 Max) {
  const TVector3 oldMin = WorldMin, oldMax = WorldMax;
  WorldMin = Min;
  WorldMax = Max;
  if (EngineWorld == nullptr) {
    return;
  }
  try {
    NewtonSetWorldSize(EngineWorld, &WorldMin.x, &WorldMax.x);
  } catch (const std::exception& error) {
    // The engine kept its box; so does the world, which also serves as the bodies' query box.
    WorldMin = oldMin;
    WorldMax = oldMax;
    Feedback(u"SetWorldSize",
             u"Failed to change the size of the world. Error: " + WidenMessage(error.what()),
             flError);
  }
}

void TNewtonWorld::ForEachBody(NewtonBodyIterator Callback) {
  if (EngineWorld == nullptr) {
    return;
  }
  const stepguard::TRunGuard run(this);
  try {
    stepguard::TBusyScope busy;
    NewtonWorldForEachBodyInAABBDo(EngineWorld, &WorldMin.x, &WorldMax.x, Callback);
  } catch (const std::exception& error) {
    if (run.Alive()) {
      Feedback(u"ForEachBody", u"Failed to visit the bodies. Error: " + WidenMessage(error.what()),
               flError);
    }
  } catch (...) {
    stepguard::RunWaiting();
    throw;
  }
  stepguard::RunWaiting();
}

void TNewtonWorld::Feedback(std::u16string_view Method, std::u16string_view Text,
                            std::uint8_t Level) {
  // A world reports through the manager it belongs to.
  if (Owner != nullptr) {
    SendFeedback(Owner->FeedbackProc, u"TNewtonWorld", Method, Text, Level);
  }
}

std::unique_ptr<TNewtonObject> TNewtonWorld::AddObject(std::unique_ptr<TNewtonObject> Object) {
  if (!Object) {
    return nullptr;
  }
  if (Object->FNewtonWorld != this) {
    if (Object->FNewtonWorld != nullptr) {
      // Its body, if any, lives in another engine world: this world could neither step it
      // nor destroy it.
      Feedback(u"AddObject",
               u"Refused \"" + std::u16string(Object->FName.view()) +
                   u"\": it was made for another world",
               flWarning);
      return Object;
    }
    Object->FNewtonWorld = this; // a detached object joins this world; it has no body yet
  }
  for (std::size_t i = 0; i < Objects.size(); ++i) {
    if (!Objects[i]) {
      Object->FIndex = static_cast<std::int32_t>(i);
      Objects[i] = std::move(Object);
      return nullptr;
    }
  }
  Object->FIndex = static_cast<std::int32_t>(Objects.size());
  Objects.push_back(std::move(Object));
  return nullptr;
}

std::unique_ptr<TNewtonObject> TNewtonWorld::RemoveObject(TNewtonObject* Object) {
  if (Object == nullptr) {
    return nullptr;
  }
  const auto slot = static_cast<std::uint32_t>(Object->FIndex);
  if (slot >= Objects.size() || Objects[slot].get() != Object) {
    return nullptr;
  }
  std::unique_ptr<TNewtonObject> removed = std::move(Objects[slot]);
  // Nothing of this world may stay with the object: not its slot, not a body in its engine
  // world, not the world itself.
  removed->FIndex = -1;
  removed->FreeBody();
  if (removed->FBody == nullptr) {
    removed->FNewtonWorld = nullptr;
  } else {
    // The engine kept the body (the failure is reported): the object stays here.
    removed->FIndex = static_cast<std::int32_t>(slot);
    Objects[slot] = std::move(removed);
    return nullptr;
  }
  return removed;
}

void TNewtonWorld::TakeObject(TNewtonObject* Object) {
  const auto slot = static_cast<std::uint32_t>(Object->FIndex);
  if (slot < Objects.size() && Objects[slot].get() == Object) {
    static_cast<void>(Objects[slot].release()); // the object's own destructor is running
  }
}

void TNewtonWorld::FreeObjects() {
  if (stepguard::Busy()) {
    // The objects may still be running their callbacks: they go once the step has ended.
    stepguard::Defer(this, [this] { FreeObjects(); });
    return;
  }
  FreeJoints();
  StepCount = 0;
  SimulatedTime = 0.0;
  for (std::size_t i = 0; i < Objects.size(); ++i) {
    if (Objects[i]) {
      std::unique_ptr<TNewtonObject> object = std::move(Objects[i]);
      object.reset();
    }
  }
}

void TNewtonWorld::FreeJoints() {
  // By index, each slot emptied before its joint goes: a joint's message may reach code that
  // deletes others.
  for (std::size_t i = 0; i < Joints.size(); ++i) {
    std::unique_ptr<TNewtonJoint> joint = std::move(Joints[i]);
    joint.reset();
  }
}

TNewtonObject* TNewtonWorld::FindObject(std::u16string_view Name) const {
  for (const auto& object : Objects) {
    if (object && SameName(object->FName.view(), Name)) {
      return object.get();
    }
  }
  return nullptr;
}

std::unique_ptr<TNewtonJoint> TNewtonWorld::AddJoint(std::unique_ptr<TNewtonJoint> Joint) {
  if (!Joint) {
    return nullptr;
  }
  if (Joint->FNewtonWorld != this) {
    Feedback(u"AddJoint",
             u"Refused \"" + std::u16string(Joint->FName.view()) +
                 u"\": it was made for another world",
             flWarning);
    return Joint;
  }
  for (std::size_t i = 0; i < Joints.size(); ++i) {
    if (!Joints[i]) {
      Joint->FIndex = static_cast<std::int32_t>(i);
      Joints[i] = std::move(Joint);
      return nullptr;
    }
  }
  Joint->FIndex = static_cast<std::int32_t>(Joints.size());
  Joints.push_back(std::move(Joint));
  return nullptr;
}

void TNewtonWorld::DeleteJoint(TNewtonJoint* Joint) {
  if (Joint == nullptr) {
    return;
  }
  const auto slot = static_cast<std::size_t>(Joint->FIndex);
  if (Joint->FIndex < 0 || slot >= Joints.size() || Joints[slot].get() != Joint) {
    return;
  }
  std::unique_ptr<TNewtonJoint> joint = std::move(Joints[slot]);
  joint.reset();
}

void TNewtonWorld::DropJointsOf(const TNewtonObject* Object) {
  for (std::size_t i = 0; i < Joints.size(); ++i) {
    if (Joints[i] && (Joints[i]->FChild == Object || Joints[i]->FParent == Object)) {
      std::unique_ptr<TNewtonJoint> joint = std::move(Joints[i]);
      joint->Feedback(u"Remove",
                      Quoted(joint->FName.view()) + u" goes with the body of " +
                          Quoted(Object->FName.view()),
                      flInfo);
      joint.reset();
    }
  }
}
