// Putting the camera where the scene is: Home, the view the main window starts with, and Frame,
// the current direction of view moved back until every body of the shown worlds is in sight.
#pragma once

#include "util/Maths3D.h"

#include <optional>

class TCamera;
class TNewton;

// The main window's first view: at (0, 50, 600) looking along -z, level, at rest.
void HomeCamera(TCamera& Camera);

// A box around bodies; Empty while none was added.
struct TSceneBounds {
  TVector3 Min{0.0, 0.0, 0.0};
  TVector3 Max{0.0, 0.0, 0.0};
  bool Empty = true;
  void Add(const TVector3& Low, const TVector3& High);
};

// Bodies larger than this across (the floor of 10 million units) are not framed: fitting them
// would show nothing else.
inline constexpr double kFrameLargestBody = 5000.0;

// The bounds of every body of Manager's worlds smaller than kFrameLargestBody; when there is none,
// nothing. Throws the engine's errors (ENewtonError).
std::optional<TSceneBounds> BodiesBounds(const TNewton& Manager);

// Moves Camera back along its direction of view (or, when the bounds are behind it, onto them)
// so that a sphere around Bounds fills at most Fill of the view's narrower side, in a view of
// WidthPerHeight = width / height; it stops (velocity zero).
void FrameBounds(TCamera& Camera, const TSceneBounds& Bounds, double WidthPerHeight,
                 double Fill = 0.9);
