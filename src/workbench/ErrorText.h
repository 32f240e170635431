// The text of the exception being handled, for the workbench's error lines.
#pragma once

#include <QtCore/QString>

#include <exception>

// Call inside a catch block: what() of a standard exception, else "unknown exception".
inline QString CurrentErrorText() {
  try {
    throw;
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return QStringLiteral("unknown exception");
  }
}
