// What the layer reads from a collision's own geometry rather than from Bullet: its faces, exact
// bounds, whether it holds a point, the sizes its body's sleep rule and continuous collision use,
// and its mass properties. Only the engine's own sources include this header.
#pragma once

#include "engine/NewtonImport_Types.h"
#include "engine/detail/EngineRecords.h"

namespace engine {

// A box's faces: corner i has x, y, z at +half where bit 0, 1, 2 of i is set, and each face
// lists its corners counter-clockwise seen from outside (+x, -x, +y, -y, +z, -z).
inline constexpr int kBoxFaces[6][4] = {{1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3},
                                        {0, 1, 5, 4}, {4, 5, 7, 6}, {0, 2, 3, 1}};

// Segments around a round shape's axis, and from pole to pole of a sphere (half of them for each
// end of a capsule): a sphere of 288 faces, every edge within 0.9% of the radius of the surface.
inline constexpr int kRoundSegments = 24;
inline constexpr int kSphereRings = 12;

// The smallest extent of the shape (a box's smallest edge, a sphere's diameter, a hull's
// smallest side of its own box): what a body built on it must move less than 0.5% of per second
// to count as still.
double SmallestSize(const Collision& collision);

// The radius of a sphere about the body's origin that lies inside the shape, for continuous
// collision; 0 for a shape that is not swept (one placed off the body's centre by an offset, a
// compound, a mesh or a height field).
double InscribedRadius(const Collision& collision);

// The smallest axis-aligned box holding the shape's exact surface (no margin) at `body`.
void ShapeBounds(const Collision& collision, const btTransform& body, btVector3& min,
                 btVector3& max);

// Whether the point (in the body's frame) is inside the solid shape or on its surface; never for
// a mesh or height field.
bool ShapeContains(const Collision& collision, const btVector3& point);

// Hands every face of the shape to the callback as NewtonCollisionForEachPolygonDo does, in the
// body frame given by `matrix`. The caller keeps the record alive meanwhile.
void ForEachShapeFace(const Collision& collision, const double* matrix,
                      NewtonCollisionIterator callback, void* userData);

// Volume, centre of mass and inertia tensor about it of `mass` spread evenly through the solid
// shape, in the body's frame. A compound's children are weighted by their volumes.
void ShapeMassProperties(const Collision& collision, double mass, double& volume, btVector3& centre,
                         btMatrix3x3& inertia);

} // namespace engine
