// The workbench's "Compare" page: the scene, two to four variants (each an engine step and changes
// to named objects), the tolerance, tiles or overlay, start and stop, pause, step and speed (the
// Bench page's, through the host), the divergence plot (each variant's largest and mean distance
// from variant 1 over time, on a log scale, with the tolerance and each variant's first crossing
// marked; it zooms) and the CSV export. The setup is kept in the settings as it is edited.
#pragma once

#include "workbench/CompareMode.h"

#include <QtCore/QPointF>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QChart;
class QChartView;
class QFileDialog;
class QLabel;
class QLineEdit;
class QLineSeries;
class QLogValueAxis;
class QPushButton;
class QRadioButton;
class QScatterSeries;
class QSlider;
class QSpinBox;
class QTableWidget;
class QValueAxis;
class TWorkbenchHost;

class TComparePanel : public QWidget {
public:
  // Distances below this are drawn at it: the plot's scale is logarithmic.
  static constexpr double kPlotFloor = 1e-15;
  // The plot's resolution: one point per variant for each this much simulated time (its
  // largest distance; a span that two refreshes of the page share gets a point from each).
  static constexpr double kPlotStep = 0.1; // s

  TComparePanel(TWorkbenchHost& Host, QWidget* Parent);

  // The setup the page describes; std::nullopt with Error naming the field that is wrong.
  std::optional<TCompareSetup> ReadSetup(QString& Error) const;
  // Starts comparing what the page describes (ending a comparison that runs); a setup that is
  // wrong is reported in the log and on the page. True when the variants were built.
  bool StartComparing();
  void StopComparing();
  // Writes the divergence per step and body to Path as CSV; the outcome goes to the log. The
  // comparison that runs, else the last one, as long as its plot is shown. The folder is kept
  // for the next export's dialog.
  bool ExportTo(const QString& Path);
  // The file dialog of "Export…", shown without blocking; it starts in the folder of the last
  // export (kept in the settings), else the user's pictures folder, else the home folder, and
  // deletes itself when closed.
  QFileDialog* ShowExportDialog();
  // Takes in the latest steps: plot, status and controls. Runs with the workbench's refresh.
  void Refresh();

  // The plot's zoom. The plot follows the comparison (the whole run, the distances' decades)
  // until zoomed: by the mouse wheel (around the pointer, Factor < 1 zooms in), by dragging a
  // box, or here; a double click (or ResetZoom) follows again.
  void ZoomPlot(QPointF At, double Factor);
  void ResetZoom();
  bool PlotZoomed() const { return Zoomed; }
  // The plot's ranges: time in seconds, distance in units.
  std::array<double, 4> PlotRanges() const;

  QLineEdit* SceneText = nullptr;
  QSpinBox* VariantCount = nullptr;
  QTableWidget* VariantTable = nullptr; // per variant: step time, changes
  QLineEdit* ToleranceText = nullptr;
  QRadioButton* TilesButton = nullptr;
  QRadioButton* OverlayButton = nullptr;
  QPushButton* StartButton = nullptr;
  QPushButton* ExportButton = nullptr;
  // The Bench page's time controls, acting through the host; both pages show the same state.
  QPushButton* PauseButton = nullptr;
  QPushButton* StepButton = nullptr;
  QSlider* SpeedSlider = nullptr;
  QSpinBox* SpeedBox = nullptr;
  QLabel* StatusLabel = nullptr;
  QChartView* PlotView = nullptr;

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void showEvent(QShowEvent* Event) override;

private:
  void BuildComponents();
  QLayout* TimeRow();
  void LoadFields();
  void SaveFields() const;
  void ShowState();
  // Pause's caption, Step and the speed as the host has them.
  void ShowTimeState();
  void SetSpeedPercent(int Percent);
  void ClearPlot();
  void ApplyTolerance();
  // The ranges that show the whole comparison, unless zoomed.
  void FollowPlot();

  TWorkbenchHost& Host;
  QChart* Chart = nullptr;
  QValueAxis* TimeAxis = nullptr;
  QLogValueAxis* DistanceAxis = nullptr;
  QLineSeries* ToleranceLine = nullptr;
  std::array<QLineSeries*, TCompareMode::kMaxVariants> MaxSeries{};
  std::array<QLineSeries*, TCompareMode::kMaxVariants> MeanSeries{};
  QScatterSeries* Crossings = nullptr;
  std::uint64_t PlottedRun = 0; // the comparison the plot shows (the host's count)
  // Its divergence, kept after it ends while its plot is shown (for the export).
  std::shared_ptr<const compare::TDivergenceTracker> Plotted;
  std::size_t RecordsPlotted = 0;
  double LastTime = 0.0;
  double Highest = kPlotFloor;
  double Lowest = 0.0; // the least distance above 0 plotted; 0 before any
  bool Zoomed = false;
  bool Following = false; // the plot's ranges are being set by FollowPlot
};
