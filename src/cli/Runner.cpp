// The run: worlds, frames, measurements, recordings and comparisons.
#include "cli/Runner.h"

#include "cli/Feedback.h"
#include "cli/Interrupts.h"
#include "cli/PartFile.h"
#include "cli/Progress.h"
#include "cli/Recording.h"
#include "cli/Report.h"
#include "cli/WorldState.h"
#include "compare/Divergence.h"
#include "compare/Variant.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Parallel.h"
#include "scenes/SceneLibrary.h"
#include "util/Utf16Text.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

namespace cli {
namespace {

// A length of time as a short text ("0.0166667 s").
std::string Seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", value);
  return text;
}

// ---- clocks -----------------------------------------------------------------------------------

double WallNow() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double CpuNow() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

// ---- one run of the scene ---------------------------------------------------------------------

// When the thread that steps a world last finished something else: a step is timed from here.
struct TMarks {
  double Wall = 0.0;
  double Cpu = 0.0;
  void Set() {
    Wall = WallNow();
    Cpu = CpuNow();
  }
};

struct TPass;

struct TWorldRun {
  TPass* Pass = nullptr;
  int Number = 0; // from 1
  TNewtonWorld* World = nullptr;
  std::unique_ptr<TWorldState> State;
  std::uint64_t Steps = 0;
  std::vector<double> WallMs;
  double LastCpuMs = 0.0;
  std::vector<std::uint64_t> Hashes;
  double InitialEnergy = 0.0;
  double FinalEnergy = 0.0;
  std::uint64_t LastRowStep = 0;
  std::optional<std::uint64_t> AsleepAt;
  std::optional<TDivergence> Divergence;
  std::uint64_t Compared = 0;
  TMarks* Marks = nullptr; // of the thread that steps this world
  // With several worlds: rows waiting for their divergence from world 1, in step order, and
  // how many of the first ones have it.
  std::vector<TRow> Held;
  std::size_t Ready = 0;
};

struct TPass {
  const TRunOptions& Options;
  TReport* Report = nullptr;
  TProgress* Progress = nullptr; // cleared before the report writes
  TRecordingWriter* Recorder = nullptr;
  const TRecordingReader* Reference = nullptr;
  std::vector<TWorldRun> Worlds;
  // With several worlds and a report: every world's divergence from world 1.
  std::unique_ptr<compare::TDivergenceTracker> Tracker;
  TMarks SharedMarks; // one thread steps every world
  std::atomic<bool> Stop = false;
  // Worlds stepped on several threads share the report, the recording and the recording read.
  std::mutex Shared;
  std::vector<std::string> Notes;

  explicit TPass(const TRunOptions& runOptions) : Options(runOptions) {}

  // Before a world's Update on the thread that steps it (worlds stepped on several threads):
  // its steps are timed from here, on that thread's clocks.
  static void BeforeWorld(TNewtonWorld& world, void* /*context*/) {
    thread_local TMarks marks;
    auto* run = static_cast<TWorldRun*>(world.StepObserverContext);
    marks.Set();
    run->Marks = &marks;
  }

  static void Observer(TNewtonWorld& /*World*/, void* context) {
    auto* run = static_cast<TWorldRun*>(context);
    run->Pass->Step(*run);
  }

  void Step(TWorldRun& run) {
    const double wall = WallNow();
    const double cpu = CpuNow();
    if (!Options.Steps || run.Steps < *Options.Steps) {
      Measure(run, wall - run.Marks->Wall, cpu - run.Marks->Cpu);
    }
    // Every step, also past --steps: a world's last rows may need world 1's later states.
    if (Tracker) {
      Tracker->StepTaken(static_cast<std::size_t>(run.Number - 1));
    }
    run.Marks->Set();
  }

  void Measure(TWorldRun& run, double wallMs, double cpuMs) {
    const std::uint64_t step = ++run.Steps;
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
    if (Reference != nullptr && !run.Divergence) {
      CompareStep(run, step, hash);
    }
    if (step % Options.Every == 0 || (Options.Steps && step == *Options.Steps)) {
      Row(run, wallMs, cpuMs, hash);
    }
  }

  void Row(TWorldRun& run, double wallMs, double cpuMs, std::uint64_t hash) {
    TRow row;
    row.World = run.Number;
    row.Step = run.Steps;
    row.Time = static_cast<double>(run.Steps) * run.World->EngineStepLength;
    row.WallMs = wallMs;
    row.CpuMs = cpuMs;
    row.State = run.State->Measure();
    row.Hash = hash;
    run.FinalEnergy = row.State.Kinetic + row.State.Potential;
    run.LastRowStep = run.Steps;
    if (Tracker) {
      run.Held.push_back(row); // written by Release, on the main thread
    } else if (Report != nullptr) {
      const std::lock_guard lock(Shared);
      WriteRow(row);
    }
  }

  void WriteRow(const TRow& row) {
    if (Progress != nullptr) {
      Progress->BeforeRows();
    }
    Report->Row(row);
  }

  TRowDivergence RowDivergence(const compare::TStepRecord& record) const {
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
  void Release(bool end) {
    Tracker->Collect();
    for (const compare::TStepRecord& record : Tracker->Collected()) {
      TWorldRun& run = Worlds[record.Variant];
      while (run.Ready < run.Held.size() && run.Held[run.Ready].Step < record.Step) {
        ++run.Ready; // before the tracker's first step: cannot happen, kept safe
      }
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
      run.Ready -= std::min(run.Ready, count);
    }
  }

  std::size_t ReferenceWorld(const TWorldRun& run) const {
    const auto index = static_cast<std::size_t>(run.Number - 1);
    return index < Reference->Worlds().size() ? index : 0;
  }

  void CompareStep(TWorldRun& run, std::uint64_t step, std::uint64_t hash) {
    const std::size_t world = ReferenceWorld(run);
    if (step > Reference->StepCount(world)) {
      return;
    }
    ++run.Compared;
    if (Reference->Hash(world, step) == hash) {
      return;
    }
    TDivergence divergence;
    divergence.World = run.Number;
    divergence.Step = step;
    divergence.Time = static_cast<double>(step) * run.World->EngineStepLength;
    std::vector<double> recorded;
    {
      const std::lock_guard lock(Shared);
      recorded = Reference->Matrices(world, step);
    }
    const std::vector<double>& now = run.State->Matrices();
    const std::vector<std::string>& recordedNames = Reference->Worlds()[world].Bodies;
    if (recorded.size() != now.size()) {
      divergence.Note = "the recording has " + std::to_string(recorded.size() / 16) +
                        " bodies, this run " + std::to_string(now.size() / 16);
    }
    const std::size_t common = std::min(recorded.size(), now.size()) / 16;
    for (std::size_t i = 0; i < common; ++i) {
      const double* a = &recorded[i * 16];
      const double* b = &now[i * 16];
      if (std::memcmp(a, b, 128) == 0) {
        continue;
      }
      TBodyDifference body;
      body.Name = run.State->Names()[i];
      if (i < recordedNames.size() && recordedNames[i] != body.Name) {
        body.Name += " (recorded as " + recordedNames[i] + ")";
      }
      body.Dx = b[12] - a[12];
      body.Dy = b[13] - a[13];
      body.Dz = b[14] - a[14];
      body.Distance = std::sqrt(body.Dx * body.Dx + body.Dy * body.Dy + body.Dz * body.Dz);
      body.Angle = compare::RotationAngle(a, b);
      divergence.Bodies.push_back(body);
    }
    run.Divergence = divergence;
    Stop.store(true);
  }

  // Builds the scene in every world. False with Error when a world's objects were not all made.
  bool Build(const scenes::TScene& source, std::string& error) {
    CreateNewton(&FeedbackToStderr, nullptr, nullptr);
    GlobalNewton->Running = 1;
    const int count = Options.Worlds;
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
      scenes::TScene scene = source;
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
      run.InitialEnergy = run.FinalEnergy = start.Kinetic + start.Potential;
    }
    return true;
  }

  std::vector<TRecordedWorld> RecordedWorlds() const {
    std::vector<TRecordedWorld> worlds;
    for (const TWorldRun& run : Worlds) {
      worlds.push_back({"World" + std::to_string(run.Number), run.World->StepTime,
                        run.World->EngineStepLength, run.State->Names()});
    }
    return worlds;
  }

  // Every world's steps so far.
  std::uint64_t StepsTaken() const {
    std::uint64_t steps = 0;
    for (const TWorldRun& run : Worlds) {
      steps += run.Steps;
    }
    return steps;
  }

  // Feeds the manager frames until the run's length is reached, a comparison stopped it or a
  // signal interrupted it (then nothing more is written).
  void Frames(TProgress& progress) {
    for (TWorldRun& run : Worlds) {
      run.World->StepObserver = &TPass::Observer;
      run.World->StepObserverContext = &run;
    }
    const double frameTime = 1.0 / Options.Fps;
    const double seconds = Options.Seconds.value_or(kDefaultSeconds);
    const auto frames =
        static_cast<std::uint64_t>(std::max(1.0, std::round(seconds * Options.Fps)));
    // The steps the run takes in all, for the progress line: about that many with --seconds.
    std::uint64_t totalSteps = 0;
    for (const TWorldRun& run : Worlds) {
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
        run.Marks = &SharedMarks;
      }
    }
    for (std::uint64_t frame = 0; !Stop.load() && !Interrupted(); ++frame) {
      if (Options.Steps) {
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

  std::vector<TSummary> Summaries() const {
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
        s.MedianMs = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
        s.P95Ms = sorted[static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(n))) - 1];
        double total = 0.0;
        for (double ms : sorted) {
          total += ms;
        }
        if (total > 0.0) {
          s.StepsPerSecond = static_cast<double>(n) * 1000.0 / total;
          s.RealTimeFactor = s.StepsPerSecond * run.World->EngineStepLength;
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

  void AddVerdict(TVerdict& verdict) const {
    for (const TWorldRun& run : Worlds) {
      verdict.StepsCompared += run.Compared;
      if (Reference != nullptr) {
        const TRecordedWorld& recorded = Reference->Worlds()[ReferenceWorld(run)];
        if (recorded.EngineStep != run.World->EngineStepLength) {
          verdict.Notes.push_back(recorded.Name + " was recorded with steps of " +
                                  Seconds(recorded.EngineStep) + "; World" +
                                  std::to_string(run.Number) + " took steps of " +
                                  Seconds(run.World->EngineStepLength));
        }
      }
      if (run.Divergence) {
        verdict.Divergences.push_back(*run.Divergence);
      } else if (Reference != nullptr) {
        const std::size_t world = ReferenceWorld(run);
        if (Reference->StepCount(world) < run.Steps) {
          verdict.Notes.push_back("the recording of " + Reference->Worlds()[world].Name +
                                  " ends at step " + std::to_string(Reference->StepCount(world)) +
                                  "; World" + std::to_string(run.Number) + " took " +
                                  std::to_string(run.Steps));
        }
      }
    }
  }
};

int Fail(TConsole& console, const std::string& message) {
  console.Err << "testapp-run: " << message << "\n";
  return 2;
}

std::string ObjectNames(const scenes::TScene& scene) {
  std::string names;
  for (std::size_t i = 0; i < scene.Objects.size() && i < 6; ++i) {
    names += (i == 0 ? "" : ", ") + NarrowMessage(scene.Objects[i].Name.c_str());
  }
  return names + (scene.Objects.size() > 6 ? ", ..." : "");
}

// Run's status when a signal interrupted it.
constexpr int kInterrupted = -1;

int Run(const std::vector<std::string>& arguments, TConsole& console) {
  int status = 0;
  const std::optional<TRunOptions> parsed = ParseRunOptions(arguments, console, status);
  if (!parsed) {
    return status;
  }
  const TRunOptions& options = *parsed;
  std::string error;
  const std::optional<scenes::TScene> scene = scenes::MakeScene(options.Scene, error);
  if (!scene) {
    return Fail(console, "--scene: " + error);
  }
  if (options.NudgeName &&
      std::none_of(scene->Objects.begin(), scene->Objects.end(), [&](const auto& object) {
        return NarrowMessage(object.Name.c_str()) == *options.NudgeName;
      })) {
    return Fail(console, "--nudge: the scene \"" + scene->Text + "\" has no object named \"" +
                             *options.NudgeName + "\" (its objects: " + ObjectNames(*scene) + ")");
  }

  // The files to write, before anything runs: each path is checked and its .part file made.
  std::optional<TPartFile> out;
  if (!options.Out.empty()) {
    out.emplace(options.Out);
    if (!out->Open(error)) {
      return Fail(console, "--out: " + error);
    }
  }
  std::optional<TPartFile> record;
  std::FILE* recordFile = nullptr;
  if (!options.Record.empty()) {
    record.emplace(options.Record);
    if (!record->Open(error)) {
      return Fail(console, "--record: " + error);
    }
    recordFile = record->Stream();
  }

  // The recording to compare with.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> compareFile(nullptr, &std::fclose);
  std::optional<TRecordingReader> reference;
  if (!options.Compare.empty()) {
    compareFile.reset(std::fopen(options.Compare.c_str(), "rb"));
    if (!compareFile) {
      return Fail(console,
                  "--compare: cannot open \"" + options.Compare + "\": " + std::strerror(errno));
    }
    reference.emplace();
    if (!reference->Open(compareFile.get(), error)) {
      return Fail(console, "--compare: \"" + options.Compare + "\": " + error);
    }
  }

  if (Interrupted()) {
    return kInterrupted;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> scratch(nullptr, &std::fclose);
  if (options.CheckDeterminism && recordFile == nullptr) {
    scratch.reset(std::tmpfile());
    if (!scratch) {
      return Fail(console, "--check-determinism: cannot make a temporary file");
    }
    recordFile = scratch.get();
  }

  // The report goes to memory when it has a file, and is written there once the run is done.
  std::ostringstream buffered;
  std::ostream& reportStream = out ? static_cast<std::ostream&>(buffered) : console.Out;
  nlohmann::json header{{"scene", scene->Text},
                        {"fps", options.Fps},
                        {"worlds", options.Worlds},
                        {"step_times", options.StepTimes},
                        {"dt", options.EngineSteps}};
  const bool divergence = options.Worlds > 1;
  if (divergence) {
    header["tolerance"] = options.Tolerance;
  }
  TReport report(options.Format, reportStream, header, divergence);
  TProgress progress(console, options.Progress,
                     !out && console.OutIsTerminal && console.ErrIsTerminal &&
                         options.Format != TFormat::Json);

  TVerdict verdict;
  {
    const TManagerScope manager(console.Err, options.LogLevel, progress);
    TPass first(options);
    if (!first.Build(*scene, error)) {
      return Fail(console, error);
    }
    if (Interrupted()) {
      return kInterrupted;
    }
    std::optional<TRecordingWriter> writer;
    if (recordFile != nullptr) {
      writer.emplace(recordFile, scene->Text, first.RecordedWorlds());
      first.Recorder = &*writer;
    }
    first.Report = &report;
    first.Progress = &progress;
    first.Reference = reference ? &*reference : nullptr;
    progress.Start(options.CheckDeterminism ? "run 1 of 2" : "running");
    first.Frames(progress);
    if (Interrupted()) {
      return kInterrupted;
    }
    report.Summaries(first.Summaries());
    if (writer && !writer->Finish()) {
      return Fail(console, record ? "--record: cannot write \"" + options.Record +
                                        "\": " + std::strerror(errno)
                                  : "--check-determinism: cannot write the first run to a "
                                    "temporary file: " +
                                        std::string(std::strerror(errno)));
    }
    if (reference) {
      verdict.What = "comparison with " + options.Compare;
      if (reference->Scene() != scene->Text) {
        verdict.Notes.push_back("the recording is of the scene \"" + reference->Scene() + "\"");
      }
      first.AddVerdict(verdict);
    }
    if (options.CheckDeterminism) {
      TRecordingReader firstRun;
      if (!firstRun.Open(recordFile, error)) {
        return Fail(console, "--check-determinism: cannot read back the first run: " + error);
      }
      TPass second(options);
      if (!second.Build(*scene, error)) {
        return Fail(console, error);
      }
      second.Reference = &firstRun;
      progress.Start("run 2 of 2");
      second.Frames(progress);
      if (Interrupted()) {
        return kInterrupted;
      }
      verdict.What = "determinism check";
      second.AddVerdict(verdict);
    }
  }
  if (reference || options.CheckDeterminism) {
    report.Verdict(verdict);
  }
  report.Finish();

  // Every file is written whole before the first is renamed; a file whose rename fails takes
  // those renamed before it away again.
  const auto cannotWrite = [&](const char* option, const std::string& path) {
    return Fail(console,
                std::string(option) + ": cannot write \"" + path + "\": " + std::strerror(errno));
  };
  if (out) {
    const std::string text = buffered.str();
    const bool written = std::fwrite(text.data(), 1, text.size(), out->Stream()) == text.size();
    if (!out->Close() || !written) {
      return cannotWrite("--out", options.Out);
    }
  }
  if (record && !record->Close()) {
    return cannotWrite("--record", options.Record);
  }
  if (Interrupted()) {
    return kInterrupted;
  }
  TPartFile* const files[] = {out ? &*out : nullptr, record ? &*record : nullptr};
  if (const TPartFile* failed = CommitAll(files); failed != nullptr) {
    return failed == files[0] ? cannotWrite("--out", options.Out)
                              : cannotWrite("--record", options.Record);
  }
  return verdict.Passed() ? 0 : 1;
}

} // namespace

int RunMain(const std::vector<std::string>& arguments, TConsole& console) {
  TInterruptScope interrupts;
  const int status = Run(arguments, console);
  interrupts.Restore();
  if (status != kInterrupted) {
    return status;
  }
  const int signal = InterruptSignal();
  console.Err << InterruptedLine(signal) << std::flush;
  return 128 + signal;
}

} // namespace cli
