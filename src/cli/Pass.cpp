/*
 * Steps one or more worlds built from the same scene and measures their engine steps. Build makes
 * the worlds and a TWorldRun for each; Frames hooks Observer into them and advances them frame by
 * frame. The observer runs on the thread that steps the world, times and hashes the step, and
 * feeds the recording, comparison, trace and rows; the mutex Shared guards the outputs the worlds
 * have in common. With a divergence tracker, rows are held until Release writes them between
 * updates. Summaries and AddVerdict read what was gathered.
 */
#include "cli/Pass.h"

#include "cli/Feedback.h"
#include "cli/Interrupts.h"
#include "cli/Progress.h"
#include "cli/RecordingCompare.h"
#include "cli/Trace.h"
#include "cli/WorldState.h"
#include "compare/Divergence.h"
#include "compare/Variant.h"
#include "engine/NewtonProfile.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Parallel.h"
#include "scenes/SceneFile.h"
#include "scenes/SceneLibrary.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

namespace cli {
namespace {

// A steady clock, so that setting the system time during a run cannot distort a step's duration.
double WallNow() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double CpuNow() {
  // Counts the calling thread's CPU time alone, so a difference means something only between two
  // readings on the same thread. That is why marks belong to threads.
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

} // namespace

void TPass::TMarks::Set() {
  Wall = WallNow();
  Cpu = CpuNow();
}

struct TPass::TWorldRun {
  TPass* Pass = nullptr;
  int Number = 0; // from 1
  TNewtonWorld* World = nullptr;
  std::unique_ptr<TWorldState> State;
  std::uint64_t Steps = 0;
  // Grows together with Hashes, one entry per measured step: index 0 belongs to step 1.
  std::vector<double> WallMs;
  double LastCpuMs = 0.0;
  std::vector<std::uint64_t> Hashes;
  double InitialEnergy = 0.0;
  double FinalEnergy = 0.0;
  std::uint64_t LastRowStep = 0;
  // The first step of the present rest: a world asleep at step 40, awake at 50 and asleep again at
  // 60 has 60 here.
  std::optional<std::uint64_t> AsleepAt;
  std::optional<TRecordingComparison> Comparison; // with a recording
  TMarks* Marks = nullptr;                        // of the thread that steps this world
  // With several worlds: rows waiting for their divergence from world 1, in step order, and
  // how many of the first ones have it.
  std::vector<TRow> Held;
  std::size_t Ready = 0;
  // With profiling: the last step's phases and every step's summed.
  TPhaseMs LastPhaseMs{};
  TPhaseMs SumPhaseMs{};
};

TPass::TPass(const TRunOptions& runOptions) : Options(runOptions) {}

TPass::~TPass() = default;

// Before a world's Update on the thread that steps it (worlds stepped on several threads):
// its steps are timed from here, on that thread's clocks.
void TPass::BeforeWorld(TNewtonWorld& world, void* /*context*/) {
  // Outlives the call, so the pointer kept in run->Marks stays good while the thread steps the
  // world. A thread that takes several worlds sets its marks anew before each.
  thread_local TMarks marks;
  auto* run = static_cast<TWorldRun*>(world.StepObserverContext);
  marks.Set();
  run->Marks = &marks;
}

void TPass::Observer(TNewtonWorld& /*World*/, void* context) {
  auto* run = static_cast<TWorldRun*>(context);
  run->Pass->Step(*run);
}

void TPass::Step(TWorldRun& run) {
  // The clocks are read before any measuring and the marks set again after it, so that hashing,
  // recording and writing rows do not count towards a step's time.
  const double wall = WallNow();
  const double cpu = CpuNow();
  // One update can take several steps, and a faster world runs on while a slower one catches up;
  // steps beyond the limit are not measured.
  if (!Options.Steps || run.Steps < *Options.Steps) {
    Measure(run, wall - run.Marks->Wall, cpu - run.Marks->Cpu);
  }
  // Every step, also past --steps: a world's last rows may need world 1's later states.
  if (Tracker) {
    Tracker->StepTaken(static_cast<std::size_t>(run.Number - 1));
  }
  run.Marks->Set();
}

void TPass::Measure(TWorldRun& run, double wallMs, double cpuMs) {
  // Counted first, so that steps are numbered from 1 and Row sees the number of the step just
  // taken.
  const std::uint64_t step = ++run.Steps;
  if (Profile) {
    MeasurePhases(run, step);
  }
  run.WallMs.push_back(wallMs);
  run.LastCpuMs = cpuMs;
  const std::uint64_t hash = run.State->ReadMatrices();
  run.Hashes.push_back(hash);
  if (run.State->Awake() == 0) {
    if (!run.AsleepAt) {
      run.AsleepAt = step;
    }
  } else {
    run.AsleepAt.reset();
  }
  if (Recorder != nullptr) {
    const std::lock_guard lock(Shared);
    Recorder->Step(static_cast<std::uint32_t>(run.Number - 1), step, hash, run.State->Matrices());
  }
  // The comparison ends at its first difference. Frames reads Stop before the next frame, so the
  // current one is still completed. The recorder's lock has ended with its block, so Shared is
  // free to be passed on.
  if (run.Comparison && !run.Comparison->Divergence() &&
      run.Comparison->Differs(step, hash, *run.State, Shared)) {
    Stop.store(true);
  }
  // With Every at 100 and a limit of 250 steps, rows come at 100, 200 and 250.
  if (step % Options.Every == 0 || (Options.Steps && step == *Options.Steps)) {
    Row(run, wallMs, cpuMs, hash);
  }
}

void TPass::MeasurePhases(TWorldRun& run, std::uint64_t step) {
  ext::NewtonStepProfile profile;
  if (ext::NewtonWorldGetStepProfile(run.World->EngineWorld, &profile) == 0) {
    return; // cannot happen: every step of a profiled world is recorded
  }
  for (std::size_t i = 0; i < run.LastPhaseMs.size(); ++i) {
    run.LastPhaseMs[i] = static_cast<double>(profile.PhaseNs[i]) / 1.0e6;
    run.SumPhaseMs[i] += run.LastPhaseMs[i];
  }
  if (Trace != nullptr) {
    const std::lock_guard lock(Shared);
    Trace->Step(run.Number, step, profile);
  }
}

void TPass::Row(TWorldRun& run, double wallMs, double cpuMs, std::uint64_t hash) {
  TRow row;
  row.World = run.Number;
  row.Step = run.Steps;
  // Multiplied out rather than summed up, so rounding errors do not build up over a long run.
  row.Time = static_cast<double>(run.Steps) * run.World->EngineStepLength;
  row.WallMs = wallMs;
  row.CpuMs = cpuMs;
  row.State = run.State->Measure();
  row.Hash = hash;
  row.PhaseMs = run.LastPhaseMs;
  // Updated with rows alone; the energy drift in Summaries is therefore that of the last row,
  // which Frames makes the last measured step's.
  run.FinalEnergy = row.State.Kinetic + row.State.Potential;
  run.LastRowStep = run.Steps;
  // World 1's rows are held too. No lock is needed: each world has its own list, and Release
  // touches it between updates.
  if (Tracker) {
    run.Held.push_back(row); // written by Release, on the main thread
  } else if (Report != nullptr) {
    const std::lock_guard lock(Shared);
    WriteRow(row);
  }
}

void TPass::WriteRow(const TRow& row) {
  if (Progress != nullptr) {
    Progress->BeforeRows();
  }
  Report->Row(row);
}

TRowDivergence TPass::RowDivergence(const compare::TStepRecord& record) const {
  TRowDivergence d;
  d.ReferenceStep = record.ReferenceStep;
  d.MaxDistance = record.MaxDistance;
  d.MeanDistance = record.MeanDistance;
  d.MaxAngle = record.MaxAngle;
  d.MeanAngle = record.MeanAngle;
  if (record.WorstBody >= 0) {
    d.WorstBody = Tracker->BodyNames()[static_cast<std::size_t>(record.WorstBody)];
  }
  return d;
}

// After an update: compares what world 1 has reached and writes the rows that are complete,
// world after world, each world's in step order (world 1's at once, the others' once their
// divergence is known). At the end, everything held is written, complete or not.
void TPass::Release(bool end) {
  Tracker->Collect();
  for (const compare::TStepRecord& record : Tracker->Collected()) {
    TWorldRun& run = Worlds[record.Variant];
    while (run.Ready < run.Held.size() && run.Held[run.Ready].Step < record.Step) {
      ++run.Ready; // before the tracker's first step: cannot happen, kept safe
    }
    // A record whose step has no row fills nothing: with rows 10 and 20 held, a record of step 15
    // leaves Ready at row 20.
    if (run.Ready < run.Held.size() && run.Held[run.Ready].Step == record.Step) {
      run.Held[run.Ready++].Divergence = RowDivergence(record);
    }
  }
  for (TWorldRun& run : Worlds) {
    const std::size_t count = run.Number == 1 || end ? run.Held.size() : run.Ready;
    for (std::size_t i = 0; i < count; ++i) {
      WriteRow(run.Held[i]);
    }
    run.Held.erase(run.Held.begin(), run.Held.begin() + static_cast<std::ptrdiff_t>(count));
    // World 1, and every world at the end, can write more rows than were ready; the minimum keeps
    // the unsigned count from wrapping. With 5 written and 3 ready it becomes 0.
    run.Ready -= std::min(run.Ready, count);
  }
}

bool TPass::Build(const scenes::TScene& source, std::string& error) {
  // A TManagerScope has to be in force already, or the framework's reports of a failed build go
  // unseen.
  CreateNewton(&FeedbackToStderr, nullptr, nullptr);
  GlobalNewton->Running = 1;
  const int count = Options.Worlds;
  // Sized once, before the loop: Frames hands out pointers to the elements, so the vector must not
  // grow afterwards.
  Worlds.resize(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    const std::string name = "World" + std::to_string(k + 1);
    const std::u16string wide(name.begin(), name.end());
    TNewtonWorld* world = GlobalNewton->AddWorld(wide.c_str(), 1);
    if (world == nullptr) {
      error = "cannot add the world " + name;
      return false;
    }
    world->StepTime = Options.StepTimes[static_cast<std::size_t>(k)];
    world->EngineStepLength = Options.EngineSteps[static_cast<std::size_t>(k)];
    // A copy for each world, because the nudge changes the scene.
    scenes::TScene scene = source;
    // A single world is nudged itself; among several, world 1 stays as it was, to be the
    // reference.
    if (Options.NudgeName && (count == 1 || k > 0)) {
      const compare::TObjectChange nudge{*Options.NudgeName, std::nullopt, std::nullopt,
                                         Vector3(Options.NudgeDx, 0.0, 0.0)};
      if (!compare::ApplyChanges(scene, std::span(&nudge, 1), error)) {
        error = "--nudge: " + error;
        return false;
      }
    }
    const std::size_t built = scenes::BuildScene(scene, *world);
    if (built != scene.Objects.size()) {
      error = "the scene \"" + source.Text + "\" could not be built in " + name + ": " +
              std::to_string(built) + " of its " + std::to_string(scene.Objects.size()) +
              " objects were made (run with --log info for the framework's reports)";
      return false;
    }
    TWorldRun& run = Worlds[static_cast<std::size_t>(k)];
    run.Pass = this;
    run.Number = k + 1;
    run.World = world;
    run.State = std::make_unique<TWorldState>(*world);
    run.State->ReadMatrices();
    const TStateMeasure start = run.State->Measure();
    // Both start equal, so a run without steps shows no drift.
    run.InitialEnergy = run.FinalEnergy = start.Kinetic + start.Potential;
  }
  return true;
}

std::string TPass::WrittenScene() const {
  // Build sizes the list before it fills it, so after an early failure the first entry may have no
  // world.
  return Worlds.empty() || Worlds.front().World == nullptr
             ? std::string()
             : scenes::WriteScene(*Worlds.front().World);
}

std::vector<TRecordedWorld> TPass::RecordedWorlds() const {
  std::vector<TRecordedWorld> worlds;
  for (const TWorldRun& run : Worlds) {
    worlds.push_back({"World" + std::to_string(run.Number), run.World->StepTime,
                      run.World->EngineStepLength, run.State->Names()});
  }
  return worlds;
}

void TPass::CompareWith(const TRecordingReader& recording) {
  // Needs the worlds from Build, and must come before Frames for the steps to be compared.
  for (TWorldRun& run : Worlds) {
    run.Comparison.emplace(recording, run.Number, run.World->EngineStepLength);
  }
}

// Every world's steps so far.
std::uint64_t TPass::StepsTaken() const {
  std::uint64_t steps = 0;
  for (const TWorldRun& run : Worlds) {
    steps += run.Steps;
  }
  return steps;
}

void TPass::Frames(TProgress& progress) {
  Progress = &progress;
  for (TWorldRun& run : Worlds) {
    run.World->StepObserver = &TPass::Observer;
    run.World->StepObserverContext = &run;
    if (Profile) {
      ext::NewtonWorldSetProfiling(run.World->EngineWorld, 1);
    }
  }
  const double frameTime = 1.0 / Options.Fps;
  const double seconds = Options.Seconds.value_or(kDefaultSeconds);
  // At least one frame: 2.5 seconds at 60 frames a second give 150, while 0.001 seconds would
  // round to 0 and give 1.
  const auto frames = static_cast<std::uint64_t>(std::max(1.0, std::round(seconds * Options.Fps)));
  // The steps the run takes in all, for the progress line: about that many with --seconds.
  std::uint64_t totalSteps = 0;
  for (const TWorldRun& run : Worlds) {
    // The small addition keeps a quotient that falls just below a whole number from losing a step
    // when it is cut.
    totalSteps += Options.Steps
                      ? *Options.Steps
                      : static_cast<std::uint64_t>(
                            static_cast<double>(frames) * frameTime / run.World->StepTime + 1e-9);
  }
  if (Worlds.size() > 1 && Report != nullptr) {
    std::vector<TNewtonWorld*> worlds;
    for (const TWorldRun& run : Worlds) {
      worlds.push_back(run.World);
    }
    Tracker = std::make_unique<compare::TDivergenceTracker>(worlds, Options.Tolerance);
  }
  const int threads = std::min(Options.Threads, static_cast<int>(Worlds.size()));
  std::optional<TParallelUpdate> threaded;
  if (threads > 1) {
    threaded.emplace(threads);
    threaded->SetBeforeWorld(&TPass::BeforeWorld, nullptr);
  } else {
    for (TWorldRun& run : Worlds) {
      // On a single thread the worlds are stepped in turn, so one set of marks serves them all.
      run.Marks = &SharedMarks;
    }
  }
  for (std::uint64_t frame = 0; !Stop.load() && !Interrupted(); ++frame) {
    if (Options.Steps) {
      // The worlds may differ in step length; the run goes on until the slowest has all its steps.
      const auto slowest = std::min_element(
          Worlds.begin(), Worlds.end(),
          [](const TWorldRun& a, const TWorldRun& b) { return a.Steps < b.Steps; });
      if (slowest->Steps >= *Options.Steps) {
        break;
      }
      progress.Update(static_cast<double>(slowest->Steps) / static_cast<double>(*Options.Steps),
                      StepsTaken(), totalSteps);
    } else {
      if (frame >= frames) {
        break;
      }
      progress.Update(static_cast<double>(frame) / static_cast<double>(frames), StepsTaken(),
                      totalSteps);
    }
    if (threaded) {
      threaded->Update(*GlobalNewton, frameTime);
    } else {
      // Set right before the update, so that progress output and Release are not charged to the
      // first step.
      SharedMarks.Set();
      GlobalNewton->Update(frameTime);
    }
    if (Tracker) {
      Release(false);
    }
  }
  threaded.reset();
  for (TWorldRun& run : Worlds) {
    run.World->StepObserver = nullptr;
  }
  // An interrupted run ends here, without its last rows and with the held ones unwritten.
  if (Interrupted()) {
    return;
  }
  progress.Finish(StepsTaken());
  for (TWorldRun& run : Worlds) {
    // The last step's row, when the last step was not a reported one. Its divergence, if
    // collected, is the latest.
    if (run.Steps > 0 && run.LastRowStep != run.Steps) {
      Row(run, run.WallMs.back(), run.LastCpuMs, run.State->ReadMatrices());
      const std::size_t variant = static_cast<std::size_t>(run.Number - 1);
      if (Tracker && variant > 0) {
        const std::optional<compare::TStepRecord> latest = Tracker->LatestRecord(variant);
        if (latest && latest->Step == run.Steps) {
          run.Held.back().Divergence = RowDivergence(*latest);
        }
      }
    }
  }
  if (Tracker) {
    Release(true);
  }
}

std::vector<TSummary> TPass::Summaries() const {
  std::vector<TSummary> summaries;
  const TWorldRun& first = Worlds.front();
  for (const TWorldRun& run : Worlds) {
    TSummary s;
    s.World = run.Number;
    s.Name = "World" + std::to_string(run.Number);
    s.StepTime = run.World->StepTime;
    s.EngineStep = run.World->EngineStepLength;
    s.Bodies = run.State->BodyCount();
    s.Steps = run.Steps;
    if (!run.WallMs.empty()) {
      std::vector<double> sorted = run.WallMs;
      std::sort(sorted.begin(), sorted.end());
      const std::size_t n = sorted.size();
      s.MinMs = sorted.front();
      s.MaxMs = sorted.back();
      // For an even count, the mean of the middle two: of 4 values, those at index 1 and 2.
      s.MedianMs = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
      // The nearest-rank percentile: for 10 values 9.5 rounds up to 10, the last one; for a single
      // value the index is 0.
      s.P95Ms = sorted[static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(n))) - 1];
      double total = 0.0;
      for (double ms : sorted) {
        total += ms;
      }
      if (total > 0.0) {
        s.StepsPerSecond = static_cast<double>(n) * 1000.0 / total;
        // Simulated seconds per second of stepping: 500 steps a second of 0.01 s each give 5.
        s.RealTimeFactor = s.StepsPerSecond * run.World->EngineStepLength;
      }
    }
    if (Profile && run.Steps > 0) {
      for (std::size_t i = 0; i < s.MeanPhaseMs.size(); ++i) {
        s.MeanPhaseMs[i] = run.SumPhaseMs[i] / static_cast<double>(run.Steps);
      }
    }
    s.AsleepAt = run.AsleepAt;
    s.EnergyDrift = run.FinalEnergy - run.InitialEnergy;
    s.FinalHash = run.Hashes.empty() ? 0 : run.Hashes.back();
    if (Tracker && run.Number > 1) {
      const std::optional<compare::TCrossing> crossing =
          Tracker->FirstPast(static_cast<std::size_t>(run.Number - 1));
      if (crossing) {
        s.PassesToleranceAt = crossing->Step;
        s.PassesToleranceDistance = crossing->Distance;
        if (crossing->Body >= 0) {
          s.PassesToleranceBody = Tracker->BodyNames()[static_cast<std::size_t>(crossing->Body)];
        }
      }
    }
    if (Worlds.size() > 1 && run.Number > 1) {
      s.ComparedWithWorld1 = true;
      // Compared by step number, not by simulated time, and only as far as both worlds went. If
      // the first two hashes agree and the third does not, the result is step 3.
      const std::size_t common = std::min(run.Hashes.size(), first.Hashes.size());
      for (std::size_t i = 0; i < common; ++i) {
        if (run.Hashes[i] != first.Hashes[i]) {
          s.DiffersFromWorld1At = i + 1;
          break;
        }
      }
    }
    summaries.push_back(s);
  }
  return summaries;
}

void TPass::AddVerdict(TVerdict& verdict) const {
  for (const TWorldRun& run : Worlds) {
    if (run.Comparison) {
      run.Comparison->AddTo(verdict, run.Steps);
    }
  }
}

} // namespace cli
