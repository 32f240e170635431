/*
 * Prints the framework's messages through three statics, which TManagerScope sets and clears and
 * FeedbackToStderr reads at each call. A message that comes while no scope is in force is dropped.
 */
#include "cli/Feedback.h"

#include "cli/Progress.h"
#include "physics/Newton_Main.h"
#include "util/FeedBack_Unit.h"
#include "util/Utf16Text.h"

namespace cli {
namespace {

std::ostream* FeedbackStream = nullptr;
int FeedbackLevel = flWarning;
TProgress* FeedbackProgress = nullptr; // the progress line to clear before a message

} // namespace

void FeedbackToStderr(const char16_t* message, std::uint8_t level) {
  static constexpr const char* names[] = {"debug", "info", "success", "warning", "error"};
  if (FeedbackStream != nullptr && level >= FeedbackLevel) {
    if (FeedbackProgress != nullptr) {
      FeedbackProgress->BeforeMessage();
    }
    *FeedbackStream << "[" << (level < 5 ? names[level] : "?") << "] " << NarrowMessage(message)
                    << "\n";
  }
}

TManagerScope::TManagerScope(std::ostream& err, int level, TProgress& progress) {
  FeedbackStream = &err;
  FeedbackLevel = level;
  FeedbackProgress = &progress;
}

TManagerScope::~TManagerScope() {
  // Freed before the stream is detached, so that messages sent during the teardown can still be
  // printed.
  FreeNewton();
  FeedbackStream = nullptr;
  FeedbackProgress = nullptr;
}

} // namespace cli
