// Writing the runner's trace, one event at a time, so that a long run holds none of it in memory.
#include "cli/Trace.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace cli {
namespace {

// Streams a JSON document to a borrowed FILE: the constructor writes the head and the naming
// events, each Step appends one enclosing event and its phases, and Finish closes the array and
// reports errors. Every event passes through Event, whose First flag places the commas. Finish
// must come last and once, because it writes the closing brackets.
constexpr int kProcess = 1;

// Keeps fractions of a microsecond: 1500 ns gives 1.5.
double Microseconds(std::int64_t ns) {
  return static_cast<double>(ns) / 1000.0;
}

nlohmann::json Complete(const char* name, const char* category, double ts, double dur, int world,
                        std::uint64_t step) {
  return {{"name", name}, {"cat", category}, {"ph", "X"},    {"ts", ts},
          {"dur", dur},   {"pid", kProcess}, {"tid", world}, {"args", {{"step", step}}}};
}

} // namespace

TTraceWriter::TTraceWriter(std::FILE* file, const std::string& processName,
                           const std::vector<std::string>& worldNames)
    : File(file), ZeroNs(std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count()) {
  std::fputs("{\"displayTimeUnit\":\"ms\",\"traceEvents\":[", File);
  Event(nlohmann::json{
      {"name", "process_name"}, {"ph", "M"}, {"pid", kProcess}, {"args", {{"name", processName}}}}
            .dump());
  for (std::size_t i = 0; i < worldNames.size(); ++i) {
    const int world = static_cast<int>(i) + 1;
    Event(nlohmann::json{{"name", "thread_name"},
                         {"ph", "M"},
                         {"pid", kProcess},
                         {"tid", world},
                         {"args", {{"name", worldNames[i]}}}}
              .dump());
    Event(nlohmann::json{{"name", "thread_sort_index"},
                         {"ph", "M"},
                         {"pid", kProcess},
                         {"tid", world},
                         {"args", {{"sort_index", world}}}}
              .dump());
  }
}

void TTraceWriter::Step(int world, std::uint64_t step, const ext::NewtonStepProfile& profile) {
  // StartNs has to be a steady clock reading like ZeroNs, or the difference means nothing.
  const std::int64_t start = profile.StartNs - ZeroNs;
  Event(Complete("step", "step", Microseconds(start), Microseconds(profile.TotalNs), world, step)
            .dump());
  std::int64_t at = start;
  for (int i = 0; i < ext::kNewtonStepPhaseCount; ++i) {
    const auto phase = static_cast<ext::NewtonStepPhase>(i);
    Event(Complete(ext::NewtonStepPhaseName(phase), "phase", Microseconds(at),
                   Microseconds(profile.PhaseNs[i]), world, step)
              .dump());
    // Phases of 3000 and 5000 ns start 0 and 3 microseconds into the step.
    at += profile.PhaseNs[i];
  }
}

void TTraceWriter::Event(const std::string& text) {
  // The comma goes before every event but the first, since JSON forbids one after the last
  // element.
  std::fputs(First ? "\n" : ",\n", File);
  std::fputs(text.c_str(), File);
  First = false;
}

bool TTraceWriter::Finish() {
  std::fputs("\n]}\n", File);
  // Earlier fputs results are ignored; the stream's error flag remembers those failures, and the
  // flush catches what was still buffered.
  return std::fflush(File) == 0 && std::ferror(File) == 0;
}

} // namespace cli
