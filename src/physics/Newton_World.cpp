// TNewtonWorld: one engine world, its objects and its fixed-step clock.
#include "physics/Newton_Main.h"

#include "physics/NewtonImport.h"
#include "physics/Newton_Objects.h"

#include "physics/Newton_Text.h"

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
  if (Owner != nullptr && Owner->Destroying == 0) {
    // Unless the manager is deleting it (it empties the slot first), the world is being
    // deleted directly: the manager tears it down, clears the slot and reports.
    Destroying = 1;
    Owner->WorldDestroyedDirectly(this);
  }
  try {
    Teardown(); // nothing left to do when the manager has torn the world down already
  } catch (const std::exception&) {
    // The failure was reported when the manager tried; the world's memory goes regardless.
  }
}

void TNewtonWorld::Teardown() {
  Destroying = 1;
  for (auto& slot : Objects) {
    // The slot is emptied before the object is destroyed; seeing Destroying set, the object
    // does not come back to RemoveObject.
    std::unique_ptr<TNewtonObject> object = std::move(slot);
    object.reset();
  }
  Objects.clear();
  if (EngineWorld != nullptr) {
    NewtonDestroy(EngineWorld);
    EngineWorld = nullptr;
  }
}

void TNewtonWorld::Update(double ElapsedSeconds) {
  if (Active == 0) {
    return;
  }
  // Negative or NaN time, or a step time that is not positive, would freeze or hang the loop.
  if (!(ElapsedSeconds >= 0.0) || !(StepTime > 0.0)) {
    return;
  }
  Accumulator += ElapsedSeconds;
  if (Accumulator > MaxAccumulator) {
    Accumulator = MaxAccumulator;
  }
  while (Accumulator >= StepTime) {
    if (EngineWorld != nullptr) {
      try {
        NewtonUpdate(EngineWorld, EngineStep);
      } catch (const std::exception& error) {
        // The engine finishes the step before it passes on an error raised in a callback.
        Feedback(u"Update", u"Failed to update the world. Error: " + WidenMessage(error.what()),
                 flError);
      }
    }
    Accumulator -= StepTime;
    UpdateTimer.Tick();
  }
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
  try {
    NewtonWorldForEachBodyInAABBDo(EngineWorld, &WorldMin.x, &WorldMax.x, Callback);
  } catch (const std::exception& error) {
    Feedback(u"ForEachBody", u"Failed to visit the bodies. Error: " + WidenMessage(error.what()),
             flError);
  }
}

void TNewtonWorld::Feedback(std::u16string_view Method, std::u16string_view Text,
                            std::uint8_t Level) {
  // A world reports through the manager it belongs to.
  if (Owner != nullptr) {
    SendFeedback(Owner->FeedbackProc, u"TNewtonWorld", Method, Text, Level);
  }
}

void TNewtonWorld::AddObject(std::unique_ptr<TNewtonObject> Object) {
  if (!Object) {
    return;
  }
  for (std::size_t i = 0; i < Objects.size(); ++i) {
    if (!Objects[i]) {
      Object->FIndex = static_cast<std::int32_t>(i);
      Objects[i] = std::move(Object);
      return;
    }
  }
  Object->FIndex = static_cast<std::int32_t>(Objects.size());
  Objects.push_back(std::move(Object));
}

std::unique_ptr<TNewtonObject> TNewtonWorld::RemoveObject(TNewtonObject* Object) {
  if (Object == nullptr) {
    return nullptr;
  }
  const auto slot = static_cast<std::uint32_t>(Object->FIndex);
  if (slot >= Objects.size() || Objects[slot].get() != Object) {
    return nullptr;
  }
  return std::move(Objects[slot]);
}

void TNewtonWorld::FreeObjects() {
  for (std::size_t i = 0; i < Objects.size(); ++i) {
    if (Objects[i]) {
      std::unique_ptr<TNewtonObject> object = std::move(Objects[i]);
      object.reset();
    }
  }
}
