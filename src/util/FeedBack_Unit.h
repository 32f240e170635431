// The feedback callback through which the framework reports every step it takes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// message: NUL-terminated UTF-16 text, valid only during the call; level: one of fl*.
using TFeedbackProc = void (*)(const char16_t* message, std::uint8_t level);

inline constexpr std::uint8_t flDebug = 0;   // detail of a step
inline constexpr std::uint8_t flInfo = 1;    // a milestone
inline constexpr std::uint8_t flSuccess = 2; // success
inline constexpr std::uint8_t flWarning = 3; // a request refused or a name not found
inline constexpr std::uint8_t flError = 4;   // a failure

// Sends "<ClassName>.<Method> - <Text>" to Proc at Level; does nothing without a sink.
// Reporting never fails the operation that reports: whatever the sink throws (or the message's
// memory failing) is dropped here, so that destructors and half-finished operations are never
// cut short by their own messages.
inline void SendFeedback(TFeedbackProc Proc, std::u16string_view ClassName,
                         std::u16string_view Method, std::u16string_view Text,
                         std::uint8_t Level) noexcept {
  if (Proc == nullptr) {
    return;
  }
  try {
    std::u16string message;
    message.reserve(ClassName.size() + 1 + Method.size() + 3 + Text.size());
    message += ClassName;
    message += u'.';
    message += Method;
    message += u" - ";
    message += Text;
    Proc(message.c_str(), Level);
  } catch (...) {
  }
}
