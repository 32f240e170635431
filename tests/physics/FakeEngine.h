// A stand-in for the engine layer, linked instead of it into the framework's unit tests. It
// keeps worlds, bodies and collisions as plain records, logs every call by function name,
// integrates bodies with a simple explicit step, and throws ENewtonError on bad input like the
// engine layer, or on request for any function.
#pragma once

#include "engine/NewtonImport.h"

#include <string>
#include <vector>

namespace fake {

struct Collision {
  int References = 1;
  double Size[3] = {};
};

struct Body {
  NewtonWorld* World = nullptr;
  Collision* Shape = nullptr;
  NewtonSetTransform Transform = nullptr;
  NewtonApplyForceAndTorque ForceAndTorque = nullptr;
  double Mass = 0.0, Ixx = 0.0, Iyy = 0.0, Izz = 0.0;
  double Matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  double Velocity[3] = {};
  double Force[3] = {};
  void* UserData = nullptr;
};

// The record of every call since the last Reset, by function name ("NewtonUpdate", ...).
const std::vector<std::string>& Calls();
// The time step of every NewtonUpdate since the last Reset.
const std::vector<double>& UpdateSteps();
// The last world size set per NewtonSetWorldSize: min then max.
const std::vector<double>& LastWorldSize();

// The next `count` calls of `function` throw ENewtonError("<function>: injected failure"),
// after `skip` calls that succeed.
void Fail(const std::string& function, int count = 1, int skip = 0);

// Live handles, for checks that nothing leaks and nothing stays behind.
int LiveWorlds();
int LiveBodies();
int LiveCollisions();
Body* AsBody(PNewtonBody body);
Collision* AsCollision(PNewtonCollision collision);
// Bodies of a world in creation order.
std::vector<PNewtonBody> BodiesOf(PNewtonWorld world);

// Clears the call log and pending failures (live handles stay).
void Reset();

} // namespace fake
