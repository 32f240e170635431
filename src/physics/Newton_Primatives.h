// The cube primitive and its two registry entries: the object type "NewtonCube" and the
// collision type "Box".
#pragma once

#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"

class TNewtonCube : public TNewtonObject {
public:
  TNewtonCube(TNewtonWorld* World, TFeedbackProc Feedback);
  // Builds the body on a "box" collision of FSize with its inertia for FMass, both obtained by
  // name from the manager that holds the cube's world (GlobalNewton for a world outside one).
  void CreateObject(const TMatrix4& Matrix) override;

protected:
  // For kinds derived from the cube, reporting under their own class name.
  TNewtonCube(const char16_t* ClassName, TNewtonWorld* World, TFeedbackProc Feedback);
};

// Builds the object's body on a collision of the named type with its FSize and that type's
// inertia for its FMass, both obtained by name from the manager that holds its world
// (GlobalNewton for a world outside one); a failure is reported as the object's "Create".
void CreateOnSizedCollision(TNewtonObject& Object, const char16_t* CollisionType);

class TNewtonCubeRegister : public TNewtonObjectRegister {
public:
  TNewtonCubeRegister();
  std::unique_ptr<TNewtonObject> NewObject(TNewtonWorld* World,
                                           TFeedbackProc FeedbackProc) override;
};

class TNewtonBoxCollisionRegister : public TNewtonCollisionRegister {
public:
  TNewtonBoxCollisionRegister();
  // A box of the given full edge lengths, centred on the body unless OffsetMatrix says else.
  PNewtonCollision NewCollision(TNewtonWorld* World, TVector3 Size, const TMatrix4* OffsetMatrix,
                                TFeedbackProc FeedbackProc) override;
  // A solid box: Ixx = (y² + z²)·m/12, Iyy = (x² + z²)·m/12, Izz = (x² + y²)·m/12.
  TVector3 GetInertia(TVector3 Size, double Mass) override;
};

// Registers "NewtonCube" and then "Box" with GlobalNewton.
void RegisterPrimitives();
