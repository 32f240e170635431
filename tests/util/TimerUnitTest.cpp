#include "util/TimerUnit.h"

#include <gtest/gtest.h>

namespace {

// A counter in microseconds that the test advances by hand.
struct ManualClock {
  std::int64_t now = 1'000'000;

  static std::int64_t Read(void* self) { return static_cast<ManualClock*>(self)->now; }
  TTimerClock Source() { return TTimerClock{&Read, this, 1'000'000}; }

  void Advance(double seconds) { now += static_cast<std::int64_t>(seconds * 1e6 + 0.5); }
};

class TimerTest : public ::testing::Test {
protected:
  ManualClock clock;
  TTimerSystem timer{clock.Source()};

  // count ticks, each after `interval` seconds
  void TickEvery(double interval, int count) {
    for (int i = 0; i < count; ++i) {
      clock.Advance(interval);
      timer.Tick();
    }
  }
};

TEST_F(TimerTest, StartsAtZeroAndReadsTheClockOnce) {
  EXPECT_EQ(timer.Frequency, 1'000'000);
  EXPECT_EQ(timer.LastCount, 1'000'000);
  EXPECT_EQ(timer.GetRate(), 0);
  EXPECT_EQ(timer.TotalTime, 0.0);
}

TEST_F(TimerTest, TickMeasuresSinceThePreviousTick) {
  clock.Advance(0.25);
  timer.Tick();
  EXPECT_DOUBLE_EQ(timer.DeltaTime, 0.25);
  clock.Advance(0.5);
  timer.Tick();
  EXPECT_DOUBLE_EQ(timer.DeltaTime, 0.5);
  EXPECT_DOUBLE_EQ(timer.TotalTime, 0.75);
}

TEST_F(TimerTest, SteadySixtyPerSecondReadsSixty) {
  // Exactly representable: 1/64 s ticks would be 64/s; use 60/s with microsecond rounding.
  TickEvery(1.0 / 60.0, 60 * 4);
  EXPECT_EQ(timer.GetRate(), 60);
}

TEST_F(TimerTest, RateCoversOnlyTheFilledBuckets) {
  // Bucket closes when 0.1 s has accumulated: 6 ticks of 1/60 s, the 6th closing it.
  TickEvery(0.1 / 6.0 + 1e-6, 6);
  EXPECT_EQ(timer.History[0], 6u);
  EXPECT_EQ(timer.GetRate(), 60); // one bucket of n events reads 10 * n
  EXPECT_EQ(timer.EventCount, 0u);
}

TEST_F(TimerTest, ResetThenThreeBucketsOfSixReadsSixty) {
  TickEvery(0.01, 200);
  timer.Reset();
  EXPECT_EQ(timer.GetRate(), 0);
  TickEvery(0.1 / 6.0 + 1e-6, 18);
  EXPECT_EQ(timer.History[0], 6u);
  EXPECT_EQ(timer.History[1], 6u);
  EXPECT_EQ(timer.History[2], 6u);
  EXPECT_EQ(timer.History[3], 0u);
  EXPECT_EQ(timer.GetRate(), 60);
}

TEST_F(TimerTest, SlowTicksCloseOneBucketEachAndReadTen) {
  TickEvery(0.25, 40);
  EXPECT_EQ(timer.GetRate(), 10);
  // each tick closes one bucket only; the surplus piles up in BucketTime
  EXPECT_NEAR(timer.BucketTime, 40 * 0.15, 1e-9);
}

TEST_F(TimerTest, LongGapThenFastTicksCloseBucketsOfOneUntilCaughtUp) {
  TickEvery(0.01, 400); // 100 per second, history full
  EXPECT_EQ(timer.GetRate(), 100);
  clock.Advance(1.0);
  timer.Tick(); // closes one bucket; 0.9 s or more stays in BucketTime
  EXPECT_GE(timer.BucketTime, 0.9 - 1e-9);
  EXPECT_LT(timer.BucketTime, 1.0);
  for (int i = 0; i < 8; ++i) {
    clock.Advance(0.001);
    timer.Tick();
    EXPECT_EQ(timer.History[0], 1u) << "tick " << i;
  }
  EXPECT_LT(timer.GetRate(), 100); // the rate dips meanwhile
  TickEvery(0.001, 200);
  EXPECT_LT(timer.BucketTime, TTimerSystem::BucketLength);
}

TEST_F(TimerTest, ResetKeepsTheMeasurementBaseAndTotals) {
  clock.Advance(0.2);
  timer.Tick();
  const double total = timer.TotalTime;
  clock.Advance(0.3);
  timer.Reset();
  EXPECT_EQ(timer.EventCount, 0u);
  EXPECT_EQ(timer.BucketTime, 0.0);
  EXPECT_EQ(timer.TotalTime, total);
  clock.Advance(0.2);
  timer.Tick();
  EXPECT_DOUBLE_EQ(timer.DeltaTime, 0.5); // back to the Tick before the Reset
}

TEST(TimerRate, RoundsHalvesToEven) {
  ManualClock clock;
  TTimerSystem timer(clock.Source());
  // sum / (active / 10): 25 events over 4 buckets -> 62.5 -> 62; 27 over 4 -> 67.5 -> 68
  const struct {
    std::uint32_t history[4];
    std::int64_t rate;
  } cases[] = {
      {{7, 6, 6, 6}, 62},
      {{9, 6, 6, 6}, 68},
      {{0, 0, 0, 0}, 0},
      {{0, 5, 0, 0}, 25}, // entry 0 counts as covered time even when empty
  };
  for (const auto& c : cases) {
    timer.Reset();
    for (int i = 0; i < 4; ++i) {
      timer.History[i] = c.history[i];
    }
    EXPECT_EQ(timer.GetRate(), c.rate);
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
