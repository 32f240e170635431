// The progress line on stderr, e.g.
//   running [#########.....................] 30%  1200/4000 steps  15234 steps/s  ETA 0:02
// steps counting every world's. It is redrawn when the percentage changes and, on a terminal,
// at most every 100 ms between. Before the report writes rows to the same terminal, and before
// any other line on stderr, the line is cleared; it comes back at its next redraw.
#pragma once

#include "cli/RunOptions.h"

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace cli {

class TProgress {
public:
  // rowsBeside: the report's rows go to console.Out on the same terminal while the line shows.
  TProgress(const TConsole& console, bool enabled, bool rowsBeside)
      : Out(console.Out), Err(console.Err), On(enabled), Terminal(console.ErrIsTerminal),
        RowsBeside(enabled && rowsBeside) {}
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;
  ~TProgress() { BeforeMessage(); }

  void Start(std::string label);
  // fraction: of the run; steps: taken so far of about total.
  void Update(double fraction, std::uint64_t steps, std::uint64_t total);
  // Before the report writes to the console.
  void BeforeRows();
  // Before any other line on stderr.
  void BeforeMessage();
  // The run is complete after steps in all: a last line with them, kept below the report's
  // rows unless those share its terminal.
  void Finish(std::uint64_t steps);

private:
  using Clock = std::chrono::steady_clock;

  void Draw(double fraction, std::uint64_t steps, std::uint64_t total, bool done);
  void Erase();
  void SetDrawn(bool drawn);

  std::ostream& Out;
  std::ostream& Err;
  bool On;
  bool Terminal;   // stderr is a terminal
  bool RowsBeside; // the report's rows go to the same terminal
  std::string Label;
  int Shown = -1;
  bool Drawn = false;
  Clock::time_point Began{};
  Clock::time_point LastDraw{};
};

} // namespace cli
