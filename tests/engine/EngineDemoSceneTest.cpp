// The demo scene through the engine layer: a long box dropped half over the edge of a cube that
// has just landed on the huge, thin floor.
#include "EngineFixture.h"

namespace enginetest {
namespace {

class DemoSceneTest : public EngineTest {
protected:
  void SetUp() override {
    EngineTest::SetUp();
    const TVector3 min = Vector3(-10000, -10000, -10000), max = Vector3(10000, 10000, 10000);
    NewtonSetWorldSize(world, &min.x, &max.x);
    first = NewObject();
    second = NewObject();
    firstBody = AddBox(Vector3(100, 50, 50), Vector3(-200, 150, 0), 10.0, first);
    secondBody = AddBox(Vector3(50, 50, 50), Vector3(-150, 50, 0), 5.0, second);
    floorBody = AddBox(Vector3(10000000, 0.5, 10000000), Vector3(0, -1, 0), 0.0, NewObject());
  }

  TestObject* first = nullptr;
  TestObject* second = nullptr;
  PNewtonBody firstBody = nullptr;
  PNewtonBody secondBody = nullptr;
  PNewtonBody floorBody = nullptr;
};

TEST_F(DemoSceneTest, BothBoxesSettleAsTheSceneIntendsAndSleepWithinThirtySeconds) {
  const TMatrix4 floorStart = MatrixOf(floorBody);
  double firstTipLowest = -1; // the long box's lowest point when it starts to turn
  int secondLandedStep = -1;
  for (int step = 1; step <= 20 * 60; ++step) {
    NewtonUpdate(world, kStep);
    const TMatrix4 m = MatrixOf(firstBody);
    if (firstTipLowest < 0 && m.m[1][1] < 0.999) {
      firstTipLowest = LowestY(firstBody);
    }
    if (secondLandedStep < 0 && LowestY(secondBody) < -0.7) {
      secondLandedStep = step;
    }
    ASSERT_GT(LowestY(firstBody), -1.25) << "step " << step;
    ASSERT_GT(LowestY(secondBody), -1.25) << "step " << step;
  }
  EXPECT_GT(secondLandedStep, 0);
  EXPECT_GT(firstTipLowest, 40.0) << "the long box starts to turn on the cube's edge, not on "
                                     "the floor";

  // From 20 s on nothing moves and no callback runs: both are asleep.
  const TMatrix4 firstAt20 = MatrixOf(firstBody);
  const TMatrix4 secondAt20 = MatrixOf(secondBody);
  const int firstCalls = first->forceCalls + first->transformCalls;
  const int secondCalls = second->forceCalls + second->transformCalls;
  Simulate(10 * 60);
  EXPECT_TRUE(SameBytes(MatrixOf(firstBody), firstAt20));
  EXPECT_TRUE(SameBytes(MatrixOf(secondBody), secondAt20));
  EXPECT_EQ(first->forceCalls + first->transformCalls, firstCalls);
  EXPECT_EQ(second->forceCalls + second->transformCalls, secondCalls);

  // The cube rests flat on the floor.
  const TMatrix4 cube = MatrixOf(secondBody);
  EXPECT_NEAR(cube.m[3][1], 24.25, 0.1);
  EXPECT_NEAR(cube.m[1][1], 1.0, 1e-6) << "upright";
  EXPECT_NEAR(LowestY(secondBody), -0.75, 0.05);

  // The long box tipped off the cube's edge to the left and touches the floor.
  const TMatrix4 longBox = MatrixOf(firstBody);
  EXPECT_LT(longBox.m[1][1], 0.95) << "tipped";
  EXPECT_LT(longBox.m[3][0], -175.0) << "its centre is left of the cube";
  EXPECT_NEAR(LowestY(firstBody), -0.75, 0.1);

  EXPECT_TRUE(SameBytes(MatrixOf(floorBody), floorStart)) << "the floor never moves";
}

} // namespace
} // namespace enginetest
