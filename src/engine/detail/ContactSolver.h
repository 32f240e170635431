// The world's constraint solver: Bullet's sequential-impulse solver for the contacts' normal
// impulses, with friction solved once per pair of touching bodies and kept from step to step,
// and more iterations for groups of touching bodies whose masses differ widely.
#pragma once

#include <btBulletDynamicsCommon.h>

namespace engine {

// Friction by patch. The contact points between two bodies (one manifold) share one friction
// patch where the pair pressed on each other in the last step (the points weighted by their
// normal impulses; amid the points when they are new). It has two rows along fixed directions
// in the contact plane, clamped together to a circle of radius mu times the sum of the points'
// normal impulses, so friction is the same in every direction and a patch whose points carry no
// load has none; and one row turning about the normal, limited to that radius times the
// points' mean distance from the patch, as if each point held its share. Bullet instead solves
// one row per point, along the way that point happens to slide at the start of the step, and
// starts it from an impulse found along another way the step before: a box resting on another
// on a slope slipped a little every step and a stack walked downhill. (Rolling friction is not
// solved; no body has any.)
//
// What carries over between steps: every contact starts from its full normal impulse of the
// step before, and every patch from the friction it ended with (kept on the manifold's points,
// shared out among them, and summed again), in full against a static body and at half between
// two moving ones, whose full memory of the last step sets a column of boxes swaying.
//
// Overlaps are undone by split impulses alone, which move bodies apart without giving them
// speed, in at most kSplitImpulseIterations passes; Bullet's default undoes shallow overlaps by
// speed, which resting bodies turn into drift.
//
// A heavy body resting on a light one needs many more iterations than Bullet's 10 before the
// light body carries the load: with 10, a box of mass 300 on one of mass 1 sinks right through
// it. Each group Bullet solves at once (touching bodies, several small islands batched
// together) therefore gets 15 * sqrt(m_max / m_min) iterations once its heaviest dynamic body
// outweighs its lightest more than twice, at most 500 (reached at about 1100 : 1). That holds a
// column of light boxes under one 1000 times heavier. The load on a body can outweigh it more
// than any one body does: two boxes of 10 and 17 balanced on a cube of 4.6 (3.6 : 1) kept
// wobbling for minutes with 10 iterations, each step's starting impulses feeding the wobble
// more than the iterations took out. Groups of similar masses, the usual case, cost only a pass
// over their bodies for this.
//
// The solver allocates nothing once its arrays have grown to the largest group seen.
class ContactSolver : public btSequentialImpulseConstraintSolver {
public:
  static constexpr double kMassRatioForMoreIterations = 2.0;
  static constexpr double kIterationsPerRootOfMassRatio = 15.0;
  static constexpr int kMaxIterations = 500;
  static constexpr int kSplitImpulseIterations = 4;
  static constexpr double kFrictionKeptOnStatic = 1.0;
  static constexpr double kFrictionKeptBetweenDynamic = 0.5;
  // Groups with joints (NewtonJoints.h) get at least kJointIterations, and ball joints correct
  // their drift at kBallJointErp per step where Bullet's default is 0.2 (set on each ball joint
  // as it is made; the limits of hinges and sliders bounce with more). With Bullet's 10
  // iterations a ball hung 5 units below a ball joint, 0.25 units in radius, swung 4% slower than
  // the closed form (its tiny inertia against the long lever takes the solver's impulses) and a
  // chain of 20 links under 10 times a link's mass settled 5.5% of a link long; with these the
  // ball swings within 1% and the chain settles within 1% of a link (at 30 iterations: 1.4%,
  // at 60: 1.05%). Joints cost their groups about twice the steps' time they would at 30.
  static constexpr int kJointIterations = 80;
  static constexpr double kBallJointErp = 0.8;

  // The iterations for a group whose heaviest dynamic body weighs massRatio times its lightest.
  static int IterationsFor(double massRatio, int baseIterations);

  btScalar solveGroup(btCollisionObject** bodies, int numBodies, btPersistentManifold** manifolds,
                      int numManifolds, btTypedConstraint** constraints, int numConstraints,
                      const btContactSolverInfo& info, btIDebugDraw* debugDrawer,
                      btDispatcher* dispatcher) override;

protected:
  void convertContacts(btPersistentManifold** manifolds, int numManifolds,
                       const btContactSolverInfo& info) override;
  btScalar solveSingleIteration(int iteration, btCollisionObject** bodies, int numBodies,
                                btPersistentManifold** manifolds, int numManifolds,
                                btTypedConstraint** constraints, int numConstraints,
                                const btContactSolverInfo& info,
                                btIDebugDraw* debugDrawer) override;
  void solveGroupCacheFriendlySplitImpulseIterations(
      btCollisionObject** bodies, int numBodies, btPersistentManifold** manifolds, int numManifolds,
      btTypedConstraint** constraints, int numConstraints, const btContactSolverInfo& info,
      btIDebugDraw* debugDrawer) override;
  btScalar solveGroupCacheFriendlyFinish(btCollisionObject** bodies, int numBodies,
                                         const btContactSolverInfo& info) override;

private:
  // One manifold's friction: its contact rows [FirstContact, EndContact) in Bullet's contact
  // pool, and three rows in Rows from FirstRow: along the contact plane twice, then about the
  // normal.
  struct Patch {
    int FirstContact;
    int EndContact;
    int FirstRow;
    btScalar Friction;    // mu
    btScalar TwistRadius; // the points' mean distance from the patch's centre
  };

  // The contact rows of one manifold, as Bullet makes them, without Bullet's friction rows.
  void ConvertContact(btPersistentManifold& manifold, const btContactSolverInfo& info);
  // The patch of the contact rows [firstContact, endContact) between bodyA and bodyB.
  void AddPatch(btCollisionObject* bodyA, btCollisionObject* bodyB, int firstContact,
                int endContact, const btContactSolverInfo& info);
  // Each returns the sum of the squared changes of impulse it made.
  btScalar SolvePatch(const Patch& patch);
  btScalar SetImpulse(btSolverConstraint& row, btScalar impulse);
  void KeepPatchImpulses();

  btAlignedObjectArray<Patch> Patches;
  btConstraintArray Rows;
};

} // namespace engine
