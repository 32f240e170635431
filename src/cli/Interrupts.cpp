// The signal handler and what it may touch: nothing but the statics below, all lock-free.
#include "cli/Interrupts.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <iterator>

namespace cli {
namespace {

std::atomic<int> Interrupt{0}; // the first signal's number, 0 for none
// A signal can land in the middle of an access; an atomic built on a lock could then block the
// handler for good.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

struct TPartPath {
  std::atomic<bool> Used{false};
  char Path[PATH_MAX]{};
};
TPartPath PartPaths[3]; // --out's, --record's and --save's

// A TProgressShown: 0 nothing, 1 the line on a terminal, 2 the line elsewhere.
std::atomic<int> ProgressOnStderr{0};

constexpr char kSigintText[] = "testapp-run: interrupted (SIGINT); no file written\n";
constexpr char kSigtermText[] = "testapp-run: interrupted (SIGTERM); no file written\n";

void OnInterrupt(int number) {
  int first = 0;
  // On the first signal this stores the number. On a later one it fails and loads the stored
  // number into first, so SIGINT followed by SIGTERM is still reported as SIGINT.
  if (Interrupt.compare_exchange_strong(first, number)) {
    return;
  }
  for (TPartPath& part : PartPaths) {
    if (part.Used.load()) {
      unlink(part.Path);
    }
  }
  const int progress = ProgressOnStderr.load();
  const char* clear = progress == 1 ? "\r\033[K" : "\n";
  const bool sigint = first == SIGINT;
  // write may be called in a signal handler, stdio may not. The sizes leave out the terminating
  // zero.
  if ((progress != 0 && write(STDERR_FILENO, clear, progress == 1 ? 4 : 1) < 0) ||
      write(STDERR_FILENO, sigint ? kSigintText : kSigtermText,
            (sigint ? sizeof kSigintText : sizeof kSigtermText) - 1) < 0) {
    // stderr is gone: nothing more to tell
  }
  // Skips destructors and exit handlers, which are not fit to run here. The status follows the
  // shell's custom: 130 for SIGINT, 143 for SIGTERM.
  _exit(128 + first);
}

} // namespace

bool Interrupted() {
  return Interrupt.load(std::memory_order_relaxed) != 0;
}

int InterruptSignal() {
  return Interrupt.load();
}

const char* InterruptedLine(int signal) {
  return signal == SIGINT ? kSigintText : kSigtermText;
}

int ListPart(const std::string& path) {
  // PATH_MAX counts the terminating zero, so the longest path kept has PATH_MAX - 1 bytes.
  if (path.size() >= PATH_MAX) {
    return -1;
  }
  for (std::size_t i = 0; i < std::size(PartPaths); ++i) {
    if (!PartPaths[i].Used.load()) {
      // The path is copied before Used is set, so the handler does not read a half-written one.
      std::memcpy(PartPaths[i].Path, path.c_str(), path.size() + 1);
      PartPaths[i].Used.store(true);
      return static_cast<int>(i);
    }
  }
  return -1;
}

void UnlistPart(int place) {
  if (place >= 0) {
    PartPaths[place].Used.store(false);
  }
}

void SetProgressShown(TProgressShown shown) {
  ProgressOnStderr.store(static_cast<int>(shown));
}

TInterruptScope::TInterruptScope() {
  // Cleared before the handlers go in; afterwards, a signal that had just come would be lost.
  Interrupt.store(0);
  ProgressOnStderr.store(0);
  for (TPartPath& part : PartPaths) {
    part.Used.store(false);
  }
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (THandler& handler : Handlers) {
    // The first call only reads the handler in force. Installed is set only when ours replaced it,
    // so Restore leaves an ignored signal alone.
    handler.Installed = sigaction(handler.Number, nullptr, &handler.Previous) == 0 &&
                        handler.Previous.sa_handler != SIG_IGN &&
                        sigaction(handler.Number, &action, nullptr) == 0;
  }
}

void TInterruptScope::Restore() {
  for (THandler& handler : Handlers) {
    if (handler.Installed) {
      sigaction(handler.Number, &handler.Previous, nullptr);
      handler.Installed = false;
    }
  }
}

} // namespace cli
