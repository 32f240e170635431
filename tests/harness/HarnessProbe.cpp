// A test program that leaves a child running and ends, in the way named by its argument:
//   exit     exit(1), as Xlib's default error handler ends a program (no destructors run)
//   _exit    _exit(1) (no exit hooks either)
//   kill     killed by SIGKILL, as a test runner ends a test that ran out of time
//   abort    abort(), as a failed check ends a program
//   raw      starts its child with a bare fork and exec, not through the harness, then exit(1)
// It prints the child's process id on a line of its own first.
#include "support/ChildProcess.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "exit";
  pid_t child = -1;
  std::unique_ptr<testsupport::TChildProcess> held;
  if (std::strcmp(mode, "raw") == 0) {
    child = fork();
    if (child == 0) {
      execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
      _exit(127);
    }
  } else {
    held =
        std::make_unique<testsupport::TChildProcess>("/bin/sleep", std::vector<std::string>{"300"});
    child = held->Id();
  }
  std::printf("%d\n", static_cast<int>(child));
  std::fflush(stdout);
  if (std::strcmp(mode, "_exit") == 0) {
    _exit(1);
  }
  if (std::strcmp(mode, "kill") == 0) {
    raise(SIGKILL);
  }
  if (std::strcmp(mode, "abort") == 0) {
    std::abort();
  }
  std::exit(1); // "exit" and "raw": the unique_ptr's destructor does not run
}
