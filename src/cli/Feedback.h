// The framework's feedback during a run: messages at or above the run's level go to stderr as
// "[warning] text", the progress line cleared before each.
#pragma once

#include <cstdint>
#include <ostream>

namespace cli {

class TProgress;

// The feedback function the run's manager is created with.
void FeedbackToStderr(const char16_t* message, std::uint8_t level);

// Attaches the feedback to err for the run's manager; frees GlobalNewton and detaches the
// feedback stream however the run ends.
struct TManagerScope {
  TManagerScope(std::ostream& err, int level, TProgress& progress);
  ~TManagerScope();
  TManagerScope(const TManagerScope&) = delete;
  TManagerScope& operator=(const TManagerScope&) = delete;
};

} // namespace cli
