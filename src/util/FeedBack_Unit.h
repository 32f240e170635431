// The feedback callback through which the framework reports every step it takes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// message: NUL-terminated UTF-16 text, valid only during the call; level: one of fl*.
using TFeedbackProc = void (*)(const char16_t* message, std::uint8_t level);

inline constexpr std::uint8_t flDebug = 0;   // detail of a step
inline constexpr std::uint8_t flInfo = 1;    // a milestone
inline constexpr std::uint8_t flSuccess = 2; // success
inline constexpr std::uint8_t flWarning = 3; // a request refused or a name not found
inline constexpr std::uint8_t flError = 4;   // a failure

// Feedback held back instead of sent, to be sent later in a chosen order: worlds stepped on
// several threads at once each report into their own log, and the logs are sent one world
// after the other once all have finished. Nothing is held unless a TFeedbackHold is in place
// on the reporting thread.
class TFeedbackLog {
public:
  // Sends every held message to its sink, in the order they came, and empties the log.
  void Send() noexcept {
    for (const TEntry& entry : Entries) {
      try {
        entry.Proc(entry.Message.c_str(), entry.Level);
      } catch (...) {
      }
    }
    Entries.clear();
  }
  bool Empty() const { return Entries.empty(); }

  void Hold(TFeedbackProc proc, std::u16string message, std::uint8_t level) {
    Entries.push_back(TEntry{proc, std::move(message), level});
  }

private:
  struct TEntry {
    TFeedbackProc Proc;
    std::u16string Message;
    std::uint8_t Level;
  };
  std::vector<TEntry> Entries;
};

// The log that holds this thread's feedback; nil while feedback goes straight to its sink.
inline thread_local TFeedbackLog* HeldFeedback = nullptr;

// While it lives, feedback sent on this thread goes into `log` instead of its sink. Holds nest.
class TFeedbackHold {
public:
  explicit TFeedbackHold(TFeedbackLog& log) noexcept : Outer(HeldFeedback) { HeldFeedback = &log; }
  ~TFeedbackHold() { HeldFeedback = Outer; }
  TFeedbackHold(const TFeedbackHold&) = delete;
  TFeedbackHold& operator=(const TFeedbackHold&) = delete;

private:
  TFeedbackLog* Outer;
};

// Sends "<ClassName>.<Method> - <Text>" to Proc at Level; does nothing without a sink. While a
// TFeedbackHold is in place on this thread, the message is held in its log instead.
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
    if (HeldFeedback != nullptr) {
      HeldFeedback->Hold(Proc, std::move(message), Level);
      return;
    }
    Proc(message.c_str(), Level);
  } catch (...) {
  }
}
