// The run: worlds, frames, measurements, recordings and comparisons.
#include "cli/Runner.h"

#include "cli/Recording.h"
#include "cli/Report.h"
#include "cli/WorldState.h"
#include "compare/Divergence.h"
#include "compare/Variant.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Parallel.h"
#include "scenes/SceneLibrary.h"
#include "util/Utf16Text.h"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

namespace cli {
namespace {

// ---- framework feedback -----------------------------------------------------------------------

class TProgress;

std::ostream* FeedbackStream = nullptr;
int FeedbackLevel = flWarning;
TProgress* FeedbackProgress = nullptr; // the progress line to clear before a message

void FeedbackToStderr(const char16_t* message, std::uint8_t level);

// A length of time as a short text ("0.0166667 s").
std::string Seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", value);
  return text;
}

// ---- interrupts -------------------------------------------------------------------------------

// SIGINT and SIGTERM while RunMain runs. The first one only sets Interrupt: the frame loops read
// it once a frame and the run unwinds as after an error, its .part files removed by their
// owners. A second one while that goes on removes the .part files listed in PartPaths itself and
// ends the process at once. The handler touches nothing but these, all static and lock-free.
std::atomic<int> Interrupt{0}; // the first signal's number, 0 for none
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

struct TPartPath {
  std::atomic<bool> Used{false};
  char Path[PATH_MAX]{};
};
TPartPath PartPaths[2]; // --out's and --record's

// What the progress line left on stderr's line: 0 nothing, 1 the line on a terminal, 2 the
// line elsewhere (a second signal's message then starts on a line of its own).
std::atomic<int> ProgressOnStderr{0};

constexpr char kSigintText[] = "testapp-run: interrupted (SIGINT); no file written\n";
constexpr char kSigtermText[] = "testapp-run: interrupted (SIGTERM); no file written\n";

bool Interrupted() {
  return Interrupt.load(std::memory_order_relaxed) != 0;
}

void OnInterrupt(int number) {
  int first = 0;
  if (Interrupt.compare_exchange_strong(first, number)) {
    return;
  }
  for (TPartPath& part : PartPaths) {
    if (part.Used.load()) {
      unlink(part.Path);
    }
  }
  const int progress = ProgressOnStderr.load();
  const char* clear = progress == 1 ? "\r\033[K" : "\n";
  const bool sigint = first == SIGINT;
  if ((progress != 0 && write(STDERR_FILENO, clear, progress == 1 ? 4 : 1) < 0) ||
      write(STDERR_FILENO, sigint ? kSigintText : kSigtermText,
            (sigint ? sizeof kSigintText : sizeof kSigtermText) - 1) < 0) {
    // stderr is gone: nothing more to tell
  }
  _exit(128 + first);
}

// A .part path for the second signal to remove; -1 when it cannot be kept (no free place, or
// longer than any path a file can be opened by).
int ListPart(const std::string& path) {
  if (path.size() >= PATH_MAX) {
    return -1;
  }
  for (std::size_t i = 0; i < std::size(PartPaths); ++i) {
    if (!PartPaths[i].Used.load()) {
      std::memcpy(PartPaths[i].Path, path.c_str(), path.size() + 1);
      PartPaths[i].Used.store(true);
      return static_cast<int>(i);
    }
  }
  return -1;
}

void UnlistPart(int place) {
  if (place >= 0) {
    PartPaths[place].Used.store(false);
  }
}

// OnInterrupt for SIGINT and SIGTERM, the handlers found before restored by Restore or at the
// end of the scope. A signal ignored before stays ignored.
class TInterruptScope {
public:
  TInterruptScope() {
    Interrupt.store(0);
    ProgressOnStderr.store(0);
    for (TPartPath& part : PartPaths) {
      part.Used.store(false);
    }
    struct sigaction action {};
    action.sa_handler = &OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (THandler& handler : Handlers) {
      handler.Installed = sigaction(handler.Number, nullptr, &handler.Previous) == 0 &&
                          handler.Previous.sa_handler != SIG_IGN &&
                          sigaction(handler.Number, &action, nullptr) == 0;
    }
  }
  ~TInterruptScope() { Restore(); }
  TInterruptScope(const TInterruptScope&) = delete;
  TInterruptScope& operator=(const TInterruptScope&) = delete;

  void Restore() {
    for (THandler& handler : Handlers) {
      if (handler.Installed) {
        sigaction(handler.Number, &handler.Previous, nullptr);
        handler.Installed = false;
      }
    }
  }

private:
  struct THandler {
    int Number;
    struct sigaction Previous;
    bool Installed;
  };
  THandler Handlers[2] = {{SIGINT, {}, false}, {SIGTERM, {}, false}};
};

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

// ---- progress ---------------------------------------------------------------------------------

// The progress line on stderr, e.g.
//   running [#########.....................] 30%  1200/4000 steps  15234 steps/s  ETA 0:02
// steps counting every world's. It is redrawn when the percentage changes and, on a terminal,
// at most every 100 ms between. Before the report writes rows to the same terminal, and before
// any other line on stderr, the line is cleared; it comes back at its next redraw.
class TProgress {
public:
  // rowsBeside: the report's rows go to console.Out on the same terminal while the line shows.
  TProgress(const TConsole& console, bool enabled, bool rowsBeside)
      : Out(console.Out), Err(console.Err), On(enabled), Terminal(console.ErrIsTerminal),
        RowsBeside(enabled && rowsBeside) {}
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;
  ~TProgress() { BeforeMessage(); }

  void Start(std::string label) {
    Label = std::move(label);
    Shown = -1;
    Began = Clock::now();
  }
  // fraction: of the run; steps: taken so far of about total.
  void Update(double fraction, std::uint64_t steps, std::uint64_t total) {
    if (!On) {
      return;
    }
    const int percent = Percent(fraction);
    const Clock::time_point now = Clock::now();
    if (percent == Shown && (!Terminal || now - LastDraw < std::chrono::milliseconds(100))) {
      return;
    }
    Draw(fraction, steps, total, false);
  }
  // Before the report writes to the console.
  void BeforeRows() {
    if (RowsBeside && Drawn) {
      Erase();
    }
  }
  // Before any other line on stderr.
  void BeforeMessage() {
    if (Drawn && Terminal) {
      Erase();
    } else if (Drawn) {
      Err << "\n" << std::flush;
      SetDrawn(false);
    }
  }
  // The run is complete after steps in all: a last line with them, kept below the report's
  // rows unless those share its terminal.
  void Finish(std::uint64_t steps) {
    if (!On) {
      return;
    }
    if (RowsBeside) {
      BeforeRows();
      return;
    }
    Draw(1.0, steps, steps, true);
    Err << "\n" << std::flush;
    SetDrawn(false);
  }

private:
  using Clock = std::chrono::steady_clock;

  static int Percent(double fraction) {
    return static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
  }
  // m:ss, or h:mm:ss from an hour on.
  static std::string Duration(double seconds) {
    const long long s = std::llround(std::max(0.0, seconds));
    char text[32];
    if (s >= 3600) {
      std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    } else {
      std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    }
    return text;
  }

  void Draw(double fraction, std::uint64_t steps, std::uint64_t total, bool done) {
    const int percent = Percent(fraction);
    const int filled = percent * 30 / 100;
    const double seconds = std::chrono::duration<double>(Clock::now() - Began).count();
    const double rate = seconds > 0.0 ? static_cast<double>(steps) / seconds : 0.0;
    std::string time;
    if (done) {
      time = "in " + Duration(seconds);
    } else if (fraction > 0.0) {
      time = "ETA " + Duration(seconds * (1.0 - fraction) / fraction);
    } else {
      time = "ETA -:--";
    }
    if (RowsBeside) {
      Out.flush(); // the rows before the line
    }
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "] %d%%  %llu/%llu steps  %.0f steps/s  ", percent,
                  static_cast<unsigned long long>(steps), static_cast<unsigned long long>(total),
                  rate);
    Err << "\r" << Label << " [" << std::string(static_cast<std::size_t>(filled), '#')
        << std::string(static_cast<std::size_t>(30 - filled), '.') << numbers << time
        << (Terminal ? "\033[K" : "") << std::flush;
    Shown = percent;
    LastDraw = Clock::now();
    SetDrawn(true);
  }
  void Erase() {
    Err << "\r\033[K" << std::flush;
    SetDrawn(false);
  }
  void SetDrawn(bool drawn) {
    Drawn = drawn;
    if (&Err == &std::cerr) {
      ProgressOnStderr.store(!drawn ? 0 : Terminal ? 1 : 2);
    }
  }

  std::ostream& Out;
  std::ostream& Err;
  bool On;
  bool Terminal;   // stderr is a terminal
  bool RowsBeside; // the report's rows go to the same terminal
  std::string Label;
  int Shown = -1;
  bool Drawn = false;
  Clock::time_point Began{};
  Clock::time_point LastDraw{};
};

void FeedbackToStderr(const char16_t* message, std::uint8_t level) {
  static constexpr const char* names[] = {"debug", "info", "success", "warning", "error"};
  if (FeedbackStream != nullptr && level >= FeedbackLevel) {
    if (FeedbackProgress != nullptr) {
      FeedbackProgress->BeforeMessage();
    }
    *FeedbackStream << "[" << (level < 5 ? names[level] : "?") << "] " << NarrowMessage(message)
                    << "\n";
  }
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

// ---- files that appear only when complete -----------------------------------------------------

// A file written as "<path>.part" and renamed to its path by Commit. Open checks the path
// first; the .part file it makes is removed again unless committed, and is listed for
// OnInterrupt meanwhile.
class TPartFile {
public:
  explicit TPartFile(std::string finalPath) : Path(std::move(finalPath)), Part(Path + ".part") {}
  ~TPartFile() {
    Close();
    if (Made && !Committed) {
      std::remove(Part.c_str());
    }
    UnlistPart(Listed); // after the removal: a second signal before it removes the file itself
  }
  TPartFile(const TPartFile&) = delete;
  TPartFile& operator=(const TPartFile&) = delete;

  // Makes the .part file once the path is known to take the file: not a folder nor anything
  // but a regular file, writable if it exists, else in a folder that exists. False with the
  // reason in error ("cannot write "PATH": Is a directory").
  bool Open(std::string& error) {
    const auto refuse = [&](const std::string& name, const char* why) {
      error = "cannot write \"" + name + "\": " + why;
      return false;
    };
    struct stat info {};
    if (Path.back() == '/') {
      return refuse(Path, std::strerror(EISDIR));
    }
    if (stat(Path.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) {
        return refuse(Path, std::strerror(EISDIR));
      }
      if (!S_ISREG(info.st_mode)) {
        return refuse(Path, "not a regular file");
      }
      if (access(Path.c_str(), W_OK) != 0) {
        return refuse(Path, std::strerror(errno));
      }
    } else if (errno != ENOENT) {
      return refuse(Path, std::strerror(errno));
    } else {
      const std::string folder = std::filesystem::path(Path).parent_path().string();
      if (stat(folder.empty() ? "." : folder.c_str(), &info) != 0) {
        return refuse(Path, std::strerror(errno));
      }
    }
    Listed = ListPart(Part);
    File = std::fopen(Part.c_str(), "w+b");
    if (File == nullptr) {
      const int why = errno;
      UnlistPart(Listed);
      Listed = -1;
      return refuse(why == EISDIR ? Part : Path, std::strerror(why));
    }
    Made = true;
    return true;
  }
  std::FILE* Stream() const { return File; }
  // Closes the .part file, writing what is buffered; false with errno set when that failed.
  bool Close() {
    if (File == nullptr) {
      return true;
    }
    const bool closed = std::fclose(File) == 0;
    File = nullptr;
    return closed;
  }
  // Renames the closed .part file to the path; false with errno set when that failed.
  bool Commit() {
    if (std::rename(Part.c_str(), Path.c_str()) != 0) {
      return false;
    }
    Committed = true;
    UnlistPart(Listed);
    Listed = -1;
    return true;
  }
  // Removes the committed file again (a later file of the run could not be committed).
  void Withdraw() {
    if (Committed) {
      std::remove(Path.c_str());
      Committed = false;
      Made = false;
    }
  }

private:
  std::string Path;
  std::string Part;
  std::FILE* File = nullptr;
  bool Made = false; // the .part file is this run's
  bool Committed = false;
  int Listed = -1; // the place in PartPaths
};

// Frees GlobalNewton and detaches the feedback stream however the run ends.
struct TManagerScope {
  TManagerScope(std::ostream& err, int level, TProgress& progress) {
    FeedbackStream = &err;
    FeedbackLevel = level;
    FeedbackProgress = &progress;
  }
  ~TManagerScope() {
    FreeNewton();
    FeedbackStream = nullptr;
    FeedbackProgress = nullptr;
  }
  TManagerScope(const TManagerScope&) = delete;
  TManagerScope& operator=(const TManagerScope&) = delete;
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
  if (out && !out->Commit()) {
    return cannotWrite("--out", options.Out);
  }
  if (record && !record->Commit()) {
    const int failed = cannotWrite("--record", options.Record);
    if (out) {
      out->Withdraw();
    }
    return failed;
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
  const int signal = Interrupt.load();
  console.Err << (signal == SIGINT ? kSigintText : kSigtermText) << std::flush;
  return 128 + signal;
}

} // namespace cli
