// The workbench's stage plot: where one world's steps spend their time, phase by phase (the
// engine's profiling, engine/NewtonProfile.h), as areas stacked from the bottom in the order of
// the phases (broad phase, narrow phase, solver, integration, callbacks, other), ms per step
// against the seconds before the newest step, over the last kSeconds, with a legend.
//
// It is fed a step at a time with AddSample, which only keeps the sample; the plot is redrawn
// from what was kept by Refresh, which the plot's own timer calls kRefreshMs after the first
// sample that came since the last redraw, so that a world taking hundreds of steps a second
// costs one redraw per kRefreshMs.
#pragma once

#include "engine/NewtonProfile.h"

#include <QtCharts/QChartView>
#include <QtCore/QList>
#include <QtCore/QString>

#include <array>
#include <cstddef>
#include <deque>

class QAreaSeries;
class QChart;
class QTimer;
class QValueAxis;

class TStagePlot : public QChartView {
public:
  static constexpr double kSeconds = 10.0;
  static constexpr int kRefreshMs = 100;
  static constexpr std::size_t kPhaseCount = ext::kNewtonStepPhaseCount;
  // More samples than this in the window are drawn as the means of runs of consecutive ones.
  static constexpr std::size_t kMaxPoints = 1000;
  using TPhaseMs = std::array<double, kPhaseCount>;

  explicit TStagePlot(QWidget* Parent);

  // Names the world in the title ("where <Name>'s steps spend their time").
  void SetWorldName(const QString& Name);
  // Keeps one step: its time in seconds on any clock that does not go back (a time before the
  // newest sample starts a new history), and its phases in ms in the order of ext::NewtonStepPhase.
  // Samples more than kSeconds before the newest are forgotten. A value that is not finite or
  // below zero counts as 0.
  void AddSample(double Seconds, const TPhaseMs& PhaseMs);
  // Forgets every sample (another world is shown, or the scene was rebuilt) and redraws.
  void Clear();
  // Redraws from the samples kept now.
  void Refresh();

  // The area of each phase, in the order of ext::NewtonStepPhase: its upper line is the sum of
  // that phase and those below it, its lower line (none for the first) the sum of those below.
  const std::array<QAreaSeries*, kPhaseCount>& Areas() const { return PhaseAreas; }
  std::size_t SampleCount() const { return Samples.size(); }
  QValueAxis* MsAxis() const { return MsRange; }

private:
  struct TSample {
    double Seconds = 0.0;
    TPhaseMs Ms{};
  };

  QChart* Chart = nullptr;
  QValueAxis* TimeAxis = nullptr;
  QValueAxis* MsRange = nullptr;
  QTimer* RefreshTimer = nullptr;
  std::array<QAreaSeries*, kPhaseCount> PhaseAreas{};
  std::deque<TSample> Samples;
  QString WorldName;
};
