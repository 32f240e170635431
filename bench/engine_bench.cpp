// Steps piles of 50-unit boxes on the demo floor through the engine layer and, on the same
// scene, through Bullet directly, and prints steps per second for both and the layer's cost.
//
// The layer runs as the framework uses it: every box's force callback finds its object through
// the user data, reads the mass from the engine and sets gravity times mass; its transform
// callback copies the new matrix into the object; the world has its box of +-10000. The raw
// scene is what a program on Bullet alone would write: world gravity, a box shape and a default
// motion state per body, the same material, damping, sleeping thresholds and broadphase, and
// the layer's contact solver and continuous collision. A third variant, "previous", is that raw
// program with Bullet's plain solver and no continuous collision: the settings before friction
// was made the same in every direction, heavy bodies were held up by light ones and fast
// bodies were swept. It shows what those fixes cost.
//
// Each is timed over 120 steps of 1/60 s in three phases of the pile: "falling" (every box in
// free flight, high above the floor), "contact" (a loose pile of staggered layers settling, every
// box awake and touching others) and "asleep" (columns resting on the floor, timed once every
// box has fallen asleep). The build and the first step are not timed: the layer hands new
// bodies to Bullet in its first step, where the raw program adds them while building. Time is the
// thread's CPU time, so other work on the shared machine does not count; each variant runs several
// times, interleaved, and the fastest run of each counts.
//
// Options: those of Google Benchmark, and --quick (one short run of each variant, see
// Register).
#include "engine/NewtonImport.h"
#include "util/Maths3D.h"

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include "engine/ContactSolver.h"
#include "engine/EngineRecords.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr double kStep = 1.0 / 60.0;
constexpr int kTimedSteps = 120;
constexpr double kBox = 50.0;
constexpr double kMass = 5.0;
constexpr double kGravity = 9.8;
// The engine layer's material and sleeping rules (see engine/NewtonImport.h).
constexpr double kContactFriction = 0.8;
constexpr double kAngularDamping = 0.2;
constexpr double kLinearSleep = 0.1;
constexpr double kAngularSleep = 0.05;

// A 50-unit cube's moments of inertia, as the framework computes them.
double BoxInertia(double mass) {
  return (kBox * kBox + kBox * kBox) * mass / 12;
}

enum class Phase { Falling, Contact, Asleep };
constexpr Phase kPhases[] = {Phase::Falling, Phase::Contact, Phase::Asleep};

const char* PhaseName(Phase phase) {
  switch (phase) {
  case Phase::Falling:
    return "falling";
  case Phase::Contact:
    return "contact";
  case Phase::Asleep:
    return "asleep";
  }
  return "?";
}

// Box centres: columns of ten on a grid with gaps of 0.5 between neighbours. For the contact
// phase every other layer is shifted by half a box in x, so each box comes to rest on two
// below it; for the falling phase the pile starts 3000 units up; for the asleep phase the
// columns stand straight, each box resting on the one below.
std::vector<TVector3> PilePositions(int count, Phase phase) {
  const int layers = 10;
  const int perLayer = count / layers;
  const int rowLength = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(perLayer))));
  const double pitch = kBox + 0.5;
  const double lift = phase == Phase::Falling ? 3000.0 : 0.0;
  std::vector<TVector3> positions;
  for (int layer = 0; layer < layers; ++layer) {
    const double shift = phase == Phase::Asleep ? 0.0 : (layer % 2) * pitch / 2;
    const double y = phase == Phase::Asleep ? -0.75 + kBox / 2 + layer * kBox
                                            : -0.75 + kBox / 2 + 0.25 + layer * pitch + lift;
    for (int i = 0; i < perLayer; ++i) {
      positions.push_back(Vector3((i % rowLength) * pitch + shift - rowLength * pitch / 2, y,
                                  (i / rowLength) * pitch - rowLength * pitch / 2));
    }
  }
  return positions;
}

// ---- through the engine layer ----------------------------------------------------------------

struct PileObject {
  TVector3 Gravity{0.0, -kGravity, 0.0};
  TMatrix4 Matrix = IdentityMatrix;
  int Moves = 0; // transform callbacks so far
};

void ApplyGravity(PNewtonBody body) {
  auto* object = static_cast<PileObject*>(NewtonBodyGetUserData(body));
  if (object == nullptr) {
    return;
  }
  double mass, ixx, iyy, izz;
  NewtonBodyGetMassMatrix(body, &mass, &ixx, &iyy, &izz);
  const TVector3 force = ScaleVector(object->Gravity, mass);
  NewtonBodySetForce(body, &force.x);
}

void CopyMatrix(PNewtonBody body, const double* matrix) {
  auto* object = static_cast<PileObject*>(NewtonBodyGetUserData(body));
  if (object != nullptr) {
    std::copy(matrix, matrix + 16, object->Matrix.data());
    ++object->Moves;
  }
}

class LayerPile {
public:
  LayerPile(int count, Phase phase) : World(NewtonCreate(nullptr, nullptr)) {
    const TVector3 min = Vector3(-10000, -10000, -10000), max = Vector3(10000, 10000, 10000);
    NewtonSetWorldSize(World, &min.x, &max.x);
    AddBox(Vector3(10000000, 0.5, 10000000), Vector3(0, -1, 0), 0.0, nullptr);
    const std::vector<TVector3> positions = PilePositions(count, phase);
    Objects.resize(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
      AddBox(Vector3(kBox, kBox, kBox), positions[i], kMass, &Objects[i]);
    }
  }
  ~LayerPile() { NewtonDestroy(World); }
  LayerPile(const LayerPile&) = delete;
  LayerPile& operator=(const LayerPile&) = delete;

  void Step() { NewtonUpdate(World, kStep); }
  double Height() const { return Objects.back().Matrix.m[3][1]; }
  // Every box asleep: none moved in the last step.
  bool Asleep() {
    int before = 0;
    for (const PileObject& object : Objects) {
      before += object.Moves;
    }
    Step();
    int after = 0;
    for (const PileObject& object : Objects) {
      after += object.Moves;
    }
    return after == before;
  }

private:
  void AddBox(const TVector3& size, const TVector3& position, double mass, PileObject* object) {
    PNewtonCollision box = NewtonCreateBox(World, size.x, size.y, size.z, nullptr);
    PNewtonBody body = NewtonCreateBody(World, box);
    NewtonBodySetTransformCallback(body, CopyMatrix);
    NewtonBodySetForceAndTorqueCallback(body, ApplyGravity);
    const double i = BoxInertia(mass);
    NewtonBodySetMassMatrix(body, mass, i, i, i);
    TMatrix4 matrix = IdentityMatrix;
    SetMatrixPosition(matrix, position);
    NewtonBodySetMatrix(body, matrix.data());
    NewtonBodySetUserData(body, object);
    NewtonReleaseCollision(World, box);
  }

  PNewtonWorld World;
  std::vector<PileObject> Objects;
};

// ---- through Bullet alone --------------------------------------------------------------------

// Settings: the layer's (its contact solver and continuous collision) or the previous ones.
enum class Settings { Layer, Previous };

template <Settings Chosen> class RawPile {
public:
  RawPile(int count, Phase phase)
      : Solver(Chosen == Settings::Layer ? std::make_unique<engine::ContactSolver>()
                                         : std::make_unique<btSequentialImpulseConstraintSolver>()),
        Dispatcher(&Configuration), World(&Dispatcher, &Broadphase, Solver.get(), &Configuration) {
    World.setGravity(btVector3(0, -kGravity, 0));
    Add(btVector3(5000000, 0.25, 5000000), btVector3(0, -1, 0), 0.0);
    for (const TVector3& p : PilePositions(count, phase)) {
      Add(btVector3(kBox / 2, kBox / 2, kBox / 2), btVector3(p.x, p.y, p.z), kMass);
    }
  }
  ~RawPile() {
    for (auto& body : Bodies) {
      World.removeRigidBody(body.get());
    }
  }
  RawPile(const RawPile&) = delete;
  RawPile& operator=(const RawPile&) = delete;

  void Step() { World.stepSimulation(kStep, 0, kStep); }
  double Height() const { return Bodies.back()->getWorldTransform().getOrigin().y(); }
  bool Asleep() {
    Step();
    return std::none_of(Bodies.begin(), Bodies.end(), [](const auto& b) { return b->isActive(); });
  }

private:
  // Each body gets its own shape, as each of the framework's cubes makes its own collision.
  void Add(const btVector3& halfExtents, const btVector3& position, double mass) {
    Shapes.push_back(std::make_unique<btBoxShape>(halfExtents));
    btCollisionShape* shape = Shapes.back().get();
    const double i = BoxInertia(mass);
    const btVector3 inertia(i, i, i);
    States.push_back(
        std::make_unique<btDefaultMotionState>(btTransform(btQuaternion::getIdentity(), position)));
    btRigidBody::btRigidBodyConstructionInfo info(mass, States.back().get(), shape, inertia);
    info.m_friction = std::sqrt(kContactFriction);
    info.m_restitution = 0.0;
    info.m_angularDamping = kAngularDamping;
    info.m_linearSleepingThreshold = kLinearSleep;
    info.m_angularSleepingThreshold = kAngularSleep;
    Bodies.push_back(std::make_unique<btRigidBody>(info));
    if (Chosen == Settings::Layer) {
      engine::SetContinuousCollision(*Bodies.back(), halfExtents);
    }
    World.addRigidBody(Bodies.back().get());
  }

  // With the layer's settings, the layer's solver (Bullet's, with Coulomb's limit kept for
  // unloaded contacts and more iterations for widely differing masses), so that both variants
  // simulate the same thing.
  std::unique_ptr<btSequentialImpulseConstraintSolver> Solver;
  btDefaultCollisionConfiguration Configuration;
  btCollisionDispatcher Dispatcher;
  btDbvtBroadphase Broadphase;
  btDiscreteDynamicsWorld World;
  std::vector<std::unique_ptr<btBoxShape>> Shapes;
  std::vector<std::unique_ptr<btDefaultMotionState>> States;
  std::vector<std::unique_ptr<btRigidBody>> Bodies;
};

// ---- runs and summary ------------------------------------------------------------------------

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Fastest seconds per step seen, and the last box's height after the timed steps, by variant,
// phase and pile size. Equal heights show that both ran the very same simulation.
using RunKey = std::tuple<std::string, Phase, int>;
std::map<RunKey, double> g_best;
std::map<RunKey, double> g_height;
bool g_settled = true;

// Steps until every box is asleep (at most a minute of simulated time).
template <class Pile> void Settle(Pile& pile) {
  for (int step = 0; step < 3600; ++step) {
    if (pile.Asleep()) {
      return;
    }
  }
  g_settled = false;
}

// The timed steps, kept out of line so that callgrind can count them alone
// (--toggle-collect='*TimedSteps*').
template <class Pile> [[gnu::noinline]] void TimedSteps(Pile& pile) {
  for (int i = 0; i < kTimedSteps; ++i) {
    pile.Step();
  }
}

template <class Pile> void StepPile(benchmark::State& state, const std::string& variant) {
  const int count = static_cast<int>(state.range(0));
  const Phase phase = kPhases[state.range(1)];
  for (auto _ : state) {
    Pile pile(count, phase);
    pile.Step();
    if (phase == Phase::Asleep) {
      Settle(pile);
    }
    const double start = ThreadSeconds();
    TimedSteps(pile);
    const double elapsed = ThreadSeconds() - start;
    state.SetIterationTime(elapsed);
    // Kept, so the steps cannot be optimised away. (Google Benchmark 1.7's DoNotOptimize
    // mixes up registers for a double with GCC 12 here, so it is not used.)
    const RunKey key{variant, phase, count};
    g_height[key] = pile.Height();
    double& best = g_best.try_emplace(key, std::numeric_limits<double>::max()).first->second;
    best = std::min(best, elapsed / kTimedSteps);
  }
  state.counters["steps_per_s"] =
      benchmark::Counter(kTimedSteps, benchmark::Counter::kIsIterationInvariantRate);
}

// Registers one variant for a pile size and phase.
template <class Pile>
void Add(const char* name, const char* variant, int count, int phase, int iterations) {
  benchmark::RegisterBenchmark(name, [variant](benchmark::State& s) { StepPile<Pile>(s, variant); })
      ->Args({count, phase})
      ->ArgNames({"boxes", "phase"})
      ->Iterations(iterations)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

// `quick`: one pile of 1,000 boxes per variant and phase, once; short enough to run under
// callgrind and compare instruction counts (see TimedSteps). The previous settings run in the
// contact phase only.
void Register(bool quick) {
  for (const int count : {1000, 5000}) {
    if (quick && count != 1000) {
      continue;
    }
    const int iterations = quick ? 1 : count == 1000 ? 3 : 1;
    const int rounds = quick ? 1 : count == 1000 ? 7 : 5;
    for (int phase = 0; phase < 3; ++phase) {
      for (int round = 0; round < rounds; ++round) {
        Add<LayerPile>("EngineLayerPile", "layer", count, phase, iterations);
        Add<RawPile<Settings::Layer>>("RawBulletPile", "raw", count, phase, iterations);
        if (kPhases[phase] == Phase::Contact) {
          Add<RawPile<Settings::Previous>>("RawBulletPilePreviousSettings", "previous", count,
                                           phase, iterations);
        }
      }
    }
  }
}

void PrintSummary() {
  std::printf("\n%-8s %-8s %18s %18s %10s\n", "boxes", "phase", "layer steps/s",
              "raw Bullet steps/s", "layer/raw");
  bool same = true;
  for (const int count : {1000, 5000}) {
    for (const Phase phase : kPhases) {
      const auto layer = g_best.find({"layer", phase, count});
      const auto raw = g_best.find({"raw", phase, count});
      if (layer == g_best.end() || raw == g_best.end()) {
        continue;
      }
      const double ratio = layer->second / raw->second;
      std::printf("%-8d %-8s %18.1f %18.1f %9.3fx  (layer costs %+.1f%%)\n", count,
                  PhaseName(phase), 1.0 / layer->second, 1.0 / raw->second, ratio,
                  (ratio - 1.0) * 100.0);
      same = same && g_height[{"layer", phase, count}] == g_height[{"raw", phase, count}];
    }
  }
  std::printf("same simulation in both (last box's height identical): %s\n", same ? "yes" : "NO");
  if (!g_settled) {
    std::printf("NOTE: a pile of the asleep phase did not fall asleep within a minute\n");
  }

  // The fixes' own cost: raw Bullet with the layer's settings against the previous settings.
  std::printf("\n%-8s %18s %22s %10s\n", "boxes", "raw steps/s", "previous settings s/s",
              "raw/prev");
  for (const int count : {1000, 5000}) {
    const auto raw = g_best.find({"raw", Phase::Contact, count});
    const auto previous = g_best.find({"previous", Phase::Contact, count});
    if (raw == g_best.end() || previous == g_best.end()) {
      continue;
    }
    const double ratio = raw->second / previous->second;
    std::printf("%-8d %18.1f %22.1f %9.3fx  (the fixes cost %+.1f%%, contact phase)\n", count,
                1.0 / raw->second, 1.0 / previous->second, ratio, (ratio - 1.0) * 100.0);
  }
}

} // namespace

int main(int argc, char** argv) {
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--quick") {
      quick = true;
      std::copy(argv + i + 1, argv + argc, argv + i);
      --argc;
      break;
    }
  }
  Register(quick);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
