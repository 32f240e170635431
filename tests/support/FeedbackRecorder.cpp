/*
 * Keeps one program-wide list of feedback lines that the sink appends to and the tests read.
 */
#include "support/FeedbackRecorder.h"

#include "util/Utf16Text.h"

void FeedbackRecorder::Sink(const char16_t* message, std::uint8_t level) {
  Lines().push_back(FeedbackLine{Utf8(message), level});
}

std::vector<FeedbackLine>& FeedbackRecorder::Lines() {
  static std::vector<FeedbackLine> lines;
  return lines;
}

std::vector<FeedbackLine> FeedbackRecorder::Take() {
  std::vector<FeedbackLine> taken;
  // The swap leaves the shared list empty.
  taken.swap(Lines());
  return taken;
}

std::string FeedbackRecorder::Utf8(const char16_t* text) {
  return NarrowMessage(text);
}
