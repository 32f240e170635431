/*
 * Fills in the counts of one world and adds up the time its steps take between two refreshes.
 * CountWorld walks the engine's bodies with a callback that can only count into thread-local
 * variables, so they are zeroed before each walk and copied out after it. TStepTimes works apart
 * from that: FrameReached sets a mark before physics, each StepFinished books the time since the
 * mark and moves it on, and MeanMs divides the sums until Clear restarts them.
 */
#include "workbench/WorldStats.h"

#include "engine/NewtonImport.h"
#include "engine/NewtonStats.h"
#include "physics/Newton_Main.h"

#include <limits>
#include <string>

namespace {

// Counts the bodies a world query visits; the engine's iterator takes no context.
thread_local int CountedBodies = 0;
thread_local int CountedAwake = 0;
void CountBody(PNewtonBody Body) {
  ++CountedBodies;
  CountedAwake += ext::NewtonBodyGetAwake(Body);
}

} // namespace

void CountWorld(const TNewtonWorld& World, TWorldStats& Stats) {
  Stats.Name = QString::fromStdU16String(std::u16string(World.Name.view()));
  Stats.Bodies = Stats.Awake = Stats.Contacts = 0;
  Stats.Steps = World.StepCount;
  Stats.SimulatedSeconds = World.SimulatedTime;
  // Name, steps and time are already set, so a world without an engine world still shows them,
  // with zero counts.
  if (World.EngineWorld == nullptr) {
    return;
  }
  try {
    const double inf = std::numeric_limits<double>::infinity();
    const double low[3] = {-inf, -inf, -inf};
    const double high[3] = {inf, inf, inf};
    CountedBodies = CountedAwake = 0;
    NewtonWorldForEachBodyInAABBDo(World.EngineWorld, low, high, &CountBody);
    Stats.Bodies = CountedBodies;
    Stats.Awake = CountedAwake;
    Stats.Contacts = ext::NewtonWorldGetContactCount(World.EngineWorld);
  } catch (...) {
    Stats.Bodies = Stats.Awake = Stats.Contacts = 0;
  }
}

void TStepTimes::MarkStepStart() {
  LastMark = std::chrono::steady_clock::now();
}

void TStepTimes::StepFinished(std::int32_t WorldIndex) {
  // Measured from the previous step's end, or from the mark before the manager's update: the
  // worlds are stepped one after the other.
  const auto now = std::chrono::steady_clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - LastMark).count();
  // The mark moves on even when the index is out of range, so that step's time is not charged to
  // the next world.
  LastMark = now;
  if (WorldIndex >= 0 && static_cast<std::size_t>(WorldIndex) < kMaxWorlds) {
    PendingMs[static_cast<std::size_t>(WorldIndex)] += ms;
    ++PendingSteps[static_cast<std::size_t>(WorldIndex)];
  }
}

bool TStepTimes::MeanMs(std::size_t WorldIndex, double& Ms) const {
  if (WorldIndex >= kMaxWorlds || PendingSteps[WorldIndex] == 0) {
    return false;
  }
  Ms = PendingMs[WorldIndex] / PendingSteps[WorldIndex];
  return true;
}

void TStepTimes::Clear() {
  PendingMs.fill(0.0);
  PendingSteps.fill(0);
}

void TStepTimes::FrameReached(TFramePoint Point) {
  if (Point == TFramePoint::BeforePhysics) {
    MarkStepStart();
  }
}
