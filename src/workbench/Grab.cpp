// The pointer's ray, the grab controller and grabbing in the view.
#include "workbench/Grab.h"

#include "engine/NewtonDebug.h"
#include "engine/NewtonImport.h"
#include "engine/NewtonStats.h"
#include "physics/Newton_Main.h"
#include "render/CameraUnit.h"

#include <cmath>
#include <exception>
#include <limits>
#include <utility>

namespace {

double Dot(const TVector3& a, const TVector3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

TVector3 Sub(const TVector3& a, const TVector3& b) {
  return Vector3(a.x - b.x, a.y - b.y, a.z - b.z);
}

TVector3 Row(const TMatrix4& m, int r) {
  return Vector3(m.m[r][0], m.m[r][1], m.m[r][2]);
}

// The body's point `local` in world coordinates.
TVector3 ToWorld(const TMatrix4& m, const TVector3& local) {
  TVector3 p = Row(m, 3);
  p = AddVectors(p, ScaleVector(Row(m, 0), local.x));
  p = AddVectors(p, ScaleVector(Row(m, 1), local.y));
  return AddVectors(p, ScaleVector(Row(m, 2), local.z));
}

// The world point `p` in the body's frame (rows 0-2 are orthonormal).
TVector3 ToLocal(const TMatrix4& m, const TVector3& p) {
  const TVector3 d = Sub(p, Row(m, 3));
  return Vector3(Dot(d, Row(m, 0)), Dot(d, Row(m, 1)), Dot(d, Row(m, 2)));
}

} // namespace

TPointerRay PointerRay(const TCamera& camera, double x, double y, int width, int height) {
  const double w = width > 0 ? width : 1;
  const double h = height > 0 ? height : 1;
  // The pointer on the near plane's window, in eye coordinates scaled to a depth of 1.
  const double tanHalf = std::tan(DegreesToRadians(kViewFieldOfViewY) / 2);
  const TVector3 eye = Vector3((2 * x / w - 1) * tanHalf * (w / h), (1 - 2 * y / h) * tanHalf, -1);
  // The view is Rx(pitch) * Ry(yaw) * T(-position): back to the world through the transposed
  // rotations, Ry(yaw)^T * Rx(pitch)^T.
  const double pitch = DegreesToRadians(static_cast<double>(camera.Pitch));
  const double yaw = DegreesToRadians(static_cast<double>(camera.Yaw));
  const double cp = std::cos(pitch), sp = std::sin(pitch);
  const double cy = std::cos(yaw), sy = std::sin(yaw);
  const TVector3 afterPitch = Vector3(eye.x, cp * eye.y + sp * eye.z, -sp * eye.y + cp * eye.z);
  TVector3 direction = Vector3(cy * afterPitch.x - sy * afterPitch.z, afterPitch.y,
                               sy * afterPitch.x + cy * afterPitch.z);
  NormalizeVector(direction);
  return TPointerRay{camera.Position, direction};
}

TNearestHit NearestHit(const TNewton& Manager, const TPointerRay& Ray) {
  TNearestHit nearest;
  nearest.Distance = std::numeric_limits<double>::infinity();
  for (std::int32_t i = 0; i < Manager.WorldCount(); ++i) {
    const TNewtonWorld* world = Manager.GetWorld(static_cast<std::uint32_t>(i));
    if (world == nullptr || world->EngineWorld == nullptr) {
      continue;
    }
    ext::NewtonRayHit hit{};
    ext::NewtonWorldRayCast(world->EngineWorld, &Ray.Origin.x, &Ray.Direction.x,
                            std::numeric_limits<double>::infinity(), 0, &hit);
    if (hit.Body != nullptr && hit.Distance < nearest.Distance) {
      nearest.Body = hit.Body;
      nearest.World = world->EngineWorld;
      nearest.WorldIndex = i;
      nearest.Distance = hit.Distance;
    }
  }
  return nearest;
}

bool TGrabController::Grab(PNewtonWorld world, const TPointerRay& ray, double maxDistance) {
  Release();
  ext::NewtonRayHit hit{};
  ext::NewtonWorldRayCast(world, &ray.Origin.x, &ray.Direction.x, maxDistance, 0, &hit);
  if (hit.Body == nullptr) {
    return false;
  }
  double mass = 0, ixx = 0, iyy = 0, izz = 0;
  NewtonBodyGetMassMatrix(hit.Body, &mass, &ixx, &iyy, &izz);
  if (mass == 0) {
    return false; // static: it stops the ray and is never grabbed
  }
  TMatrix4 matrix{};
  NewtonBodyGetMatrix(hit.Body, matrix.data());
  const TVector3 point = Vector3(hit.Point[0], hit.Point[1], hit.Point[2]);
  HeldBody = hit.Body;
  GrabPoint = ToLocal(matrix, point);
  TargetPoint = point;
  GrabDistance = hit.Distance;
  Update(ray);
  return Holding();
}

bool TGrabController::Update(const TPointerRay& ray) {
  if (HeldBody == nullptr) {
    return false;
  }
  TVector3 direction = ray.Direction;
  NormalizeVector(direction);
  TargetPoint = AddVectors(ray.Origin, ScaleVector(direction, GrabDistance));
  try {
    TMatrix4 matrix{};
    NewtonBodyGetMatrix(HeldBody, matrix.data());
    double mass = 0, ixx = 0, iyy = 0, izz = 0;
    NewtonBodyGetMassMatrix(HeldBody, &mass, &ixx, &iyy, &izz);
    TVector3 velocity{};
    ext::NewtonBodyGetVelocity(HeldBody, &velocity.x);
    const TVector3 offset = Sub(TargetPoint, ToWorld(matrix, GrabPoint));
    TVector3 acceleration = Sub(ScaleVector(offset, Stiffness), ScaleVector(velocity, Damping));
    const double size = std::sqrt(Dot(acceleration, acceleration));
    if (size > MaxAcceleration) {
      acceleration = ScaleVector(acceleration, MaxAcceleration / size);
    }
    const TVector3 force = ScaleVector(acceleration, mass);
    ext::NewtonBodySetExtraForce(HeldBody, &force.x); // refused once the body was made static
  } catch (const ENewtonError&) {
    Release(); // the body (or its world) went away
    return false;
  }
  return true;
}

void TGrabController::Release() {
  if (HeldBody == nullptr) {
    return;
  }
  const PNewtonBody body = HeldBody;
  HeldBody = nullptr;
  try {
    ext::NewtonBodyClearExtraForce(body);
  } catch (const ENewtonError&) {
    // Destroyed while held: its force went with it.
  }
}

TViewGrab::TViewGrab(TFrameObservers& Observers, TRayAt Ray)
    : Frame(Observers), RayAt(std::move(Ray)) {}

TViewGrab::~TViewGrab() {
  Release();
}

bool TViewGrab::Press(const TNewton& Manager, double X, double Y) {
  Release();
  // The nearest body under the pointer, whichever world of the view it is in.
  const TPointerRay ray = RayAt(X, Y);
  const TNearestHit nearest = NearestHit(Manager, ray);
  if (nearest.Body == nullptr || !Controller.Grab(nearest.World, ray)) {
    return false; // nothing there, or a static body in front
  }
  World = nearest.World;
  PointerX = X;
  PointerY = Y;
  Frame.Add(*this);
  Follow();
  return true;
}

void TViewGrab::Drag(double X, double Y) {
  PointerX = X;
  PointerY = Y;
}

void TViewGrab::Release() {
  Controller.Release();
  World = nullptr;
  Frame.Remove(*this);
}

void TViewGrab::StepTaken(const TNewtonWorld& StepWorld) {
  if (Controller.Holding() && StepWorld.EngineWorld == World) {
    Follow(); // for the world's next step
  }
}

void TViewGrab::FrameReached(TFramePoint Point) {
  if (Point == TFramePoint::BeforePhysics && Controller.Holding()) {
    Follow(); // the pointer's latest ray for this frame's steps
  }
}

void TViewGrab::Follow() {
  try {
    if (Controller.Update(RayAt(PointerX, PointerY))) {
      return;
    }
  } catch (const std::exception&) {
  }
  Release(); // the body went away: nothing more to do in the frame
}
