// testapp-run: the scene runner's command line (see cli/Runner.h).
#include "cli/Runner.h"

#include <unistd.h>

#include <iostream>

// Hands the arguments and both output streams, each with its terminal flag, to RunMain, then
// flushes std::cout before returning the status.
int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  cli::TConsole console{std::cout, std::cerr, isatty(STDOUT_FILENO) == 1,
                        isatty(STDERR_FILENO) == 1};
  const int status = cli::RunMain(std::vector<std::string>(argv + 1, argv + argc), console);
  std::cout.flush();
  return status;
}
