#include "workbench/StatsPlot.h"

#include "workbench/WorldStats.h"

#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <QtWidgets/QGraphicsLayout>

#include <algorithm>

namespace {

QChart* NewChart() {
  auto* chart = new QChart();
  chart->setTitle(QStringLiteral("ms per step, last 10 s"));
  chart->legend()->setAlignment(Qt::AlignBottom);
  // Room for the plot in a narrow window: small margins, a small legend.
  chart->setMargins(QMargins(2, 2, 2, 2));
  chart->layout()->setContentsMargins(0, 0, 0, 0);
  QFont small = chart->legend()->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  chart->legend()->setFont(small);
  return chart;
}

} // namespace

// The view takes the chart.
TStatsPlot::TStatsPlot(QWidget* Parent) : QChartView(NewChart(), Parent), Chart(chart()) {
  TimeAxis = new QValueAxis(Chart);
  TimeAxis->setTitleText(QStringLiteral("s"));
  TimeAxis->setRange(-kSeconds, 0.0);
  TimeAxis->setLabelFormat(QStringLiteral("%.0f"));
  MsAxis = new QValueAxis(Chart);
  MsAxis->setTitleText(QStringLiteral("ms"));
  MsAxis->setRange(0.0, 1.0);
  Chart->addAxis(TimeAxis, Qt::AlignBottom);
  Chart->addAxis(MsAxis, Qt::AlignLeft);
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
  MsAxis->setRange(0.0, top > 0.0 ? top * 1.2 : 1.0);
}
