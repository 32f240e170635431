// How the records behind the handles come and go: a record's handle is handed out when it is
// made and taken back when it ends, and a body or world destroyed while its world is busy (a
// NewtonUpdate or query of it runs) is retired at once, its handles dead, and freed when the
// outermost busy call returns (BusyScope). Only the engine's own sources include this header.
#pragma once

#include "engine/detail/EngineChecks.h"
#include "engine/detail/EngineRecords.h"
#include "engine/detail/HandleTable.h"

#include <cstdint>
#include <string>

namespace engine {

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

// ---- ends of records ------------------------------------------------------------------------

// Frees the collision once neither its creator nor any body or compound holds a reference to it
// (nor a NewtonCollisionForEachPolygonDo is handing out its faces); a compound freed drops its
// references to its children.
void ReleaseIfUnused(World* world, Collision* collision);

// The handle dies and the body gets no more callbacks; the record may stay a while.
void RetireBody(Body* body);

// Takes the body out of Bullet and the world, wakes what touched it, frees it and drops its
// reference to its collision. Its handle is already dead.
void FreeBody(World* world, Body* body);

// Every handle of the world dies at once: its own, its bodies' and its collisions'.
void RetireWorld(World* world);

// Frees the world's record, and with it every body and collision it still holds.
void FreeWorld(World* world);

// Carries out what was asked while the world was busy: frees it, or the bodies destroyed.
void Settle(World* world);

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

} // namespace engine
