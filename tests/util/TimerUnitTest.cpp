#include "util/TimerUnit.h"

#include <gtest/gtest.h>

namespace {

// A counter in microseconds that the test advances by hand.
struct ManualClock {
  std::int64_t Now = 1'000'000;

  static std::int64_t Read(void* self) { return static_cast<ManualClock*>(self)->Now; }
  TTimerClock Source() { return TTimerClock{&Read, this, 1'000'000}; }

  void Advance(double seconds) { Now += static_cast<std::int64_t>(seconds * 1e6 + 0.5); }
};

class TimerTest : public ::testing::Test {
protected:
  ManualClock Clock;
  TTimerSystem Timer{Clock.Source()};

  // count ticks, each after `interval` seconds
  void TickEvery(double interval, int count) {
    for (int i = 0; i < count; ++i) {
      Clock.Advance(interval);
      Timer.Tick();
    }
  }
};

TEST_F(TimerTest, StartsAtZeroAndReadsTheClockOnce) {
  EXPECT_EQ(Timer.Frequency, 1'000'000);
  EXPECT_EQ(Timer.LastCount, 1'000'000);
  EXPECT_EQ(Timer.GetRate(), 0);
  EXPECT_EQ(Timer.TotalTime, 0.0);
}

TEST_F(TimerTest, TickMeasuresSinceThePreviousTick) {
  Clock.Advance(0.25);
  Timer.Tick();
  EXPECT_DOUBLE_EQ(Timer.DeltaTime, 0.25);
  Clock.Advance(0.5);
  Timer.Tick();
  EXPECT_DOUBLE_EQ(Timer.DeltaTime, 0.5);
  EXPECT_DOUBLE_EQ(Timer.TotalTime, 0.75);
}

TEST_F(TimerTest, SteadySixtyPerSecondReadsSixty) {
  // Exactly representable: 1/64 s ticks would be 64/s; use 60/s with microsecond rounding.
  TickEvery(1.0 / 60.0, 60 * 4);
  EXPECT_EQ(Timer.GetRate(), 60);
}

TEST_F(TimerTest, RateCoversOnlyTheFilledBuckets) {
  // Bucket closes when 0.1 s has accumulated: 6 ticks of 1/60 s, the 6th closing it.
  TickEvery(0.1 / 6.0 + 1e-6, 6);
  EXPECT_EQ(Timer.History[0], 6u);
  EXPECT_EQ(Timer.GetRate(), 60); // one bucket of n events reads 10 * n
  EXPECT_EQ(Timer.EventCount, 0u);
}

TEST_F(TimerTest, ResetThenThreeBucketsOfSixReadsSixty) {
  TickEvery(0.01, 200);
  Timer.Reset();
  EXPECT_EQ(Timer.GetRate(), 0);
  TickEvery(0.1 / 6.0 + 1e-6, 18);
  EXPECT_EQ(Timer.History[0], 6u);
  EXPECT_EQ(Timer.History[1], 6u);
  EXPECT_EQ(Timer.History[2], 6u);
  EXPECT_EQ(Timer.History[3], 0u);
  EXPECT_EQ(Timer.GetRate(), 60);
}

TEST_F(TimerTest, SlowTicksCloseOneBucketEachAndReadTen) {
  TickEvery(0.25, 40);
  EXPECT_EQ(Timer.GetRate(), 10);
  // each tick closes one bucket only; the surplus piles up in BucketTime
  EXPECT_NEAR(Timer.BucketTime, 40 * 0.15, 1e-9);
}

TEST_F(TimerTest, LongGapThenFastTicksCloseBucketsOfOneUntilCaughtUp) {
  TickEvery(0.01, 400); // 100 per second, history full
  EXPECT_EQ(Timer.GetRate(), 100);
  Clock.Advance(1.0);
  Timer.Tick(); // closes one bucket; 0.9 s or more stays in BucketTime
  EXPECT_GE(Timer.BucketTime, 0.9 - 1e-9);
  EXPECT_LT(Timer.BucketTime, 1.0);
  for (int i = 0; i < 8; ++i) {
    Clock.Advance(0.001);
    Timer.Tick();
    EXPECT_EQ(Timer.History[0], 1u) << "tick " << i;
  }
  EXPECT_LT(Timer.GetRate(), 100); // the rate dips meanwhile
  TickEvery(0.001, 200);
  EXPECT_LT(Timer.BucketTime, TTimerSystem::BucketLength);
}

TEST_F(TimerTest, ResetKeepsTheMeasurementBaseAndTotals) {
  Clock.Advance(0.2);
  Timer.Tick();
  const double total = Timer.TotalTime;
  Clock.Advance(0.3);
  Timer.Reset();
  EXPECT_EQ(Timer.EventCount, 0u);
  EXPECT_EQ(Timer.BucketTime, 0.0);
  EXPECT_EQ(Timer.TotalTime, total);
  Clock.Advance(0.2);
  Timer.Tick();
  EXPECT_DOUBLE_EQ(Timer.DeltaTime, 0.5); // back to the Tick before the Reset
}

TEST(TimerRate, RoundsHalvesToEven) {
  ManualClock clock;
  TTimerSystem timer(clock.Source());
  // sum / (active / 10): 25 events over 4 buckets -> 62.5 -> 62; 27 over 4 -> 67.5 -> 68
  const struct {
    std::uint32_t History[4];
    std::int64_t Rate;
  } cases[] = {
      {{7, 6, 6, 6}, 62},
      {{9, 6, 6, 6}, 68},
      {{0, 0, 0, 0}, 0},
      {{0, 5, 0, 0}, 25}, // entry 0 counts as covered time even when empty
  };
  for (const auto& c : cases) {
    timer.Reset();
    for (int i = 0; i < 4; ++i) {
      timer.History[i] = c.History[i];
    }
    EXPECT_EQ(timer.GetRate(), c.Rate);
  }
}

TEST(TimerRate, ZeroFrequencyMeasuresNothing) {
  TTimerSystem timer(TTimerClock{[](void*) -> std::int64_t { return 5; }, nullptr, 0});
  timer.Tick();
  EXPECT_EQ(timer.DeltaTime, 0.0);
}

TEST(TimerRate, SteadyClockAdvances) {
  TTimerSystem timer;
  EXPECT_GT(timer.Frequency, 0);
  timer.Tick();
  EXPECT_GE(timer.DeltaTime, 0.0);
  GlobalTimer.Tick();
  EXPECT_GE(GlobalTimer.DeltaTime, 0.0);
}

} // namespace
