// One pass of a scene: the scene built in every world of the manager, frames fed to it as the
// window does, and every world measured after each of its steps: the report's rows, the
// recording, the comparison with a recording, the divergence from world 1 and the worlds'
// summaries.
#pragma once

#include "cli/Recording.h"
#include "cli/Report.h"
#include "cli/RunOptions.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TNewtonWorld;

namespace compare {
class TDivergenceTracker;
struct TStepRecord;
} // namespace compare

namespace scenes {
struct TScene;
} // namespace scenes

namespace cli {

class TProgress;
class TTraceWriter;

class TPass {
public:
  explicit TPass(const TRunOptions& runOptions);
  ~TPass();
  TPass(const TPass&) = delete;
  TPass& operator=(const TPass&) = delete;

  // Makes GlobalNewton and builds the scene in every world. False with error when a world's
  // objects were not all made.
  bool Build(const scenes::TScene& source, std::string& error);
  // The worlds as a recording names them.
  std::vector<TRecordedWorld> RecordedWorlds() const;
  // After Build: compares every world's steps with the recording (not owned), stopping at the
  // first step that differs.
  void CompareWith(const TRecordingReader& recording);
  // Feeds the manager frames until the run's length is reached, a comparison stopped it or a
  // signal interrupted it (then nothing more is written). The progress line is cleared before
  // the report writes rows.
  void Frames(TProgress& progress);
  std::vector<TSummary> Summaries() const;
  // The comparison's steps, divergences and notes.
  void AddVerdict(TVerdict& verdict) const;
  // World 1's objects as they are now, as a scene file.
  std::string WrittenScene() const;

  // Set before Frames, where wanted:
  TReport* Report = nullptr;
  TRecordingWriter* Recorder = nullptr;
  // Every world's steps timed by phase (engine/NewtonProfile.h): in the rows and summaries, and
  // written to Trace when given.
  bool Profile = false;
  TTraceWriter* Trace = nullptr;

private:
  TProgress* Progress = nullptr; // while Frames runs
  // When the thread that steps a world last finished something else: a step is timed from
  // here.
  struct TMarks {
    double Wall = 0.0;
    double Cpu = 0.0;
    void Set();
  };
  struct TWorldRun;

  static void BeforeWorld(TNewtonWorld& world, void* context);
  static void Observer(TNewtonWorld& world, void* context);
  void Step(TWorldRun& run);
  void Measure(TWorldRun& run, double wallMs, double cpuMs);
  // The phases of the step just taken, into the run's and the trace.
  void MeasurePhases(TWorldRun& run, std::uint64_t step);
  void Row(TWorldRun& run, double wallMs, double cpuMs, std::uint64_t hash);
  void WriteRow(const TRow& row);
  TRowDivergence RowDivergence(const compare::TStepRecord& record) const;
  void Release(bool end);
  std::uint64_t StepsTaken() const;

  const TRunOptions& Options;
  std::vector<TWorldRun> Worlds;
  // With several worlds and a report: every world's divergence from world 1.
  std::unique_ptr<compare::TDivergenceTracker> Tracker;
  TMarks SharedMarks; // one thread steps every world
  std::atomic<bool> Stop = false;
  // Worlds stepped on several threads share the report, the recording and the recording read.
  std::mutex Shared;
};

} // namespace cli
