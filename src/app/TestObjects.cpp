/*
 * Thin entry points into the scene library: a single object is packed into one row for the world
 * found by name, and the whole demo scene is passed straight through.
 */
#include "app/TestObjects.h"

#include "physics/Newton_Main.h"
#include "scenes/SceneLibrary.h"

void AddDemoObject(const char16_t* TypeName, const char16_t* ObjectName, const char16_t* WorldName,
                   const TVector3& Gravity, const TVector3& Size, const TVector3& Position,
                   double Mass) {
  if (GlobalNewton == nullptr) {
    return;
  }
  scenes::AddSceneObject(*GlobalNewton, GlobalNewton->FindWorld(WorldName),
                         {TypeName, ObjectName, Gravity, Size, Position, Mass});
}

void BuildDemoScene() {
  scenes::BuildDemoScene();
}
