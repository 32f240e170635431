// The engine's read-only measurements (engine/NewtonStats.h) against what the bodies do.
#include "EngineFixture.h"

#include "engine/NewtonStats.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace enginetest;

// The message of the ENewtonError the call throws.
template <class Call> std::string ErrorOf(Call&& call) {
  try {
    call();
  } catch (const ENewtonError& error) {
    return error.what();
  }
  return "(nothing thrown)";
}

TEST_F(EngineFixture, StatsFollowABoxFromFallingToSleepingOnTheFloor) {
  const PNewtonBody floor = AddFloor();
  TGravityObject* object = NewObject();
  const PNewtonBody box = AddBox(Vector3(50, 50, 50), Vector3(0, 100, 0), 5.0, object);

  EXPECT_EQ(ext::NewtonBodyGetAwake(box), 1); // joins the next step awake
  EXPECT_EQ(ext::NewtonBodyGetAwake(floor), 0);
  EXPECT_EQ(ext::NewtonWorldGetContactCount(World), 0);

  Simulate(1);
  double v[3] = {1, 1, 1};
  double w[3] = {1, 1, 1};
  ext::NewtonBodyGetVelocity(box, v);
  ext::NewtonBodyGetOmega(box, w);
  EXPECT_EQ(v[0], 0.0);
  EXPECT_NEAR(v[1], -kGravity * kStep, 1e-12); // one semi-implicit step of free fall
  EXPECT_EQ(v[2], 0.0);
  EXPECT_EQ(w[0], 0.0);
  EXPECT_EQ(w[1], 0.0);
  EXPECT_EQ(w[2], 0.0);
  EXPECT_EQ(ext::NewtonWorldGetContactCount(World), 0);

  int sleptAt = -1;
  for (int step = 2; step <= 20 * 60 && sleptAt < 0; ++step) {
    Simulate(1);
    if (ext::NewtonBodyGetAwake(box) == 0) {
      sleptAt = step;
    }
  }
  ASSERT_GT(sleptAt, 0);
  EXPECT_EQ(ext::NewtonWorldGetContactCount(World), 4); // the four corners of the bottom face
  ext::NewtonBodyGetVelocity(box, v);
  EXPECT_LT(std::abs(v[1]), 0.1);
  double fv[3] = {1, 1, 1};
  ext::NewtonBodyGetVelocity(floor, fv);
  EXPECT_EQ(fv[0] + fv[1] + fv[2], 0.0);
}

// A box landing on one edge, tilted about z, tips over about z: its spin is about world z.
TEST_F(EngineFixture, StatsSpinIsReportedAboutWorldAxes) {
  AddFloor();
  TGravityObject* object = NewObject();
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
    ext::NewtonBodyGetOmega(box, w);
    if (std::abs(w[2]) > largest) {
      largest = std::abs(w[2]);
      offAxisThen = std::abs(w[0]) + std::abs(w[1]);
    }
  }
  EXPECT_GT(largest, 0.2);
  EXPECT_LT(offAxisThen, 0.01 * largest); // the contacts add a trace about x and y
}

TEST_F(EngineFixture, StatsRefuseNilAndDeadHandlesAndNilOutputs) {
  const PNewtonBody box = AddBox(Vector3(1, 1, 1), Vector3(0, 0, 0), 1.0, nullptr);
  double v[3];
  EXPECT_EQ(ErrorOf([&] { ext::NewtonBodyGetVelocity(box, nullptr); }),
            "NewtonBodyGetVelocity: velocity is null");
  EXPECT_EQ(ErrorOf([&] { ext::NewtonBodyGetOmega(box, nullptr); }),
            "NewtonBodyGetOmega: omega is null");
  EXPECT_EQ(ErrorOf([] { ext::NewtonBodyGetAwake(nullptr); }), "NewtonBodyGetAwake: body is null");
  EXPECT_EQ(ErrorOf([] { ext::NewtonWorldGetContactCount(nullptr); }),
            "NewtonWorldGetContactCount: world is null");
  // A world handle passed as a body, and a body as a world.
  EXPECT_EQ(ErrorOf([&] { ext::NewtonBodyGetAwake(reinterpret_cast<PNewtonBody>(World)); }),
            "NewtonBodyGetAwake: body is not a live body handle");
  EXPECT_EQ(ErrorOf([&] { ext::NewtonWorldGetContactCount(reinterpret_cast<PNewtonWorld>(box)); }),
            "NewtonWorldGetContactCount: world is not a live world handle");
  EXPECT_EQ(ErrorOf([] { ext::NewtonWorldGetMotionStamp(nullptr); }),
            "NewtonWorldGetMotionStamp: world is null");
  EXPECT_EQ(ErrorOf([&] { ext::NewtonWorldGetBodySetStamp(reinterpret_cast<PNewtonWorld>(box)); }),
            "NewtonWorldGetBodySetStamp: world is not a live world handle");
  NewtonDestroyBody(World, box);
  EXPECT_EQ(ErrorOf([&] { ext::NewtonBodyGetVelocity(box, v); }),
            "NewtonBodyGetVelocity: body is not a live body handle");
  const PNewtonWorld gone = World;
  NewtonDestroy(World);
  World = nullptr;
  EXPECT_EQ(ErrorOf([&] { ext::NewtonWorldGetMotionStamp(gone); }),
            "NewtonWorldGetMotionStamp: world is not a live world handle");
}

// What moves a body, or makes or ends one, changes the stamps; steps of sleeping bodies and
// calls that move nothing leave them.
TEST_F(EngineFixture, StatsMotionStampChangesWithWhatMayMoveABody) {
  const auto stamps = [&] {
    return std::pair{ext::NewtonWorldGetMotionStamp(World), ext::NewtonWorldGetBodySetStamp(World)};
  };
  const auto before = stamps();
  AddFloor();
  const PNewtonBody box = AddBox(Vector3(50, 50, 50), Vector3(0, 100, 0), 5.0, NewObject());
  const auto built = stamps();
  EXPECT_NE(built.first, before.first);
  EXPECT_NE(built.second, before.second);

  int steps = 0;
  while (ext::NewtonBodyGetAwake(box) != 0 && steps++ < 20 * 60) {
    const std::uint64_t stamp = ext::NewtonWorldGetMotionStamp(World);
    Simulate(1);
    ASSERT_NE(ext::NewtonWorldGetMotionStamp(World), stamp) << "a step of an awake box, " << steps;
  }
  ASSERT_EQ(ext::NewtonBodyGetAwake(box), 0);
  // Asleep: steps, reads and calls that move nothing change neither stamp.
  const auto asleep = stamps();
  const TMatrix4 rest = MatrixOf(box);
  Simulate(120);
  const double inf = INFINITY;
  const double lo[3] = {-inf, -inf, -inf}, hi[3] = {inf, inf, inf};
  NewtonSetWorldSize(World, lo, hi);
  NewtonBodySetUserData(box, nullptr);
  NewtonBodySetMassMatrix(box, 6.0, 1000, 1000, 1000); // wakes it, but moves nothing yet
  EXPECT_EQ(stamps(), asleep);
  EXPECT_TRUE(SameBytes(MatrixOf(box), rest));

  // A step of the woken box, a placement, a static box made dynamic.
  Simulate(1);
  const auto stepped = stamps();
  EXPECT_NE(stepped.first, asleep.first);
  EXPECT_EQ(stepped.second, asleep.second);
  NewtonBodySetMatrix(box, rest.data());
  const auto placed = stamps();
  EXPECT_NE(placed.first, stepped.first);
  EXPECT_EQ(placed.second, stepped.second);
  const PNewtonBody other = AddBox(Vector3(10, 10, 10), Vector3(500, 5, 0), 0.0, nullptr);
  const auto made = stamps();
  EXPECT_NE(made.first, placed.first);
  EXPECT_NE(made.second, placed.second);
  NewtonBodySetMassMatrix(other, 1.0, 1, 1, 1);
  EXPECT_NE(stamps().first, made.first);
  EXPECT_EQ(stamps().second, made.second);
  // Destroyed: at once, also when the destruction waits for the end of a query.
  const auto alive = stamps();
  NewtonDestroyBody(World, other);
  const auto destroyed = stamps();
  EXPECT_NE(destroyed.first, alive.first);
  EXPECT_NE(destroyed.second, alive.second);
  static PNewtonWorld queried = nullptr;
  static std::pair<std::uint64_t, std::uint64_t> inQuery;
  queried = World;
  NewtonWorldForEachBodyInAABBDo(World, lo, hi, [](PNewtonBody body) {
    NewtonDestroyBody(queried, body);
    inQuery = {ext::NewtonWorldGetMotionStamp(queried), ext::NewtonWorldGetBodySetStamp(queried)};
  });
  EXPECT_NE(inQuery.second, destroyed.second);
  EXPECT_EQ(stamps(), inQuery);
}

// A scene's boxes built through the fixture: size, position, mass (0: static).
struct SceneBox {
  TVector3 Size;
  TVector3 Position;
  double Mass;
};

const SceneBox kFloor{Vector3(10000000, 0.5, 10000000), Vector3(0, -1, 0), 0.0};

// The scene library's pile: cubes of 50 in a loose grid of 10 layers, every other layer shifted
// by half a cube so that each lands on two below it.
std::vector<SceneBox> Pile(int count) {
  constexpr int layers = 10;
  constexpr double pitch = 50.5;
  const int perLayer = (count + layers - 1) / layers;
  int side = 1;
  while (side * side < perLayer) {
    ++side;
  }
  const double centre = (side - 1) / 2.0;
  std::vector<SceneBox> boxes;
  for (int i = 0; i < count; ++i) {
    const int layer = i / perLayer, slot = i % perLayer;
    const double shift = layer % 2 == 1 ? pitch / 2 : 0.0;
    boxes.push_back({Vector3(50, 50, 50),
                     Vector3((slot % side - centre) * pitch + shift,
                             kFloorTop + 25.25 + layer * pitch, (slot / side - centre) * pitch),
                     5.0});
  }
  boxes.push_back(kFloor);
  return boxes;
}

// The scene library's rain: cubes of mixed sizes and masses, each in its own cell of a 10 x 10
// grid of 100-unit cells in layers from y = 200 up.
std::vector<SceneBox> Rain(int count, unsigned seed) {
  std::mt19937 numbers(seed);
  const auto uniform = [&](double lo, double hi) {
    return lo + (hi - lo) * (static_cast<double>(numbers()) / 4294967296.0);
  };
  std::vector<int> cells(static_cast<std::size_t>((count + 99) / 100 * 100));
  for (std::size_t i = 0; i < cells.size(); ++i) {
    cells[i] = static_cast<int>(i);
  }
  std::shuffle(cells.begin(), cells.end(), numbers);
  std::vector<SceneBox> boxes;
  for (int i = 0; i < count; ++i) {
    const int cell = cells[static_cast<std::size_t>(i)];
    const double edge = uniform(20, 80);
    const double mass = uniform(1, 20);
    const TVector3 jitter = Vector3(uniform(-9, 9), uniform(-9, 9), uniform(-9, 9));
    boxes.push_back({Vector3(edge, edge, edge),
                     AddVectors(Vector3((cell % 10 - 4.5) * 100, 200 + (cell / 100) * 100,
                                        (cell / 10 % 10 - 4.5) * 100),
                                jitter),
                     mass});
  }
  boxes.push_back(kFloor);
  return boxes;
}

std::vector<SceneBox> Demo() {
  return {{Vector3(100, 50, 50), Vector3(-200, 150, 0), 10.0},
          {Vector3(50, 50, 50), Vector3(-150, 50, 0), 5.0},
          kFloor};
}

struct StampScene {
  const char* Name;
  std::vector<SceneBox> Boxes;
};

class EngineStampTest : public EngineFixture, public ::testing::WithParamInterface<StampScene> {};

// The stamp's promise over real scenes as they land, settle and fall asleep, then are disturbed
// twice (a box placed high above the scene; a box of the bottom layer destroyed, so that what it
// carried falls) and settle again: whenever a step leaves the stamp as it was, every body's
// matrix is bit for bit what it was.
TEST_P(EngineStampTest, AnUnchangedStampMeansNoMatrixChanged) {
  const TVector3 min = Vector3(-10000, -10000, -10000), max = Vector3(10000, 10000, 10000);
  NewtonSetWorldSize(World, &min.x, &max.x);
  std::vector<PNewtonBody> bodies;
  for (const SceneBox& box : GetParam().Boxes) {
    bodies.push_back(AddBox(box.Size, box.Position, box.Mass, NewObject()));
  }
  const auto read = [&] {
    std::vector<TMatrix4> matrices;
    for (const PNewtonBody body : bodies) {
      matrices.push_back(MatrixOf(body));
    }
    return matrices;
  };
  // Steps until the stamp has kept its value for a second; false if that takes over a minute.
  const auto settle = [&] {
    std::vector<TMatrix4> last = read();
    int quiet = 0;
    for (int step = 0; step < 3600 && quiet < 60; ++step) {
      const std::uint64_t stamp = ext::NewtonWorldGetMotionStamp(World);
      Simulate(1);
      std::vector<TMatrix4> now = read();
      if (ext::NewtonWorldGetMotionStamp(World) != stamp) {
        quiet = 0;
      } else {
        ++quiet;
        for (std::size_t b = 0; b < bodies.size(); ++b) {
          if (!SameBytes(now[b], last[b])) {
            ADD_FAILURE() << "body " << b << " moved in a step that left the stamp";
            return false;
          }
        }
      }
      last = std::move(now);
    }
    return quiet == 60;
  };
  ASSERT_TRUE(settle());
  const std::uint64_t asleep = ext::NewtonWorldGetMotionStamp(World);
  NewtonBodySetMatrix(bodies.front(), At(0, 600, 0).data());
  ASSERT_NE(ext::NewtonWorldGetMotionStamp(World), asleep);
  ASSERT_TRUE(settle());
  NewtonDestroyBody(World, bodies[1]);
  bodies.erase(bodies.begin() + 1);
  ASSERT_TRUE(settle());
}

INSTANTIATE_TEST_SUITE_P(Scenes, EngineStampTest,
                         ::testing::Values(StampScene{"pile", Pile(120)},
                                           StampScene{"rain", Rain(120, 1)},
                                           StampScene{"demo", Demo()}),
                         [](const auto& scene) { return std::string(scene.param.Name); });

// Many poses at once are the numbers NewtonBodyGetMatrix gives one by one; nil, dead and
// foreign handles are skipped without an error, and their numbers left alone.
TEST_F(EngineFixture, StatsManyPosesReadAtOnceAreTheMatricesReadOneByOne) {
  const PNewtonBody floor = AddFloor();
  const PNewtonBody box = AddBox(Vector3(50, 50, 50), Vector3(0, 100, 0), 5.0, NewObject());
  const PNewtonBody gone = AddBox(Vector3(1, 1, 1), Vector3(0, 300, 0), 1.0, nullptr);
  // A turned box, so that rows and columns differ.
  TMatrix4 turned = At(0, 100, 0);
  turned.m[0][0] = turned.m[1][1] = std::cos(0.4);
  turned.m[0][1] = std::sin(0.4);
  turned.m[1][0] = -std::sin(0.4);
  NewtonBodySetMatrix(box, turned.data());
  Simulate(30);
  NewtonDestroyBody(World, gone);
  const std::vector<PNewtonBody> bodies = {box, nullptr, floor, gone,
                                           reinterpret_cast<PNewtonBody>(World)};
  std::vector<double> poses(bodies.size() * 12, -7.0);
  std::vector<std::uint8_t> read(bodies.size(), 9);
  EXPECT_EQ(ext::NewtonBodyGetPoses(bodies.data(), static_cast<int>(bodies.size()), poses.data(),
                                    read.data()),
            2);
  EXPECT_EQ(read, (std::vector<std::uint8_t>{1, 0, 1, 0, 0}));
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const double* pose = &poses[12 * i];
    if (read[i] == 0) {
      EXPECT_EQ(std::vector<double>(pose, pose + 12), std::vector<double>(12, -7.0));
      continue;
    }
    const TMatrix4 matrix = MatrixOf(bodies[i]);
    const double* m = matrix.data();
    std::vector<double> expected = {m[12], m[13], m[14]};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        expected.push_back(m[4 * c + r]);
      }
    }
    EXPECT_EQ(std::memcmp(expected.data(), pose, 12 * sizeof(double)), 0) << i;
  }

  EXPECT_EQ(ext::NewtonBodyGetPoses(nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(ErrorOf([&] { ext::NewtonBodyGetPoses(bodies.data(), -1, poses.data(), read.data()); }),
            "NewtonBodyGetPoses: count is -1 (must be 0 or more)");
  EXPECT_EQ(ErrorOf([&] { ext::NewtonBodyGetPoses(nullptr, 1, poses.data(), read.data()); }),
            "NewtonBodyGetPoses: bodies is null");
  EXPECT_EQ(ErrorOf([&] { ext::NewtonBodyGetPoses(bodies.data(), 1, nullptr, read.data()); }),
            "NewtonBodyGetPoses: pose output is null");
  EXPECT_EQ(ErrorOf([&] { ext::NewtonBodyGetPoses(bodies.data(), 1, poses.data(), nullptr); }),
            "NewtonBodyGetPoses: read output is null");
}

} // namespace
