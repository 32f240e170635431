// Handle, callback and error types of the engine layer.
#pragma once

#include <stdexcept>
#include <string>

// Opaque handles: values the engine hands out and checks (docs/engine.md), never pointers
// to be followed. Stored, compared and passed on unchanged; nullptr means none.
struct NewtonWorld;
struct NewtonBody;
struct NewtonCollision;

using PNewtonWorld = NewtonWorld*;
using PNewtonBody = NewtonBody*;
using PNewtonCollision = NewtonCollision*;

// Optional allocation hooks for NewtonCreate: a block of at least sizeInBytes bytes (or nil),
// and its release with the same size.
using NewtonAllocMemory = void* (*)(int sizeInBytes);
using NewtonFreeMemory = void (*)(void* ptr, int sizeInBytes);

// Called once per step for every awake dynamic body, before integration; sets the body's
// force with NewtonBodySetForce.
using NewtonApplyForceAndTorque = void (*)(PNewtonBody body);
// Called after a step with the moved body's new matrix (16 doubles, TMatrix4 layout), valid
// only during the call.
using NewtonSetTransform = void (*)(PNewtonBody body, const double* matrix);
// Called once per body found by a bounds query.
using NewtonBodyIterator = void (*)(PNewtonBody body);
// Called once per face: vertexCount vertices packed x, y, z (valid only during the call), and
// the face's id.
using NewtonCollisionIterator = void (*)(void* userData, int vertexCount, const double* faceArray,
                                         int faceId);

// The error every engine function throws on bad input. The message names the function and
// the offending value; the engine is left as it was before the call.
class ENewtonError : public std::runtime_error {
public:
  explicit ENewtonError(const std::string& message) : std::runtime_error(message) {}
};
