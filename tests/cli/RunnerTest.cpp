// testapp-run in process: its options, exit statuses and messages, its reports, and its
// comparisons of runs.
#include "cli/Runner.h"
#include "compare/CompareRig.h"
#include "scenes/SceneLibrary.h"
#include "support/ChildProcess.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TChildProcess;

struct TResult {
  int Status = -1;
  std::string Out;
  std::string Err;
};

TResult RunCli(const std::vector<std::string>& arguments, bool terminal = false) {
  std::ostringstream out, err;
  cli::TConsole console{out, err, terminal, false};
  TResult result;
  result.Status = cli::RunMain(arguments, console);
  result.Out = out.str();
  result.Err = err.str();
  return result;
}

// A run whose stdout and stderr are one terminal: Text is what both wrote, in order.
struct TTerminalRun {
  int Status = -1;
  std::string Text;
};

TTerminalRun RunOnTerminal(const std::vector<std::string>& arguments) {
  std::ostringstream both;
  cli::TConsole console{both, both, true, true};
  TTerminalRun run;
  run.Status = cli::RunMain(arguments, console);
  run.Text = both.str();
  return run;
}

// The lines a terminal shows after text: "\r" goes back to the line's start, "\033[K" clears
// the line from there on, anything else overwrites.
std::vector<std::string> Screen(const std::string& text) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string& line = lines.back();
    if (text[i] == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (text[i] == '\r') {
      column = 0;
    } else if (text.compare(i, 3, "\033[K") == 0) {
      line.resize(column);
      i += 2;
    } else if (column < line.size()) {
      line[column++] = text[i];
    } else {
      line.push_back(text[i]);
      ++column;
    }
  }
  return lines;
}

nlohmann::json RunJson(std::vector<std::string> arguments, int expectedStatus = 0) {
  arguments.push_back("--format");
  arguments.push_back("json");
  const TResult result = RunCli(arguments);
  EXPECT_EQ(result.Status, expectedStatus) << result.Err;
  return nlohmann::json::parse(result.Out);
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A folder of its own for each test's files.
class RunnerFilesTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "testapp-run-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Folder = pattern;
  }
  void TearDown() override { fs::remove_all(Folder); }
  // Waits up to a minute for name's .part file to hold at least bytes; false if it did not.
  bool WaitForPart(const std::string& name, std::uintmax_t bytes = 0) const {
    for (int i = 0; i < 60000; ++i) {
      std::error_code error;
      if (fs::file_size(File(name + ".part"), error) >= bytes && !error) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  std::string File(const std::string& name) const { return (Folder / name).string(); }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path Folder;
};

// Every error is one line on stderr, "testapp-run: " and what was wrong, CLI11's own included.
TEST(Runner, ArgumentLinesGiveTheirExitStatusAndMessage) {
  struct Case {
    std::vector<std::string> Arguments;
    int Status;
    const char* Says; // in stderr (status 2) or stdout (status 0)
  };
  const Case cases[] = {
      {{"--help"}, 0, "--check-determinism"},
      {{"--version"}, 0, "testapp-run 0.1"},
      {{"--steps", "2"}, 0, "world,step,time_s"},
      {{"--scene", " stack:2\t", "--steps", "2", "--format", "json"}, 0, "\"scene\": \"stack:2\""},
      {{"--bogus"}, 2, "testapp-run: The following argument was not expected: --bogus"},
      {{"extra"}, 2, "extra"},
      {{"--steps"}, 2, "--steps"},
      {{"--worlds", "2.5"}, 2, "testapp-run: --worlds: \"2.5\" is not a whole number from 1 to 64"},
      {{"--worlds", "99999999999999999999"}, 2, "\"99999999999999999999\" is not a whole number"},
      {{"--steps", "1e3"}, 2, "--steps: \"1e3\" is not a whole number from 1 to 1000000000"},
      {{"--every", "-5"}, 2, "--every: \"-5\" is not a whole number from 1 to 1000000000"},
      {{"--threads", "2.0"}, 2, "--threads: \"2.0\" is not a whole number from 1 to 64"},
      {{"--threads", " 2"}, 2, "--threads: \" 2\" is not a whole number"},
      {{"--seconds", "abc"}, 2, "--seconds: \"abc\" is not a number of seconds from 0.000001"},
      {{"--fps", "1e6"}, 2, "--fps: \"1e6\" is not a number from 1 to 100000"},
      {{"--out", ""}, 2, "--out: the file name is empty"},
      {{"--record", ""}, 2, "--record: the file name is empty"},
      {{"--compare", ""}, 2, "--compare: the file name is empty"},
      {{"--scene", "nope"}, 2, "--scene: unknown scene \"nope\"; the scenes are demo, pile:N"},
      {{"--scene", "pile:-3"}, 2, "N must be a whole number from 1 to 10000, not \"-3\""},
      {{"--scene", "wall:x"}, 2, "scene \"wall:x\": W must be a whole number"},
      {{"--seconds", "1", "--steps", "5"}, 2, "--seconds excludes --steps"},
      {{"--seconds", "-1"}, 2, "--seconds"},
      {{"--seconds", "nan"}, 2, "--seconds"},
      {{"--fps", "nan"}, 2, "--fps"},
      {{"--steps", "0"}, 2, "--steps"},
      {{"--worlds", "0"}, 2, "--worlds"},
      {{"--worlds", "65"}, 2, "--worlds"},
      {{"--step-time", "0"}, 2, "--step-time: \"0\" is not a time from 0.0001 to 1 second"},
      {{"--step-time", "1/0"}, 2, "\"1/0\" is not a time"},
      {{"--step-time", "2"}, 2, "\"2\" is not a time"},
      {{"--step-time", "1/60,x"}, 2, "\"x\" is not a time"},
      {{"--worlds", "3", "--step-time", "1/60,1/120"}, 2, "2 values for 3 worlds"},
      {{"--nudge", "MyFirstCube"}, 2, "--nudge: expected NAME:DX"},
      {{"--nudge", "MyFirstCube:abc"}, 2, "--nudge: expected NAME:DX"},
      {{"--nudge", ":1"}, 2, "--nudge: expected NAME:DX"},
      {{"--nudge", "Nobody:1"},
       2,
       "--nudge: the scene \"demo\" has no object named \"Nobody\" (its objects: MyFirstCube, "
       "MySecondCube, MyFloor)"},
      {{"--threads", "0"}, 2, "--threads"},
      {{"--threads", "2", "--worlds", "2", "--steps", "2"}, 0, "world,step"},
      {{"--every", "0"}, 2, "--every"},
      {{"--fps", "0"}, 2, "--fps"},
      {{"--format", "xml"}, 2, "--format: xml not in {table,csv,json}"},
      {{"--log", "loud"}, 2, "--log"},
      {{"--compare", "/nonexistent/run.rec"}, 2, "--compare: cannot open \"/nonexistent/run.rec\""},
      {{"--compare", "a.rec", "--check-determinism"}, 2, "excludes"},
      {{"--record", "same", "--out", "same"}, 2, "--out names the same file"},
      {{"--out", "/nonexistent/report.csv"}, 2, "--out: cannot write \"/nonexistent/report.csv\""},
      {{"--trace", ""}, 2, "--trace: the file name is empty"},
      {{"--trace", "same", "--out", "same"}, 2, "--trace names the same file"},
      {{"--trace", "/nonexistent/trace.json"},
       2,
       "--trace: cannot write \"/nonexistent/trace.json\": No such file or directory"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& argument : c.Arguments) {
      line += argument + " ";
    }
    SCOPED_TRACE(line);
    const TResult result = RunCli(c.Arguments);
    EXPECT_EQ(result.Status, c.Status) << result.Err;
    EXPECT_TRUE(Has(c.Status == 0 ? result.Out : result.Err, c.Says))
        << "stdout: " << result.Out << "\nstderr: " << result.Err;
    if (c.Status == 2) {
      EXPECT_TRUE(result.Out.empty()) << result.Out;
      EXPECT_EQ(result.Err.rfind("testapp-run: ", 0), 0u) << result.Err;
      EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1) << result.Err;
      EXPECT_EQ(result.Err.back(), '\n');
    }
  }
}

TEST(Runner, TableOnATerminalCsvOtherwise) {
  const TResult terminal = RunCli({"--steps", "3"}, true);
  EXPECT_TRUE(Has(terminal.Out, "world      step     time_s")) << terminal.Out;
  const TResult piped = RunCli({"--steps", "3"}, false);
  EXPECT_EQ(piped.Out.rfind("world,step,time_s,wall_ms,cpu_ms,awake,contacts,kinetic,potential,"
                            "penetration,hash\n",
                            0),
            0u)
      << piped.Out;
  EXPECT_TRUE(Has(piped.Out, "\nworld,name,step_time,dt,bodies,steps,min_ms,median_ms,p95_ms,"
                             "max_ms,steps_per_s,realtime_factor,asleep_at_step,energy_drift,"
                             "final_hash\n"));
  EXPECT_TRUE(piped.Err.empty()) << piped.Err; // no progress bar, no feedback below warning
}

// Rows come every N steps and at the last one; --steps counts engine steps, whatever the frame
// and step times; --seconds counts frame time.
TEST(Runner, RowsAndStepsFollowEveryStepsSecondsAndStepTimes) {
  struct Case {
    std::vector<std::string> Arguments;
    std::vector<std::uint64_t> RowSteps;
    std::uint64_t Steps;
  };
  const Case cases[] = {
      {{"--steps", "10", "--every", "3"}, {3, 6, 9, 10}, 10},
      {{"--steps", "7", "--every", "3", "--step-time", "1/240"}, {3, 6, 7}, 7},
      {{"--steps", "5", "--fps", "7"}, {5}, 5},
      {{"--seconds", "1", "--every", "50", "--step-time", "1/120"}, {50, 100, 120}, 120},
      {{"--seconds", "0.55", "--every", "100", "--step-time", "0.25"}, {2}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Arguments[0] + " " + c.Arguments[1]);
    const nlohmann::json report = RunJson(c.Arguments);
    std::vector<std::uint64_t> steps;
    for (const auto& row : report["rows"]) {
      steps.push_back(row["step"]);
      EXPECT_DOUBLE_EQ(row["time_s"].get<double>(), row["step"].get<double>() / 60.0);
    }
    EXPECT_EQ(steps, c.RowSteps);
    EXPECT_EQ(report["summary"][0]["steps"], c.Steps);
    EXPECT_EQ(report["summary"][0]["bodies"], 3);
  }
}

// The demo's cubes fall freely for the first second: with the semi-implicit step the speed
// after n steps is g·n·dt, and the total energy falls by ½·m·g²·dt² a step. Nothing touches
// and nothing sinks.
TEST(Runner, MeasuresOfTheDemoInFreeFall) {
  const nlohmann::json report = RunJson({"--steps", "60", "--every", "1"});
  const auto& rows = report["rows"];
  ASSERT_EQ(rows.size(), 60u);
  const double mass = 15.0, g = 9.8, dt = 1.0 / 60;
  const double total1 = rows[0]["kinetic"].get<double>() + rows[0]["potential"].get<double>();
  for (const auto& row : rows) {
    const double n = row["step"].get<double>();
    EXPECT_NEAR(row["kinetic"].get<double>(), 0.5 * mass * (g * n * dt) * (g * n * dt), 1e-9);
    EXPECT_NEAR(row["kinetic"].get<double>() + row["potential"].get<double>(),
                total1 - 0.5 * mass * g * g * dt * dt * (n - 1), 1e-8);
    EXPECT_EQ(row["awake"], 2);
    EXPECT_EQ(row["contacts"], 0);
    EXPECT_EQ(row["penetration"], 0.0);
    EXPECT_EQ(row["hash"].get<std::string>().size(), 16u);
  }
  EXPECT_EQ(report["summary"][0]["asleep_at_step"], nullptr);
}

// Penetration is measured on boxes alone: a ball's or a cone's bounding box dips below the floor
// as it turns, though the shape does not.
TEST(Runner, PenetrationIsMeasuredOnBoxesAlone) {
  const nlohmann::json report =
      RunJson({"--scene", "mixed:40", "--seconds", "20", "--every", "1200"});
  ASSERT_FALSE(report["rows"].empty());
  for (const auto& row : report["rows"]) {
    EXPECT_LT(row["penetration"].get<double>(), 0.1) << row;
  }
}

TEST(Runner, SummaryTellsWhenAllSleptAndTheEnergyLost) {
  const nlohmann::json report = RunJson({"--scene", "stack:3", "--seconds", "20"});
  const auto& summary = report["summary"][0];
  ASSERT_FALSE(summary["asleep_at_step"].is_null());
  EXPECT_GT(summary["asleep_at_step"].get<int>(), 60);
  EXPECT_LT(summary["asleep_at_step"].get<int>(), 1200);
  EXPECT_EQ(report["rows"].back()["awake"], 0);
  EXPECT_GT(report["rows"].back()["contacts"], 0);
  // The cubes start 0.5, 1.5 and 2.5 units above where they rest: that much height's energy is
  // gone once they rest (less the little their contacts sink in).
  EXPECT_NEAR(summary["energy_drift"].get<double>(), -5.0 * 9.8 * (0.5 + 1.5 + 2.5), 2.0);
  for (const char* key : {"min_ms", "median_ms", "p95_ms", "max_ms"}) {
    EXPECT_GE(summary[key].get<double>(), 0.0);
  }
  EXPECT_LE(summary["min_ms"].get<double>(), summary["median_ms"].get<double>());
  EXPECT_LE(summary["median_ms"].get<double>(), summary["p95_ms"].get<double>());
  EXPECT_LE(summary["p95_ms"].get<double>(), summary["max_ms"].get<double>());
  EXPECT_GT(summary["steps_per_s"].get<double>(), 0.0);
  EXPECT_NEAR(summary["realtime_factor"].get<double>(), summary["steps_per_s"].get<double>() / 60.0,
              1e-9);
}

// With several worlds the nudge leaves world 1 alone; the others differ from it from step 1.
// Step times change how many steps a frame takes, not the steps.
TEST(Runner, WorldsAreComparedWithWorldOne) {
  const nlohmann::json nudged =
      RunJson({"--worlds", "3", "--steps", "30", "--nudge", "MySecondCube:0.001"});
  EXPECT_EQ(nudged["summary"][0].count("differs_from_world1_at"), 0u);
  EXPECT_EQ(nudged["summary"][1]["differs_from_world1_at"], 1);
  EXPECT_EQ(nudged["summary"][2]["differs_from_world1_at"], 1);
  const nlohmann::json times =
      RunJson({"--step-time", "1/60,1/120,1/240", "--steps", "200", "--scene", "pyramid:3"});
  ASSERT_EQ(times["summary"].size(), 3u);
  EXPECT_EQ(times["summary"][1]["differs_from_world1_at"], nullptr);
  EXPECT_EQ(times["summary"][2]["differs_from_world1_at"], nullptr);
  EXPECT_EQ(times["summary"][2]["final_hash"], times["summary"][0]["final_hash"]);
}

// Worlds stepped on several threads take the very steps they take on one: the same rows (in
// another order across worlds) and the same summaries but for the times.
TEST(Runner, WorldsOnThreadsTakeTheStepsTheyTakeOnOne) {
  const auto rowsByWorld = [](const nlohmann::json& report) {
    std::vector<std::pair<int, std::uint64_t>> keys;
    std::map<std::pair<int, std::uint64_t>, std::string> hashes;
    for (const auto& row : report["rows"]) {
      hashes[{row["world"].get<int>(), row["step"].get<std::uint64_t>()}] =
          row["hash"].get<std::string>() + " " + row["kinetic"].dump() + " " +
          row["contacts"].dump() + " " + row["awake"].dump();
    }
    return hashes;
  };
  const std::vector<std::string> run{
      "--scene", "pile:60", "--worlds", "4",  "--step-time", "1/60,1/120,1/60,1/90",
      "--steps", "240",     "--every",  "20", "--nudge",     "Cube7:0.001"};
  const nlohmann::json one = RunJson(run);
  for (const char* threads : {"2", "3", "64"}) {
    SCOPED_TRACE(threads);
    std::vector<std::string> arguments = run;
    arguments.insert(arguments.end(), {"--threads", threads});
    const nlohmann::json many = RunJson(arguments);
    EXPECT_EQ(rowsByWorld(many), rowsByWorld(one));
    for (std::size_t w = 0; w < 4; ++w) {
      for (const char* key : {"steps", "final_hash", "asleep_at_step", "energy_drift"}) {
        EXPECT_EQ(many["summary"][w][key], one["summary"][w][key]) << key;
      }
    }
    EXPECT_EQ(many["summary"][1]["differs_from_world1_at"], 1);
  }
  const TResult checked = RunCli({"--scene", "rain:80", "--worlds", "3", "--threads", "3",
                                  "--steps", "300", "--check-determinism"});
  EXPECT_EQ(checked.Status, 0) << checked.Err;
  EXPECT_TRUE(Has(checked.Out, "# determinism check: passed, 900 steps identical")) << checked.Out;
}

TEST(Runner, FeedbackAtOrAboveTheLogLevelGoesToStderr) {
  const TResult info = RunCli({"--steps", "1", "--log", "info"});
  EXPECT_TRUE(Has(info.Err, "[info] TNewton.AddWorld - Added World Named \"World1\"")) << info.Err;
  EXPECT_FALSE(Has(info.Err, "[debug]"));
  const TResult debug = RunCli({"--steps", "1", "--log", "debug"});
  EXPECT_TRUE(Has(debug.Err, "[debug] TNewtonCube.InternalCreateBody - Created body"));
  EXPECT_TRUE(RunCli({"--steps", "1", "--log", "error"}).Err.empty());
}

TEST(Runner, ProgressBarOnRequest) {
  const TResult shown = RunCli({"--steps", "20", "--progress"});
  EXPECT_TRUE(Has(shown.Err, "\rrunning [")) << shown.Err;
  EXPECT_TRUE(
      std::regex_search(shown.Err, std::regex(R"(\] 100%  20/20 steps  \d+ steps/s  in 0:00\n$)")))
      << shown.Err;
  EXPECT_FALSE(Has(shown.Err, "\033")) << "stderr is no terminal";
  EXPECT_TRUE(RunCli({"--steps", "20", "--no-progress"}).Err.empty());
}

// On a terminal that the report's rows share, the progress line is cleared before each row and
// at the end, so the screen holds the table alone; with the report in a file the line's last
// state stays. The steps count every world's, with --seconds as many as the step times give.
TEST_F(RunnerFilesTest, TheProgressLineKeepsOutOfTheRows) {
  const std::regex line(
      R"(running \[#*\.*\] \d+%  \d+/(\d+) steps  \d+ steps/s  ETA (\d+:\d\d|-:--))");
  const TTerminalRun shared =
      RunOnTerminal({"--steps", "200", "--every", "10", "--progress", "--format", "table"});
  EXPECT_EQ(shared.Status, 0);
  std::smatch drawn;
  ASSERT_TRUE(std::regex_search(shared.Text, drawn, line)) << shared.Text;
  EXPECT_EQ(drawn[1], "200");
  const std::vector<std::string> screen = Screen(shared.Text);
  ASSERT_EQ(screen.size(), 25u) << shared.Text; // header, 20 rows, blank, summary of 2, ""
  EXPECT_EQ(screen[0].rfind("world      step", 0), 0u);
  for (const std::string& text : screen) {
    EXPECT_FALSE(Has(text, "running")) << text;
  }

  struct Case {
    std::vector<std::string> Arguments;
    const char* Total;
  };
  const Case cases[] = {
      {{"--worlds", "3", "--steps", "50"}, "150"},
      {{"--step-time", "1/60,1/120", "--seconds", "1.5"}, "270"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.Arguments;
    arguments.insert(arguments.end(), {"--progress", "--out", File("report.csv")});
    const TTerminalRun filed = RunOnTerminal(arguments);
    EXPECT_EQ(filed.Status, 0);
    ASSERT_TRUE(std::regex_search(filed.Text, drawn, line)) << filed.Text;
    EXPECT_EQ(drawn[1], c.Total);
    EXPECT_TRUE(std::regex_match(Screen(filed.Text)[0],
                                 std::regex("running \\[#{30}\\] 100%  " + std::string(c.Total) +
                                            "/" + c.Total + " steps  \\d+ steps/s  in 0:00")))
        << filed.Text;
    EXPECT_EQ(Screen(filed.Text).size(), 2u) << filed.Text;
  }
}

TEST(Runner, DeterminismCheckPassesForEveryScene) {
  for (const char* scene :
       {"demo", "pile:60", "stack:6", "pyramid:5", "wall:5x3", "rain:60", "rain:60:77"}) {
    SCOPED_TRACE(scene);
    const TResult result = RunCli({"--scene", scene, "--steps", "240", "--check-determinism",
                                   "--worlds", "2", "--step-time", "1/60,1/150"});
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_TRUE(Has(result.Out, "# determinism check: passed, 480 steps identical")) << result.Out;
  }
}

TEST_F(RunnerFilesTest, CompareFindsTheFirstDivergingStepAndNamesTheBody) {
  const std::string recording = File("demo.rec");
  ASSERT_EQ(RunCli({"--steps", "300", "--record", recording}).Status, 0);
  EXPECT_EQ(Files(), std::vector<std::string>{"demo.rec"});

  // The same run with another StepTime takes the same steps.
  const TResult same = RunCli({"--steps", "300", "--compare", recording, "--step-time", "1/120"});
  EXPECT_EQ(same.Status, 0) << same.Err;
  EXPECT_TRUE(Has(same.Out, "passed, 300 steps identical")) << same.Out;

  const TResult nudged = RunCli({"--steps", "300", "--compare", recording, "--nudge",
                                 "MyFirstCube:1e-9", "--format", "table"});
  EXPECT_EQ(nudged.Status, 1) << nudged.Err;
  EXPECT_TRUE(Has(nudged.Out, "comparison with " + recording + ": FAILED")) << nudged.Out;
  // -200 + 1e-9 is the nearest double, 0.99999e-9 away.
  EXPECT_TRUE(Has(nudged.Out, "world 1 diverges at step 1 (0.016667 s)\n  MyFirstCube: position "
                              "differs by (9.99989e-10, 0, 0), distance 9.99989e-10; rotation by "
                              "0 rad\n"))
      << nudged.Out;
  EXPECT_FALSE(Has(nudged.Out, "MySecondCube:"));

  // The run stops at the divergence; JSON gives the same.
  const nlohmann::json json = RunJson(
      {"--steps", "300", "--compare", recording, "--nudge", "MySecondCube:1e-9", "--every", "1"},
      1);
  EXPECT_EQ(json["rows"].size(), 1u);
  EXPECT_EQ(json["comparison"]["passed"], false);
  const auto& divergence = json["comparison"]["divergences"][0];
  EXPECT_EQ(divergence["step"], 1);
  EXPECT_EQ(divergence["bodies"][0]["name"], "MySecondCube");
  EXPECT_NEAR(divergence["bodies"][0]["position_difference"][0].get<double>(), 1e-9, 1e-13);
}

// Another frame rate gives the same steps; another scene is compared body by body in creation
// order, naming both bodies where they differ.
TEST_F(RunnerFilesTest, CompareAcrossFrameRatesAndScenes) {
  const std::string recording = File("stack.rec");
  ASSERT_EQ(RunCli({"--scene", "stack:2", "--steps", "400", "--record", recording}).Status, 0);
  const nlohmann::json json =
      RunJson({"--scene", "stack:2", "--steps", "400", "--compare", recording, "--fps", "30"}, 0);
  EXPECT_EQ(json["comparison"]["steps_compared"], 400);
  const nlohmann::json other =
      RunJson({"--scene", "stack:3", "--steps", "400", "--compare", recording}, 1);
  const auto& divergence = other["comparison"]["divergences"][0];
  EXPECT_EQ(divergence["step"], 1);
  EXPECT_EQ(divergence["note"], "the recording has 3 bodies, this run 4");
  EXPECT_EQ(divergence["bodies"][0]["name"], "Cube3 (recorded as Floor)");
  EXPECT_TRUE(Has(other["comparison"]["notes"][0], "the recording is of the scene \"stack:2\""));

  // Steps of another length are another simulation, and the verdict says why.
  const nlohmann::json finer =
      RunJson({"--scene", "stack:2", "--steps", "400", "--compare", recording, "--dt", "1/120"}, 1);
  EXPECT_EQ(finer["comparison"]["divergences"][0]["step"], 1);
  EXPECT_EQ(finer["comparison"]["notes"][0],
            "World1 was recorded with steps of 0.0166667 s; World1 took steps of 0.00833333 s");
  const TResult table = RunCli(
      {"--scene", "stack:2", "--steps", "10", "--compare", recording, "--dt", "0.005"}, true);
  EXPECT_TRUE(Has(table.Out, "world 1 diverges at step 1 (0.005000 s)")) << table.Out;
}

TEST_F(RunnerFilesTest, ADamagedRecordingIsRefused) {
  const std::string recording = File("demo.rec");
  ASSERT_EQ(RunCli({"--steps", "10", "--record", recording}).Status, 0);
  fs::resize_file(recording, fs::file_size(recording) - 100);
  const TResult cut = RunCli({"--compare", recording});
  EXPECT_EQ(cut.Status, 2);
  EXPECT_TRUE(Has(cut.Err, "the recording is cut short")) << cut.Err;
  std::ofstream(File("text.rec")) << "hello\n";
  const TResult text = RunCli({"--compare", File("text.rec")});
  EXPECT_EQ(text.Status, 2);
  EXPECT_TRUE(Has(text.Err, "not a testapp-run recording")) << text.Err;
}

// A path that cannot take its file is refused with the reason before the first step (no row
// on stdout), and nothing is left behind, not the other file's .part either.
TEST_F(RunnerFilesTest, OutputPathsAreCheckedBeforeTheRun) {
  fs::create_directory(Folder / "dir");
  std::ofstream(File("plain")) << "x";
  struct Case {
    std::vector<std::string> Arguments;
    std::string Says;
  };
  const Case cases[] = {
      {{"--record", File("dir")}, "--record: cannot write \"" + File("dir") + "\": Is a directory"},
      {{"--out", File("report.csv"), "--record", File("dir")},
       "--record: cannot write \"" + File("dir") + "\": Is a directory"},
      {{"--out", File("dir")}, "--out: cannot write \"" + File("dir") + "\": Is a directory"},
      {{"--out", File("new") + "/"},
       "--out: cannot write \"" + File("new") + "/\": Is a directory"},
      {{"--record", File("missing/run.rec")},
       "--record: cannot write \"" + File("missing/run.rec") + "\": No such file or directory"},
      {{"--out", File("plain/report.csv")},
       "--out: cannot write \"" + File("plain/report.csv") + "\": Not a directory"},
      {{"--record", "/dev/null"}, "--record: cannot write \"/dev/null\": not a regular file"},
      {{"--trace", File("dir")}, "--trace: cannot write \"" + File("dir") + "\": Is a directory"},
      {{"--out", File("report.csv"), "--record", File("run.rec"), "--trace",
        File("missing/trace.json")},
       "--trace: cannot write \"" + File("missing/trace.json") + "\": No such file or directory"},
      {{"--trace", "/dev/null", "--profile"},
       "--trace: cannot write \"/dev/null\": not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Says);
    std::vector<std::string> arguments = c.Arguments;
    arguments.insert(arguments.end(), {"--steps", "100", "--every", "1"});
    const TResult result = RunCli(arguments);
    EXPECT_EQ(result.Status, 2);
    EXPECT_EQ(result.Err, "testapp-run: " + c.Says + "\n");
    EXPECT_TRUE(result.Out.empty()) << result.Out;
    EXPECT_EQ(Files(), (std::vector<std::string>{"dir", "plain"}));
    EXPECT_TRUE(fs::is_empty(Folder / "dir"));
  }
}

// --profile adds each step's phases to the rows and their means to the summary; --trace writes
// every step of every world as Chrome trace events: a step event enclosing exactly one event per
// phase, the phases adding up to the step. Both tell the same times.
TEST_F(RunnerFilesTest, ProfileColumnsAndTraceTellEveryStepsPhases) {
  const std::vector<std::string> phases = {"broad_phase", "narrow_phase", "solver",
                                           "integration", "callbacks",    "other"};
  constexpr int kSteps = 40;
  const nlohmann::json report =
      RunJson({"--scene", "pile:40", "--worlds", "2", "--steps", std::to_string(kSteps), "--every",
               "10", "--profile", "--trace", File("trace.json")});
  std::ifstream file(File("trace.json"));
  const nlohmann::json trace = nlohmann::json::parse(file);
  EXPECT_EQ(Files(), std::vector<std::string>{"trace.json"});

  // Each world is a named thread; per world and step, one step event and one event per phase.
  std::map<int, std::string> threads;
  std::map<std::pair<int, int>, nlohmann::json> stepEvents;
  std::map<std::pair<int, int>, std::map<std::string, std::vector<nlohmann::json>>> phaseEvents;
  for (const nlohmann::json& event : trace.at("traceEvents")) {
    if (event.at("ph") == "M") {
      if (event.at("name") == "thread_name") {
        threads[event.at("tid").get<int>()] = event.at("args").at("name").get<std::string>();
      }
      continue;
    }
    ASSERT_EQ(event.at("ph"), "X") << event;
    EXPECT_EQ(event.at("pid"), 1) << event;
    const std::pair<int, int> key{event.at("tid").get<int>(),
                                  event.at("args").at("step").get<int>()};
    if (event.at("cat") == "step") {
      EXPECT_EQ(event.at("name"), "step");
      EXPECT_FALSE(stepEvents.contains(key)) << event;
      stepEvents[key] = event;
    } else {
      EXPECT_EQ(event.at("cat"), "phase") << event;
      phaseEvents[key][event.at("name").get<std::string>()].push_back(event);
    }
  }
  EXPECT_EQ(threads, (std::map<int, std::string>{{1, "World1"}, {2, "World2"}}));
  ASSERT_EQ(stepEvents.size(), 2u * kSteps);
  ASSERT_EQ(phaseEvents.size(), 2u * kSteps);
  std::map<int, std::vector<double>> phaseSums; // by world: each phase's ms over every step
  for (const auto& [key, step] : stepEvents) {
    SCOPED_TRACE("world " + std::to_string(key.first) + " step " + std::to_string(key.second));
    EXPECT_GE(key.second, 1);
    EXPECT_LE(key.second, kSteps);
    const double start = step.at("ts").get<double>();
    const double dur = step.at("dur").get<double>();
    EXPECT_GT(dur, 0.0);
    double sum = 0.0;
    std::vector<double>& sums = phaseSums[key.first];
    sums.resize(phases.size());
    const auto& byName = phaseEvents[key];
    EXPECT_EQ(byName.size(), phases.size());
    for (std::size_t i = 0; i < phases.size(); ++i) {
      const auto found = byName.find(phases[i]);
      ASSERT_NE(found, byName.end()) << phases[i];
      ASSERT_EQ(found->second.size(), 1u) << phases[i];
      const nlohmann::json& phase = found->second.front();
      const double phaseStart = phase.at("ts").get<double>();
      const double phaseDur = phase.at("dur").get<double>();
      EXPECT_GE(phaseDur, 0.0) << phases[i];
      // Inside its step (to the nanosecond the times are written in).
      EXPECT_GE(phaseStart, start - 1e-3) << phases[i];
      EXPECT_LE(phaseStart + phaseDur, start + dur + 1e-3) << phases[i];
      sum += phaseDur;
      sums[i] += phaseDur / 1000.0;
    }
    EXPECT_NEAR(sum, dur, 0.05 * dur);
  }

  // The report's columns: a row's phases are its step's in the trace, the summary's their means.
  for (const nlohmann::json& row : report.at("rows")) {
    const std::pair<int, int> key{row.at("world").get<int>(), row.at("step").get<int>()};
    for (const std::string& name : phases) {
      EXPECT_NEAR(row.at(name + "_ms").get<double>(),
                  phaseEvents[key][name].front().at("dur").get<double>() / 1000.0, 1e-9)
          << name;
    }
  }
  ASSERT_EQ(report.at("summary").size(), 2u);
  for (const nlohmann::json& summary : report.at("summary")) {
    const int world = summary.at("world").get<int>();
    for (std::size_t i = 0; i < phases.size(); ++i) {
      EXPECT_NEAR(summary.at(phases[i] + "_ms").get<double>(), phaseSums[world][i] / kSteps, 1e-9)
          << phases[i];
    }
  }

  // Without --profile, no phase columns; --trace alone adds none either.
  const TResult plain = RunCli({"--steps", "3", "--trace", File("alone.json")}, true);
  EXPECT_EQ(plain.Status, 0) << plain.Err;
  EXPECT_FALSE(Has(plain.Out, "solver_ms")) << plain.Out;
  EXPECT_TRUE(fs::exists(File("alone.json")));
  const TResult table = RunCli({"--steps", "3", "--profile"}, true);
  EXPECT_TRUE(Has(table.Out, "broad_phase_ms  narrow_phase_ms        solver_ms")) << table.Out;
}

// A file whose rename fails at the end (here the recording's path became a folder during the
// run) takes the report renamed before it away again: status 2 leaves no file of the run.
TEST_F(RunnerFilesTest, AFailedRenameAtTheEndTakesBackTheFilesRenamedBefore) {
  std::thread meddler([this] {
    if (WaitForPart("run.rec")) { // made after the report's
      fs::create_directory(Folder / "run.rec");
    }
  });
  const TResult result =
      RunCli({"--seconds", "600", "--out", File("report.csv"), "--record", File("run.rec")});
  meddler.join();
  EXPECT_EQ(result.Status, 2);
  EXPECT_EQ(result.Err,
            "testapp-run: --record: cannot write \"" + File("run.rec") + "\": Is a directory\n");
  EXPECT_EQ(Files(), std::vector<std::string>{"run.rec"});
}

// SIGINT or SIGTERM: the run stops at the next frame (the rows written stay, no summary
// follows), its .part file is removed, the status is 128 + the signal with one line on stderr
// (the progress line cleared first), and the handlers found before are back.
TEST_F(RunnerFilesTest, ASignalStopsTheRunAndLeavesNoFile) {
  static std::atomic<int> reachedTheTest{0};
  for (const int number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(number);
    struct sigaction own {};
    own.sa_handler = [](int) { ++reachedTheTest; };
    struct sigaction before {};
    ASSERT_EQ(sigaction(number, &own, &before), 0);
    std::thread sender([&] {
      // Once the recording holds some hundreds of steps: the frames are running.
      if (WaitForPart("long.rec", 200000)) {
        kill(getpid(), number);
      }
    });
    // Some 180000 steps: long enough for the signal, short enough to end if it is missed.
    const TTerminalRun run = RunOnTerminal({"--seconds", "3000", "--every", "1", "--format", "csv",
                                            "--record", File("long.rec"), "--progress"});
    sender.join();
    struct sigaction after {};
    sigaction(number, &before, &after);
    EXPECT_EQ(after.sa_handler, own.sa_handler);
    EXPECT_EQ(reachedTheTest.load(), 0);
    EXPECT_EQ(run.Status, 128 + number);
    const std::vector<std::string> screen = Screen(run.Text);
    ASSERT_GE(screen.size(), 3u);
    EXPECT_EQ(screen.end()[-2], std::string("testapp-run: interrupted (") +
                                    (number == SIGINT ? "SIGINT" : "SIGTERM") +
                                    "); no file written");
    EXPECT_EQ(screen.back(), "");
    EXPECT_GT(screen.size(), 100u);    // rows of the steps the recording held
    EXPECT_LT(screen.size(), 180000u); // and not of every step
    EXPECT_EQ(screen.end()[-3].rfind("1,", 0), 0u) << "a row, not a summary";
    EXPECT_TRUE(std::none_of(screen.begin(), screen.end(),
                             [](const std::string& line) { return Has(line, "running"); }));
    EXPECT_TRUE(Files().empty());
  }
}

TEST_F(RunnerFilesTest, OutputFilesAppearOnlyWhenTheRunCompletes) {
  const std::string report = File("report.json");
  ASSERT_EQ(RunCli({"--steps", "5", "--out", report, "--format", "json"}).Status, 0);
  std::ifstream in(report);
  const nlohmann::json json = nlohmann::json::parse(in);
  EXPECT_EQ(json["summary"][0]["steps"], 5);
  EXPECT_EQ(Files(), std::vector<std::string>{"report.json"});

  fs::remove(report);
  const TResult bad =
      RunCli({"--steps", "5", "--out", report, "--record", File("r.rec"), "--nudge", "No:1"});
  EXPECT_EQ(bad.Status, 2);
  EXPECT_TRUE(Files().empty());

  // A failed comparison still writes the whole report.
  ASSERT_EQ(RunCli({"--steps", "5", "--record", File("r.rec")}).Status, 0);
  EXPECT_EQ(
      RunCli({"--steps", "5", "--compare", File("r.rec"), "--nudge", "MyFloor:1", "--out", report})
          .Status,
      1);
  EXPECT_EQ(Files(), (std::vector<std::string>{"r.rec", "report.json"}));
}

// --save writes world 1 after the last step as a scene file, which --scene runs as it runs a
// library scene; a broken file ends the run with its message and exit status 2.
TEST_F(RunnerFilesTest, SavedWorldsRunAsSceneFiles) {
  const std::string saved = File("stack.json");
  ASSERT_EQ(RunCli({"--scene", "stack:5", "--steps", "30", "--save", saved}).Status, 0);
  EXPECT_EQ(Files(), std::vector<std::string>{"stack.json"});
  const nlohmann::json json = RunJson({"--scene", saved, "--steps", "30"});
  EXPECT_EQ(json["scene"], saved);
  EXPECT_EQ(json["summary"][0]["bodies"], 6);
  EXPECT_EQ(json["summary"][0]["steps"], 30);

  std::ofstream(File("broken.json")) << "{\"version\": 1, \"objects\": [{\"type\": 1}]}";
  const TResult broken = RunCli({"--scene", File("broken.json"), "--save", File("never.json")});
  EXPECT_EQ(broken.Status, 2);
  EXPECT_EQ(broken.Err, "testapp-run: --scene: " + File("broken.json") +
                            ": objects[0].type: unknown type 1 (the types are NewtonCube, "
                            "NewtonSphere, NewtonCapsule, NewtonCylinder, NewtonCone, NewtonHull, "
                            "NewtonCompound, NewtonMesh, NewtonHeightField)\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{"broken.json", "stack.json"}));
  EXPECT_EQ(RunCli({"--save", File("stack.json"), "--record", File("stack.json")}).Status, 2);
}

// A scene whose objects the framework cannot make: exit status 2, the framework's report and the
// runner's message on stderr, and no file left behind.
TEST_F(RunnerFilesTest, ASceneThatCannotBeBuiltEndsTheRunWithStatusTwo) {
  scenes::RegisterSceneType(
      {"unmakeable", "unmakeable", "an object of a type nobody registered",
       [](std::string_view, std::vector<scenes::TSceneObject>& objects, std::string&) {
         objects.push_back({u"NoSuchType", u"Ghost", {}, {1, 1, 1}, {0, 10, 0}, 1.0});
         return true;
       },
       ""});
  const TResult result = RunCli({"--scene", "unmakeable", "--out", File("report.csv"), "--record",
                                 File("run.rec"), "--worlds", "2"});
  EXPECT_EQ(result.Status, 2);
  EXPECT_TRUE(Has(result.Err, "[warning] TNewton.CreateNewtonObject")) << result.Err;
  EXPECT_TRUE(Has(result.Err, "testapp-run: the scene \"unmakeable\" could not be built in "
                              "World1: 0 of its 1 objects were made"))
      << result.Err;
  EXPECT_TRUE(result.Out.empty());
  EXPECT_TRUE(Files().empty());
}

// The executable itself: exit statuses, an error's one line on its real stderr, and no file
// left behind by a bad run.
TEST_F(RunnerFilesTest, ExecutableExitStatuses) {
  const auto run = [](const std::vector<std::string>& arguments) {
    return testsupport::RunChild(TESTAPP_RUN_PATH, arguments, 60s);
  };
  const std::string rec = File("a.rec");
  EXPECT_EQ(run({"--steps", "30", "--record", rec}).ExitCode, 0);
  EXPECT_EQ(run({"--steps", "30", "--compare", rec}).ExitCode, 0);
  EXPECT_EQ(run({"--steps", "30", "--compare", rec, "--nudge", "MyFirstCube:1e-9"}).ExitCode, 1);
  EXPECT_EQ(run({"--steps", "30", "--check-determinism", "--scene", "rain:20:3"}).ExitCode, 0);
  const std::pair<std::vector<std::string>, std::string> errors[] = {
      {{"--scene", "pile:-3", "--out", File("x.csv")}, "testapp-run: --scene: scene \"pile:-3\""},
      {{"--bogus"}, "testapp-run: The following argument was not expected: --bogus (see --help)\n"},
      {{"--worlds", "2.5"},
       "testapp-run: --worlds: \"2.5\" is not a whole number from 1 to 64 (see --help)\n"},
  };
  for (const auto& [arguments, says] : errors) {
    SCOPED_TRACE(arguments[0]);
    const testsupport::TChildResult result = run(arguments);
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_EQ(result.Err.rfind(says, 0), 0u) << result.Err;
    EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1) << result.Err;
    EXPECT_TRUE(result.Out.empty()) << result.Out;
  }
  EXPECT_EQ(Files(), std::vector<std::string>{"a.rec"});
}

// SIGINT and SIGTERM at their defaults while a child starts: a signal ignored by whoever
// started the tests would be ignored by the child too (testapp-run leaves it ignored).
class TDefaultSignals {
public:
  TDefaultSignals() {
    for (std::size_t i = 0; i < 2; ++i) {
      sigaction(kNumbers[i], nullptr, &Saved[i]);
      if (Saved[i].sa_handler == SIG_IGN) {
        signal(kNumbers[i], SIG_DFL);
      }
    }
  }
  ~TDefaultSignals() {
    for (std::size_t i = 0; i < 2; ++i) {
      sigaction(kNumbers[i], &Saved[i], nullptr);
    }
  }
  TDefaultSignals(const TDefaultSignals&) = delete;
  TDefaultSignals& operator=(const TDefaultSignals&) = delete;

private:
  static constexpr int kNumbers[2] = {SIGINT, SIGTERM};
  struct sigaction Saved[2]{};
};

// The executable interrupted while its frames run: SIGINT or SIGTERM ends it with 130 or 143,
// the progress line ended and one line of its own on stderr, and an empty folder. The same in
// the second run of a determinism check. The frames feed 1/100000 s each and a step takes 1 s:
// a long run of cheap frames, which the signal must end within a minute.
TEST_F(RunnerFilesTest, ExecutableInterruptedLeavesNoFile) {
  struct Case {
    int Number;
    bool SecondRun;
  };
  for (const Case c : {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGINT, true}}) {
    const std::string name = c.Number == SIGINT ? "SIGINT" : "SIGTERM";
    SCOPED_TRACE(name + (c.SecondRun ? " in the second run" : ""));
    std::vector<std::string> arguments{
        "--fps",    "100000",         "--step-time", "1", "--out",     File("long.csv"),
        "--record", File("long.rec"), "--every",     "1", "--progress"};
    const std::string running = c.SecondRun ? "\rrun 2 of 2 [" : "\rrunning [";
    if (c.SecondRun) {
      arguments.insert(arguments.end(), {"--check-determinism", "--seconds", "20"});
    } else {
      arguments.insert(arguments.end(), {"--seconds", "86400"});
    }
    std::optional<TChildProcess> child;
    {
      const TDefaultSignals defaults;
      child.emplace(TESTAPP_RUN_PATH, arguments);
    }
    ASSERT_TRUE(child->Started()) << child->Error();
    ASSERT_TRUE(child->WaitUntil([&] { return Has(child->Stderr(), running); }, 120s))
        << child->Stderr();
    EXPECT_EQ(Files(), (std::vector<std::string>{"long.csv.part", "long.rec.part"}));
    ASSERT_TRUE(child->Signal(c.Number));
    const std::optional<int> status = child->WaitForExit(60s);
    ASSERT_TRUE(status.has_value()) << "still running a minute after the signal";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + c.Number) << *status;
    const std::string& err = child->Stderr();
    const std::string says = "\ntestapp-run: interrupted (" + name + "); no file written\n";
    EXPECT_TRUE(err.size() > says.size() &&
                err.compare(err.size() - says.size(), says.size(), says) == 0)
        << err;
    // The progress lines' ends (the first run's last line too) and the message's.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.SecondRun ? 3 : 2) << err;
    EXPECT_TRUE(child->Stdout().empty());
    EXPECT_TRUE(Files().empty());
  }
}

// ---- several worlds: the divergence from world 1 -------------------------------------------

// The demo with MyFirstCube nudged by 1e-9 in world 2: the first crossing of a tolerance of
// 2e-9, and every row's divergence, are what the tracker finds driven directly on the same
// variants.
TEST(RunnerCompareTest, TheFirstCrossingIsTheOneTheTrackerFinds) {
  std::vector<compare::TStepRecord> records;
  std::optional<compare::TCrossing> crossing, later;
  CreateNewton(nullptr, nullptr, nullptr);
  {
    comparetest::TRig rig(
        "demo", {comparetest::Variant(), comparetest::Variant("MyFirstCube.nudge=1e-9")}, 2e-9);
    rig.Frames(600);
    records = rig.Tracker->Records();
    crossing = rig.Tracker->FirstPast(1);
    rig.Tracker->SetTolerance(5e-9);
    later = rig.Tracker->FirstPast(1);
  }
  FreeNewton();
  ASSERT_TRUE(crossing && later);
  ASSERT_EQ(records.size(), 600u);

  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(threads);
    const nlohmann::json report =
        RunJson({"--scene", "demo", "--worlds", "2", "--nudge", "MyFirstCube:1e-9", "--steps",
                 "600", "--every", "1", "--threads", threads, "--tolerance", "2e-9"});
    EXPECT_EQ(report["tolerance"], 2e-9);
    const auto& second = report["summary"][1];
    EXPECT_EQ(second["passes_tolerance_at"], crossing->Step);
    EXPECT_EQ(second["passes_tolerance_body"], "MyFirstCube");
    EXPECT_EQ(second["passes_tolerance_distance"], crossing->Distance);
    EXPECT_EQ(report["summary"][0].count("passes_tolerance_at"), 0u);
    // Rows come frame by frame, world 1's first: here world 1 and 2 alternate step by step.
    const auto& rows = report["rows"];
    ASSERT_EQ(rows.size(), 1200u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& row = rows[i];
      ASSERT_EQ(row["world"], i % 2 + 1) << i;
      ASSERT_EQ(row["step"], i / 2 + 1) << i;
      if (i % 2 == 0) {
        ASSERT_TRUE(row["max_distance"].is_null() && row["worst_body"].is_null()) << i;
        continue;
      }
      const compare::TStepRecord& record = records[i / 2];
      ASSERT_EQ(row["reference_step"], record.ReferenceStep);
      ASSERT_EQ(row["max_distance"], record.MaxDistance) << i;
      ASSERT_EQ(row["mean_distance"], record.MeanDistance) << i;
      ASSERT_EQ(row["max_angle"], record.MaxAngle) << i;
      ASSERT_EQ(row["mean_angle"], record.MeanAngle) << i;
    }
  }
  const nlohmann::json tolerant =
      RunJson({"--scene", "demo", "--worlds", "2", "--nudge", "MyFirstCube:1e-9", "--steps", "600",
               "--tolerance", "5e-9"});
  EXPECT_EQ(tolerant["tolerance"], 5e-9);
  EXPECT_EQ(tolerant["summary"][1]["passes_tolerance_at"], later->Step);
}

// Identical worlds: the divergence columns are there and zero, world 1's empty. With one world
// the report has none of them.
TEST(RunnerCompareTest, IdenticalWorldsShowZeroDivergenceColumns) {
  const nlohmann::json report =
      RunJson({"--scene", "pyramid:3", "--worlds", "3", "--steps", "120", "--every", "30"});
  ASSERT_EQ(report["rows"].size(), 12u);
  for (const auto& row : report["rows"]) {
    if (row["world"] == 1) {
      EXPECT_TRUE(row["reference_step"].is_null() && row["mean_angle"].is_null());
      continue;
    }
    EXPECT_EQ(row["reference_step"], row["step"]);
    for (const char* key : {"max_distance", "mean_distance", "max_angle", "mean_angle"}) {
      EXPECT_EQ(row[key], 0.0) << key;
    }
    EXPECT_EQ(row["worst_body"], "Cube1");
  }
  for (std::size_t w = 1; w < 3; ++w) {
    EXPECT_TRUE(report["summary"][w]["passes_tolerance_at"].is_null());
    EXPECT_TRUE(report["summary"][w]["passes_tolerance_body"].is_null());
  }

  const TResult csv = RunCli({"--scene", "pyramid:3", "--worlds", "2", "--steps", "30", "--every",
                              "30", "--tolerance", "0"});
  EXPECT_TRUE(Has(csv.Out, ",hash,reference_step,max_distance,mean_distance,max_angle,"
                           "mean_angle,worst_body\n"))
      << csv.Out;
  EXPECT_TRUE(Has(csv.Out, ",,,,,,\n2,30,")) << csv.Out; // world 1's row, then world 2's
  EXPECT_TRUE(Has(csv.Out, ",30,0,0,0,0,Cube1\n")) << csv.Out;
  EXPECT_TRUE(Has(csv.Out, ",differs_from_world1_at,tolerance,passes_tolerance_at,"
                           "passes_tolerance_body,passes_tolerance_distance\n"));
  EXPECT_TRUE(Has(csv.Out, ",,0,,,\n")) << csv.Out; // world 2: tolerance 0, never passed

  const TResult table = RunCli({"--worlds", "2", "--steps", "3"}, true);
  EXPECT_TRUE(Has(table.Out, "hash              reference_step max_distance mean_distance"))
      << table.Out;
  EXPECT_TRUE(Has(table.Out, "               3            0            0          0          0 "
                             " MyFirstCube\n"))
      << table.Out;

  const nlohmann::json one = RunJson({"--steps", "3", "--every", "1"});
  EXPECT_EQ(one.count("tolerance"), 0u);
  EXPECT_EQ(one["rows"][0].count("max_distance"), 0u);
  EXPECT_EQ(one["summary"][0].count("passes_tolerance_at"), 0u);
}

// Worlds of other engine steps are compared with world 1 at equal simulated time: a row of a
// step that ends at the instant of one of world 1's gets its divergence once world 1 has reached
// it, also when a run ends with frames that did not take a step; a row of a step that ends
// between two of world 1's gets none. The order of the rows does not depend on the threads.
TEST(RunnerCompareTest, EngineStepsPairAtEqualSimulatedTime) {
  struct Case {
    std::vector<std::string> Arguments;
    std::optional<std::uint64_t> (*Pair)(std::uint64_t);
  };
  const Case cases[] = {
      {{"--dt", "1/60,1/120", "--steps", "20"},
       [](std::uint64_t s) { return s % 2 == 0 ? std::optional(s / 2) : std::nullopt; }},
      {{"--dt", "1/60,1/30", "--steps", "20"},
       [](std::uint64_t s) { return std::optional(2 * s); }},
      {{"--dt", "1/60,0.1", "--seconds", "1.05"},
       [](std::uint64_t s) { return std::optional(6 * s); }},
      {{"--dt", "1/60,0.005", "--steps", "40"},
       [](std::uint64_t s) { return s % 10 == 0 ? std::optional(3 * s / 10) : std::nullopt; }},
      // StepTime alone changes how fast a world runs, not what it simulates.
      {{"--step-time", "1/60,1/120", "--steps", "20"},
       [](std::uint64_t s) { return std::optional(s); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Arguments[0] + " " + c.Arguments[1] + " " + c.Arguments[3]);
    std::vector<std::string> arguments = c.Arguments;
    arguments.insert(arguments.end(), {"--every", "1", "--scene", "stack:3"});
    const nlohmann::json one = RunJson(arguments);
    arguments.insert(arguments.end(), {"--threads", "2"});
    const nlohmann::json two = RunJson(arguments);
    std::uint64_t rows = 0;
    ASSERT_EQ(one["rows"].size(), two["rows"].size());
    for (std::size_t i = 0; i < one["rows"].size(); ++i) {
      const auto& row = one["rows"][i];
      EXPECT_EQ(row["world"], two["rows"][i]["world"]);
      EXPECT_EQ(row["step"], two["rows"][i]["step"]);
      EXPECT_EQ(row["max_distance"], two["rows"][i]["max_distance"]);
      if (row["world"] == 2) {
        ++rows;
        const std::optional<std::uint64_t> pair = c.Pair(row["step"].get<std::uint64_t>());
        if (pair) {
          EXPECT_EQ(row["reference_step"], *pair) << i;
        } else {
          EXPECT_TRUE(row["reference_step"].is_null() && row["max_distance"].is_null()) << i;
        }
      }
    }
    EXPECT_EQ(rows, one["summary"][1]["steps"].get<std::uint64_t>());
  }
}

// A finer step of the demo: while the cubes fall freely, every body of world 2 (steps of 1/120 s)
// is g·t·(1/60 - 1/120)/2 from world 1 at time t (the engine's semi-implicit step: after n steps
// of dt a body has fallen g·dt²·n(n+1)/2); later the two land and rest a little apart, never
// tens of units. The same simulation at another StepTime stays at 0 and never passes the
// tolerance, rows and summary alike.
TEST(RunnerCompareTest, AFinerStepDivergesByWhatTheIntegrationPredicts) {
  const nlohmann::json finer =
      RunJson({"--scene", "demo", "--dt", "1/60,1/120", "--seconds", "10", "--every", "2"});
  EXPECT_EQ(finer["summary"][1]["dt"], 1.0 / 120);
  EXPECT_EQ(finer["summary"][1]["step_time"], 1.0 / 120);
  std::size_t freeFall = 0;
  for (const auto& row : finer["rows"]) {
    if (row["world"] != 2) {
      continue;
    }
    const double time = row["time_s"].get<double>();
    EXPECT_DOUBLE_EQ(time, row["step"].get<double>() / 120);
    const double distance = row["max_distance"].get<double>();
    EXPECT_LT(distance, 10.0) << time;
    if (time <= 2.0) { // the lower cube lands after 2.29 s
      ++freeFall;
      const double predicted = 9.8 * time * (1.0 / 60 - 1.0 / 120) / 2;
      EXPECT_NEAR(distance, predicted, 1e-9 * (1 + predicted)) << time;
      EXPECT_EQ(row["max_angle"], 0.0) << time;
    }
  }
  EXPECT_EQ(freeFall, 120u);
  EXPECT_EQ(finer["summary"][1]["differs_from_world1_at"], 1);
  EXPECT_EQ(finer["summary"][1]["passes_tolerance_at"], 2);

  const nlohmann::json faster = RunJson({"--scene", "demo", "--step-time", "1/60,1/120",
                                         "--seconds", "5", "--tolerance", "0", "--every", "7"});
  EXPECT_EQ(faster["summary"][1]["dt"], 1.0 / 60);
  EXPECT_EQ(faster["summary"][1]["steps"], 600);
  for (const auto& row : faster["rows"]) {
    if (row["world"] == 2 && row["step"].get<std::uint64_t>() <= 300) {
      EXPECT_EQ(row["max_distance"], 0.0) << row["step"];
    }
  }
  EXPECT_TRUE(faster["summary"][1]["differs_from_world1_at"].is_null());
  EXPECT_TRUE(faster["summary"][1]["passes_tolerance_at"].is_null());
}

// --dt and --step-time each take one value for all worlds or one per world; the count of worlds
// follows the longer list when --worlds does not say.
TEST(RunnerCompareTest, EngineStepsAndStepTimesPerWorld) {
  const nlohmann::json both =
      RunJson({"--dt", "1/120,1/60,0.005", "--step-time", "1/60", "--steps", "3"});
  ASSERT_EQ(both["summary"].size(), 3u);
  EXPECT_EQ(both["dt"], nlohmann::json({1.0 / 120, 1.0 / 60, 0.005}));
  for (std::size_t w = 0; w < 3; ++w) {
    EXPECT_EQ(both["summary"][w]["step_time"], 1.0 / 60);
  }
  const TResult mismatch = RunCli({"--dt", "1/60,1/120", "--worlds", "3"});
  EXPECT_EQ(mismatch.Status, 2);
  EXPECT_TRUE(Has(mismatch.Err, "--dt: 2 values for 3 worlds")) << mismatch.Err;
  const TResult range = RunCli({"--dt", "2"});
  EXPECT_EQ(range.Status, 2);
  EXPECT_TRUE(Has(range.Err, "--dt: \"2\" is not a time from 0.0001 to 1 second")) << range.Err;
}

TEST(RunnerCompareTest, BadTolerancesExitWithStatusTwo) {
  for (const char* value : {"x", "-1", "nan", "inf", "1e400", "", "1e-6x"}) {
    SCOPED_TRACE(value);
    const TResult result = RunCli({"--worlds", "2", "--tolerance", value});
    EXPECT_EQ(result.Status, 2);
    EXPECT_TRUE(
        Has(result.Err, "--tolerance: \"" + std::string(value) + "\" is not a finite number >= 0"))
        << result.Err;
    EXPECT_TRUE(result.Out.empty());
  }
  EXPECT_EQ(RunCli({"--worlds", "2", "--tolerance", "0", "--steps", "2"}).Status, 0);
}

} // namespace
