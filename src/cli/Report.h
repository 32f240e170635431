// The runner's report: a row per world every N steps, a summary per world and the verdict of
// a comparison, as a table, CSV or JSON.
#pragma once

#include "cli/RunOptions.h"
#include "cli/WorldState.h"
#include "engine/NewtonProfile.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

// Milliseconds by phase of a step (ext::NewtonStepPhase order).
using TPhaseMs = std::array<double, ext::kNewtonStepPhaseCount>;

// A row's divergence from world 1 at equal simulated time (see compare/Divergence.h): worlds
// 2..K of a run of several worlds.
struct TRowDivergence {
  std::uint64_t ReferenceStep = 0;
  double MaxDistance = 0.0, MeanDistance = 0.0;
  double MaxAngle = 0.0, MeanAngle = 0.0;
  std::optional<std::string> WorstBody; // none when no body was in both worlds
};

struct TRow {
  int World = 0; // from 1
  std::uint64_t Step = 0;
  double Time = 0.0; // simulated seconds
  double WallMs = 0.0;
  double CpuMs = 0.0;
  TStateMeasure State;
  std::uint64_t Hash = 0;
  // Empty for world 1, and for a row whose world-1 state the run did not reach.
  std::optional<TRowDivergence> Divergence;
  TPhaseMs PhaseMs{}; // with --profile: the step's phases
};

struct TSummary {
  int World = 0;
  std::string Name;
  double StepTime = 0.0;
  double EngineStep = 0.0; // the simulated time of one step
  std::size_t Bodies = 0;
  std::uint64_t Steps = 0;
  double MinMs = 0.0, MedianMs = 0.0, P95Ms = 0.0, MaxMs = 0.0;
  double StepsPerSecond = 0.0;
  double RealTimeFactor = 0.0;
  std::optional<std::uint64_t> AsleepAt; // all bodies asleep from this step to the end
  double EnergyDrift = 0.0;              // final minus initial kinetic + potential energy
  std::uint64_t FinalHash = 0;
  // With several worlds: the first step whose hash differs from world 1's at the same step.
  bool ComparedWithWorld1 = false;
  std::optional<std::uint64_t> DiffersFromWorld1At;
  // With several worlds, worlds 2..K: the first step whose largest distance from world 1
  // passed the tolerance, its body and that distance.
  std::optional<std::uint64_t> PassesToleranceAt;
  std::string PassesToleranceBody;
  double PassesToleranceDistance = 0.0;
  TPhaseMs MeanPhaseMs{}; // with --profile: each phase's mean ms per step
};

struct TBodyDifference {
  std::string Name;
  double Dx = 0.0, Dy = 0.0, Dz = 0.0;
  double Distance = 0.0;
  double Angle = 0.0; // radians
};

struct TDivergence {
  int World = 0; // from 1
  std::uint64_t Step = 0;
  double Time = 0.0; // simulated seconds at the end of the step
  std::vector<TBodyDifference> Bodies;
  std::string Note;
};

struct TVerdict {
  std::string What; // "comparison with FILE" or "determinism check"
  std::uint64_t StepsCompared = 0;
  std::vector<TDivergence> Divergences;
  std::vector<std::string> Notes;
  bool Passed() const { return Divergences.empty(); }
};

std::string HexHash(std::uint64_t hash);

class TReport {
public:
  // divergenceColumns: rows and summaries carry the divergence from world 1 (several worlds).
  // phaseColumns: rows carry their step's phases and summaries the phases' means, last.
  TReport(TFormat reportFormat, std::ostream& stream, nlohmann::json header,
          bool divergenceColumns = false, bool phaseColumns = false);
  void Row(const TRow& row);
  void Summaries(const std::vector<TSummary>& summaries);
  void Verdict(const TVerdict& verdict);
  // Writes what is still held (the JSON document).
  void Finish();

private:
  // The summary's divergence columns (tolerance, first crossing) as table text and CSV fields.
  std::string SummaryTable(const TSummary& summary) const;
  std::string SummaryCsv(const TSummary& summary) const;

  TFormat Format;
  std::ostream& Out;
  nlohmann::json Document;
  bool Divergence = false;
  bool Phases = false;
  bool RowHeaderDone = false;
};

} // namespace cli
