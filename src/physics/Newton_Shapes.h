// Object and collision types beyond the cube, registered by name like it, where they are first
// needed (the scene files, the scene library, the runner) through RegisterShapes:
//   - "NewtonSphere", "NewtonCapsule", "NewtonCylinder" and "NewtonCone", sized like the cube by
//     FSize, the box that holds them (see the collision types below), rebuilt by SetSize;
//   - "NewtonHull": the convex hull of its points (SetPoints);
//   - "NewtonCompound": a rigid assembly of placed parts (SetParts);
//   - "NewtonMesh" and "NewtonHeightField": static surfaces of triangles and of a grid of heights.
// and the collision types "Sphere", "Capsule", "Cylinder", "Cone" (by size) and "ConvexHull"
// (from a list of points).
//
// A hull or compound whose centre of mass is not at its own origin, or whose principal axes are
// not its own, is moved onto them when its body is built: its points (or its parts' placements)
// are rewritten in its principal frame, and its matrix moved so that nothing changes in the
// world. From then on it is "centred" until its points or parts change. A body turns about its
// own origin, so this is what makes it turn about its centre of mass.
#pragma once

#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"

#include <string>
#include <string_view>
#include <vector>

// The radius and lengths each round shape takes from the box `Size` that holds it: the largest
// that fits. A sphere's radius is half the smallest side. A capsule, cylinder or cone stands
// along y: its radius is half the smaller of x and z (a capsule's at most half of y), its height
// y (a capsule's includes its two rounded ends).
double SphereRadiusOf(const TVector3& Size);
double RoundRadiusOf(const TVector3& Size);
double CapsuleRadiusOf(const TVector3& Size);

// The round shape of the named collision type ("Sphere", "Capsule", "Cylinder" or "Cone", in
// any letter case) that fits the box Size, in the engine world, placed by Offset (nil: centred):
// what those collision types make. Nil for another name; throws what the engine throws.
PNewtonCollision NewRoundCollision(PNewtonWorld World, std::u16string_view Type, TVector3 Size,
                                   const TMatrix4* Offset);

// A round primitive sized like the cube: its body is built on the collision type of its kind
// with FSize and that type's inertia for FMass.
class TNewtonRoundShape : public TNewtonObject {
public:
  TNewtonRoundShape(const char16_t* ClassName, const char16_t* CollisionType, TNewtonWorld* World,
                    TFeedbackProc Feedback);
  void CreateObject(const TMatrix4& Matrix) override;
  const char16_t* CollisionType() const { return FCollisionType; }

private:
  const char16_t* FCollisionType;
};

// One part of a compound: a collision type by name, sized (Size) or built from points (Points,
// for "ConvexHull"), placed in the compound's frame by Offset.
struct TShapePart {
  std::u16string Type;
  TVector3 Size{1.0, 1.0, 1.0};
  std::vector<TVector3> Points;
  TMatrix4 Offset = IdentityMatrix;
};

// A shape built from data of its own rather than a size: a hull, compound, mesh or height field.
class TNewtonDataShape : public TNewtonObject {
public:
  using TNewtonObject::TNewtonObject;
  void CreateObject(const TMatrix4& Matrix) override;
  // Whether the data is already in the body's principal frame.
  bool Centred() const { return FCentred; }
  // Declares the data to be in its principal frame (a saved scene's): taken as it is.
  void SetCentred(bool Centred) { FCentred = Centred; }

protected:
  // The collision of the object's data, the caller's; nil after a report when none was made.
  virtual PNewtonCollision NewCollision(TNewton& Manager) = 0;
  // Rewrites the data in the frame `Frame` gives (rows 0-2 its axes, row 3 its origin, in the
  // object's own frame). Static shapes have no centre of mass and never move.
  virtual void MoveInto(const TMatrix4& Frame);
  virtual bool IsStatic() const { return false; }
  // The data changed: a body is rebuilt with it where it is now.
  void DataChanged();

  bool FCentred = false;
};

class TNewtonHull : public TNewtonDataShape {
public:
  TNewtonHull(TNewtonWorld* World, TFeedbackProc Feedback);
  void SetPoints(std::vector<TVector3> Points);
  const std::vector<TVector3>& Points() const { return FPoints; }

protected:
  PNewtonCollision NewCollision(TNewton& Manager) override;
  void MoveInto(const TMatrix4& Frame) override;

private:
  std::vector<TVector3> FPoints;
};

class TNewtonCompound : public TNewtonDataShape {
public:
  TNewtonCompound(TNewtonWorld* World, TFeedbackProc Feedback);
  void SetParts(std::vector<TShapePart> Parts);
  const std::vector<TShapePart>& Parts() const { return FParts; }

protected:
  PNewtonCollision NewCollision(TNewton& Manager) override;
  void MoveInto(const TMatrix4& Frame) override;

private:
  std::vector<TShapePart> FParts;
};

// Triangles by vertex indices, counter-clockwise seen from the side they face. Static only.
class TNewtonMesh : public TNewtonDataShape {
public:
  TNewtonMesh(TNewtonWorld* World, TFeedbackProc Feedback);
  void SetMesh(std::vector<TVector3> Vertices, std::vector<int> Indices);
  const std::vector<TVector3>& Vertices() const { return FVertices; }
  const std::vector<int>& Indices() const { return FIndices; }

protected:
  PNewtonCollision NewCollision(TNewton& Manager) override;
  bool IsStatic() const override { return true; }

private:
  std::vector<TVector3> FVertices;
  std::vector<int> FIndices;
};

// Columns x Rows heights (row by row), SpacingX and SpacingZ apart, centred on the object's
// origin in x and z (ext::NewtonCreateHeightField). Static only.
class TNewtonHeightField : public TNewtonDataShape {
public:
  TNewtonHeightField(TNewtonWorld* World, TFeedbackProc Feedback);
  void SetHeights(int Columns, int Rows, std::vector<double> Heights, double SpacingX,
                  double SpacingZ);
  int Columns() const { return FColumns; }
  int Rows() const { return FRows; }
  const std::vector<double>& Heights() const { return FHeights; }
  double SpacingX() const { return FSpacingX; }
  double SpacingZ() const { return FSpacingZ; }

protected:
  PNewtonCollision NewCollision(TNewton& Manager) override;
  bool IsStatic() const override { return true; }

private:
  int FColumns = 0;
  int FRows = 0;
  std::vector<double> FHeights;
  double FSpacingX = 1.0;
  double FSpacingZ = 1.0;
};

// The collision types by size: the shape that fits the box Size, centred on the body unless
// OffsetMatrix says else, with its closed-form inertia.
class TNewtonRoundCollisionRegister : public TNewtonCollisionRegister {
public:
  enum class TKind { Sphere, Capsule, Cylinder, Cone };
  explicit TNewtonRoundCollisionRegister(TKind Kind);
  PNewtonCollision NewCollision(TNewtonWorld* World, TVector3 Size, const TMatrix4* OffsetMatrix,
                                TFeedbackProc FeedbackProc) override;
  TVector3 GetInertia(TVector3 Size, double Mass) override;

private:
  TKind FKind;
};

// "ConvexHull": the hull of the points; its inertia depends on them, not on a size (an object
// asks the engine for it).
class TNewtonHullCollisionRegister : public TNewtonCollisionRegister {
public:
  TNewtonHullCollisionRegister();
  PNewtonCollision NewCollisionFromVectors(TNewtonWorld* World, std::span<const TVector3> Vectors,
                                           const TMatrix4* OffsetMatrix,
                                           TFeedbackProc FeedbackProc) override;
};

// Registers the object and collision types above with the manager, those it does not have yet
// (each registration reported as the manager reports it); a second call registers nothing.
void RegisterShapes(TNewton& Manager);
