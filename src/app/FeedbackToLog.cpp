// The feedback sink of the application: every message becomes a line of the log pane.
#include "app/FormMain.h"
#include "app/TestObjects.h"

namespace {

void AppendUtf8(QByteArray& Out, char32_t Code) {
  if (Code < 0x80) {
    Out.append(static_cast<char>(Code));
  } else if (Code < 0x800) {
    Out.append(static_cast<char>(0xC0 | (Code >> 6)));
    Out.append(static_cast<char>(0x80 | (Code & 0x3F)));
  } else if (Code < 0x10000) {
    Out.append(static_cast<char>(0xE0 | (Code >> 12)));
    Out.append(static_cast<char>(0x80 | ((Code >> 6) & 0x3F)));
    Out.append(static_cast<char>(0x80 | (Code & 0x3F)));
  } else {
    Out.append(static_cast<char>(0xF0 | (Code >> 18)));
    Out.append(static_cast<char>(0x80 | ((Code >> 12) & 0x3F)));
    Out.append(static_cast<char>(0x80 | ((Code >> 6) & 0x3F)));
    Out.append(static_cast<char>(0x80 | (Code & 0x3F)));
  }
}

bool IsHighSurrogate(char16_t Unit) {
  return Unit >= 0xD800 && Unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t Unit) {
  return Unit >= 0xDC00 && Unit <= 0xDFFF;
}

} // namespace

QByteArray FeedbackText(const char16_t* Message) {
  QByteArray text;
  if (Message == nullptr) {
    return text;
  }
  for (const char16_t* p = Message; *p != u'\0'; ++p) {
    char32_t code = *p;
    if (IsHighSurrogate(*p) && IsLowSurrogate(p[1])) {
      code = 0x10000 + ((static_cast<char32_t>(*p) - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (IsHighSurrogate(*p) || IsLowSurrogate(*p)) {
      code = 0xFFFD; // an unpaired surrogate has no UTF-8 form
    }
    AppendUtf8(text, code);
  }
  return text;
}

void FeedbackToLog(const char16_t* Message, std::uint8_t Level) {
  if (FrmMain == nullptr || FrmMain->FeedbackLog == nullptr) {
    return;
  }
  FrmMain->AddLogLine(FeedbackText(Message), Level);
}
