// The command line of testapp-run.
#include "cli/RunOptions.h"

#include "compare/Variant.h"
#include "util/FeedBack_Unit.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <ostream>
#include <string_view>

namespace cli {
namespace {

// Turns the command line into a TRunOptions whose numbers are range checked and whose per-world
// lists are filled. CLI11 first stores the raw texts in locals and the plain options straight in
// the result, and the code after the parse reads those texts in a fixed order. The world count has
// to be settled before the StepTime and engine step lists are stretched to it, and the engine
// steps before the StepTimes that may copy them. The checks for two options naming one file come
// last. The first thing found wrong prints one line, sets exit status 2 and ends the parsing.
constexpr double kMinStepTime = 1.0e-4;
constexpr double kMaxStepTime = 1.0;

// The whole text as a number from lo to hi, digits only; std::nullopt otherwise.
std::optional<std::uint64_t> ParseWhole(std::string_view text, std::uint64_t lo, std::uint64_t hi) {
  // The unsigned target makes from_chars refuse a minus sign, and it takes no plus sign or leading
  // space either.
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, value);
  // Comparing stop with end refuses trailing text such as "12x", and failure covers both no digits
  // and a number too big for 64 bits. With lo 1 and hi 64, "64" gives 64, while "0" and "65" give
  // std::nullopt.
  if (text.empty() || failure != std::errc() || stop != end || value < lo || value > hi) {
    return std::nullopt;
  }
  return value;
}

// CLI11's message on one line.
std::string OneLine(std::string text) {
  // A newline at the end of the message becomes a space here, and the loop below then takes it
  // off.
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  return text;
}

} // namespace

// The out parameter exitStatus is written on each way out: 0 with options, 2 by the fail lambda,
// and CLI11's own status for help and version.
std::optional<TRunOptions> ParseRunOptions(const std::vector<std::string>& arguments,
                                           TConsole& console, int& exitStatus) {
  // CLI11 keeps references to these members and to the text locals below, so they must all stay
  // alive and in place until app.parse has run. A member whose option is not given keeps its
  // default from TRunOptions.
  TRunOptions options;
  CLI::App app{"Runs a scene of the physics test bench headless and reports on every world "
               "step by step.",
               "testapp-run"};
  app.set_version_flag("--version", std::string("testapp-run ") + TESTAPP_VERSION);
  app.get_formatter()->column_width(30);

  app.add_option("--scene", options.Scene,
                 "The scene: a library scene (demo, pile:N, stack:N, pyramid:N, wall:WxH, "
                 "rain:N[:SEED], bowl:N[:SEED], hulls:N[:SEED], mixed:N[:SEED], "
                 "terrain:N[:SEED], chain:N, bridge:N, pendulum, ragdolls:N or car) or a scene "
                 "file (a path with a / in it or ending in .json)")
      ->type_name("SCENE")
      ->capture_default_str();
  // Numbers are taken as text and read below, so that a bad one gets a message of its own.
  std::string seconds;
  // An option's count() tells later whether it was given. The text alone cannot, because an empty
  // argument leaves it empty too.
  std::string steps;
  CLI::Option* secondsOption =
      app.add_option("--seconds", seconds,
                     "Frame time to feed the manager, in seconds (default 10)")
          ->type_name("T");
  CLI::Option* stepsOption =
      app.add_option("--steps", steps, "Run until every world has taken this many steps")
          ->type_name("N");
  // CLI11 turns giving both into a parse error, so at most one of Seconds and Steps is set in the
  // result.
  secondsOption->excludes(stepsOption);
  std::string worlds;
  CLI::Option* worldsOption =
      app.add_option("--worlds", worlds, "Build the scene in this many worlds (1 to 64)")
          ->type_name("K");
  // The delimiter splits one argument into several texts: "1/60,1/120" arrives as "1/60" and
  // "1/120". They stay text because fractions are read by compare::ParseStepTime below.
  std::vector<std::string> stepTimes;
  app.add_option("--step-time", stepTimes,
                 "Each world's StepTime, comma-separated: the real time one engine step stands "
                 "for, a rate and not a step (1/120 runs the same simulation twice as fast); one "
                 "value for all; default: the world's --dt, else 1/60")
      ->type_name("T,...")
      ->delimiter(',');
  std::vector<std::string> engineSteps;
  app.add_option("--dt", engineSteps,
                 "Each world's engine step, comma-separated (e.g. 1/60,1/120): the simulated "
                 "time of one step; the world's StepTime follows it unless --step-time is given, "
                 "so a finer step runs at real time; one value for all; default 1/60")
      ->type_name("DT,...")
      ->delimiter(',');
  std::string nudge;
  CLI::Option* nudgeOption = app.add_option("--nudge", nudge,
                                            "NAME:DX moves the named object's start by DX units "
                                            "along x, in every world but the first "
                                            "(in the only world when there is one)")
                                 ->type_name("NAME:DX");
  std::string tolerance;
  CLI::Option* toleranceOption =
      app.add_option("--tolerance", tolerance,
                     "With several worlds: the distance from world 1, in units, whose first "
                     "crossing the summary gives (default 1e-6)")
          ->type_name("X");
  std::string threads;
  // default_str only supplies the default shown in the help. Without the option the text stays
  // empty and options.Threads keeps its own 1, so the two must be changed together; the same holds
  // for --every and --fps.
  CLI::Option* threadsOption = app.add_option("--threads", threads,
                                              "Step the worlds on this many threads at once (1 to "
                                              "64); 1: the manager's Update steps them one after "
                                              "another")
                                   ->type_name("N")
                                   ->default_str("1");
  std::string every;
  CLI::Option* everyOption =
      app.add_option("--every", every, "Report every N steps")->type_name("N")->default_str("60");
  // Left empty when the option is absent, which is the sign to choose by where the report goes.
  // IsMember has refused other words by the time the text is read.
  std::string format;
  app.add_option("--format", format, "table, csv or json (default: table on a terminal, else csv)")
      ->check(CLI::IsMember({"table", "csv", "json"}));
  CLI::Option* outOption =
      app.add_option("--out", options.Out, "Write the report to FILE instead of standard output")
          ->type_name("FILE");
  std::string log = "warning";
  app.add_option("--log", log,
                 "Framework feedback at or above LEVEL to stderr: debug, info, success, warning, "
                 "error or none")
      ->type_name("LEVEL")
      ->check(CLI::IsMember({"debug", "info", "success", "warning", "error", "none"}))
      ->capture_default_str();
  // Set before the flag is registered, so that the terminal decides unless --progress or
  // --no-progress overrides it.
  options.Progress = console.ErrIsTerminal;
  app.add_flag("--progress,!--no-progress", options.Progress,
               "A progress bar on stderr (default: on when stderr is a terminal)");
  CLI::Option* recordOption =
      app.add_option("--record", options.Record, "Write every step's hash and matrices to FILE")
          ->type_name("FILE");
  app.add_option("--save", options.Save,
                 "Write world 1 as a scene file to FILE after the last step (its objects as they "
                 "are then: placements, velocities, shapes)")
      ->type_name("FILE");
  CLI::Option* compareOption =
      app.add_option(
             "--compare", options.Compare,
             "Run and compare every step with the recording FILE; stop at the first difference")
          ->type_name("FILE");
  CLI::Option* determinismOption =
      app.add_flag("--check-determinism", options.CheckDeterminism,
                   "Run the scene twice in this process and compare the runs step by step");
  // Both fill the one verdict of a run, so only one of them can be asked for.
  compareOption->excludes(determinismOption);
  app.add_flag("--profile", options.Profile,
               "Add each step's phases to the report: ms of broad phase, narrow phase, solver, "
               "integration, callbacks and the rest, per row and as means in the summary");
  CLI::Option* traceOption =
      app.add_option("--trace", options.Trace,
                     "Write every step's phases to FILE as Chrome trace events (JSON), for "
                     "Perfetto or about:tracing; each world a thread of its own")
          ->type_name("FILE");
  std::string fps;
  CLI::Option* fpsOption =
      app.add_option("--fps", fps, "Frames per second (1 to 100000): each frame feeds 1/F s")
          ->type_name("F")
          ->default_str("60");

  // The pointers refer to the caller's strings, which outlive the parse. The first entry stands
  // for the program name, which CLI11 does not read as an argument.
  std::vector<const char*> argv{"testapp-run"};
  for (const std::string& argument : arguments) {
    argv.push_back(argument.c_str());
  }
  // Every error is one line: "testapp-run: " and what was wrong.
  const auto fail = [&](const std::string& message) -> std::optional<TRunOptions> {
    // The empty result lets a caller write "return fail(...)". The whole lambda ignores it and
    // needs just the message and the status.
    console.Err << "testapp-run: " << message << " (see --help)\n";
    exitStatus = 2;
    return std::nullopt;
  };
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& error) {
    // CLI11 reports help and version by throwing as well, with exit code 0. app.exit prints their
    // text to console.Out and returns that 0, so the caller ends successfully without options.
    if (error.get_exit_code() == 0) { // --help or --version
      exitStatus = app.exit(error, console.Out, console.Err);
      return std::nullopt;
    }
    return fail(OneLine(error.what()));
  }

  // A whole number option from lo to hi, when given.
  const auto whole = [&](const CLI::Option* option, const std::string& text, std::uint64_t lo,
                         std::uint64_t hi, auto& target) {
    // Not given counts as success and leaves the target alone, so that Every stays 60, for
    // example.
    if (option->count() == 0) {
      return true;
    }
    const std::optional<std::uint64_t> value = ParseWhole(text, lo, hi);
    if (!value) {
      fail(option->get_name() + ": \"" + text + "\" is not a whole number from " +
           std::to_string(lo) + " to " + std::to_string(hi));
      return false;
    }
    // The target's own type is deduced, int for Worlds and std::uint64_t for Every. The narrowing
    // loses nothing as long as hi fits that type, which a new call has to respect.
    target = static_cast<std::remove_reference_t<decltype(target)>>(*value);
    return true;
  };
  std::uint64_t stepCount = 0;
  // The first failure stops the chain, so a single message is printed even when several numbers
  // are bad.
  if (!whole(stepsOption, steps, 1, 1000000000, stepCount) ||
      !whole(worldsOption, worlds, 1, 64, options.Worlds) ||
      !whole(threadsOption, threads, 1, 64, options.Threads) ||
      !whole(everyOption, every, 1, 1000000000, options.Every)) {
    return std::nullopt;
  }
  // Steps stays empty without the option, which keeps "no step count asked for" apart from any
  // real count.
  if (stepsOption->count() > 0) {
    options.Steps = stepCount;
  }
  if (secondsOption->count() > 0) {
    const std::optional<double> value = compare::ParseFinite(seconds);
    // The test for a value has to come first, since reading an empty optional is undefined. Both
    // ends of the range are accepted.
    if (!value || *value < 1.0e-6 || *value > 86400.0) {
      return fail("--seconds: \"" + seconds + "\" is not a number of seconds from 0.000001 to " +
                  "86400");
    }
    options.Seconds = *value;
  }
  if (fpsOption->count() > 0) {
    const std::optional<double> value = compare::ParseFinite(fps);
    if (!value || *value < 1.0 || *value > 100000.0) {
      return fail("--fps: \"" + fps + "\" is not a number from 1 to 100000");
    }
    options.Fps = *value;
  }
  // An empty name means "not asked for" in TRunOptions. Without this check an explicit empty
  // argument, as in --out "", would pass for a missing option, and the report would go to standard
  // output.
  const std::pair<const CLI::Option*, const std::string*> files[] = {
      {outOption, &options.Out},
      {recordOption, &options.Record},
      {compareOption, &options.Compare},
      {traceOption, &options.Trace}};
  for (const auto& [option, name] : files) {
    if (option->count() > 0 && name->empty()) {
      return fail(option->get_name() + ": the file name is empty");
    }
  }
  // Times of 0.0001 to 1 s, one per world or one for all (std::nullopt after the message).
  const auto times = [&](const char* name, const std::vector<std::string>& texts,
                         std::vector<double>& values) {
    // The result is the error message, empty when every text passed. "1/120" is appended as about
    // 0.00833, while "2" is refused because it is above 1 second.
    for (const std::string& text : texts) {
      const std::optional<double> value = compare::ParseStepTime(text);
      if (!value || *value < kMinStepTime || *value > kMaxStepTime) {
        return std::string(name) + ": \"" + text + "\" is not a time from 0.0001 to 1 second";
      }
      values.push_back(*value);
    }
    return std::string();
  };
  std::string wrong = times("--step-time", stepTimes, options.StepTimes);
  // The second list is read only if the first was good, which keeps the first message.
  if (wrong.empty()) {
    wrong = times("--dt", engineSteps, options.EngineSteps);
  }
  if (!wrong.empty()) {
    return fail(wrong);
  }
  // Without --worlds the longer list decides: --dt 1/60,1/120 alone makes two worlds, and no list
  // at all makes one. An explicit --worlds is kept, and the lists are checked against it below.
  if (worldsOption->count() == 0) {
    options.Worlds = static_cast<int>(
        std::max({std::size_t{1}, options.StepTimes.size(), options.EngineSteps.size()}));
  }
  const auto perWorld = [&](const char* name, std::vector<double>& values) {
    // A single value is repeated for each world, so --dt 1/120 with three worlds gives three
    // entries. An empty list passes untouched and gets its default below; three values for two
    // worlds are an error.
    if (values.size() == 1) {
      values.assign(static_cast<std::size_t>(options.Worlds), values[0]);
    } else if (!values.empty() && values.size() != static_cast<std::size_t>(options.Worlds)) {
      return std::string(name) + ": " + std::to_string(values.size()) + " values for " +
             std::to_string(options.Worlds) + " worlds (give one value, or one per world)";
    }
    return std::string();
  };
  wrong = perWorld("--step-time", options.StepTimes);
  if (wrong.empty()) {
    wrong = perWorld("--dt", options.EngineSteps);
  }
  if (!wrong.empty()) {
    return fail(wrong);
  }
  // From here on there is one engine step per world, which the StepTimes below may copy.
  if (options.EngineSteps.empty()) {
    options.EngineSteps.assign(static_cast<std::size_t>(options.Worlds), kDefaultEngineStep);
  }
  // The test looks at engineSteps, the texts as typed, because options.EngineSteps has been filled
  // by now and is never empty here. With --dt 1/60,1/120 the StepTimes become 1/60 and 1/120 too.
  if (options.StepTimes.empty()) {
    // Each world at real time: a step of DT once per DT of frames.
    options.StepTimes =
        engineSteps.empty()
            ? std::vector<double>(static_cast<std::size_t>(options.Worlds), kDefaultStepTime)
            : options.EngineSteps;
  }
  if (nudgeOption->count() > 0) {
    // Searching from the right lets a name contain colons: "a:b:0.5" moves "a:b" by 0.5.
    const std::size_t colon = nudge.rfind(':');
    const std::optional<double> dx =
        colon == std::string::npos
            ? std::nullopt
            : compare::ParseFinite(std::string_view(nudge).substr(colon + 1));
    // A colon at position 0 means an empty name. The name itself is not looked up here, since that
    // takes a scene.
    if (colon == std::string::npos || colon == 0 || !dx) {
      return fail("--nudge: expected NAME:DX, such as MyFirstCube:1e-9, not \"" + nudge + "\"");
    }
    options.NudgeName = nudge.substr(0, colon);
    options.NudgeDx = *dx;
  }
  if (toleranceOption->count() > 0) {
    const std::optional<double> value = compare::ParseFinite(tolerance);
    if (!value || *value < 0.0) {
      return fail("--tolerance: \"" + tolerance + "\" is not a finite number >= 0");
    }
    options.Tolerance = *value;
  }
  if (format.empty()) {
    // A table is chosen only when the report really lands on a terminal; with --out it goes to a
    // file, so CSV is taken.
    options.Format = options.Out.empty() && console.OutIsTerminal ? TFormat::Table : TFormat::Csv;
  } else {
    options.Format = format == "table" ? TFormat::Table
                     : format == "csv" ? TFormat::Csv
                                       : TFormat::Json;
  }
  static const std::map<std::string, int> levels{{"debug", flDebug},     {"info", flInfo},
                                                 {"success", flSuccess}, {"warning", flWarning},
                                                 {"error", flError},     {"none", 5}};
  // at() finds its key because the default "warning" and each word IsMember accepts are in the
  // map. A level added to one list must be added to the other.
  options.LogLevel = levels.at(log);
  // The non-empty test keeps two absent options, both empty, from counting as the same file. The
  // checks below start the same way.
  if (!options.Out.empty() && (options.Out == options.Record || options.Out == options.Compare)) {
    return fail("--out names the same file as --record or --compare");
  }
  // The recording being compared against would otherwise be replaced by the new one.
  if (!options.Record.empty() && options.Record == options.Compare) {
    return fail("--record and --compare name the same file");
  }
  if (!options.Save.empty() && (options.Save == options.Out || options.Save == options.Record ||
                                options.Save == options.Compare)) {
    return fail("--save names the same file as --out, --record or --compare");
  }
  if (!options.Trace.empty() &&
      (options.Trace == options.Out || options.Trace == options.Record ||
       options.Trace == options.Compare || options.Trace == options.Save)) {
    return fail("--trace names the same file as --out, --record, --compare or --save");
  }
  exitStatus = 0;
  return options;
}

} // namespace cli
