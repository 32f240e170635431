// testapp's command line: read in process, and the program itself run as a child without a
// display, where --help, --version and a bad option must end before any window is tried.
#include "app/CommandLine.h"

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using TAction = TCommandLine::TAction;
using namespace std::chrono_literals;

const std::string kVersionLine = std::string("testapp ") + TESTAPP_VERSION + "\n";

TCommandLine Parse(const QStringList& arguments) {
  QStringList all = arguments;
  all.prepend(QStringLiteral("/usr/bin/testapp"));
  return ParseCommandLine(all);
}

TEST(CommandLine, OptionsToRunWith) {
  struct Case {
    QStringList Arguments;
    bool Workbench;
    bool ResetSettings;
  };
  const Case cases[] = {
      {{}, false, false},
      {{"--workbench"}, true, false},
      {{"--reset-settings", "--workbench"}, true, true},
      {{"-reset-settings"}, false, true}, // one dash, as Qt's own options take
      // Qt's options, with their values in either form, are QApplication's, not errors.
      {{"-platform", "xcb", "-display", ":1", "--workbench", "-style=fusion", "-reverse",
        "-geometry", "640x480+0+0", "-qwindowtitle", "t", "--platform", "offscreen"},
       true,
       false},
      {{"-session", "abc", "-stylesheet", "x.qss", "-widgetcount", "-sync", "-name", "n",
        "-qmljsdebugger=port:1234"},
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Arguments.join(QLatin1Char(' ')).toStdString());
    const TCommandLine line = Parse(c.Arguments);
    ASSERT_EQ(line.Action, TAction::Run) << line.Text.toStdString();
    EXPECT_EQ(line.Workbench, c.Workbench);
    EXPECT_EQ(line.ResetSettings, c.ResetSettings);
    EXPECT_EQ(line.ExitStatus(), 0);
  }
}

TEST(CommandLine, HelpVersionAndErrors) {
  struct Case {
    QStringList Arguments;
    TAction Action;
    std::string Text; // the whole text; for help, its start
  };
  const std::string help = "Usage: testapp [options]\n";
  const Case cases[] = {
      {{"--help"}, TAction::Help, help},
      {{"-h", "--workbench"}, TAction::Help, help},
      {{"--version", "--help"}, TAction::Help, help},
      {{"--version"}, TAction::Version, kVersionLine},
      {{"-platform", "xcb", "-v"}, TAction::Version, kVersionLine},
      {{"--bogus"}, TAction::Error, "testapp: unknown option '--bogus' (see testapp --help)\n"},
      {{"-x", "--bogus"}, TAction::Error, "testapp: unknown option '-x' (see testapp --help)\n"},
      {{"--bogus=1"}, TAction::Error, "testapp: unknown option '--bogus=1' (see testapp --help)\n"},
      // "-hv" is not -h -v: single-dash words are whole names.
      {{"-hv"}, TAction::Error, "testapp: unknown option '-hv' (see testapp --help)\n"},
      // An error wins over help: the user learns what was wrong first.
      {{"--help", "--bogus"},
       TAction::Error,
       "testapp: unknown option '--bogus' (see testapp --help)\n"},
      {{"--workbench", "scene.txt"},
       TAction::Error,
       "testapp: unexpected argument 'scene.txt' (see testapp --help)\n"},
      {{"--", "--workbench"},
       TAction::Error,
       "testapp: unexpected argument '--workbench' (see testapp --help)\n"},
      {{"-platform"},
       TAction::Error,
       "testapp: missing value after '-platform' (see testapp --help)\n"},
      {{"--workbench=yes"},
       TAction::Error,
       "testapp: unexpected value after '--workbench' (see testapp --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Arguments.join(QLatin1Char(' ')).toStdString());
    const TCommandLine line = Parse(c.Arguments);
    EXPECT_EQ(line.Action, c.Action);
    EXPECT_EQ(line.ExitStatus(), c.Action == TAction::Error ? 2 : 0);
    const std::string text = line.Text.toStdString();
    if (c.Action == TAction::Help) {
      EXPECT_EQ(text.substr(0, c.Text.size()), c.Text);
    } else {
      EXPECT_EQ(text, c.Text);
    }
  }
}

TEST(CommandLine, HelpListsTheProgramsOptionsAndNotQts) {
  const std::string help = Parse({"--help"}).Text.toStdString();
  for (const char* shown : {"--workbench", "--reset-settings", "-h, --help", "-v, --version"}) {
    EXPECT_NE(help.find(shown), std::string::npos) << shown << " missing from:\n" << help;
  }
  for (const char* hidden : {"--platform", "--display", "--style", "<value>"}) {
    EXPECT_EQ(help.find(hidden), std::string::npos) << hidden << " listed in:\n" << help;
  }
}

// --- the program ------------------------------------------------------------------------------

// testapp without any display to open a window on, and with its settings in a folder that does
// not exist: a run that got as far as a window would fail or write there.
testsupport::TChildOptions NoDisplay() {
  testsupport::TChildOptions options;
  options.Unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  options.Set = {"XDG_CONFIG_HOME=/nonexistent/testapp-command-line-test"};
  return options;
}

TEST(CommandLineProgram, EndsBeforeAnyWindowWithTheRightStatusAndOutput) {
  struct Case {
    std::vector<std::string> Arguments;
    int Status;
    std::string Out; // for help, its start
    std::string Err;
  };
  const std::string usage = "Usage: testapp [options]\n";
  const Case cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"--version"}, 0, kVersionLine, ""},
      {{"-v"}, 0, kVersionLine, ""},
      // Qt's options are no error; Qt never sees them, as the program ends first.
      {{"-platform", "offscreen", "--version"}, 0, kVersionLine, ""},
      {{"-platform", "xcb", "-display", ":1", "--help"}, 0, usage, ""},
      {{"--bogus"}, 2, "", "testapp: unknown option '--bogus' (see testapp --help)\n"},
      {{"--workbench", "--bogus", "--help"},
       2,
       "",
       "testapp: unknown option '--bogus' (see testapp --help)\n"},
      {{"stray"}, 2, "", "testapp: unexpected argument 'stray' (see testapp --help)\n"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& argument : c.Arguments) {
      shown += argument + " ";
    }
    SCOPED_TRACE(shown);
    const testsupport::TChildResult result =
        testsupport::RunChild(TESTAPP_PATH, c.Arguments, 60s, NoDisplay());
    ASSERT_TRUE(result.StartError.empty()) << result.StartError;
    ASSERT_FALSE(result.TimedOut) << "still running; stderr:\n" << result.Err;
    EXPECT_EQ(result.TermSignal, 0) << result.Err;
    EXPECT_EQ(result.ExitCode, c.Status) << result.Err;
    if (c.Out == usage) {
      EXPECT_EQ(result.Out.substr(0, usage.size()), usage);
      EXPECT_NE(result.Out.find("--reset-settings"), std::string::npos) << result.Out;
    } else {
      EXPECT_EQ(result.Out, c.Out);
    }
    EXPECT_EQ(result.Err, c.Err);
  }
}

} // namespace
