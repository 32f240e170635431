/*
 * Places the camera for a scene: a fixed home view, or one fitted to the bodies. BodiesBounds
 * merges the engine's boxes of the bodies into one, and FrameBounds backs the camera off from that
 * box's centre without turning it. Both placements leave the camera at rest.
 */
#include "workbench/ViewCamera.h"

#include "engine/NewtonDebug.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "render/CameraUnit.h"
#include "workbench/Grab.h"

#include <algorithm>
#include <cmath>

void HomeCamera(TCamera& Camera) {
  Camera.Position = Vector3(0.0, 50.0, 600.0);
  Camera.Pitch = 0.0f;
  Camera.Yaw = 0.0f;
  Camera.Velocity = Vector3(0.0, 0.0, 0.0);
  Camera.MouseDeltaX = Camera.MouseDeltaY = 0.0f;
}

void TSceneBounds::Add(const TVector3& Low, const TVector3& High) {
  // The first box replaces the zero defaults; merging with them would pull the origin into the
  // bounds.
  if (Empty) {
    Min = Low;
    Max = High;
    Empty = false;
    return;
  }
  Min = Vector3(std::min(Min.x, Low.x), std::min(Min.y, Low.y), std::min(Min.z, Low.z));
  Max = Vector3(std::max(Max.x, High.x), std::max(Max.y, High.y), std::max(Max.z, High.z));
}

std::optional<TSceneBounds> BodiesBounds(const TNewton& Manager) {
  TSceneBounds bounds;
  for (std::int32_t i = 0; i < Manager.WorldCount(); ++i) {
    const TNewtonWorld* world = Manager.GetWorld(static_cast<std::uint32_t>(i));
    if (world == nullptr || world->EngineWorld == nullptr) {
      continue;
    }
    for (std::size_t slot = 0; slot < world->ObjectCount(); ++slot) {
      const TNewtonObject* object = world->GetObject(slot);
      if (object == nullptr || object->FBody == nullptr) {
        continue;
      }
      TVector3 low{}, high{};
      ext::NewtonBodyGetAABB(object->FBody, &low.x, &high.x);
      const TVector3 size = AddVectors(high, ScaleVector(low, -1.0));
      // Written as a negated <= so that a NaN maximum is skipped too; a plain > would let it
      // through.
      if (!(std::max({size.x, size.y, size.z}) <= kFrameLargestBody)) {
        continue; // the floor, or a body gone to infinity
      }
      bounds.Add(low, high);
    }
  }
  if (bounds.Empty) {
    return std::nullopt;
  }
  return bounds;
}

void FrameBounds(TCamera& Camera, const TSceneBounds& Bounds, double WidthPerHeight, double Fill) {
  const TVector3 centre = ScaleVector(AddVectors(Bounds.Min, Bounds.Max), 0.5);
  TVector3 diagonal = AddVectors(Bounds.Max, ScaleVector(Bounds.Min, -1.0));
  // Half the diagonal is the radius of the sphere around the box, at least 1 so that a point-sized
  // scene still gives a distance.
  const double radius = std::max(1.0, 0.5 * NormalizeVector(diagonal));
  // The half angle of the narrower side of the view.
  const double halfY = DegreesToRadians(kViewFieldOfViewY) / 2;
  // A view twice as wide as high has the larger halfX, so halfY decides; in a tall one halfX does.
  const double halfX = std::atan(std::tan(halfY) * (WidthPerHeight > 0.0 ? WidthPerHeight : 1.0));
  const double half = std::min(halfX, halfY);
  const double fill = Fill > 0.0 && Fill <= 1.0 ? Fill : 0.9;
  // The sphere touches a cone narrowed by fill. With radius 100, half angle 30 degrees and fill
  // 0.9, the cone is about 27.5 degrees and the distance about 217. The second bound keeps the
  // sphere's nearest point from coming closer than the near plane.
  const double distance =
      std::max(radius / std::sin(std::atan(std::tan(half) * fill)), radius + kViewNearPlane);
  const TVector3 forward = PointerRay(Camera, 0.5, 0.5, 1, 1).Direction;
  Camera.Position = AddVectors(centre, ScaleVector(forward, -distance));
  Camera.Velocity = Vector3(0.0, 0.0, 0.0);
  Camera.MouseDeltaX = Camera.MouseDeltaY = 0.0f;
}
