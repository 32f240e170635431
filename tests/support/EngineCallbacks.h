// The engine-layer callbacks and reads that the engine's tests, the benchmarks and the fuzz
// targets share (public engine headers only):
// - TGravityObject: what the framework's object keeps for its body, found through the body's
//   user data: its gravity, the last matrix the engine reported, how often each callback ran.
// - ApplyGravity (force callback): sets the force to the object's gravity times the mass the
//   engine holds for the body, and counts the call.
// - CopyMatrix (transform callback): copies the new matrix into the object, and counts the call.
//   Both callbacks leave a body without user data alone.
// - AllBodies: every body of a world, as a query over all space finds them (may run inside a
//   callback or a query).
// - TBodyState, ReadBody, Snapshot: what a caller can observe of a body (matrix, mass and
//   inertia, user data, collision), compared byte for byte; Snapshot reads every body of a world.
//
// The callbacks are inline and do no more than that, so that the benchmarks' steps cost what
// they did with a copy of their own.
#pragma once

#include "engine/NewtonImport.h"
#include "util/Maths3D.h"

#include <cstring>
#include <vector>

namespace testsupport {

inline constexpr double kGravity = 9.8;

struct TGravityObject {
  TVector3 Gravity{0.0, -kGravity, 0.0};
  TMatrix4 Matrix = IdentityMatrix;
  int ForceCalls = 0;
  int TransformCalls = 0;
};

inline void ApplyGravity(PNewtonBody body) {
  auto* object = static_cast<TGravityObject*>(NewtonBodyGetUserData(body));
  if (object == nullptr) {
    return;
  }
  ++object->ForceCalls;
  double mass, ixx, iyy, izz; // set by the engine, or it throws
  NewtonBodyGetMassMatrix(body, &mass, &ixx, &iyy, &izz);
  const TVector3 force = ScaleVector(object->Gravity, mass);
  NewtonBodySetForce(body, &force.x);
}

inline void CopyMatrix(PNewtonBody body, const double* matrix) {
  auto* object = static_cast<TGravityObject*>(NewtonBodyGetUserData(body));
  if (object == nullptr) {
    return;
  }
  ++object->TransformCalls;
  std::memcpy(object->Matrix.data(), matrix, sizeof(TMatrix4));
}

// In the order the query visits them (the order of creation).
std::vector<PNewtonBody> AllBodies(PNewtonWorld world);

struct TBodyState {
  PNewtonBody Body = nullptr;
  TMatrix4 Matrix{};
  double Mass[4] = {}; // mass, Ixx, Iyy, Izz
  void* UserData = nullptr;
  PNewtonCollision Collision = nullptr;

  bool operator==(const TBodyState& other) const;
};

TBodyState ReadBody(PNewtonBody body);

// ReadBody of every body AllBodies finds.
std::vector<TBodyState> Snapshot(PNewtonWorld world);

} // namespace testsupport
