// A distance joint in Bullet's terms: one row along the line between a point of body A and a point
// of body B, keeping their distance within [Min, Max]. Equal limits hold it both ways (a rod);
// otherwise the row acts only while the distance is outside the range, and only to bring it back
// (a rope pulls, never pushes). Only the engine's own sources include this header.
#pragma once

#include <btBulletDynamicsCommon.h>

namespace engine {

class DistanceConstraint : public btTypedConstraint {
public:
  DistanceConstraint(btRigidBody& bodyA, btRigidBody& bodyB, const btVector3& pointInA,
                     const btVector3& pointInB, double min, double max)
      : btTypedConstraint(MAX_CONSTRAINT_TYPE, bodyA, bodyB), PointInA(pointInA),
        PointInB(pointInB), Min(min), Max(max) {}

  void SetRange(double min, double max) {
    Min = min;
    Max = max;
  }
  // The two points in world coordinates, and their distance.
  btVector3 WorldPointA() const { return m_rbA.getCenterOfMassTransform() * PointInA; }
  btVector3 WorldPointB() const { return m_rbB.getCenterOfMassTransform() * PointInB; }
  double Length() const { return (WorldPointB() - WorldPointA()).length(); }

  void getInfo1(btConstraintInfo1* info) override;
  void getInfo2(btConstraintInfo2* info) override;
  // No parameters to tune: ERP and CFM are the solver's.
  void setParam(int, btScalar, int) override {}
  btScalar getParam(int, int) const override { return 0; }

private:
  btVector3 PointInA;
  btVector3 PointInB;
  double Min;
  double Max;
};

} // namespace engine
