// The pile scene that the engine benchmarks share: piles of 50-unit cubes (mass 5) on the demo
// floor in three phases, the pile built through the engine layer as the framework uses it, and
// the timing helpers.
//
// Phases: "falling" (every box in free flight, high above the floor), "contact" (a loose pile of
// staggered layers settling, every box awake and touching others) and "asleep" (columns resting
// on the floor, timed once every box has fallen asleep).
#pragma once

#include "engine/NewtonImport.h"
#include "support/EngineCallbacks.h"
#include "util/Maths3D.h"

#include <vector>

namespace pile {

constexpr double kStep = 1.0 / 60.0;
constexpr int kTimedSteps = 120;
constexpr double kBox = 50.0;
constexpr double kMass = 5.0;
using testsupport::kGravity;
// The engine layer's material and sleeping rules (see docs/engine.md).
constexpr double kContactFriction = 0.8;
constexpr double kAngularDamping = 0.2;
constexpr double kLinearSleep = 0.005 * kBox; // 0.5% of the edge per second
constexpr double kAngularSleep = 0.05;
constexpr double kSleepSeconds = 1.0;
// The floor: a static box this wide and deep, its top at y = -0.75.
constexpr double kFloorWidth = 10000000.0;
constexpr double kFloorThickness = 0.5;
constexpr double kFloorCentreY = -1.0;

// A 50-unit cube's moments of inertia, as the framework computes them.
constexpr double BoxInertia(double mass) {
  return (kBox * kBox + kBox * kBox) * mass / 12;
}

enum class Phase { Falling, Contact, Asleep };
// What the pile is made of: 50-unit cubes, or balls 50 across (mass 5 either way).
enum class Shape { Box, Ball };
inline constexpr Phase kPhases[] = {Phase::Falling, Phase::Contact, Phase::Asleep};

const char* PhaseName(Phase phase);

// Box centres: columns of ten on a grid with gaps of 0.5 between neighbours. For the contact
// phase every other layer is shifted by half a box in x, so each box comes to rest on two
// below it; for the falling phase the pile starts 3000 units up; for the asleep phase the
// columns stand straight, each box resting on the one below.
std::vector<TVector3> PilePositions(int count, Phase phase);

// The pile through the engine layer, in a world of its own (the world has its box of +-10000,
// the floor comes first). Every box has the callbacks of the engine's tests
// (support/EngineCallbacks.h): the force callback finds its object through the user data, reads
// the mass from the engine and sets gravity times mass; the transform callback copies the new
// matrix into the object.
class LayerPile {
public:
  LayerPile(int count, Phase phase, Shape shape = Shape::Box);
  ~LayerPile();
  LayerPile(const LayerPile&) = delete;
  LayerPile& operator=(const LayerPile&) = delete;

  void Step();
  double Height() const { return Objects.back().Matrix.m[3][1]; }
  // Steps once; true when every box is asleep (none moved in that step).
  bool Asleep();
  // Every body's matrix as the engine has it, the floor's first, in creation order.
  std::vector<TMatrix4> Matrices() const;
  PNewtonWorld EngineWorld() const { return World; }

private:
  void AddBox(const TVector3& size, const TVector3& position, double mass,
              testsupport::TGravityObject* object);
  void AddBall(const TVector3& position, testsupport::TGravityObject* object);
  // A body on the shape (the body takes over the caller's reference) with equal moments.
  void AddBody(PNewtonCollision shape, const TVector3& position, double mass, double inertia,
               testsupport::TGravityObject* object);

  PNewtonWorld World;
  std::vector<PNewtonBody> Bodies;
  std::vector<testsupport::TGravityObject> Objects;
};

// Steps until every box is asleep, at most a minute of simulated time; false if that was not
// enough.
template <class Pile> bool Settle(Pile& pile) {
  for (int step = 0; step < 3600; ++step) {
    if (pile.Asleep()) {
      return true;
    }
  }
  return false;
}

// The timed steps, kept out of line so that callgrind can count them alone
// (--toggle-collect='*TimedSteps*').
template <class Pile> [[gnu::noinline]] void TimedSteps(Pile& pile) {
  for (int i = 0; i < kTimedSteps; ++i) {
    pile.Step();
  }
}

// The calling thread's CPU time in seconds: other work on a shared machine does not count.
double ThreadSeconds();

} // namespace pile
