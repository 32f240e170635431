#include "engine/detail/ContactSolver.h"

#include <algorithm>
#include <cmath>

namespace engine {
namespace {

btManifoldPoint& PointOf(const btSolverConstraint& contact) {
  return *static_cast<btManifoldPoint*>(contact.m_originalContactPoint);
}

// A point's share of its patch's friction, kept for the next step: along the patch's two
// directions in the lateral impulses, about its normal in m_prevRHS, which Bullet's rigid-body
// solver leaves alone and a manifold keeps with the point, as it keeps the lateral impulses.
btScalar& TwistShare(btManifoldPoint& point) {
  return point.m_prevRHS;
}

// How much a row's impulse should change to cancel the velocity it still sees, as Bullet's own
// row update computes it.
btScalar Wanted(const btSolverConstraint& row, const btSolverBody& a, const btSolverBody& b) {
  const btScalar seenA = row.m_contactNormal1.dot(a.m_deltaLinearVelocity) +
                         row.m_relpos1CrossNormal.dot(a.m_deltaAngularVelocity);
  const btScalar seenB = row.m_contactNormal2.dot(b.m_deltaLinearVelocity) +
                         row.m_relpos2CrossNormal.dot(b.m_deltaAngularVelocity);
  return row.m_rhs - row.m_appliedImpulse * row.m_cfm - (seenA + seenB) * row.m_jacDiagABInv;
}

} // namespace

int ContactSolver::IterationsFor(double massRatio, int baseIterations) {
  if (!(massRatio > kMassRatioForMoreIterations)) {
    return baseIterations;
  }
  const double wanted = kIterationsPerRootOfMassRatio * std::sqrt(massRatio);
  return std::max(baseIterations,
                  static_cast<int>(std::min(wanted, static_cast<double>(kMaxIterations))));
}

btScalar ContactSolver::solveGroup(btCollisionObject** bodies, int numBodies,
                                   btPersistentManifold** manifolds, int numManifolds,
                                   btTypedConstraint** constraints, int numConstraints,
                                   const btContactSolverInfo& info, btIDebugDraw* debugDrawer,
                                   btDispatcher* dispatcher) {
  // The spread of the group's dynamic masses, through their reciprocals (static bodies have 0).
  btScalar leastInverse = 0;
  btScalar mostInverse = 0;
  for (int i = 0; i < numBodies; ++i) {
    const btRigidBody* body = btRigidBody::upcast(bodies[i]);
    const btScalar inverse = body != nullptr ? body->getInvMass() : btScalar(0);
    if (inverse > 0) {
      leastInverse = leastInverse > 0 ? std::min(leastInverse, inverse) : inverse;
      mostInverse = std::max(mostInverse, inverse);
    }
  }
  const double ratio = leastInverse > 0 ? mostInverse / leastInverse : 1.0;
  btContactSolverInfo solve = info;
  solve.m_numIterations = IterationsFor(ratio, info.m_numIterations);
  solve.m_solverMode |= SOLVER_USE_WARMSTARTING;
  solve.m_warmstartingFactor = 1;
  // Every overlap, however shallow, is undone by split impulses, at Bullet's usual rate but
  // turning bodies as much as moving them (Bullet turns them by a tenth).
  solve.m_splitImpulse = 1;
  solve.m_splitImpulsePenetrationThreshold = 0;
  solve.m_erp2 = 0.4;
  solve.m_splitImpulseTurnErp = 1;
  if (numConstraints > 0) {
    solve.m_numIterations = std::max(solve.m_numIterations, kJointIterations);
  }
  return btSequentialImpulseConstraintSolver::solveGroup(bodies, numBodies, manifolds, numManifolds,
                                                         constraints, numConstraints, solve,
                                                         debugDrawer, dispatcher);
}

void ContactSolver::convertContacts(btPersistentManifold** manifolds, int numManifolds,
                                    const btContactSolverInfo& info) {
  Patches.resizeNoInitialize(0);
  Rows.resizeNoInitialize(0);
  for (int i = 0; i < numManifolds; ++i) {
    ConvertContact(*manifolds[i], info);
  }
}

void ContactSolver::ConvertContact(btPersistentManifold& manifold,
                                   const btContactSolverInfo& info) {
  auto* bodyA = const_cast<btCollisionObject*>(manifold.getBody0());
  auto* bodyB = const_cast<btCollisionObject*>(manifold.getBody1());
  const int idA = getOrInitSolverBody(*bodyA, info.m_timeStep);
  const int idB = getOrInitSolverBody(*bodyB, info.m_timeStep);
  // The friction this pair kept from the last step, summed over its points, and taken off
  // them: the points solved now get their shares back at the end of the step.
  btVector3 kept(0, 0, 0);
  for (int p = 0; p < manifold.getNumContacts(); ++p) {
    btManifoldPoint& point = manifold.getContactPoint(p);
    kept += btVector3(point.m_appliedImpulseLateral1, point.m_appliedImpulseLateral2,
                      TwistShare(point));
    point.m_appliedImpulseLateral1 = 0;
    point.m_appliedImpulseLateral2 = 0;
    TwistShare(point) = 0;
  }
  const bool aMoves = !m_tmpSolverBodyPool[idA].m_invMass.fuzzyZero();
  const bool bMoves = !m_tmpSolverBodyPool[idB].m_invMass.fuzzyZero();
  if (!aMoves && !bMoves) {
    return;
  }
  const int firstContact = m_tmpSolverContactConstraintPool.size();
  for (int p = 0; p < manifold.getNumContacts(); ++p) {
    btManifoldPoint& point = manifold.getContactPoint(p);
    if (point.getDistance() > manifold.getContactProcessingThreshold()) {
      continue;
    }
    btSolverConstraint& contact = m_tmpSolverContactConstraintPool.expandNonInitializing();
    contact.m_solverBodyIdA = idA;
    contact.m_solverBodyIdB = idB;
    contact.m_originalContactPoint = &point;
    const btVector3 relativeA =
        point.getPositionWorldOnA() - bodyA->getWorldTransform().getOrigin();
    const btVector3 relativeB =
        point.getPositionWorldOnB() - bodyB->getWorldTransform().getOrigin();
    btScalar relaxation = 1;
    setupContactConstraint(contact, idA, idB, point, info, relaxation, relativeA, relativeB);
    contact.m_frictionIndex = Patches.size();
  }
  const int endContact = m_tmpSolverContactConstraintPool.size();
  if (endContact == firstContact) {
    return;
  }
  AddPatch(bodyA, bodyB, firstContact, endContact, info);
  const btScalar share = aMoves && bMoves ? kFrictionKeptBetweenDynamic : kFrictionKeptOnStatic;
  const int firstRow = Patches[Patches.size() - 1].FirstRow;
  for (int r = 0; r < 3; ++r) {
    SetImpulse(Rows[firstRow + r], share * kept[r]);
  }
}

void ContactSolver::AddPatch(btCollisionObject* bodyA, btCollisionObject* bodyB, int firstContact,
                             int endContact, const btContactSolverInfo& info) {
  const btSolverConstraint& first = m_tmpSolverContactConstraintPool[firstContact];
  const btScalar count = static_cast<btScalar>(endContact - firstContact);
  // The patch sits where the pair pressed on each other in the last step (its points weighted
  // by their normal impulses), or amid its points when they are new: friction acts where the
  // load is. At the points' plain centre, a cube with a load on one edge rocks on the floor.
  btVector3 middle(0, 0, 0);
  btVector3 pressed(0, 0, 0);
  btScalar load = 0;
  btVector3 normal(0, 0, 0);
  for (int k = firstContact; k < endContact; ++k) {
    const btManifoldPoint& point = PointOf(m_tmpSolverContactConstraintPool[k]);
    const btVector3 at =
        (point.getPositionWorldOnA() + point.getPositionWorldOnB()) * btScalar(0.5);
    const btScalar impulse = std::max(point.m_appliedImpulse, btScalar(0));
    middle += at;
    pressed += at * impulse;
    load += impulse;
    normal += point.m_normalWorldOnB;
  }
  // A load too small to divide by (its reciprocal overflows: a subnormal impulse) counts as
  // none, so does one whose weighting overflows.
  btVector3 centre = middle / count;
  if (load > 0) {
    const btVector3 weighted = pressed * (btScalar(1) / load);
    if (std::isfinite(weighted.x()) && std::isfinite(weighted.y()) && std::isfinite(weighted.z())) {
      centre = weighted;
    }
  }
  normal = normal.length2() > SIMD_EPSILON ? normal.normalized() : PointOf(first).m_normalWorldOnB;
  btScalar radius = 0;
  for (int k = firstContact; k < endContact; ++k) {
    const btVector3 offset =
        PointOf(m_tmpSolverContactConstraintPool[k]).getPositionWorldOnB() - centre;
    radius += (offset - normal * offset.dot(normal)).length();
  }
  radius /= count;

  const btVector3 relativeA = centre - bodyA->getWorldTransform().getOrigin();
  const btVector3 relativeB = centre - bodyB->getWorldTransform().getOrigin();
  // Directions fixed by the normal alone, so the friction kept from the last step still points
  // the same way.
  btVector3 along1;
  btVector3 along2;
  btPlaneSpace1(normal, along1, along2);
  btManifoldPoint& point = PointOf(first);
  const int firstRow = Rows.size();
  Rows.expandNonInitializing();
  Rows.expandNonInitializing();
  Rows.expandNonInitializing();
  setupFrictionConstraint(Rows[firstRow], along1, first.m_solverBodyIdA, first.m_solverBodyIdB,
                          point, relativeA, relativeB, bodyA, bodyB, 1, info);
  setupFrictionConstraint(Rows[firstRow + 1], along2, first.m_solverBodyIdA, first.m_solverBodyIdB,
                          point, relativeA, relativeB, bodyA, bodyB, 1, info);
  setupTorsionalFrictionConstraint(Rows[firstRow + 2], normal, first.m_solverBodyIdA,
                                   first.m_solverBodyIdB, point, 0, relativeA, relativeB, bodyA,
                                   bodyB, 1);
  for (int r = 0; r < 3; ++r) {
    Rows[firstRow + r].m_appliedImpulse = 0;
  }
  Patches.push_back({firstContact, endContact, firstRow, point.m_combinedFriction, radius});
}

btScalar ContactSolver::solveSingleIteration(int iteration, btCollisionObject** bodies,
                                             int numBodies, btPersistentManifold** manifolds,
                                             int numManifolds, btTypedConstraint** constraints,
                                             int numConstraints, const btContactSolverInfo& info,
                                             btIDebugDraw* debugDrawer) {
  // Joints and normal impulses as Bullet solves them (its own friction rows are none), then
  // every patch's friction against the normal impulses just found.
  btScalar residual = btSequentialImpulseConstraintSolver::solveSingleIteration(
      iteration, bodies, numBodies, manifolds, numManifolds, constraints, numConstraints, info,
      debugDrawer);
  for (int i = 0; i < Patches.size(); ++i) {
    residual += SolvePatch(Patches[i]);
  }
  return residual;
}

btScalar ContactSolver::SolvePatch(const Patch& patch) {
  btScalar load = 0;
  for (int k = patch.FirstContact; k < patch.EndContact; ++k) {
    load += m_tmpSolverContactConstraintPool[k].m_appliedImpulse;
  }
  btSolverConstraint& along1 = Rows[patch.FirstRow];
  btSolverConstraint& along2 = Rows[patch.FirstRow + 1];
  btSolverConstraint& twist = Rows[patch.FirstRow + 2];
  if (!(load > 0)) {
    return SetImpulse(along1, 0) + SetImpulse(along2, 0) + SetImpulse(twist, 0);
  }
  btSolverBody& a = m_tmpSolverBodyPool[along1.m_solverBodyIdA];
  btSolverBody& b = m_tmpSolverBodyPool[along1.m_solverBodyIdB];

  // Both directions from the same velocities, then clamped together to the circle.
  const btScalar limit = patch.Friction * load;
  btScalar impulse1 = along1.m_appliedImpulse + Wanted(along1, a, b);
  btScalar impulse2 = along2.m_appliedImpulse + Wanted(along2, a, b);
  const btScalar squared = impulse1 * impulse1 + impulse2 * impulse2;
  if (squared > limit * limit) {
    const btScalar scale = limit / std::sqrt(squared);
    impulse1 *= scale;
    impulse2 *= scale;
  }
  const btScalar change1 = impulse1 - along1.m_appliedImpulse;
  const btScalar change2 = impulse2 - along2.m_appliedImpulse;
  along1.m_appliedImpulse = impulse1;
  along2.m_appliedImpulse = impulse2;
  a.internalApplyImpulse(
      (along1.m_contactNormal1 * change1 + along2.m_contactNormal1 * change2) *
          a.internalGetInvMass(),
      along1.m_angularComponentA * change1 + along2.m_angularComponentA * change2, 1);
  b.internalApplyImpulse(
      (along1.m_contactNormal2 * change1 + along2.m_contactNormal2 * change2) *
          b.internalGetInvMass(),
      along1.m_angularComponentB * change1 + along2.m_angularComponentB * change2, 1);

  const btScalar twistLimit = limit * patch.TwistRadius;
  const btScalar turned =
      std::clamp(twist.m_appliedImpulse + Wanted(twist, a, b), -twistLimit, twistLimit);
  return change1 * change1 + change2 * change2 + SetImpulse(twist, turned);
}

btScalar ContactSolver::SetImpulse(btSolverConstraint& row, btScalar impulse) {
  const btScalar change = impulse - row.m_appliedImpulse;
  if (change == btScalar(0)) {
    return 0;
  }
  btSolverBody& a = m_tmpSolverBodyPool[row.m_solverBodyIdA];
  btSolverBody& b = m_tmpSolverBodyPool[row.m_solverBodyIdB];
  a.internalApplyImpulse(row.m_contactNormal1 * a.internalGetInvMass(), row.m_angularComponentA,
                         change);
  b.internalApplyImpulse(row.m_contactNormal2 * b.internalGetInvMass(), row.m_angularComponentB,
                         change);
  row.m_appliedImpulse = impulse;
  return change * change;
}

void ContactSolver::solveGroupCacheFriendlySplitImpulseIterations(
    btCollisionObject** bodies, int numBodies, btPersistentManifold** manifolds, int numManifolds,
    btTypedConstraint** constraints, int numConstraints, const btContactSolverInfo& info,
    btIDebugDraw* debugDrawer) {
  btContactSolverInfo split = info;
  split.m_numIterations = std::min(info.m_numIterations, kSplitImpulseIterations);
  btSequentialImpulseConstraintSolver::solveGroupCacheFriendlySplitImpulseIterations(
      bodies, numBodies, manifolds, numManifolds, constraints, numConstraints, split, debugDrawer);
}

btScalar ContactSolver::solveGroupCacheFriendlyFinish(btCollisionObject** bodies, int numBodies,
                                                      const btContactSolverInfo& info) {
  // Bullet's write-back of contacts would read friction rows this solver never made: the
  // contacts are kept here, the joints and bodies by Bullet.
  for (int k = 0; k < m_tmpSolverContactConstraintPool.size(); ++k) {
    const btSolverConstraint& contact = m_tmpSolverContactConstraintPool[k];
    PointOf(contact).m_appliedImpulse = contact.m_appliedImpulse;
  }
  KeepPatchImpulses();
  btContactSolverInfo rest = info;
  rest.m_solverMode &= ~SOLVER_USE_WARMSTARTING;
  return btSequentialImpulseConstraintSolver::solveGroupCacheFriendlyFinish(bodies, numBodies,
                                                                            rest);
}

void ContactSolver::KeepPatchImpulses() {
  for (int i = 0; i < Patches.size(); ++i) {
    const Patch& patch = Patches[i];
    const btScalar share =
        btScalar(1) / static_cast<btScalar>(patch.EndContact - patch.FirstContact);
    const btScalar along1 = Rows[patch.FirstRow].m_appliedImpulse * share;
    const btScalar along2 = Rows[patch.FirstRow + 1].m_appliedImpulse * share;
    const btScalar twist = Rows[patch.FirstRow + 2].m_appliedImpulse * share;
    for (int k = patch.FirstContact; k < patch.EndContact; ++k) {
      btManifoldPoint& point = PointOf(m_tmpSolverContactConstraintPool[k]);
      point.m_appliedImpulseLateral1 = along1;
      point.m_appliedImpulseLateral2 = along2;
      TwistShare(point) = twist;
    }
  }
}

} // namespace engine
