// What the benchmark programs share beside Google Benchmark itself: the --quick option, the
// registration of a run timed by itself and the instruction counts of --count under callgrind.
#pragma once

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace benchsupport {

// Takes --quick out of the arguments (so that Google Benchmark does not see it) and says
// whether it was there.
inline bool TakeQuickOption(int& argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--quick") {
      std::copy(argv + i + 1, argv + argc, argv + i);
      --argc;
      return true;
    }
  }
  return false;
}

// Hands the remaining arguments to Google Benchmark and runs what was registered; false, after
// Google Benchmark's message, when an argument is not one of its own.
inline bool RunRegistered(int& argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return false;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return true;
}

// A run with these arguments, timed by the run itself (manual time), shown in milliseconds.
template <class Run>
void RegisterTimedRun(const char* name, Run run, const std::vector<std::int64_t>& args,
                      const std::vector<std::string>& argNames, int iterations = 1) {
  benchmark::RegisterBenchmark(name, std::move(run))
      ->Args(args)
      ->ArgNames(argNames)
      ->Iterations(iterations)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

// One run of a pile of `count` cubes in `phase`.
template <class Run>
void RegisterPileRun(const char* name, Run run, int count, int phase, int iterations) {
  RegisterTimedRun(name, std::move(run), {count, phase}, {"boxes", "phase"}, iterations);
}

// --count: true when the program runs under valgrind; otherwise false after a line on standard
// error that names the script to run it with (bench/<script>).
inline bool CountingUnderCallgrind(const char* program, const char* script) {
  if (RUNNING_ON_VALGRIND != 0) {
    return true;
  }
  std::fprintf(stderr, "%s --count counts nothing outside callgrind; run bench/%s\n", program,
               script);
  return false;
}

// Counts one kind of work alone: instrumented only while it runs, and dumped as a profile of
// that name (callgrind then starts counting from zero). The program runs under callgrind with
// --instr-atstart=no (the scripts bench/*_instructions start it so).
template <class Run> void Counted(const std::string& name, Run work) {
  CALLGRIND_ZERO_STATS;
  CALLGRIND_START_INSTRUMENTATION;
  work();
  CALLGRIND_STOP_INSTRUMENTATION;
  CALLGRIND_DUMP_STATS_AT(name.c_str());
}

} // namespace benchsupport
