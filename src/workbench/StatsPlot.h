// The workbench's plot: each world's ms per step against the seconds before now, over the last
// kSeconds.
#pragma once

#include <QtCharts/QChartView>
#include <QtCore/QElapsedTimer>
#include <QtCore/QList>
#include <QtCore/QPointF>

#include <cstddef>
#include <deque>
#include <vector>

class QChart;
class QLineSeries;
class QValueAxis;
struct TWorldStats;

class TStatsPlot : public QChartView {
public:
  static constexpr double kSeconds = 10.0;

  // The plot's clock starts here.
  explicit TStatsPlot(QWidget* Parent);

  // Adds a point at the clock's time for every world whose step times were measured (Measured
  // by index), and plots every world's points of the last kSeconds under the world's name.
  void Add(const std::vector<TWorldStats>& Stats, const std::vector<bool>& Measured);

private:
  QChart* Chart = nullptr;
  QValueAxis* TimeAxis = nullptr;
  QValueAxis* MsAxis = nullptr;
  std::vector<QLineSeries*> Series;
  std::vector<std::deque<QPointF>> History;
  QElapsedTimer Clock;
};
