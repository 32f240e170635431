/*
 * Builds the parts the plots have in common: NewPlotChart makes an empty chart, and
 * AddTimeAndMsAxes puts the two axes on it.
 */
#include "workbench/PlotStyle.h"

#include <QtCharts/QChart>
#include <QtCharts/QValueAxis>
#include <QtGui/QFont>
#include <QtWidgets/QGraphicsLayout>

QChart* NewPlotChart(const QString& Title) {
  auto* chart = new QChart();
  chart->setTitle(Title);
  chart->legend()->setAlignment(Qt::AlignBottom);
  chart->setMargins(QMargins(2, 2, 2, 2));
  chart->layout()->setContentsMargins(0, 0, 0, 0);
  QFont small = chart->legend()->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  chart->legend()->setFont(small);
  return chart;
}

TPlotAxes AddTimeAndMsAxes(QChart& Chart, double Seconds) {
  TPlotAxes axes;
  axes.Time = new QValueAxis(&Chart);
  axes.Time->setTitleText(QStringLiteral("s"));
  // Now is the right edge: 30 seconds give -30 to 0.
  axes.Time->setRange(-Seconds, 0.0);
  axes.Time->setLabelFormat(QStringLiteral("%.0f"));
  axes.Ms = new QValueAxis(&Chart);
  axes.Ms->setTitleText(QStringLiteral("ms"));
  axes.Ms->setRange(0.0, 1.0);
  Chart.addAxis(axes.Time, Qt::AlignBottom);
  Chart.addAxis(axes.Ms, Qt::AlignLeft);
  // Series are not attached here; the caller does that with the axes returned.
  return axes;
}
