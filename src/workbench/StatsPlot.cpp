/*
 * Draws step times as one line per world, sliding left as the clock runs. History keeps each point
 * at its absolute clock time, and each Add rebuilds the lines as offsets from now. History and
 * Series share the index of Stats and only grow: a line past the end of Stats loses its name and
 * its points run out.
 */
#include "workbench/StatsPlot.h"

#include "workbench/PlotStyle.h"
#include "workbench/WorldStats.h"

#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>

// The view takes the chart.
TStatsPlot::TStatsPlot(QWidget* Parent)
    : QChartView(NewPlotChart(QStringLiteral("ms per step, last 10 s")), Parent), Chart(chart()) {
  const TPlotAxes axes = AddTimeAndMsAxes(*Chart, kSeconds);
  TimeAxis = axes.Time;
  MsAxis = axes.Ms;
  setRenderHint(QPainter::Antialiasing);
  Clock.start();
}

void TStatsPlot::Add(const std::vector<TWorldStats>& Stats, const std::vector<bool>& Measured) {
  const double now = Clock.elapsed() / 1000.0;
  if (History.size() < Stats.size()) {
    History.resize(Stats.size());
  }
  for (std::size_t i = 0; i < Stats.size() && i < Measured.size(); ++i) {
    if (Measured[i]) {
      History[i].emplace_back(now, Stats[i].MsPerStep);
    }
  }
  while (Series.size() < Stats.size()) {
    auto* series = new QLineSeries(Chart);
    Chart->addSeries(series);
    series->attachAxis(TimeAxis);
    series->attachAxis(MsAxis);
    Series.push_back(series);
  }
  double top = 0.0;
  for (std::size_t i = 0; i < Series.size(); ++i) {
    std::deque<QPointF>& points = History[i];
    // Points arrive in time order, so the scan stops at the first one young enough: at now = 25
    // those below 15 go.
    while (!points.empty() && points.front().x() < now - kSeconds) {
      points.pop_front();
    }
    QList<QPointF> shown;
    shown.reserve(static_cast<qsizetype>(points.size()));
    for (const QPointF& point : points) {
      shown.append(QPointF(point.x() - now, point.y()));
      top = std::max(top, point.y());
    }
    Series[i]->replace(shown);
    Series[i]->setName(i < Stats.size() ? Stats[i].Name : QString());
  }
  // A fifth of headroom, so a top of 5 ms gives 0 to 6; without points the range still has a
  // height.
  MsAxis->setRange(0.0, top > 0.0 ? top * 1.2 : 1.0);
}
