// Extension of the engine layer, not one of the 20 (NewtonStats.h): the engine's read-only
// measurements on the records behind the handles.
#include "engine/NewtonStats.h"

#include "engine/detail/EngineChecks.h"
#include "engine/detail/HandleTable.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace engine {
namespace {

// Reads measurements from the records behind the handles without changing them: awake state,
// velocities, contact points, change stamps and poses. The calls for a single body or world check
// the handle and throw if it is bad. NewtonBodyGetPoses instead looks up each handle itself and
// skips the dead ones, so one lost body does not spoil the whole batch.
void WriteVector(const char* function, const char* name, const btVector3& v, double* out) {
  CheckPointer(function, name, out);
  out[0] = v.x();
  out[1] = v.y();
  out[2] = v.z();
}

} // namespace
} // namespace engine

using namespace engine;

namespace ext {

int NewtonBodyGetAwake(PNewtonBody body) {
  const Body* b = CheckBody("NewtonBodyGetAwake", body);
  // A body that is not dynamic reports 0 whatever activation state Bullet holds for it.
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
    // This adds up contact points, not touching pairs: a box resting on four points adds 4, and a
    // manifold without points adds 0.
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

int NewtonBodyGetPoses(const PNewtonBody* bodies, int count, double* poses, std::uint8_t* read) {
  constexpr const char* fn = "NewtonBodyGetPoses";
  if (count < 0) {
    Fail(fn, "count is " + std::to_string(count) + " (must be 0 or more)");
  }
  // With nothing to read, the three pointers are not looked at and may be null.
  if (count == 0) {
    return 0;
  }
  CheckPointer(fn, "bodies", bodies);
  CheckPointer(fn, "pose output", poses);
  CheckPointer(fn, "read output", read);
  int done = 0;
  for (int i = 0; i < count; ++i) {
    const auto* b = static_cast<const Body*>(Handles().Find(ValueOf(bodies[i]), HandleKind::Body));
    // A handle that is not a live body gets 0 here, and its twelve doubles in poses keep their old
    // values.
    read[i] = b != nullptr ? 1 : 0;
    if (b == nullptr) {
      continue;
    }
    // A btVector3 holds x, y, z (and a spare) one after the other.
    const btTransform& pose = b->Rigid.getWorldTransform();
    // Each body has twelve doubles at its own index, skipped or not: body 2 starts at 24, with the
    // origin at 24 to 26 and the rows of the rotation at 27 to 35. The product is taken in size_t
    // because 12 * i can exceed int.
    double* out = poses + std::size_t{12} * static_cast<std::size_t>(i);
    std::memcpy(out, pose.getOrigin().m_floats, 3 * sizeof(double));
    for (int r = 0; r < 3; ++r) {
      std::memcpy(out + 3 + 3 * r, pose.getBasis()[r].m_floats, 3 * sizeof(double));
    }
    ++done;
  }
  return done;
}

} // namespace ext
