// A run compared with a recording (--compare, and a determinism check's second run with its
// first): each world's state hash after every step the recording has, and at the first step
// that differs, how each body differs; the notes that the verdict adds.
#pragma once

#include "cli/Recording.h"
#include "cli/Report.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace cli {

class TWorldState;

// One world of the run compared with its world in the recording: the world of the same
// number, else the recording's first.
class TRecordingComparison {
public:
  // world: the run's world, from 1; engineStep: the simulated time of one of its steps.
  TRecordingComparison(const TRecordingReader& recording, int world, double engineStep);

  // After the world's step (from 1), with the state that gave hash: true when it is the first
  // step that differs from the recording, Divergence() then telling how. Steps past the
  // recording's end are not compared. Reading the recorded matrices holds readLock (worlds on
  // several threads share the recording).
  bool Differs(std::uint64_t step, std::uint64_t hash, const TWorldState& state,
               std::mutex& readLock);
  const std::optional<TDivergence>& Divergence() const { return Found; }
  // The steps compared and the divergence into the verdict, with notes when the recording's
  // steps were of another length or it ends before the world's steps (steps taken).
  void AddTo(TVerdict& verdict, std::uint64_t steps) const;

private:
  const TRecordingReader& Recording;
  std::size_t RecordedWorld;
  int World;
  double EngineStep;
  std::uint64_t Compared = 0;
  std::optional<TDivergence> Found;
};

// A note in the verdict when the recording is of another scene than scene (its text).
void NoteRecordedScene(const TRecordingReader& recording, const std::string& scene,
                       TVerdict& verdict);

} // namespace cli
