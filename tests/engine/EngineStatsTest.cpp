// The engine's read-only measurements (engine/NewtonStats.h) against what the bodies do.
#include "EngineFixture.h"

#include "engine/NewtonStats.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

using namespace enginetest;

TEST_F(EngineTest, StatsFollowABoxFromFallingToSleepingOnTheFloor) {
  const PNewtonBody floor = AddFloor();
  TestObject* object = NewObject();
  const PNewtonBody box = AddBox(Vector3(50, 50, 50), Vector3(0, 100, 0), 5.0, object);

  EXPECT_EQ(NewtonBodyGetAwake(box), 1); // joins the next step awake
  EXPECT_EQ(NewtonBodyGetAwake(floor), 0);
  EXPECT_EQ(NewtonWorldGetContactCount(World), 0);

  Simulate(1);
  double v[3] = {1, 1, 1};
  double w[3] = {1, 1, 1};
  NewtonBodyGetVelocity(box, v);
  NewtonBodyGetOmega(box, w);
  EXPECT_EQ(v[0], 0.0);
  EXPECT_NEAR(v[1], -kGravity * kStep, 1e-12); // one semi-implicit step of free fall
  EXPECT_EQ(v[2], 0.0);
  EXPECT_EQ(w[0], 0.0);
  EXPECT_EQ(w[1], 0.0);
  EXPECT_EQ(w[2], 0.0);
  EXPECT_EQ(NewtonWorldGetContactCount(World), 0);

  int sleptAt = -1;
  for (int step = 2; step <= 20 * 60 && sleptAt < 0; ++step) {
    Simulate(1);
    if (NewtonBodyGetAwake(box) == 0) {
      sleptAt = step;
    }
  }
  ASSERT_GT(sleptAt, 0);
  EXPECT_EQ(NewtonWorldGetContactCount(World), 4); // the four corners of the bottom face
  NewtonBodyGetVelocity(box, v);
  EXPECT_LT(std::abs(v[1]), 0.1);
  double fv[3] = {1, 1, 1};
  NewtonBodyGetVelocity(floor, fv);
  EXPECT_EQ(fv[0] + fv[1] + fv[2], 0.0);
}

// A box landing on one edge, tilted about z, tips over about z: its spin is about world z.
TEST_F(EngineTest, StatsSpinIsReportedAboutWorldAxes) {
  AddFloor();
  TestObject* object = NewObject();
  const PNewtonBody box = AddBox(Vector3(50, 50, 50), Vector3(0, 60, 0), 5.0, object);
  const double c = std::cos(0.3), s = std::sin(0.3);
  TMatrix4 tilted = At(0, 60, 0);
  tilted.m[0][0] = c;
  tilted.m[0][1] = s;
  tilted.m[1][0] = -s;
  tilted.m[1][1] = c;
  NewtonBodySetMatrix(box, tilted.data());
  double largest = 0.0, offAxisThen = 0.0;
  for (int step = 0; step < 600; ++step) {
    Simulate(1);
    double w[3];
    NewtonBodyGetOmega(box, w);
    if (std::abs(w[2]) > largest) {
      largest = std::abs(w[2]);
      offAxisThen = std::abs(w[0]) + std::abs(w[1]);
    }
  }
  EXPECT_GT(largest, 0.2);
  EXPECT_LT(offAxisThen, 0.01 * largest); // the contacts add a trace about x and y
}

TEST_F(EngineTest, StatsRefuseNilAndDeadHandlesAndNilOutputs) {
  const PNewtonBody box = AddBox(Vector3(1, 1, 1), Vector3(0, 0, 0), 1.0, nullptr);
  double v[3];
  const auto message = [](auto&& call) -> std::string {
    try {
      call();
    } catch (const ENewtonError& error) {
      return error.what();
    }
    return "(nothing thrown)";
  };
  EXPECT_EQ(message([&] { NewtonBodyGetVelocity(box, nullptr); }),
            "NewtonBodyGetVelocity: velocity is null");
  EXPECT_EQ(message([&] { NewtonBodyGetOmega(box, nullptr); }),
            "NewtonBodyGetOmega: omega is null");
  EXPECT_EQ(message([] { NewtonBodyGetAwake(nullptr); }), "NewtonBodyGetAwake: body is null");
  EXPECT_EQ(message([] { NewtonWorldGetContactCount(nullptr); }),
            "NewtonWorldGetContactCount: world is null");
  // A world handle passed as a body, and a body as a world.
  EXPECT_EQ(message([&] { NewtonBodyGetAwake(reinterpret_cast<PNewtonBody>(World)); }),
            "NewtonBodyGetAwake: body is not a live body handle");
  EXPECT_EQ(message([&] { NewtonWorldGetContactCount(reinterpret_cast<PNewtonWorld>(box)); }),
            "NewtonWorldGetContactCount: world is not a live world handle");
  NewtonDestroyBody(World, box);
  EXPECT_EQ(message([&] { NewtonBodyGetVelocity(box, v); }),
            "NewtonBodyGetVelocity: body is not a live body handle");
}

} // namespace
