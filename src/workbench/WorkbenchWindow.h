// The workbench's window ("Test App Workbench"): the page "Bench" with the scenes, time, the
// camera, the selected body, the worlds' counts and plots, the debug drawing switches and
// pictures; the page "Compare" (ComparePanel.h); and the page "Log" (LogPage.h). Each group of
// controls asks the host (Workbench.h) to act. The pages scroll, so the window fits a small
// screen (1280 x 720) with every control within reach.
#pragma once

#include "workbench/WorldStats.h"

#include <QtCore/QSize>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QBoxLayout;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QScrollArea;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTimer;
class QToolButton;
class TComparePanel;
class TSelectedBodyPanel;
class TLogPage;
class TStagePlot;
class TStatsPlot;
class TWorkbenchHost;

class TWorkbench : public QWidget {
public:
  static constexpr int kMinSpeed = 10; // percent of real time
  static constexpr int kMaxSpeed = 400;
  // The size it first opens at, where the screen has room for it.
  static constexpr QSize kDefaultSize{470, 900};
  // The columns of the worlds' table: name, bodies, awake, contacts, ms/step, steps, time (s).
  static constexpr int kStatsColumns = 7;

  explicit TWorkbench(TWorkbenchHost& Host);
  ~TWorkbench() override;
  TWorkbench(const TWorkbench&) = delete;
  TWorkbench& operator=(const TWorkbench&) = delete;

  // Scenes
  // Shows only the scenes whose name, usage or description contains Text (any case).
  void FilterScenes(const QString& Text);
  // Builds the scene the scene box names in "BremWorld" (see TWorkbenchHost::BuildScene).
  bool BuildChosenScene();
  // The file dialogs of "Open scene file…" and "Save world as…": shown without blocking (the
  // frame goes on), each acting when a file is chosen. Saving writes the world chosen in the
  // worlds' table, else "BremWorld". Each returns its dialog, which deletes itself when closed.
  QFileDialog* ShowOpenDialog();
  QFileDialog* ShowSaveDialog();
  // The world "Save world as…" writes and the stage plot shows: the one chosen in the worlds'
  // table, else "BremWorld".
  QString WorldToSave() const;
  QString ChosenWorld() const { return WorldToSave(); }
  // Fills the "Recent" menu, the latest first (disabled when there is none).
  void ShowRecentFiles(const QStringList& Paths);

  // Time
  void SetSpeedPercent(int Percent); // clamped to kMinSpeed ... kMaxSpeed
  int SpeedPercent() const;
  // "Run for" the number and unit chosen (steps, or seconds of simulated time); again while a
  // run is under way stops it.
  void RunForChosen();
  // Shows whether a run is under way, and its steps left.
  void ShowRunFor();

  // An error of an action of the group holding Control, shown in red under the group until that
  // group's next action succeeds (empty Text clears it). The log has it too.
  void ShowActionError(QWidget* Control, const QString& Text);
  QLabel* ErrorLabelOf(const QWidget* Control) const;
  // The control whose group the workbench's messages of Method ("BuildScene", "Record", ...)
  // concern: scenes, time, camera, debug drawing or pictures; nil for others.
  QWidget* ControlOf(const QString& Method) const;
  // A warning or error line of the log: "TWorkbench.<Method> - <Text>" shows Text beside the
  // control of Method.
  void ShowLoggedError(const QString& Line);

  // Reads every world's counts from the engine, takes the step times measured since the last
  // refresh into the plot and shows it all. Runs ten times a second while the window is open.
  void RefreshStats();
  const std::vector<TWorldStats>& Stats() const { return WorldStats; }
  // The step times, measured while the host has the window open.
  TStepTimes& Times() { return StepTimes; }

  // Controls (public for the tests and for wiring further tools in). The page "Bench" holds
  // everything but the compare mode, which has the page "Compare".
  QTabWidget* Pages = nullptr;
  QScrollArea* BenchScroll = nullptr;
  TComparePanel* ComparePage = nullptr;
  TLogPage* LogPage = nullptr;
  QLineEdit* SearchBox = nullptr;
  QListWidget* SceneList = nullptr;
  QLineEdit* SceneText = nullptr;
  QPushButton* BuildButton = nullptr;
  QPushButton* OpenButton = nullptr;
  QToolButton* RecentButton = nullptr;
  QMenu* RecentMenu = nullptr;
  QPushButton* SaveButton = nullptr;
  QPushButton* PauseButton = nullptr;
  QPushButton* StepButton = nullptr;
  QSlider* SpeedSlider = nullptr;
  QSpinBox* SpeedBox = nullptr;
  QSpinBox* RunForBox = nullptr;
  QComboBox* RunForUnit = nullptr; // "steps" or "seconds"
  QPushButton* RunForButton = nullptr;
  QLabel* TimeError = nullptr;
  QPushButton* HomeButton = nullptr;
  QPushButton* FrameButton = nullptr;
  TSelectedBodyPanel* BodyPanel = nullptr;
  QLabel* SceneError = nullptr;
  QTableWidget* StatsTable = nullptr;
  TStatsPlot* PlotView = nullptr;
  // Where the steps of one world (the one chosen in the table, else "BremWorld") spend their
  // time, phase by phase; fed by the host from every step of that world while open.
  TStagePlot* StagePlotView = nullptr;
  std::u16string StagePlotWorld = u"BremWorld"; // the world it shows
  QPushButton* PictureButton = nullptr;
  QPushButton* RecordButton = nullptr;
  QLabel* RecordLabel = nullptr;
  QComboBox* RecordFormatBox = nullptr; // what Record writes: MP4 video or PNG frames
  // The debug drawing switches, kept in the settings: bounding boxes, sleeping bodies in their
  // own colour, contact points and joints, drawn over the view while the workbench is open
  // (DebugDraw.h).
  QCheckBox* BoundingBoxesBox = nullptr;
  QCheckBox* SleepingColourBox = nullptr;
  QCheckBox* ContactPointsBox = nullptr;
  QCheckBox* JointsBox = nullptr;
  // Solids lit by their faces (ShadedDrawing.h), kept in the settings.
  QCheckBox* ShadedBox = nullptr;
  QTimer* RefreshTimer = nullptr;

protected:
  void closeEvent(QCloseEvent* Event) override;

private:
  QGroupBox* ScenesGroup();
  QGroupBox* TimeGroup();
  QGroupBox* CameraGroup();
  QGroupBox* WorldsGroup();
  QGroupBox* DebugGroup();
  QGroupBox* PicturesGroup();
  QLabel* AddErrorLabel(QGroupBox* Group, QBoxLayout* Layout);
  // A group of one row of controls with its error line under it.
  struct TRowGroup {
    QGroupBox* Box;
    QHBoxLayout* Row;
  };
  TRowGroup RowGroup(const QString& Title);
  void ShowPauseState();
  void ShowStats();

  TWorkbenchHost& Host;
  std::vector<TWorldStats> WorldStats;
  std::vector<std::pair<QGroupBox*, QLabel*>> ErrorLabels;
  TStepTimes StepTimes;
};
