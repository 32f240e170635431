// "Run for": a given number of engine steps of every active world, paced like the running
// simulation (one step per world StepTime of real time, times the speed), then paused. The
// physics stays paused throughout and the steps are single steps (TWorkbenchHost::StepOnce), so
// the count is exact: the worlds stop after exactly that many steps, whatever the frame rate.
#pragma once

#include "app/FrameObservers.h"

#include <cstdint>
#include <functional>

class TRunFor final : public TFrameObserver {
public:
  // Steps that may be taken in one frame, so that a slow step cannot snowball.
  static constexpr std::int64_t kMaxStepsPerFrame = 20;

  // Step takes one step of every world; false ends the run (the physics was resumed, say).
  // Finished is called once the last step was taken or the run ended otherwise, with the steps
  // taken.
  TRunFor(TFrameObservers& Observers, std::function<bool()> Step,
          std::function<void(std::int64_t Taken, bool Completed)> Finished);
  ~TRunFor();
  TRunFor(const TRunFor&) = delete;
  TRunFor& operator=(const TRunFor&) = delete;

  // Starts a run of Steps steps (at least 1), StepSeconds of real time apart at Speed (1 = real
  // time); a run under way ends first (not completed).
  void Start(std::int64_t Steps, double StepSeconds, double Speed);
  // Ends the run under way, not completed.
  void Stop();
  bool Running() const { return Remaining > 0; }
  std::int64_t Left() const { return Remaining; }
  void SetSpeed(double Speed) { Pace = Speed; }

  // Before the physics of every frame: the steps due since the last frame.
  void FrameReached(TFramePoint Point) override;

private:
  void End(bool Completed);

  TFrameObservers& Frame;
  std::function<bool()> StepProc;
  std::function<void(std::int64_t, bool)> FinishedProc;
  std::int64_t Remaining = 0;
  std::int64_t Taken = 0;
  double Owed = 0.0; // steps due, not yet taken
  double StepLength = 1.0 / 120.0;
  double Pace = 1.0;
  bool Started = false;
};
