/*
 * Remembers one body by its engine handle, its engine world and the index of its world, and
 * describes it on demand. Pick and Select set the three together and Clear resets them. Object
 * looks the handle up again among the manager's objects each time and clears the selection when it
 * is no longer there, so Read must go through it before it hands the handle to the engine. Read
 * then gathers names, shape text, pose, motion and contacts into a TBodyInfo.
 */
#include "workbench/Selection.h"

#include "engine/NewtonDebug.h"
#include "engine/NewtonImport.h"
#include "engine/NewtonStats.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "physics/Newton_Shapes.h"
#include "physics/Newton_Text.h"
#include "util/Utf16Text.h"
#include "workbench/Grab.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

// Four significant digits: 0.123456 gives "0.1235" and 123456 gives "1.235e+05", well within the
// 32 characters.
std::string Number(double Value) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.4g", Value);
  return text.data();
}

std::string Narrowed(const char16_t* Text) {
  return Text != nullptr ? NarrowMessage(Text) : std::string();
}

// The object of Manager's world WorldIndex that holds Body, if any.
const TNewtonObject* Holder(const TNewton& Manager, std::int32_t WorldIndex, PNewtonWorld Engine,
                            PNewtonBody Body) {
  const TNewtonWorld* world =
      WorldIndex >= 0 ? Manager.GetWorld(static_cast<std::uint32_t>(WorldIndex)) : nullptr;
  // The index alone is not enough, as another world may have taken that place; the engine world
  // must match too. The handles are only compared, so a dead one does no harm here.
  if (world == nullptr || world->EngineWorld != Engine || Body == nullptr) {
    return nullptr;
  }
  for (std::size_t slot = 0; slot < world->ObjectCount(); ++slot) {
    const TNewtonObject* object = world->GetObject(slot);
    if (object != nullptr && object->FBody == Body) {
      return object;
    }
  }
  return nullptr;
}

} // namespace

// Gives the turns about x, y and z in degrees, applied in that order. For a quarter turn about z
// the first row is (0, 1, 0), so r10 = 1 and r00 = 0, and atan2 gives z = 90 with x and y at 0.
TVector3 EulerDegreesOf(const TMatrix4& Matrix) {
  // World = R * local with R's columns the body's axes (the matrix's rows); R = Rz * Ry * Rx.
  const double r20 = Matrix.m[0][2];
  const double r21 = Matrix.m[1][2];
  const double r22 = Matrix.m[2][2];
  const double r10 = Matrix.m[0][1];
  const double r00 = Matrix.m[0][0];
  // Rounding can push the entry just past 1, where asin would give NaN.
  const double y = std::asin(std::max(-1.0, std::min(1.0, -r20)));
  double x = 0.0;
  double z = 0.0;
  // With y near 90 or -90 degrees its cosine nears zero, and with it both arguments of each atan2
  // below, so x and z could not be told apart.
  if (std::abs(r20) < 1.0 - 1e-12) {
    x = std::atan2(r21, r22);
    z = std::atan2(r10, r00);
  } else {
    // Gimbal lock: all of the turn about x and z is one angle; it is given to x.
    x = std::atan2(-Matrix.m[2][1], Matrix.m[1][1]);
  }
  return Vector3(x * kDegreesPerRadian, y * kDegreesPerRadian, z * kDegreesPerRadian);
}

// Tries the special shapes in turn; whatever matches none of them is described as a box by its
// three sizes. Among the round shapes, a type that is not sphere, capsule or cone reads as a
// cylinder.
std::string ShapeText(const TNewtonObject& Object) {
  const TVector3& s = Object.FSize;
  if (const auto* round = dynamic_cast<const TNewtonRoundShape*>(&Object)) {
    const std::u16string_view type = round->CollisionType();
    if (SameName(type, u"Sphere")) {
      return "sphere r " + Number(SphereRadiusOf(s));
    }
    const bool capsule = SameName(type, u"Capsule");
    return (capsule                   ? "capsule r "
            : SameName(type, u"Cone") ? "cone r "
                                      : "cylinder r ") +
           Number(capsule ? CapsuleRadiusOf(s) : RoundRadiusOf(s)) + ", height " + Number(s.y);
  }
  if (const auto* hull = dynamic_cast<const TNewtonHull*>(&Object)) {
    return "hull of " + std::to_string(hull->Points().size()) + " points";
  }
  if (const auto* compound = dynamic_cast<const TNewtonCompound*>(&Object)) {
    return "compound of " + std::to_string(compound->Parts().size()) + " parts";
  }
  if (const auto* mesh = dynamic_cast<const TNewtonMesh*>(&Object)) {
    // Three indices make a triangle: 36 indices are 12 triangles.
    return "mesh of " + std::to_string(mesh->Indices().size() / 3) + " triangles";
  }
  if (const auto* field = dynamic_cast<const TNewtonHeightField*>(&Object)) {
    return "height field " + std::to_string(field->Columns()) + " x " +
           std::to_string(field->Rows());
  }
  return "box " + Number(s.x) + " x " + Number(s.y) + " x " + Number(s.z);
}

bool TBodySelection::Pick(const TNewton& Manager, const TPointerRay& Ray) {
  // Cleared before the cast, so nothing stays selected if NearestHit throws.
  Clear();
  const TNearestHit nearest = NearestHit(Manager, Ray);
  SelectedBody = nearest.Body;
  WorldIndex = nearest.Body != nullptr ? nearest.WorldIndex : -1;
  EngineWorld = nearest.World;
  return Selected();
}

// Succeeds only for an object that has a body and whose world is one of Manager's; otherwise the
// earlier selection is gone and nothing replaces it.
bool TBodySelection::Select(const TNewton& Manager, const TNewtonObject& Object) {
  Clear();
  for (std::int32_t i = 0; i < Manager.WorldCount(); ++i) {
    const TNewtonWorld* world = Manager.GetWorld(static_cast<std::uint32_t>(i));
    if (world != nullptr && world == Object.FNewtonWorld && Object.FBody != nullptr) {
      SelectedBody = Object.FBody;
      WorldIndex = i;
      EngineWorld = world->EngineWorld;
      return true;
    }
  }
  return false;
}

void TBodySelection::Clear() {
  SelectedBody = nullptr;
  WorldIndex = -1;
  EngineWorld = nullptr;
}

// Not const, because a body that cannot be found again ends the selection.
const TNewtonObject* TBodySelection::Object(const TNewton& Manager) {
  const TNewtonObject* object = Holder(Manager, WorldIndex, EngineWorld, SelectedBody);
  if (object == nullptr) {
    Clear();
  }
  return object;
}

bool TBodySelection::Read(const TNewton& Manager, TBodyInfo& Info) {
  const TNewtonObject* object = Object(Manager);
  if (object == nullptr) {
    return false;
  }
  const TNewtonWorld* world = object->FNewtonWorld;
  // Starts from a fresh record, since Contacts is added up below and a reused Info would carry
  // over its old count.
  Info = TBodyInfo{};
  Info.Object = Narrowed(object->FName.c_str());
  Info.Type = Narrowed(object->ClassName());
  Info.World = world != nullptr ? Narrowed(world->Name.c_str()) : std::string();
  double ixx = 0, iyy = 0, izz = 0;
  NewtonBodyGetMassMatrix(SelectedBody, &Info.Mass, &ixx, &iyy, &izz);
  Info.Shape = ShapeText(*object);
  TMatrix4 matrix = IdentityMatrix;
  NewtonBodyGetMatrix(SelectedBody, matrix.data());
  // The fourth row of the matrix holds the translation.
  Info.Position = Vector3(matrix.m[3][0], matrix.m[3][1], matrix.m[3][2]);
  Info.EulerDegrees = EulerDegreesOf(matrix);
  // The engine gets the address of x and fills y and z behind it, so the three must lie together
  // in TVector3.
  ext::NewtonBodyGetVelocity(SelectedBody, &Info.Velocity.x);
  ext::NewtonBodyGetOmega(SelectedBody, &Info.Omega.x);
  Info.Awake = ext::NewtonBodyGetAwake(SelectedBody) != 0;
  // The world's contact points, counting those that touch the body.
  const int total = ext::NewtonWorldGetContacts(EngineWorld, nullptr, 0);
  if (total > 0) {
    std::vector<ext::NewtonContactPoint> all(static_cast<std::size_t>(total));
    // The first call only asked for the number. The smaller of the two counts is used, so neither
    // unfilled entries nor places past the end are read.
    const int read = std::min(
        total, ext::NewtonWorldGetContacts(EngineWorld, all.data(), static_cast<int>(all.size())));
    for (int i = 0; i < read; ++i) {
      const auto& point = all[static_cast<std::size_t>(i)];
      // Counts points, not neighbours: a box resting on the floor with four contact points gives
      // 4.
      Info.Contacts += point.Body0 == SelectedBody || point.Body1 == SelectedBody ? 1 : 0;
    }
  }
  return true;
}
