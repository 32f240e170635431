// Extension of the engine layer, not one of the 20 functions the framework calls (those are all
// in NewtonImport.h); like the other extensions its names live in the namespace ext.
//
// Collision shapes besides NewtonCreateBox: sphere, capsule, cylinder, cone, convex hull,
// compound of placed shapes, and, for static bodies only, a triangle mesh and a height field;
// and the mass properties of a shape. Every shape is a collision like the box: the creator holds
// one reference (NewtonReleaseCollision drops it), each body built on it another, each compound
// made of it another; it lives while any reference does, at the latest until its world is
// destroyed. NewtonCreateBody, NewtonBodyGetCollision, NewtonCollisionForEachPolygonDo and the
// debugging functions of NewtonDebug.h take every kind.
//
// Placement: like the box, each shape has its own frame, placed in the body's frame by an
// optional offset matrix (nil: the frames coincide). The round shapes are centred on their
// frame's origin with their axis along its y axis; a cone is placed so that its centre of mass
// is at the origin. A body turns about its own origin, so a shape whose centre of mass is not
// there (an offset one, a hull, a compound) should be built on its principal frame, which
// NewtonCollisionGetMassProperties reports.
//
// Surfaces: spheres and capsules are exact. Boxes and cylinders keep their size with edges
// rounded by 0.04 units (Bullet's collision margin); cones and hulls collide 0.04 units outside
// their surface. Faces handed out and bounds reported are those of the exact surface.
//
// Errors: like the functions of NewtonImport.h, each throws ENewtonError for a null pointer, a
// handle that is not a live one of the right kind, or a value out of range (non-finite numbers
// among them), naming the function and the value, and leaves the engine exactly as it was. Sizes
// and coordinates may be at most 1e50 in magnitude. A shape's data (hull corners, triangles,
// heights) is copied; its Bullet parts come from Bullet's allocator (BulletMemory.h), the record
// itself from the world's (NewtonCreate). They may be called from the callbacks of a NewtonUpdate
// or a query of the same world; a shape made there is usable at once.
#pragma once

#include "engine/NewtonImport_Types.h"

namespace ext {

// The largest size or coordinate a shape may have.
inline constexpr double kMaxShapeCoordinate = 1.0e50;
// The most corners a hull may be given, vertices or triangles a mesh may have, and samples a
// height field may have along one side.
inline constexpr int kMaxHullPoints = 65536;
inline constexpr int kMaxMeshVertices = 1 << 24;
inline constexpr int kMaxMeshTriangles = 1 << 24;
inline constexpr int kMaxHeightFieldSide = 4096;

// A sphere of the given radius (finite, > 0) around its frame's origin.
PNewtonCollision NewtonCreateSphere(PNewtonWorld world, double radius, const double* offsetMatrix);

// A capsule: the points within `radius` (> 0) of the segment from y = -length/2 to +length/2
// (length >= 0; 0 makes a sphere), so it is length + 2 radius tall.
PNewtonCollision NewtonCreateCapsule(PNewtonWorld world, double radius, double length,
                                     const double* offsetMatrix);

// A cylinder of the given radius and height (both > 0) along y, centred on the origin.
PNewtonCollision NewtonCreateCylinder(PNewtonWorld world, double radius, double height,
                                      const double* offsetMatrix);

// A cone with a base of the given radius and the given height (both > 0), pointing along +y,
// with its centre of mass at the origin: base at y = -height/4, apex at y = 3 height/4.
PNewtonCollision NewtonCreateCone(PNewtonWorld world, double radius, double height,
                                  const double* offsetMatrix);

// The convex hull of `pointCount` points (4 to kMaxHullPoints), packed x, y, z. Points inside
// the hull are dropped; the hull must enclose a volume (not all points on one plane, line or
// point). Its faces are its flat sides, each one polygon.
PNewtonCollision NewtonCreateConvexHull(PNewtonWorld world, int pointCount, const double* points,
                                        const double* offsetMatrix);

// A rigid assembly of `childCount` (1 to 65536) collisions of the same world, each placed in the
// compound's frame by its own offset matrix; the compound's offset places the whole in the body.
// Children may be boxes, spheres, capsules, cylinders, cones and hulls; a compound, mesh or
// height field is refused. The compound holds a reference to each child, so the caller may
// release them; a child may appear more than once.
PNewtonCollision NewtonCreateCompound(PNewtonWorld world, int childCount,
                                      const PNewtonCollision* children, const double* offsetMatrix);

// A surface of triangles, for static bodies only: `vertexCount` (3 to kMaxMeshVertices) points
// packed x, y, z and `triangleCount` (1 to kMaxMeshTriangles) triangles, three vertex indices
// each (from 0 to vertexCount - 1), counter-clockwise seen from the side they face. It has no
// inside: bodies collide with either side. A triangle whose corners are on one line is kept but
// never touched.
PNewtonCollision NewtonCreateTriangleMesh(PNewtonWorld world, int vertexCount,
                                          const double* vertices, int triangleCount,
                                          const int* indices, const double* offsetMatrix);

// A height field, for static bodies only: `columns` x `rows` samples (each 2 to
// kMaxHeightFieldSide), spacingX and spacingZ apart (> 0), heights[row * columns + column] the
// height (y) of the sample at x = (column - (columns - 1) / 2) * spacingX, z = (row - (rows - 1)
// / 2) * spacingZ: the grid is centred on the origin in x and z, and height 0 is y = 0. Each cell
// is two triangles split along the diagonal from (column, row) to (column + 1, row + 1). The
// surface faces +y; bodies collide with either side.
PNewtonCollision NewtonCreateHeightField(PNewtonWorld world, int columns, int rows,
                                         const double* heights, double spacingX, double spacingZ,
                                         const double* offsetMatrix);

enum class NewtonShapeKind : int {
  Box,
  Sphere,
  Capsule,
  Cylinder,
  Cone,
  ConvexHull,
  Compound,
  TriangleMesh,
  HeightField
};

// The kind of shape the collision is.
NewtonShapeKind NewtonCollisionGetKind(PNewtonCollision collision);

// A solid shape's volume, and the centre of mass and inertia of `mass` (finite, > 0) spread
// evenly through it, all in the body's frame (the shape's offset applied).
struct NewtonMassProperties {
  double Volume;
  double Centre[3];
  // The inertia tensor about Centre along the body's axes, row by row (symmetric).
  double Inertia[9];
  // Its principal moments, and their axes: row i of Axes is the unit vector of Principal[i] in
  // the body's frame; the rows form a right-handed rotation. A tensor that is already diagonal
  // (any primitive without a turning offset) has the body's own axes, exactly.
  double Principal[3];
  double Axes[9];
};

// Computes the mass properties: closed form for boxes, spheres, capsules, cylinders and cones
// (the textbook moments), exact integration over the faces for hulls, and for a compound the sum
// of its children's, each weighted by its volume (children that overlap count twice). Throws for a
// triangle mesh or height field (no volume), a nil output, or a mass that is not finite and > 0.
void NewtonCollisionGetMassProperties(PNewtonCollision collision, double mass,
                                      NewtonMassProperties* properties);

} // namespace ext
