// The rigid-body engine's functions as the framework calls them: the 20 functions, on Bullet
// (double precision). Vectors and matrices pass as pointers to doubles laid out as TVector3
// (x, y, z) and TMatrix4 (row-major, rows 0-2 the body's axes in world coordinates, row 3 the
// position). Every function throws ENewtonError on bad input and then leaves the engine exactly
// as it was; handles are checked on every call (dead, foreign and garbage ones are refused); a
// world is busy during its step and its queries, which limits what their callbacks may do. The
// whole contract (errors, placement matrices, units and material, stacks and fast bodies,
// handles, threads, what a busy world allows) is in docs/engine.md.
#pragma once

#include "engine/NewtonImport_Types.h"

// ==== The 20 functions the framework calls ====================================================
// Implemented in NewtonImport_World.cpp, NewtonImport_Collisions.cpp and NewtonImport_Bodies.cpp.
// This project's extensions of the engine layer, not among the 20, are declared in
// NewtonStats.h, NewtonDebug.h, NewtonShapes.h, NewtonMotion.h, NewtonJoints.h and
// BulletMemory.h.

// --- world --------------------------------------------------------------------------------

// A new, empty world with no gravity of its own and no size limit (see NewtonSetWorldSize).
// With both callbacks nil the engine uses the C++ heap. With both given, the engine's own
// records of this world (the world itself, its bodies and collisions) are taken from
// allocMemory and handed back to freeMemory with the same size; the blocks need no particular
// alignment. Bullet's internal pools (contacts, broadphase) always use Bullet's own allocator,
// and the process-wide handle table the C++ heap.
// Throws when only one of the two callbacks is given, or when allocMemory returns nil.
PNewtonWorld NewtonCreate(NewtonAllocMemory allocMemory, NewtonFreeMemory freeMemory);

// Destroys the world with every body and every collision it still holds (including
// collisions whose creator never released them). All of its handles die at once. While the
// world is busy (see above) the freeing waits until the outermost busy call returns.
void NewtonDestroy(PNewtonWorld world);

// Limits the world to the box between the two corners (copied; given in any order, each axis
// spans from the smaller to the larger value; infinities allowed). A dynamic body whose bounds
// leave the box entirely is frozen within a step after it left: it stops, keeps its
// place, gets no more callbacks and is not woken by contacts, until NewtonBodySetMatrix puts
// it back or a larger box takes it in again. Static bodies are never frozen and may reach
// beyond the box. Throws for a nil pointer or a NaN coordinate.
void NewtonSetWorldSize(PNewtonWorld world, const double* minPoint, const double* maxPoint);

// Exactly one step of `timestep` seconds, integrated semi-implicitly (velocity first, then
// position). In this order: for every awake dynamic body the force starts at zero and its
// force-and-torque callback runs (which sets the force with NewtonBodySetForce); contacts are
// solved and bodies move; then every awake dynamic body's transform callback receives its new
// matrix. Sleeping, frozen and static bodies get neither callback. Forces never carry over to
// the next step.
// Inside the callbacks a caller may read bodies, set forces, matrices and user data, query the
// world, create bodies (they join the simulation at the next step: no callback of theirs runs
// in this one), and destroy bodies or the world (deferred until the step has completed, see
// above); it may not switch a body that was in the simulation when the step began between
// static and dynamic, nor call NewtonUpdate of this world again (those throw). If a callback
// throws, the step still completes, the remaining callbacks still run, and NewtonUpdate then
// rethrows the first exception. Throws for a step that is not finite or not above 2.2e-16, and when
// called from a query callback of the same world. The layer itself allocates nothing during a step
// (bodies destroyed in it included). Bullet allocates only while its internal arrays (contacts,
// manifolds, islands, solver rows, overlapping pairs) grow past the largest size they had so far in
// this world; they keep their capacity. So once a scene has gone through its busiest step, its
// steps allocate nothing, falling asleep and waking included.
void NewtonUpdate(PNewtonWorld world, double timestep);

// Calls `callback` once for every body whose bounds overlap the box between the two corners
// (given in any order, infinities allowed, boundaries touching count as overlap), in the
// order the bodies were created, before returning. Only bodies that existed when the query
// began and are still alive when reached are visited. The callback may create and destroy
// bodies and collisions, run queries and destroy the world (see "A busy world" above); an
// exception it throws ends the query and passes on to the caller. Throws for nil pointers or
// a NaN coordinate.
void NewtonWorldForEachBodyInAABBDo(PNewtonWorld world, const double* minPoint,
                                    const double* maxPoint, NewtonBodyIterator callback);

// --- collisions ---------------------------------------------------------------------------

// A box collision with full edge lengths dx, dy, dz (each finite and > 0). A nil offset matrix
// centres the box on the body; otherwise the box sits at that placement in the body's frame.
// The caller holds one reference, dropped by NewtonReleaseCollision; each body built on the
// collision holds another. The shape lives while any reference does, and at the latest until
// its world is destroyed.
PNewtonCollision NewtonCreateBox(PNewtonWorld world, double dx, double dy, double dz,
                                 const double* offsetMatrix);

// Drops the creator's reference; bodies built on the collision keep theirs, and the shape is
// freed (its handle dies) when the last of them is destroyed. Throws when the collision
// belongs to another world or its creator's reference was already released: "... already
// released" while the shape lives, "... not a live collision handle" once it was freed.
void NewtonReleaseCollision(PNewtonWorld world, PNewtonCollision collision);

// Calls `callback` once per face, six quads for a box, before returning: userData as given,
// vertex count 4, the vertices packed x, y, z (valid only during the call), face id 0-5 (+x,
// -x, +y, -y, +z, -z of the box). Each face is wound counter-clockwise seen from outside.
// Vertices are transformed by `matrix` (any finite TMatrix4: a vertex v becomes
// v.x*row0 + v.y*row1 + v.z*row2 + row3), after the box's offset. The callback may release
// the collision; the remaining faces still come. Throws for a nil collision, matrix or
// callback, or a non-finite matrix element.
void NewtonCollisionForEachPolygonDo(PNewtonCollision collision, const double* matrix,
                                     NewtonCollisionIterator callback, void* userData);

// --- bodies -------------------------------------------------------------------------------

// A new static body (mass 0) on the collision, placed at the identity, without callbacks or
// user data; it takes a reference to the collision. Made from a callback inside NewtonUpdate,
// it joins the simulation at the next step. Throws when the collision belongs to another world.
PNewtonBody NewtonCreateBody(PNewtonWorld world, PNewtonCollision collision);

// Removes and frees the body and drops its reference to its collision. Bodies that touched it
// (rested on it, or it on them) are woken, so nothing is left hanging in the air. The handle
// dies at once; while the world is busy the rest waits until the outermost busy call returns
// (see above). Throws when the body belongs to another world.
void NewtonDestroyBody(PNewtonWorld world, PNewtonBody body);

// Sets (nil: removes) the callback that receives the body's new matrix after each step in
// which the body is awake. The matrix is valid only during the call.
void NewtonBodySetTransformCallback(PNewtonBody body, NewtonSetTransform callback);

// Sets (nil: removes) the callback that sets the body's force once per step while the body
// is dynamic and awake. Without one the body moves under no force.
void NewtonBodySetForceAndTorqueCallback(PNewtonBody body, NewtonApplyForceAndTorque callback);

// Replaces the body's force for the current step by `force` (TVector3, finite), acting at its
// centre of mass. Meant for the force-and-torque callback: the force is reset to zero before
// the body's callback and after every step, and a force set outside NewtonUpdate is ignored
// (it is still checked), so only forces set during a step act, and only in that step.
void NewtonBodySetForce(PNewtonBody body, const double* force);

// Mass and principal moments of inertia about the body's axes (each finite and either 0 or at
// least 1e-150; an inertia of 0 locks rotation about that axis). Bullet keeps the reciprocals
// and multiplies two of them in places: from 1e-150 up that stays finite, while the
// reciprocal of a smaller (subnormal) value overflows and would turn the body's pose NaN. Mass 0
// makes the body static: it stays put and is moved only by NewtonBodySetMatrix. A positive mass
// makes it dynamic and awake. Switching wakes the bodies that touched it. Throws, leaving the body
// as it was, when a dynamic body would be too large for Bullet's broadphase (bounds that may reach
// 1e6 across in some orientation; Bullet would silently drop such a body from the simulation): such
// a body can only be static. Switching a body that was in the simulation when the step began
// between static and dynamic is not allowed from a callback inside NewtonUpdate.
void NewtonBodySetMassMatrix(PNewtonBody body, double mass, double Ixx, double Iyy, double Izz);

// The four values last given to NewtonBodySetMassMatrix, unchanged (all 0 for a new body).
void NewtonBodyGetMassMatrix(PNewtonBody body, double* mass, double* Ixx, double* Iyy, double* Izz);

// Places the body (a placement matrix, see above); its velocity is kept. A dynamic body is
// woken (a frozen one only if it is now inside the world box), and bodies that touched it are
// woken too. No transform callback is called for the move.
void NewtonBodySetMatrix(PNewtonBody body, const double* matrix);

// Writes the body's current matrix (16 doubles) to `matrix`.
void NewtonBodyGetMatrix(PNewtonBody body, double* matrix);

// The caller's pointer for the body (nil for none); the engine never reads it.
void NewtonBodySetUserData(PNewtonBody body, void* userData);
void* NewtonBodyGetUserData(PNewtonBody body);

// The body's collision. No reference is added: the handle is valid while the body lives.
PNewtonCollision NewtonBodyGetCollision(PNewtonBody body);
