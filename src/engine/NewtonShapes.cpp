// Extension of the engine layer, not one of the 20 (NewtonShapes.h): the shapes besides the box
// and their mass properties. The records' geometry is in detail/ShapeGeometry.
#include "engine/NewtonShapes.h"

#include "engine/detail/CentredCone.h"
#include "engine/detail/EngineChecks.h"
#include "engine/detail/RecordLifetime.h"
#include "engine/detail/ShapeGeometry.h"

#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <LinearMath/btConvexHullComputer.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

namespace engine {
namespace {

// Builds the shapes other than the box as collision records and works out their mass properties. A
// creator checks the world, sizes and arrays, makes a NewShape, fills in the record's data and its
// Bullet shape (Core), and ends with Finish, which places the shape, registers the handle and
// passes the record to the world. Until Finish lets go of it, the NewShape owns the record and
// frees it when anything throws. Where a Bullet part points into the record's own arrays, those
// arrays are filled before it is built.
void CheckSize(const char* function, const char* name, double value, bool zeroAllowed = false) {
  const bool inRange = zeroAllowed ? value >= 0.0 : value > 0.0;
  if (!std::isfinite(value) || !inRange || value > ext::kMaxShapeCoordinate) {
    Fail(function, std::string(name) + " is " + Number(value) + " (must be " +
                       (zeroAllowed ? ">= 0" : "> 0") + " and at most 1e50)");
  }
}

// Both ends are allowed. The limits also keep later products within int: 4096 * 4096 is 16777216
// samples, and 3 * 2^24 is 50331648 mesh indices.
void CheckCount(const char* function, const char* name, int value, int min, int max) {
  if (value < min || value > max) {
    Fail(function, std::string(name) + " is " + std::to_string(value) + " (must be from " +
                       std::to_string(min) + " to " + std::to_string(max) + ")");
  }
}

// `count` points packed x, y, z, each coordinate finite and at most 1e50 in magnitude.
void CheckPoints(const char* function, const char* name, const double* points, int count) {
  // The count must have been checked already, since it alone bounds the reads: count * 3 doubles
  // from the pointer.
  CheckPointer(function, name, points);
  static constexpr const char* axis[3] = {"x", "y", "z"};
  for (int i = 0; i < count; ++i) {
    for (int k = 0; k < 3; ++k) {
      const double v = points[i * 3 + k];
      if (!std::isfinite(v) || std::abs(v) > ext::kMaxShapeCoordinate) {
        Fail(function, std::string(name) + " " + std::to_string(i) + " " + axis[k] + " is " +
                           Number(v) + " (must be finite and at most 1e50 in magnitude)");
      }
    }
  }
}

// A record of another kind than the box, with the offset read; freed again if making it fails.
class NewShape {
public:
  NewShape(const char* function, World* world, ShapeKind kind, const double* offsetMatrix)
      : Function(function), Owner(world) {
    // The offset is checked before the record is made, because a constructor that throws gets no
    // destructor call and a record made earlier would not be freed.
    btTransform offset;
    if (offsetMatrix != nullptr) {
      offset = CheckPlacement(function, "offset matrix", offsetMatrix);
    }
    Record =
        world->Memory.Make<Collision>(world, kind, offsetMatrix != nullptr ? &offset : nullptr);
    if (Record == nullptr) {
      Fail(function, "the allocation callback returned null for a collision");
    }
  }
  // Frees the record when a creator throws before Finish has given it away; after Finish, Record
  // is null and nothing happens here.
  ~NewShape() {
    if (Record != nullptr) {
      Owner->Memory.Destroy(Record);
    }
  }
  NewShape(const NewShape&) = delete;
  NewShape& operator=(const NewShape&) = delete;

  Collision* operator->() const { return Record; }
  Collision& operator*() const { return *Record; }

  // Places the Bullet shape, hands out the handle and gives the record to the world.
  PNewtonCollision Finish(const btTransform* coreShift = nullptr) {
    Record->Place(coreShift);
    Record->Handle =
        AddHandle<NewtonCollision>(Function, HandleKind::Collision, "collision", Record);
    // The children are counted only once the handle exists, so a throw from AddHandle leaves their
    // counts as they were. A child listed twice is counted twice.
    for (int i = 0; i < Record->Children.size(); ++i) {
      ++Record->Children[i]->CompoundReferences;
    }
    Owner->Collisions.PushBack(Record);
    // Record becomes null as the handle is read from it, so the destructor does not destroy a
    // record the world now holds.
    return std::exchange(Record, nullptr)->Handle;
  }

private:
  const char* Function;
  World* Owner;
  Collision* Record = nullptr;
};

// A sphere, capsule, cylinder or cone: its radius checked, and its length (nil name: none; a
// capsule's may be 0), then the Bullet shape `make` builds.
template <class Make>
PNewtonCollision RoundShape(const char* function, PNewtonWorld world, ShapeKind kind, double radius,
                            const char* lengthName, double length, const double* offsetMatrix,
                            Make make) {
  // The Bullet shape is made last, by calling `make` only when the world, radius, length and
  // offset have all passed their checks.
  World* w = CheckWorld(function, world);
  CheckSize(function, "radius", radius);
  if (lengthName != nullptr) {
    // Only a capsule may have length 0; a cylinder or cone of height 0 is refused. A sphere passes
    // no length name and skips this check.
    CheckSize(function, lengthName, length, kind == ShapeKind::Capsule);
  }
  NewShape shape(function, w, kind, offsetMatrix);
  shape->Radius = radius;
  shape->Length = length;
  shape->Core = make();
  return shape.Finish();
}

// The faces of a convex hull as Bullet's hull computer found them: each a polygon,
// counter-clockwise seen from outside.
void HullFaces(const btConvexHullComputer& hull, Collision& c) {
  // The vertices keep the hull computer's order, so the indices its edges give can be stored
  // unchanged in FaceIndices.
  for (int i = 0; i < hull.vertices.size(); ++i) {
    c.Vertices.push_back(hull.vertices[i]);
  }
  for (int f = 0; f < hull.faces.size(); ++f) {
    // FaceStarts has one entry more than there are faces: face f uses FaceIndices from
    // FaceStarts[f] up to, not including, FaceStarts[f + 1]. A tetrahedron gives 0, 3, 6, 9, 12
    // with 12 indices.
    c.FaceStarts.push_back(c.FaceIndices.size());
    const btConvexHullComputer::Edge* first = &hull.edges[hull.faces[f]];
    const btConvexHullComputer::Edge* edge = first;
    // Walks the edges round the face until it is back at the first. Each edge adds the corner it
    // leads to, so every corner is stored once.
    do {
      c.FaceIndices.push_back(edge->getTargetVertex());
      edge = edge->getNextEdgeOfFace();
    } while (edge != first);
  }
  c.FaceStarts.push_back(c.FaceIndices.size());
}

} // namespace
} // namespace engine

using namespace engine;

namespace ext {

PNewtonCollision NewtonCreateSphere(PNewtonWorld world, double radius, const double* offsetMatrix) {
  return RoundShape("NewtonCreateSphere", world, ShapeKind::Sphere, radius, nullptr, 0.0,
                    offsetMatrix, [&] { return std::make_unique<btSphereShape>(radius); });
}

PNewtonCollision NewtonCreateCapsule(PNewtonWorld world, double radius, double length,
                                     const double* offsetMatrix) {
  // Bullet's capsule height is the distance between the centres of its two caps, so length is
  // passed on whole, without the radius added.
  return RoundShape("NewtonCreateCapsule", world, ShapeKind::Capsule, radius, "length", length,
                    offsetMatrix, [&] { return std::make_unique<btCapsuleShape>(radius, length); });
}

PNewtonCollision NewtonCreateCylinder(PNewtonWorld world, double radius, double height,
                                      const double* offsetMatrix) {
  // Bullet's cylinder takes half extents, which is why height is halved and radius is not: radius
  // 0.5 and height 2 become (0.5, 1, 0.5).
  return RoundShape(
      "NewtonCreateCylinder", world, ShapeKind::Cylinder, radius, "height", height, offsetMatrix,
      [&] { return std::make_unique<btCylinderShape>(btVector3(radius, height / 2, radius)); });
}

PNewtonCollision NewtonCreateCone(PNewtonWorld world, double radius, double height,
                                  const double* offsetMatrix) {
  return RoundShape("NewtonCreateCone", world, ShapeKind::Cone, radius, "height", height,
                    offsetMatrix, [&] { return std::make_unique<CentredCone>(radius, height); });
}

PNewtonCollision NewtonCreateConvexHull(PNewtonWorld world, int pointCount, const double* points,
                                        const double* offsetMatrix) {
  constexpr const char* fn = "NewtonCreateConvexHull";
  World* w = CheckWorld(fn, world);
  CheckCount(fn, "point count", pointCount, 4, kMaxHullPoints);
  CheckPoints(fn, "point", points, pointCount);
  btConvexHullComputer hull;
  // The points are packed, so the stride is three doubles. The two zeros are the shrink distance
  // and its limit: the hull is not pulled inwards.
  hull.compute(points, 3 * static_cast<int>(sizeof(double)), pointCount, 0.0, 0.0);
  NewShape shape(fn, w, ShapeKind::ConvexHull, offsetMatrix);
  HullFaces(hull, *shape);
  // A hull must hold a volume: flat, straight or single points give none (or a sliver
  // of rounding error).
  btVector3 min, max;
  ShapeBounds(*shape, btTransform::getIdentity(), min, max);
  const btVector3 size = max - min;
  const double largest = size[size.maxAxis()];
  double volume = 0.0;
  btVector3 centre;
  btMatrix3x3 inertia;
  // Fewer than four corners cannot enclose anything; volume then stays 0 and the test below
  // refuses the points.
  if (shape->Vertices.size() >= 4) {
    // Only the volume and its sign are used here, so any positive mass would do. The sign shows
    // which way the faces are wound.
    ShapeMassProperties(*shape, 1.0, volume, centre, inertia);
  }
  if (volume < 0.0) { // faces wound the other way round: turn each of them over
    for (int f = 0; f + 1 < shape->FaceStarts.size(); ++f) {
      int low = shape->FaceStarts[f];
      int high = shape->FaceStarts[f + 1] - 1;
      // Reverses the face in place by swapping from both ends: a, b, c, d becomes d, c, b, a. The
      // face keeps its length, so FaceStarts stays valid.
      while (low < high) {
        shape->FaceIndices.swap(low++, high--);
      }
    }
    volume = -volume;
  }
  // The limit scales with the longest side, so it works alike for tiny and huge hulls. For a slab
  // 10 x 10 x t it is 1e-9 * 1000 = 1e-6 against a volume of 100 t, so t must exceed 1e-8. Written
  // as a negation, it also refuses a NaN volume.
  if (!(volume > 1e-9 * largest * largest * largest)) {
    Fail(fn, "the points span no volume (all on one plane, line or point)");
  }
  // The stride is the size of a btVector3, not three doubles, because each one carries a spare
  // fourth number.
  shape->Core = std::make_unique<btConvexHullShape>(&shape->Vertices[0][0], shape->Vertices.size(),
                                                    static_cast<int>(sizeof(btVector3)));
  return shape.Finish();
}

PNewtonCollision NewtonCreateCompound(PNewtonWorld world, int childCount,
                                      const PNewtonCollision* children,
                                      const double* offsetMatrix) {
  constexpr const char* fn = "NewtonCreateCompound";
  World* w = CheckWorld(fn, world);
  CheckCount(fn, "child count", childCount, 1, 65536);
  CheckPointer(fn, "children", children);
  // All children are checked before anything is made, so a bad last child is refused with no
  // compound begun.
  for (int i = 0; i < childCount; ++i) {
    const std::string name = "child " + std::to_string(i);
    auto* child =
        static_cast<Collision*>(Handles().Find(ValueOf(children[i]), HandleKind::Collision));
    if (child == nullptr) {
      Fail(fn, name + (children[i] == nullptr ? " is null" : " is not a live collision handle"));
    }
    if (child->Owner != w) {
      Fail(fn, name + " belongs to another world");
    }
    if (child->Kind == ShapeKind::Compound || child->IsStaticOnly()) {
      Fail(fn, name + " is a compound, triangle mesh or height field (must be a box, sphere, "
                      "capsule, cylinder, cone or convex hull)");
    }
  }
  NewShape shape(fn, w, ShapeKind::Compound, offsetMatrix);
  // The first argument gives the compound a bounding-box tree over its children; the second is the
  // number of children to make room for.
  auto core = std::make_unique<btCompoundShape>(true, childCount);
  for (int i = 0; i < childCount; ++i) {
    auto* child =
        static_cast<Collision*>(Handles().Find(ValueOf(children[i]), HandleKind::Collision));
    shape->Children.push_back(child);
    // Each child's own shape, at its place in the compound.
    btCollisionShape* childShape = child->Kind == ShapeKind::Box
                                       ? static_cast<btCollisionShape*>(&child->Box)
                                       : child->Core.get();
    // Bullet's compound keeps a pointer to the child's shape and does not own it, so each child
    // record must outlive this one. The references counted in Finish stand for that need. A box's
    // shape lies in the record itself, the others' in Core.
    core->addChildShape(child->CoreOffset, childShape);
  }
  shape->Core = std::move(core);
  return shape.Finish();
}

PNewtonCollision NewtonCreateTriangleMesh(PNewtonWorld world, int vertexCount,
                                          const double* vertices, int triangleCount,
                                          const int* indices, const double* offsetMatrix) {
  constexpr const char* fn = "NewtonCreateTriangleMesh";
  World* w = CheckWorld(fn, world);
  CheckCount(fn, "vertex count", vertexCount, 3, kMaxMeshVertices);
  CheckCount(fn, "triangle count", triangleCount, 1, kMaxMeshTriangles);
  CheckPoints(fn, "vertex", vertices, vertexCount);
  CheckPointer(fn, "indices", indices);
  // Each index is checked here because the mesh later uses it unchecked to reach into Vertices.
  // Index 7 of the array is reported as triangle 2, index 1.
  for (int i = 0; i < triangleCount * 3; ++i) {
    if (indices[i] < 0 || indices[i] >= vertexCount) {
      Fail(fn, "triangle " + std::to_string(i / 3) + " index " + std::to_string(i % 3) + " is " +
                   std::to_string(indices[i]) + " (must be from 0 to " +
                   std::to_string(vertexCount - 1) + ")");
    }
  }
  NewShape shape(fn, w, ShapeKind::TriangleMesh, offsetMatrix);
  shape->Vertices.resize(vertexCount);
  for (int i = 0; i < vertexCount; ++i) {
    shape->Vertices[i].setValue(vertices[i * 3], vertices[i * 3 + 1], vertices[i * 3 + 2]);
  }
  for (int t = 0; t < triangleCount; ++t) {
    shape->FaceStarts.push_back(t * 3);
    for (int k = 0; k < 3; ++k) {
      shape->FaceIndices.push_back(indices[t * 3 + k]);
    }
  }
  shape->FaceStarts.push_back(triangleCount * 3);
  // Bullet's array object copies nothing: it points into FaceIndices and Vertices. Both must be
  // complete by now and must not be resized while the mesh lives.
  shape->MeshArrays = std::make_unique<btTriangleIndexVertexArray>(
      triangleCount, &shape->FaceIndices[0], 3 * static_cast<int>(sizeof(int)), vertexCount,
      &shape->Vertices[0][0], static_cast<int>(sizeof(btVector3)));
  // The mesh shape in turn refers to MeshArrays, which the record therefore keeps beside it. The
  // flag asks for a tree with quantized, smaller bounds.
  shape->Core = std::make_unique<btBvhTriangleMeshShape>(shape->MeshArrays.get(), true);
  return shape.Finish();
}

PNewtonCollision NewtonCreateHeightField(PNewtonWorld world, int columns, int rows,
                                         const double* heights, double spacingX, double spacingZ,
                                         const double* offsetMatrix) {
  constexpr const char* fn = "NewtonCreateHeightField";
  World* w = CheckWorld(fn, world);
  CheckCount(fn, "columns", columns, 2, kMaxHeightFieldSide);
  CheckCount(fn, "rows", rows, 2, kMaxHeightFieldSide);
  CheckSize(fn, "spacing x", spacingX);
  CheckSize(fn, "spacing z", spacingZ);
  CheckPointer(fn, "heights", heights);
  const int count = columns * rows;
  // Both start from a sample not yet checked, but the loop tests that same sample first, so a
  // non-finite one fails before it is compared.
  double low = heights[0];
  double high = heights[0];
  for (int i = 0; i < count; ++i) {
    if (!std::isfinite(heights[i]) || std::abs(heights[i]) > kMaxShapeCoordinate) {
      Fail(fn, "height " + std::to_string(i) + " is " + Number(heights[i]) +
                   " (must be finite and at most 1e50 in magnitude)");
    }
    low = std::min(low, heights[i]);
    high = std::max(high, heights[i]);
  }
  // The width counts the gaps, not the samples: 3 columns spaced 2 apart are 4 across. Each
  // spacing passed its own check, yet the product can still be too large.
  if ((columns - 1) * spacingX > kMaxShapeCoordinate ||
      (rows - 1) * spacingZ > kMaxShapeCoordinate) {
    Fail(fn, "the grid is more than 1e50 across");
  }
  NewShape shape(fn, w, ShapeKind::HeightField, offsetMatrix);
  shape->Columns = columns;
  shape->Rows = rows;
  shape->SpacingX = spacingX;
  shape->SpacingZ = spacingZ;
  shape->MinHeight = low;
  shape->MaxHeight = high;
  // The heights are copied into the record because Bullet's field reads them through a pointer for
  // as long as it lives.
  shape->Heights.resize(count);
  for (int i = 0; i < count; ++i) {
    shape->Heights[i] = heights[i];
  }
  // The 1 makes y the up axis. The false leaves the cells' diagonals unflipped.
  auto field = std::make_unique<btHeightfieldTerrainShape>(columns, rows, &shape->Heights[0], low,
                                                           high, 1, false);
  // Bullet's samples lie one unit apart, so the spacing is applied as a scale in x and z. The y
  // scale stays 1 to keep the heights as given.
  field->setLocalScaling(btVector3(spacingX, 1.0, spacingZ));
  shape->Core = std::move(field);
  // Bullet centres the field between its lowest and highest sample.
  btTransform shift;
  shift.setIdentity();
  // Moves the field back to its true heights: with samples from 2 to 6 Bullet's shape runs from -2
  // to 2, and a shift of 4 restores 2 to 6.
  shift.setOrigin(btVector3(0, (low + high) / 2, 0));
  return shape.Finish(&shift);
}

NewtonShapeKind NewtonCollisionGetKind(PNewtonCollision collision) {
  return CheckCollision("NewtonCollisionGetKind", collision)->Kind;
}

// Every check comes before the first write, so a refused call leaves *properties untouched.
void NewtonCollisionGetMassProperties(PNewtonCollision collision, double mass,
                                      NewtonMassProperties* properties) {
  constexpr const char* fn = "NewtonCollisionGetMassProperties";
  const Collision* c = CheckCollision(fn, collision);
  if (!std::isfinite(mass) || !(mass > 0.0)) {
    Fail(fn, "mass is " + Number(mass) + " (must be finite and > 0)");
  }
  CheckPointer(fn, "properties output", properties);
  if (c->IsStaticOnly()) {
    Fail(fn, "a triangle mesh or height field has no volume");
  }
  double volume = 0.0;
  btVector3 centre;
  btMatrix3x3 inertia;
  ShapeMassProperties(*c, mass, volume, centre, inertia);
  // diagonalize overwrites the matrix it works on, so it gets a copy and the full tensor is still
  // there to report.
  btMatrix3x3 axes = inertia;
  btMatrix3x3 turn; // principal frame -> body frame: inertia = turn * diagonal * turn^T
  turn.setIdentity();
  axes.diagonalize(turn, 1e-14, 64);
  // A negative determinant means the axes form a mirrored frame. Negating the third column makes
  // it a rotation; the moments stay the same, since a principal axis may point either way.
  if (turn.determinant() < 0.0) {
    turn[0][2] = -turn[0][2];
    turn[1][2] = -turn[1][2];
    turn[2][2] = -turn[2][2];
  }
  properties->Volume = volume;
  for (int i = 0; i < 3; ++i) {
    properties->Centre[i] = centre[i];
    properties->Principal[i] = axes[i][i];
    for (int k = 0; k < 3; ++k) {
      properties->Inertia[i * 3 + k] = inertia[i][k];
      properties->Axes[i * 3 + k] = turn[k][i]; // row i: principal axis i = column i of turn
    }
  }
}

} // namespace ext
