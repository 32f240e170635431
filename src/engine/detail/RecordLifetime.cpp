/*
 * Ends records in two stages: retiring kills the handles, freeing unlinks the record and gives its
 * memory back. Settle runs the second stage for what was put off while the world was busy.
 * Collisions go by their counts instead, checked whenever a body or compound lets go of one.
 */
#include "engine/detail/RecordLifetime.h"

#include "engine/detail/BodyState.h"
#include "engine/detail/JointLifetime.h"

namespace engine {

void ReleaseIfUnused(World* world, Collision* collision) {
  if (collision->CallerHoldsReference || collision->BodyReferences != 0 ||
      collision->CompoundReferences != 0 || collision->Visits != 0) {
    return;
  }
  RemoveHandle(collision->Handle);
  world->Collisions.Remove(collision);
  // A compound's children are not in one another, so this goes one level deep.
  const btAlignedObjectArray<Collision*> children = collision->Children;
  world->Memory.Destroy(collision);
  for (int i = 0; i < children.size(); ++i) {
    --children[i]->CompoundReferences;
    ReleaseIfUnused(world, children[i]);
  }
}

void RetireBody(Body* body) {
  // Its joints end with it, while it is still in Bullet.
  while (Joint* joint = body->ChildJoints.Front()) {
    RetireJoint(joint);
  }
  while (Joint* joint = body->ParentJoints.Front()) {
    RetireJoint(joint);
  }
  RemoveHandle(body->Handle);
  body->Alive = false;
  body->Owner->BodySetChanged();
}

void FreeBody(World* world, Body* body) {
  if (body->InBullet) {
    // Done before the removal, which makes Bullet drop the body's contacts.
    WakeTouching(world, body->Rigid);
    world->Dynamics.removeRigidBody(&body->Rigid);
  } else {
    world->Pending.Remove(body);
  }
  world->Bodies.Remove(body);
  if (body->IsDynamic()) {
    world->DynamicBodies.Remove(body);
  }
  Collision* collision = body->Collider;
  world->Memory.Destroy(body);
  // Dropped after the body is destroyed, so its shape outlives it.
  --collision->BodyReferences;
  ReleaseIfUnused(world, collision);
}

void RetireWorld(World* world) {
  RemoveHandle(world->Handle);
  // RetireBody leaves the body in this list, so stepping on from it is valid.
  for (Body* body = world->Bodies.Front(); body != nullptr; body = world->Bodies.Next(body)) {
    RetireBody(body);
  }
  for (Collision* collision = world->Collisions.Front(); collision != nullptr;
       collision = world->Collisions.Next(collision)) {
    RemoveHandle(collision->Handle);
  }
  world->Dying = true;
}

void FreeWorld(World* world) {
  // Copied out first, since the original lies inside the record being destroyed.
  const RecordMemory memory = world->Memory;
  memory.Destroy(world);
}

void Settle(World* world) {
  if (world->Dying) {
    FreeWorld(world);
    return;
  }
  // Joints go before bodies, because their constraints still refer to the bodies' Rigid.
  while (Joint* joint = world->DoomedJoints.Front()) {
    world->DoomedJoints.Remove(joint);
    FreeJoint(world, joint);
  }
  while (Body* body = world->Doomed.Front()) {
    world->Doomed.Remove(body);
    FreeBody(world, body);
  }
}

} // namespace engine
