#include "support/FeedbackRecorder.h"

void FeedbackRecorder::Sink(const char16_t* message, std::uint8_t level) {
  Lines().push_back(FeedbackLine{Utf8(message), level});
}

std::vector<FeedbackLine>& FeedbackRecorder::Lines() {
  static std::vector<FeedbackLine> lines;
  return lines;
}

std::vector<FeedbackLine> FeedbackRecorder::Take() {
  std::vector<FeedbackLine> taken;
  taken.swap(Lines());
  return taken;
}

std::string FeedbackRecorder::Utf8(const char16_t* text) {
  std::string out;
  for (const char16_t* p = text; p != nullptr && *p != 0; ++p) {
    char32_t cp = *p;
    const bool high = cp >= 0xD800 && cp < 0xDC00;
    if (high && p[1] >= 0xDC00 && p[1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}
