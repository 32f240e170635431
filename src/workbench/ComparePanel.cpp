/*
 * Lets the user set up a comparison, start and stop it, and plot and export how far the variants
 * drift from variant 1. The panel holds widgets and plot state, while the running comparison, the
 * step and the speed belong to the host, which is asked afresh each time. The text fields go
 * through ReadSetup to the host; in the other direction Refresh pulls new step records from the
 * comparison's tracker, appends them to the chart and rewrites the status line. The panel keeps a
 * share of the tracker, so plot and export outlive the comparison. The chart follows the run until
 * the user zooms, and a double click or a new run makes it follow again.
 */
#include "workbench/ComparePanel.h"

#include "app/FormMain.h"
#include "compare/Variant.h"
#include "physics/Newton_Main.h"
#include "util/FeedBack_Unit.h"
#include "workbench/Report.h"
#include "workbench/Settings.h"
#include "workbench/Workbench.h"

#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QLogValueAxis>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtGui/QFont>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace {

// Variant counts from 0 and must be below kMaxVariants, as the array is indexed without a check.
QColor VariantColour(std::size_t Variant) {
  const auto& colour = TCompareMode::kColours[Variant];
  return QColor::fromRgbF(colour[0], colour[1], colour[2]);
}

} // namespace

// BuildComponents must come first: the two Show methods write to widgets it creates.
TComparePanel::TComparePanel(TWorkbenchHost& Host, QWidget* Parent) : QWidget(Parent), Host(Host) {
  BuildComponents();
  ShowState();
  ShowTimeState();
}

void TComparePanel::BuildComponents() {
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  SceneText = new QLineEdit(Host.SceneText(), this);
  SceneText->setToolTip(QStringLiteral("The scene every variant is built from, e.g. pile:200"));
  form->addRow(QStringLiteral("Scene"), SceneText);
  VariantCount = new QSpinBox(this);
  VariantCount->setRange(static_cast<int>(TCompareMode::kMinVariants),
                         static_cast<int>(TCompareMode::kMaxVariants));
  VariantCount->setValue(2);
  form->addRow(QStringLiteral("Variants"), VariantCount);
  layout->addLayout(form);

  // The table has a row for the largest number of variants from the start. ShowState merely hides
  // the rows past the chosen count, so their text survives when the count goes down and up again.
  VariantTable = new QTableWidget(static_cast<int>(TCompareMode::kMaxVariants), 2, this);
  VariantTable->setHorizontalHeaderLabels({QStringLiteral("Step"), QStringLiteral("Changes")});
  VariantTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  VariantTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  VariantTable->setToolTip(
      QStringLiteral("Changes: NAME.mass=M; NAME.size=S or X,Y,Z; NAME.nudge=DX or DX,DY,DZ"));
  // Each cell gets an item here, even one with empty text, because ReadSetup and LoadFields use
  // item() without testing for null.
  for (int row = 0; row < VariantTable->rowCount(); ++row) {
    auto* header = new QTableWidgetItem(QStringLiteral("Variant %1").arg(row + 1));
    header->setForeground(VariantColour(static_cast<std::size_t>(row)));
    VariantTable->setVerticalHeaderItem(row, header);
    VariantTable->setItem(row, 0, new QTableWidgetItem(QStringLiteral("1/60")));
    // Only the second row starts with a change, so the untouched fields describe two variants that
    // differ by a tiny nudge.
    VariantTable->setItem(
        row, 1,
        new QTableWidgetItem(row == 1 ? QStringLiteral("MyFirstCube.nudge=1e-9") : QString()));
  }
  VariantTable->setFixedHeight(150);
  layout->addWidget(VariantTable);

  auto* options = new QHBoxLayout();
  options->addWidget(new QLabel(QStringLiteral("Tolerance"), this));
  ToleranceText = new QLineEdit(QStringLiteral("1e-6"), this);
  ToleranceText->setToolTip(QStringLiteral("Units of distance from variant 1"));
  ToleranceText->setMaximumWidth(90);
  options->addWidget(ToleranceText);
  options->addStretch(1);
  TilesButton = new QRadioButton(QStringLiteral("Tiles"), this);
  OverlayButton = new QRadioButton(QStringLiteral("Overlay"), this);
  TilesButton->setChecked(true);
  auto* views = new QButtonGroup(this);
  views->addButton(TilesButton);
  views->addButton(OverlayButton);
  options->addWidget(TilesButton);
  options->addWidget(OverlayButton);
  layout->addLayout(options);

  auto* buttons = new QHBoxLayout();
  StartButton = new QPushButton(this);
  ExportButton = new QPushButton(QStringLiteral("Export…"), this);
  ExportButton->setToolTip(QStringLiteral("The divergence per step and body as CSV"));
  buttons->addWidget(StartButton, 1);
  buttons->addWidget(ExportButton);
  layout->addLayout(buttons);
  layout->addLayout(TimeRow());
  StatusLabel = new QLabel(this);
  StatusLabel->setWordWrap(true);
  layout->addWidget(StatusLabel);

  Chart = new QChart();
  Chart->setTitle(QStringLiteral("Distance from variant 1 of variants 2-4 (largest —, mean - -)"));
  Chart->legend()->setAlignment(Qt::AlignBottom);
  TimeAxis = new QValueAxis(Chart);
  TimeAxis->setTitleText(QStringLiteral("s"));
  TimeAxis->setRange(0.0, 1.0);
  DistanceAxis = new QLogValueAxis(Chart);
  DistanceAxis->setTitleText(QStringLiteral("units"));
  DistanceAxis->setLabelFormat(QStringLiteral("%.0e"));
  DistanceAxis->setBase(10.0);
  DistanceAxis->setRange(kPlotFloor, 1.0);
  Chart->addAxis(TimeAxis, Qt::AlignBottom);
  Chart->addAxis(DistanceAxis, Qt::AlignLeft);
  // Both axes are already in the chart at this point, and the series is added before it is
  // attached: Qt Charts attaches an axis only when series and axis belong to the same chart.
  const auto attach = [this](QAbstractSeries* series) {
    Chart->addSeries(series);
    series->attachAxis(TimeAxis);
    series->attachAxis(DistanceAxis);
  };
  ToleranceLine = new QLineSeries(Chart);
  ToleranceLine->setName(QStringLiteral("tolerance"));
  ToleranceLine->setPen(QPen(Qt::gray, 1.0, Qt::DashDotLine));
  attach(ToleranceLine);
  // Starts at 1 because variant 0 is the reference the distances are measured from. Index 0 of
  // both arrays gets no series, so the other loops over them start at 1 as well.
  for (std::size_t k = 1; k < TCompareMode::kMaxVariants; ++k) {
    MaxSeries[k] = new QLineSeries(Chart);
    MaxSeries[k]->setName(QStringLiteral("%1").arg(k + 1));
    MaxSeries[k]->setPen(QPen(VariantColour(k), 2.0));
    attach(MaxSeries[k]);
    MeanSeries[k] = new QLineSeries(Chart);
    MeanSeries[k]->setPen(QPen(VariantColour(k), 1.5, Qt::DashLine));
    attach(MeanSeries[k]);
  }
  Crossings = new QScatterSeries(Chart);
  Crossings->setName(QStringLiteral("first past"));
  Chart->legend()->setFont(QFont(Chart->legend()->font().family(), 8));
  Crossings->setMarkerSize(9.0);
  Crossings->setColor(Qt::red);
  attach(Crossings);
  // Has to follow the last attach, since the legend makes a series' marker when the series joins
  // the chart.
  for (QLegendMarker* marker : Chart->legend()->markers()) {
    // One entry per variant: the mean's line goes without.
    for (std::size_t k = 1; k < TCompareMode::kMaxVariants; ++k) {
      if (marker->series() == MeanSeries[k]) {
        marker->setVisible(false);
      }
    }
  }
  PlotView = new QChartView(Chart, this); // takes the chart
  PlotView->setRenderHint(QPainter::Antialiasing);
  PlotView->setMinimumHeight(240);
  PlotView->setRubberBand(QChartView::RectangleRubberBand);
  PlotView->setToolTip(QStringLiteral(
      "Zoom with the mouse wheel or by dragging a box; a double click shows the whole run"));
  // Mouse and wheel events of a scroll area arrive at its viewport, so a filter on PlotView itself
  // would not see them first.
  PlotView->viewport()->installEventFilter(this);
  layout->addWidget(PlotView, 1);
  // A range the plot did not set itself is the user's zoom (a box dragged, or zoomed out with
  // the right button): the plot stops following.
  const auto zoomed = [this] {
    // Following is true only while FollowPlot sets the ranges, which tells its own changes from
    // the user's.
    if (!Following) {
      Zoomed = true;
    }
  };
  connect(TimeAxis, &QValueAxis::rangeChanged, this, zoomed);
  connect(DistanceAxis, &QLogValueAxis::rangeChanged, this, zoomed);

  // Loaded before the signals are connected; otherwise each restored field would at once save a
  // mix of restored and default values.
  LoadFields();
  connect(SceneText, &QLineEdit::textChanged, this, [this] { SaveFields(); });
  connect(ToleranceText, &QLineEdit::textChanged, this, [this] { SaveFields(); });
  connect(VariantCount, &QSpinBox::valueChanged, this, [this] { SaveFields(); });
  connect(VariantTable, &QTableWidget::itemChanged, this, [this] { SaveFields(); });

  // A new count changes which table rows are visible.
  connect(VariantCount, &QSpinBox::valueChanged, this, [this] { ShowState(); });
  // The host is asked at the click, so the action fits the actual state even if the comparison
  // ended by another way and the caption is still the old one.
  connect(StartButton, &QPushButton::clicked, this, [this] {
    if (Host.Comparison() != nullptr) {
      StopComparing();
    } else {
      StartComparing();
    }
  });
  connect(ExportButton, &QPushButton::clicked, this, [this] { ShowExportDialog(); });
  connect(ToleranceText, &QLineEdit::editingFinished, this, [this] { ApplyTolerance(); });
  // One connection serves both buttons: they are exclusive, so choosing Overlay switches Tiles off
  // and arrives here as false. The initial check was made before this connection and sends nothing
  // to the host.
  connect(TilesButton, &QRadioButton::toggled, this, [this](bool tiles) {
    Host.SetCompareView(tiles ? TCompareView::Tiles : TCompareView::Overlay);
  });
}

// Turns the fields into a setup, or returns nothing with Error naming the first field that fails.
// Rows beyond the chosen count are not read, so bad text in a hidden row does no harm.
std::optional<TCompareSetup> TComparePanel::ReadSetup(QString& Error) const {
  TCompareSetup setup;
  setup.Scene = SceneText->text().trimmed();
  bool ok = false;
  setup.Tolerance = ToleranceText->text().trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(setup.Tolerance) || setup.Tolerance < 0.0) {
    Error = QStringLiteral("The tolerance \"%1\" is not a number of units, 0 or more")
                .arg(ToleranceText->text());
    return std::nullopt;
  }
  for (int row = 0; row < VariantCount->value(); ++row) {
    compare::TVariant variant;
    const QString stepText = VariantTable->item(row, 0)->text();
    const std::optional<double> step = compare::ParseStepTime(stepText.toStdString());
    // Written as a negated range so that a step that is not a number fails too. 1/60 is about
    // 0.0167 and passes; 2 is refused.
    if (!step || !(*step >= 1e-4 && *step <= 1.0)) {
      Error = QStringLiteral("Variant %1: the step \"%2\" is not a time from 0.0001 to 1 s "
                             "(such as 1/60 or 0.005)")
                  .arg(row + 1)
                  .arg(stepText);
      return std::nullopt;
    }
    variant.Step = *step;
    std::string error;
    auto changes = compare::ParseChanges(VariantTable->item(row, 1)->text().toStdString(), error);
    if (!changes) {
      Error = QStringLiteral("Variant %1: %2").arg(row + 1).arg(QString::fromStdString(error));
      return std::nullopt;
    }
    variant.Changes = std::move(*changes);
    setup.Variants.push_back(std::move(variant));
  }
  return setup;
}

// Returns whether the host started the comparison. A field that cannot be read stops it before the
// host is called.
bool TComparePanel::StartComparing() {
  QString error;
  std::optional<TCompareSetup> setup = ReadSetup(error);
  bool started = false;
  if (!setup) {
    WorkbenchReport(u"Compare", error, flWarning);
  } else {
    started = Host.StartCompare(*setup, error);
  }
  Refresh();
  // Set after Refresh, which may itself rewrite the status line and would wipe out the error.
  if (!started) {
    StatusLabel->setText(error);
  }
  return started;
}

// Refresh finds no comparison afterwards and only updates the controls, so the curves and the kept
// tracker stay.
void TComparePanel::StopComparing() {
  Host.StopCompare();
  Refresh();
}

// Prefers the running comparison, then the tracker kept from the last plotted one. With neither,
// the text set at the start is reported as the error.
bool TComparePanel::ExportTo(const QString& Path) {
  const TCompareMode* comparison = Host.Comparison();
  QString error = QStringLiteral("Nothing was compared");
  const bool written = comparison != nullptr ? comparison->ExportCsv(Path, error)
                       : Plotted != nullptr  ? TCompareMode::ExportCsv(*Plotted, Path, error)
                                             : false;
  if (written) {
    // The folder is remembered only after a successful write, so a failed path does not become the
    // next default.
    TWorkbenchSettings::SetExportFolder(QFileInfo(Path).absolutePath());
    WorkbenchReport(u"Export", QStringLiteral("Wrote the divergence to \"%1\"").arg(Path), flInfo);
    return true;
  }
  WorkbenchReport(u"Export", error, flError);
  return false;
}

// Tries the remembered folder, then the pictures folder, then home, as either of the first two may
// be unset or no longer exist. The dialog opens without blocking: the call returns at once and the
// export runs when a file is chosen. The returned dialog deletes itself on closing, so callers
// must not keep the pointer longer.
QFileDialog* TComparePanel::ShowExportDialog() {
  QString folder = TWorkbenchSettings::ExportFolder();
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
    folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  }
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
    folder = QDir::homePath();
  }
  auto* dialog = new QFileDialog(this, QStringLiteral("Export the divergence"), folder,
                                 QStringLiteral("CSV (*.csv)"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setDefaultSuffix(QStringLiteral("csv"));
  dialog->selectFile(QStringLiteral("divergence.csv"));
  connect(dialog, &QFileDialog::fileSelected, this,
          [this](const QString& path) { ExportTo(path); });
  dialog->open();
  return dialog;
}

// Applies an edited tolerance to the running comparison. Without one there is nothing to do, as
// ReadSetup reads the field at the next start.
void TComparePanel::ApplyTolerance() {
  TCompareMode* comparison = Host.Comparison();
  if (comparison == nullptr) {
    return;
  }
  bool ok = false;
  const double tolerance = ToleranceText->text().trimmed().toDouble(&ok);
  if (!ok || !comparison->SetTolerance(tolerance)) {
    WorkbenchReport(u"Compare",
                    QStringLiteral("The tolerance \"%1\" is not a number of units, 0 or more")
                        .arg(ToleranceText->text()),
                    flWarning);
    // Puts back the value still in force, with six significant digits: 1e-6 comes back as 1e-06.
    // The comparison keeps its exact value.
    ToleranceText->setText(QString::number(comparison->Setup().Tolerance, 'g', 6));
    return;
  }
  // The crossings are found again: the markers with them.
  Crossings->clear();
  Refresh();
}

// Returns the plot to the state before any record. RecordsPlotted has to go back to 0 with the
// curves, since it is an index into the tracker's records and a new run counts from the start.
// Lowest at 0 means that no distance above 0 has been seen yet.
void TComparePanel::ClearPlot() {
  for (std::size_t k = 1; k < TCompareMode::kMaxVariants; ++k) {
    MaxSeries[k]->clear();
    MeanSeries[k]->clear();
  }
  Crossings->clear();
  ToleranceLine->clear();
  RecordsPlotted = 0;
  LastTime = 0.0;
  Highest = kPlotFloor;
  Lowest = 0.0;
  Zoomed = false;
}

// Brings the whole panel up to date. It is incremental: only records past RecordsPlotted are added
// to the curves, while the tolerance line, crossings and status are made anew on each call.
void TComparePanel::Refresh() {
  TCompareMode* comparison = Host.Comparison();
  ShowTimeState();
  if (comparison == nullptr) {
    ShowState();
    return;
  }
  // A changed run count means the curves belong to an earlier comparison, which must go before
  // records of this one are appended.
  if (PlottedRun != Host.CompareRuns()) {
    ClearPlot();
    PlottedRun = Host.CompareRuns();
  }
  // Shared ownership keeps the records alive for ExportTo and the Export button once the
  // comparison is gone.
  Plotted = comparison->SharedTracker();
  // Takes in steps not collected yet, so it has to run before the records are read.
  comparison->Collect();
  const compare::TDivergenceTracker& tracker = comparison->Tracker();
  const std::vector<compare::TStepRecord>& records = tracker.Records();
  // One point per variant for every kPlotStep of simulated time that came in since the last
  // refresh: its largest values. (One point per refresh squeezed whatever a refresh took in,
  // such as the first steps after a slow start or many steps at a high speed, into one point.)
  std::array<std::optional<QPointF>, TCompareMode::kMaxVariants> largest, mean;
  std::array<double, TCompareMode::kMaxVariants> slot{};
  const auto flush = [this, &largest, &mean](std::size_t k) {
    if (largest[k]) {
      MaxSeries[k]->append(*largest[k]);
    }
    if (mean[k]) {
      MeanSeries[k]->append(*mean[k]);
    }
    largest[k].reset();
    mean[k].reset();
  };
  for (std::size_t i = RecordsPlotted; i < records.size(); ++i) {
    const compare::TStepRecord& record = records[i];
    // Variant 0 has no curve, and the upper bound protects the arrays below.
    if (record.Variant == 0 || record.Variant >= TCompareMode::kMaxVariants) {
      continue;
    }
    const std::size_t k = record.Variant;
    // The number of the plot step the record falls in: times from 3 up to just under 4 plot steps
    // all give 3. The slot is kept per variant because records of several variants may be mixed.
    const double at = std::floor(record.Time / kPlotStep);
    if (largest[k] && at != slot[k]) {
      flush(k);
    }
    slot[k] = at;
    // A logarithmic axis cannot show 0, so identical variants are drawn at the floor.
    const double high = std::max(record.MaxDistance, kPlotFloor);
    const double average = std::max(record.MeanDistance, kPlotFloor);
    // Equal values replace the earlier point, so a flat stretch is marked at its latest time.
    if (!largest[k] || high >= largest[k]->y()) {
      largest[k] = QPointF(record.Time, high);
    }
    if (!mean[k] || average >= mean[k]->y()) {
      mean[k] = QPointF(record.Time, average);
    }
    LastTime = std::max(LastTime, record.Time);
    Highest = std::max(Highest, high);
    // Uses the raw distances, not the raised ones, so that Lowest is a real distance and zeros do
    // not pull the axis down.
    for (const double distance : {record.MaxDistance, record.MeanDistance}) {
      if (distance > 0.0 && std::isfinite(distance) && (Lowest == 0.0 || distance < Lowest)) {
        Lowest = distance;
      }
    }
  }
  RecordsPlotted = records.size();
  // Writes out the slots still open. A plot step split between two refreshes therefore gives two
  // points, which costs a point but shows the newest values without delay.
  for (std::size_t k = 1; k < TCompareMode::kMaxVariants; ++k) {
    flush(k);
  }
  const double tolerance = std::max(tracker.Tolerance(), kPlotFloor);
  // Drawn to at least 1 s, the same least width FollowPlot gives the time axis, so the line spans
  // the plot early in a run.
  ToleranceLine->replace(QList<QPointF>{{0.0, tolerance}, {std::max(LastTime, 1.0), tolerance}});
  QList<QPointF> crossings;
  QStringList passed;
  // Found again from the tracker each time, since a new tolerance can move or remove a crossing.
  for (std::size_t k = 1; k < comparison->Count(); ++k) {
    if (const std::optional<compare::TCrossing> crossing = tracker.FirstPast(k)) {
      crossings.append(QPointF(crossing->Time, std::max(crossing->Distance, kPlotFloor)));
      const std::vector<std::string>& names = tracker.BodyNames();
      const QString body =
          crossing->Body >= 0 && static_cast<std::size_t>(crossing->Body) < names.size()
              ? QString::fromStdString(names[static_cast<std::size_t>(crossing->Body)])
              : QStringLiteral("?");
      passed
          << QStringLiteral("variant %1 at step %2 (%3)").arg(k + 1).arg(crossing->Step).arg(body);
    }
  }
  Crossings->replace(crossings);
  FollowPlot();
  // ShowState looks for the first word of this text when the comparison has ended, so the two must
  // be changed together.
  QString status = QStringLiteral("Comparing %1 variants of \"%2\", step %3")
                       .arg(comparison->Count())
                       .arg(comparison->Setup().Scene)
                       .arg(tracker.StepsTaken(0));
  status += passed.isEmpty()
                ? QStringLiteral("; none past the tolerance")
                : QStringLiteral("; past the tolerance: ") + passed.join(QStringLiteral(", "));
  if (tracker.HistoryFull()) {
    status += QStringLiteral("; the history is full, the export ends there");
  }
  StatusLabel->setText(status);
  ShowState();
}

// Fits both axes to the run unless the user has zoomed.
void TComparePanel::FollowPlot() {
  if (Zoomed) {
    return;
  }
  // The whole run, and the decades the distances take: from the decade below the least
  // distance above 0 (or the tolerance, when lower) to the decade above the largest. Distances
  // of 0 are drawn at kPlotFloor, below the plot. A fixed floor of 1e-15 left a nudge of 1e-9
  // and its growth in the top third of the plot.
  const double tolerance = ToleranceLine->count() > 0 ? ToleranceLine->at(0).y() : kPlotFloor;
  double low = Lowest > 0.0 ? std::min(Lowest, tolerance) : tolerance;
  // With a least distance of 3e-9 and a tolerance of 1e-6, the logarithm is about -8.5, its floor
  // -9, and one decade less gives 1e-10, unless kPlotFloor is higher.
  low = std::max(kPlotFloor, std::pow(10.0, std::floor(std::log10(low)) - 1.0));
  // The top is at least ten times the tolerance and two decades above the bottom, so the axis
  // cannot collapse and the tolerance line stays inside. A largest distance of 2e-4 with a
  // tolerance of 1e-6 gives 1e-3.
  const double high =
      std::pow(10.0, std::ceil(std::log10(std::max({Highest, tolerance * 10.0, low * 100.0}))));
  // The range signals are delivered during the setRange calls, so the flag has to enclose both of
  // them.
  Following = true;
  TimeAxis->setRange(0.0, std::max(LastTime, 1.0));
  DistanceAxis->setRange(low, high);
  Following = false;
}

// Scales both axes around a point in scene coordinates: a Factor below 1 zooms in, above 1 out. A
// Factor that is zero, negative or not finite is ignored, as is a chart without any area yet.
void TComparePanel::ZoomPlot(QPointF At, double Factor) {
  if (!(Factor > 0.0) || !std::isfinite(Factor)) {
    return;
  }
  const QRectF area = Chart->plotArea();
  if (area.width() <= 0.0 || area.height() <= 0.0) {
    return;
  }
  // The point under At stays where it is: linear in time, by decades in distance.
  const double fx = std::clamp((At.x() - area.left()) / area.width(), 0.0, 1.0);
  // Scene y grows downwards and distance upwards, so the share is measured from the bottom edge.
  const double fy = std::clamp((area.bottom() - At.y()) / area.height(), 0.0, 1.0);
  const double t0 = TimeAxis->min(), t1 = TimeAxis->max();
  const double t = t0 + fx * (t1 - t0);
  const double width = (t1 - t0) * Factor;
  const double d0 = std::log10(DistanceAxis->min()), d1 = std::log10(DistanceAxis->max());
  const double d = d0 + fy * (d1 - d0);
  // Keeps at least a hundredth of a decade, so repeated zooming cannot make the two ends of the
  // distance axis meet.
  const double decades = std::max((d1 - d0) * Factor, 0.01);
  Zoomed = true;
  // The point's share of the width is kept. For 0 to 10 s, a pointer at a quarter and a Factor of
  // 0.8, t is 2.5 and the width 8, giving 0.5 to 8.5 s, with 2.5 still at a quarter.
  TimeAxis->setRange(t - fx * width, t + (1.0 - fx) * width);
  DistanceAxis->setRange(std::pow(10.0, d - fy * decades),
                         std::pow(10.0, d + (1.0 - fy) * decades));
}

// The flag is cleared first, as FollowPlot does nothing while it is set.
void TComparePanel::ResetZoom() {
  Zoomed = false;
  FollowPlot();
}

// In the order least time, greatest time, least distance, greatest distance; the distances are
// plain values, not logarithms.
std::array<double, 4> TComparePanel::PlotRanges() const {
  return {TimeAxis->min(), TimeAxis->max(), DistanceAxis->min(), DistanceAxis->max()};
}

// Handles the wheel and the double click over the plot and returns true to keep them from the
// chart view. Other events pass on, so dragging a box still works.
bool TComparePanel::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == PlotView->viewport()) {
    if (Event->type() == QEvent::Wheel) {
      const auto* wheel = static_cast<QWheelEvent*>(Event);
      const int notches = wheel->angleDelta().y();
      // A purely sideways scroll has no vertical part: it is swallowed without zooming. Otherwise
      // 120 gives a factor of 0.8 and -120 gives 1.25, so one notch in and one out cancel.
      if (notches != 0) {
        // One notch (120) away from the user zooms in by a fifth.
        ZoomPlot(PlotView->mapToScene(wheel->position().toPoint()), std::pow(0.8, notches / 120.0));
      }
      return true;
    }
    if (Event->type() == QEvent::MouseButtonDblClick) {
      ResetZoom();
      return true;
    }
  }
  return QWidget::eventFilter(Watched, Event);
}

// Pause and speed can also be changed from the Bench page, so the controls are read again whenever
// the panel appears.
void TComparePanel::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  ShowTimeState();
}

// Builds the time controls and returns their row for the caller to put into a layout; the widgets
// themselves belong to the panel.
QLayout* TComparePanel::TimeRow() {
  auto* row = new QHBoxLayout();
  PauseButton = new QPushButton(this);
  StepButton = new QPushButton(QStringLiteral("Step"), this);
  StepButton->setToolTip(QStringLiteral("One engine step of every active world (while paused)"));
  SpeedSlider = new QSlider(Qt::Horizontal, this);
  SpeedSlider->setRange(TWorkbench::kMinSpeed, TWorkbench::kMaxSpeed);
  SpeedBox = new QSpinBox(this);
  SpeedBox->setRange(TWorkbench::kMinSpeed, TWorkbench::kMaxSpeed);
  SpeedBox->setSuffix(QStringLiteral(" %"));
  SpeedBox->setToolTip(QStringLiteral("Speed in percent of real time"));
  row->addWidget(PauseButton);
  row->addWidget(StepButton);
  row->addWidget(new QLabel(QStringLiteral("Speed"), this));
  row->addWidget(SpeedSlider, 1);
  row->addWidget(SpeedBox);
  connect(PauseButton, &QPushButton::clicked, this, [this] {
    Host.Form().PauseButtonClick();
    // The Bench page's caption follows at once.
    if (TWorkbench* bench = Host.Window()) {
      bench->RefreshStats();
    }
    ShowTimeState();
  });
  // Refresh takes the new step into the plot and status at once.
  connect(StepButton, &QPushButton::clicked, this, [this] {
    Host.StepOnce();
    Refresh();
  });
  // Connected after the ranges are set, because setRange may move the value and that would reach
  // the host as a chosen speed.
  connect(SpeedSlider, &QSlider::valueChanged, this, [this](int value) { SetSpeedPercent(value); });
  connect(SpeedBox, &QSpinBox::valueChanged, this, [this](int value) { SetSpeedPercent(value); });
  return row;
}

// Slider and box both end up here and set each other through ShowTimeState. Moving the slider to
// 150 sets the host, then the box, whose signal calls this again; the host now holds 150 and both
// controls agree, so it stops there.
void TComparePanel::SetSpeedPercent(int Percent) {
  Percent = std::clamp(Percent, TWorkbench::kMinSpeed, TWorkbench::kMaxSpeed);
  if (Host.SpeedPercent() != Percent) {
    Host.SetSpeedPercent(Percent); // the Bench page's control follows
  }
  ShowTimeState();
}

// Shows the manager's and host's state without changing it. With no manager the button reads
// Resume and stepping is disabled.
void TComparePanel::ShowTimeState() {
  const bool running = GlobalNewton != nullptr && GlobalNewton->Running == 1;
  PauseButton->setText(running ? QStringLiteral("Pause") : QStringLiteral("Resume"));
  StepButton->setEnabled(GlobalNewton != nullptr && !running);
  const int speed = Host.SpeedPercent();
  // Setting only on a difference keeps the two controls from signalling each other without end.
  if (SpeedSlider->value() != speed) {
    SpeedSlider->setValue(speed);
  }
  if (SpeedBox->value() != speed) {
    SpeedBox->setValue(speed);
  }
}

// Restores the saved fields. An empty text or a count of 0 is taken as not saved and leaves the
// default in place.
void TComparePanel::LoadFields() {
  const TWorkbenchSettings::TCompareFields kept = TWorkbenchSettings::CompareFields();
  if (!kept.Scene.isEmpty()) {
    SceneText->setText(kept.Scene);
  }
  if (!kept.Tolerance.isEmpty()) {
    ToleranceText->setText(kept.Tolerance);
  }
  if (kept.Count != 0) {
    VariantCount->setValue(kept.Count); // clamped to two to four
  }
  const int rows = VariantTable->rowCount();
  // The rows are restored together or not at all: lists of any other length than the table are
  // ignored, which also keeps the indexing in range.
  if (kept.Steps.size() == rows && kept.Changes.size() == rows) {
    for (int row = 0; row < rows; ++row) {
      VariantTable->item(row, 0)->setText(kept.Steps[row]);
      VariantTable->item(row, 1)->setText(kept.Changes[row]);
    }
  }
}

// Stores the texts as typed, without checking them, and includes the hidden rows, so that
// LoadFields finds lists as long as the table.
void TComparePanel::SaveFields() const {
  TWorkbenchSettings::TCompareFields fields;
  fields.Scene = SceneText->text();
  fields.Tolerance = ToleranceText->text();
  fields.Count = VariantCount->value();
  for (int row = 0; row < VariantTable->rowCount(); ++row) {
    const QTableWidgetItem* step = VariantTable->item(row, 0);
    const QTableWidgetItem* changes = VariantTable->item(row, 1);
    fields.Steps << (step != nullptr ? step->text() : QString());
    fields.Changes << (changes != nullptr ? changes->text() : QString());
  }
  TWorkbenchSettings::SetCompareFields(fields);
}

// Matches the controls to whether a comparison runs. The setup fields are locked meanwhile, since
// changing them would not affect worlds already built; the tolerance stays editable because
// ApplyTolerance can pass it on.
void TComparePanel::ShowState() {
  const bool comparing = Host.Comparison() != nullptr;
  StartButton->setText(comparing ? QStringLiteral("Stop comparing")
                                 : QStringLiteral("Start comparing"));
  // Stopping stays possible whatever IsOpen says; only starting depends on it.
  StartButton->setEnabled(comparing || Host.IsOpen());
  // The plot stays after the comparison ends, and so does its export.
  ExportButton->setEnabled(comparing || Plotted != nullptr);
  SceneText->setEnabled(!comparing);
  VariantCount->setEnabled(!comparing);
  VariantTable->setEnabled(!comparing);
  for (int row = 0; row < VariantTable->rowCount(); ++row) {
    VariantTable->setRowHidden(row, row >= VariantCount->value());
  }
  // Turns "Comparing 2 variants" into "Compared 2 variants" by replacing the first nine letters.
  // The new text no longer matches, so further calls leave it alone, as they do an error message.
  if (!comparing && StatusLabel->text().startsWith(QStringLiteral("Comparing"))) {
    StatusLabel->setText(StatusLabel->text().replace(0, 9, QStringLiteral("Compared")));
  }
}
