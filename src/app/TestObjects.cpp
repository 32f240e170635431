#include "app/TestObjects.h"

#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"

namespace {

void FreeWorldObjects(const char16_t* worldName) {
  if (TNewtonWorld* world = GlobalNewton->FindWorld(worldName)) {
    world->FreeObjects();
  }
}

} // namespace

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
  if (GlobalNewton == nullptr) {
    return;
  }
  FreeWorldObjects(u"BremWorld");
  AddDemoObject(u"NewtonCube", u"MyFirstCube", u"BremWorld", Vector3(0.0, -9.8, 0.0),
                Vector3(100.0, 50.0, 50.0), Vector3(-200.0, 150.0, 0.0), 10.0);
  AddDemoObject(u"NewtonCube", u"MySecondCube", u"BremWorld", Vector3(0.0, -9.8, 0.0),
                Vector3(50.0, 50.0, 50.0), Vector3(-150.0, 50.0, 0.0), 5.0);
  AddDemoObject(u"NewtonCube", u"MyFloor", u"BremWorld", Vector3(0.0, 0.0, 0.0),
                Vector3(10000000.0, 0.5, 10000000.0), Vector3(0.0, -1.0, 0.0), 0.0);
  FreeWorldObjects(u"BremWorld2");
  FreeWorldObjects(u"BremWorld3");
}
