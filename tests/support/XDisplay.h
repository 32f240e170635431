// A test's own connection to the X display, safe against the server's errors.
//
// Xlib's default handlers end the program on any error (exit(1) from inside the library), which
// skips the test's destructors and with them the end of the children it started. Every
// connection opened here runs under handlers that never end the program:
//   - an error of a request inside a TXErrorTrap is kept by the trap, for the caller to decide
//     (a window that vanished while it was looked at is simply skipped);
//   - any other error is handed to the reporter (SetXErrorReporter: a test failure), and the
//     program goes on;
//   - a lost connection is reported the same way, and Xlib's calls on it return at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct _XDisplay;

namespace testsupport {

// Receives a line describing an X error that no trap expected; by default it goes to stderr.
// Installed once for the program (a test framework's failure, for example).
void SetXErrorReporter(std::function<void(const std::string&)> reporter);
// How many errors reached the reporter in this program.
std::uint64_t UnexpectedXErrors();

class TXDisplay {
public:
  // Opens the display of DISPLAY. An X server that resets when its last client leaves refuses
  // connections for a moment, so a refusal is retried for up to two seconds.
  TXDisplay();
  ~TXDisplay();
  TXDisplay(const TXDisplay&) = delete;
  TXDisplay& operator=(const TXDisplay&) = delete;

  _XDisplay* Get() const { return Dpy; }
  explicit operator bool() const { return Dpy != nullptr; }

private:
  _XDisplay* Dpy = nullptr;
};

// Catches the errors of the requests made on `dpy` while it lives (one trap at a time on a
// display). Failed() synchronises with the server first, so the errors of every request made
// so far have arrived.
class TXErrorTrap {
public:
  explicit TXErrorTrap(_XDisplay* dpy);
  ~TXErrorTrap();
  TXErrorTrap(const TXErrorTrap&) = delete;
  TXErrorTrap& operator=(const TXErrorTrap&) = delete;

  bool Failed();
  // The error code of the first error caught (0: none).
  int FirstError() const { return First; }

private:
  friend struct TXErrorHandlers;
  _XDisplay* Dpy;
  TXErrorTrap* Outer;
  int First = 0;
};

} // namespace testsupport
