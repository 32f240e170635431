// Extension of the engine layer, not one of the 20 (NewtonDebug.h): the engine's functions for
// debugging tools, on the records behind the handles. A body's extra force is kept on its record
// and added by the world's force pass (StepDynamics).
#include "engine/NewtonDebug.h"

#include "engine/detail/EngineChecks.h"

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
  const btTransform placement = BoxPlacement(b);
  const btMatrix3x3& basis = placement.getBasis();
  const btVector3& half = b->Collider->HalfExtents;
  btVector3 extent;
  for (int i = 0; i < 3; ++i) {
    extent[i] = std::abs(basis[i][0]) * half[0] + std::abs(basis[i][1]) * half[1] +
                std::abs(basis[i][2]) * half[2];
  }
  Write(placement.getOrigin() - extent, minPoint);
  Write(placement.getOrigin() + extent, maxPoint);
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
    const btTransform placement = BoxPlacement(body);
    // The ray in the box's frame, where the box spans -half .. +half on each axis.
    const btVector3 o = placement.invXform(from);
    const btVector3 d = placement.getBasis().transpose() * dir;
    const btVector3& half = body->Collider->HalfExtents;
    double enter = -std::numeric_limits<double>::infinity();
    double exit = std::numeric_limits<double>::infinity();
    int enterAxis = -1;
    double enterSign = 0;
    bool miss = false;
    for (int i = 0; i < 3 && !miss; ++i) {
      if (d[i] == 0) {
        miss = o[i] < -half[i] || o[i] > half[i];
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
    if (miss || enterAxis < 0 || enter < 0 || enter > exit || enter > maxDistance) {
      continue;
    }
    // Strictly nearer: of two boxes entered at the same distance the first-created stays.
    if (best.Body != nullptr && !(enter < best.Distance)) {
      continue;
    }
    btVector3 localNormal(0, 0, 0);
    localNormal[enterAxis] = enterSign;
    best.Body = body->Handle;
    best.Distance = enter;
    Write(from + dir * enter, best.Point);
    Write(placement.getBasis() * localNormal, best.Normal);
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
