// Extension of the engine layer, not one of the 20 functions the framework calls (those are all
// in NewtonImport.h); like the other extensions its names live in the namespace ext.
//
// Joints between two bodies of one world, or between a body and the world itself: a ball and
// socket, a hinge, a slider, a fixed joint and a distance joint. Hinges and sliders take limits
// and a motor; distance joints keep their length within limits (equal limits make a rod, limits
// from 0 a rope). Any joint may be made breakable: it gives way in the step after the force it
// carries first exceeds its break force.
//
// Geometry: pivots and axes are given in world coordinates, as the bodies are placed when the
// joint is made; each body keeps them in its own frame from then on. The child body turns or
// slides relative to the parent (the world when the parent is nil). A hinge's angle and a
// slider's position are 0 as made and grow as the child turns counter-clockwise about the axis
// (right-hand rule) or slides along it, relative to the parent.
//
// Lifetime: the creator holds the joint until NewtonDestroyJoint. A joint ends at the latest
// with either of its bodies (NewtonDestroyBody, also while the world is busy) and with its world;
// its handle is dead from then on, and every function refuses it. A broken joint stays (its
// handle alive, reporting that it is broken) until it is destroyed; it holds nothing.
//
// Busy worlds: joints may be made, changed and destroyed from the callbacks of a NewtonUpdate or
// a query of the same world. A joint made during a step acts from the next step on, as does one
// on a body that has not yet joined the simulation (made since the last step). Destroying one
// takes it out at once.
//
// Errors: like the functions of NewtonImport.h, each throws ENewtonError for a null pointer, a
// handle that is not a live one of the right kind, or a value out of range (non-finite numbers
// among them), naming the function and the value, and leaves the engine exactly as it was.
// Coordinates may be at most 1e50 in magnitude. The record comes from the world's allocator
// (NewtonCreate), its Bullet parts from Bullet's (BulletMemory.h).
#pragma once

#include "engine/NewtonImport_Types.h"

// An opaque joint handle, like the other handles: checked, never followed; nullptr means none.
struct NewtonJoint;
using PNewtonJoint = NewtonJoint*;

namespace ext {

enum class NewtonJointKind : int { Ball, Hinge, Slider, Fixed, Distance };

// Each creator takes the world, the child body and the parent body (nil: the world). The two
// bodies must be different bodies of that world, and at least one of them dynamic when the joint
// is made. `pivot` and `axis` are TVector3s in world coordinates; the axis must not be zero (it
// is normalised).

// The child and parent share the pivot point and turn freely about it.
PNewtonJoint NewtonCreateBallJoint(PNewtonWorld world, PNewtonBody child, PNewtonBody parent,
                                   const double* pivot);

// As the ball joint, turning only about the axis through the pivot.
PNewtonJoint NewtonCreateHingeJoint(PNewtonWorld world, PNewtonBody child, PNewtonBody parent,
                                    const double* pivot, const double* axis);

// The child slides along the axis through the pivot without turning relative to the parent.
PNewtonJoint NewtonCreateSliderJoint(PNewtonWorld world, PNewtonBody child, PNewtonBody parent,
                                     const double* pivot, const double* axis);

// The child keeps its placement relative to the parent as it is now (about the pivot).
PNewtonJoint NewtonCreateFixedJoint(PNewtonWorld world, PNewtonBody child, PNewtonBody parent,
                                    const double* pivot);

// The point `childPivot` of the child and `parentPivot` of the parent keep their distance as it
// is now (a rod) until NewtonJointSetLimits gives it a range; both ends turn freely. The two
// points must be at least 1e-6 apart.
PNewtonJoint NewtonCreateDistanceJoint(PNewtonWorld world, PNewtonBody child, PNewtonBody parent,
                                       const double* childPivot, const double* parentPivot);

// Frees the joint; the bodies move freely (as far as it held them) from now on.
void NewtonDestroyJoint(PNewtonJoint joint);

NewtonJointKind NewtonJointGetKind(PNewtonJoint joint);
// The two bodies (the parent nil for the world).
PNewtonBody NewtonJointGetChild(PNewtonJoint joint);
PNewtonBody NewtonJointGetParent(PNewtonJoint joint);

// Limits: a hinge's angle within [lower, upper] radians (-pi <= lower <= upper <= pi), a slider's
// position within [lower, upper] units, a distance joint's length within [lower, upper]
// (0 <= lower <= upper, upper > 0). Refused for ball and fixed joints. NewtonJointRemoveLimits
// frees a hinge or slider again (a distance joint always has its range; refused there).
void NewtonJointSetLimits(PNewtonJoint joint, double lower, double upper);
void NewtonJointRemoveLimits(PNewtonJoint joint);

// A motor drives a hinge's angle or a slider's position at `targetSpeed` (rad/s or units/s),
// with at most `maxForce` (a torque for a hinge, a force for a slider; finite, >= 0; 0 turns the
// motor off). Refused for the other kinds.
void NewtonJointSetMotor(PNewtonJoint joint, double targetSpeed, double maxForce);

// The joint breaks once the force it carried between its bodies in a step exceeds `force`
// (finite, > 0): it held in that step, reports itself broken from the end of it and holds nothing
// from the next step on. Infinity (the default) makes it unbreakable again. Only the force
// counts, not the torque a hinge or fixed joint carries. Setting it mends a broken joint.
void NewtonJointSetBreakForce(PNewtonJoint joint, double force);
// 1 once the joint broke (it no longer acts), else 0.
int NewtonJointIsBroken(PNewtonJoint joint);

// The force (TVector3) the joint put on its child in the last step, in world coordinates; zero
// before its first step and while broken.
void NewtonJointGetForce(PNewtonJoint joint, double* force);

// A hinge's angle (radians, -pi to pi), a slider's position or a distance joint's length now;
// 0 for ball and fixed joints.
double NewtonJointGetPosition(PNewtonJoint joint);

// Where the joint is now, in world coordinates: the pivot as the child carries it, and the axis
// (a hinge's or slider's; for a distance joint the unit direction from the child's point to the
// parent's, and `pivot` the child's point; for ball and fixed joints the world's y axis).
void NewtonJointGetFrame(PNewtonJoint joint, double* pivot, double* axis);

// Every joint of the world, in creation order (broken ones too). It is a query: the callback may
// destroy joints and bodies (joints ended are not visited afterwards) and make joints (those are
// not visited).
using NewtonJointIterator = void (*)(PNewtonJoint joint, void* userData);
void NewtonWorldForEachJoint(PNewtonWorld world, NewtonJointIterator callback, void* userData);

} // namespace ext
