#include "engine/detail/ContactSolver.h"

#include <algorithm>
#include <cmath>

namespace engine {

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
  const int iterations = IterationsFor(ratio, info.m_numIterations);
  if (iterations == info.m_numIterations) {
    return btSequentialImpulseConstraintSolver::solveGroup(
        bodies, numBodies, manifolds, numManifolds, constraints, numConstraints, info, debugDrawer,
        dispatcher);
  }
  btContactSolverInfo more = info;
  more.m_numIterations = iterations;
  return btSequentialImpulseConstraintSolver::solveGroup(bodies, numBodies, manifolds, numManifolds,
                                                         constraints, numConstraints, more,
                                                         debugDrawer, dispatcher);
}

btScalar ContactSolver::solveSingleIteration(int iteration, btCollisionObject** bodies,
                                             int numBodies, btPersistentManifold** manifolds,
                                             int numManifolds, btTypedConstraint** constraints,
                                             int numConstraints, const btContactSolverInfo& info,
                                             btIDebugDraw* debugDrawer) {
  const btScalar residual = btSequentialImpulseConstraintSolver::solveSingleIteration(
      iteration, bodies, numBodies, manifolds, numManifolds, constraints, numConstraints, info,
      debugDrawer);
  // The impulses taken out count towards the iteration's residual like any other change.
  return residual + ReleaseUnloadedFriction() + ReleaseUnloadedRollingFriction();
}

btScalar ContactSolver::ReleaseUnloadedFriction() {
  // Bullet adds each contact's friction rows (one or two directions) right after the contact
  // itself, so contact k's rows run from its m_frictionIndex to the next contact's. Walking the
  // contacts touches the friction rows of unloaded ones only.
  btScalar squares = 0;
  const int contacts = m_tmpSolverContactConstraintPool.size();
  const int rows = m_tmpSolverContactFrictionConstraintPool.size();
  for (int k = 0; k < contacts; ++k) {
    const btSolverConstraint& contact = m_tmpSolverContactConstraintPool[k];
    if (contact.m_appliedImpulse != btScalar(0)) {
      continue;
    }
    const int end =
        k + 1 < contacts ? m_tmpSolverContactConstraintPool[k + 1].m_frictionIndex : rows;
    for (int i = contact.m_frictionIndex; i < end; ++i) {
      squares += Release(m_tmpSolverContactFrictionConstraintPool[i]);
    }
  }
  return squares;
}

btScalar ContactSolver::ReleaseUnloadedRollingFriction() {
  // Rolling-friction rows name their contact by m_frictionIndex. There are none while bodies
  // have no rolling friction, as here.
  btScalar squares = 0;
  for (int i = 0; i < m_tmpSolverContactRollingFrictionConstraintPool.size(); ++i) {
    btSolverConstraint& row = m_tmpSolverContactRollingFrictionConstraintPool[i];
    if (m_tmpSolverContactConstraintPool[row.m_frictionIndex].m_appliedImpulse == btScalar(0)) {
      squares += Release(row);
    }
  }
  return squares;
}

btScalar ContactSolver::Release(btSolverConstraint& row) {
  const btScalar applied = row.m_appliedImpulse;
  if (applied == btScalar(0)) {
    return 0;
  }
  // Undo the row's impulse on both bodies, as Bullet's own row update applies a change.
  btSolverBody& a = m_tmpSolverBodyPool[row.m_solverBodyIdA];
  btSolverBody& b = m_tmpSolverBodyPool[row.m_solverBodyIdB];
  a.internalApplyImpulse(row.m_contactNormal1 * a.internalGetInvMass(), row.m_angularComponentA,
                         -applied);
  b.internalApplyImpulse(row.m_contactNormal2 * b.internalGetInvMass(), row.m_angularComponentB,
                         -applied);
  row.m_appliedImpulse = btScalar(0);
  return applied * applied;
}

} // namespace engine
