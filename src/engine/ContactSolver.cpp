#include "engine/ContactSolver.h"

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
  // Every friction row of a contact (one or two directions) names it by m_frictionIndex, and
  // so does each rolling-friction row (none while bodies have no rolling friction, as here);
  // Bullet skips all of them while the contact is unloaded.
  // The impulses taken out count towards the iteration's residual like any other change.
  return residual + ReleaseUnloadedFriction(m_tmpSolverContactFrictionConstraintPool) +
         ReleaseUnloadedFriction(m_tmpSolverContactRollingFrictionConstraintPool);
}

btScalar ContactSolver::ReleaseUnloadedFriction(btConstraintArray& rows) {
  btScalar squares = 0;
  for (int i = 0; i < rows.size(); ++i) {
    btSolverConstraint& row = rows[i];
    const btScalar applied = row.m_appliedImpulse;
    if (applied == btScalar(0) ||
        m_tmpSolverContactConstraintPool[row.m_frictionIndex].m_appliedImpulse != btScalar(0)) {
      continue;
    }
    // Undo the row's impulse on both bodies, as Bullet's own row update applies a change.
    btSolverBody& a = m_tmpSolverBodyPool[row.m_solverBodyIdA];
    btSolverBody& b = m_tmpSolverBodyPool[row.m_solverBodyIdB];
    a.internalApplyImpulse(row.m_contactNormal1 * a.internalGetInvMass(), row.m_angularComponentA,
                           -applied);
    b.internalApplyImpulse(row.m_contactNormal2 * b.internalGetInvMass(), row.m_angularComponentB,
                           -applied);
    row.m_appliedImpulse = btScalar(0);
    squares += applied * applied;
  }
  return squares;
}

} // namespace engine
