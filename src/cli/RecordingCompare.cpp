/*
 * Checks one world of a run against a recording by state hash, and only on a mismatch reads the
 * recorded matrices from the file to work out how far each body moved and turned. Differs handles
 * one step and keeps its results in Compared and Found; AddTo later adds these, with notes, to a
 * verdict that can gather several worlds.
 */
#include "cli/RecordingCompare.h"

#include "cli/WorldState.h"
#include "compare/Divergence.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace cli {
namespace {

// A length of time as a short text ("0.0166667 s").
std::string Seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", value);
  return text;
}

} // namespace

// World 3 with a recording of two worlds falls back to index 0, which exists because Open refuses
// a recording without worlds.
TRecordingComparison::TRecordingComparison(const TRecordingReader& recording, int world,
                                           double engineStep)
    : Recording(recording),
      RecordedWorld(static_cast<std::size_t>(world - 1) < recording.Worlds().size()
                        ? static_cast<std::size_t>(world - 1)
                        : 0),
      World(world), EngineStep(engineStep) {}

// Each mismatch replaces Found, so the caller has to stop at the first true for it to describe the
// first differing step.
bool TRecordingComparison::Differs(std::uint64_t step, std::uint64_t hash, const TWorldState& state,
                                   std::mutex& readLock) {
  if (step > Recording.StepCount(RecordedWorld)) {
    return false;
  }
  ++Compared;
  if (Recording.Hash(RecordedWorld, step) == hash) {
    return false;
  }
  TDivergence divergence;
  divergence.World = World;
  divergence.Step = step;
  divergence.Time = static_cast<double>(step) * EngineStep;
  std::vector<double> recorded;
  {
    // Only the file read needs the lock; Hash uses the index in memory, which Matrices leaves
    // unchanged.
    const std::lock_guard lock(readLock);
    recorded = Recording.Matrices(RecordedWorld, step);
  }
  const std::vector<double>& now = state.Matrices();
  const std::vector<std::string>& recordedNames = Recording.Worlds()[RecordedWorld].Bodies;
  if (recorded.size() != now.size()) {
    divergence.Note = "the recording has " + std::to_string(recorded.size() / 16) +
                      " bodies, this run " + std::to_string(now.size() / 16);
  }
  // Bodies are paired by position in the list, not by name; those beyond the shorter list are left
  // out.
  const std::size_t common = std::min(recorded.size(), now.size()) / 16;
  for (std::size_t i = 0; i < common; ++i) {
    const double* a = &recorded[i * 16];
    const double* b = &now[i * 16];
    // This compares bits, so 0.0 and -0.0 differ and a listed body can have a distance of 0.
    if (std::memcmp(a, b, 128) == 0) {
      continue;
    }
    TBodyDifference body;
    body.Name = state.Names()[i];
    if (i < recordedNames.size() && recordedNames[i] != body.Name) {
      body.Name += " (recorded as " + recordedNames[i] + ")";
    }
    // Elements 12 to 14 are the position; the difference is this run minus the recording.
    body.Dx = b[12] - a[12];
    body.Dy = b[13] - a[13];
    body.Dz = b[14] - a[14];
    body.Distance = std::sqrt(body.Dx * body.Dx + body.Dy * body.Dy + body.Dz * body.Dz);
    body.Angle = compare::RotationAngle(a, b);
    divergence.Bodies.push_back(body);
  }
  Found = divergence;
  return true;
}

void TRecordingComparison::AddTo(TVerdict& verdict, std::uint64_t steps) const {
  verdict.StepsCompared += Compared;
  const TRecordedWorld& recorded = Recording.Worlds()[RecordedWorld];
  if (recorded.EngineStep != EngineStep) {
    verdict.Notes.push_back(recorded.Name + " was recorded with steps of " +
                            Seconds(recorded.EngineStep) + "; World" + std::to_string(World) +
                            " took steps of " + Seconds(EngineStep));
  }
  if (Found) {
    verdict.Divergences.push_back(*Found);
  } else if (Recording.StepCount(RecordedWorld) < steps) {
    // A recording of 100 steps and a run of 150 without a divergence end up here, with 100 steps
    // compared.
    verdict.Notes.push_back("the recording of " + recorded.Name + " ends at step " +
                            std::to_string(Recording.StepCount(RecordedWorld)) + "; World" +
                            std::to_string(World) + " took " + std::to_string(steps));
  }
}

void NoteRecordedScene(const TRecordingReader& recording, const std::string& scene,
                       TVerdict& verdict) {
  if (recording.Scene() != scene) {
    verdict.Notes.push_back("the recording is of the scene \"" + recording.Scene() + "\"");
  }
}

} // namespace cli
