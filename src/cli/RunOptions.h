// The options of testapp-run and their parsing (CLI11). Every check that needs no scene is made
// here; the scene text, the nudged object's name and the files are checked by the runner.
#pragma once

#include "compare/Divergence.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace cli {

enum class TFormat { Table, Csv, Json };

struct TRunOptions {
  std::string Scene = "demo";
  std::optional<double> Seconds;      // frame time fed to the manager, in seconds
  std::optional<std::uint64_t> Steps; // engine steps per world
  int Worlds = 1;
  std::vector<double> StepTimes;   // one per world: the real time one engine step stands for
  std::vector<double> EngineSteps; // one per world: the simulated time of one engine step
  std::optional<std::string> NudgeName;
  double NudgeDx = 0.0;
  // With several worlds: the distance from world 1 (units) that a body's divergence must pass.
  double Tolerance = compare::kDefaultTolerance;
  int Threads = 1;
  std::uint64_t Every = 60;
  TFormat Format = TFormat::Csv;
  std::string Out;  // empty: standard output
  int LogLevel = 3; // framework feedback at or above this goes to stderr; 5: none
  bool Progress = false;
  std::string Record;
  std::string Save; // --save: the scene file of world 1 after the last step
  std::string Compare;
  bool CheckDeterminism = false;
  double Fps = 60.0;
  // --profile: the phases of each step (engine/NewtonProfile.h) in the rows and summary.
  bool Profile = false;
  std::string Trace; // --trace: every step's phases as Chrome trace events
};

// The run's length when neither --seconds nor --steps is given.
inline constexpr double kDefaultSeconds = 10.0;
// A world's StepTime when neither --step-time nor --dt says: the window's, one engine step per
// 1/60 s.
inline constexpr double kDefaultStepTime = 1.0 / 60.0;
// A world's engine step when --dt does not say: the framework's.
inline constexpr double kDefaultEngineStep = 1.0 / 60.0;

// What the runner knows of its console: where stdout and stderr go.
struct TConsole {
  std::ostream& Out;
  std::ostream& Err;
  bool OutIsTerminal = false;
  bool ErrIsTerminal = false;
};

// Parses the arguments (without the program name). Returns std::nullopt after printing help or
// the version (exit status 0) or an error (exit status 2); the status is put in exitStatus.
std::optional<TRunOptions> ParseRunOptions(const std::vector<std::string>& arguments,
                                           TConsole& console, int& exitStatus);

} // namespace cli
