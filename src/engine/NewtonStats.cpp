// The engine's read-only measurements on the records behind the handles.
#include "engine/NewtonStats.h"

#include "engine/detail/EngineChecks.h"

#include <cstdint>
#include <string>

namespace engine {
namespace {

void WriteVector(const char* function, const char* name, const btVector3& v, double* out) {
  CheckPointer(function, name, out);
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
  World* w = CheckWorld("NewtonWorldGetContactCount", world);
  int count = 0;
  const int manifolds = w->Dispatcher.getNumManifolds();
  for (int i = 0; i < manifolds; ++i) {
    count += w->Dispatcher.getManifoldByIndexInternal(i)->getNumContacts();
  }
  return count;
}

std::uint64_t NewtonWorldGetMotionStamp(PNewtonWorld world) {
  return CheckWorld("NewtonWorldGetMotionStamp", world)->MotionStamp;
}

std::uint64_t NewtonWorldGetBodySetStamp(PNewtonWorld world) {
  return CheckWorld("NewtonWorldGetBodySetStamp", world)->BodySetStamp;
}
