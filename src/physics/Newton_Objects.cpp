// TNewtonObject and the two engine callbacks.
#include "physics/Newton_Objects.h"

#include "engine/NewtonImport.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Text.h"

#include <cstring>
#include <exception>
#include <string>

namespace {

// The report of a refused force, kept out of line: the force callback, which runs for every body
// at every step, then needs no registers or stack for building the message.
[[gnu::cold, gnu::noinline]] void ReportRefusedForce(TNewtonObject& object,
                                                     const std::exception& error) {
  object.Feedback(u"OnForceAndTorque",
                  u"Failed to apply the force of an object. Error: " + WidenMessage(error.what()),
                  flError);
}

} // namespace

TNewtonObject::TNewtonObject(TNewtonWorld* World, TFeedbackProc Feedback)
    : TNewtonObject(u"TNewtonObject", World, Feedback) {}

TNewtonObject::TNewtonObject(const char16_t* ClassName, TNewtonWorld* World, TFeedbackProc Feedback)
    : FNewtonWorld(World), FFeedback(Feedback), FClassName(ClassName) {
  AssignWideName(u"", FName);
  this->Feedback(u"Create", u"Newton Object has been initalized", flDebug);
}

TNewtonObject::~TNewtonObject() {
  if (FIndex != -1 && FNewtonWorld != nullptr && FNewtonWorld->Destroying == 0 &&
      FDestroying == 0) {
    FDestroying = 1;
    // The slot gives up the object; this destructor is what releases it.
    FNewtonWorld->TakeObject(this);
  }
  bool destroyed = true;
  if (FBody != nullptr) {
    if (FNewtonWorld != nullptr) {
      FNewtonWorld->DropJointsOf(this); // they hold on to the body
    }
    try {
      if (FNewtonWorld != nullptr) {
        NewtonDestroyBody(FNewtonWorld->EngineWorld, FBody);
      }
      FBody = nullptr;
    } catch (const std::exception& error) {
      destroyed = false;
      Feedback(u"Destroy",
               u"Newton has failed to destroy object. Error: " + WidenMessage(error.what()),
               flError);
      // The engine still holds the body: it must not lead back to this object any more.
      try {
        NewtonBodySetUserData(FBody, nullptr);
      } catch (const std::exception&) {
        // The engine does not know the body, so it cannot call back for it either.
      }
      FBody = nullptr;
    }
  }
  FreeWideName(FName);
  if (destroyed) {
    Feedback(u"Destroy", u"Newton Object has been destroyed", flDebug);
  }
}

void TNewtonObject::Feedback(std::u16string_view Method, std::u16string_view Text,
                             std::uint8_t Level) {
  SendFeedback(FFeedback, NameView(FClassName), Method, Text, Level);
}

PNewtonWorld TNewtonObject::EngineWorldOf() const {
  return FNewtonWorld != nullptr ? FNewtonWorld->EngineWorld : nullptr;
}

double TNewtonObject::GetMass() {
  if (FBody == nullptr) {
    return 0.0;
  }
  // Left unset: the engine writes all four or throws (the force callback asks at every step).
  double mass, ixx, iyy, izz;
  NewtonBodyGetMassMatrix(FBody, &mass, &ixx, &iyy, &izz);
  return mass;
}

void TNewtonObject::GetMassMatrix(double& Mass, double& Ixx, double& Iyy, double& Izz) {
  Mass = Ixx = Iyy = Izz = 0.0;
  if (FBody != nullptr) {
    NewtonBodyGetMassMatrix(FBody, &Mass, &Ixx, &Iyy, &Izz);
  }
}

void TNewtonObject::SetMassMatrix(double Mass, double Ixx, double Iyy, double Izz) {
  if (FBody == nullptr) {
    FMass = Mass;
    return;
  }
  try {
    NewtonBodySetMassMatrix(FBody, Mass, Ixx, Iyy, Izz);
  } catch (const std::exception& error) {
    Feedback(u"SetMassMatrix",
             u"Failed to change the Mass of an object. Error: " + WidenMessage(error.what()),
             flError);
  }
}

void TNewtonObject::SetSize(const TVector3& Size) {
  FSize = Size;
  if (FBody != nullptr && FreeBody()) {
    Feedback(u"SetSize", u"Free`d assigned body", flDebug);
    CreateObject(FMatrix);
  }
}

void TNewtonObject::SetMass(double Mass) {
  FMass = Mass;
  if (FBody == nullptr) {
    return;
  }
  try {
    double mass = 0.0, ixx = 0.0, iyy = 0.0, izz = 0.0;
    NewtonBodyGetMassMatrix(FBody, &mass, &ixx, &iyy, &izz);
    NewtonBodySetMassMatrix(FBody, FMass, ixx, iyy, izz);
  } catch (const std::exception& error) {
    Feedback(u"SetMass",
             u"Failed to change the Mass of an object. Error: " + WidenMessage(error.what()),
             flError);
  }
}

void TNewtonObject::SetMatrix(const TMatrix4& Matrix) {
  FMatrix = Matrix;
  if (FBody == nullptr) {
    return;
  }
  try {
    NewtonBodySetMatrix(FBody, FMatrix.data());
  } catch (const std::exception& error) {
    Feedback(u"SetMatrix",
             u"Failed to change the Matrix of an object. Error: " + WidenMessage(error.what()),
             flError);
  }
}

void TNewtonObject::SetGravity(const TVector3& Gravity) {
  FGravity = Gravity;
}

bool TNewtonObject::FreeBody() {
  if (FBody == nullptr) {
    return false;
  }
  if (FNewtonWorld != nullptr) {
    FNewtonWorld->DropJointsOf(this); // they hold on to the body
  }
  try {
    NewtonDestroyBody(EngineWorldOf(), FBody);
  } catch (const std::exception& error) {
    Feedback(u"FreeBody", u"Failed to destroy object. Error: " + WidenMessage(error.what()),
             flError);
    return false;
  }
  FBody = nullptr;
  return true;
}

void TNewtonObject::OnTransform(const TMatrix4& Matrix) {
  FMatrix = Matrix;
}

void TNewtonObject::OnForceAndTorque() {
  if (FBody == nullptr) {
    return;
  }
  const TVector3 force = ScaleVector(FGravity, GetMass());
  try {
    NewtonBodySetForce(FBody, &force.x);
  } catch (const std::exception& error) {
    // Reported once until a force is accepted again, not on every step.
    if (!FForceFailing) {
      FForceFailing = true;
      ReportRefusedForce(*this, error);
    }
    return;
  }
  // Cleared only when set: a step whose forces are accepted writes nothing to the object, so its
  // cache line is not made dirty for every body at every step.
  if (FForceFailing) {
    FForceFailing = false;
  }
}

void TNewtonObject::CreateObject(const TMatrix4& Matrix) {
  FMatrix = Matrix;
}

void TNewtonObject::InternalCreateBody(PNewtonCollision Collision, const TVector3& Inertia) {
  if (FNewtonWorld == nullptr) {
    Feedback(u"InternalCreateBody",
             u"FNewtonWorld is Nil, unable to create object in a world that doesn`t exist",
             flWarning);
    return;
  }
  if (Collision == nullptr) {
    Feedback(u"InternalCreateBody", u"Collision is Nil, unable to create object with no collision",
             flWarning);
    return;
  }
  if (FBody != nullptr) {
    if (!FreeBody()) {
      return;
    }
    Feedback(u"InternalCreateBody", u"Free`d assigned body", flDebug);
  }
  try {
    FBody = NewtonCreateBody(FNewtonWorld->EngineWorld, Collision);
    NewtonBodySetTransformCallback(FBody, &TransformCallback);
    NewtonBodySetForceAndTorqueCallback(FBody, &ForceAndTorqueCallback);
    NewtonBodySetMassMatrix(FBody, FMass, Inertia.x, Inertia.y, Inertia.z);
    NewtonBodySetMatrix(FBody, FMatrix.data());
    NewtonBodySetUserData(FBody, this);
  } catch (const std::exception& error) {
    // A half-built body (no mass, at the identity, without its object) must not stay behind
    // to collide and be drawn where the object is not.
    if (FBody != nullptr) {
      try {
        NewtonDestroyBody(FNewtonWorld->EngineWorld, FBody);
        FBody = nullptr;
      } catch (const std::exception&) {
        // The engine keeps it; it goes with the object.
      }
    }
    Feedback(u"InternalCreateBody",
             u"Newton has failed to create object. Error: " + WidenMessage(error.what()), flError);
    return;
  }
  Feedback(u"InternalCreateBody", u"Created body", flDebug);
}

void TNewtonObject::SetName(const char16_t* Name) {
  AssignWideName(Name, FName);
}

void ForceAndTorqueCallback(PNewtonBody Body) {
  if (auto* object = static_cast<TNewtonObject*>(NewtonBodyGetUserData(Body))) {
    object->OnForceAndTorque();
  }
}

void TransformCallback(PNewtonBody Body, const double* Matrix) {
  if (auto* object = static_cast<TNewtonObject*>(NewtonBodyGetUserData(Body))) {
    TMatrix4 matrix;
    std::memcpy(matrix.data(), Matrix, sizeof(matrix));
    object->OnTransform(matrix);
  }
}
