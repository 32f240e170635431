// testapp-run: builds a scene in one or more worlds of the physics manager and drives the
// manager exactly as the window does, with fixed frame times of 1/fps s, measuring every world
// after each of its steps. Exit status: 0 all well, 1 a comparison or determinism check found a
// difference, 2 bad arguments, a scene that cannot be built or a file that cannot be written
// (one line on stderr, no output file left behind), 130 or 143 interrupted by SIGINT or SIGTERM
// (no output file left behind either).
#pragma once

#include "cli/RunOptions.h"

#include <string>
#include <vector>

namespace cli {

// Runs testapp-run with the arguments (without the program name); returns the exit status.
// Makes GlobalNewton for the run and frees it before returning (a manager that exists before is
// replaced). Handles SIGINT and SIGTERM while it runs and puts back the handlers it found before
// returning; one call at a time.
int RunMain(const std::vector<std::string>& arguments, TConsole& console);

} // namespace cli
