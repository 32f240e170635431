// The body selected in the view and what can be asked about it: a click picks the nearest body
// under the pointer in any world (static ones too), and its object's name, type, world, mass,
// shape, pose, velocities, sleep and contacts are read live from the framework and the engine.
// The selection holds the engine body and its world's index; a body that goes away (its object
// freed, its world emptied or destroyed) ends it. No Qt, no GL.
#pragma once

#include "engine/NewtonImport_Types.h"
#include "util/Maths3D.h"

#include <cstdint>
#include <string>

class TNewton;
class TNewtonObject;
struct TPointerRay;

struct TBodyInfo {
  std::string Object; // the object's name, UTF-8
  std::string Type;   // its class, e.g. "TNewtonCube"
  std::string World;
  double Mass = 0.0;   // 0: static
  std::string Shape;   // its shape's parameters, e.g. "box 20 x 20 x 20"
  TVector3 Position{}; // of its origin, in world units
  // Its rotation as angles about the world's x, y and z axes, in degrees, turned in that order
  // (x first); y within -90 ... 90.
  TVector3 EulerDegrees{};
  TVector3 Velocity{}; // units/s
  TVector3 Omega{};    // rad/s about the world's axes
  bool Awake = false;  // dynamic and awake
  int Contacts = 0;    // contact points of the last step that touch it
};

// The rotation of a body matrix (rows 0 to 2 its axes, as the engine writes them) as TBodyInfo's
// Euler angles.
TVector3 EulerDegreesOf(const TMatrix4& Matrix);

// The shape's parameters as a line of text ("box 20 x 20 x 20", "sphere r 5", "hull of 12 points").
std::string ShapeText(const TNewtonObject& Object);

class TBodySelection {
public:
  // Selects the nearest body whose box the ray enters in any world of Manager, or nothing when
  // the ray hits none. Returns whether a body is selected. Throws the engine's errors.
  bool Pick(const TNewton& Manager, const TPointerRay& Ray);
  // Selects the object's body directly; false (nothing selected) when it has none or lives in
  // no world of Manager.
  bool Select(const TNewton& Manager, const TNewtonObject& Object);
  void Clear();
  // The object holding the selected body, when it still does; ends the selection otherwise.
  const TNewtonObject* Object(const TNewton& Manager);
  // Reads what is known of the selected body; false (and the selection ended) when it is gone.
  bool Read(const TNewton& Manager, TBodyInfo& Info);
  PNewtonBody Body() const { return SelectedBody; }
  bool Selected() const { return SelectedBody != nullptr; }

private:
  PNewtonBody SelectedBody = nullptr;
  std::int32_t WorldIndex = -1;
  PNewtonWorld EngineWorld = nullptr; // of the world it was selected in, to see it was not remade
};
