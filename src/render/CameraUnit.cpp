#include "render/CameraUnit.h"

#include "GlobalUnits/OpenGL15.h"

#include <cmath>

TCamera GlobalCamera;

namespace {

constexpr double kTwoPi = 6.283185307179586476925;

// Degrees to radians, rounded to a 32-bit float as the angle fields are.
double Radians(float degrees) {
  return static_cast<float>(DegreesToRadians(degrees));
}

// v * a * b, multiplied in that order.
TVector3 Scale2(const TVector3& v, double a, double b) {
  return ScaleVector(ScaleVector(v, a), b);
}

} // namespace

void TCamera::Apply() const {
  OpenGL15::CallGL(OpenGL15::glRotatef, Pitch, 1.0f, 0.0f, 0.0f);
  OpenGL15::CallGL(OpenGL15::glRotatef, Yaw, 0.0f, 1.0f, 0.0f);
  OpenGL15::CallGL(OpenGL15::glTranslatef, static_cast<float>(-Position.x),
                   static_cast<float>(-Position.y), static_cast<float>(-Position.z));
}

void TCamera::Update(bool skipMouse, float dt) {
  if (Delay > 0.0f) {
    Delay -= dt;
    return;
  }

  // Input direction in view space.
  TVector3 d{0.0, 0.0, 0.0};
  if (MoveForward != 0) {
    d.z -= 1.0;
  }
  if (MoveBackward != 0) {
    d.z += 1.0;
  }
  if (ClimbForward != 0) {
    d.y += 1.0;
  }
  if (ClimbBackward != 0) {
    d.y -= 1.0;
  }
  if (StrafeLeft != 0) {
    d.x -= 1.0;
  }
  if (StrafeRight != 0) {
    d.x += 1.0;
  }

  // Movement in world space; not normalised, so combined or steep input accelerates harder.
  const double a = Radians(Yaw);
  TVector3 m{0.0, 0.0, 0.0};
  if (d.x != 0.0) {
    m.x += std::cos(a) * d.x;
    m.z += std::sin(a) * d.x;
  }
  // Looking almost straight up or down, forward input has no horizontal part.
  if (Pitch >= -88.0f && Pitch <= 88.0f && d.z != 0.0) {
    m.x -= std::sin(a) * d.z;
    m.z += std::cos(a) * d.z;
  }
  // The float nearest pi/2 lies above it: at exactly +-90 the sign is turned so that tan keeps
  // the sign it has just inside the limit.
  const double p = (Pitch == 90.0f || Pitch == -90.0f) ? Radians(-Pitch) : Radians(Pitch);
  if (d.y != 0.0) {
    m.y -= std::tan(p) * d.y;
  }
  if (d.x != 0.0 || d.y != 0.0 || d.z != 0.0) {
    Velocity = AddVectors(Velocity, Scale2(m, dt, Acceleration));
  }

  // Friction against the velocity; it stops the camera but never reverses it.
  TVector3 u = Velocity;
  const float speed = static_cast<float>(NormalizeVector(u));
  Velocity = AddVectors(Velocity, Scale2(u, -static_cast<double>(dt), Friction));
  const auto stopAtZero = [](double direction, double& component) {
    if ((direction > 0.0 && component < 0.0) || (direction < 0.0 && component > 0.0)) {
      component = 0.0;
    }
  };
  stopAtZero(u.x, Velocity.x);
  stopAtZero(u.y, Velocity.y);
  stopAtZero(u.z, Velocity.z);

  // The cap compares the speed measured before friction.
  if (speed > MaxSpeed) {
    const float factor = static_cast<float>((1.0 / speed) * MaxSpeed);
    Velocity = ScaleVector(Velocity, factor);
  }

  Position = AddVectors(Position, ScaleVector(Velocity, dt));

  if (!skipMouse) {
    if (MouseDeltaX != 0.0f) {
      Yaw = static_cast<float>(Yaw + static_cast<double>(MouseDeltaX) * MouseSpeed / kTwoPi);
    }
    if (MouseDeltaY != 0.0f) {
      Pitch = static_cast<float>(Pitch + static_cast<double>(MouseDeltaY) * MouseSpeed / kTwoPi);
    }
  }
  if (Pitch < -90.0f) {
    Pitch = -90.0f;
  } else if (Pitch > 90.0f) {
    Pitch = 90.0f;
  }

  MouseDeltaX = 0.0f;
  MouseDeltaY = 0.0f;
  MoveForward = 0;
  MoveBackward = 0;
  StrafeLeft = 0;
  StrafeRight = 0;
  ClimbForward = 0;
  ClimbBackward = 0;
}
