// The runner's report: a row per world every N steps, a summary per world and the verdict of
// a comparison, as a table, CSV or JSON.
#pragma once

#include "cli/RunOptions.h"
#include "cli/WorldState.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

struct TRow {
  int World = 0; // from 1
  std::uint64_t Step = 0;
  double Time = 0.0; // simulated seconds
  double WallMs = 0.0;
  double CpuMs = 0.0;
  TStateMeasure State;
  std::uint64_t Hash = 0;
};

struct TSummary {
  int World = 0;
  std::string Name;
  double StepTime = 0.0;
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
  TReport(TFormat reportFormat, std::ostream& stream, nlohmann::json header);
  void Row(const TRow& row);
  void Summaries(const std::vector<TSummary>& summaries);
  void Verdict(const TVerdict& verdict);
  // Writes what is still held (the JSON document).
  void Finish();

private:
  TFormat Format;
  std::ostream& Out;
  nlohmann::json Document;
  bool RowHeaderDone = false;
};

} // namespace cli
