// Bodies, of the 20 functions the framework calls (NewtonImport.h): creating and destroying
// them, their callbacks, force, mass, matrix, user data and collision.
#include "engine/NewtonImport.h"

#include "engine/detail/BodyState.h"
#include "engine/detail/EngineChecks.h"
#include "engine/detail/EngineRecords.h"
#include "engine/detail/RecordLifetime.h"

#include <cmath>
#include <string>

using namespace engine;

PNewtonBody NewtonCreateBody(PNewtonWorld world, PNewtonCollision collision) {
  constexpr const char* fn = "NewtonCreateBody";
  World* w = CheckWorld(fn, world);
  Collision* c = CheckCollision(fn, collision);
  if (c->Owner != w) {
    Fail(fn, "collision belongs to another world");
  }
  Body* body = w->Memory.Make<Body>(w, c);
  if (body == nullptr) {
    Fail(fn, "the allocation callback returned null for a body");
  }
  try {
    body->Handle = AddHandle<NewtonBody>(fn, HandleKind::Body, "body", body);
  } catch (...) {
    w->Memory.Destroy(body);
    throw;
  }
  ++c->BodyReferences;
  w->Bodies.PushBack(body);
  w->Pending.PushBack(body);
  w->BodySetChanged();
  return body->Handle;
}

void NewtonDestroyBody(PNewtonWorld world, PNewtonBody body) {
  constexpr const char* fn = "NewtonDestroyBody";
  World* w = CheckWorld(fn, world);
  Body* b = CheckBody(fn, body);
  if (b->Owner != w) {
    Fail(fn, "body belongs to another world");
  }
  RetireBody(b);
  if (w->Busy > 0) {
    w->Doomed.PushBack(b); // freed when the outermost busy call returns
  } else {
    FreeBody(w, b);
  }
}

void NewtonBodySetTransformCallback(PNewtonBody body, NewtonSetTransform callback) {
  CheckBody("NewtonBodySetTransformCallback", body)->TransformCallback = callback;
}

void NewtonBodySetForceAndTorqueCallback(PNewtonBody body, NewtonApplyForceAndTorque callback) {
  CheckBody("NewtonBodySetForceAndTorqueCallback", body)->ForceCallback = callback;
}

void NewtonBodySetForce(PNewtonBody body, const double* force) {
  constexpr const char* fn = "NewtonBodySetForce";
  Body* b = CheckBody(fn, body);
  CheckVector(fn, "force", force);
  // Between steps there is no step for the force to act in. Bullet keeps a sleeping body's
  // force until the end of the next step, and would apply it if the body woke in that step.
  if (!b->Owner->Updating) {
    return;
  }
  b->Rigid.clearForces();
  b->Rigid.applyCentralForce(btVector3(force[0], force[1], force[2]));
}

void NewtonBodySetMassMatrix(PNewtonBody body, double mass, double Ixx, double Iyy, double Izz) {
  constexpr const char* fn = "NewtonBodySetMassMatrix";
  Body* b = CheckBody(fn, body);
  World* w = b->Owner;
  const double values[4] = {mass, Ixx, Iyy, Izz};
  static constexpr const char* names[4] = {"mass", "Ixx", "Iyy", "Izz"};
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(values[i]) || values[i] < 0.0) {
      Fail(fn, std::string(names[i]) + " is " + Number(values[i]) + " (must be finite and >= 0)");
    }
    if (values[i] > 0.0 && values[i] < kMinimumMass) {
      Fail(fn, std::string(names[i]) + " is " + Number(values[i]) + " (must be 0 or at least " +
                   Number(kMinimumMass) + ")");
    }
  }
  const bool makeDynamic = mass > 0.0;
  if (makeDynamic && b->Collider->IsStaticOnly()) {
    Fail(fn, "a body on a triangle mesh or height field can only be static (mass 0)");
  }
  if (makeDynamic) {
    // Bounds of any orientation stay within sqrt(3) times those of the unrotated shape.
    btTransform identity;
    identity.setIdentity();
    btVector3 min, max;
    b->Rigid.getCollisionShape()->getAabb(identity, min, max);
    const double reach = std::sqrt(3.0) * (max - min).length();
    if (reach >= kBroadphaseDiagonalLimit) {
      Fail(fn, "the body's bounds may reach " + Number(reach) +
                   " across, beyond the dynamic limit of " + Number(kBroadphaseDiagonalLimit) +
                   " (Bullet drops such a body from the simulation); keep it static (mass 0)");
    }
  }
  const bool switching = makeDynamic != b->IsDynamic();
  if (switching) {
    if (b->InBullet) {
      CheckNotUpdating(fn, w); // Bullet's arrays are being walked; a new body is not in them
    }
    // Bullet only takes a new mass class when the body is taken out and put back. It keeps its
    // place; counted as a move all the same, as the body leaves the simulation and comes back.
    w->BodiesMayHaveMoved();
    if (b->InBullet) {
      WakeTouching(w, b->Rigid);
      w->Dynamics.removeRigidBody(&b->Rigid);
    }
    b->Rigid.setLinearVelocity(btVector3(0, 0, 0));
    b->Rigid.setAngularVelocity(btVector3(0, 0, 0));
    b->Rigid.clearForces();
    if (makeDynamic) {
      b->Rigid.setMassProps(mass, btVector3(Ixx, Iyy, Izz));
    } else {
      b->Rigid.setMassProps(0.0, btVector3(0, 0, 0));
    }
    b->Rigid.updateInertiaTensor();
    if (b->InBullet) {
      w->Dynamics.addRigidBody(&b->Rigid);
    }
    if (makeDynamic) {
      w->DynamicBodies.PushBack(b);
      Revive(b);
    } else {
      w->DynamicBodies.Remove(b);
    }
  } else if (makeDynamic) {
    b->Rigid.setMassProps(mass, btVector3(Ixx, Iyy, Izz));
    b->Rigid.updateInertiaTensor();
    b->Rigid.activate(true);
  }
  b->Mass = mass;
  b->Ixx = Ixx;
  b->Iyy = Iyy;
  b->Izz = Izz;
}

void NewtonBodyGetMassMatrix(PNewtonBody body, double* mass, double* Ixx, double* Iyy,
                             double* Izz) {
  constexpr const char* fn = "NewtonBodyGetMassMatrix";
  const Body* b = CheckBody(fn, body);
  CheckPointer(fn, "mass output", mass);
  CheckPointer(fn, "Ixx output", Ixx);
  CheckPointer(fn, "Iyy output", Iyy);
  CheckPointer(fn, "Izz output", Izz);
  *mass = b->Mass;
  *Ixx = b->Ixx;
  *Iyy = b->Iyy;
  *Izz = b->Izz;
}

void NewtonBodySetMatrix(PNewtonBody body, const double* matrix) {
  constexpr const char* fn = "NewtonBodySetMatrix";
  Body* b = CheckBody(fn, body);
  const btTransform transform = CheckPlacement(fn, "matrix", matrix);
  World* w = b->Owner;
  w->BodiesMayHaveMoved();
  b->Column3[0] = matrix[3];
  b->Column3[1] = matrix[7];
  b->Column3[2] = matrix[11];
  if (!b->InBullet) {
    b->Rigid.setCenterOfMassTransform(transform);
    return;
  }
  WakeTouching(w, b->Rigid); // whatever rested on it, or it on, is now unsupported
  b->Rigid.setCenterOfMassTransform(transform);
  // A placed body has jumped: drop the pairs of where it was and let the broadphase find
  // those of where it is now. Left alone, stale pairs keep the narrowphase busy for a while.
  if (btBroadphaseProxy* proxy = b->Rigid.getBroadphaseHandle()) {
    w->Broadphase.getOverlappingPairCache()->removeOverlappingPairsContainingProxy(proxy,
                                                                                   &w->Dispatcher);
  }
  w->Dynamics.updateSingleAabb(&b->Rigid);
  if (b->IsDynamic()) {
    if (!IsFrozen(b)) {
      b->Rigid.activate(true);
    } else if (!w->Bounded || !OutsideWorldBox(w, b)) {
      Revive(b);
    }
  }
}

void NewtonBodyGetMatrix(PNewtonBody body, double* matrix) {
  constexpr const char* fn = "NewtonBodyGetMatrix";
  const Body* b = CheckBody(fn, body);
  CheckPointer(fn, "matrix output", matrix);
  WriteMatrix(b, matrix);
}

void NewtonBodySetUserData(PNewtonBody body, void* userData) {
  CheckBody("NewtonBodySetUserData", body)->UserData = userData;
}

void* NewtonBodyGetUserData(PNewtonBody body) {
  return CheckBody("NewtonBodyGetUserData", body)->UserData;
}

PNewtonCollision NewtonBodyGetCollision(PNewtonBody body) {
  return CheckBody("NewtonBodyGetCollision", body)->Collider->Handle;
}
