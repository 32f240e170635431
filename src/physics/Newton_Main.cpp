// The physics manager TNewton and the global manager.
#include "physics/Newton_Main.h"

#include "physics/Newton_Joints.h"
#include "physics/Newton_Objects.h"
#include "physics/Newton_Primatives.h"
#include "physics/Newton_StepGuard.h"
#include "physics/Newton_Text.h"

#include <exception>
#include <string>

// The one manager of the program, null while there is none. CreateNewton sets it and FreeNewton
// deletes it.
TNewton* GlobalNewton = nullptr;

namespace {

// The registration scan: the slot for a new item named Name, or -1 when an item of a matching
// name lies before the first empty slot. The slot may be one past the end (append).
template <class T>
std::ptrdiff_t ChooseSlot(const std::vector<std::unique_ptr<T>>& slots, const char16_t* name) {
  // With slots A, empty, C the name A gives -1 and D gives 1; with slots A, C the name D gives 2,
  // which tells the caller to append.
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i]) {
      return static_cast<std::ptrdiff_t>(i);
    }
    if (SameName(slots[i]->Name.c_str(), name)) {
      return -1;
    }
  }
  return static_cast<std::ptrdiff_t>(slots.size());
}

// Goes through all the slots and skips the empty ones; if two names match, the lower slot wins.
// The vector still owns the item returned.
template <class T>
T* FindByName(const std::vector<std::unique_ptr<T>>& slots, const char16_t* name) {
  for (const auto& slot : slots) {
    if (slot && SameName(slot->Name.c_str(), name)) {
      return slot.get();
    }
  }
  return nullptr;
}

// Registers Entry under the scan; hands it back when rejected.
template <class T>
std::unique_ptr<T> RegisterEntry(TNewton& manager, std::vector<std::unique_ptr<T>>& slots,
                                 std::unique_ptr<T> entry, std::u16string_view method,
                                 std::u16string_view acceptedText) {
  // The return value tells the outcome: null when the entry was accepted and now belongs to the
  // manager, the entry itself when it was rejected. A null entry also returns null, after an error
  // message.
  if (!entry) {
    manager.Feedback(method, u"No type given, aborting", flError);
    return entry;
  }
  const std::ptrdiff_t slot = ChooseSlot(slots, entry->Name.c_str());
  // The name is copied while the entry is still here, because the entry has been moved into its
  // slot by the time the last message is sent.
  const std::u16string name = Quoted(entry->Name.view());
  if (slot < 0) {
    manager.Feedback(method, name + u" already exists, aborting", flWarning);
    return entry;
  }
  if (static_cast<std::size_t>(slot) == slots.size()) {
    slots.push_back(std::move(entry));
  } else {
    slots[static_cast<std::size_t>(slot)] = std::move(entry);
  }
  manager.Feedback(method, std::u16string(acceptedText) + name, flInfo);
  return nullptr;
}

} // namespace

// The engine's memory functions are only stored here; AddWorld passes them to each world it makes.
TNewton::TNewton(TFeedbackProc FeedbackProc, NewtonAllocMemory EngineAlloc,
                 NewtonFreeMemory EngineFree)
    : EngineAlloc(EngineAlloc), EngineFree(EngineFree), FeedbackProc(FeedbackProc) {
  Feedback(u"Create", u"Newton has been created", flInfo);
}

TNewton::~TNewton() {
  stepguard::Destroyed(this); // deleted from inside its own Update: that call must not go on
  // Makes DestroyWorld act at once even while a step is running. A deferred call would run after
  // this manager is gone.
  Destroying = 1;
  // DestroyWorld empties a slot without removing it, so the indexes stay valid through the loop.
  for (std::size_t i = 0; i < Worlds.size(); ++i) {
    if (Worlds[i]) {
      DestroyWorld(Worlds[i].get());
    }
  }
  for (auto& entry : ObjectTypes) {
    entry.reset();
  }
  for (auto& entry : CollisionTypes) {
    entry.reset();
  }
  for (auto& entry : JointTypes) {
    entry.reset();
  }
  // A world whose destruction failed is still here; deleting it retries the teardown.
  Worlds.clear();
  ObjectTypes.clear();
  CollisionTypes.clear();
  JointTypes.clear();
  Feedback(u"Destroy", u"Newton has been destroyed", flInfo);
}

void TNewton::Feedback(std::u16string_view Method, std::u16string_view Text, std::uint8_t Level) {
  SendFeedback(FeedbackProc, u"TNewton", Method, Text, Level);
}

TNewtonWorld* TNewton::AddWorld(const char16_t* Name, std::uint8_t Active) {
  // The slot is chosen before the world is built because the constructor takes it as the world's
  // index, by which DestroyWorldInSlot finds the world again. If the world in slot 1 of 3 was
  // destroyed, the next one gets index 1 and the others keep theirs.
  const std::ptrdiff_t slot = ChooseSlot(Worlds, Name);
  if (slot < 0) {
    Feedback(u"AddWorld", Quoted(NameView(Name)) + u" already exists, aborting", flWarning);
    return nullptr;
  }
  std::unique_ptr<TNewtonWorld> world;
  // A constructor that throws leaves Worlds as it was, as the world is stored only once it is
  // complete.
  try {
    world = std::make_unique<TNewtonWorld>(Name, static_cast<std::int32_t>(slot), EngineAlloc,
                                           EngineFree, Active);
  } catch (const std::exception& error) {
    Feedback(u"AddWorld",
             u"Newton has failed to create " + Quoted(NameView(Name)) + u" Error: " +
                 WidenMessage(error.what()),
             flError);
    return nullptr;
  }
  // The constructor has already run, so it cannot count on Owner being this manager.
  world->Owner = this;
  TNewtonWorld* result = world.get();
  if (static_cast<std::size_t>(slot) == Worlds.size()) {
    Worlds.push_back(std::move(world));
  } else {
    Worlds[static_cast<std::size_t>(slot)] = std::move(world);
  }
  Feedback(u"AddWorld", u"Added World Named " + Quoted(NameView(Name)), flInfo);
  return result;
}

void TNewton::DestroyWorld(TNewtonWorld* World) {
  // Busy covers the steps of other worlds too, not just this one. The deferred call goes straight
  // to DestroyWorldInSlot, so it does not test Busy again.
  if (World != nullptr && Destroying == 0 && stepguard::Busy()) {
    // Its step or query, or one of another world, is still running: the world goes once it
    // has ended (unless it is gone by then).
    stepguard::Defer(World, [this, World] { DestroyWorldInSlot(World, true); });
    return;
  }
  DestroyWorldInSlot(World, true);
}

// For a world that is being deleted by someone else: the slot must let go of it now, without
// deleting it a second time, and this cannot be deferred because the world's memory goes when its
// destructor ends.
void TNewton::WorldDestroyedDirectly(TNewtonWorld* World) {
  DestroyWorldInSlot(World, false);
}

void TNewton::DestroyWorldInSlot(TNewtonWorld* World, bool DeleteIt) {
  if (World == nullptr) {
    return;
  }
  // A negative index turns into a huge one, -1 into 4294967295, so the single size test below
  // rejects it as well.
  const auto slot = static_cast<std::uint32_t>(World->Index);
  // Copied now because the last message is sent after the world may have been deleted.
  const std::u16string name = Quoted(World->Name.view());
  if (slot >= Worlds.size() || Worlds[slot].get() != World) {
    // Not (or no longer) one of this manager's worlds: nothing here refers to it.
    if (DeleteIt) {
      Feedback(u"DestroyWorld",
               u"Newton has failed to destroy " + name +
                   u" Error: the world is not held by this manager",
               flError);
    }
    return;
  }
  // The teardown comes before any change to the slot, so when it throws the manager can still
  // choose to keep the world.
  try {
    World->Teardown();
  } catch (const std::exception& error) {
    Feedback(u"DestroyWorld",
             u"Newton has failed to destroy " + name + u" Error: " + WidenMessage(error.what()),
             flError);
    // A world kept here can still be found and destroyed later, at the latest when the manager
    // clears Worlds.
    if (DeleteIt) {
      return; // the slot keeps the world
    }
    // The world's memory goes in any case: the slot must not keep it.
    static_cast<void>(Worlds[slot].release());
    return;
  }
  // The slot is emptied before the world is deleted, so a nested call for the same world finds no
  // match and returns early. The empty slot stays in the vector: the other worlds keep their
  // indexes, and AddWorld can fill it.
  std::unique_ptr<TNewtonWorld> doomed = std::move(Worlds[slot]);
  if (DeleteIt) {
    doomed.reset();
  } else {
    static_cast<void>(doomed.release()); // its own destructor is running
  }
  Feedback(u"DestroyWorld", u"Newton has destroyed " + name, flInfo);
}

TNewtonWorld* TNewton::FindWorld(const char16_t* Name) {
  // This counts slots, not living worlds: after the only world is destroyed its empty slot
  // remains, and a search ends in the warning below instead of this error.
  if (Worlds.empty()) {
    Feedback(u"FindWorld", u"No worlds exist to find....", flError);
    return nullptr;
  }
  if (TNewtonWorld* world = FindByName(Worlds, Name)) {
    return world;
  }
  Feedback(u"FindWorld", u"Unable to find world named " + Quoted(NameView(Name)), flWarning);
  return nullptr;
}

// Null stands both for an index past the end and for an empty slot.
TNewtonWorld* TNewton::GetWorld(std::uint32_t Index) const {
  return Index < Worlds.size() ? Worlds[Index].get() : nullptr;
}

// The number of slots, empty ones included: three worlds added and one destroyed still give 3.
// Loop up to it with GetWorld and test each result for null.
std::int32_t TNewton::WorldCount() const {
  return static_cast<std::int32_t>(Worlds.size());
}

void TNewton::Update(double ElapsedSeconds) {
  // Zero pauses all the worlds of this manager, without a message.
  if (Running == 0) {
    return;
  }
  // True when a callback from one of the worlds calls Update on the manager that is stepping it.
  if (stepguard::Running(this)) {
    Feedback(u"Update", u"Update refused: the worlds are already being updated", flWarning);
    return;
  }
  // Marks this manager as updating until the method returns. The destructor tells the step guard
  // when the manager goes, which is how Alive can answer below.
  const stepguard::TRunGuard run(this);
  // Goes by index and reads the size anew each time, because a callback may add a world and make
  // the vector move its storage. A world appended this way is updated in the same call.
  for (std::size_t i = 0; i < Worlds.size(); ++i) {
    TNewtonWorld* world = Worlds[i].get();
    if (world != nullptr && world->Active != 0) {
      world->Update(ElapsedSeconds);
      // Must come before the loop goes on, since the next test reads Worlds, a member of the
      // manager that may be gone.
      if (!run.Alive()) {
        return; // a callback freed the manager
      }
    }
  }
}

// Returns null once the manager owns the entry and hands a rejected entry back, so the caller can
// tell the two apart and keep what was refused.
std::unique_ptr<TNewtonObjectRegister>
TNewton::RegisterNewtonObjectType(std::unique_ptr<TNewtonObjectRegister> Entry) {
  return RegisterEntry(*this, ObjectTypes, std::move(Entry), u"RegisterNewtonObjectType",
                       u"Registered Object Type Named ");
}

std::unique_ptr<TNewtonCollisionRegister>
TNewton::RegisterNewtonCollisionType(std::unique_ptr<TNewtonCollisionRegister> Entry) {
  return RegisterEntry(*this, CollisionTypes, std::move(Entry), u"RegisterNewtonCollisionType",
                       u"Registered Collision Type Named ");
}

std::unique_ptr<TNewtonJointRegister>
TNewton::RegisterNewtonJointType(std::unique_ptr<TNewtonJointRegister> Entry) {
  return RegisterEntry(*this, JointTypes, std::move(Entry), u"RegisterNewtonJointType",
                       u"Registered Joint Type Named ");
}

// Looks up the type and both objects before making anything, so a wrong name leaves the world
// unchanged. The joint is then given to the world first and connected second, so a failed
// connection is undone through the world.
TNewtonJoint* TNewton::CreateNewtonJoint(const char16_t* TypeName, const char16_t* JointName,
                                         TNewtonWorld* World, const char16_t* ChildName,
                                         const char16_t* ParentName, const TJointFrame& Frame) {
  constexpr std::u16string_view method = u"CreateNewtonJoint";
  if (World == nullptr) {
    Feedback(method, u"No world to create the joint in", flError);
    return nullptr;
  }
  TNewtonJointRegister* entry = FindByName(JointTypes, TypeName);
  if (entry == nullptr) {
    Feedback(method, u"Unable to find Joint Type named " + Quoted(NameView(TypeName)), flWarning);
    return nullptr;
  }
  TNewtonObject* child = World->FindObject(NameView(ChildName));
  // An empty parent name asks for a joint to the world and is not searched for.
  TNewtonObject* parent =
      NameView(ParentName).empty() ? nullptr : World->FindObject(NameView(ParentName));
  // Reports the name and returns null, so that each caller can report and leave in one statement.
  const auto missing = [&](const char16_t* name) {
    Feedback(method,
             u"No object named " + Quoted(NameView(name)) + u" in world named " +
                 Quoted(World->Name.view()) + u" for " + Quoted(NameView(JointName)),
             flWarning);
    return nullptr;
  };
  if (child == nullptr) {
    return missing(ChildName);
  }
  // Without this test a mistyped parent name would quietly join the child to the world.
  if (parent == nullptr && !NameView(ParentName).empty()) {
    return missing(ParentName);
  }
  Feedback(method,
           u"Found " + Quoted(NameView(TypeName)) + u", Creating " + Quoted(NameView(JointName)) +
               u" in world named " + Quoted(World->Name.view()),
           flInfo);
  std::unique_ptr<TNewtonJoint> joint = entry->NewJoint(World, FeedbackProc);
  if (!joint) {
    return nullptr;
  }
  // The bare pointer is taken before ownership moves; it stays good as long as the world keeps the
  // joint.
  TNewtonJoint* result = joint.get();
  // Named before it is added and connected, because the joint's own messages quote FName.
  result->FName = WideName(JointName);
  if (World->AddJoint(std::move(joint)) != nullptr) {
    return nullptr; // made for another world: refused (reported) and destroyed
  }
  // Connect has reported the reason already; the world owns the joint by now, so the world has to
  // delete it.
  if (!result->Connect(child, parent, Frame)) {
    World->DeleteJoint(result);
    return nullptr;
  }
  Feedback(method, Quoted(NameView(JointName)) + u" created", flDebug);
  return result;
}

TNewtonObject* TNewton::CreateNewtonObject(const char16_t* TypeName, const char16_t* ObjectName,
                                           TNewtonWorld* World) {
  if (World == nullptr) {
    Feedback(u"CreateNewtonObject", u"Can create an object for a world that doesn`t exist....",
             flError);
    return nullptr;
  }
  if (ObjectTypes.empty()) {
    Feedback(u"CreateNewtonObject", u"No Object Types exist to place in a world....", flError);
    return nullptr;
  }
  TNewtonObjectRegister* entry = FindByName(ObjectTypes, TypeName);
  if (entry == nullptr) {
    Feedback(u"CreateNewtonObject",
             u"Unable to find Object Type named " + Quoted(NameView(TypeName)), flWarning);
    return nullptr;
  }
  Feedback(u"CreateNewtonObject",
           u"Found " + Quoted(NameView(TypeName)) + u", Creating " + Quoted(NameView(ObjectName)) +
               u" in world named " + Quoted(World->Name.view()),
           flInfo);
  // The factory gets this manager's feedback function, so the object's messages go to the same
  // place as the manager's.
  std::unique_ptr<TNewtonObject> object = entry->NewObject(World, FeedbackProc);
  if (!object) {
    return nullptr;
  }
  TNewtonObject* result = object.get();
  // The name is set before the world takes the object, so the object never enters the world
  // unnamed.
  result->SetName(ObjectName);
  if (World->AddObject(std::move(object)) != nullptr) {
    return nullptr; // the factory made it for another world: refused (reported) and destroyed
  }
  Feedback(u"CreateNewtonObject", Quoted(NameView(ObjectName)) + u" created", flDebug);
  return result;
}

PNewtonCollision TNewton::CreateNewtonCollision(const char16_t* TypeName, TNewtonWorld* World,
                                                TVector3 Size, const TMatrix4* OffsetMatrix) {
  if (World == nullptr) {
    Feedback(u"CreateNewtonCollision", u"World doesn`t exist....", flError);
    return nullptr;
  }
  if (CollisionTypes.empty()) {
    Feedback(u"CreateNewtonCollision", u"No Collision Types exist to create....", flError);
    return nullptr;
  }
  TNewtonCollisionRegister* entry = FindByName(CollisionTypes, TypeName);
  if (entry == nullptr) {
    Feedback(u"CreateNewtonCollision",
             u"Unable to find Collision Type named " + Quoted(NameView(TypeName)), flWarning);
    return nullptr;
  }
  Feedback(u"CreateNewtonCollision",
           u"Found " + Quoted(NameView(TypeName)) + u", Creating Collision", flDebug);
  // An exception from the factory becomes a message and a null result, the same result as for an
  // unknown type.
  try {
    return entry->NewCollision(World, Size, OffsetMatrix, FeedbackProc);
  } catch (const std::exception& error) {
    Feedback(u"CreateNewtonCollision",
             u"Newton has failed to create collision " + Quoted(NameView(TypeName)) + u" Error: " +
                 WidenMessage(error.what()),
             flError);
    return nullptr;
  }
}

// Needs no world: the registered type works the inertia out from size and mass. A type that is not
// found gives a zero vector after a message, while an exception from GetInertia passes on to the
// caller.
TVector3 TNewton::GetCollisionInertia(const char16_t* TypeName, TVector3 Size, double Mass) {
  TVector3 result{0.0, 0.0, 0.0};
  if (CollisionTypes.empty()) {
    Feedback(u"GetCollisionInertia", u"No Collision Types exist to get inertia from....", flError);
    return result;
  }
  if (TNewtonCollisionRegister* entry = FindByName(CollisionTypes, TypeName)) {
    result = entry->GetInertia(Size, Mass);
  } else {
    Feedback(u"GetCollisionInertia",
             u"Unable to find Collision Type named " + Quoted(NameView(TypeName)), flWarning);
  }
  return result;
}

void CreateNewton(TFeedbackProc FeedbackProc, NewtonAllocMemory EngineAlloc,
                  NewtonFreeMemory EngineFree) {
  // The deferred call holds copies of the three arguments, since it runs after this call has
  // returned.
  if (stepguard::Busy()) {
    // It replaces the manager whose world is running the step: once the step has ended.
    stepguard::Defer(nullptr, [=] { CreateNewton(FeedbackProc, EngineAlloc, EngineFree); });
    return;
  }
  FreeNewton(); // a second manager would otherwise leak the first one
  // GlobalNewton is set only when the constructor has finished, so feedback sent during
  // construction still finds it null. RegisterPrimitives is given no manager and therefore comes
  // after this line.
  GlobalNewton = new TNewton(FeedbackProc, EngineAlloc, EngineFree); // owned until FreeNewton
  RegisterPrimitives();
}

void FreeNewton() {
  if (GlobalNewton == nullptr) {
    return;
  }
  // The deferred call starts again from the top, so it does nothing if the manager is gone by
  // then.
  if (stepguard::Busy()) {
    // A world of the manager is running a step or query: the manager goes once it has ended.
    stepguard::Defer(GlobalNewton, [] { FreeNewton(); });
    return;
  }
  // The worlds consult GlobalNewton while the manager is destroyed, so it is cleared after.
  delete GlobalNewton;
  GlobalNewton = nullptr;
}
