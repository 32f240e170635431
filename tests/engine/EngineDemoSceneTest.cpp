// The demo scene through the engine layer: a long box dropped half over the edge of a cube that
// has just landed on the huge, thin floor.
#include "EngineFixture.h"

namespace enginetest {
namespace {

class EngineDemoSceneTest : public EngineFixture {
protected:
  void SetUp() override {
    EngineFixture::SetUp();
    const TVector3 min = Vector3(-10000, -10000, -10000), max = Vector3(10000, 10000, 10000);
    NewtonSetWorldSize(World, &min.x, &max.x);
    First = NewObject();
    Second = NewObject();
    FirstBody = AddBox(Vector3(100, 50, 50), Vector3(-200, 150, 0), 10.0, First);
    SecondBody = AddBox(Vector3(50, 50, 50), Vector3(-150, 50, 0), 5.0, Second);
    FloorBody = AddBox(Vector3(10000000, 0.5, 10000000), Vector3(0, -1, 0), 0.0, NewObject());
  }

  TGravityObject* First = nullptr;
  TGravityObject* Second = nullptr;
  PNewtonBody FirstBody = nullptr;
  PNewtonBody SecondBody = nullptr;
  PNewtonBody FloorBody = nullptr;
};

TEST_F(EngineDemoSceneTest, BothBoxesSettleAsTheSceneIntendsAndSleepWithinThirtySeconds) {
  const TMatrix4 floorStart = MatrixOf(FloorBody);
  double firstTipLowest = -1; // the long box's lowest point when it starts to turn
  int secondLandedStep = -1;
  for (int step = 1; step <= 20 * 60; ++step) {
    NewtonUpdate(World, kStep);
    const TMatrix4 m = MatrixOf(FirstBody);
    if (firstTipLowest < 0 && m.m[1][1] < 0.999) {
      firstTipLowest = LowestY(FirstBody);
    }
    if (secondLandedStep < 0 && LowestY(SecondBody) < -0.7) {
      secondLandedStep = step;
    }
    ASSERT_GT(LowestY(FirstBody), -1.25) << "step " << step;
    ASSERT_GT(LowestY(SecondBody), -1.25) << "step " << step;
  }
  EXPECT_GT(secondLandedStep, 0);
  EXPECT_GT(firstTipLowest, 40.0) << "the long box starts to turn on the cube's edge, not on "
                                     "the floor";

  // From 20 s on nothing moves and no callback runs: both are asleep.
  const TMatrix4 firstAt20 = MatrixOf(FirstBody);
  const TMatrix4 secondAt20 = MatrixOf(SecondBody);
  const int firstCalls = First->ForceCalls + First->TransformCalls;
  const int secondCalls = Second->ForceCalls + Second->TransformCalls;
  Simulate(10 * 60);
  EXPECT_TRUE(SameBytes(MatrixOf(FirstBody), firstAt20));
  EXPECT_TRUE(SameBytes(MatrixOf(SecondBody), secondAt20));
  EXPECT_EQ(First->ForceCalls + First->TransformCalls, firstCalls);
  EXPECT_EQ(Second->ForceCalls + Second->TransformCalls, secondCalls);

  // The cube rests flat on the floor.
  const TMatrix4 cube = MatrixOf(SecondBody);
  EXPECT_NEAR(cube.m[3][1], 24.25, 0.1);
  EXPECT_NEAR(cube.m[1][1], 1.0, 1e-6) << "upright";
  EXPECT_NEAR(LowestY(SecondBody), -0.75, 0.05);

  // The long box tipped off the cube's edge to the left and touches the floor.
  const TMatrix4 longBox = MatrixOf(FirstBody);
  EXPECT_LT(longBox.m[1][1], 0.95) << "tipped";
  EXPECT_LT(longBox.m[3][0], -175.0) << "its centre is left of the cube";
  EXPECT_NEAR(LowestY(FirstBody), -0.75, 0.1);

  EXPECT_TRUE(SameBytes(MatrixOf(FloorBody), floorStart)) << "the floor never moves";
}

} // namespace
} // namespace enginetest
