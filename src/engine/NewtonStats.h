// Extension of the engine layer, not one of the 20 functions the framework calls (those are all
// in NewtonImport.h, at global scope). Its functions and types are named like the 20 (Newton,
// then World or Body and what they do) and live in the namespace ext, so every call site shows
// which is which: ext::NewtonBodyGetAwake(body) is an extension, NewtonBodyGetMatrix one of the 20.
//
// Read-only measurements of the engine's state beyond the functions of NewtonImport.h, for
// code that reports on a simulation (the scene library, the command-line runner and the
// divergence tracker of compare mode). The window's own frame never calls them. Like the
// functions of NewtonImport.h, each throws ENewtonError for a null pointer or a handle that is
// not a live one of the right kind (message "<function>: body is not a live body handle", and so
// on) and changes nothing.
#pragma once

#include "engine/NewtonImport_Types.h"

#include <cstdint>

namespace ext {

// 1 while the body is dynamic and awake (it took part in the last step, or joins the next
// one); 0 when it is static, asleep or frozen outside the world box.
int NewtonBodyGetAwake(PNewtonBody body);

// The body's linear velocity (units/s) and angular velocity (rad/s, about world axes), each
// written as a TVector3. A static body's are zero.
void NewtonBodyGetVelocity(PNewtonBody body, double* velocity);
void NewtonBodyGetOmega(PNewtonBody body, double* omega);

// The number of contact points between bodies that the last step's collision detection
// kept (Bullet's persistent contact manifolds, touching or about to touch); 0 before the
// first step.
int NewtonWorldGetContactCount(PNewtonWorld world);

// A number that changes whenever a body of the world may have moved, so that a reader who kept
// what it last read of every body can tell that reading again would give the same. It changes
// with
//   - a NewtonUpdate in which at least one dynamic body was awake (only awake bodies move),
//   - NewtonBodySetMatrix, and NewtonBodySetMassMatrix switching a body between static and
//     dynamic,
//   - a body created or destroyed (when its destruction waits for a busy world, as soon as the
//     handle is dead).
// While it keeps its value the world has the same live bodies, and NewtonBodyGetMatrix returns
// every one of them bit for bit as before. The reverse does not hold: it may change when nothing
// moved (a step of awake bodies that stand still). Only equality means anything: the value never
// returns to an earlier one of the same world, and worlds are numbered independently. O(1);
// allocates nothing; may be called from the callbacks of a NewtonUpdate or query.
std::uint64_t NewtonWorldGetMotionStamp(PNewtonWorld world);

// A number that changes whenever a body is created in the world or destroyed (as soon as its
// handle is dead): while it keeps its value the world's live bodies are the same ones, and the
// motion stamp changes too whenever this one does. O(1); allocates nothing.
std::uint64_t NewtonWorldGetBodySetStamp(PNewtonWorld world);

// The poses of `count` bodies at once, for a reader of many bodies after every step. Body i's
// pose is the 12 numbers at poses + 12·i: its position x, y, z, then its rotation as the engine
// holds it, row by row (row r, column c at 3 + 3r + c). They are the numbers NewtonBodyGetMatrix
// writes at 12, 13, 14 and at 4c + r, bit for bit. A body that is nil or not a live body handle
// is no error here: its 12 numbers are left as they were and its entry of `read` is 0; a body
// read gets 1. Returns the number of bodies read. Throws for a count below 0 and, when
// count > 0, for a null `bodies`, `poses` or `read`. Allocates nothing; may be called from the
// callbacks of a NewtonUpdate or query.
int NewtonBodyGetPoses(const PNewtonBody* bodies, int count, double* poses, std::uint8_t* read);

} // namespace ext
