// The workbench's "Compare" page: the scene, two to four variants (each an engine step and changes
// to named objects), the tolerance, tiles or overlay, start and stop, the divergence plot (each
// variant's largest and mean distance from variant 1 over time, on a log scale, with the
// tolerance and each variant's first crossing marked) and the CSV export.
#pragma once

#include "workbench/CompareMode.h"

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class QChart;
class QChartView;
class QLabel;
class QLineEdit;
class QLineSeries;
class QLogValueAxis;
class QPushButton;
class QRadioButton;
class QScatterSeries;
class QSpinBox;
class QTableWidget;
class QValueAxis;
class TWorkbenchHost;

class TComparePanel : public QWidget {
public:
  // Distances below this are drawn at it: the plot's scale is logarithmic.
  static constexpr double kPlotFloor = 1e-15;

  TComparePanel(TWorkbenchHost& Host, QWidget* Parent);

  // The setup the page describes; std::nullopt with Error naming the field that is wrong.
  std::optional<TCompareSetup> ReadSetup(QString& Error) const;
  // Starts comparing what the page describes (ending a comparison that runs); a setup that is
  // wrong is reported in the log and on the page. True when the variants were built.
  bool StartComparing();
  void StopComparing();
  // Writes the divergence per step and body to Path as CSV; the outcome goes to the log.
  bool ExportTo(const QString& Path);
  // Takes in the latest steps: plot, status and controls. Runs with the workbench's refresh.
  void Refresh();

  QLineEdit* SceneText = nullptr;
  QSpinBox* VariantCount = nullptr;
  QTableWidget* VariantTable = nullptr; // per variant: step time, changes
  QLineEdit* ToleranceText = nullptr;
  QRadioButton* TilesButton = nullptr;
  QRadioButton* OverlayButton = nullptr;
  QPushButton* StartButton = nullptr;
  QPushButton* ExportButton = nullptr;
  QLabel* StatusLabel = nullptr;
  QChartView* PlotView = nullptr;

private:
  void BuildComponents();
  void ShowState();
  void ClearPlot();
  void ApplyTolerance();

  TWorkbenchHost& Host;
  QChart* Chart = nullptr;
  QValueAxis* TimeAxis = nullptr;
  QLogValueAxis* DistanceAxis = nullptr;
  QLineSeries* ToleranceLine = nullptr;
  std::array<QLineSeries*, TCompareMode::kMaxVariants> MaxSeries{};
  std::array<QLineSeries*, TCompareMode::kMaxVariants> MeanSeries{};
  QScatterSeries* Crossings = nullptr;
  std::uint64_t PlottedRun = 0; // the comparison the plot shows (the host's count)
  std::size_t RecordsPlotted = 0;
  double LastTime = 0.0;
  double Highest = kPlotFloor;
};
