// The workbench's window ("Test App Workbench"): the page "Bench" with the scenes, time, the
// worlds' counts and plot, the debug drawing switches and pictures, and the page "Compare"
// (ComparePanel.h). Each group of controls asks the host (Workbench.h) to act.
#pragma once

#include "workbench/WorldStats.h"

#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <vector>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTimer;
class QToolButton;
class TComparePanel;
class TStatsPlot;
class TWorkbenchHost;

class TWorkbench : public QWidget {
public:
  static constexpr int kMinSpeed = 10; // percent of real time
  static constexpr int kMaxSpeed = 400;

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
  // The world "Save world as…" writes.
  QString WorldToSave() const;
  // Fills the "Recent" menu, the latest first (disabled when there is none).
  void ShowRecentFiles(const QStringList& Paths);

  // Time
  void SetSpeedPercent(int Percent); // clamped to kMinSpeed ... kMaxSpeed
  int SpeedPercent() const;

  // Reads every world's counts from the engine, takes the step times measured since the last
  // refresh into the plot and shows it all. Runs ten times a second while the window is open.
  void RefreshStats();
  const std::vector<TWorldStats>& Stats() const { return WorldStats; }
  // The step times, measured while the host has the window open.
  TStepTimes& Times() { return StepTimes; }

  // Controls (public for the tests and for wiring further tools in). The page "Bench" holds
  // everything but the compare mode, which has the page "Compare".
  QTabWidget* Pages = nullptr;
  TComparePanel* ComparePage = nullptr;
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
  QTableWidget* StatsTable = nullptr;
  TStatsPlot* PlotView = nullptr;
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
  QGroupBox* WorldsGroup();
  QGroupBox* DebugGroup();
  QGroupBox* PicturesGroup();
  void ShowPauseState();
  void ShowStats();

  TWorkbenchHost& Host;
  std::vector<TWorldStats> WorldStats;
  TStepTimes StepTimes;
};
