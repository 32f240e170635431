// What the workbench counts in the worlds: each world's bodies, awake bodies and contacts, read
// from the engine, and the time each of its steps takes, measured as the frame runs.
#pragma once

#include "app/FrameObservers.h"

#include <QtCore/QString>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

class TNewtonWorld;

// What the workbench counts in one world.
struct TWorldStats {
  QString Name;
  int Bodies = 0;                // the engine's bodies of the world
  int Awake = 0;                 // of which dynamic and awake
  int Contacts = 0;              // the contact points of the last step
  std::uint64_t Steps = 0;       // the engine steps since the world was made or emptied
  double SimulatedSeconds = 0.0; // the simulated time they covered
  double MsPerStep = 0.0;        // mean over the steps since the previous refresh; kept when none
};

// Reads World's name, steps and counts from the engine into Stats (MsPerStep is left as it is). A
// world the engine refuses to be asked about right now counts nothing.
void CountWorld(const TNewtonWorld& World, TWorldStats& Stats);

// The time of every step, by world index. Subscribed to the frame, it marks the start of the
// frame's steps just before the manager's update; each world's step observer calls
// StepFinished, and the time since the last mark (the end of the previous world's step, or the
// frame's mark) is that step's. Nothing here allocates.
class TStepTimes final : public TFrameObserver {
public:
  static constexpr std::size_t kMaxWorlds = 16; // steps of worlds past these are not measured

  // Marks the start of the next step's measurement.
  void MarkStepStart();
  // The world with that index has just finished a step.
  void StepFinished(std::int32_t WorldIndex);
  // The mean time of the world's steps since the last Clear, in ms; false when it took none.
  bool MeanMs(std::size_t WorldIndex, double& Ms) const;
  // Starts a new measuring period.
  void Clear();

  void FrameReached(TFramePoint Point) override;

private:
  std::array<double, kMaxWorlds> PendingMs{};
  std::array<std::uint32_t, kMaxWorlds> PendingSteps{};
  std::chrono::steady_clock::time_point LastMark = std::chrono::steady_clock::now();
};
