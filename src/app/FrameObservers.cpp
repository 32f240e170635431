#include "app/FrameObservers.h"

#include <algorithm>

void TFrameObservers::Add(TFrameObserver& Observer) {
  if (!Contains(Observer)) {
    List.push_back(&Observer);
  }
}

void TFrameObservers::Remove(TFrameObserver& Observer) {
  const auto at = std::find(List.begin(), List.end(), &Observer);
  if (at == List.end()) {
    return;
  }
  if (Depth > 0) {
    *at = nullptr; // the running Notify goes on over the same places
    ++Left;
  } else {
    List.erase(at);
  }
}

bool TFrameObservers::Contains(const TFrameObserver& Observer) const {
  return std::find(List.begin(), List.end(), &Observer) != List.end();
}

void TFrameObservers::Notify(TFramePoint Point) {
  // Those subscribed when the point is reached; the list may grow (and move) meanwhile.
  const std::size_t count = List.size();
  ++Depth;
  struct TDone {
    TFrameObservers& Observers;
    ~TDone() {
      if (--Observers.Depth == 0 && Observers.Left > 0) {
        std::erase(Observers.List, nullptr);
        Observers.Left = 0;
      }
    }
  } done{*this};
  for (std::size_t i = 0; i < count; ++i) {
    if (TFrameObserver* observer = List[i]) {
      observer->FrameReached(Point);
    }
  }
}
