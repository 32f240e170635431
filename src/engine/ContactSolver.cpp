#include "engine/ContactSolver.h"

namespace engine {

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
