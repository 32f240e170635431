/*
 * Passes messages to FeedbackToLog under one fixed class name, as UTF-16.
 */
#include "workbench/Report.h"

#include "app/FeedbackToLog.h"
#include "util/FeedBack_Unit.h"

void WorkbenchReport(const char16_t* Method, const QString& Text, std::uint8_t Level) {
  SendFeedback(&FeedbackToLog, u"TWorkbench", Method, Text.toStdU16String(), Level);
}
