// The library scenes of joints: a hanging chain, a plank bridge, a pendulum, ragdolls and a car.
// Each is the same every time; the joints' pivots sit in the gaps between the boxes they join, so
// that joined boxes do not touch until they have turned well apart.
#include "scenes/SceneParts.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace scenes {
namespace {

constexpr double kPi = std::numbers::pi;

TSceneObject Box(std::u16string name, TVector3 size, TVector3 position, double mass) {
  return {u"NewtonCube", std::move(name), kGravity, size, position, mass};
}

TSceneJoint Joint(const char16_t* type, std::u16string name, std::u16string child,
                  std::u16string parent, TVector3 pivot, TVector3 axis = Vector3(0.0, 1.0, 0.0)) {
  TSceneJoint joint;
  joint.TypeName = type;
  joint.Name = std::move(name);
  joint.Child = std::move(child);
  joint.Parent = std::move(parent);
  joint.Frame.Pivot = pivot;
  joint.Frame.Axis = axis;
  return joint;
}

TSceneJoint Limited(TSceneJoint joint, double lower, double upper) {
  joint.Limited = true;
  joint.Lower = lower;
  joint.Upper = upper;
  return joint;
}

bool NoParameters(std::string_view parameters, std::string& error) {
  if (!parameters.empty()) {
    error = "takes no parameters";
    return false;
  }
  return true;
}

// "Link7" and the like, for any kind of name with a number.
std::u16string Named(const char16_t* kind, std::size_t number) {
  return NumberedName(kind, number);
}

std::u16string Named(const std::u16string& prefix, const char16_t* part) {
  return prefix + part;
}

} // namespace

// Links 16 long on a 20-unit pitch hanging straight down from the anchor, the last one given a
// push of 10 units/s along z so that a wave runs up the chain; the anchor high enough that the
// chain never reaches the floor.
bool MakeChain(std::string_view parameters, TScene& scene, std::string& error) {
  std::uint64_t count = 0;
  if (!ParseCount(parameters, 1, 200, "N", count, error)) {
    return false;
  }
  constexpr double pitch = 20.0;
  const double anchor = kFloorTop + static_cast<double>(count) * pitch + 50.0;
  for (std::uint64_t i = 0; i < count; ++i) {
    scene.Objects.push_back(Box(Named(u"Link", i + 1), Vector3(3.0, 16.0, 3.0),
                                Vector3(0.0, anchor - (static_cast<double>(i) + 0.5) * pitch, 0.0),
                                1.0));
    scene.Joints.push_back(Joint(u"NewtonBallJoint", Named(u"Joint", i + 1), Named(u"Link", i + 1),
                                 i == 0 ? std::u16string() : Named(u"Link", i),
                                 Vector3(0.0, anchor - static_cast<double>(i) * pitch, 0.0)));
  }
  scene.Objects.back().Velocity = Vector3(0.0, 0.0, 10.0);
  scene.Objects.push_back(Floor(u"Floor"));
  return true;
}

// Planks 20 along x and 40 wide on a 21-unit pitch, each hinged about z to the next, the first and
// last to a static post. They hang in a shallow arc (turned from -20 to 20 degrees in even steps),
// so that the bridge has the slack to sag without pulling its hinges apart; its lowest plank 50
// units above the floor.
bool MakeBridge(std::string_view parameters, TScene& scene, std::string& error) {
  std::uint64_t count = 0;
  if (!ParseCount(parameters, 1, 100, "N", count, error)) {
    return false;
  }
  constexpr double pitch = 21.0;
  constexpr double tilt = 20.0 * kPi / 180.0;
  const std::size_t n = static_cast<std::size_t>(count);
  std::vector<double> angles(n);
  double span = 0.0, sag = 0.0, drop = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    angles[i] = -tilt * (1.0 - 2.0 * (static_cast<double>(i) + 0.5) / static_cast<double>(n));
    span += pitch * std::cos(angles[i]);
    drop += pitch * std::sin(angles[i]);
    sag = std::max(sag, -drop);
  }
  const double deck = kFloorTop + 50.0 + sag;
  const double postHeight = deck - kFloorTop + 10.0;
  const TVector3 axis = Vector3(0.0, 0.0, 1.0);
  // The posts' inner faces 0.5 units from the hinges at the bridge's ends.
  scene.Objects.push_back(Box(u"PostA", Vector3(10.0, postHeight, 40.0),
                              Vector3(-span / 2 - 5.5, kFloorTop + postHeight / 2, 0.0), 0.0));
  scene.Objects.push_back(Box(u"PostB", Vector3(10.0, postHeight, 40.0),
                              Vector3(span / 2 + 5.5, kFloorTop + postHeight / 2, 0.0), 0.0));
  TVector3 at = Vector3(-span / 2, deck, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double c = std::cos(angles[i]), s = std::sin(angles[i]);
    TSceneObject plank = Box(Named(u"Plank", i + 1), Vector3(20.0, 2.0, 40.0),
                             Vector3(at.x + pitch / 2 * c, at.y + pitch / 2 * s, 0.0), 2.0);
    plank.Rotation.m[0][0] = c;
    plank.Rotation.m[0][1] = s;
    plank.Rotation.m[1][0] = -s;
    plank.Rotation.m[1][1] = c;
    scene.Objects.push_back(plank);
    scene.Joints.push_back(Joint(u"NewtonHinge", Named(u"Hinge", i + 1), Named(u"Plank", i + 1),
                                 i == 0 ? std::u16string(u"PostA") : Named(u"Plank", i), at, axis));
    at = Vector3(at.x + pitch * c, at.y + pitch * s, 0.0);
  }
  scene.Joints.push_back(Joint(u"NewtonHinge", Named(u"Hinge", n + 1), Named(u"Plank", n), u"PostB",
                               Vector3(span / 2, deck, 0.0), axis));
  scene.Objects.push_back(Floor(u"Floor"));
  return true;
}

// A 10-unit box 100 units below its hinge (about z, to the world), let go at 45 degrees.
bool MakePendulum(std::string_view parameters, TScene& scene, std::string& error) {
  if (!NoParameters(parameters, error)) {
    return false;
  }
  const TVector3 pivot = Vector3(0.0, kFloorTop + 200.0, 0.0);
  const double angle = kPi / 4;
  scene.Objects.push_back(
      Box(u"Bob", Vector3(10.0, 10.0, 10.0),
          Vector3(pivot.x + 100.0 * std::sin(angle), pivot.y - 100.0 * std::cos(angle), 0.0), 1.0));
  scene.Joints.push_back(
      Joint(u"NewtonHinge", u"Hinge", u"Bob", u"", pivot, Vector3(0.0, 0.0, 1.0)));
  scene.Objects.push_back(Floor(u"Floor"));
  return true;
}

// Ragdolls 17 units tall standing upright (facing +z) in layers of five 10 units apart along x,
// every layer 20 units above the last and shifted by 3 units along z, so that they fall onto each
// other: ball joints at the neck, shoulders, waist and hips, hinges about x at the elbows (bending
// forwards) and knees (backwards), both limited.
bool MakeRagdolls(std::string_view parameters, TScene& scene, std::string& error) {
  std::uint64_t count = 0;
  if (!ParseCount(parameters, 1, 50, "N", count, error)) {
    return false;
  }
  struct TPart {
    const char16_t* Name;
    TVector3 Size;
    TVector3 Centre; // feet at y = 0
    double Mass;
  };
  static const TPart parts[] = {
      {u"Pelvis", {4.0, 2.0, 2.0}, {0.0, 9.4, 0.0}, 3.0},
      {u"Chest", {4.4, 4.0, 2.2}, {0.0, 13.0, 0.0}, 5.0},
      {u"Head", {2.2, 2.2, 2.2}, {0.0, 16.6, 0.0}, 1.5},
      {u"UpperArmL", {1.2, 3.6, 1.2}, {-3.0, 13.0, 0.0}, 1.0},
      {u"UpperArmR", {1.2, 3.6, 1.2}, {3.0, 13.0, 0.0}, 1.0},
      {u"LowerArmL", {1.0, 3.4, 1.0}, {-3.0, 9.3, 0.0}, 0.8},
      {u"LowerArmR", {1.0, 3.4, 1.0}, {3.0, 9.3, 0.0}, 0.8},
      {u"ThighL", {1.6, 4.0, 1.6}, {-1.1, 6.2, 0.0}, 2.0},
      {u"ThighR", {1.6, 4.0, 1.6}, {1.1, 6.2, 0.0}, 2.0},
      {u"ShinL", {1.4, 4.0, 1.4}, {-1.1, 2.0, 0.0}, 1.5},
      {u"ShinR", {1.4, 4.0, 1.4}, {1.1, 2.0, 0.0}, 1.5},
  };
  struct TLink {
    const char16_t* Name;
    const char16_t* Child;
    const char16_t* Parent;
    TVector3 Pivot;
    bool Hinge;
    double Lower;
    double Upper;
  };
  static const TLink links[] = {
      {u"Waist", u"Chest", u"Pelvis", {0.0, 10.7, 0.0}, false, 0.0, 0.0},
      {u"Neck", u"Head", u"Chest", {0.0, 15.25, 0.0}, false, 0.0, 0.0},
      {u"ShoulderL", u"UpperArmL", u"Chest", {-3.0, 14.9, 0.0}, false, 0.0, 0.0},
      {u"ShoulderR", u"UpperArmR", u"Chest", {3.0, 14.9, 0.0}, false, 0.0, 0.0},
      {u"ElbowL", u"LowerArmL", u"UpperArmL", {-3.0, 11.1, 0.0}, true, -2.5, 0.0},
      {u"ElbowR", u"LowerArmR", u"UpperArmR", {3.0, 11.1, 0.0}, true, -2.5, 0.0},
      {u"HipL", u"ThighL", u"Pelvis", {-1.1, 8.3, 0.0}, false, 0.0, 0.0},
      {u"HipR", u"ThighR", u"Pelvis", {1.1, 8.3, 0.0}, false, 0.0, 0.0},
      {u"KneeL", u"ShinL", u"ThighL", {-1.1, 4.1, 0.0}, true, 0.0, 2.5},
      {u"KneeR", u"ShinR", u"ThighR", {1.1, 4.1, 0.0}, true, 0.0, 2.5},
  };
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t layer = i / 5;
    const TVector3 base =
        Vector3((static_cast<double>(i % 5) - 2.0) * 10.0,
                kFloorTop + 0.5 + static_cast<double>(layer) * 20.0, (layer % 2 == 1) ? 3.0 : 0.0);
    const std::u16string prefix = Named(u"Ragdoll", i + 1);
    for (const TPart& part : parts) {
      scene.Objects.push_back(
          Box(Named(prefix, part.Name), part.Size,
              Vector3(base.x + part.Centre.x, base.y + part.Centre.y, base.z + part.Centre.z),
              part.Mass));
    }
    for (const TLink& link : links) {
      const TVector3 pivot =
          Vector3(base.x + link.Pivot.x, base.y + link.Pivot.y, base.z + link.Pivot.z);
      TSceneJoint joint = Joint(link.Hinge ? u"NewtonHinge" : u"NewtonBallJoint",
                                Named(prefix, link.Name), Named(prefix, link.Child),
                                Named(prefix, link.Parent), pivot, Vector3(1.0, 0.0, 0.0));
      scene.Joints.push_back(link.Hinge ? Limited(joint, link.Lower, link.Upper) : joint);
    }
  }
  scene.Objects.push_back(Floor(u"Floor"));
  return true;
}

// A 40 x 8 x 20 body (mass 20) on four balls of radius 5 (mass 2), each on a hinge across the car
// (about -z, so that a positive speed rolls it along +x) with a motor of 3 rad/s and at most 400
// units of torque, the balls resting on the floor.
bool MakeCar(std::string_view parameters, TScene& scene, std::string& error) {
  if (!NoParameters(parameters, error)) {
    return false;
  }
  constexpr double radius = 5.0;
  const double wheelY = kFloorTop + radius + 0.05;
  scene.Objects.push_back(
      Box(u"Body", Vector3(40.0, 8.0, 20.0), Vector3(0.0, wheelY + 2.0, 0.0), 20.0));
  const struct {
    const char16_t* Name;
    double X;
    double Z;
  } wheels[] = {{u"WheelFL", 14.0, 16.0},
                {u"WheelFR", 14.0, -16.0},
                {u"WheelBL", -14.0, 16.0},
                {u"WheelBR", -14.0, -16.0}};
  for (const auto& wheel : wheels) {
    scene.Objects.push_back({u"NewtonSphere", wheel.Name, kGravity,
                             Vector3(2 * radius, 2 * radius, 2 * radius),
                             Vector3(wheel.X, wheelY, wheel.Z), 2.0});
    TSceneJoint joint = Joint(u"NewtonHinge", Named(wheel.Name, u"Axle"), wheel.Name, u"Body",
                              Vector3(wheel.X, wheelY, wheel.Z), Vector3(0.0, 0.0, -1.0));
    joint.MotorSpeed = 3.0;
    joint.MotorForce = 400.0;
    scene.Joints.push_back(joint);
  }
  scene.Objects.push_back(Floor(u"Floor"));
  return true;
}

} // namespace scenes
