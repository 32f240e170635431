// Measures the time between successive events and counts events per second.
//
// Events are collected into buckets of 0.1 s of accumulated DeltaTime; the last 30 closed
// buckets are kept and the rate is their sum over the time the non-empty ones cover.
#pragma once

#include <cstdint>

// Where a timer reads its counter. The default reads std::chrono::steady_clock; tests hand
// in a counter they drive themselves.
struct TTimerClock {
  std::int64_t (*Counter)(void* context); // current reading, in ticks
  void* Context;
  std::int64_t Frequency; // ticks per second

  static TTimerClock Steady();
};

class TTimerSystem {
public:
  static constexpr double BucketLength = 0.1;
  static constexpr int BucketCount = 30;

  TTimerSystem();
  explicit TTimerSystem(const TTimerClock& clock);

  // Records one event now: updates DeltaTime and TotalTime and closes at most one bucket.
  void Tick();
  // Clears the counts; the next Tick still measures from the previous Tick.
  void Reset();
  // Events per second over the closed buckets, rounded to the nearest integer (halves to even).
  std::int64_t GetRate() const;

  std::int64_t Frequency = 0;
  std::int64_t LastCount = 0;
  double TotalTime = 0.0;
  double DeltaTime = 0.0;
  std::uint32_t EventCount = 0;
  std::uint32_t History[BucketCount] = {};
  double BucketTime = 0.0;

private:
  TTimerClock Clock;
};

// The frame timer: created before the main window exists and never freed.
extern TTimerSystem GlobalTimer;
