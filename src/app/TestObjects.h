// The demo scene: two cubes that fall onto a large floor in the world "BremWorld" (the scene
// "demo" of the scene library).
#pragma once

#include "util/Maths3D.h"

#include <cstdint>

// Frees every object of "BremWorld" and creates the three objects of the scene in it; also
// empties "BremWorld2" and "BremWorld3". Does nothing without GlobalNewton.
void BuildDemoScene();

// Creates one object through GlobalNewton by type name in the named world, then sets its
// gravity, mass and size and builds its body at Position. A row whose object cannot be
// created is left out (the manager reports why).
void AddDemoObject(const char16_t* TypeName, const char16_t* ObjectName, const char16_t* WorldName,
                   const TVector3& Gravity, const TVector3& Size, const TVector3& Position,
                   double Mass);
