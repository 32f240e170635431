// The world's constraint solver: Bullet's sequential-impulse solver with Coulomb's friction
// limit kept for every contact, including those whose normal impulse drops to zero, and more
// iterations for groups of touching bodies whose masses differ widely.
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
//
// A heavy body resting on a light one needs many more iterations than Bullet's 10 before the
// light body carries the load: with 10, a box of mass 300 on one of mass 1 sinks right through
// it. Each group Bullet solves at once (touching bodies, several small islands batched
// together) therefore gets 15 * sqrt(m_max / m_min) iterations once its heaviest dynamic body
// outweighs its lightest more than 4 times, at most 500 (reached at about 1100 : 1). That holds
// a column of light boxes under one 1000 times heavier. Groups of similar masses, the usual
// case, are solved exactly as before and cost only a pass over their bodies.
class ContactSolver : public btSequentialImpulseConstraintSolver {
public:
  static constexpr double kMassRatioForMoreIterations = 4.0;
  static constexpr double kIterationsPerRootOfMassRatio = 15.0;
  static constexpr int kMaxIterations = 500;

  // The iterations for a group whose heaviest dynamic body weighs massRatio times its lightest.
  static int IterationsFor(double massRatio, int baseIterations);

  btScalar solveGroup(btCollisionObject** bodies, int numBodies, btPersistentManifold** manifolds,
                      int numManifolds, btTypedConstraint** constraints, int numConstraints,
                      const btContactSolverInfo& info, btIDebugDraw* debugDrawer,
                      btDispatcher* dispatcher) override;

protected:
  btScalar solveSingleIteration(int iteration, btCollisionObject** bodies, int numBodies,
                                btPersistentManifold** manifolds, int numManifolds,
                                btTypedConstraint** constraints, int numConstraints,
                                const btContactSolverInfo& info,
                                btIDebugDraw* debugDrawer) override;

private:
  // Each returns the sum of the squared impulses it took out.
  btScalar ReleaseUnloadedFriction();
  btScalar ReleaseUnloadedRollingFriction();
  btScalar Release(btSolverConstraint& row);
};

} // namespace engine
