// How joints come and go, and what they need around each step. Only the engine's own sources
// include this header.
#pragma once

#include "engine/detail/EngineRecords.h"

namespace engine {

// Wakes the joint's dynamic bodies that are in the simulation (and not frozen).
void WakeJointBodies(Joint* joint);

// Ends the joint: its handle dies, it leaves Bullet and its bodies' lists at once, and its record
// is freed, or, while its world is busy, kept in the world's list until the busy call ends.
void RetireJoint(Joint* joint);

// Frees the record of a joint that ended (or every joint, as its world goes).
void FreeJoint(World* world, Joint* joint);

// Hands a joint to Bullet once both its bodies are in Bullet's world; otherwise it waits among
// the world's pending joints for the next step.
void EnterJoint(Joint* joint);

// Before a step of dt seconds: joints waiting for their bodies join, and hinge motors get the
// impulse their torque gives in dt.
void PrepareJoints(World* world, double dt);

// After a step: a breakable joint that carried more than its break force breaks.
void BreakOverloadedJoints(World* world);

} // namespace engine
