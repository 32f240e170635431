// What the workbench's plots share: a chart with its title, a small legend below and small
// margins, so that it reads in a narrow window, and the two axes of a plot of the last seconds,
// seconds before now at the bottom (whole seconds) and ms at the left.
#pragma once

#include <QtCore/QString>

class QChart;
class QValueAxis;

// A new chart, owned by the caller (a QChartView takes it).
QChart* NewPlotChart(const QString& Title);

struct TPlotAxes {
  QValueAxis* Time = nullptr; // -Seconds ... 0
  QValueAxis* Ms = nullptr;   // 0 ... 1 to begin with
};
// Adds both axes to Chart, which owns them.
TPlotAxes AddTimeAndMsAxes(QChart& Chart, double Seconds);
