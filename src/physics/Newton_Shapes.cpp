// Object and collision types beyond the cube (Newton_Shapes.h).
#include "physics/Newton_Shapes.h"

#include "engine/NewtonImport.h"
#include "engine/NewtonShapes.h"
#include "physics/Newton_Primatives.h"
#include "physics/Newton_Text.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <numbers>
#include <string>
#include <utility>

namespace {

// p as a point of the frame given by `m` (rows 0-2 its axes, row 3 its origin).
TVector3 Transform(const TVector3& p, const TMatrix4& m) {
  // The point is a row vector, so each axis row is scaled by one coordinate and the origin row is
  // added. With row 0 = (0, 0, -1) and origin (5, 0, 0), the point (1, 0, 0) becomes (5, 0, -1).
  return Vector3(p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
                 p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
                 p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]);
}

// a then b: a point of a's frame placed by b (row vectors: p * a * b).
TMatrix4 Then(const TMatrix4& a, const TMatrix4& b) {
  TMatrix4 r{};
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) {
      // The order of the arguments matters: row 3 of the result is a's origin carried through b,
      // not the sum of the two origins once b is rotated.
      r.m[i][k] = a.m[i][0] * b.m[0][k] + a.m[i][1] * b.m[1][k] + a.m[i][2] * b.m[2][k] +
                  a.m[i][3] * b.m[3][k];
    }
  }
  return r;
}

// The inverse of a rigid placement.
TMatrix4 Inverse(const TMatrix4& m) {
  TMatrix4 r = IdentityMatrix;
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) {
      // Transposing inverts the axes only while they are perpendicular and of unit length; a
      // scaled matrix would give a wrong result.
      r.m[i][k] = m.m[k][i];
    }
  }
  for (int k = 0; k < 3; ++k) {
    // Uses the axes already transposed into r, so it has to follow the loop above. With unrotated
    // axes, an origin of (3, 0, 0) becomes (-3, 0, 0).
    r.m[3][k] = -(m.m[3][0] * r.m[0][k] + m.m[3][1] * r.m[1][k] + m.m[3][2] * r.m[2][k]);
  }
  return r;
}

// Can still be null when the world has no manager and there is no global one, so the caller has to
// check.
TNewton* ManagerOf(const TNewtonObject& object) {
  return object.FNewtonWorld != nullptr && object.FNewtonWorld->Manager() != nullptr
             ? object.FNewtonWorld->Manager()
             : GlobalNewton;
}

PNewtonWorld EngineWorld(TNewtonWorld* world) {
  return world != nullptr ? world->EngineWorld : nullptr;
}

const double kPi = std::numbers::pi;

// The hull of the points through the registry's "ConvexHull"; nil after the object's report
// when the manager has no such type.
PNewtonCollision HullCollision(TNewtonObject& object, TNewton& manager,
                               std::span<const TVector3> points, const TMatrix4* offset) {
  // Goes to the registry entry itself because CreateNewtonCollision takes a size, while a hull
  // needs its points. The first entry with the name is used.
  for (const auto& entry : manager.GetCollisionTypes()) {
    if (SameName(entry->Name.c_str(), u"ConvexHull")) {
      return entry->NewCollisionFromVectors(object.FNewtonWorld, points, offset, object.FFeedback);
    }
  }
  object.Feedback(u"Create", u"Unable to find Collision Type named \"ConvexHull\"", flWarning);
  return nullptr;
}

} // namespace

// The largest ball that fits in the box: Size (2, 4, 6) gives radius 1.
double SphereRadiusOf(const TVector3& Size) {
  return std::min({Size.x, Size.y, Size.z}) / 2.0;
}

// Size.y is left out because it is the length along the axis of the round shapes.
double RoundRadiusOf(const TVector3& Size) {
  return std::min(Size.x, Size.z) / 2.0;
}

// Half the height is a limit too, so that both round ends fit within Size.y. For Size (4, 3, 4)
// the radius is 1.5 rather than 2, and the capsule becomes a ball.
double CapsuleRadiusOf(const TVector3& Size) {
  return std::min(RoundRadiusOf(Size), Size.y / 2.0);
}

// ---- round primitives ---------------------------------------------------------------------------

TNewtonRoundShape::TNewtonRoundShape(const char16_t* ClassName, const char16_t* CollisionType,
                                     TNewtonWorld* World, TFeedbackProc Feedback)
    : TNewtonObject(ClassName, World, Feedback), FCollisionType(CollisionType) {}

// Takes the same route as the cube; only the collision name given at construction tells the round
// kinds apart.
void TNewtonRoundShape::CreateObject(const TMatrix4& Matrix) {
  TNewtonObject::CreateObject(Matrix);
  CreateOnSizedCollision(*this, FCollisionType);
}

// ---- shapes of their own data -------------------------------------------------------------------

void TNewtonDataShape::DataChanged() {
  // New data has not been moved onto its principal frame yet, so the next CreateObject has to be
  // free to do it.
  FCentred = false;
  // Rebuilds at once only if there was a body and it could be freed. Otherwise the new data waits
  // for the next CreateObject.
  if (FBody != nullptr && FreeBody()) {
    Feedback(u"SetData", u"Free`d assigned body", flDebug);
    CreateObject(FMatrix);
  }
}

// The base version leaves the data alone; the hull and the compound override it to rewrite theirs
// in the new frame.
void TNewtonDataShape::MoveInto(const TMatrix4&) {}

void TNewtonDataShape::CreateObject(const TMatrix4& Matrix) {
  TNewtonObject::CreateObject(Matrix);
  TNewton* manager = ManagerOf(*this);
  PNewtonWorld world = EngineWorld(FNewtonWorld);
  PNewtonCollision collision = nullptr;
  try {
    if (manager != nullptr) {
      collision = NewCollision(*manager);
    }
    TVector3 inertia{0.0, 0.0, 0.0};
    // Only a body with mass that isn't static is measured. Others keep zero inertia, and their
    // data stays in the frame it was given in.
    if (collision != nullptr && !IsStatic() && FMass > 0.0) {
      ext::NewtonMassProperties mass{};
      ext::NewtonCollisionGetMassProperties(collision, FMass, &mass);
      // Becomes the principal frame in the shape's own coordinates: rows 0-2 the principal axes,
      // row 3 the centre of mass.
      TMatrix4 frame = IdentityMatrix;
      bool aligned = true;
      for (int i = 0; i < 3; ++i) {
        frame.m[3][i] = mass.Centre[i];
        // The comparison is exact, so even a rounding remainder counts as not aligned. FCentred is
        // what keeps data already moved from being moved again.
        aligned = aligned && mass.Centre[i] == 0.0;
        for (int k = 0; k < 3; ++k) {
          frame.m[i][k] = mass.Axes[i * 3 + k];
          aligned = aligned && mass.Axes[i * 3 + k] == (i == k ? 1.0 : 0.0);
        }
      }
      if (!aligned && !FCentred) {
        // Onto the principal frame: the data rewritten in it, the object placed by it.
        NewtonReleaseCollision(world, std::exchange(collision, nullptr));
        // The data has to be rewritten before NewCollision reads it again below.
        MoveInto(frame);
        // Frame first, then the old placement, which cancels the move of the data and leaves every
        // point where it was in the world. With the centre at (1, 0, 0) and the object at (10, 0,
        // 0), the points shift by -1 and the object goes to (11, 0, 0).
        FMatrix = Then(frame, FMatrix);
        // The manager can't be null here, since a collision was obtained from it above.
        collision = NewCollision(*manager);
      }
      // Set for data that was aligned from the start as well; it holds until DataChanged clears
      // it.
      FCentred = true;
      // The moments measured before the move still apply, because they are taken about the centre
      // of mass along the principal axes, which are now the object's own.
      inertia = Vector3(mass.Principal[0], mass.Principal[1], mass.Principal[2]);
    }
    InternalCreateBody(collision, inertia);
    if (collision != nullptr) {
      NewtonReleaseCollision(world, std::exchange(collision, nullptr)); // the body holds its own
    }
  } catch (const std::exception& error) {
    // Not null only if the failure came before the shape was handed back; the inner try keeps a
    // failing release from hiding the first error.
    if (collision != nullptr) {
      try {
        NewtonReleaseCollision(world, collision);
      } catch (const std::exception&) {
        // Reported below as the failure that brought us here.
      }
    }
    Feedback(u"Create", u"failed to create object. Error: " + WidenMessage(error.what()), flError);
  }
}

TNewtonHull::TNewtonHull(TNewtonWorld* World, TFeedbackProc Feedback)
    : TNewtonDataShape(u"TNewtonHull", World, Feedback) {}

void TNewtonHull::SetPoints(std::vector<TVector3> Points) {
  FPoints = std::move(Points);
  // Called after the points are stored, because it may rebuild the body from them immediately.
  DataChanged();
}

PNewtonCollision TNewtonHull::NewCollision(TNewton& Manager) {
  // No offset is needed: the points are already in the object's own frame, and MoveInto changes
  // them directly.
  return HullCollision(*this, Manager, FPoints, nullptr);
}

void TNewtonHull::MoveInto(const TMatrix4& Frame) {
  // The frame maps new coordinates to old ones, so the inverse is needed to rewrite the points.
  // With the centre at (1, 0, 0) and unturned axes, the point (3, 0, 0) becomes (2, 0, 0).
  const TMatrix4 into = Inverse(Frame);
  for (TVector3& p : FPoints) {
    p = Transform(p, into);
  }
}

TNewtonCompound::TNewtonCompound(TNewtonWorld* World, TFeedbackProc Feedback)
    : TNewtonDataShape(u"TNewtonCompound", World, Feedback) {}

void TNewtonCompound::SetParts(std::vector<TShapePart> Parts) {
  FParts = std::move(Parts);
  DataChanged();
}

PNewtonCollision TNewtonCompound::NewCollision(TNewton& Manager) {
  PNewtonWorld world = EngineWorld(FNewtonWorld);
  // Holds this function's references to the parts' shapes. They are released on every way out: a
  // part that fails, success and an exception.
  std::vector<PNewtonCollision> children;
  auto releaseChildren = [&] {
    for (PNewtonCollision child : children) {
      NewtonReleaseCollision(world, child);
    }
  };
  try {
    for (const TShapePart& part : FParts) {
      PNewtonCollision child = nullptr;
      // A hull part is described by its Points, any other type by its Size; the Offset places
      // either one within the compound.
      if (SameName(part.Type, u"ConvexHull")) {
        child = HullCollision(*this, Manager, part.Points, &part.Offset);
      } else {
        child =
            Manager.CreateNewtonCollision(part.Type.c_str(), FNewtonWorld, part.Size, &part.Offset);
      }
      // One part without a shape gives up the whole compound, so no body is built with a piece
      // missing.
      if (child == nullptr) {
        releaseChildren();
        return nullptr; // reported
      }
      // Added only after the null check, so releaseChildren never meets a null shape.
      children.push_back(child);
    }
    PNewtonCollision compound = ext::NewtonCreateCompound(world, static_cast<int>(children.size()),
                                                          children.data(), nullptr);
    releaseChildren();
    return compound;
  } catch (...) {
    releaseChildren();
    // Passed on so that CreateObject makes the error report.
    throw;
  }
}

void TNewtonCompound::MoveInto(const TMatrix4& Frame) {
  const TMatrix4 into = Inverse(Frame);
  for (TShapePart& part : FParts) {
    // Only the placement changes; a part's Size and Points stay in the part's own frame. A point
    // then goes through the old Offset and on into the new frame.
    part.Offset = Then(part.Offset, into);
  }
}

TNewtonMesh::TNewtonMesh(TNewtonWorld* World, TFeedbackProc Feedback)
    : TNewtonDataShape(u"TNewtonMesh", World, Feedback) {}

void TNewtonMesh::SetMesh(std::vector<TVector3> Vertices, std::vector<int> Indices) {
  FVertices = std::move(Vertices);
  FIndices = std::move(Indices);
  // Both lists have to be in place first, since a rebuild here would otherwise pair new vertices
  // with old indices.
  DataChanged();
}

// Each triangle takes three indices, and a remainder is dropped: 7 indices make 2 triangles.
PNewtonCollision TNewtonMesh::NewCollision(TNewton&) {
  // No vertices yet: the engine refuses the count (and no member of a missing vertex is named).
  return ext::NewtonCreateTriangleMesh(
      EngineWorld(FNewtonWorld), static_cast<int>(FVertices.size()),
      FVertices.empty() ? nullptr : &FVertices.front().x, static_cast<int>(FIndices.size() / 3),
      FIndices.data(), nullptr);
}

TNewtonHeightField::TNewtonHeightField(TNewtonWorld* World, TFeedbackProc Feedback)
    : TNewtonDataShape(u"TNewtonHeightField", World, Feedback) {}

void TNewtonHeightField::SetHeights(int Columns, int Rows, std::vector<double> Heights,
                                    double SpacingX, double SpacingZ) {
  FColumns = Columns;
  FRows = Rows;
  FHeights = std::move(Heights);
  FSpacingX = SpacingX;
  FSpacingZ = SpacingZ;
  // Comes last because a rebuild reads the counts, heights and spacings together.
  DataChanged();
}

PNewtonCollision TNewtonHeightField::NewCollision(TNewton&) {
  // The engine receives a bare pointer and the two counts, so a mismatch has to be caught here.
  // The product is widened first because 50000 x 50000 samples would overflow a 32-bit int.
  if (static_cast<long long>(FColumns) * FRows != static_cast<long long>(FHeights.size())) {
    const std::string why = "the height field has " + std::to_string(FHeights.size()) +
                            " heights for " + std::to_string(FColumns) + " x " +
                            std::to_string(FRows) + " samples";
    Feedback(u"Create", u"failed to create object. Error: " + WidenMessage(why.c_str()), flError);
    // CreateObject carries on with the null shape and asks for a body with zero inertia.
    return nullptr;
  }
  return ext::NewtonCreateHeightField(EngineWorld(FNewtonWorld), FColumns, FRows, FHeights.data(),
                                      FSpacingX, FSpacingZ, nullptr);
}

// ---- collision types ----------------------------------------------------------------------------

TNewtonRoundCollisionRegister::TNewtonRoundCollisionRegister(TKind Kind) : FKind(Kind) {
  // Indexed by the kind's value, so the order of the names has to match the order of the
  // enumerators.
  static constexpr const char16_t* names[] = {u"Sphere", u"Capsule", u"Cylinder", u"Cone"};
  AssignWideName(names[static_cast<int>(Kind)], Name);
}

PNewtonCollision NewRoundCollision(PNewtonWorld World, std::u16string_view Type, TVector3 Size,
                                   const TMatrix4* Offset) {
  const double* offset = Offset != nullptr ? Offset->data() : nullptr;
  if (SameName(Type, u"Sphere")) {
    return ext::NewtonCreateSphere(World, SphereRadiusOf(Size), offset);
  }
  if (SameName(Type, u"Capsule")) {
    const double radius = CapsuleRadiusOf(Size);
    // The engine is given the length between the round ends, not the full height: Size (2, 6, 2)
    // gives radius 1 and length 4. The max keeps rounding from making it negative.
    return ext::NewtonCreateCapsule(World, radius, std::max(0.0, Size.y - 2.0 * radius), offset);
  }
  if (SameName(Type, u"Cylinder")) {
    return ext::NewtonCreateCylinder(World, RoundRadiusOf(Size), Size.y, offset);
  }
  if (SameName(Type, u"Cone")) {
    return ext::NewtonCreateCone(World, RoundRadiusOf(Size), Size.y, offset);
  }
  // A name that isn't one of the four round types gives null, without a report.
  return nullptr;
}

PNewtonCollision TNewtonRoundCollisionRegister::NewCollision(TNewtonWorld* World, TVector3 Size,
                                                             const TMatrix4* OffsetMatrix,
                                                             TFeedbackProc) {
  // The shape is chosen by Name while GetInertia goes by FKind, so the two have to stay as the
  // constructor paired them.
  return NewRoundCollision(EngineWorld(World), Name.c_str(), Size, OffsetMatrix);
}

TVector3 TNewtonRoundCollisionRegister::GetInertia(TVector3 Size, double Mass) {
  switch (FKind) {
  case TKind::Sphere: {
    const double r = SphereRadiusOf(Size);
    // A solid ball has 2/5 of m·r² about any axis: Size (2, 2, 2) and Mass 10 give 4.
    const double i = 0.4 * Mass * r * r;
    return Vector3(i, i, i);
  }
  case TKind::Capsule: {
    // A cylinder and two half balls, each end's centre of mass 3r/8 from its flat side.
    const double r = CapsuleRadiusOf(Size);
    // Radius and length are derived as in NewRoundCollision, so the inertia belongs to the shape
    // actually built.
    const double length = std::max(0.0, Size.y - 2.0 * r);
    const double cylinder = kPi * r * r * length;
    const double ball = 4.0 / 3.0 * kPi * r * r * r;
    // The mass is shared out by volume. Radius 1 and length 4 give volumes of 4π and 4π/3, so a
    // Mass of 4 splits into 3 for the cylinder and 1 for the two ends together.
    const double cylinderMass = Mass * cylinder / (cylinder + ball);
    const double ballMass = Mass - cylinderMass;
    const double arm = length / 2.0 + 3.0 * r / 8.0;
    // 83/320·r² is a half ball's share about its own centre of mass, and arm² moves it to the
    // middle of the capsule. In the example above arm is 2.375, and the sum is 4.75 + 5.9 = 10.65.
    const double across = cylinderMass * (3.0 * r * r + length * length) / 12.0 +
                          ballMass * (83.0 / 320.0 * r * r + arm * arm);
    return Vector3(across, cylinderMass * r * r / 2.0 + ballMass * 0.4 * r * r, across);
  }
  case TKind::Cylinder: {
    const double r = RoundRadiusOf(Size);
    // Y is the axis of the cylinder, so X and Z share this value. Size (2, 6, 2) and Mass 12 give
    // 39 across and 6 along the axis.
    const double across = Mass * (3.0 * r * r + Size.y * Size.y) / 12.0;
    return Vector3(across, Mass * r * r / 2.0, across);
  }
  case TKind::Cone: {
    const double r = RoundRadiusOf(Size);
    // Taken about the cone's centre of mass, a quarter of the height above its base. Size (4, 4,
    // 4) and Mass 10 give 10 · (0.6 + 0.6) = 12, here equal to the value along the axis.
    const double across = Mass * (3.0 / 20.0 * r * r + 3.0 / 80.0 * Size.y * Size.y);
    return Vector3(across, 0.3 * Mass * r * r, across);
  }
  }
  return Vector3(0.0, 0.0, 0.0);
}

TNewtonHullCollisionRegister::TNewtonHullCollisionRegister() {
  AssignWideName(u"ConvexHull", Name);
}

PNewtonCollision
TNewtonHullCollisionRegister::NewCollisionFromVectors(TNewtonWorld* World,
                                                      std::span<const TVector3> Vectors,
                                                      const TMatrix4* OffsetMatrix, TFeedbackProc) {
  // An empty list is passed as a null pointer with count 0, because front() must not be called on
  // an empty span.
  return ext::NewtonCreateConvexHull(EngineWorld(World), static_cast<int>(Vectors.size()),
                                     Vectors.empty() ? nullptr : &Vectors.front().x,
                                     OffsetMatrix != nullptr ? OffsetMatrix->data() : nullptr);
}

// ---- registration -------------------------------------------------------------------------------

namespace {

// Turns any callable that makes an object into a registry entry, so the object types here need no
// register class of their own.
template <class Make> class TShapeObjectRegister : public TNewtonObjectRegister {
public:
  TShapeObjectRegister(const char16_t* TypeName, Make Maker) : FMake(std::move(Maker)) {
    AssignWideName(TypeName, Name);
  }
  std::unique_ptr<TNewtonObject> NewObject(TNewtonWorld* World,
                                           TFeedbackProc FeedbackProc) override {
    return FMake(World, FeedbackProc);
  }

private:
  Make FMake;
};

template <class Make> void RegisterObjectType(TNewton& manager, const char16_t* name, Make maker) {
  // A name already taken keeps its existing entry, so calling RegisterShapes again on the same
  // manager adds no duplicates.
  if (HasTypeNamed(manager.GetObjectTypes(), name)) {
    return;
  }
  manager.RegisterNewtonObjectType(std::make_unique<TShapeObjectRegister<Make>>(name, maker));
}

void RegisterCollisionType(TNewton& manager, std::unique_ptr<TNewtonCollisionRegister> entry) {
  // The entry is built before this check because its name comes from its constructor; if the name
  // is taken, the entry is destroyed on return.
  if (HasTypeNamed(manager.GetCollisionTypes(), entry->Name.c_str())) {
    return;
  }
  manager.RegisterNewtonCollisionType(std::move(entry));
}

// Works for any object type that can be constructed from a world and a feedback procedure alone.
template <class T> auto Maker() {
  return [](TNewtonWorld* world, TFeedbackProc feedback) -> std::unique_ptr<TNewtonObject> {
    return std::make_unique<T>(world, feedback);
  };
}

auto RoundMaker(const char16_t* className, const char16_t* collision) {
  // Copies the two pointers, not the text, so the names have to outlive the registry entry. String
  // literals do.
  return [=](TNewtonWorld* world, TFeedbackProc feedback) -> std::unique_ptr<TNewtonObject> {
    return std::make_unique<TNewtonRoundShape>(className, collision, world, feedback);
  };
}

} // namespace

// Object types may be registered ahead of the collision types they use, because a collision name
// is looked up only when a body is created.
void RegisterShapes(TNewton& Manager) {
  using TKind = TNewtonRoundCollisionRegister::TKind;
  RegisterObjectType(Manager, u"NewtonSphere", RoundMaker(u"TNewtonSphere", u"sphere"));
  RegisterObjectType(Manager, u"NewtonCapsule", RoundMaker(u"TNewtonCapsule", u"capsule"));
  RegisterObjectType(Manager, u"NewtonCylinder", RoundMaker(u"TNewtonCylinder", u"cylinder"));
  RegisterObjectType(Manager, u"NewtonCone", RoundMaker(u"TNewtonCone", u"cone"));
  RegisterObjectType(Manager, u"NewtonHull", Maker<TNewtonHull>());
  RegisterObjectType(Manager, u"NewtonCompound", Maker<TNewtonCompound>());
  RegisterObjectType(Manager, u"NewtonMesh", Maker<TNewtonMesh>());
  RegisterObjectType(Manager, u"NewtonHeightField", Maker<TNewtonHeightField>());
  for (const TKind kind : {TKind::Sphere, TKind::Capsule, TKind::Cylinder, TKind::Cone}) {
    RegisterCollisionType(Manager, std::make_unique<TNewtonRoundCollisionRegister>(kind));
  }
  RegisterCollisionType(Manager, std::make_unique<TNewtonHullCollisionRegister>());
}
