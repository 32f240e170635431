#include "support/XDisplay.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {
namespace {

std::mutex ReporterLock;
std::function<void(const std::string&)>& Reporter() {
  static std::function<void(const std::string&)> reporter;
  return reporter;
}
std::atomic<std::uint64_t> Unexpected{0};
// The innermost trap of the program (traps are made and ended on one thread).
thread_local TXErrorTrap* Innermost = nullptr;

// Xlib's handlers are the process's: the connections opened here are told apart from those of
// other code (the toolkit's), whose errors go to the handlers that were there before.
std::mutex OursLock;
std::vector<Display*> Ours;
XErrorHandler PreviousError = nullptr;
XIOErrorHandler PreviousIOError = nullptr;

bool IsOurs(Display* dpy) {
  const std::lock_guard lock(OursLock);
  return std::find(Ours.begin(), Ours.end(), dpy) != Ours.end();
}

void Report(const std::string& line) {
  ++Unexpected;
  const std::lock_guard lock(ReporterLock);
  if (Reporter()) {
    Reporter()(line);
  } else {
    std::cerr << line << std::endl;
  }
}

} // namespace

// The handlers, a friend of the trap.
struct TXErrorHandlers {
  static int OnError(Display* dpy, XErrorEvent* event) {
    if (!IsOurs(dpy)) {
      return PreviousError != nullptr ? PreviousError(dpy, event) : 0;
    }
    for (TXErrorTrap* trap = Innermost; trap != nullptr; trap = trap->Outer) {
      if (trap->Dpy == dpy) {
        if (trap->First == 0) {
          trap->First = event->error_code;
        }
        return 0;
      }
    }
    char text[256] = {};
    XGetErrorText(dpy, event->error_code, text, sizeof text);
    Report("X error: " + std::string(text) + " (request " +
           std::to_string(static_cast<int>(event->request_code)) + "." +
           std::to_string(static_cast<int>(event->minor_code)) + ", resource " +
           std::to_string(event->resourceid) + ")");
    return 0;
  }

  static int OnIOError(Display* dpy) {
    if (!IsOurs(dpy) && PreviousIOError != nullptr) {
      return PreviousIOError(dpy);
    }
    Report("X error: the connection to the display was lost");
    return 0;
  }

  // Xlib calls this after OnIOError; returning (instead of exit()) leaves the connection dead
  // and its calls returning at once.
  static void OnIOErrorExit(Display* /*Dpy*/, void* /*Data*/) {}
};

void SetXErrorReporter(std::function<void(const std::string&)> newReporter) {
  const std::lock_guard lock(ReporterLock);
  Reporter() = std::move(newReporter);
}

std::uint64_t UnexpectedXErrors() {
  return Unexpected.load();
}

TXDisplay::TXDisplay() {
  // Installed again on every open, in case other code of the test replaced them since.
  if (XErrorHandler previous = XSetErrorHandler(&TXErrorHandlers::OnError);
      previous != &TXErrorHandlers::OnError) {
    PreviousError = previous;
  }
  if (XIOErrorHandler previous = XSetIOErrorHandler(&TXErrorHandlers::OnIOError);
      previous != &TXErrorHandlers::OnIOError) {
    PreviousIOError = previous;
  }
  Dpy = XOpenDisplay(nullptr);
  for (int i = 0; Dpy == nullptr && i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Dpy = XOpenDisplay(nullptr);
  }
  if (Dpy != nullptr) {
    XSetIOErrorExitHandler(Dpy, &TXErrorHandlers::OnIOErrorExit, nullptr);
    const std::lock_guard lock(OursLock);
    Ours.push_back(Dpy);
  }
}

TXDisplay::~TXDisplay() {
  if (Dpy != nullptr) {
    XCloseDisplay(Dpy);
    const std::lock_guard lock(OursLock);
    std::erase(Ours, Dpy);
  }
}

TXErrorTrap::TXErrorTrap(Display* dpy) : Dpy(dpy), Outer(Innermost) {
  if (dpy != nullptr) {
    XSync(dpy, False); // earlier requests' errors are not this trap's
  }
  Innermost = this;
}

TXErrorTrap::~TXErrorTrap() {
  if (Dpy != nullptr) {
    XSync(Dpy, False); // this trap's errors arrive while it still catches them
  }
  Innermost = Outer;
}

bool TXErrorTrap::Failed() {
  if (Dpy != nullptr) {
    XSync(Dpy, False);
  }
  return First != 0;
}

} // namespace testsupport
