/*
 * Turns a stream of step timings into a stacked area chart. AddSample cleans and queues each step,
 * trims the queue to the time window and arms a single-shot timer; the timer runs Refresh, which
 * averages the queue down to a bounded number of points and replaces the areas' lines. The queue
 * is what links feeding to drawing, so either can run at its own pace.
 */
#include "workbench/StagePlot.h"

#include "workbench/PlotStyle.h"

#include <QtCharts/QAreaSeries>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <QtCore/QTimer>
#include <QtGui/QColor>
#include <QtGui/QPen>

#include <algorithm>
#include <cmath>

namespace {

// One colour per phase, far apart, from the bottom of the stack up.
constexpr QRgb kPhaseColours[TStagePlot::kPhaseCount] = {
    0x4e79a7, // broad phase: blue
    0xf28e2b, // narrow phase: orange
    0xe15759, // solver: red
    0x59a14f, // integration: green
    0xb07aa1, // callbacks: purple
    0x9c9c9c, // other: grey
};

// "broad_phase" -> "broad phase".
QString LegendName(std::size_t phase) {
  QString name = QString::fromLatin1(
      ext::NewtonStepPhaseName(static_cast<ext::NewtonStepPhase>(static_cast<int>(phase))));
  name.replace(QLatin1Char('_'), QLatin1Char(' '));
  return name;
}

// NaN fails the finite test and becomes 0 like a negative value; let through, it would spoil the
// mean of its run and every phase stacked above it.
double Clean(double ms) {
  return std::isfinite(ms) && ms > 0.0 ? ms : 0.0;
}

} // namespace

// The view takes the chart; the chart its axes and areas, each area its two lines.
TStagePlot::TStagePlot(QWidget* Parent)
    : QChartView(NewPlotChart(QStringLiteral("ms per step by phase, last 10 s")), Parent),
      Chart(chart()) {
  const TPlotAxes axes = AddTimeAndMsAxes(*Chart, kSeconds);
  TimeAxis = axes.Time;
  MsRange = axes.Ms;
  for (std::size_t i = 0; i < kPhaseCount; ++i) {
    // An area starts as a child of its upper line; the lines become the area's children.
    auto* upper = new QLineSeries();
    auto* lower = i > 0 ? new QLineSeries() : nullptr;
    auto* area = new QAreaSeries(upper, lower);
    // Must come before the line is given to the area: while the area is still the line's child,
    // that call would make each the other's parent.
    area->setParent(Chart);
    upper->setParent(area);
    if (lower != nullptr) {
      lower->setParent(area);
    }
    // The series has to be in the chart before attachAxis can tie it to the chart's axes.
    Chart->addSeries(area);
    area->setName(LegendName(i));
    area->setBrush(QColor::fromRgb(kPhaseColours[i]));
    area->setPen(Qt::NoPen);
    area->attachAxis(TimeAxis);
    area->attachAxis(MsRange);
    PhaseAreas[i] = area;
  }
  RefreshTimer = new QTimer(this);
  RefreshTimer->setSingleShot(true);
  RefreshTimer->setInterval(kRefreshMs);
  connect(RefreshTimer, &QTimer::timeout, this, &TStagePlot::Refresh);
  setRenderHint(QPainter::Antialiasing);
}

void TStagePlot::SetWorldName(const QString& Name) {
  WorldName = Name;
  Chart->setTitle(Name.isEmpty() ? QStringLiteral("ms per step by phase, last 10 s")
                                 : QStringLiteral("%1: ms per step by phase, last 10 s").arg(Name));
}

void TStagePlot::AddSample(double Seconds, const TPhaseMs& PhaseMs) {
  if (!std::isfinite(Seconds)) {
    return;
  }
  if (!Samples.empty() && Seconds < Samples.back().Seconds) {
    Samples.clear(); // another clock
  }
  TSample sample;
  sample.Seconds = Seconds;
  for (std::size_t i = 0; i < kPhaseCount; ++i) {
    sample.Ms[i] = Clean(PhaseMs[i]);
  }
  Samples.push_back(sample);
  // The sample just added is never older than the limit, so the queue cannot run empty here. With
  // the newest at 25 s, one at 15 s stays and one at 14.9 s goes.
  while (Samples.front().Seconds < Seconds - kSeconds) {
    Samples.pop_front();
  }
  // A running timer is left alone; restarting it for each sample would put the redraw off for as
  // long as steps keep coming faster than the interval.
  if (!RefreshTimer->isActive()) {
    RefreshTimer->start();
  }
}

void TStagePlot::Clear() {
  Samples.clear();
  Refresh();
}

void TStagePlot::Refresh() {
  // A direct call draws everything queued, so a pending redraw is no longer needed.
  RefreshTimer->stop();
  const double now = Samples.empty() ? 0.0 : Samples.back().Seconds;
  // Runs of `group` consecutive samples, each drawn as its mean.
  const std::size_t group = (Samples.size() + kMaxPoints - 1) / kMaxPoints;
  // Rounding up keeps the points within kMaxPoints: 2500 samples give runs of 3 and 834 points. An
  // empty queue gives a group of 0, but the loop below then never starts.
  std::array<QList<QPointF>, kPhaseCount> tops;
  for (QList<QPointF>& top : tops) {
    top.reserve(static_cast<qsizetype>(std::min(Samples.size(), kMaxPoints)));
  }
  double highest = 0.0;
  for (std::size_t first = 0; first < Samples.size(); first += group) {
    const std::size_t end = std::min(first + group, Samples.size());
    double seconds = 0.0;
    TPhaseMs ms{};
    for (std::size_t k = first; k < end; ++k) {
      seconds += Samples[k].Seconds;
      for (std::size_t i = 0; i < kPhaseCount; ++i) {
        ms[i] += Samples[k].Ms[i];
      }
    }
    // The last run may be shorter, so each is divided by its own length.
    const double count = static_cast<double>(end - first);
    const double x = seconds / count - now;
    double stacked = 0.0;
    for (std::size_t i = 0; i < kPhaseCount; ++i) {
      // Running sum over the phases: means of 2, 1 and 3 ms put the tops at 2, 3 and 6.
      stacked += ms[i] / count;
      tops[i].append(QPointF(x, stacked));
    }
    highest = std::max(highest, stacked);
  }
  for (std::size_t i = 0; i < kPhaseCount; ++i) {
    PhaseAreas[i]->upperSeries()->replace(tops[i]);
    if (i > 0) {
      // Sharing the points of the phase below makes neighbouring areas meet without a gap.
      PhaseAreas[i]->lowerSeries()->replace(tops[i - 1]);
    }
  }
  // Leaves a fifth of headroom, so a peak of 5 ms gives an axis to 6; with no time to show, 1
  // keeps the range from collapsing to nothing.
  MsRange->setRange(0.0, highest > 0.0 ? highest * 1.2 : 1.0);
}
