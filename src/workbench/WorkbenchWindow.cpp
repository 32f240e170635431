/*
 * Lays out the workbench's pages (bench, compare, log), passes what the user does to the host, and
 * shows the resulting state. The controls hold little state of their own: scene, speed, switches
 * and recording are read from the host, and the counts are gathered from the worlds. A refresh
 * timer drives RefreshStats, which reads the worlds and the step times collected since the last
 * tick, then updates table, plot and compare page. Errors take a separate path: a logged line is
 * split into method and text, the method picks a control, and the control's group box shows the
 * text in its red label.
 */
#include "workbench/WorkbenchWindow.h"

#include "app/FormMain.h"
#include "physics/Newton_Main.h"
#include "scenes/SceneLibrary.h"
#include "workbench/ComparePanel.h"
#include "workbench/LogPage.h"
#include "workbench/SelectedBodyPanel.h"
#include "workbench/StagePlot.h"
#include "workbench/StatsPlot.h"
#include "workbench/Workbench.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSlider>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace {

// A page of the window that scrolls when the window is smaller than its content.
QScrollArea* ScrollingPage(QWidget* Parent) {
  auto* scroll = new QScrollArea(Parent);
  // The page follows the width and height of the scroll area, and scroll bars appear only once the
  // area is smaller than the page's minimum size. Without this the page would keep its own size in
  // a larger window.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  return scroll;
}

// Indexed by switch number, so the order must match both the switches of TWorkbenchHost and the
// array of check boxes in DebugGroup. A caption out of place would label a box that turns on
// something else.
const char* const kSwitchCaptions[TWorkbenchHost::kSwitchCount] = {
    "Bounding boxes", "Sleeping bodies in their own colour", "Contact points",
    "Joints (pivots, axes, limits)"};

// The text a scene type is first offered with: its example, else its name alone.
QString ExampleText(const scenes::TSceneType& Type) {
  return QString::fromStdString(Type.Example.empty() ? Type.Name : Type.Example);
}

} // namespace

// Each group function creates its controls, fills them from the host and connects them, so the
// host must already be able to answer for its settings, recent files and capture when the window
// is constructed.
TWorkbench::TWorkbench(TWorkbenchHost& Host) : Host(Host) {
  setWindowTitle(QStringLiteral("Test App Workbench"));
  // Closing it never ends the application; the main window does.
  setAttribute(Qt::WA_QuitOnClose, false);
  // A scene file dropped on it opens (the host routes the drop).
  setAcceptDrops(true);
  resize(kDefaultSize);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(4, 4, 4, 4);
  Pages = new QTabWidget(this);
  outer->addWidget(Pages);
  // Each page scrolls, so that the window fits a small screen with every control in reach.
  BenchScroll = ScrollingPage(Pages);
  auto* benchPage = new QWidget(BenchScroll);
  auto* layout = new QVBoxLayout(benchPage);
  layout->addWidget(ScenesGroup());
  layout->addWidget(TimeGroup());
  layout->addWidget(CameraGroup());
  BodyPanel = new TSelectedBodyPanel(benchPage);
  layout->addWidget(BodyPanel);
  // The only group with a stretch factor: spare height goes to the table and plots, while the
  // other groups keep their natural height.
  layout->addWidget(WorldsGroup(), 1);
  layout->addWidget(DebugGroup());
  layout->addWidget(PicturesGroup());
  BenchScroll->setWidget(benchPage);
  Pages->addTab(BenchScroll, QStringLiteral("Bench"));
  QScrollArea* compareScroll = ScrollingPage(Pages);
  ComparePage = new TComparePanel(Host, compareScroll);
  compareScroll->setWidget(ComparePage);
  Pages->addTab(compareScroll, QStringLiteral("Compare"));
  LogPage = new TLogPage(Pages);
  Pages->addTab(LogPage, QStringLiteral("Log"));

  RefreshTimer = new QTimer(this);
  // Ten refreshes a second. The constructor only prepares the timer and does not start it.
  RefreshTimer->setInterval(100);
  connect(RefreshTimer, &QTimer::timeout, this, [this] { RefreshStats(); });
  // Comes last because it writes to the pause, step and record buttons and the frame label, which
  // TimeGroup and PicturesGroup create.
  ShowPauseState();
}

TWorkbench::~TWorkbench() = default;

QGroupBox* TWorkbench::ScenesGroup() {
  auto* box = new QGroupBox(QStringLiteral("Scenes"), this);
  auto* layout = new QVBoxLayout(box);
  SearchBox = new QLineEdit(box);
  SearchBox->setPlaceholderText(QStringLiteral("Search scenes"));
  SearchBox->setClearButtonEnabled(true);
  SceneList = new QListWidget(box);
  for (const scenes::TSceneType& type : scenes::SceneTypes()) {
    // FilterScenes searches this visible text, so a search finds words of the description as well
    // as of the usage. The text to build from is kept apart, under Qt::UserRole, because the
    // visible line is not itself a scene text.
    auto* item = new QListWidgetItem(QString::fromStdString(type.Usage) + QStringLiteral(" — ") +
                                         QString::fromStdString(type.Description),
                                     SceneList);
    item->setData(Qt::UserRole, ExampleText(type));
    item->setToolTip(QString::fromStdString(type.Description));
  }
  SceneList->setMinimumHeight(110);
  auto* sceneRow = new QHBoxLayout();
  SceneText = new QLineEdit(Host.SceneText(), box);
  SceneText->setToolTip(QStringLiteral("The scene and its parameters, e.g. pile:200"));
  BuildButton = new QPushButton(QStringLiteral("Build in BremWorld"), box);
  sceneRow->addWidget(SceneText, 1);
  sceneRow->addWidget(BuildButton);
  auto* fileRow = new QHBoxLayout();
  OpenButton = new QPushButton(QStringLiteral("Open scene file…"), box);
  OpenButton->setToolTip(
      QStringLiteral("Build a scene file in BremWorld (or drop one on a window)"));
  RecentButton = new QToolButton(box);
  RecentButton->setText(QStringLiteral("Recent"));
  RecentButton->setPopupMode(QToolButton::InstantPopup);
  RecentMenu = new QMenu(RecentButton);
  RecentButton->setMenu(RecentMenu);
  SaveButton = new QPushButton(QStringLiteral("Save world as…"), box);
  SaveButton->setToolTip(
      QStringLiteral("Write the world chosen in the table (else BremWorld) as a scene file"));
  fileRow->addWidget(OpenButton);
  fileRow->addWidget(RecentButton);
  fileRow->addStretch(1);
  fileRow->addWidget(SaveButton);
  layout->addWidget(SearchBox);
  layout->addWidget(SceneList);
  layout->addLayout(sceneRow);
  layout->addLayout(fileRow);
  SceneError = AddErrorLabel(box, layout);
  // Needs the menu and its button to exist already: it fills the one and enables or disables the
  // other.
  ShowRecentFiles(Host.RecentFiles());
  connect(OpenButton, &QPushButton::clicked, this, [this] { ShowOpenDialog(); });
  connect(SaveButton, &QPushButton::clicked, this, [this] { ShowSaveDialog(); });

  connect(SearchBox, &QLineEdit::textChanged, this,
          [this](const QString& text) { FilterScenes(text); });
  connect(SceneList, &QListWidget::currentItemChanged, this,
          [this](QListWidgetItem* item, QListWidgetItem*) {
            // The current item is null when the list loses its current row; the typed scene text
            // is then left alone. Choosing a row only fills in the text and builds nothing.
            if (item != nullptr) {
              SceneText->setText(item->data(Qt::UserRole).toString());
            }
          });
  connect(SceneList, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    // Set again although the row is usually current already: if the user picked a row, edited the
    // text and then activated the same row, no change of current item is signalled, and the edited
    // text would be built instead of the row's example.
    SceneText->setText(item->data(Qt::UserRole).toString());
    BuildChosenScene();
  });
  connect(BuildButton, &QPushButton::clicked, this, [this] { BuildChosenScene(); });
  connect(SceneText, &QLineEdit::returnPressed, this, [this] { BuildChosenScene(); });
  return box;
}

QGroupBox* TWorkbench::TimeGroup() {
  auto* box = new QGroupBox(QStringLiteral("Time"), this);
  auto* outer = new QVBoxLayout(box);
  auto* layout = new QHBoxLayout();
  outer->addLayout(layout);
  PauseButton = new QPushButton(box);
  StepButton = new QPushButton(QStringLiteral("Step"), box);
  StepButton->setToolTip(QStringLiteral("One engine step of every active world (while paused)"));
  SpeedSlider = new QSlider(Qt::Horizontal, box);
  // Slider and box must have the same range. SetSpeedPercent clamps to these limits and then
  // expects both controls to accept the value unchanged.
  SpeedSlider->setRange(kMinSpeed, kMaxSpeed);
  SpeedBox = new QSpinBox(box);
  SpeedBox->setRange(kMinSpeed, kMaxSpeed);
  SpeedBox->setSuffix(QStringLiteral(" %"));
  SpeedBox->setToolTip(QStringLiteral("Speed in percent of real time"));
  // Both values are set before the signals are connected at the end of this function, so showing
  // the kept speed does not send it back to the host.
  SpeedSlider->setValue(Host.SpeedPercent());
  SpeedBox->setValue(Host.SpeedPercent());
  layout->addWidget(PauseButton);
  layout->addWidget(StepButton);
  layout->addWidget(new QLabel(QStringLiteral("Speed"), box));
  layout->addWidget(SpeedSlider, 1);
  layout->addWidget(SpeedBox);
  auto* runRow = new QHBoxLayout();
  outer->addLayout(runRow);
  RunForBox = new QSpinBox(box);
  // The minimum of 1 means the host is never asked from here to run for zero or a negative count.
  RunForBox->setRange(1, 1000000);
  RunForBox->setValue(60);
  RunForUnit = new QComboBox(box);
  // The order matters: RunForChosen takes index 1 to mean seconds.
  RunForUnit->addItems({QStringLiteral("steps"), QStringLiteral("seconds")});
  RunForUnit->setToolTip(QStringLiteral("Engine steps of every active world, or seconds of "
                                        "simulated time of BremWorld"));
  RunForButton = new QPushButton(QStringLiteral("Run for"), box);
  RunForButton->setToolTip(QStringLiteral("Run the physics for this long, then pause"));
  runRow->addWidget(RunForButton);
  runRow->addWidget(RunForBox);
  runRow->addWidget(RunForUnit);
  runRow->addStretch(1);
  TimeError = AddErrorLabel(box, outer);
  connect(RunForButton, &QPushButton::clicked, this, [this] { RunForChosen(); });
  connect(PauseButton, &QPushButton::clicked, this, [this] {
    // A timed run is ended before the click is passed to the main window, so that it does not go
    // on counting against a pause state the user has just changed by hand. The caption is then
    // updated at once instead of at the next refresh.
    Host.StopRunFor();
    Host.Form().PauseButtonClick();
    ShowPauseState();
  });
  connect(StepButton, &QPushButton::clicked, this, [this] { Host.StepOnce(); });
  connect(SpeedSlider, &QSlider::valueChanged, this, [this](int value) { SetSpeedPercent(value); });
  connect(SpeedBox, &QSpinBox::valueChanged, this, [this](int value) { SetSpeedPercent(value); });
  return box;
}

QGroupBox* TWorkbench::CameraGroup() {
  auto [box, layout] = RowGroup(QStringLiteral("Camera"));
  HomeButton = new QPushButton(QStringLiteral("Home"), box);
  HomeButton->setToolTip(QStringLiteral("Back to the view the program starts with (Home key "
                                        "in the main window)"));
  FrameButton = new QPushButton(QStringLiteral("Frame"), box);
  FrameButton->setToolTip(QStringLiteral("Bring every body of the worlds into view (F key in "
                                         "the main window)"));
  layout->addWidget(HomeButton);
  layout->addWidget(FrameButton);
  layout->addStretch(1);
  connect(HomeButton, &QPushButton::clicked, this, [this] { Host.HomeCamera(); });
  connect(FrameButton, &QPushButton::clicked, this, [this] { Host.FrameCamera(); });
  return box;
}

QGroupBox* TWorkbench::WorldsGroup() {
  auto* box = new QGroupBox(QStringLiteral("Worlds"), this);
  auto* layout = new QVBoxLayout(box);
  StatsTable = new QTableWidget(0, kStatsColumns, box);
  StatsTable->setHorizontalHeaderLabels({QStringLiteral("World"), QStringLiteral("Bodies"),
                                         QStringLiteral("Awake"), QStringLiteral("Contacts"),
                                         QStringLiteral("ms/step"), QStringLiteral("Steps"),
                                         QStringLiteral("Time (s)")});
  StatsTable->verticalHeader()->setVisible(false);
  StatsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  StatsTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // Must follow the call above, which sets the mode of every column. The world names then get the
  // width they need, and the number columns share the rest.
  StatsTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  StatsTable->setFixedHeight(110);
  PlotView = new TStatsPlot(box);
  PlotView->setMinimumHeight(200);
  StagePlotView = new TStagePlot(box);
  StagePlotView->setMinimumHeight(220);
  StagePlotView->SetWorldName(QStringLiteral("BremWorld"));
  // Another world chosen: its steps from now on.
  connect(StatsTable, &QTableWidget::currentCellChanged, this, [this] {
    // The plot is emptied before it gets the new name, so steps of the previously chosen world are
    // not shown under the name of another. The name is kept a second time as a std::u16string in
    // StagePlotWorld.
    StagePlotView->Clear();
    StagePlotView->SetWorldName(ChosenWorld());
    StagePlotWorld = ChosenWorld().toStdU16String();
  });
  layout->addWidget(StatsTable);
  layout->addWidget(PlotView, 1);
  layout->addWidget(StagePlotView, 1);
  return box;
}

QGroupBox* TWorkbench::DebugGroup() {
  auto* box = new QGroupBox(QStringLiteral("Debug drawing"), this);
  auto* layout = new QVBoxLayout(box);
  // Pointers to the members, so that the loop below can create each check box and store it in its
  // own field. The position in this array is the switch number handed to the host.
  QCheckBox** boxes[TWorkbenchHost::kSwitchCount] = {&BoundingBoxesBox, &SleepingColourBox,
                                                     &ContactPointsBox, &JointsBox};
  ShadedBox = new QCheckBox(QStringLiteral("Shaded"), box);
  ShadedBox->setToolTip(
      QStringLiteral("Light every face by its normal and draw a grid on the floor"));
  // Checked before the signal is connected, as with the switches below: showing a kept setting
  // must not count as the user changing it.
  ShadedBox->setChecked(Host.Shaded());
  layout->addWidget(ShadedBox);
  connect(ShadedBox, &QCheckBox::toggled, this, [this](bool on) { Host.SetShaded(on); });
  for (int i = 0; i < TWorkbenchHost::kSwitchCount; ++i) {
    *boxes[i] = new QCheckBox(QString::fromLatin1(kSwitchCaptions[i]), box);
    (*boxes[i])->setChecked(Host.Switch(i));
    layout->addWidget(*boxes[i]);
    connect(*boxes[i], &QCheckBox::toggled, this, [this, i](bool on) { Host.SetSwitch(i, on); });
  }
  // The returned label is not kept, since ErrorLabelOf finds it through the group box.
  AddErrorLabel(box, layout);
  return box;
}

QGroupBox* TWorkbench::PicturesGroup() {
  auto [box, layout] = RowGroup(QStringLiteral("Pictures"));
  PictureButton = new QPushButton(QStringLiteral("Save picture (Ctrl+P)"), box);
  RecordButton = new QPushButton(QStringLiteral("Record"), box);
  RecordLabel = new QLabel(QStringLiteral("Frames: 0"), box);
  RecordFormatBox = MakeRecordFormatChoice(Host.Capture(), box);
  layout->addWidget(PictureButton);
  layout->addWidget(RecordButton);
  layout->addWidget(RecordFormatBox);
  layout->addWidget(RecordLabel, 1);
  connect(PictureButton, &QPushButton::clicked, this, [this] {
    // An empty text hides the message of an earlier attempt, so an error seen after the click
    // belongs to this picture.
    ShowActionError(PictureButton, QString());
    Host.Capture().RequestPicture();
  });
  connect(RecordButton, &QPushButton::clicked, this, [this] {
    ShowActionError(RecordButton, QString());
    // The host is asked, not the button's caption, because the caption is only brought up to date
    // by ShowPauseState.
    if (Host.Capture().Recording()) {
      Host.StopRecording();
    } else {
      Host.StartRecording();
    }
  });
  return box;
}

// Rows are hidden, not removed, so their scene texts and the current row survive a search. An
// empty search text is contained in every string and therefore shows the whole list again.
void TWorkbench::FilterScenes(const QString& Text) {
  for (int i = 0; i < SceneList->count(); ++i) {
    QListWidgetItem* item = SceneList->item(i);
    item->setHidden(!item->text().contains(Text, Qt::CaseInsensitive));
  }
}

bool TWorkbench::BuildChosenScene() {
  // Whatever is in the text field is passed on as typed, with no check here; the host decides
  // whether it names a scene and returns false when nothing was built.
  return Host.BuildScene(SceneText->text());
}

namespace {

// Where a file dialog starts: beside the latest recent file, else in the working directory.
QString StartDirectory(const QStringList& Recent) {
  return Recent.isEmpty() ? QDir::currentPath() : QFileInfo(Recent.front()).absolutePath();
}

QFileDialog* SceneFileDialog(QWidget* Parent, const QString& Caption, const QStringList& Recent) {
  auto* dialog = new QFileDialog(Parent, Caption, StartDirectory(Recent));
  // The dialog deletes itself when it closes, whether accepted or cancelled. The pointer that
  // ShowOpenDialog and ShowSaveDialog return is therefore good only while the dialog is open.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setNameFilters({QStringLiteral("Scene files (*.json)"), QStringLiteral("All files (*)")});
  // Added to a name typed without a suffix: "tower" is saved as "tower.json".
  dialog->setDefaultSuffix(QStringLiteral("json"));
  return dialog;
}

} // namespace

QFileDialog* TWorkbench::ShowOpenDialog() {
  QFileDialog* dialog =
      SceneFileDialog(this, QStringLiteral("Open scene file"), Host.RecentFiles());
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  connect(dialog, &QFileDialog::fileSelected, this,
          [this](const QString& path) { Host.OpenSceneFile(path); });
  // Returns at once and leaves the event loop running, so the simulation goes on behind the
  // dialog. The chosen path arrives later through fileSelected; cancelling sends no such signal
  // and nothing is opened.
  dialog->open();
  return dialog;
}

QFileDialog* TWorkbench::ShowSaveDialog() {
  // The world is fixed when the dialog opens. The lambda holds a copy of the name, so choosing
  // another row or a refresh of the table in the meantime cannot change which world is written,
  // and the dialog's title stays true.
  const QString world = WorldToSave();
  QFileDialog* dialog =
      SceneFileDialog(this, QStringLiteral("Save \"%1\" as").arg(world), Host.RecentFiles());
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  connect(dialog, &QFileDialog::fileSelected, this,
          [this, world](const QString& path) { Host.SaveWorldAs(world, path); });
  dialog->open();
  return dialog;
}

QString TWorkbench::WorldToSave() const {
  const int row = StatsTable->currentRow();
  // A table row has the same number as its entry in WorldStats, because ShowStats writes them in
  // that order. The row is -1 when nothing is chosen, and RefreshStats leaves an empty name for a
  // slot without a world; both cases fall back to BremWorld.
  if (row >= 0 && row < static_cast<int>(WorldStats.size()) &&
      !WorldStats[static_cast<std::size_t>(row)].Name.isEmpty()) {
    return WorldStats[static_cast<std::size_t>(row)].Name;
  }
  return QStringLiteral("BremWorld");
}

void TWorkbench::ShowRecentFiles(const QStringList& Paths) {
  // Rebuilt from scratch each time; clearing also deletes the old actions, which belong to the
  // menu, and their connections with them.
  RecentMenu->clear();
  for (const QString& path : Paths) {
    QAction* action = RecentMenu->addAction(QFileInfo(path).fileName());
    action->setToolTip(path);
    action->setData(path);
    // The path is captured by value because the action is triggered long after Paths has gone out
    // of scope, and opening a file may itself change the host's list.
    connect(action, &QAction::triggered, this, [this, path] { Host.OpenSceneFile(path); });
  }
  RecentButton->setEnabled(!Paths.isEmpty());
}

// Keeps slider, box and host at one value, whichever of them changed first. Setting a control
// calls this method again through valueChanged, and the comparisons end that recursion. For
// example, with all at 100 and the slider dragged to 150 (if in range), the box is set to 150; the
// nested call finds both controls equal and tells the host; back in the outer call the host
// already has 150 and is not told twice.
void TWorkbench::SetSpeedPercent(int Percent) {
  Percent = std::clamp(Percent, kMinSpeed, kMaxSpeed);
  if (SpeedSlider->value() != Percent) {
    SpeedSlider->setValue(Percent);
  }
  if (SpeedBox->value() != Percent) {
    SpeedBox->setValue(Percent);
  }
  if (Host.SpeedPercent() != Percent) {
    Host.SetSpeedPercent(Percent);
  }
}

int TWorkbench::SpeedPercent() const {
  return SpeedBox->value();
}

void TWorkbench::ShowPauseState() {
  // Without a manager this counts as not running: the button offers "Resume" and Step stays
  // disabled, since a single step is only possible with a manager that is paused.
  const bool running = GlobalNewton != nullptr && GlobalNewton->Running == 1;
  PauseButton->setText(running ? QStringLiteral("Pause") : QStringLiteral("Resume"));
  StepButton->setEnabled(GlobalNewton != nullptr && !running);
  RecordButton->setText(Host.Capture().Recording() ? QStringLiteral("Stop recording")
                                                   : QStringLiteral("Record"));
  RecordLabel->setText(QStringLiteral("Frames: %1").arg(Host.Capture().RecordedFrames()));
}

// The order counts: WorldStats is sized and filled first, the step times are cleared only after
// every world's mean has been read, and table and plot are updated last from the finished numbers.
void TWorkbench::RefreshStats() {
  ShowPauseState();
  ShowRunFor();
  Host.ShowSelection();
  // A negative count is raised to 0 before the cast to std::size_t; -1 would otherwise become an
  // enormous size and the resize would throw.
  const int count = GlobalNewton != nullptr ? std::max(0, GlobalNewton->WorldCount()) : 0;
  // Entries that remain keep their earlier values, so a world that made no step in this interval
  // can still show its last step time.
  WorldStats.resize(static_cast<std::size_t>(count));
  std::vector<bool> measured(static_cast<std::size_t>(count), false);
  for (std::size_t i = 0; i < WorldStats.size(); ++i) {
    TWorldStats& stats = WorldStats[i];
    if (const TNewtonWorld* world = GlobalNewton->GetWorld(static_cast<std::uint32_t>(i))) {
      CountWorld(*world, stats);
    } else {
      // An empty slot keeps its place so that later worlds stay on their own row and index. Its
      // name and counts are cleared, and its measured flag stays false.
      stats.Name.clear();
      stats.Bodies = stats.Awake = stats.Contacts = 0;
      continue;
    }
    // The flag records whether this interval gave a mean for the world. The plot receives the
    // flags beside the numbers, because MsPerStep alone does not tell a fresh value from an older
    // one.
    measured[i] = StepTimes.MeanMs(i, stats.MsPerStep);
  }
  // Starts the next interval, so each mean covers only the steps since the previous refresh and
  // not the whole run.
  StepTimes.Clear();
  ShowStats();
  PlotView->Add(WorldStats, measured);
  ComparePage->Refresh();
}

void TWorkbench::ShowStats() {
  const int count = static_cast<int>(WorldStats.size());
  // Rows past the new count are dropped with their items; rows that are added start without items,
  // which is why the loop below checks for null.
  StatsTable->setRowCount(count);
  for (int i = 0; i < count; ++i) {
    const TWorldStats& stats = WorldStats[static_cast<std::size_t>(i)];
    const QString cells[kStatsColumns] = {stats.Name,
                                          QString::number(stats.Bodies),
                                          QString::number(stats.Awake),
                                          QString::number(stats.Contacts),
                                          QString::number(stats.MsPerStep, 'f', 3),
                                          QString::number(stats.Steps),
                                          QString::number(stats.SimulatedSeconds, 'f', 3)};
    for (int column = 0; column < kStatsColumns; ++column) {
      QTableWidgetItem* item = StatsTable->item(i, column);
      // Items are created once and then only given new text. The table owns them, and keeping them
      // avoids replacing every cell ten times a second.
      if (item == nullptr) {
        item = new QTableWidgetItem();
        StatsTable->setItem(i, column, item);
      }
      item->setText(cells[column]);
    }
  }
}

void TWorkbench::closeEvent(QCloseEvent* Event) {
  QWidget::closeEvent(Event);
  // The close box: the host hides the window and stops what only runs while it is open.
  Host.Close();
}

void TWorkbench::RunForChosen() {
  // The same button starts and stops: while a run lasts, a click ends it and the chosen count and
  // unit are not looked at.
  if (Host.RunningFor()) {
    Host.StopRunFor();
    return;
  }
  const bool seconds = RunForUnit->currentIndex() == 1;
  Host.RunFor(RunForBox->value(), seconds);
}

void TWorkbench::ShowRunFor() {
  const bool running = Host.RunningFor();
  // What is left is shown in steps even when the run was asked for in seconds. Count and unit are
  // locked meanwhile, since changing them would not affect the run in progress.
  RunForButton->setText(running ? QStringLiteral("Stop (%1 steps left)").arg(Host.RunForLeft())
                                : QStringLiteral("Run for"));
  RunForBox->setEnabled(!running);
  RunForUnit->setEnabled(!running);
}

// Makes a group with one row of controls and an error label beneath it. The caller gets the inner
// row to fill, so the label stays on a line of its own however many controls are added.
TWorkbench::TRowGroup TWorkbench::RowGroup(const QString& Title) {
  auto* box = new QGroupBox(Title, this);
  auto* outer = new QVBoxLayout(box);
  auto* row = new QHBoxLayout();
  outer->addLayout(row);
  AddErrorLabel(box, outer);
  return {box, row};
}

QLabel* TWorkbench::AddErrorLabel(QGroupBox* Group, QBoxLayout* Layout) {
  auto* label = new QLabel(Group);
  label->setWordWrap(true);
  label->setStyleSheet(QStringLiteral("color: rgb(200, 0, 0);"));
  // Hidden labels take no room in the layout, so a group grows only while it has an error to show.
  label->setVisible(false);
  Layout->addWidget(label);
  // This pairing is how ErrorLabelOf gets from a control to its label. A group that is never
  // registered here, such as the worlds' group, has no place for errors.
  ErrorLabels.emplace_back(Group, label);
  return label;
}

QLabel* TWorkbench::ErrorLabelOf(const QWidget* Control) const {
  // Climbs from the control through its parents to the nearest registered group, and stops at the
  // window itself. The result is null for a null control or one outside every registered group.
  for (const QWidget* at = Control; at != nullptr && at != this; at = at->parentWidget()) {
    for (const auto& [group, label] : ErrorLabels) {
      if (group == at) {
        return label;
      }
    }
  }
  return nullptr;
}

QWidget* TWorkbench::ControlOf(const QString& Method) const {
  // The number is an index into the controls array below, so the two must be changed together. One
  // control stands for its whole group, because only the group's label is wanted: a failed
  // SavePicture is reported through RecordButton, which shares the label with the picture button.
  static const std::pair<const char*, int> kMethods[] = {
      {"BuildScene", 0},  {"SaveWorldAs", 0},    {"StepOnce", 1},      {"RunFor", 1},
      {"Frame", 2},       {"Select", 2},         {"Shaded", 3},        {"DebugDraw", 3},
      {"SavePicture", 4}, {"StartRecording", 4}, {"StopRecording", 4}, {"Record", 4}};
  // Not static, unlike the table above: the pointers are members of this window and would be stale
  // for a window created later.
  QWidget* const controls[] = {SceneText, StepButton, FrameButton, ShadedBox, RecordButton};
  for (const auto& [method, control] : kMethods) {
    if (Method == QLatin1String(method)) {
      return controls[control];
    }
  }
  return nullptr;
}

void TWorkbench::ShowLoggedError(const QString& Line) {
  // "TWorkbench.<Method> - <Text>"
  const QString prefix = QStringLiteral("TWorkbench.");
  // The first separator counts, so a " - " inside the message stays part of it. As the prefix
  // contains no spaces, a separator found in a matching line lies at or after the prefix's end,
  // and the length taken below cannot be negative.
  const qsizetype dash = Line.indexOf(QStringLiteral(" - "));
  if (!Line.startsWith(prefix) || dash < 0) {
    return;
  }
  // For "TWorkbench.BuildScene - no such scene" the prefix has 11 characters and the separator is
  // at 21, so 10 characters from 11 give "BuildScene" and the message starts at 24. A method that
  // ControlOf does not know is ignored here.
  if (QWidget* control = ControlOf(Line.mid(prefix.size(), dash - prefix.size()))) {
    ShowActionError(control, Line.mid(dash + 3));
  }
}

void TWorkbench::ShowActionError(QWidget* Control, const QString& Text) {
  // Does nothing for a control without an error label. Otherwise the new text replaces the old
  // one, so a group shows its latest error only, and an empty text hides the label.
  if (QLabel* label = ErrorLabelOf(Control)) {
    label->setText(Text);
    label->setVisible(!Text.isEmpty());
  }
}
