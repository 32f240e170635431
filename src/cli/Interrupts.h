// SIGINT and SIGTERM while testapp-run runs. The first signal only marks the run interrupted:
// its frame loops read Interrupted() once a frame and the run unwinds as after an error, its
// .part files removed by their owners. A second signal while that goes on removes the .part
// files listed with ListPart itself, says so on stderr and ends the process at once.
#pragma once

#include <signal.h>

#include <string>

namespace cli {

// True once SIGINT or SIGTERM came while a TInterruptScope was in force.
bool Interrupted();
// The first signal's number; 0 for none.
int InterruptSignal();
// The line that tells of an interrupt by the signal (SIGINT, else SIGTERM), with its newline.
const char* InterruptedLine(int signal);

// A .part path for a second signal to remove; returns its place, or -1 when it cannot be kept
// (no free place, or longer than any path a file can be opened by).
int ListPart(const std::string& path);
// Takes the path at the place (from ListPart; -1: none) off the list.
void UnlistPart(int place);

// What the progress line has left on stderr's line, for a second signal's message to start on a
// line of its own.
enum class TProgressShown { None = 0, OnTerminal = 1, Elsewhere = 2 };
void SetProgressShown(TProgressShown shown);

// The interrupt handler for SIGINT and SIGTERM, the handlers found before restored by Restore or
// at the end of the scope. A signal ignored before stays ignored. Starting a scope clears what an
// earlier one left: the interrupt, the .part paths and the progress line.
class TInterruptScope {
public:
  TInterruptScope();
  ~TInterruptScope() { Restore(); }
  TInterruptScope(const TInterruptScope&) = delete;
  TInterruptScope& operator=(const TInterruptScope&) = delete;

  void Restore();

private:
  struct THandler {
    int Number;
    struct sigaction Previous;
    bool Installed;
  };
  THandler Handlers[2] = {{SIGINT, {}, false}, {SIGTERM, {}, false}};
};

} // namespace cli
