// The engine's read-only measurements on the records behind the handles.
#include "engine/NewtonStats.h"

#include "engine/EngineRecords.h"
#include "engine/HandleTable.h"

#include <cstdint>
#include <string>

namespace engine {
namespace {

[[noreturn]] void Fail(const char* function, const char* what) {
  throw ENewtonError(std::string(function) + ": " + what);
}

template <class Record, class Handle>
Record* Check(const char* function, Handle* handle, HandleKind kind, const char* nullText,
              const char* deadText) {
  if (handle == nullptr) {
    Fail(function, nullText);
  }
  const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
  auto* record = static_cast<Record*>(Handles().Find(value, kind));
  if (record == nullptr) {
    Fail(function, deadText);
  }
  return record;
}

Body* CheckBody(const char* function, PNewtonBody body) {
  return Check<Body>(function, body, HandleKind::Body, "body is null",
                     "body is not a live body handle");
}

void WriteVector(const char* function, const char* name, const btVector3& v, double* out) {
  if (out == nullptr) {
    Fail(function, (std::string(name) + " is null").c_str());
  }
  out[0] = v.x();
  out[1] = v.y();
  out[2] = v.z();
}

} // namespace
} // namespace engine

using namespace engine;

int NewtonBodyGetAwake(PNewtonBody body) {
  const Body* b = CheckBody("NewtonBodyGetAwake", body);
  return b->IsDynamic() && b->Rigid.isActive() ? 1 : 0;
}

void NewtonBodyGetVelocity(PNewtonBody body, double* velocity) {
  const Body* b = CheckBody("NewtonBodyGetVelocity", body);
  WriteVector("NewtonBodyGetVelocity", "velocity", b->Rigid.getLinearVelocity(), velocity);
}

void NewtonBodyGetOmega(PNewtonBody body, double* omega) {
  const Body* b = CheckBody("NewtonBodyGetOmega", body);
  WriteVector("NewtonBodyGetOmega", "omega", b->Rigid.getAngularVelocity(), omega);
}

int NewtonWorldGetContactCount(PNewtonWorld world) {
  World* w = Check<World>("NewtonWorldGetContactCount", world, HandleKind::World, "world is null",
                          "world is not a live world handle");
  int count = 0;
  const int manifolds = w->Dispatcher.getNumManifolds();
  for (int i = 0; i < manifolds; ++i) {
    count += w->Dispatcher.getManifoldByIndexInternal(i)->getNumContacts();
  }
  return count;
}
