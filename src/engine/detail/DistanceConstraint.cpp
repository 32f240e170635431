#include "engine/detail/DistanceConstraint.h"

namespace engine {

void DistanceConstraint::getInfo1(btConstraintInfo1* info) {
  const double length = Length();
  const bool active = Min == Max || length < Min || length > Max;
  info->m_numConstraintRows = active ? 1 : 0;
  info->nub = active ? 5 : 6;
}

void DistanceConstraint::getInfo2(btConstraintInfo2* info) {
  const btVector3 a = WorldPointA();
  const btVector3 b = WorldPointB();
  btVector3 between = b - a;
  const double length = between.length();
  // Along the line from A's point to B's; any direction when the points meet.
  const btVector3 n = length > SIMD_EPSILON ? between / length : btVector3(0, 1, 0);
  const btVector3 armA = a - m_rbA.getCenterOfMassPosition();
  const btVector3 armB = b - m_rbB.getCenterOfMassPosition();
  const btVector3 turnA = armA.cross(n);
  const btVector3 turnB = armB.cross(n);
  for (int i = 0; i < 3; ++i) {
    info->m_J1linearAxis[i] = n[i];
    info->m_J1angularAxis[i] = turnA[i];
    info->m_J2linearAxis[i] = -n[i];
    info->m_J2angularAxis[i] = -turnB[i];
  }
  // The row's velocity n . (vA - vB) is the rate at which the distance shrinks; the error asks
  // for the part of the distance outside the range back in one step's worth of ERP.
  const double target = length > Max ? Max : (length < Min ? Min : length);
  info->m_constraintError[0] = info->fps * info->erp * (length - target);
  const double inf = SIMD_INFINITY; // Bullet's own "no limit"
  if (Min == Max) {
    info->m_lowerLimit[0] = -inf;
    info->m_upperLimit[0] = inf;
  } else if (length > Max) {
    info->m_lowerLimit[0] = 0; // pulls A towards B only
    info->m_upperLimit[0] = inf;
  } else {
    info->m_lowerLimit[0] = -inf; // pushes A away from B only
    info->m_upperLimit[0] = 0;
  }
}

} // namespace engine
