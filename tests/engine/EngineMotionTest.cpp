// Motion under the force callback, against closed-form predictions.
#include "EngineFixture.h"

namespace enginetest {
namespace {

using MotionTest = EngineTest;

// Semi-implicit Euler: v(n) = -g*dt*n, y(n) = y0 - g*dt^2*n(n+1)/2.
TEST_F(MotionTest, FreeFallFollowsSemiImplicitEulerForSixtySteps) {
  TestObject* object = NewObject();
  PNewtonBody body = AddBox(Vector3(50, 50, 50), Vector3(10, 500, -20), 10.0, object);
  for (int n = 1; n <= 60; ++n) {
    NewtonUpdate(world, kStep);
    const double expected = 500.0 - kGravity * kStep * kStep * n * (n + 1) / 2.0;
    ASSERT_NEAR(object->matrix.m[3][1], expected, 1e-9) << "after step " << n;
    ASSERT_EQ(object->forceCalls, n);
    ASSERT_EQ(object->transformCalls, n);
  }
  const TMatrix4 m = MatrixOf(body);
  EXPECT_EQ(0, std::memcmp(&m, &object->matrix, sizeof m)) << "callback and query agree";
  EXPECT_DOUBLE_EQ(m.m[3][0], 10.0);
  EXPECT_DOUBLE_EQ(m.m[3][2], -20.0);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_DOUBLE_EQ(m.m[r][c], IdentityMatrix.m[r][c])
          << "no rotation at [" << r << "][" << c << "]";
    }
  }
}

} // namespace
} // namespace enginetest
