// The timing of a world's step by phase (NewtonProfile.h). Only the engine's own sources include
// this header.
#pragma once

#include "engine/NewtonProfile.h"

#include <chrono>
#include <cstdint>

namespace engine {

// Times one step as a run of laps: each Lap gives the time since the previous mark (Start or
// Lap) to the phase named, so the phases share out the whole time from Start to the last Lap
// and add up to it exactly. A pass of a phase marks the end of what ran before it (Other) as it
// starts and its own end as it finishes.
class StepProfiler {
public:
  void Start() {
    Record.TotalNs = 0;
    for (std::int64_t& ns : Record.PhaseNs) {
      ns = 0;
    }
    Record.StartNs = Last = Now();
  }

  void Lap(ext::NewtonStepPhase phase) {
    const std::int64_t now = Now();
    Record.PhaseNs[static_cast<int>(phase)] += now - Last;
    Last = now;
  }

  // The step's times once its last Lap is made; Step is left for the caller.
  const ext::NewtonStepProfile& Finish() {
    Record.TotalNs = Last - Record.StartNs;
    return Record;
  }

private:
  static std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  ext::NewtonStepProfile Record;
  std::int64_t Last = 0;
};

} // namespace engine
