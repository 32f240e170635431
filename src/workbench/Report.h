// The workbench's messages: a line of the main window's log as "TWorkbench.<Method> - <Text>".
#pragma once

#include <QtCore/QString>

#include <cstdint>

// Level is one of the framework's feedback levels (flInfo, flWarning, flError, ...).
void WorkbenchReport(const char16_t* Method, const QString& Text, std::uint8_t Level);
