// The runner's trace (--trace FILE): every step of every world as Chrome trace events, the
// format Perfetto (ui.perfetto.dev) and chromium's about:tracing open. One "step" event per step
// encloses one event per phase of the step (engine/NewtonProfile.h); each world is a thread of
// its own, named after it.
#pragma once

#include "engine/NewtonProfile.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace cli {

class TTraceWriter {
public:
  // Starts the document in file (not owned) with the process's and the worlds' names (world k
  // is thread k, from 1). Times are given from now on.
  TTraceWriter(std::FILE* file, const std::string& processName,
               const std::vector<std::string>& worldNames);
  TTraceWriter(const TTraceWriter&) = delete;
  TTraceWriter& operator=(const TTraceWriter&) = delete;

  // The step's event and its phases', laid end to end from the step's start in the order of
  // NewtonStepPhase, each as long as the phase took in all (a phase runs in several pieces of a
  // step). Times in microseconds since the writer was made.
  void Step(int world, std::uint64_t step, const ext::NewtonStepProfile& profile);
  // Ends the document; false when the file could not be written.
  bool Finish();

private:
  void Event(const std::string& text);

  std::FILE* File;
  std::int64_t ZeroNs;
  bool First = true;
};

} // namespace cli
