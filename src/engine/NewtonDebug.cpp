// Extension of the engine layer, not one of the 20 (NewtonDebug.h): the engine's functions for
// debugging tools, on the records behind the handles. A body's extra force is kept on its record
// and added by the world's force pass (StepDynamics).
#include "engine/NewtonDebug.h"

#include "engine/detail/EngineChecks.h"
#include "engine/detail/ShapeGeometry.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace engine {
namespace {

btVector3 ReadFiniteVector(const char* function, const char* name, const double* v) {
  CheckVector(function, name, v);
  return btVector3(v[0], v[1], v[2]);
}

void Write(const btVector3& v, double* out) {
  out[0] = v.x();
  out[1] = v.y();
  out[2] = v.z();
}

// The placement of the body's box: the body's own, then the box's offset within it.
btTransform BoxPlacement(const Body* body) {
  return body->Rigid.getWorldTransform() * body->Collider->Offset;
}

// Where the ray (unit direction) enters the body's box, exactly: the slab test in the box's
// frame, where it spans -half .. +half on each axis. False when it misses the box, or starts in
// it or past it.
bool BoxEntry(const Body* body, const btVector3& from, const btVector3& dir, double& enter,
              btVector3& normal) {
  const btTransform placement = BoxPlacement(body);
  const btVector3 o = placement.invXform(from);
  const btVector3 d = placement.getBasis().transpose() * dir;
  const btVector3& half = body->Collider->HalfExtents;
  enter = -std::numeric_limits<double>::infinity();
  double exit = std::numeric_limits<double>::infinity();
  int enterAxis = -1;
  double enterSign = 0;
  for (int i = 0; i < 3; ++i) {
    if (d[i] == 0) {
      if (o[i] < -half[i] || o[i] > half[i]) {
        return false;
      }
      continue;
    }
    double t0 = (-half[i] - o[i]) / d[i]; // where the ray crosses the -half plane
    double t1 = (half[i] - o[i]) / d[i];
    double sign = -1; // entering through the -half face when t0 comes first
    if (t0 > t1) {
      std::swap(t0, t1);
      sign = 1;
    }
    if (t0 > enter) {
      enter = t0;
      enterAxis = i;
      enterSign = sign;
    }
    exit = std::min(exit, t1);
  }
  // enter < 0: the origin is inside the box, or the box is behind it.
  if (enterAxis < 0 || enter < 0 || enter > exit) {
    return false;
  }
  btVector3 localNormal(0, 0, 0);
  localNormal[enterAxis] = enterSign;
  normal = placement.getBasis() * localNormal;
  return true;
}

// Where the ray (unit direction) meets another kind of shape, by Bullet's ray test between the
// points where it enters and leaves the shape's bounds (so that both ends are finite). Solid
// shapes holding the origin are not hit; a mesh or height field is hit from either side, with
// the normal turned towards the ray's origin.
bool ShapeEntry(const Body* body, const btVector3& from, const btVector3& dir, double maxDistance,
                double& enter, btVector3& normal) {
  const btTransform& placement = body->Rigid.getWorldTransform();
  if (ShapeContains(*body->Collider, placement.invXform(from))) {
    return false;
  }
  btVector3 min, max;
  body->Rigid.getCollisionShape()->getAabb(placement, min, max);
  const double pad = 1e-3 * (max - min).length() + 1e-9;
  min -= btVector3(pad, pad, pad);
  max += btVector3(pad, pad, pad);
  double near = 0.0;
  double far = maxDistance;
  for (int i = 0; i < 3; ++i) {
    if (dir[i] == 0) {
      if (from[i] < min[i] || from[i] > max[i]) {
        return false;
      }
      continue;
    }
    double t0 = (min[i] - from[i]) / dir[i];
    double t1 = (max[i] - from[i]) / dir[i];
    if (t0 > t1) {
      std::swap(t0, t1);
    }
    near = std::max(near, t0);
    far = std::min(far, t1);
  }
  if (near > far) {
    return false;
  }
  btTransform start = btTransform::getIdentity();
  btTransform end = btTransform::getIdentity();
  start.setOrigin(from + dir * near);
  end.setOrigin(from + dir * far);
  btCollisionWorld::ClosestRayResultCallback result(start.getOrigin(), end.getOrigin());
  btCollisionWorld::rayTestSingle(start, end, const_cast<btRigidBody*>(&body->Rigid),
                                  body->Rigid.getCollisionShape(), placement, result);
  if (!result.hasHit()) {
    return false;
  }
  enter = near + result.m_closestHitFraction * (far - near);
  normal = result.m_hitNormalWorld.normalized();
  if (normal.dot(dir) > 0) {
    normal = -normal;
  }
  return true;
}

PNewtonBody LiveHandle(const btCollisionObject* object) {
  const auto* body = static_cast<const Body*>(object->getUserPointer());
  return body != nullptr && body->Alive ? body->Handle : nullptr;
}

} // namespace
} // namespace engine

using namespace engine;

namespace ext {

void NewtonBodyGetAABB(PNewtonBody body, double* minPoint, double* maxPoint) {
  constexpr const char* fn = "NewtonBodyGetAABB";
  const Body* b = CheckBody(fn, body);
  CheckPointer(fn, "min corner output", minPoint);
  CheckPointer(fn, "max corner output", maxPoint);
  btVector3 min, max;
  ShapeBounds(*b->Collider, b->Rigid.getWorldTransform(), min, max);
  Write(min, minPoint);
  Write(max, maxPoint);
}

int NewtonWorldGetContacts(PNewtonWorld world, NewtonContactPoint* contacts, int capacity) {
  constexpr const char* fn = "NewtonWorldGetContacts";
  World* w = CheckWorld(fn, world);
  if (capacity < 0) {
    Fail(fn, "capacity is " + std::to_string(capacity) + " (must be >= 0)");
  }
  if (capacity > 0) {
    CheckPointer(fn, "contacts", contacts);
  }
  int count = 0;
  const int manifolds = w->Dispatcher.getNumManifolds();
  for (int m = 0; m < manifolds; ++m) {
    const btPersistentManifold* manifold = w->Dispatcher.getManifoldByIndexInternal(m);
    const int points = manifold->getNumContacts();
    for (int p = 0; p < points; ++p, ++count) {
      if (count >= capacity) {
        continue;
      }
      const btManifoldPoint& point = manifold->getContactPoint(p);
      NewtonContactPoint& out = contacts[count];
      Write((point.getPositionWorldOnA() + point.getPositionWorldOnB()) * 0.5, out.Position);
      Write(point.m_normalWorldOnB, out.Normal);
      out.Distance = point.getDistance();
      out.Body0 = LiveHandle(manifold->getBody0());
      out.Body1 = LiveHandle(manifold->getBody1());
    }
  }
  return count;
}

void NewtonWorldRayCast(PNewtonWorld world, const double* origin, const double* direction,
                        double maxDistance, int skipStatic, NewtonRayHit* hit) {
  constexpr const char* fn = "NewtonWorldRayCast";
  World* w = CheckWorld(fn, world);
  const btVector3 from = ReadFiniteVector(fn, "origin", origin);
  btVector3 dir = ReadFiniteVector(fn, "direction", direction);
  if (std::isnan(maxDistance) || !(maxDistance > 0)) {
    Fail(fn, "max distance is " + Number(maxDistance) + " (must be > 0)");
  }
  CheckPointer(fn, "hit output", hit);
  // Scaled first so that the length of a very long or very short direction is finite.
  const double largest = dir.absolute()[dir.absolute().maxAxis()];
  if (largest == 0) {
    Fail(fn, "direction is (0, 0, 0) (must not be zero)");
  }
  dir /= largest;
  dir.normalize();

  NewtonRayHit best{};
  best.Distance = maxDistance;
  for (const Body* body = w->Bodies.Front(); body != nullptr; body = w->Bodies.Next(body)) {
    if (!body->Alive || (skipStatic != 0 && !body->IsDynamic())) {
      continue;
    }
    double enter = 0.0;
    btVector3 normal;
    const bool entered = body->Collider->Kind == ShapeKind::Box
                             ? BoxEntry(body, from, dir, enter, normal)
                             : ShapeEntry(body, from, dir, maxDistance, enter, normal);
    if (!entered || enter > maxDistance) {
      continue;
    }
    // Strictly nearer: of two boxes entered at the same distance the first-created stays.
    if (best.Body != nullptr && !(enter < best.Distance)) {
      continue;
    }
    best.Body = body->Handle;
    best.Distance = enter;
    Write(from + dir * enter, best.Point);
    Write(normal, best.Normal);
  }
  if (best.Body == nullptr) {
    best = NewtonRayHit{};
  }
  *hit = best;
}

void NewtonBodySetExtraForce(PNewtonBody body, const double* force) {
  constexpr const char* fn = "NewtonBodySetExtraForce";
  Body* b = CheckBody(fn, body);
  const btVector3 f = ReadFiniteVector(fn, "force", force);
  if (!b->IsDynamic()) {
    Fail(fn, "the body is static (only dynamic bodies take an extra force)");
  }
  b->ExtraForce = f;
  b->HasExtraForce = true;
  if (b->InBullet && b->Rigid.getActivationState() != DISABLE_SIMULATION) {
    b->Rigid.activate(true);
  }
}

void NewtonBodyClearExtraForce(PNewtonBody body) {
  Body* b = CheckBody("NewtonBodyClearExtraForce", body);
  b->HasExtraForce = false;
  b->ExtraForce.setZero();
}

int NewtonBodyGetExtraForce(PNewtonBody body, double* force) {
  constexpr const char* fn = "NewtonBodyGetExtraForce";
  const Body* b = CheckBody(fn, body);
  CheckPointer(fn, "force output", force);
  Write(b->ExtraForce, force);
  return b->HasExtraForce ? 1 : 0;
}

} // namespace ext
