// A program that a test starts and that cannot outlive the test.
//
// The child runs in a process group of its own, with standard input from /dev/null and its
// standard output and error on pipes of its own that the test reads, so it never holds the
// test runner's pipes. It dies with the test on every path:
//   - the destructor kills its whole group (SIGKILL) and reaps it;
//   - an exit of the test program that skips destructors (exit() from a library, a failed
//     assertion that ends the program) kills every live child's group from an atexit hook;
//   - a test program killed by a signal, or one that ends through _exit(), takes its children
//     with it through PR_SET_PDEATHSIG (the kernel sends SIGKILL when the thread that started
//     the child ends: start children from the thread that lives as long as the test).
// Not thread-safe: one thread starts, reads and ends a child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct TChildOptions {
  // The environment as NAME=VALUE entries; std::nullopt: the test's own.
  std::optional<std::vector<std::string>> Environment;
  // Names removed from the environment (from the test's own or from Environment).
  std::vector<std::string> Unset;
  // NAME=VALUE entries added to it, each replacing an entry of the same name.
  std::vector<std::string> Set;
};

class TChildProcess {
public:
  // Starts `program` with `arguments` (without the program itself). Started() tells whether it
  // runs; Error() says why not.
  TChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                const TChildOptions& options = {});
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  bool Started() const { return Pid > 0; }
  const std::string& Error() const { return StartError; }
  pid_t Id() const { return Pid; }

  // Sends a signal to the child (not to its group); false when it has ended or never started.
  bool Signal(int number);

  // Collects what the child wrote, waiting at most `wait` for something to arrive.
  void Pump(std::chrono::milliseconds wait);
  // The wait status once the child has ended and been reaped; nothing while it runs.
  std::optional<int> Poll();
  // Waits until the child has ended and both its pipes are closed, or `timeout` has passed:
  // the wait status, or nothing on time-out (the child then still runs; the destructor ends it).
  std::optional<int> WaitForExit(std::chrono::steady_clock::duration timeout);
  // Pumps until `predicate` holds, the child ends or `timeout` passes; the predicate's last value.
  template <typename TPredicate>
  bool WaitUntil(TPredicate predicate, std::chrono::steady_clock::duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
      if (Poll() || std::chrono::steady_clock::now() >= deadline) {
        return predicate();
      }
      Pump(std::chrono::milliseconds(20));
    }
    return true;
  }
  // Kills the child's group and reaps the child (also what the destructor does).
  void Kill();

  const std::string& Stdout() const { return Out; }
  const std::string& Stderr() const { return Err; }

private:
  void CloseFd(int& fd);

  pid_t Pid = -1;
  int OutFd = -1;
  int ErrFd = -1;
  std::string Out;
  std::string Err;
  std::string StartError;
  std::optional<int> WaitStatus;
};

// A child run to its end: its exit status (-1 when a signal ended it or it timed out), the
// signal that ended it (0 if none), what it wrote, and whether the time ran out (the child was
// then killed).
struct TChildResult {
  int ExitCode = -1;
  int TermSignal = 0;
  bool TimedOut = false;
  std::string Out;
  std::string Err;
  std::string StartError;
};

TChildResult RunChild(const std::string& program, const std::vector<std::string>& arguments,
                      std::chrono::steady_clock::duration timeout,
                      const TChildOptions& options = {});

// Whether a process of this id is still running (a zombie counts as ended).
bool ProcessRunning(pid_t pid);

} // namespace testsupport
