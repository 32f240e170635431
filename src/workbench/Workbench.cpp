#include "workbench/Workbench.h"

#include "GlobalUnits/OpenGL15.h"
#include "app/CommandLine.h"
#include "app/FeedbackToLog.h"
#include "app/WorldRenderer.h"
#include "engine/NewtonDebug.h"
#include "engine/NewtonImport.h"
#include "engine/NewtonStats.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Text.h"
#include "render/CameraUnit.h"
#include "scenes/SceneLibrary.h"
#include "util/Utf16Text.h"
#include "workbench/ComparePanel.h"
#include "workbench/DebugDraw.h"

#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <string>

TWorkbenchHost* GlobalWorkbench = nullptr;

namespace {

namespace gl = OpenGL15;

const char* const kSwitchKeys[TWorkbenchHost::kSwitchCount] = {
    "Workbench/BoundingBoxes", "Workbench/SleepingColour", "Workbench/ContactPoints"};
// The camera's position and direction, kept with the workbench's state.
constexpr std::array<const char*, 5> kCameraKeys = {"Camera/X", "Camera/Y", "Camera/Z",
                                                    "Camera/Pitch", "Camera/Yaw"};
const char* const kSwitchCaptions[TWorkbenchHost::kSwitchCount] = {
    "Bounding boxes", "Sleeping bodies in their own colour", "Contact points"};

// The text a scene type is first offered with: its example, else its name alone.
QString ExampleText(const scenes::TSceneType& Type) {
  return QString::fromStdString(Type.Example.empty() ? Type.Name : Type.Example);
}

// Counts the bodies a world query visits; the engine's iterator takes no context.
thread_local int CountedBodies = 0;
thread_local int CountedAwake = 0;
void CountBody(PNewtonBody Body) {
  ++CountedBodies;
  CountedAwake += NewtonBodyGetAwake(Body);
}

} // namespace

// --- options ---------------------------------------------------------------------------------

TWorkbenchOptions TWorkbenchOptions::FromCommandLine(const TCommandLine& CommandLine) {
  return TWorkbenchOptions{.OpenAtStart = CommandLine.Workbench,
                           .ResetSettings = CommandLine.ResetSettings};
}

// --- the window ------------------------------------------------------------------------------

TWorkbench::TWorkbench(TWorkbenchHost& Host) : Host(Host) {
  BuildComponents();
  Clock.start();
  LastMark = std::chrono::steady_clock::now();
}

TWorkbench::~TWorkbench() = default;

void TWorkbench::BuildComponents() {
  setWindowTitle(QStringLiteral("Test App Workbench"));
  // Closing it never ends the application; the main window does.
  setAttribute(Qt::WA_QuitOnClose, false);
  resize(460, 760);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(4, 4, 4, 4);
  Pages = new QTabWidget(this);
  outer->addWidget(Pages);
  auto* benchPage = new QWidget(Pages);
  auto* layout = new QVBoxLayout(benchPage);

  // Scenes
  auto* scenesBox = new QGroupBox(QStringLiteral("Scenes"), this);
  auto* scenesLayout = new QVBoxLayout(scenesBox);
  SearchBox = new QLineEdit(scenesBox);
  SearchBox->setPlaceholderText(QStringLiteral("Search scenes"));
  SearchBox->setClearButtonEnabled(true);
  SceneList = new QListWidget(scenesBox);
  for (const scenes::TSceneType& type : scenes::SceneTypes()) {
    auto* item = new QListWidgetItem(QString::fromStdString(type.Usage) + QStringLiteral(" — ") +
                                         QString::fromStdString(type.Description),
                                     SceneList);
    item->setData(Qt::UserRole, ExampleText(type));
    item->setToolTip(QString::fromStdString(type.Description));
  }
  SceneList->setMinimumHeight(110);
  auto* sceneRow = new QHBoxLayout();
  SceneText = new QLineEdit(Host.SceneText(), scenesBox);
  SceneText->setToolTip(QStringLiteral("The scene and its parameters, e.g. pile:200"));
  BuildButton = new QPushButton(QStringLiteral("Build in BremWorld"), scenesBox);
  sceneRow->addWidget(SceneText, 1);
  sceneRow->addWidget(BuildButton);
  scenesLayout->addWidget(SearchBox);
  scenesLayout->addWidget(SceneList);
  scenesLayout->addLayout(sceneRow);
  layout->addWidget(scenesBox);

  connect(SearchBox, &QLineEdit::textChanged, this,
          [this](const QString& text) { FilterScenes(text); });
  connect(SceneList, &QListWidget::currentItemChanged, this,
          [this](QListWidgetItem* item, QListWidgetItem*) {
            if (item != nullptr) {
              SceneText->setText(item->data(Qt::UserRole).toString());
            }
          });
  connect(SceneList, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    SceneText->setText(item->data(Qt::UserRole).toString());
    BuildChosenScene();
  });
  connect(BuildButton, &QPushButton::clicked, this, [this] { BuildChosenScene(); });
  connect(SceneText, &QLineEdit::returnPressed, this, [this] { BuildChosenScene(); });

  // Time
  auto* timeBox = new QGroupBox(QStringLiteral("Time"), this);
  auto* timeLayout = new QHBoxLayout(timeBox);
  PauseButton = new QPushButton(timeBox);
  StepButton = new QPushButton(QStringLiteral("Step"), timeBox);
  StepButton->setToolTip(QStringLiteral("One engine step of every active world (while paused)"));
  SpeedSlider = new QSlider(Qt::Horizontal, timeBox);
  SpeedSlider->setRange(kMinSpeed, kMaxSpeed);
  SpeedBox = new QSpinBox(timeBox);
  SpeedBox->setRange(kMinSpeed, kMaxSpeed);
  SpeedBox->setSuffix(QStringLiteral(" %"));
  SpeedBox->setToolTip(QStringLiteral("Speed in percent of real time"));
  SpeedSlider->setValue(Host.SpeedPercent());
  SpeedBox->setValue(Host.SpeedPercent());
  timeLayout->addWidget(PauseButton);
  timeLayout->addWidget(StepButton);
  timeLayout->addWidget(new QLabel(QStringLiteral("Speed"), timeBox));
  timeLayout->addWidget(SpeedSlider, 1);
  timeLayout->addWidget(SpeedBox);
  layout->addWidget(timeBox);
  connect(PauseButton, &QPushButton::clicked, this, [this] {
    Host.Form().PauseButtonClick();
    ShowPauseState();
  });
  connect(StepButton, &QPushButton::clicked, this, [this] { Host.StepOnce(); });
  connect(SpeedSlider, &QSlider::valueChanged, this, [this](int value) { SetSpeedPercent(value); });
  connect(SpeedBox, &QSpinBox::valueChanged, this, [this](int value) { SetSpeedPercent(value); });

  // Inside the worlds
  auto* worldsBox = new QGroupBox(QStringLiteral("Worlds"), this);
  auto* worldsLayout = new QVBoxLayout(worldsBox);
  StatsTable = new QTableWidget(0, 5, worldsBox);
  StatsTable->setHorizontalHeaderLabels({QStringLiteral("World"), QStringLiteral("Bodies"),
                                         QStringLiteral("Awake"), QStringLiteral("Contacts"),
                                         QStringLiteral("ms/step")});
  StatsTable->verticalHeader()->setVisible(false);
  StatsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  StatsTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  StatsTable->setFixedHeight(110);
  Chart = new QChart();
  Chart->setTitle(QStringLiteral("ms per step, last 10 s"));
  Chart->legend()->setAlignment(Qt::AlignBottom);
  TimeAxis = new QValueAxis(Chart);
  TimeAxis->setTitleText(QStringLiteral("s"));
  TimeAxis->setRange(-kPlotSeconds, 0.0);
  MsAxis = new QValueAxis(Chart);
  MsAxis->setTitleText(QStringLiteral("ms"));
  MsAxis->setRange(0.0, 1.0);
  Chart->addAxis(TimeAxis, Qt::AlignBottom);
  Chart->addAxis(MsAxis, Qt::AlignLeft);
  PlotView = new QChartView(Chart, worldsBox); // takes the chart
  PlotView->setRenderHint(QPainter::Antialiasing);
  PlotView->setMinimumHeight(220);
  worldsLayout->addWidget(StatsTable);
  worldsLayout->addWidget(PlotView, 1);
  layout->addWidget(worldsBox, 1);

  // Debug drawing: the switches are kept; what they draw comes with the debug drawing unit.
  auto* debugBox = new QGroupBox(QStringLiteral("Debug drawing"), this);
  auto* debugLayout = new QVBoxLayout(debugBox);
  QCheckBox** boxes[TWorkbenchHost::kSwitchCount] = {&BoundingBoxesBox, &SleepingColourBox,
                                                     &ContactPointsBox};
  for (int i = 0; i < TWorkbenchHost::kSwitchCount; ++i) {
    *boxes[i] = new QCheckBox(QString::fromLatin1(kSwitchCaptions[i]), debugBox);
    (*boxes[i])->setChecked(Host.Switch(i));
    debugLayout->addWidget(*boxes[i]);
    connect(*boxes[i], &QCheckBox::toggled, this, [this, i](bool on) { Host.SetSwitch(i, on); });
  }
  layout->addWidget(debugBox);

  // Pictures
  auto* picturesBox = new QGroupBox(QStringLiteral("Pictures"), this);
  auto* picturesLayout = new QHBoxLayout(picturesBox);
  PictureButton = new QPushButton(QStringLiteral("Save picture (Ctrl+P)"), picturesBox);
  RecordButton = new QPushButton(QStringLiteral("Record"), picturesBox);
  RecordLabel = new QLabel(QStringLiteral("Frames: 0"), picturesBox);
  picturesLayout->addWidget(PictureButton);
  picturesLayout->addWidget(RecordButton);
  picturesLayout->addWidget(RecordLabel, 1);
  layout->addWidget(picturesBox);
  connect(PictureButton, &QPushButton::clicked, this, [this] { Host.RequestPicture(); });
  connect(RecordButton, &QPushButton::clicked, this, [this] {
    if (Host.Recording()) {
      Host.StopRecording();
    } else {
      Host.StartRecording();
    }
  });

  Pages->addTab(benchPage, QStringLiteral("Bench"));
  ComparePage = new TComparePanel(Host, Pages);
  Pages->addTab(ComparePage, QStringLiteral("Compare"));

  RefreshTimer = new QTimer(this);
  RefreshTimer->setInterval(100);
  connect(RefreshTimer, &QTimer::timeout, this, [this] { RefreshStats(); });
  ShowPauseState();
}

void TWorkbench::FilterScenes(const QString& Text) {
  for (int i = 0; i < SceneList->count(); ++i) {
    QListWidgetItem* item = SceneList->item(i);
    item->setHidden(!item->text().contains(Text, Qt::CaseInsensitive));
  }
}

bool TWorkbench::BuildChosenScene() {
  return Host.BuildScene(SceneText->text());
}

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
  const bool running = GlobalNewton != nullptr && GlobalNewton->Running == 1;
  PauseButton->setText(running ? QStringLiteral("Pause") : QStringLiteral("Resume"));
  StepButton->setEnabled(GlobalNewton != nullptr && !running);
  RecordButton->setText(Host.Recording() ? QStringLiteral("Stop recording")
                                         : QStringLiteral("Record"));
  RecordLabel->setText(QStringLiteral("Frames: %1").arg(Host.RecordedFrames()));
}

void TWorkbench::MarkStepStart() {
  LastMark = std::chrono::steady_clock::now();
}

void TWorkbench::StepFinished(std::int32_t WorldIndex) {
  // Measured from the previous step's end, or from the mark before the manager's update: the
  // worlds are stepped one after the other.
  const auto now = std::chrono::steady_clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - LastMark).count();
  LastMark = now;
  if (WorldIndex >= 0 && static_cast<std::size_t>(WorldIndex) < kMaxWorlds) {
    PendingMs[static_cast<std::size_t>(WorldIndex)] += ms;
    ++PendingSteps[static_cast<std::size_t>(WorldIndex)];
  }
}

void TWorkbench::RefreshStats() {
  ShowPauseState();
  const int count = GlobalNewton != nullptr ? std::max(0, GlobalNewton->WorldCount()) : 0;
  WorldStats.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    TWorldStats& stats = WorldStats[static_cast<std::size_t>(i)];
    const TNewtonWorld* world = GlobalNewton->GetWorld(static_cast<std::uint32_t>(i));
    stats.Bodies = stats.Awake = stats.Contacts = 0;
    if (world == nullptr) {
      stats.Name.clear();
      continue;
    }
    stats.Name = QString::fromStdU16String(std::u16string(world->Name.view()));
    if (world->EngineWorld != nullptr) {
      try {
        const double inf = std::numeric_limits<double>::infinity();
        const double low[3] = {-inf, -inf, -inf};
        const double high[3] = {inf, inf, inf};
        CountedBodies = CountedAwake = 0;
        NewtonWorldForEachBodyInAABBDo(world->EngineWorld, low, high, &CountBody);
        stats.Bodies = CountedBodies;
        stats.Awake = CountedAwake;
        stats.Contacts = NewtonWorldGetContactCount(world->EngineWorld);
      } catch (...) {
        // A world the engine refuses to be asked about right now shows nothing.
      }
    }
    if (static_cast<std::size_t>(i) < kMaxWorlds && PendingSteps[static_cast<std::size_t>(i)] > 0) {
      stats.MsPerStep =
          PendingMs[static_cast<std::size_t>(i)] / PendingSteps[static_cast<std::size_t>(i)];
      if (History.size() < static_cast<std::size_t>(count)) {
        History.resize(static_cast<std::size_t>(count));
      }
      History[static_cast<std::size_t>(i)].emplace_back(Clock.elapsed() / 1000.0, stats.MsPerStep);
    }
  }
  PendingMs.fill(0.0);
  PendingSteps.fill(0);

  StatsTable->setRowCount(count);
  for (int i = 0; i < count; ++i) {
    const TWorldStats& stats = WorldStats[static_cast<std::size_t>(i)];
    const QString cells[5] = {stats.Name, QString::number(stats.Bodies),
                              QString::number(stats.Awake), QString::number(stats.Contacts),
                              QString::number(stats.MsPerStep, 'f', 3)};
    for (int column = 0; column < 5; ++column) {
      QTableWidgetItem* item = StatsTable->item(i, column);
      if (item == nullptr) {
        item = new QTableWidgetItem();
        StatsTable->setItem(i, column, item);
      }
      item->setText(cells[column]);
    }
  }
  PruneAndPlot(Clock.elapsed() / 1000.0);
  ComparePage->Refresh();
}

void TWorkbench::PruneAndPlot(double Now) {
  if (History.size() < WorldStats.size()) {
    History.resize(WorldStats.size());
  }
  while (Series.size() < WorldStats.size()) {
    auto* series = new QLineSeries(Chart);
    Chart->addSeries(series);
    series->attachAxis(TimeAxis);
    series->attachAxis(MsAxis);
    Series.push_back(series);
  }
  double top = 0.0;
  for (std::size_t i = 0; i < Series.size(); ++i) {
    std::deque<QPointF>& points = History[i];
    while (!points.empty() && points.front().x() < Now - kPlotSeconds) {
      points.pop_front();
    }
    QList<QPointF> shown;
    shown.reserve(static_cast<qsizetype>(points.size()));
    for (const QPointF& point : points) {
      shown.append(QPointF(point.x() - Now, point.y()));
      top = std::max(top, point.y());
    }
    Series[i]->replace(shown);
    Series[i]->setName(i < WorldStats.size() ? WorldStats[i].Name : QString());
  }
  MsAxis->setRange(0.0, top > 0.0 ? top * 1.2 : 1.0);
}

void TWorkbench::closeEvent(QCloseEvent* Event) {
  QWidget::closeEvent(Event);
  // The close box: the host hides the window and stops what only runs while it is open.
  Host.Close();
}

// --- the host --------------------------------------------------------------------------------

TWorkbenchHost::TWorkbenchHost(TFrmMain& Form, const TWorkbenchOptions& Options) : MainForm(Form) {
  GlobalWorkbench = this;
  QCoreApplication::instance()->installEventFilter(this);
  LoadSettings(Options.ResetSettings);
  const QSettings settings;
  if (Options.OpenAtStart || settings.value(QStringLiteral("Workbench/Open"), false).toBool()) {
    // The camera is part of the workbench's state: it comes back with the workbench alone, so
    // the main window by itself always starts at its own camera.
    RestoreCamera();
    Open();
    if (Scene != QStringLiteral("demo")) {
      BuildScene(Scene);
    }
  }
}

TWorkbenchHost::~TWorkbenchHost() {
  Closing = true;
  if (QCoreApplication::instance() != nullptr) {
    QCoreApplication::instance()->removeEventFilter(this);
  }
  StopRecording();
  StopCompare();
  WatchWorlds(false);
  MainForm.FrameHook = nullptr;
  MainForm.FrameHookContext = nullptr;
  MainForm.SimulationSpeed = 1.0;
  if (IsOpen()) {
    SaveCamera(); // the run ends with the workbench open
  }
  Bench.reset();
  GlobalWorkbench = nullptr;
}

void TWorkbenchHost::Open() {
  if (!Bench) {
    Bench = std::make_unique<TWorkbench>(*this);
    // Beside the main window, kept on its screen.
    QPoint at(MainForm.frameGeometry().right() + 8, MainForm.frameGeometry().top());
    if (const QScreen* screen = MainForm.screen()) {
      const QRect room = screen->availableGeometry();
      at.setX(std::max(room.left(), std::min(at.x(), room.right() + 1 - Bench->width())));
      at.setY(std::max(room.top(), std::min(at.y(), room.bottom() + 1 - Bench->height())));
    }
    Bench->move(at);
  }
  if (!Bench->isVisible()) {
    Bench->show();
  }
  MainForm.SimulationSpeed = Speed / 100.0;
  WatchWorlds(true);
  UpdateHook();
  Bench->RefreshTimer->start();
  Bench->RefreshStats();
  if (!Closing) {
    SaveSetting(QStringLiteral("Workbench/Open"), true);
  }
}

void TWorkbenchHost::Close() {
  const bool wasOpen = IsOpen();
  Release();
  StopCompare();
  if (Bench != nullptr) {
    Bench->RefreshTimer->stop();
    if (Bench->isVisible()) {
      Bench->hide();
    }
  }
  StopRecording();
  WatchWorlds(false);
  MainForm.SimulationSpeed = 1.0;
  UpdateHook();
  if (wasOpen) {
    SaveCamera(); // also when the run ends and the toolkit closes the workbench
  }
  if (!Closing) {
    SaveSetting(QStringLiteral("Workbench/Open"), false);
  }
}

void TWorkbenchHost::Toggle() {
  if (IsOpen()) {
    Close();
  } else {
    Open();
  }
}

bool TWorkbenchHost::BuildScene(const QString& Text) {
  if (GlobalNewton == nullptr) {
    return false;
  }
  const std::string text = Text.trimmed().toStdString();
  if (text == "demo") {
    MainForm.ResetButtonClick();
  } else {
    std::string error;
    const std::optional<scenes::TScene> scene = scenes::MakeScene(text, error);
    if (!scene) {
      Report(u"BuildScene", QString::fromStdString(error), flWarning);
      return false;
    }
    TNewtonWorld* world = GlobalNewton->FindWorld(u"BremWorld");
    if (world == nullptr) {
      Report(u"BuildScene", QStringLiteral("No world named \"BremWorld\""), flWarning);
      return false;
    }
    try {
      scenes::BuildScene(*scene, *world);
      scenes::FreeWorldObjects(u"BremWorld2");
      scenes::FreeWorldObjects(u"BremWorld3");
    } catch (...) {
      Report(u"BuildScene",
             QStringLiteral("Build failed. Error: ") +
                 QString::fromStdU16String(CurrentErrorText()),
             flError);
      return false;
    }
  }
  Scene = QString::fromStdString(text);
  if (Bench != nullptr && Bench->SceneText->text() != Scene) {
    Bench->SceneText->setText(Scene);
  }
  SaveSetting(QStringLiteral("Workbench/Scene"), Scene);
  return true;
}

bool TWorkbenchHost::StepOnce() {
  if (GlobalNewton == nullptr || GlobalNewton->Running == 1) {
    return false;
  }
  const std::int32_t count = GlobalNewton->WorldCount();
  for (std::int32_t i = 0; i < count; ++i) {
    TNewtonWorld* world = GlobalNewton->GetWorld(static_cast<std::uint32_t>(i));
    if (world == nullptr || world->Active == 0 || !(world->StepTime > 0.0)) {
      continue;
    }
    // With an empty accumulator, one StepTime's worth is exactly one step.
    const double kept = world->Accumulator;
    world->Accumulator = 0.0;
    if (Bench != nullptr) {
      Bench->MarkStepStart();
    }
    try {
      world->Update(world->StepTime);
    } catch (...) {
      Report(u"StepOnce",
             QStringLiteral("Step failed. Error: ") + QString::fromStdU16String(CurrentErrorText()),
             flError);
    }
    // The step may have destroyed the world.
    if (GlobalNewton != nullptr && GlobalNewton->GetWorld(static_cast<std::uint32_t>(i)) == world) {
      world->Accumulator = kept;
    }
    if (GlobalNewton == nullptr) {
      break;
    }
  }
  if (Compare != nullptr) {
    Compare->Collect();
  }
  return true;
}

void TWorkbenchHost::SetSpeedPercent(int Percent) {
  Speed = std::clamp(Percent, TWorkbench::kMinSpeed, TWorkbench::kMaxSpeed);
  if (IsOpen()) {
    MainForm.SimulationSpeed = Speed / 100.0;
  }
  if (Bench != nullptr && Bench->SpeedPercent() != Speed) {
    Bench->SetSpeedPercent(Speed);
  }
  SaveSetting(QStringLiteral("Workbench/Speed"), Speed);
}

void TWorkbenchHost::SetSwitch(int Index, bool On) {
  if (Index < 0 || Index >= kSwitchCount) {
    return;
  }
  Switches[static_cast<std::size_t>(Index)] = On;
  SaveSetting(QString::fromLatin1(kSwitchKeys[Index]), On);
}

bool TWorkbenchHost::Switch(int Index) const {
  return Index >= 0 && Index < kSwitchCount && Switches[static_cast<std::size_t>(Index)];
}

QString TWorkbenchHost::PicturesFolder() const {
  if (!PicturesOverride.isEmpty()) {
    return PicturesOverride;
  }
  QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (folder.isEmpty()) {
    folder = QDir::homePath();
  }
  return folder;
}

void TWorkbenchHost::RequestPicture() {
  PictureRequested = true;
  UpdateHook();
}

void TWorkbenchHost::StartRecording() {
  if (IsRecording) {
    return;
  }
  const QString base = PicturesFolder() + QStringLiteral("/testapp-recording-") +
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString folder = base;
  for (int n = 2; QFileInfo::exists(folder); ++n) {
    folder = base + QStringLiteral("-%1").arg(n);
  }
  if (!QDir().mkpath(folder)) {
    Report(u"StartRecording", QStringLiteral("Could not create the folder \"%1\"").arg(folder),
           flError);
    return;
  }
  RecordFolder = folder;
  FramesRecorded = 0;
  IsRecording = true;
  Report(u"StartRecording", QStringLiteral("Recording every frame into \"%1\"").arg(folder),
         flInfo);
  UpdateHook();
  if (Bench != nullptr) {
    Bench->RefreshStats();
  }
}

void TWorkbenchHost::StopRecording() {
  if (!IsRecording) {
    return;
  }
  IsRecording = false;
  Report(u"StopRecording",
         QStringLiteral("Recorded %1 frames into \"%2\"").arg(FramesRecorded).arg(RecordFolder),
         flInfo);
  UpdateHook();
  if (Bench != nullptr && !Closing) {
    Bench->RefreshStats();
  }
}

bool TWorkbenchHost::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == &MainForm && Event->type() == QEvent::Close) {
    // The run ends: the workbench closed after it (the toolkit closes every window as it quits)
    // stays noted as open.
    Closing = true;
  }
  if (Watched == MainForm.OGLPanel) {
    const QEvent::Type type = Event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove ||
        type == QEvent::MouseButtonRelease) {
      const auto* mouse = static_cast<const QMouseEvent*>(Event);
      if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
        if (PressAt(mouse->position())) {
          return true;
        }
      } else if (type == QEvent::MouseMove && Grab.Holding()) {
        DragTo(mouse->position());
      } else if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton &&
                 Grab.Holding()) {
        Release();
        return true;
      }
    }
  }
  if (Event->type() == QEvent::KeyPress && Watched->isWidgetType()) {
    const QWidget* window = static_cast<QWidget*>(Watched)->window();
    if (window == &MainForm || (Bench != nullptr && window == Bench.get())) {
      const auto* key = static_cast<const QKeyEvent*>(Event);
      const Qt::KeyboardModifiers modifiers =
          key->modifiers() &
          (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
      if (key->key() == Qt::Key_F2 && modifiers == Qt::NoModifier) {
        if (!key->isAutoRepeat()) {
          Toggle();
        }
        return true;
      }
      if (key->key() == Qt::Key_P && modifiers == Qt::ControlModifier) {
        if (!key->isAutoRepeat()) {
          RequestPicture();
        }
        return true;
      }
    }
  }
  return QObject::eventFilter(Watched, Event);
}

void TWorkbenchHost::UpdateHook() {
  const bool wanted = IsOpen() || PictureRequested || IsRecording;
  MainForm.FrameHook = wanted ? &FrameHookProc : nullptr;
  MainForm.FrameHookContext = wanted ? this : nullptr;
}

void TWorkbenchHost::WatchWorlds(bool On) {
  if (GlobalNewton == nullptr) {
    return;
  }
  const std::int32_t count = GlobalNewton->WorldCount();
  for (std::int32_t i = 0; i < count; ++i) {
    TNewtonWorld* world = GlobalNewton->GetWorld(static_cast<std::uint32_t>(i));
    if (world == nullptr) {
      continue;
    }
    if (On && world->StepObserver == nullptr) {
      world->StepObserver = &StepObserverProc;
      world->StepObserverContext = this;
    } else if (!On && world->StepObserver == &StepObserverProc &&
               world->StepObserverContext == this) {
      world->StepObserver = nullptr;
      world->StepObserverContext = nullptr;
    }
  }
}

void TWorkbenchHost::StepObserverProc(TNewtonWorld& World, void* Context) {
  auto* host = static_cast<TWorkbenchHost*>(Context);
  if (host->Bench != nullptr) {
    host->Bench->StepFinished(World.Index);
  }
  if (host->Grab.Holding() && World.EngineWorld == host->GrabWorld) {
    host->UpdateGrab(); // for the world's next step
  }
  if (host->Compare != nullptr) {
    host->Compare->StepTaken(World);
  }
}

void TWorkbenchHost::DrawCompareProc(void* Context) {
  auto* host = static_cast<TWorkbenchHost*>(Context);
  if (host->Compare == nullptr || !host->Compare->Valid()) {
    RenderWorlds(); // the variants are gone with their manager: the worlds there are
    return;
  }
  try {
    const TDebugDrawSwitches switches{host->Switches[kBoundingBoxes],
                                      host->Switches[kSleepingColour],
                                      host->Switches[kContactPoints]};
    host->Compare->Draw(switches);
  } catch (...) {
    host->Report(u"Compare",
                 QStringLiteral("Drawing failed. Error: ") +
                     QString::fromStdU16String(CurrentErrorText()),
                 flError);
  }
}

bool TWorkbenchHost::StartCompare(const TCompareSetup& Setup, QString& Error) {
  if (!IsOpen()) {
    Error = QStringLiteral("Open the workbench to compare");
    Report(u"Compare", Error, flWarning);
    return false;
  }
  Release();
  StopCompare();
  std::unique_ptr<TCompareMode> comparison = TCompareMode::Start(Setup, Error);
  if (comparison == nullptr) {
    Report(u"Compare", Error, flWarning);
    return false;
  }
  Compare = std::move(comparison);
  Compare->View = CompareView;
  ++CompareCount;
  WatchWorlds(true); // the variants' steps are measured and compared
  MainForm.DrawWorlds = &DrawCompareProc;
  MainForm.DrawWorldsContext = this;
  Report(u"Compare",
         QStringLiteral("Comparing %1 variants of \"%2\"")
             .arg(Compare->Count())
             .arg(Compare->Setup().Scene),
         flInfo);
  return true;
}

void TWorkbenchHost::StopCompare() {
  if (Compare == nullptr) {
    return;
  }
  MainForm.DrawWorlds = nullptr;
  MainForm.DrawWorldsContext = nullptr;
  Compare.reset(); // destroys the variants' worlds, with the manager's messages
}

void TWorkbenchHost::SetCompareView(TCompareView View) {
  CompareView = View;
  if (Compare != nullptr) {
    Compare->View = View;
  }
  if (Bench != nullptr) {
    Bench->ComparePage->TilesButton->setChecked(View == TCompareView::Tiles);
    Bench->ComparePage->OverlayButton->setChecked(View == TCompareView::Overlay);
  }
}

TPointerRay TWorkbenchHost::RayAt(QPointF At) const {
  const QWindow* panel = MainForm.OGLPanel;
  return PointerRay(GlobalCamera, At.x(), At.y(), panel->width(), panel->height());
}

void TWorkbenchHost::UpdateGrab() {
  try {
    if (!Grab.Update(RayAt(GrabPointer))) {
      GrabWorld = nullptr; // the body went away
    }
  } catch (const std::exception&) {
    Grab.Release();
    GrabWorld = nullptr;
  }
}

bool TWorkbenchHost::PressAt(QPointF At) {
  if (!IsOpen() || MainForm.MouseLook != 0 || GlobalNewton == nullptr || Compare != nullptr) {
    return false;
  }
  Release();
  // The nearest body under the pointer, whichever world of the view it is in.
  const TPointerRay ray = RayAt(At);
  PNewtonWorld nearest = nullptr;
  double nearestDistance = std::numeric_limits<double>::infinity();
  try {
    for (std::int32_t i = 0; i < GlobalNewton->WorldCount(); ++i) {
      const TNewtonWorld* world = GlobalNewton->GetWorld(static_cast<std::uint32_t>(i));
      if (world == nullptr || world->EngineWorld == nullptr) {
        continue;
      }
      NewtonRayHit hit{};
      NewtonWorldRayCast(world->EngineWorld, &ray.Origin.x, &ray.Direction.x,
                         std::numeric_limits<double>::infinity(), 0, &hit);
      if (hit.Body != nullptr && hit.Distance < nearestDistance) {
        nearest = world->EngineWorld;
        nearestDistance = hit.Distance;
      }
    }
    if (nearest == nullptr || !Grab.Grab(nearest, ray)) {
      return false; // nothing there, or a static body in front
    }
  } catch (const std::exception& error) {
    Report(u"Grab", QStringLiteral("Grab failed. Error: ") + QString::fromUtf8(error.what()),
           flError);
    return false;
  }
  GrabWorld = nearest;
  GrabPointer = At;
  UpdateGrab();
  return true;
}

void TWorkbenchHost::DragTo(QPointF At) {
  GrabPointer = At;
}

void TWorkbenchHost::Release() {
  try {
    Grab.Release();
  } catch (const std::exception&) {
  }
  GrabWorld = nullptr;
}

void TWorkbenchHost::FrameHookProc(void* Context, TFrmMain::TFramePoint Point) {
  auto* host = static_cast<TWorkbenchHost*>(Context);
  if (Point == TFrmMain::fpBeforePhysics) {
    if (host->Grab.Holding()) {
      host->UpdateGrab(); // the pointer's latest ray for this frame's steps
    }
    if (host->Bench != nullptr) {
      host->Bench->MarkStepStart();
    }
    if (host->Compare != nullptr) {
      host->Compare->Collect(); // steps of a frame that was not drawn
    }
    return;
  }
  if (host->IsOpen() && host->Compare == nullptr) {
    const TDebugDrawSwitches switches{host->Switches[kBoundingBoxes],
                                      host->Switches[kSleepingColour],
                                      host->Switches[kContactPoints]};
    if (switches.Bounds || switches.Sleeping || switches.Contacts) {
      try {
        DebugDrawWorlds(switches);
      } catch (const std::exception& error) {
        host->Report(u"DebugDraw",
                     QStringLiteral("Drawing failed. Error: ") + QString::fromUtf8(error.what()),
                     flError);
      }
    }
  }
  if (!host->PictureRequested && !host->IsRecording) {
    return;
  }
  try {
    const QImage view = host->ReadView();
    if (host->PictureRequested) {
      host->PictureRequested = false;
      const QString base =
          host->PicturesFolder() + QStringLiteral("/testapp-") +
          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
      QString path = base + QStringLiteral(".png");
      for (int n = 2; QFileInfo::exists(path); ++n) {
        path = base + QStringLiteral("-%1.png").arg(n);
      }
      if (QDir().mkpath(host->PicturesFolder()) && !view.isNull() && view.save(path, "PNG")) {
        host->LastPicturePath = path;
        host->Report(u"SavePicture", QStringLiteral("Saved the view as \"%1\"").arg(path), flInfo);
      } else {
        host->Report(u"SavePicture", QStringLiteral("Could not save the view as \"%1\"").arg(path),
                     flError);
      }
    }
    if (host->IsRecording) {
      const QString path =
          host->RecordFolder +
          QStringLiteral("/frame-%1.png").arg(host->FramesRecorded + 1, 6, 10, QLatin1Char('0'));
      if (!view.isNull() && view.save(path, "PNG")) {
        ++host->FramesRecorded;
      } else {
        host->Report(u"Record",
                     QStringLiteral("Could not save \"%1\"; recording stopped").arg(path), flError);
        host->IsRecording = false;
      }
    }
  } catch (...) {
    host->PictureRequested = false;
    host->IsRecording = false;
    host->Report(u"SavePicture",
                 QStringLiteral("Failed. Error: ") + QString::fromStdU16String(CurrentErrorText()),
                 flError);
  }
  host->UpdateHook();
}

QImage TWorkbenchHost::ReadView() const {
  GLint viewport[4] = {};
  gl::CallGL(gl::glGetIntegerv, GL_VIEWPORT, viewport);
  if (viewport[2] <= 0 || viewport[3] <= 0) {
    return QImage();
  }
  // Rows of RGBA are 4-byte aligned, as GL packs them by default; GL's first row is the bottom.
  QImage image(viewport[2], viewport[3], QImage::Format_RGBX8888);
  // Pixels the window does not own right now (covered by another window) are left as they are
  // by the read: black, as the view is cleared.
  image.fill(Qt::black);
  gl::CallGL(gl::glReadPixels, viewport[0], viewport[1], viewport[2], viewport[3], GL_RGBA,
             GL_UNSIGNED_BYTE, static_cast<void*>(image.bits()));
  image.mirror(false, true);
  return image;
}

void TWorkbenchHost::Report(const char16_t* Method, const QString& Text, std::uint8_t Level) const {
  SendFeedback(&FeedbackToLog, u"TWorkbench", Method, Text.toStdU16String(), Level);
}

void TWorkbenchHost::SaveSetting(const QString& Key, const QVariant& Value) const {
  QSettings settings;
  settings.setValue(Key, Value);
}

void TWorkbenchHost::LoadSettings(bool Reset) {
  QSettings settings;
  if (Reset) {
    settings.clear();
  }
  Scene = settings.value(QStringLiteral("Workbench/Scene"), QStringLiteral("demo")).toString();
  bool ok = false;
  const int speed = settings.value(QStringLiteral("Workbench/Speed"), 100).toInt(&ok);
  Speed = ok ? std::clamp(speed, TWorkbench::kMinSpeed, TWorkbench::kMaxSpeed) : 100;
  for (int i = 0; i < kSwitchCount; ++i) {
    Switches[static_cast<std::size_t>(i)] =
        settings.value(QString::fromLatin1(kSwitchKeys[i]), false).toBool();
  }
}

void TWorkbenchHost::RestoreCamera() {
  // Only a complete set of finite numbers is taken.
  const QSettings settings;
  std::array<double, kCameraKeys.size()> values{};
  for (std::size_t i = 0; i < kCameraKeys.size(); ++i) {
    const QVariant value = settings.value(QString::fromLatin1(kCameraKeys[i]));
    bool ok = false;
    values[i] = value.toDouble(&ok);
    if (!value.isValid() || !ok || !std::isfinite(values[i])) {
      return;
    }
  }
  GlobalCamera.Position = Vector3(values[0], values[1], values[2]);
  GlobalCamera.Pitch = static_cast<float>(std::clamp(values[3], -90.0, 90.0));
  GlobalCamera.Yaw = static_cast<float>(values[4]);
}

void TWorkbenchHost::SaveCamera() const {
  const std::array<double, kCameraKeys.size()> values = {
      GlobalCamera.Position.x, GlobalCamera.Position.y, GlobalCamera.Position.z, GlobalCamera.Pitch,
      GlobalCamera.Yaw};
  QSettings settings;
  for (std::size_t i = 0; i < kCameraKeys.size(); ++i) {
    settings.setValue(QString::fromLatin1(kCameraKeys[i]), values[i]);
  }
}
