/*
 * Moves joints between the world's pending list, Bullet and their end. A joint enters Bullet at
 * once or waits for the next step's preparation, and InBullet tells which of the two holds it.
 * Retiring cuts it off from its bodies; freeing destroys the record, at once or later through
 * DoomedJoints.
 */
#include "engine/detail/JointLifetime.h"

#include "engine/detail/RecordLifetime.h"

namespace engine {

void WakeJointBodies(Joint* joint) {
  for (Body* body : {joint->Child, joint->Parent}) {
    if (body != nullptr && body->InBullet && body->IsDynamic() &&
        body->Rigid.getActivationState() != DISABLE_SIMULATION) {
      body->Rigid.activate(true);
    }
  }
}

void RetireJoint(Joint* joint) {
  World* world = joint->Owner;
  RemoveHandle(joint->Handle);
  joint->Alive = false;
  if (joint->InBullet) {
    // Must come before Child and Parent are cleared below, as it finds the bodies through them.
    WakeJointBodies(joint);
    world->Dynamics.removeConstraint(joint->Constraint.get());
    joint->InBullet = false;
  } else {
    world->PendingJoints.Remove(joint);
  }
  joint->Child->ChildJoints.Remove(joint);
  if (joint->Parent != nullptr) {
    joint->Parent->ParentJoints.Remove(joint);
  }
  joint->Child = nullptr;
  joint->Parent = nullptr;
  if (world->Busy > 0) {
    world->DoomedJoints.PushBack(joint);
  } else {
    FreeJoint(world, joint);
  }
}

void FreeJoint(World* world, Joint* joint) {
  // False for a joint that went through RetireJoint, whose handle is null by now too; both steps
  // matter only for one freed without it.
  if (joint->InBullet) {
    world->Dynamics.removeConstraint(joint->Constraint.get());
  }
  RemoveHandle(joint->Handle);
  world->Joints.Remove(joint);
  world->Memory.Destroy(joint);
}

void EnterJoint(Joint* joint) {
  World* world = joint->Owner;
  const bool bodiesIn =
      joint->Child->InBullet && (joint->Parent == nullptr || joint->Parent->InBullet);
  // During an update the constraint is not added; PrepareJoints does that before the next step.
  if (!bodiesIn || world->Updating) {
    world->PendingJoints.PushBack(joint);
    return;
  }
  // Joined bodies do not collide with each other.
  world->Dynamics.addConstraint(joint->Constraint.get(), true);
  joint->InBullet = true;
  WakeJointBodies(joint);
}

void PrepareJoints(World* world, double dt) {
  // The bodies are not checked here, so waiting bodies must have entered Bullet before this call.
  while (Joint* joint = world->PendingJoints.Front()) {
    world->PendingJoints.Remove(joint);
    world->Dynamics.addConstraint(joint->Constraint.get(), true);
    joint->InBullet = true;
    WakeJointBodies(joint);
  }
  for (Joint* joint = world->Joints.Front(); joint != nullptr; joint = world->Joints.Next(joint)) {
    // Set anew for each step, as dt may differ: a torque of 60 over 1/60 s allows an impulse of 1.
    if (joint->Kind == ext::NewtonJointKind::Hinge && joint->MotorForce > 0.0) {
      // Bullet's hinge motor is limited by an impulse per step.
      static_cast<btHingeConstraint*>(joint->Constraint.get())
          ->setMaxMotorImpulse(joint->MotorForce * dt);
    }
  }
}

void BreakOverloadedJoints(World* world) {
  for (Joint* joint = world->Joints.Front(); joint != nullptr; joint = world->Joints.Next(joint)) {
    if (joint->Alive && joint->InBullet && !joint->Broken &&
        joint->Feedback.m_appliedForceBodyA.length() > joint->BreakForce) {
      joint->Broken = true;
      // Only switched off: the constraint stays in Bullet and InBullet stays true, so RetireJoint
      // still removes it.
      joint->Constraint->setEnabled(false);
      WakeJointBodies(joint);
    }
  }
}

} // namespace engine
