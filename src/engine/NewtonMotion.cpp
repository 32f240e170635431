// Extension of the engine layer, not one of the 20 (NewtonMotion.h): setting velocities.
#include "engine/NewtonMotion.h"

#include "engine/detail/EngineChecks.h"

namespace engine {
namespace {

// The body, dynamic, and the vector read; throws as the header says.
Body* MovableBody(const char* function, PNewtonBody body, const char* name, const double* value,
                  btVector3& read) {
  Body* b = CheckBody(function, body);
  CheckVector(function, name, value);
  if (!b->IsDynamic()) {
    Fail(function, "the body is static (only dynamic bodies move)");
  }
  read.setValue(value[0], value[1], value[2]);
  return b;
}

void WakeIfMoving(Body* b, const btVector3& value) {
  if (!value.isZero() && b->InBullet && b->Rigid.getActivationState() != DISABLE_SIMULATION) {
    b->Rigid.activate(true);
  }
}

} // namespace
} // namespace engine

using namespace engine;

namespace ext {

void NewtonBodySetVelocity(PNewtonBody body, const double* velocity) {
  btVector3 v;
  Body* b = MovableBody("NewtonBodySetVelocity", body, "velocity", velocity, v);
  b->Rigid.setLinearVelocity(v);
  WakeIfMoving(b, v);
}

void NewtonBodySetOmega(PNewtonBody body, const double* omega) {
  btVector3 w;
  Body* b = MovableBody("NewtonBodySetOmega", body, "omega", omega, w);
  b->Rigid.setAngularVelocity(w);
  WakeIfMoving(b, w);
}

} // namespace ext
