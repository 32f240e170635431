// The recording feedback sink of every test program: a plain function that the code under test
// is handed as its feedback callback, keeping each line (as UTF-8 text) with its level.
#pragma once

#include "util/FeedBack_Unit.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct FeedbackLine {
  std::string Text;
  std::uint8_t Level;

  bool operator==(const FeedbackLine&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const FeedbackLine& line) {
    return out << "[" << int(line.Level) << "] \"" << line.Text << "\"";
  }
};

class FeedbackRecorder {
public:
  // The sink: appends the line to Lines().
  static void Sink(const char16_t* message, std::uint8_t level);
  static std::vector<FeedbackLine>& Lines();
  static void Clear() { Lines().clear(); }
  // The lines recorded since the last Clear, then clears.
  static std::vector<FeedbackLine> Take();
  // UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD. Written here rather than taken from
  // the code under test, so that a fault in the program's own conversion shows in the tests.
  static std::string Utf8(const char16_t* text);
};
