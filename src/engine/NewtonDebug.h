// Extension of the engine layer, not one of the 20 functions the framework calls (those are all
// in NewtonImport.h, at global scope). Its functions and types are named like the 20 (Newton,
// then World or Body and what they do) and live in the namespace ext, so every call site shows
// which is which: ext::NewtonBodyGetAwake(body) is an extension, NewtonBodyGetMatrix one of the 20.
//
// The engine's functions for debugging tools (the workbench's drawing and grabbing): bounds,
// contact points, a ray cast and an extra force that a tool adds to a body. The window's own
// frame never calls them. Vectors pass as TVector3 (three doubles x, y, z), as in NewtonImport.h.
//
// Like the functions of NewtonImport.h, each throws ENewtonError for a null pointer, a handle
// that is not a live one of the right kind ("<function>: body is not a live body handle", and
// so on) or a value out of range (non-finite numbers among them); the message names the
// function and the value, and the engine is left exactly as it was. None of them allocates.
// They may be called from the callbacks of a NewtonUpdate or a query of the same world.
#pragma once

#include "engine/NewtonImport_Types.h"

namespace ext {

// Writes the smallest world-space axis-aligned box that holds the body's collision box at its
// current placement (its offset matrix included), as two TVector3 corners with min <= max on
// every axis. Exact: no collision margin is added. A body not yet in the simulation (made since
// the last step began; it joins at the next) reports the box where it was placed.
void NewtonBodyGetAABB(PNewtonBody body, double* minPoint, double* maxPoint);

// One contact point between two bodies, as the last step's collision detection kept it.
struct NewtonContactPoint {
  double Position[3]; // midway between the two bodies' surface points
  double Normal[3];   // unit length, pointing from Body1 towards Body0 (the way Body0 is pushed)
  double Distance;    // the bodies' separation along Normal: < 0 penetrating, > 0 about to touch
  // The two bodies; nullptr for one destroyed during the step that is running (read from a
  // callback of NewtonUpdate). Between steps both are always live.
  PNewtonBody Body0;
  PNewtonBody Body1;
};

// Writes the world's contact points, those NewtonWorldGetContactCount (NewtonStats.h) counts,
// into contacts[0 .. capacity-1] and returns how many there are, which may exceed capacity:
// then only the first `capacity` are written. The order is Bullet's (pair by pair, point by
// point) and stable from one call to the next while nothing steps. capacity may be 0 with
// contacts nil, to ask for the count. Allocates nothing. Throws for a negative capacity or a nil
// array with a positive capacity.
int NewtonWorldGetContacts(PNewtonWorld world, NewtonContactPoint* contacts, int capacity);

// The nearest body hit by a ray, as NewtonWorldRayCast reports it.
struct NewtonRayHit {
  PNewtonBody Body; // nullptr when nothing was hit
  double Point[3];  // where the ray enters the body's box
  double Normal[3]; // the outward unit normal of the face entered
  double Distance;  // from the origin to Point, along the (normalised) direction
};

// Finds the nearest body whose collision box the ray from `origin` along `direction` (any
// non-zero length; it is normalised) enters within `maxDistance` (> 0, +infinity allowed), and
// writes it to `hit` (hit->Body nullptr and the rest zero when there is none). Every live body
// of the world counts, dynamic, static, sleeping or frozen, also one not yet in the simulation
// (made since the last step began), unless skipStatic is non-zero: then static bodies are passed
// over (the ray goes through them). Boxes are hit exactly (no margin). A box that holds the origin
// is not hit: the ray sees boxes from outside only. A ray entering two boxes at the same
// distance reports the one created first. Visits every body: a cost for each call in
// proportion to the number of bodies; allocates nothing.
void NewtonWorldRayCast(PNewtonWorld world, const double* origin, const double* direction,
                        double maxDistance, int skipStatic, NewtonRayHit* hit);

// Gives the dynamic body an extra force (TVector3, finite) at its centre of mass that the
// engine adds in every step in which the body is awake, after its force-and-torque callback
// has set its force, until NewtonBodyClearExtraForce; setting it again replaces it. The body is
// woken (and so are the bodies it rests on or that rest on it, as Bullet wakes islands), unless
// it is frozen outside the world box, where it stays frozen and the force waits.
//   - Sleeping: a body may still fall asleep while the force holds it still (the force is then
//     balanced); a sleeping body feels nothing, and setting the force again wakes it.
//   - Static bodies: refused with ENewtonError. A body whose force is set and that is later
//     made static by NewtonBodySetMassMatrix feels it again once it is made dynamic.
//   - Destruction: the force goes with the body (also when destroyed during a step, from then
//     on); destroying the world drops all of its bodies' forces.
// Setting, replacing and clearing allocate nothing, so a tool may set a force before every step.
void NewtonBodySetExtraForce(PNewtonBody body, const double* force);

// Drops the body's extra force, if it has one (a body without one is left as it is). The body
// is not woken.
void NewtonBodyClearExtraForce(PNewtonBody body);

// Writes the body's extra force (zero without one) to `force` and returns 1 if it has one, 0
// if not.
int NewtonBodyGetExtraForce(PNewtonBody body, double* force);

} // namespace ext
