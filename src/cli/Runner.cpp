// The run: the options, the scene, the files, one pass of the scene (two for a determinism
// check), the report and the verdict.
#include "cli/Runner.h"

#include "cli/Feedback.h"
#include "cli/Interrupts.h"
#include "cli/PartFile.h"
#include "cli/Pass.h"
#include "cli/Progress.h"
#include "cli/Recording.h"
#include "cli/RecordingCompare.h"
#include "cli/Report.h"
#include "cli/Trace.h"
#include "compare/Variant.h"
#include "scenes/SceneFile.h"
#include "scenes/SceneLibrary.h"
#include "util/Utf16Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>

namespace cli {
namespace {

// Carries a run from its arguments to the process's exit status. Options, scene, output files and
// reference recording are all prepared before the first step, so bad input fails before any
// simulation. One pass then feeds the report, the recording and the trace, and a determinism check
// plays the scene again against what the first pass recorded. Output is collected in memory or
// .part files and takes its final names together at the very end. The status is 0 for success, 1
// for a divergence, 2 for a failure and 128 plus the signal number after an interrupt.
int Fail(TConsole& console, const std::string& message) {
  console.Err << "testapp-run: " << message << "\n";
  return 2;
}

// Run's status when a signal interrupted it.
constexpr int kInterrupted = -1;

// Final file names are touched only by CommitAll near the end, so each earlier return leaves them
// as they were. The locals own the files and streams, and their order matters, since they are
// destroyed in reverse.
int Run(const std::vector<std::string>& arguments, TConsole& console) {
  int status = 0;
  const std::optional<TRunOptions> parsed = ParseRunOptions(arguments, console, status);
  if (!parsed) {
    return status;
  }
  const TRunOptions& options = *parsed;
  std::string error;
  const std::optional<scenes::TScene> scene = scenes::IsSceneFile(options.Scene)
                                                  ? scenes::ReadSceneFile(options.Scene, error)
                                                  : scenes::MakeScene(options.Scene, error);
  if (!scene) {
    return Fail(console, "--scene: " + error);
  }
  // The scene holds its names in another text form, so each is narrowed before it is compared with
  // the option. An unknown name ends the run before a file is made.
  if (options.NudgeName &&
      std::none_of(scene->Objects.begin(), scene->Objects.end(), [&](const auto& object) {
        return NarrowMessage(object.Name.c_str()) == *options.NudgeName;
      })) {
    return Fail(console, "--nudge: " + compare::NoObjectNamed(*scene, *options.NudgeName));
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
  // The stream the first pass records to: the --record file, the temporary file of a determinism
  // check, or null for no recording.
  std::FILE* recordFile = nullptr;
  if (!options.Record.empty()) {
    record.emplace(options.Record);
    if (!record->Open(error)) {
      return Fail(console, "--record: " + error);
    }
    recordFile = record->Stream();
  }

  std::optional<TPartFile> save;
  if (!options.Save.empty()) {
    save.emplace(options.Save);
    if (!save->Open(error)) {
      return Fail(console, "--save: " + error);
    }
  }
  // Holds world 1's scene text beyond the block below, where the worlds end; it is written to the
  // file only afterwards.
  std::string saved;

  std::optional<TPartFile> trace;
  if (!options.Trace.empty()) {
    trace.emplace(options.Trace);
    if (!trace->Open(error)) {
      return Fail(console, "--trace: " + error);
    }
  }

  // The recording to compare with.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> compareFile(nullptr, &std::fclose);
  // Declared after compareFile, so the reader is gone before the stream it reads from is closed.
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
  // The check needs the first run on file to compare the second with. With --record that file
  // serves both purposes; otherwise a temporary one is used, which disappears when it is closed.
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
  TReport report(options.Format, reportStream, header, divergence, options.Profile);
  // The last argument is true when report rows and the progress bar both go to a terminal. JSON is
  // excepted because the report holds its document back until Finish.
  TProgress progress(console, options.Progress,
                     !out && console.OutIsTerminal && console.ErrIsTerminal &&
                         options.Format != TFormat::Json);

  TVerdict verdict;
  {
    // The block bounds the manager's life: the passes are declared after it and so are destroyed
    // before it. What is needed later, the verdict and the saved text, is declared outside.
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
    // Profiled with --profile or --trace; the trace is the first run's, like the report.
    std::optional<TTraceWriter> tracer;
    if (trace) {
      std::vector<std::string> names;
      for (const TRecordedWorld& world : first.RecordedWorlds()) {
        names.push_back(world.Name);
      }
      tracer.emplace(trace->Stream(), "testapp-run " + scene->Text, names);
      first.Trace = &*tracer;
    }
    // A trace needs the phases measured even without --profile. The report was given
    // options.Profile alone, so --trace by itself adds no columns to it.
    first.Profile = options.Profile || trace.has_value();
    if (reference) {
      first.CompareWith(*reference);
    }
    progress.Start(options.CheckDeterminism ? "run 1 of 2" : "running");
    first.Frames(progress);
    // Checked before the summaries, so an interrupted run gives neither summary nor verdict and
    // commits no file.
    if (Interrupted()) {
      return kInterrupted;
    }
    report.Summaries(first.Summaries());
    if (tracer && !tracer->Finish()) {
      return Fail(console,
                  "--trace: cannot write \"" + options.Trace + "\": " + std::strerror(errno));
    }
    if (save) {
      saved = first.WrittenScene();
    }
    // The recording must be finished before the determinism check reads it back through the same
    // stream below.
    if (writer && !writer->Finish()) {
      return Fail(console, record ? "--record: cannot write \"" + options.Record +
                                        "\": " + std::strerror(errno)
                                  : "--check-determinism: cannot write the first run to a "
                                    "temporary file: " +
                                        std::string(std::strerror(errno)));
    }
    if (reference) {
      verdict.What = "comparison with " + options.Compare;
      NoteRecordedScene(*reference, scene->Text, verdict);
      first.AddVerdict(verdict);
    }
    if (options.CheckDeterminism) {
      TRecordingReader firstRun;
      if (!firstRun.Open(recordFile, error)) {
        return Fail(console, "--check-determinism: cannot read back the first run: " + error);
      }
      // The second pass gets no report, recorder or trace, so all output describes the first run
      // and this one only supplies the verdict.
      TPass second(options);
      if (!second.Build(*scene, error)) {
        return Fail(console, error);
      }
      second.CompareWith(firstRun);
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
  // Has to come before buffered.str() below, because a JSON report is written to the stream only
  // here.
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
    // Close is called first so that it runs even after a short write. Buffered data can also fail
    // as late as the close, so both results count.
    if (!out->Close() || !written) {
      return cannotWrite("--out", options.Out);
    }
  }
  if (record && !record->Close()) {
    return cannotWrite("--record", options.Record);
  }
  if (save) {
    const bool written = std::fwrite(saved.data(), 1, saved.size(), save->Stream()) == saved.size();
    if (!save->Close() || !written) {
      return cannotWrite("--save", options.Save);
    }
  }
  if (trace && !trace->Close()) {
    return cannotWrite("--trace", options.Trace);
  }
  // The last check before the renames; a signal seen here still leaves the final names alone.
  if (Interrupted()) {
    return kInterrupted;
  }
  // The positions identify the options in the messages below, so the two must keep the same order.
  // Absent files are null and cannot match the failed one, which is not null.
  TPartFile* const files[] = {out ? &*out : nullptr, record ? &*record : nullptr,
                              save ? &*save : nullptr, trace ? &*trace : nullptr};
  if (const TPartFile* failed = CommitAll(files); failed != nullptr) {
    return failed == files[0]   ? cannotWrite("--out", options.Out)
           : failed == files[1] ? cannotWrite("--record", options.Record)
           : failed == files[2] ? cannotWrite("--save", options.Save)
                                : cannotWrite("--trace", options.Trace);
  }
  // With no comparison asked for, the verdict has no divergences and passes, so a plain run ends
  // with 0.
  return verdict.Passed() ? 0 : 1;
}

} // namespace

int RunMain(const std::vector<std::string>& arguments, TConsole& console) {
  TInterruptScope interrupts;
  const int status = Run(arguments, console);
  interrupts.Restore();
  // kInterrupted is negative and so distinct from the 0, 1 and 2 that Run returns otherwise.
  if (status != kInterrupted) {
    return status;
  }
  const int signal = InterruptSignal();
  console.Err << InterruptedLine(signal) << std::flush;
  // The shell convention for a process ended by a signal: SIGINT, number 2, gives 130.
  return 128 + signal;
}

} // namespace cli
