// The test harness itself: a child started by a test dies with the test however the test ends,
// and never keeps the test's output open; the test's X connection survives the server's errors.
#include "support/ChildProcess.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using testsupport::ProcessRunning;
using testsupport::TChildProcess;

// Every way the probe can end; "raw" is a child started without the harness, caught by the
// kill of the probe's process group once the probe has ended.
class OrphanProbe : public ::testing::TestWithParam<const char*> {};

TEST_P(OrphanProbe, TheChildDiesWithItsTestAndLeavesNoPipeOpen) {
  TChildProcess probe(HARNESS_PROBE_PATH, {GetParam()});
  ASSERT_TRUE(probe.Started()) << probe.Error();
  ASSERT_TRUE(probe.WaitUntil([&] { return probe.Stdout().find('\n') != std::string::npos; }, 30s))
      << probe.Stderr();
  const pid_t child = std::stoi(probe.Stdout());
  ASSERT_GT(child, 0);

  // The probe ends and its output reaches its end: nothing it left behind holds the pipe.
  ASSERT_TRUE(probe.WaitForExit(30s).has_value()) << "the probe's output stayed open";
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (ProcessRunning(child) && std::chrono::steady_clock::now() < deadline) {
    probe.Pump(20ms);
  }
  EXPECT_FALSE(ProcessRunning(child)) << "the probe's child " << child << " outlived it";
}

INSTANTIATE_TEST_SUITE_P(Ends, OrphanProbe,
                         ::testing::Values("exit", "_exit", "kill", "abort", "raw"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           return name == "_exit" ? std::string("underscore_exit") : name;
                         });

TEST(ChildProcess, ReportsStatusOutputAndTimeOut) {
  const testsupport::TChildResult done =
      testsupport::RunChild("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, 30s);
  EXPECT_EQ(done.ExitCode, 3);
  EXPECT_EQ(done.Out, "out\n");
  EXPECT_EQ(done.Err, "err\n");

  const testsupport::TChildResult slow = testsupport::RunChild("/bin/sleep", {"300"}, 200ms);
  EXPECT_TRUE(slow.TimedOut);

  const testsupport::TChildResult missing = testsupport::RunChild("/nonexistent/program", {}, 30s);
  EXPECT_EQ(missing.ExitCode, 127);
  EXPECT_NE(missing.Err.find("No such file"), std::string::npos) << missing.Err;
}

// An error of the server ends nothing: inside a trap it is the trap's, outside it is reported.
TEST(XDisplayHarness, ErrorsAreTrappedOrReportedNeverFatal) {
  testsupport::TXDisplay x;
  ASSERT_TRUE(x) << "no X display";
  std::string reported;
  testsupport::SetXErrorReporter([&](const std::string& line) { reported = line; });
  const Window gone = 0x7ffffff0; // no client's window
  {
    testsupport::TXErrorTrap trap(x.Get());
    XWindowAttributes attributes;
    EXPECT_EQ(XGetWindowAttributes(x.Get(), gone, &attributes), 0);
    EXPECT_TRUE(trap.Failed());
    EXPECT_EQ(trap.FirstError(), BadWindow);
  }
  EXPECT_TRUE(reported.empty()) << reported;

  const std::uint64_t before = testsupport::UnexpectedXErrors();
  XWindowAttributes attributes;
  XGetWindowAttributes(x.Get(), gone, &attributes);
  XSync(x.Get(), False);
  EXPECT_EQ(testsupport::UnexpectedXErrors(), before + 1);
  EXPECT_NE(reported.find("BadWindow"), std::string::npos) << reported;
  testsupport::SetXErrorReporter(nullptr);
}

} // namespace
