// The requests that wait for a running step or body query to end.
#include "physics/Newton_StepGuard.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace stepguard {
namespace {

struct TWaiting {
  const void* Owner;
  std::function<void()> Action;
};

// Steps and queries run on the thread that asked for them; so do their callbacks and requests.
thread_local int depth = 0;
thread_local std::vector<TWaiting> waiting;
thread_local TRunGuard* innermost = nullptr;

} // namespace

bool Busy() noexcept {
  return depth > 0;
}

void Defer(const void* Owner, std::function<void()> Action) {
  if (depth == 0) {
    Action();
    return;
  }
  waiting.push_back(TWaiting{Owner, std::move(Action)});
}

void Forget(const void* Owner) noexcept {
  if (Owner == nullptr) {
    return;
  }
  std::erase_if(waiting, [Owner](const TWaiting& w) { return w.Owner == Owner; });
}

TBusyScope::TBusyScope() noexcept {
  ++depth;
}

TBusyScope::~TBusyScope() {
  --depth;
}

void RunWaiting() {
  // One at a time from the front: an action may destroy the owner of a later one, which then
  // drops it (Forget), or add further requests, which run in turn.
  while (depth == 0 && !waiting.empty()) {
    std::function<void()> action = std::move(waiting.front().Action);
    waiting.erase(waiting.begin());
    action();
  }
}

struct TWaitingRequests::TList {
  std::vector<TWaiting> Items;
};

TWaitingRequests::TWaitingRequests() = default;
TWaitingRequests::~TWaitingRequests() = default;
TWaitingRequests::TWaitingRequests(TWaitingRequests&&) noexcept = default;
TWaitingRequests& TWaitingRequests::operator=(TWaitingRequests&&) noexcept = default;

bool TWaitingRequests::Empty() const noexcept {
  return List == nullptr || List->Items.empty();
}

TWaitingRequests TakeWaiting() {
  TWaitingRequests requests;
  if (!waiting.empty()) {
    requests.List = std::make_unique<TWaitingRequests::TList>();
    requests.List->Items = std::exchange(waiting, {});
  }
  return requests;
}

void Resume(TWaitingRequests&& Requests) {
  if (Requests.List == nullptr) {
    return;
  }
  for (TWaiting& item : Requests.List->Items) {
    waiting.push_back(std::move(item));
  }
  Requests.List.reset();
}

TRunGuard::TRunGuard(const void* subject) noexcept : Subject(subject), Outer(innermost) {
  innermost = this;
}

TRunGuard::~TRunGuard() {
  innermost = Outer;
}

bool Running(const void* Subject) noexcept {
  for (const TRunGuard* guard = innermost; guard != nullptr; guard = guard->Outer) {
    if (guard->Subject == Subject && guard->Living) {
      return true;
    }
  }
  return false;
}

void Destroyed(const void* Subject) noexcept {
  for (TRunGuard* guard = innermost; guard != nullptr; guard = guard->Outer) {
    if (guard->Subject == Subject) {
      guard->Living = false;
    }
  }
  Forget(Subject);
}

} // namespace stepguard
