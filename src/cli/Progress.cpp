/*
 * Draws one self-overwriting status line on the error stream and takes it away when other output
 * needs the place. Start resets the clock, Update decides whether a redraw is due and Draw writes
 * the line; BeforeRows, BeforeMessage and Finish clear or end it. Drawn, changed through SetDrawn,
 * records whether a line is open, so BeforeRows and BeforeMessage do nothing when none is.
 */
#include "cli/Progress.h"

#include "cli/Interrupts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <utility>

namespace cli {
namespace {

// Rounds down, so 0.999 gives 99 and 100 appears only once the fraction reaches 1.
int Percent(double fraction) {
  return static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
}

// m:ss, or h:mm:ss from an hour on.
std::string Duration(double seconds) {
  // Rounding comes before the split, so 59.6 s gives "1:00"; 3725 s gives "1:02:05".
  const long long s = std::llround(std::max(0.0, seconds));
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  }
  return text;
}

} // namespace

void TProgress::Start(std::string label) {
  Label = std::move(label);
  // Equals no percentage, so the first Update draws even at 0%.
  Shown = -1;
  Began = Clock::now();
}

void TProgress::Update(double fraction, std::uint64_t steps, std::uint64_t total) {
  if (!On) {
    return;
  }
  const int percent = Percent(fraction);
  const Clock::time_point now = Clock::now();
  if (percent == Shown && (!Terminal || now - LastDraw < std::chrono::milliseconds(100))) {
    return;
  }
  Draw(fraction, steps, total, false);
}

void TProgress::BeforeRows() {
  if (RowsBeside && Drawn) {
    Erase();
  }
}

void TProgress::BeforeMessage() {
  if (Drawn && Terminal) {
    Erase();
  } else if (Drawn) {
    // The erasing escape code suits only a terminal; elsewhere a newline ends the open line.
    Err << "\n" << std::flush;
    SetDrawn(false);
  }
}

void TProgress::Finish(std::uint64_t steps) {
  if (!On) {
    return;
  }
  if (RowsBeside) {
    BeforeRows();
    return;
  }
  Draw(1.0, steps, steps, true);
  Err << "\n" << std::flush;
  // The finished line stays, and the destructor's BeforeMessage must not add another newline.
  SetDrawn(false);
}

void TProgress::Draw(double fraction, std::uint64_t steps, std::uint64_t total, bool done) {
  const int percent = Percent(fraction);
  const int filled = percent * 30 / 100;
  const double seconds = std::chrono::duration<double>(Clock::now() - Began).count();
  const double rate = seconds > 0.0 ? static_cast<double>(steps) / seconds : 0.0;
  std::string time;
  if (done) {
    time = "in " + Duration(seconds);
  } else if (fraction > 0.0) {
    // A quarter done after 10 s gives 10 * 0.75 / 0.25 = 30 s left.
    time = "ETA " + Duration(seconds * (1.0 - fraction) / fraction);
  } else {
    time = "ETA -:--";
  }
  if (RowsBeside) {
    Out.flush(); // the rows before the line
  }
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "] %d%%  %llu/%llu steps  %.0f steps/s  ", percent,
                static_cast<unsigned long long>(steps), static_cast<unsigned long long>(total),
                rate);
  Err << "\r" << Label << " [" << std::string(static_cast<std::size_t>(filled), '#')
      << std::string(static_cast<std::size_t>(30 - filled), '.') << numbers << time
      << (Terminal ? "\033[K" : "") << std::flush;
  Shown = percent;
  LastDraw = Clock::now();
  SetDrawn(true);
}

void TProgress::Erase() {
  Err << "\r\033[K" << std::flush;
  SetDrawn(false);
}

// A second signal's message reads what the line left on stderr itself (not on a stream a test
// gave the run).
void TProgress::SetDrawn(bool drawn) {
  Drawn = drawn;
  if (&Err == &std::cerr) {
    SetProgressShown(!drawn     ? TProgressShown::None
                     : Terminal ? TProgressShown::OnTerminal
                                : TProgressShown::Elsewhere);
  }
}

} // namespace cli
