/*
 * Turns readings of a tick counter into elapsed seconds and an event rate. Construction takes the
 * first reading, so the first Tick has something to measure from. Each Tick adds its interval to
 * the open bucket; a full bucket goes to the front of History, which GetRate sums.
 */
#include "util/TimerUnit.h"

#include <chrono>
#include <cmath>

namespace {

std::int64_t ReadSteadyClock(void*) {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

} // namespace

TTimerClock TTimerClock::Steady() {
  using Period = std::chrono::steady_clock::period;
  static_assert(Period::num == 1, "steady_clock must tick in fractions of a second");
  return TTimerClock{&ReadSteadyClock, nullptr, static_cast<std::int64_t>(Period::den)};
}

TTimerSystem::TTimerSystem() : TTimerSystem(TTimerClock::Steady()) {}

TTimerSystem::TTimerSystem(const TTimerClock& clock) : Clock(clock) {
  BucketTime = 0.0;
  EventCount = 0;
  Frequency = Clock.Frequency;
  LastCount = Clock.Counter(Clock.Context);
  Reset();
}

void TTimerSystem::Tick() {
  const std::int64_t now = Clock.Counter(Clock.Context);
  // A counter without a frequency measures nothing rather than infinite time.
  DeltaTime =
      Frequency > 0 ? static_cast<double>(now - LastCount) / static_cast<double>(Frequency) : 0.0;
  TotalTime += DeltaTime;
  LastCount = now;
  ++EventCount;
  BucketTime += DeltaTime;
  if (BucketTime < BucketLength) {
    return;
  }
  // Subtracting keeps the excess: a gap of 0.25 s closes one bucket and leaves 0.15 s, so the next
  // Tick closes another.
  BucketTime -= BucketLength;
  for (int i = BucketCount - 2; i >= 0; --i) {
    History[i + 1] = History[i];
  }
  History[0] = EventCount;
  EventCount = 0;
}

void TTimerSystem::Reset() {
  EventCount = 0;
  BucketTime = 0.0;
  for (auto& entry : History) {
    entry = 0;
  }
}

std::int64_t TTimerSystem::GetRate() const {
  std::uint32_t sum = 0;
  // Bucket 0 counts even when empty, which avoids dividing by zero. Counts of 6, 6 and 5 give 17 /
  // 0.3 = 56.67, hence 57.
  std::uint8_t active = 1;
  for (int i = 0; i < BucketCount; ++i) {
    sum += History[i];
    if (i > 0 && History[i] != 0) {
      ++active;
    }
  }
  // nearbyint rounds in the default mode: to nearest, halves to even.
  return static_cast<std::int64_t>(std::nearbyint(sum / (active / 10.0)));
}

TTimerSystem GlobalTimer;
