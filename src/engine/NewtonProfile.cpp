// Extension of the engine layer, not one of the 20 (NewtonProfile.h): switching the timing of a
// world's steps and reading it. The timing itself is done by the step (NewtonImport_World.cpp).
#include "engine/NewtonProfile.h"

#include "engine/detail/EngineChecks.h"

#include <string>

using namespace engine;

namespace ext {

// Switches a world's step timing on and off, hands out the last recorded step and names the
// phases. Two fields of the world carry it: Profiling, the switch, and LastProfile, the record, in
// which a Step of 0 stands for no record. A phase value outside the enum matches no case and ends
// in Fail.
const char* NewtonStepPhaseName(NewtonStepPhase phase) {
  switch (phase) {
  case NewtonStepPhase::BroadPhase:
    return "broad_phase";
  case NewtonStepPhase::NarrowPhase:
    return "narrow_phase";
  case NewtonStepPhase::Solver:
    return "solver";
  case NewtonStepPhase::Integration:
    return "integration";
  case NewtonStepPhase::Callbacks:
    return "callbacks";
  case NewtonStepPhase::Other:
    return "other";
  }
  Fail("NewtonStepPhaseName", "phase " + std::to_string(static_cast<int>(phase)) +
                                  " is not a step phase (0 to " +
                                  std::to_string(kNewtonStepPhaseCount - 1) + ")");
}

void NewtonWorldSetProfiling(PNewtonWorld world, int on) {
  constexpr const char* fn = "NewtonWorldSetProfiling";
  World* w = CheckWorld(fn, world);
  if (on != 0 && on != 1) {
    Fail(fn, "on is " + std::to_string(on) + " (must be 0 or 1)");
  }
  // Only the change from off to on clears the record; switching on again keeps the last one and
  // its count. The cleared record has Step 0, which makes NewtonWorldGetStepProfile return 0.
  if (on == 1 && !w->Profiling) {
    w->LastProfile = NewtonStepProfile{};
  }
  w->Profiling = on == 1;
}

int NewtonWorldGetProfiling(PNewtonWorld world) {
  return CheckWorld("NewtonWorldGetProfiling", world)->Profiling ? 1 : 0;
}

int NewtonWorldGetStepProfile(PNewtonWorld world, NewtonStepProfile* profile) {
  constexpr const char* fn = "NewtonWorldGetStepProfile";
  const World* w = CheckWorld(fn, world);
  CheckPointer(fn, "profile output", profile);
  if (w->LastProfile.Step == 0) {
    return 0;
  }
  *profile = w->LastProfile;
  return 1;
}

} // namespace ext
