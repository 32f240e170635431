// Collisions, of the 20 functions the framework calls (NewtonImport.h): NewtonCreateBox,
// NewtonReleaseCollision and NewtonCollisionForEachPolygonDo.
#include "engine/NewtonImport.h"

#include "engine/detail/EngineChecks.h"
#include "engine/detail/EngineRecords.h"
#include "engine/detail/RecordLifetime.h"
#include "engine/detail/ShapeGeometry.h"

#include <cmath>
#include <string>

using namespace engine;

// Creates box collisions, gives up the creator's hold on a collision and walks a collision's faces
// through a callback. A new box is checked, allocated and given a handle before it joins its
// world's list, so a failure on the way leaves that list untouched. The creator's reference and
// running face visits are recorded on the collision itself, and ReleaseIfUnused is called when
// either ends. Boxes are walked from corners copied to the stack, other shapes from the live
// record.
PNewtonCollision NewtonCreateBox(PNewtonWorld world, double dx, double dy, double dz,
                                 const double* offsetMatrix) {
  constexpr const char* fn = "NewtonCreateBox";
  World* w = CheckWorld(fn, world);
  const double size[3] = {dx, dy, dz};
  static constexpr const char* axis[3] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(size[i]) || size[i] <= 0.0) {
      Fail(fn,
           std::string("size ") + axis[i] + " is " + Number(size[i]) + " (must be finite and > 0)");
    }
  }
  btTransform offset;
  // Stays null when no matrix is given; otherwise it points at the local above, which outlives the
  // Make call.
  const btTransform* offsetPointer = nullptr;
  if (offsetMatrix != nullptr) {
    offset = CheckPlacement(fn, "offset matrix", offsetMatrix);
    offsetPointer = &offset;
  }
  // The record takes half extents: a dx of 2 puts the faces at x = -1 and x = 1 before the offset.
  Collision* collision =
      w->Memory.Make<Collision>(w, btVector3(dx / 2, dy / 2, dz / 2), offsetPointer);
  if (collision == nullptr) {
    Fail(fn, "the allocation callback returned null for a collision");
  }
  try {
    collision->Handle =
        AddHandle<NewtonCollision>(fn, HandleKind::Collision, "collision", collision);
  } catch (...) {
    w->Memory.Destroy(collision);
    throw;
  }
  w->Collisions.PushBack(collision);
  return collision->Handle;
}

void NewtonReleaseCollision(PNewtonWorld world, PNewtonCollision collision) {
  constexpr const char* fn = "NewtonReleaseCollision";
  World* w = CheckWorld(fn, world);
  Collision* c = CheckCollision(fn, collision);
  if (c->Owner != w) {
    Fail(fn, "collision belongs to another world");
  }
  if (!c->CallerHoldsReference) {
    Fail(fn, "collision's creator reference was already released");
  }
  // Cleared first, so that this reference no longer counts when ReleaseIfUnused looks at the
  // collision.
  c->CallerHoldsReference = false;
  ReleaseIfUnused(w, c);
}

void NewtonCollisionForEachPolygonDo(PNewtonCollision collision, const double* matrix,
                                     NewtonCollisionIterator callback, void* userData) {
  constexpr const char* fn = "NewtonCollisionForEachPolygonDo";
  Collision* c = CheckCollision(fn, collision);
  CheckFiniteMatrix(fn, "matrix", matrix);
  CheckPointer(fn, "callback", reinterpret_cast<const void*>(callback));
  if (c->Kind != ShapeKind::Box) {
    // Other shapes' faces are made one at a time from the record, which must outlive the
    // callbacks: the world counts as busy (destroying it waits) and the visit holds a reference.
    World* w = c->Owner;
    // Declared before `visit`, so it is destroyed after it: the visit's destructor can still read
    // the world, even when a callback threw.
    BusyScope scope(w, false);
    struct Visit {
      World* Owner;
      Collision* Shape;
      ~Visit() {
        --Shape->Visits;
        if (!Owner->Dying) {
          ReleaseIfUnused(Owner, Shape);
        }
      }
    } visit{w, c};
    ++c->Visits;
    ForEachShapeFace(*c, matrix, callback, userData);
    return;
  }

  // All corners are worked out before the first callback, which may free the collision.
  double corners[8][3];
  const btVector3& h = c->HalfExtents;
  for (int i = 0; i < 8; ++i) {
    // Bits 0, 1 and 2 of i pick the sign of x, y and z: corner 5 (binary 101) is (+x, -y, +z).
    const btVector3 local((i & 1) ? h.x() : -h.x(), (i & 2) ? h.y() : -h.y(),
                          (i & 4) ? h.z() : -h.z());
    const btVector3 p = c->Offset * local; // box frame -> body frame
    for (int k = 0; k < 3; ++k) {
      // The matrix holds its translation in elements 12 to 14, so x is built from elements 0, 4, 8
      // and 12.
      corners[i][k] =
          p.x() * matrix[k] + p.y() * matrix[4 + k] + p.z() * matrix[8 + k] + matrix[12 + k];
    }
  }
  for (int f = 0; f < 6; ++f) {
    double face[12];
    for (int v = 0; v < 4; ++v) {
      for (int k = 0; k < 3; ++k) {
        face[v * 3 + k] = corners[kBoxFaces[f][v]][k];
      }
    }
    callback(userData, 4, face, f);
  }
}
