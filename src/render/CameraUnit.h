// The free-flying camera through which the worlds are drawn.
//
// Angles are in degrees: with both at 0 the view looks along -z; positive Pitch looks down,
// positive Yaw turns towards +x. Held movement input accelerates the camera, friction slows it
// down and its speed is capped; mouse input turns it. The main form writes the input fields and
// calls Update once per frame; the renderer calls Apply at the start of every drawing pass.
#pragma once

#include "util/Maths3D.h"

#include <cstdint>

// The view's perspective (TOpenGLWrapper::Resize sets it): the vertical field of view in degrees
// and the near and far clipping planes.
inline constexpr double kViewFieldOfViewY = 45.0;
inline constexpr double kViewNearPlane = 4.0;
inline constexpr double kViewFarPlane = 40000.0;

class TCamera {
public:
  TCamera() = default;

  // Multiplies the current OpenGL matrix by the view: glRotatef (Pitch, 1, 0, 0), glRotatef
  // (Yaw, 0, 1, 0), glTranslatef (-Position). Loads no identity first. Does not allocate.
  void Apply() const;

  // Moves and turns the camera by one frame of dt seconds, then clears the movement flags and
  // the mouse inputs. While Delay is positive it only counts Delay down. Does not allocate.
  void Update(bool skipMouse, float dt);

  float Pitch = 0.0f; // degrees about x, kept within -90 ... 90
  float Yaw = 0.0f;   // degrees about y, not wrapped
  TVector3 Position{0.0, 0.0, 0.0};
  std::uint8_t MoveForward = 0;
  std::uint8_t MoveBackward = 0;
  std::uint8_t StrafeLeft = 0;
  std::uint8_t StrafeRight = 0;
  std::uint8_t ClimbForward = 0;    // the vertical part of forward movement
  std::uint8_t ClimbBackward = 0;   // the vertical part of backward movement
  TVector3 Velocity{0.0, 0.0, 0.0}; // units per second
  float Acceleration = 2000.0f;     // units per second squared while input is held
  float Friction = 1500.0f;         // units per second squared, against the velocity
  float MouseSpeed = 90.0f;         // degrees turned by a mouse input of 2 pi
  float MaxSpeed = 400.0f;          // units per second
  float MouseDeltaX = 0.0f;         // turns Yaw at the next Update
  float MouseDeltaY = 0.0f;         // turns Pitch at the next Update
  float Delay = 0.0f;               // seconds during which Update only counts down
};

// The one camera: exists before the main window and lives until the process ends.
extern TCamera GlobalCamera;
