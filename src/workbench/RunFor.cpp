/*
 * Turns the frame time passed into whole steps and carries the fraction over in Owed. Start joins
 * the frame's observers, FrameReached takes the steps due, and End leaves the observers and
 * reports.
 */
#include "workbench/RunFor.h"

#include "util/TimerUnit.h"

#include <algorithm>
#include <cmath>
#include <utility>

TRunFor::TRunFor(TFrameObservers& Observers, std::function<bool()> Step,
                 std::function<void(std::int64_t, bool)> Finished)
    : Frame(Observers), StepProc(std::move(Step)), FinishedProc(std::move(Finished)) {}

TRunFor::~TRunFor() {
  Frame.Remove(*this);
}

void TRunFor::Start(std::int64_t Steps, double StepSeconds, double Speed) {
  Stop();
  Remaining = std::max<std::int64_t>(1, Steps);
  Taken = 0;
  Owed = 0.0;
  StepLength = StepSeconds > 0.0 && std::isfinite(StepSeconds) ? StepSeconds : 1.0 / 120.0;
  Pace = Speed;
  Started = false;
  Frame.Add(*this);
}

void TRunFor::Stop() {
  if (Running()) {
    End(false);
  }
}

void TRunFor::End(bool Completed) {
  // Cleared before the callback, so Running is already false there.
  Remaining = 0;
  Frame.Remove(*this);
  if (FinishedProc) {
    FinishedProc(Taken, Completed);
  }
}

void TRunFor::FrameReached(TFramePoint Point) {
  if (Point != TFramePoint::BeforePhysics || !Running()) {
    return;
  }
  // The first frame takes one step at once; later frames what the time since asks for.
  Owed = Started ? Owed + GlobalTimer.DeltaTime * Pace / StepLength : 1.0;
  Started = true;
  // Written this way round so that NaN is caught too.
  if (!(Owed >= 0.0)) {
    Owed = 0.0;
  }
  std::int64_t due =
      std::min({static_cast<std::int64_t>(std::min(Owed, 1.0e6)), Remaining, kMaxStepsPerFrame});
  // The backlog is capped as well: of 50 owed, 20 are taken, 20 kept and 10 dropped.
  Owed = std::min(Owed - static_cast<double>(due), static_cast<double>(kMaxStepsPerFrame));
  for (; due > 0; --due) {
    if (!StepProc()) {
      End(false);
      return;
    }
    ++Taken;
    if (--Remaining == 0) {
      End(true);
      return;
    }
  }
}
