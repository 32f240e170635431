// How far the variants of a scene part from the first: for every body (matched by object name)
// the distance of its position and the angle of its rotation from the same body in variant 1,
// compared at equal simulated time.
//
// Equal simulated time: variant k's step s ends at simulated time s·L(k), L being its world's
// EngineStepLength (StepTime only sets how fast a world runs, not what it simulates). It is
// compared with variant 1 as it was after its step
//     n = floor(s·L(k) / L(1) + 1e-9)
// when that step ends at the same instant, |s·L(k) / L(1) - n| <= 1e-9 (n = 0: as built, before
// any step); a step that ends between two of variant 1's is not compared. With equal engine
// steps every step is compared with the same step of variant 1, whatever the StepTimes; with
// L(1) = 1/60 and L(k) = 1/120 every second step of variant k is; with 1/60 and 0.005 every
// tenth. Steps of a variant are taken and collected in any order relative to variant 1's.
//
// Use: build the variants' worlds, make the tracker (it reads every body as built), call
// StepTaken from each world's step observer after each of its steps, and Collect after each of
// the manager's updates (or single steps). StepTaken of different variants may run on
// different threads at once; everything else runs on one thread while no world steps.
//
// The tracker keeps a world pointer and each body's object slot; it reads the object in that
// slot, so a body freed meanwhile is left out (as missing) rather than read. The worlds must
// outlive the tracker's calls.
//
// What nothing moved costs nothing: after a step that left its engine world's motion stamp
// (engine/NewtonStats.h) as it was, a variant's bodies are not read again: the state of the step
// is the one read before, shared. A step whose variant and reference states are both the ones
// behind the variant's previous record repeats that record at the new step, sharing its body
// rows. The objects' names are compared only when the engine world's body-set stamp says bodies
// were made or destroyed since they last were. The results are those of reading and comparing
// every body at every step, with one exception the engine cannot see: an object renamed (or its
// slot's object swapped for another of the same body, which the framework never does) while no
// body was made or destroyed goes on counting as the body it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class TNewtonWorld;

namespace compare {

inline constexpr double kDefaultTolerance = 1e-6; // units

struct TBodyDivergence {
  double Distance = 0.0; // units
  double Angle = 0.0;    // radians
};

// Variant Variant's divergence from variant 1 after its step Step.
struct TStepRecord {
  std::size_t Variant = 0; // index: 1 ... Variants() - 1 (0 is variant 1, the reference)
  std::uint64_t Step = 0;  // the variant's own step, from 1
  std::uint64_t ReferenceStep = 0;
  double Time = 0.0; // simulated time of the step: Step · StepLength(Variant), seconds
  // Over the bodies present in both (a body whose object or body is gone from either is left
  // out); a position that is not a number in one of them counts as infinitely far.
  double MaxDistance = 0.0, MeanDistance = 0.0;
  double MaxAngle = 0.0, MeanAngle = 0.0;
  // Index into BodyNames() of the largest distance (the first of equals); -1 when no body
  // matched.
  int WorstBody = -1;
};

// The first step at which a variant's largest distance passed the tolerance.
struct TCrossing {
  std::uint64_t Step = 0;
  std::uint64_t ReferenceStep = 0;
  double Time = 0.0;
  int Body = -1; // index into BodyNames()
  double Distance = 0.0;
};

class TDivergenceTracker {
public:
  // At most this many body rows (one step of one variant for one body) are kept for the CSV
  // export, and at most kMaxRecords step records; past either, HistoryFull() is set and the
  // newer ones are not kept (Latest and FirstPast go on). Rows that repeat a variant's previous
  // step are shared in memory but count here all the same.
  static constexpr std::size_t kMaxBodyRows = 2'000'000;
  static constexpr std::size_t kMaxRecords = 1'000'000;

  // worlds[0] is variant 1, the reference; two to 64 worlds. Bodies are the reference's objects
  // with a body, in slot order, matched by name in the others (the n-th body of a name in the
  // reference with the n-th of that name in the variant, in slot order). Reads every body as
  // built. A name missing from a variant, a body of a variant that the reference has not, or a
  // world without bodies, is noted in Notes(). Each world's EngineStepLength is taken here, for
  // the tracker's life. Throws std::invalid_argument (and makes nothing) for fewer than two or
  // more than 64 worlds, a nil world, an EngineStepLength that is not a positive finite number
  // or a tolerance that is not a finite number >= 0.
  TDivergenceTracker(std::span<TNewtonWorld* const> worlds, double tolerance);
  ~TDivergenceTracker();
  TDivergenceTracker(const TDivergenceTracker&) = delete;
  TDivergenceTracker& operator=(const TDivergenceTracker&) = delete;

  std::size_t Variants() const;
  const std::vector<std::string>& BodyNames() const;
  // The object slot of body `body` in variant `variant`'s world; -1 when it has no such body.
  int Slot(std::size_t variant, std::size_t body) const;
  // The simulated time of one step of the variant (its world's EngineStepLength).
  double StepLength(std::size_t variant) const;
  std::uint64_t StepsTaken(std::size_t variant) const;
  // How often the variant's bodies were read: at every step that may have moved one of them (and
  // for variant 1 once as built); a step that moved nothing in its world reads none.
  std::uint64_t BodyReads(std::size_t variant) const;
  // The step n of variant 1 that the variant's step `step` is compared with, and whether they end
  // at the same instant (see the top): a step for which it is false is not compared.
  std::uint64_t ReferenceStep(std::size_t variant, std::uint64_t step) const;
  bool Compared(std::size_t variant, std::uint64_t step) const;
  // Lines such as "Cube3 is not in variant 2".
  const std::vector<std::string>& Notes() const;

  // From the step observer of the variant's world, after each of its steps: reads its bodies (or,
  // when nothing in its world moved, takes the previous read). Allocates nothing once the
  // buffers have grown to the steps of one update. A variant index out of range does nothing.
  void StepTaken(std::size_t variant);
  // For tests and benchmarks: true reads and compares every body at every step as though every
  // world had moved (the names are still compared only after bodies were made or destroyed).
  // The results are the same either way. Called while no world steps.
  void SetReadEveryStep(bool every);
  // Compares every step whose reference state has arrived; returns how many records were added
  // (kept in Records() or not). A variant keeps its uncollected steps, and variant 1 the states
  // from the smallest one a variant can still be compared with: a variant that stops stepping
  // while variant 1 goes on holds variant 1's states from then on.
  std::size_t Collect();
  // The records of the last Collect, in its order (by variant, then step), whether or not
  // Records() could keep them; valid until the next Collect.
  std::span<const TStepRecord> Collected() const;

  // Records in the order collected (per variant in step order).
  const std::vector<TStepRecord>& Records() const;
  // The divergence of every body at the variant's latest collected step (zeros before any).
  std::span<const TBodyDivergence> Latest(std::size_t variant) const;
  // The latest record of the variant; std::nullopt before any.
  std::optional<TStepRecord> LatestRecord(std::size_t variant) const;

  double Tolerance() const;
  // Takes a new tolerance (finite, >= 0; otherwise false and unchanged); the crossings are
  // found again from the records kept.
  bool SetTolerance(double tolerance);
  // The first step at which the variant's largest distance exceeded the tolerance.
  std::optional<TCrossing> FirstPast(std::size_t variant) const;
  bool HistoryFull() const;

  // CSV: "variant,step,reference_step,time,body,distance,angle", then one row per kept step
  // and body of every variant but the first (variant numbered from 1, as shown); a body name
  // with a comma, quote or line break is quoted. Numbers are written so that they read back
  // exactly (shortest form); a body left out of its step has distance and angle empty. False
  // when the stream failed.
  bool WriteCsv(std::ostream& out) const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> Impl;
};

// A field of a CSV line: the text as it is, or quoted (quotes doubled) when it holds a comma, a
// quote or a line break.
std::string CsvField(const std::string& text);

// The angle (radians) between two rotations given as matrices of 16 doubles (rows 0-2 the
// axes): 2·asin(‖a − b‖/(2√2)) over the 3x3 parts, exact for small angles.
double RotationAngle(const double* a, const double* b);

} // namespace compare
