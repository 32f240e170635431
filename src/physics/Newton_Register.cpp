// Base classes of the type registries.
#include "physics/Newton_Main.h"

#include "physics/Newton_Joints.h"
#include "physics/Newton_Objects.h"

// Supplies what registry entries share: a name that lives as long as the entry, and default
// factories that create nothing. A concrete entry sets its own name and overrides the factory that
// suits its input, a size or a list of points; the other keeps answering null.
TNewtonRegister::TNewtonRegister() {
  AssignWideName(u"", Name);
}

TNewtonRegister::~TNewtonRegister() {
  FreeWideName(Name);
}

std::unique_ptr<TNewtonJoint> TNewtonJointRegister::NewJoint(TNewtonWorld*, TFeedbackProc) {
  return nullptr;
}

std::unique_ptr<TNewtonObject> TNewtonObjectRegister::NewObject(TNewtonWorld*, TFeedbackProc) {
  return nullptr;
}

PNewtonCollision TNewtonCollisionRegister::NewCollisionFromVectors(TNewtonWorld*,
                                                                   std::span<const TVector3>,
                                                                   const TMatrix4*, TFeedbackProc) {
  return nullptr;
}

PNewtonCollision TNewtonCollisionRegister::NewCollision(TNewtonWorld*, TVector3, const TMatrix4*,
                                                        TFeedbackProc) {
  return nullptr;
}

// Zero inertia is the answer for a type that doesn't compute its own.
TVector3 TNewtonCollisionRegister::GetInertia(TVector3, double) {
  return TVector3{0.0, 0.0, 0.0};
}
