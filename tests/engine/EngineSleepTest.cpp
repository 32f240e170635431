// When bodies fall asleep: once they have been still for a second, where still is measured
// against the body's own size, so that a scene falls asleep at the same moment at any scale.
#include "EngineFixture.h"

#include <vector>

namespace enginetest {
namespace {

// How many force callbacks the objects' bodies got in all: unchanged over a step once every
// one of them sleeps.
int ForceCalls(const std::vector<TGravityObject*>& objects) {
  int sum = 0;
  for (const TGravityObject* object : objects) {
    sum += object->ForceCalls;
  }
  return sum;
}

class SleepTest : public EngineFixture {
protected:
  // Drops a column of five cubes of edge 20 * scale, each 2% of an edge above the one below,
  // under gravity times scale: the same landing at every scale, in the same time. Returns the
  // step after which no cube got a callback any more (all asleep), or 0 if they still moved
  // after 30 s. The cubes are destroyed again.
  int StepsToSleep(double scale) {
    const double edge = 20.0 * scale;
    std::vector<PNewtonBody> cubes;
    std::vector<TGravityObject*> objects;
    for (int i = 0; i < 5; ++i) {
      TGravityObject* object = NewObject();
      object->Gravity = ScaleVector(object->Gravity, scale);
      const double y = kFloorTop + edge * (0.5 + i * 1.02) + 0.02 * edge;
      cubes.push_back(AddBox(Vector3(edge, edge, edge), Vector3(0, y, 0), 1.0, object));
      objects.push_back(object);
    }
    int asleepAfter = 0;
    for (int step = 1; step <= 30 * 60 && asleepAfter == 0; ++step) {
      const int before = ForceCalls(objects);
      Simulate(1);
      if (ForceCalls(objects) == before) {
        asleepAfter = step - 1;
      }
    }
    for (PNewtonBody cube : cubes) {
      NewtonDestroyBody(World, cube);
    }
    return asleepAfter;
  }
};

// The column lands within half a second and falls asleep a little over a second later; 10
// times smaller or larger (gravity scaled with it) it falls asleep within 0.1 s of that.
TEST_F(SleepTest, AScaledSceneFallsAsleepAtTheSameMoment) {
  AddFloor();
  const int reference = StepsToSleep(1.0);
  ASSERT_GT(reference, 60) << "asleep without a second at rest";
  ASSERT_LT(reference, 3 * 60) << "still moving after 3 s";
  for (const double scale : {0.1, 10.0}) {
    EXPECT_NEAR(StepsToSleep(scale), reference, 6) << "at " << scale << " times the size";
  }
}

// A tower from a rain of mixed cubes: a 78-unit box of mass 10.2 and a 64-unit one of mass 16.9
// on it, balanced on a 26-unit cube of mass 4.6 with their centre of mass 4.4 units inside its
// edge. Pushed sideways for half a second, it rocks, comes to rest and falls asleep within 10 s
// (in 3 s); solved with too few iterations it kept wobbling as long as it was watched.
TEST_F(SleepTest, ATowerBalancedOnASmallCubeStopsRockingAndFallsAsleep) {
  AddFloor();
  struct Part {
    double Edge, Mass, X, Z;
  };
  const Part parts[] = {
      {26.49, 4.63, 0.0, 0.0}, {78.10, 10.22, -12.22, 4.90}, {63.77, 16.87, -6.83, 3.53}};
  std::vector<TGravityObject*> objects;
  std::vector<PNewtonBody> tower;
  double bottom = kFloorTop;
  for (const Part& part : parts) {
    TGravityObject* object = NewObject();
    tower.push_back(AddBox(Vector3(part.Edge, part.Edge, part.Edge),
                           Vector3(part.X, bottom + part.Edge / 2, part.Z), part.Mass, object));
    objects.push_back(object);
    bottom += part.Edge;
  }
  TGravityObject& top = *objects.back();
  const TVector3 gravity = top.Gravity;
  top.Gravity = Vector3(3.0, gravity.y, 1.5);
  Simulate(30);
  top.Gravity = gravity;
  Simulate(10 * 60);
  const int before = ForceCalls(objects);
  Simulate(60);
  EXPECT_EQ(ForceCalls(objects), before) << "still moving 10 s after the push";
  EXPECT_NEAR(PositionOf(tower.back()).y, bottom - parts[2].Edge / 2, 1.0) << "the tower fell";
}

} // namespace
} // namespace enginetest
