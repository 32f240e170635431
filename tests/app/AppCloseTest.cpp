// The application as a user runs it: started as its own process on the test display, its window
// closed through the window's close box, the way a window manager asks (a WM_DELETE_WINDOW
// message), or destroyed by another X client. It must end with exit status 0 and print no sanitizer
// report. In the sanitizer build this also runs without any sanitizer options in the environment:
// what the program needs to close clean is built into it.
#include "support/ChildProcess.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/wait.h>

// Xlib last: its macros (None, Bool, Status, ...) clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using testsupport::TChildProcess;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous: the sanitizer build starts and ends slowly.
constexpr auto kStartTimeout = 60s;
constexpr auto kExitTimeout = 60s;

// A settings folder of the test's own, so that no run reads or changes the user's settings.
class TConfigHome {
public:
  TConfigHome() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "testapp-close-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      Path = pattern;
    }
  }
  ~TConfigHome() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
  TConfigHome(const TConfigHome&) = delete;
  TConfigHome& operator=(const TConfigHome&) = delete;

  std::string Path;
};

// testapp as a child process (it dies with the test, see ChildProcess.h), with or without the
// sanitizer options of the test's environment.
testsupport::TChildOptions AppEnvironment(const TConfigHome& home, bool withSanitizerOptions) {
  testsupport::TChildOptions options;
  if (!withSanitizerOptions) {
    options.Unset = {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"};
  }
  options.Set = {"XDG_CONFIG_HOME=" + home.Path};
  return options;
}

// The display connection of the test, on the same display the child uses. Errors of the server
// end nothing: they fail the test that caused them (XDisplay.h).
class XConnection {
public:
  XConnection() {
    testsupport::SetXErrorReporter([](const std::string& line) { ADD_FAILURE() << line; });
  }
  ~XConnection() { testsupport::SetXErrorReporter(nullptr); }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  Display* Get() const { return X.Get(); }

  // The viewable top-level window of the process with this title, if there is one yet. The app
  // makes and destroys windows while they are looked at: a window gone by the time it is asked
  // about is skipped.
  std::optional<Window> FindWindow(pid_t pid, std::string_view title) {
    Display* dpy = X.Get();
    const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::optional<Window> found;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count) == 0) {
      return found;
    }
    for (unsigned int i = 0; i < count && !found; ++i) {
      const Window window = children[i];
      testsupport::TXErrorTrap trap(dpy);
      XWindowAttributes attributes;
      if (XGetWindowAttributes(dpy, window, &attributes) == 0 ||
          attributes.map_state != IsViewable || PidOf(window, pidAtom) != pid) {
        continue;
      }
      char* name = nullptr;
      if (XFetchName(dpy, window, &name) != 0 && name != nullptr) {
        if (title == name && !trap.Failed()) {
          found = window;
        }
        XFree(name);
      }
    }
    if (children != nullptr) {
      XFree(children);
    }
    return found;
  }

  // What a window manager sends when the user clicks the window's close box.
  void SendDeleteWindow(Window target) {
    Display* dpy = X.Get();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, target, False, NoEventMask, &event);
    XFlush(dpy);
  }

private:
  long PidOf(Window window, Atom pidAtom) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(X.Get(), window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success &&
        data != nullptr) {
      if (format == 32 && items == 1) {
        pid = *reinterpret_cast<const long*>(data); // Xlib hands 32-bit items out as long
      }
      XFree(data);
    }
    return pid;
  }

  testsupport::TXDisplay X;
};

bool HasSanitizerReport(const std::string& text) {
  for (const char* marker : {"Sanitizer", "runtime error:", "SUMMARY:"}) {
    if (text.find(marker) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The app's window once it is viewable, or nothing when it never comes (or the app ended).
std::optional<Window> WaitForWindow(XConnection& x, TChildProcess& app) {
  std::optional<Window> window;
  const auto deadline = Clock::now() + kStartTimeout;
  while (!window && !app.Poll() && Clock::now() < deadline) {
    app.Pump(50ms);
    window = x.FindWindow(app.Id(), " Test App");
  }
  return window;
}

// Ended by itself with status 0, and nothing the sanitizers would report.
void ExpectCleanExit(int status, const TChildProcess& app) {
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "; stderr:\n"
                                 << app.Stderr();
  EXPECT_EQ(WEXITSTATUS(status), 0) << app.Stderr();
  EXPECT_FALSE(HasSanitizerReport(app.Stderr())) << app.Stderr();
}

class AppClose : public ::testing::TestWithParam<bool> {};

TEST_P(AppClose, TheCloseBoxEndsTheProgramCleanly) {
  XConnection x;
  ASSERT_NE(x.Get(), nullptr) << "no X display";
  const TConfigHome home;
  TChildProcess app(TESTAPP_PATH, {}, AppEnvironment(home, GetParam()));
  ASSERT_TRUE(app.Started()) << app.Error();

  const std::optional<Window> window = WaitForWindow(x, app);
  ASSERT_TRUE(window.has_value()) << "no window \" Test App\"; stderr:\n" << app.Stderr();
  // A few frames first, so the close comes while the frame timers are running.
  app.Pump(300ms);

  x.SendDeleteWindow(*window);
  const std::optional<int> status = app.WaitForExit(kExitTimeout);
  ASSERT_TRUE(status.has_value()) << "still running after the close; stderr:\n" << app.Stderr();
  ExpectCleanExit(*status, app);
}

// Another X client destroys the window (no window manager involved): the program ends as when
// it is closed, instead of running on without a window.
TEST(AppDestroyedWindow, EndsTheProgramCleanly) {
  XConnection x;
  ASSERT_NE(x.Get(), nullptr) << "no X display";
  const TConfigHome home;
  TChildProcess app(TESTAPP_PATH, {}, AppEnvironment(home, true));
  ASSERT_TRUE(app.Started()) << app.Error();

  const std::optional<Window> window = WaitForWindow(x, app);
  ASSERT_TRUE(window.has_value()) << "no window \" Test App\"; stderr:\n" << app.Stderr();
  app.Pump(300ms);

  XDestroyWindow(x.Get(), *window);
  XFlush(x.Get());
  const std::optional<int> status = app.WaitForExit(kExitTimeout);
  ASSERT_TRUE(status.has_value()) << "still running without its window; stderr:\n" << app.Stderr();
  ExpectCleanExit(*status, app);
}

// Qt's own options reach the toolkit through the program's command line: with no DISPLAY in
// its environment the program finds the test's display through -display alone, and --workbench
// opens the workbench beside the main window.
TEST(AppCommandLine, QtsOptionsReachTheToolkitAndTheWorkbenchOpens) {
  XConnection x;
  ASSERT_NE(x.Get(), nullptr) << "no X display";
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr);
  const TConfigHome home;
  testsupport::TChildOptions options = AppEnvironment(home, true);
  options.Unset.push_back("DISPLAY");
  TChildProcess app(TESTAPP_PATH, {"-platform", "xcb", "-display", display, "--workbench"},
                    options);
  ASSERT_TRUE(app.Started()) << app.Error();

  const std::optional<Window> window = WaitForWindow(x, app);
  ASSERT_TRUE(window.has_value()) << "no window \" Test App\"; stderr:\n" << app.Stderr();
  EXPECT_TRUE(app.WaitUntil(
      [&] { return x.FindWindow(app.Id(), "Test App Workbench").has_value(); }, kStartTimeout))
      << "no workbench; stderr:\n"
      << app.Stderr();

  x.SendDeleteWindow(*window);
  const std::optional<int> status = app.WaitForExit(kExitTimeout);
  ASSERT_TRUE(status.has_value()) << "still running after the close; stderr:\n" << app.Stderr();
  ExpectCleanExit(*status, app);
}

#if defined(__SANITIZE_ADDRESS__)
const auto kEnvironments = ::testing::Values(true, false);
#else
const auto kEnvironments = ::testing::Values(true); // no sanitizer: the options change nothing
#endif

INSTANTIATE_TEST_SUITE_P(Environment, AppClose, kEnvironments,
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "InheritedSanitizerOptions" : "NoSanitizerOptions";
                         });

} // namespace
