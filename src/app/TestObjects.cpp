#include "app/TestObjects.h"

#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "scenes/SceneLibrary.h"

void AddDemoObject(const char16_t* TypeName, const char16_t* ObjectName, const char16_t* WorldName,
                   const TVector3& Gravity, const TVector3& Size, const TVector3& Position,
                   double Mass) {
  if (GlobalNewton == nullptr) {
    return;
  }
  TNewtonWorld* world = GlobalNewton->FindWorld(WorldName);
  TNewtonObject* object = GlobalNewton->CreateNewtonObject(TypeName, ObjectName, world);
  if (object == nullptr) {
    return;
  }
  object->SetGravity(Gravity);
  object->SetMass(Mass);
  object->SetSize(Size);
  TMatrix4 matrix = IdentityMatrix;
  SetMatrixPosition(matrix, Position);
  object->CreateObject(matrix);
}

void BuildDemoScene() {
  scenes::BuildDemoScene();
}
