// The application as a user runs it: started as its own process on the test display, its window
// closed through the window's close box, the way a window manager asks (a WM_DELETE_WINDOW
// message), or destroyed by another X client. It must end with exit status 0 and print no sanitizer
// report. In the sanitizer build this also runs without any sanitizer options in the environment:
// what the program needs to close clean is built into it.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Xlib last: its macros (None, Bool, Status, ...) clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous: the sanitizer build starts and ends slowly.
constexpr auto kStartTimeout = 60s;
constexpr auto kExitTimeout = 60s;

// testapp as a child process whose standard error is collected.
class AppProcess {
public:
  explicit AppProcess(bool WithSanitizerOptions) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    std::vector<char*> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view var(*entry);
      const bool sanitizerOption = var.starts_with("ASAN_OPTIONS=") ||
                                   var.starts_with("LSAN_OPTIONS=") ||
                                   var.starts_with("UBSAN_OPTIONS=");
      if (WithSanitizerOptions || !sanitizerOption) {
        env.push_back(*entry);
      }
    }
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(TESTAPP_PATH), nullptr};
    const int error = posix_spawn(&Pid, TESTAPP_PATH, &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    ErrFd = fds[0];
    if (error != 0) {
      ADD_FAILURE() << "cannot start " << TESTAPP_PATH << ": " << std::strerror(error);
      Pid = -1;
    }
  }

  ~AppProcess() {
    if (Pid > 0 && !WaitStatus) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
    if (ErrFd >= 0) {
      close(ErrFd);
    }
  }
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  pid_t Id() const { return Pid; }
  const std::string& Stderr() const { return Err; }

  // Collects what the child wrote to standard error, waiting at most Wait for it.
  void Pump(std::chrono::milliseconds Wait) {
    if (ErrFd < 0) {
      std::this_thread::sleep_for(Wait);
      return;
    }
    pollfd fd{ErrFd, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(Wait.count())) <= 0) {
      return;
    }
    std::array<char, 4096> buffer;
    const ssize_t n = read(ErrFd, buffer.data(), buffer.size());
    if (n > 0) {
      Err.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      close(ErrFd); // the child's end is closed
      ErrFd = -1;
    }
  }

  // The wait status once the child has ended; nothing while it still runs.
  std::optional<int> Poll() {
    if (Pid <= 0 || WaitStatus) {
      return WaitStatus;
    }
    int status = 0;
    if (waitpid(Pid, &status, WNOHANG) == Pid) {
      WaitStatus = status;
    }
    return WaitStatus;
  }

  std::optional<int> WaitForExit(Clock::duration Timeout) {
    const auto deadline = Clock::now() + Timeout;
    while (!Poll() && Clock::now() < deadline) {
      Pump(20ms);
    }
    while (ErrFd >= 0 && Clock::now() < deadline) {
      Pump(20ms); // the rest of the report, up to the end of the pipe
    }
    return WaitStatus;
  }

private:
  pid_t Pid = -1;
  int ErrFd = -1;
  std::string Err;
  std::optional<int> WaitStatus;
};

// The display connection of the test, on the same display the child uses.
class XConnection {
public:
  // An X server that resets when its last client leaves refuses connections for a moment; the
  // previous test's clients may just have left.
  XConnection() : Dpy(XOpenDisplay(nullptr)) {
    for (int i = 0; Dpy == nullptr && i < 40; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Dpy = XOpenDisplay(nullptr);
    }
  }
  ~XConnection() {
    if (Dpy != nullptr) {
      XCloseDisplay(Dpy);
    }
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  Display* Get() const { return Dpy; }

  // The viewable top-level window of the process with this title, if there is one yet.
  std::optional<Window> FindWindow(pid_t Pid, std::string_view Title) {
    const Atom pidAtom = XInternAtom(Dpy, "_NET_WM_PID", False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::optional<Window> found;
    if (XQueryTree(Dpy, DefaultRootWindow(Dpy), &root, &parent, &children, &count) == 0) {
      return found;
    }
    for (unsigned int i = 0; i < count && !found; ++i) {
      const Window window = children[i];
      XWindowAttributes attributes;
      if (XGetWindowAttributes(Dpy, window, &attributes) == 0 ||
          attributes.map_state != IsViewable || PidOf(window, pidAtom) != Pid) {
        continue;
      }
      char* name = nullptr;
      if (XFetchName(Dpy, window, &name) != 0 && name != nullptr) {
        if (Title == name) {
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
  void SendDeleteWindow(Window Target) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Target;
    event.xclient.message_type = XInternAtom(Dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(Dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(Dpy, Target, False, NoEventMask, &event);
    XFlush(Dpy);
  }

private:
  long PidOf(Window window, Atom pidAtom) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(Dpy, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &data) == Success &&
        data != nullptr) {
      if (format == 32 && items == 1) {
        pid = *reinterpret_cast<const long*>(data); // Xlib hands 32-bit items out as long
      }
      XFree(data);
    }
    return pid;
  }

  Display* Dpy;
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
std::optional<Window> WaitForWindow(XConnection& x, AppProcess& app) {
  std::optional<Window> window;
  const auto deadline = Clock::now() + kStartTimeout;
  while (!window && !app.Poll() && Clock::now() < deadline) {
    app.Pump(50ms);
    window = x.FindWindow(app.Id(), " Test App");
  }
  return window;
}

// Ended by itself with status 0, and nothing the sanitizers would report.
void ExpectCleanExit(int status, const AppProcess& app) {
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "; stderr:\n"
                                 << app.Stderr();
  EXPECT_EQ(WEXITSTATUS(status), 0) << app.Stderr();
  EXPECT_FALSE(HasSanitizerReport(app.Stderr())) << app.Stderr();
}

class AppClose : public ::testing::TestWithParam<bool> {};

TEST_P(AppClose, TheCloseBoxEndsTheProgramCleanly) {
  XConnection x;
  ASSERT_NE(x.Get(), nullptr) << "no X display";
  AppProcess app(GetParam());
  ASSERT_GT(app.Id(), 0);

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
  AppProcess app(true);
  ASSERT_GT(app.Id(), 0);

  const std::optional<Window> window = WaitForWindow(x, app);
  ASSERT_TRUE(window.has_value()) << "no window \" Test App\"; stderr:\n" << app.Stderr();
  app.Pump(300ms);

  XDestroyWindow(x.Get(), *window);
  XFlush(x.Get());
  const std::optional<int> status = app.WaitForExit(kExitTimeout);
  ASSERT_TRUE(status.has_value()) << "still running without its window; stderr:\n" << app.Stderr();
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
