// The feedback sink of the application: every message becomes a line of the log pane.
#include "app/FeedbackToLog.h"

#include "app/FormMain.h"
#include "physics/Newton_Text.h"

QByteArray FeedbackText(const char16_t* Message) {
  return QByteArray::fromStdString(NarrowMessage(Message));
}

void FeedbackToLog(const char16_t* Message, std::uint8_t Level) noexcept {
  if (FrmMain == nullptr || FrmMain->FeedbackLog == nullptr) {
    return;
  }
  // The framework reports from its destructors too: a line that cannot be shown (no memory for
  // it) is dropped rather than thrown back into the caller.
  try {
    FrmMain->AddLogLine(FeedbackText(Message), Level);
  } catch (...) {
  }
}
