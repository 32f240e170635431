// A body's placement, bounds and activity as Bullet holds them: the world's step and the body
// functions read and change them alike. Only the engine's own sources include this header.
#pragma once

#include "engine/detail/EngineRecords.h"

namespace engine {

inline void BodyBounds(const Body* body, btVector3& min, btVector3& max) {
  body->Rigid.getCollisionShape()->getAabb(body->Rigid.getWorldTransform(), min, max);
}

inline bool BoxesOverlap(const btVector3& aMin, const btVector3& aMax, const btVector3& bMin,
                         const btVector3& bMax) {
  return aMin.x() <= bMax.x() && aMax.x() >= bMin.x() && aMin.y() <= bMax.y() &&
         aMax.y() >= bMin.y() && aMin.z() <= bMax.z() && aMax.z() >= bMin.z();
}

inline bool OutsideWorldBox(const World* world, const Body* body) {
  btVector3 min, max;
  BodyBounds(body, min, max);
  return !BoxesOverlap(min, max, world->BoxMin, world->BoxMax);
}

// The body's matrix as Bullet holds it, with column 3 as last placed.
inline void WriteMatrix(const Body* body, double* matrix) {
  body->Rigid.getWorldTransform().getOpenGLMatrix(matrix);
  matrix[3] = body->Column3[0];
  matrix[7] = body->Column3[1];
  matrix[11] = body->Column3[2];
}

// Stops a dynamic body that left the world box: it keeps its place, gets no more callbacks,
// and nothing wakes it until NewtonBodySetMatrix puts it back inside.
inline void Freeze(Body* body) {
  body->Rigid.setLinearVelocity(btVector3(0, 0, 0));
  body->Rigid.setAngularVelocity(btVector3(0, 0, 0));
  body->Rigid.forceActivationState(DISABLE_SIMULATION);
}

inline bool IsFrozen(const Body* body) {
  return body->Rigid.getActivationState() == DISABLE_SIMULATION;
}

inline void Revive(Body* body) {
  body->Rigid.forceActivationState(ACTIVE_TAG);
  body->Rigid.setDeactivationTime(0);
}

// Wakes every dynamic body that has a contact manifold with this one: the bodies resting on
// it, and those it rests on. Sleeping bodies keep their manifolds, so this finds them.
inline void WakeTouching(World* world, const btRigidBody& rigid) {
  const int count = world->Dispatcher.getNumManifolds();
  for (int i = 0; i < count; ++i) {
    const btPersistentManifold* manifold = world->Dispatcher.getManifoldByIndexInternal(i);
    const btCollisionObject* other = nullptr;
    if (manifold->getBody0() == &rigid) {
      other = manifold->getBody1();
    } else if (manifold->getBody1() == &rigid) {
      other = manifold->getBody0();
    }
    if (other != nullptr && !other->isStaticOrKinematicObject()) {
      other->activate(true);
    }
  }
}

} // namespace engine
