// The world's constraint solver: Bullet's sequential-impulse solver with Coulomb's friction
// limit kept for every contact, including those whose normal impulse drops to zero.
#pragma once

#include <btBulletDynamicsCommon.h>

namespace engine {

// Bullet clamps a friction row to mu times its contact's normal impulse only while that impulse
// is above zero; a row whose contact lets go during the iterations keeps the friction it built
// up earlier. Under a box pushed along some of its own axes, the trailing corners take load and
// friction in the first iteration and then hand the load to the leading edge while keeping
// their friction, so friction depended on which way the box faced. After every iteration this
// solver takes the friction of each unloaded contact back out, so the limit, mu times zero,
// holds for it too. It allocates nothing.
class ContactSolver : public btSequentialImpulseConstraintSolver {
protected:
  btScalar solveSingleIteration(int iteration, btCollisionObject** bodies, int numBodies,
                                btPersistentManifold** manifolds, int numManifolds,
                                btTypedConstraint** constraints, int numConstraints,
                                const btContactSolverInfo& info,
                                btIDebugDraw* debugDrawer) override;

private:
  // Returns the sum of the squared impulses it took out.
  btScalar ReleaseUnloadedFriction(btConstraintArray& rows);
};

} // namespace engine
