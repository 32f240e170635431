// The stage plot (workbench/StagePlot.h) fed known steps: the stacked series it keeps, and the
// bands it draws, read back from its pixels.
#include "workbench/StagePlot.h"

#include <QtCharts/QAreaSeries>
#include <QtCharts/QChart>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using TPhaseMs = TStagePlot::TPhaseMs;
constexpr std::size_t kPhases = TStagePlot::kPhaseCount;

// The QApplication of every test of this program.
class TApplicationEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "workbench_stage_plot_tests";
    static char* argv[] = {name, nullptr};
    App = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { App.reset(); }

private:
  std::unique_ptr<QApplication> App;
};
[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TApplicationEnvironment);

// Step k of a made-up world: at k/8 s, each phase a known, changing number of ms.
double TimeOf(int k) {
  return 0.125 * k;
}
TPhaseMs PhasesOf(int k) {
  TPhaseMs ms{};
  for (std::size_t i = 0; i < kPhases; ++i) {
    ms[i] = 0.25 * static_cast<double>(i + 1) * (1 + k % 3);
  }
  return ms;
}

QList<QPointF> Points(QLineSeries* series) {
  return series->points();
}

// Every sample of the last 10 s is a point of every area: the upper line of a phase is the sum of
// it and the phases below, its lower line the upper line of the phase below; the times count back
// from the newest sample.
TEST(WorkbenchStagePlot, AreasStackThePhasesOfTheLastTenSeconds) {
  TStagePlot plot(nullptr);
  plot.SetWorldName(QStringLiteral("World2"));
  constexpr int kSteps = 150; // 18.625 s
  for (int k = 0; k < kSteps; ++k) {
    plot.AddSample(TimeOf(k), PhasesOf(k));
  }
  plot.Refresh();
  const double newest = TimeOf(kSteps - 1);
  const int first = 69; // 8.625 s: exactly 10 s before the newest, kept
  ASSERT_EQ(plot.SampleCount(), static_cast<std::size_t>(kSteps - first));

  const auto& areas = plot.Areas();
  const std::array<const char*, kPhases> names = {"broad phase", "narrow phase", "solver",
                                                  "integration", "callbacks",    "other"};
  double highest = 0.0;
  for (std::size_t i = 0; i < kPhases; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(areas[i]->name(), QString::fromLatin1(names[i]));
    const QList<QPointF> upper = Points(areas[i]->upperSeries());
    ASSERT_EQ(upper.size(), kSteps - first);
    if (i == 0) {
      EXPECT_EQ(areas[i]->lowerSeries(), nullptr);
    } else {
      EXPECT_EQ(Points(areas[i]->lowerSeries()), Points(areas[i - 1]->upperSeries()));
    }
    for (int k = first; k < kSteps; ++k) {
      const TPhaseMs ms = PhasesOf(k);
      double stacked = 0.0;
      for (std::size_t j = 0; j <= i; ++j) {
        stacked += ms[j];
      }
      const QPointF& p = upper[k - first];
      EXPECT_DOUBLE_EQ(p.x(), TimeOf(k) - newest) << "step " << k;
      EXPECT_DOUBLE_EQ(p.y(), stacked) << "step " << k;
      highest = std::max(highest, stacked);
    }
  }
  EXPECT_DOUBLE_EQ(plot.MsAxis()->max(), 1.2 * highest);
  EXPECT_TRUE(plot.chart()->title().contains(QStringLiteral("World2")));
  // The legend names the six phases.
  const QList<QLegendMarker*> markers = plot.chart()->legend()->markers();
  ASSERT_EQ(markers.size(), static_cast<qsizetype>(kPhases));
  for (std::size_t i = 0; i < kPhases; ++i) {
    EXPECT_EQ(markers[static_cast<qsizetype>(i)]->label(), QString::fromLatin1(names[i]));
  }
}

// Feeding goes on from where it is: bad values count as nothing, a clock that goes back starts
// anew, many steps are drawn as the means of runs of them, and Clear empties the plot.
TEST(WorkbenchStagePlot, BadValuesNewClocksAndManySteps) {
  TStagePlot plot(nullptr);
  TPhaseMs bad{};
  bad.fill(1.0);
  bad[0] = std::nan("");
  bad[2] = -3.0;
  bad[4] = INFINITY;
  plot.AddSample(50.0, bad);
  plot.AddSample(std::nan(""), bad); // no time: not kept
  plot.Refresh();
  ASSERT_EQ(plot.SampleCount(), 1u);
  const std::array<double, kPhases> stacked = {0.0, 1.0, 1.0, 2.0, 2.0, 3.0};
  for (std::size_t i = 0; i < kPhases; ++i) {
    EXPECT_EQ(Points(plot.Areas()[i]->upperSeries()), QList<QPointF>{QPointF(0.0, stacked[i])});
  }

  plot.AddSample(1.0, PhasesOf(0)); // an earlier time: another clock
  EXPECT_EQ(plot.SampleCount(), 1u);

  // 8000 steps in 10 s: at most kMaxPoints points, each the mean of its run of steps.
  plot.Clear();
  constexpr int kMany = 8000;
  for (int k = 0; k < kMany; ++k) {
    TPhaseMs ms{};
    ms[0] = static_cast<double>(k % 10);
    plot.AddSample(10.0 * k / (kMany - 1), ms);
  }
  plot.Refresh();
  const QList<QPointF> points = Points(plot.Areas()[0]->upperSeries());
  ASSERT_EQ(points.size(), static_cast<qsizetype>(TStagePlot::kMaxPoints));
  // Runs of 8: the first is steps 0..7, 0 to 7 ms, its mean 3.5 at the mean of their times.
  EXPECT_DOUBLE_EQ(points.front().y(), 3.5);
  EXPECT_NEAR(points.front().x(), 10.0 * 3.5 / (kMany - 1) - 10.0, 1e-9);
  EXPECT_DOUBLE_EQ(points.back().x(), 10.0 * (kMany - 4.5) / (kMany - 1) - 10.0);

  plot.Clear();
  EXPECT_EQ(plot.SampleCount(), 0u);
  EXPECT_TRUE(Points(plot.Areas()[5]->upperSeries()).isEmpty());
}

// Samples are drawn by the plot's own timer, not one redraw per step.
TEST(WorkbenchStagePlot, ItsTimerDrawsWhatWasFed) {
  TStagePlot plot(nullptr);
  plot.AddSample(3.0, PhasesOf(1));
  EXPECT_TRUE(Points(plot.Areas()[0]->upperSeries()).isEmpty()); // not yet drawn
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return !Points(plot.Areas()[0]->upperSeries()).isEmpty(); }, 5000));
}

// The colour of each phase's area as the plot paints it.
using Rgb = std::array<int, 3>;
Rgb RgbOf(const QColor& c) {
  return {c.red(), c.green(), c.blue()};
}
int Match(QRgb pixel, const std::vector<Rgb>& colours) {
  for (std::size_t j = 0; j < colours.size(); ++j) {
    if (std::abs(qRed(pixel) - colours[j][0]) <= 6 &&
        std::abs(qGreen(pixel) - colours[j][1]) <= 6 &&
        std::abs(qBlue(pixel) - colours[j][2]) <= 6) {
      return static_cast<int>(j);
    }
  }
  return -1;
}

// Drawn: a column through the middle of the plot crosses the six phases' bands from the bottom
// up, in their order, each as high as its share of the ms axis, and nothing of them above.
TEST(WorkbenchStagePlot, BandsAreDrawnInOrderAndToScale) {
  TStagePlot plot(nullptr);
  plot.resize(720, 540);
  plot.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
  const TPhaseMs ms = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}; // 21 ms a step
  for (int k = 0; k <= 100; ++k) {
    plot.AddSample(0.1 * k, ms);
  }
  plot.Refresh();
  QApplication::processEvents();
  QTest::qWait(50);
  const QImage image = plot.viewport()->grab().toImage();
  const QRect area = plot.mapFromScene(plot.chart()->plotArea()).boundingRect();
  ASSERT_GT(area.height(), 100);
  std::vector<Rgb> colours;
  for (QAreaSeries* series : plot.Areas()) {
    colours.push_back(RgbOf(series->brush().color()));
  }
  const double pxPerMs = area.height() / plot.MsAxis()->max();
  const int column = area.center().x();
  std::array<int, kPhases> rows{};
  std::vector<int> order;
  for (int y = area.bottom(); y >= area.top(); --y) {
    const int phase = Match(image.pixel(column, y), colours);
    if (phase < 0) {
      continue;
    }
    ++rows[static_cast<std::size_t>(phase)];
    if (order.empty() || order.back() != phase) {
      order.push_back(phase);
    }
    EXPECT_GT(y, area.bottom() - 21.0 * pxPerMs - 3) << "a band above the steps' total";
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  for (std::size_t i = 0; i < kPhases; ++i) {
    EXPECT_NEAR(rows[i], ms[i] * pxPerMs, 3.0) << "phase " << i;
  }
}

} // namespace
