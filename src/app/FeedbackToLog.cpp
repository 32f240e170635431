// The feedback sink of the application: every message becomes a line of the log pane.
#include "app/FeedbackToLog.h"

#include "app/FormMain.h"
#include "physics/Newton_Text.h"
#include "util/FeedBack_Unit.h"

namespace {

TLogListener Listener = nullptr;
void* ListenerContext = nullptr;

} // namespace

QColor LogLevelColour(std::uint8_t Level) {
  switch (Level) {
  case flDebug:
    return QColor(128, 128, 128);
  case flSuccess:
    return QColor(0, 128, 0);
  case flWarning:
    return QColor(255, 128, 64);
  case flError:
    return QColor(255, 0, 0);
  default:
    return QColor(193, 193, 193);
  }
}

void SetLogListener(TLogListener NewListener, void* Context) {
  Listener = NewListener;
  ListenerContext = NewListener != nullptr ? Context : nullptr;
}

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
    const QByteArray text = FeedbackText(Message);
    FrmMain->AddLogLine(text, Level);
    if (Listener != nullptr) {
      Listener(ListenerContext, text, Level);
    }
  } catch (...) {
  }
}
