// The physics object: one engine body in one world, with everything that describes the body
// kept on the object so it can be set before the body exists and survive its rebuilding.
#pragma once

#include "engine/NewtonImport_Types.h"
#include "util/FeedBack_Unit.h"
#include "util/Maths3D.h"
#include "util/WideName.h"

#include <cstdint>
#include <string_view>

class TNewtonWorld;

class TNewtonObject {
public:
  TNewtonObject(TNewtonWorld* World, TFeedbackProc Feedback);
  // Leaves its world's slot (unless the world is destroying itself), destroys the body.
  virtual ~TNewtonObject();
  TNewtonObject(const TNewtonObject&) = delete;
  TNewtonObject& operator=(const TNewtonObject&) = delete;

  // Reports "<class>.<Method> - <Text>" through FFeedback, if there is one.
  virtual void Feedback(std::u16string_view Method, std::u16string_view Text, std::uint8_t Level);
  // The engine's mass of the body; 0 without a body.
  virtual double GetMass();
  virtual void GetMassMatrix(double& Mass, double& Ixx, double& Iyy, double& Izz);
  // With a body: the engine's values only. Without: FMass only.
  virtual void SetMassMatrix(double Mass, double Ixx, double Iyy, double Izz);
  // Stores the size; a body is rebuilt with it where it is now.
  virtual void SetSize(const TVector3& Size);
  // Stores the mass; a body gets it with its inertia unchanged.
  virtual void SetMass(double Mass);
  virtual void SetMatrix(const TMatrix4& Matrix);
  // Takes effect at the next force callback.
  virtual void SetGravity(const TVector3& Gravity);
  // True when a body was destroyed.
  virtual bool FreeBody();
  // The engine moved the body. Allocates nothing.
  virtual void OnTransform(const TMatrix4& Matrix);
  // The engine asks for this step's force: gravity times the engine's mass. Allocates nothing
  // (a force the engine refuses, such as an infinite one, is reported once).
  virtual void OnForceAndTorque();
  // The base only stores the matrix; concrete kinds build their body here.
  virtual void CreateObject(const TMatrix4& Matrix);

  // Builds the body on the collision (which stays the caller's) with this inertia.
  void InternalCreateBody(PNewtonCollision Collision, const TVector3& Inertia);
  void SetName(const char16_t* Name);
  // The object's actual class, as its messages name it.
  const char16_t* ClassName() const { return FClassName; }

  // What the engine's callbacks use for every body at every step comes first, next to the
  // vtable pointer: the force callback's FBody, FGravity and refused-force flag within the
  // first 48 bytes (one or two cache lines, where they were spread over up to four), the
  // transform's FMatrix right after them.
  std::uint8_t FDestroying = 0;

private:
  bool FForceFailing = false; // the last force was refused and reported

public:
  std::int32_t FIndex = -1;
  PNewtonBody FBody = nullptr;
  TVector3 FGravity{0.0, 0.0, 0.0};
  TMatrix4 FMatrix = IdentityMatrix;
  double FMass = 0.0;
  TVector3 FSize{1.0, 1.0, 1.0};
  WideName FName;
  TNewtonWorld* FNewtonWorld = nullptr;
  TFeedbackProc FFeedback = nullptr;

protected:
  // For derived kinds: ClassName is the kind's own class name (a string with static storage),
  // so that every message, the constructor's and the destructor's included, names it.
  TNewtonObject(const char16_t* ClassName, TNewtonWorld* World, TFeedbackProc Feedback);

  // The engine world of FNewtonWorld, nil without a world.
  PNewtonWorld EngineWorldOf() const;

private:
  const char16_t* FClassName;
};

// Handed to the engine for every body; both find the object through the body's user data and
// ignore a body without one.
void ForceAndTorqueCallback(PNewtonBody Body);
void TransformCallback(PNewtonBody Body, const double* Matrix);
