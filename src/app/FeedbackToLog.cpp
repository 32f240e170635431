// The feedback sink of the application: every message becomes a line of the log pane.
#include "app/FormMain.h"
#include "app/TestObjects.h"

#include <QtCore/QString>

QByteArray FeedbackText(const char16_t* Message) {
  if (Message == nullptr) {
    return QByteArray();
  }
  // Qt's UTF-8 encoder turns an unpaired surrogate into the replacement character.
  return QString::fromUtf16(Message).toUtf8();
}

void FeedbackToLog(const char16_t* Message, std::uint8_t Level) {
  if (FrmMain == nullptr || FrmMain->FeedbackLog == nullptr) {
    return;
  }
  FrmMain->AddLogLine(FeedbackText(Message), Level);
}
