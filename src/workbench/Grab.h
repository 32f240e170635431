// Grabbing a body with the pointer: a ray from the camera through the pointer picks the nearest
// body, and while it is held a spring pulls the point grabbed towards the pointer's ray. Works on
// the engine layer (engine/NewtonDebug.h's ray cast and extra force) and, for the view, the
// framework's worlds and the frame's observers; no Qt, no GL.
#pragma once

#include "app/FrameObservers.h"
#include "engine/NewtonImport_Types.h"
#include "util/Maths3D.h"

#include <cstdint>
#include <functional>

class TCamera;
class TNewton;
class TNewtonWorld;

// A ray: a start and a unit direction.
struct TPointerRay {
  TVector3 Origin{0.0, 0.0, 0.0};
  TVector3 Direction{0.0, 0.0, -1.0};
};

// The ray from the camera's position through the pointer at (x, y) in a viewport of width x
// height (pixels from its top-left corner; the pixel centre of column i is i + 0.5), under the
// renderer's projection and the camera's view (TCamera::Apply). A viewport of zero or negative
// size is taken as 1 x 1. The camera's angles are read as the view applies them (as floats).
TPointerRay PointerRay(const TCamera& camera, double x, double y, int width, int height);

// The nearest body whose box a ray enters, over every world of a manager.
struct TNearestHit {
  PNewtonBody Body = nullptr; // nil: none
  PNewtonWorld World = nullptr;
  std::int32_t WorldIndex = -1;
  double Distance = 0.0;
};
// Casts Ray into every world of Manager (static bodies too) and returns the nearest hit. Throws
// the engine's errors (ENewtonError).
TNearestHit NearestHit(const TNewton& Manager, const TPointerRay& Ray);

// The grab of one body at a time. Use: Grab on a press, Update before every engine step of the
// body's world while the button is held (with the pointer's current ray), Release on release.
// For the framework's worlds, which take several engine steps in one TNewtonWorld::Update, that
// is the world's StepObserver (run after each step, so its Update serves the next one) rather
// than once per frame: the force is worked out once per Update and then acts unchanged, and with
// the default constants the spring settles only while Updates come at most five engine steps
// of 1/60 s apart (six or more and it swings ever wider).
//
// While held the body gets an extra force (NewtonBodySetExtraForce), on top of whatever its own
// force callback sets (its gravity): mass * (Stiffness * (target - point) - Damping * velocity),
// at most mass * MaxAcceleration, where point is the grabbed point of the body (it turns with the
// body) and target the point of the pointer's ray at the distance where the body was grabbed.
// The force acts at the centre of mass, so the body is carried without being spun by the
// spring. With the defaults the spring is critically damped: it settles without swinging, a
// fraction g / Stiffness below the target under gravity g.
//
// A body that goes away while held (destroyed, its world destroyed, made static) is let go at
// the next Update or Release: nothing is touched through its dead handle. Update and Release
// allocate nothing while the body lives.
class TGrabController {
public:
  // Lets go of any body held, then casts the ray into the world (up to maxDistance) and grabs
  // the nearest body hit if it is dynamic. A static body in front (the floor) stops the ray:
  // static bodies are never grabbed. Returns whether a body is now held. Throws ENewtonError for
  // a world that is not live or a ray with a zero or non-finite direction.
  bool Grab(PNewtonWorld world, const TPointerRay& ray, double maxDistance = 1.0e300);

  // Sets the spring's force for the next step towards the ray's point at the grab distance.
  // Returns whether the body is still held (false after it went away, or when nothing is held).
  bool Update(const TPointerRay& ray);

  // Drops the spring's force, so the body is left to its own forces (it falls); does nothing
  // when nothing is held.
  void Release();

  bool Holding() const { return HeldBody != nullptr; }
  PNewtonBody Body() const { return HeldBody; }
  // Where the spring pulls to (after the last Grab or Update) and the distance along the ray.
  TVector3 Target() const { return TargetPoint; }
  double Distance() const { return GrabDistance; }
  // The grabbed point, in the body's own frame.
  TVector3 LocalPoint() const { return GrabPoint; }

  double Stiffness = 100.0;        // per s^2 (the spring's angular frequency squared)
  double Damping = 20.0;           // per s (2 * sqrt(Stiffness): critical)
  double MaxAcceleration = 2000.0; // units/s^2, so a far target does not fling the body

private:
  PNewtonBody HeldBody = nullptr;
  TVector3 GrabPoint{0.0, 0.0, 0.0};
  TVector3 TargetPoint{0.0, 0.0, 0.0};
  double GrabDistance = 0.0;
};

// Grabbing in the view: the nearest body under the pointer in any world of the manager, held
// while the button is. The spring follows the pointer's latest place at the start of each frame's
// steps (it takes part in the frame while it holds a body) and after every step of the body's
// world (StepTaken, from the world's step observer).
class TViewGrab final : public TFrameObserver {
public:
  // The ray through a place of the view, from the camera as it is now.
  using TRayAt = std::function<TPointerRay(double X, double Y)>;

  TViewGrab(TFrameObservers& Observers, TRayAt Ray);
  // Lets go and leaves the frame.
  ~TViewGrab();
  TViewGrab(const TViewGrab&) = delete;
  TViewGrab& operator=(const TViewGrab&) = delete;

  // Lets go of any body held, then grabs the nearest body under the view's place (X, Y) in the
  // manager's worlds when it is dynamic. Returns whether a body is now held; throws the engine's
  // errors (ENewtonError), with nothing held.
  bool Press(const TNewton& Manager, double X, double Y);
  // The pointer's latest place while a body is held.
  void Drag(double X, double Y);
  // Lets go and leaves the frame; nothing when nothing is held.
  void Release();
  // The world has just finished a step: the spring's force for its next one.
  void StepTaken(const TNewtonWorld& StepWorld);
  bool Holding() const { return Controller.Holding(); }
  const TGrabController& Grabber() const { return Controller; }

  void FrameReached(TFramePoint Point) override;

private:
  // The force for the next step of the body's world, towards the pointer's latest ray; lets go
  // when the engine refuses.
  void Follow();

  TFrameObservers& Frame;
  TRayAt RayAt;
  TGrabController Controller;
  PNewtonWorld World = nullptr; // the engine world of the body held
  double PointerX = 0.0;
  double PointerY = 0.0;
};
