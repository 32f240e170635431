// The workbench: a second top-level window beside the main one ("Test App Workbench") for
// looking into the simulation. It offers the scene library's scenes, pause, single step and a
// speed control, each world's counts and step times with a plot of the last 10 s, pictures of
// the view (Ctrl+P, and recording every frame), and keeps its state between runs.
//
// TWorkbenchHost sits beside the main window for the whole run: it opens and closes the
// workbench (F2 in either window, or --workbench at start), saves pictures (Ctrl+P in either
// window) and keeps the settings. While the workbench is closed and no picture is pending,
// the main window's frame runs exactly as without it: no frame hook, no step observers, real
// time.
#pragma once

#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "app/FormMain.h"
#include "workbench/CompareMode.h"
#include "workbench/Grab.h"

class QChart;
class QChartView;
class QCheckBox;
class QLabel;
class QLineEdit;
class QLineSeries;
class QListWidget;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTimer;
class QValueAxis;
class TComparePanel;
class TNewtonWorld;
class TWorkbenchHost;

// What the workbench counts in one world.
struct TWorldStats {
  QString Name;
  int Bodies = 0;         // the engine's bodies of the world
  int Awake = 0;          // of which dynamic and awake
  int Contacts = 0;       // the contact points of the last step
  double MsPerStep = 0.0; // mean over the steps since the previous refresh; kept when none
};

class TWorkbench : public QWidget {
public:
  static constexpr int kMinSpeed = 10; // percent of real time
  static constexpr int kMaxSpeed = 400;
  static constexpr double kPlotSeconds = 10.0;

  explicit TWorkbench(TWorkbenchHost& Host);
  ~TWorkbench() override;
  TWorkbench(const TWorkbench&) = delete;
  TWorkbench& operator=(const TWorkbench&) = delete;

  // Scenes
  // Shows only the scenes whose name, usage or description contains Text (any case).
  void FilterScenes(const QString& Text);
  // Builds the scene the scene box names in "BremWorld" (see TWorkbenchHost::BuildScene).
  bool BuildChosenScene();

  // Time
  void SetSpeedPercent(int Percent); // clamped to kMinSpeed ... kMaxSpeed
  int SpeedPercent() const;

  // Reads every world's counts from the engine, takes the step times measured since the last
  // refresh into the plot and shows it all. Runs ten times a second while the window is open.
  void RefreshStats();
  const std::vector<TWorldStats>& Stats() const { return WorldStats; }

  // Controls (public for the tests and for wiring further tools in). The page "Bench" holds
  // everything but the compare mode, which has the page "Compare".
  QTabWidget* Pages = nullptr;
  TComparePanel* ComparePage = nullptr;
  QLineEdit* SearchBox = nullptr;
  QListWidget* SceneList = nullptr;
  QLineEdit* SceneText = nullptr;
  QPushButton* BuildButton = nullptr;
  QPushButton* PauseButton = nullptr;
  QPushButton* StepButton = nullptr;
  QSlider* SpeedSlider = nullptr;
  QSpinBox* SpeedBox = nullptr;
  QTableWidget* StatsTable = nullptr;
  QChartView* PlotView = nullptr;
  QPushButton* PictureButton = nullptr;
  QPushButton* RecordButton = nullptr;
  QLabel* RecordLabel = nullptr;
  // The debug drawing switches, kept in the settings: bounding boxes, sleeping bodies in their
  // own colour and contact points, drawn over the view while the workbench is open
  // (DebugDraw.h).
  QCheckBox* BoundingBoxesBox = nullptr;
  QCheckBox* SleepingColourBox = nullptr;
  QCheckBox* ContactPointsBox = nullptr;
  QTimer* RefreshTimer = nullptr;

  // The per-step measurement, fed by the host's frame hook and the worlds' step observers.
  // Marks the start of the next step's measurement.
  void MarkStepStart();
  // The world with that index has just finished a step.
  void StepFinished(std::int32_t WorldIndex);

protected:
  void closeEvent(QCloseEvent* Event) override;

private:
  void BuildComponents();
  void ShowPauseState();
  void PruneAndPlot(double Now);

  TWorkbenchHost& Host;
  std::vector<TWorldStats> WorldStats;
  // Step times gathered between refreshes, by world index (fixed size: no allocation in a step).
  static constexpr std::size_t kMaxWorlds = 16;
  std::array<double, kMaxWorlds> PendingMs{};
  std::array<std::uint32_t, kMaxWorlds> PendingSteps{};
  std::chrono::steady_clock::time_point LastMark;
  // The plot: ms per step of each world against seconds since the window opened.
  QChart* Chart = nullptr;
  QValueAxis* TimeAxis = nullptr;
  QValueAxis* MsAxis = nullptr;
  std::vector<QLineSeries*> Series;
  std::vector<std::deque<QPointF>> History;
  QElapsedTimer Clock;
};

struct TCommandLine;

// Options of the command line that concern the workbench (app/CommandLine.h reads it).
struct TWorkbenchOptions {
  bool OpenAtStart = false;   // --workbench
  bool ResetSettings = false; // --reset-settings
  static TWorkbenchOptions FromCommandLine(const TCommandLine& CommandLine);
};

class TWorkbenchHost : public QObject {
public:
  // Reads the settings (after forgetting them for ResetSettings) and opens the workbench when it
  // was open at the end of the last run or OpenAtStart asks; only then is the camera put where
  // the workbench last left it (with the workbench closed the main window keeps its own).
  TWorkbenchHost(TFrmMain& Form, const TWorkbenchOptions& Options);
  // Stops recording and closes the workbench without noting it as closed; the camera is kept
  // when the workbench is open.
  ~TWorkbenchHost() override;
  TWorkbenchHost(const TWorkbenchHost&) = delete;
  TWorkbenchHost& operator=(const TWorkbenchHost&) = delete;

  TFrmMain& Form() const { return MainForm; }
  TWorkbench* Window() const { return Bench.get(); }
  bool IsOpen() const { return Bench != nullptr && Bench->isVisible(); }
  void Open();
  // Closes the workbench; when it was open, the camera is kept for the next time it opens at
  // start.
  void Close();
  void Toggle();

  // Frees every object of "BremWorld" and builds the scene Text names in it (e.g. "pile:200"),
  // then empties "BremWorld2" and "BremWorld3", as Reset does with the demo scene ("demo" is
  // Reset itself). A text the scene library does not know is reported as a warning of the log
  // and changes nothing. True when the scene was built.
  bool BuildScene(const QString& Text);
  QString SceneText() const { return Scene; }

  // Exactly one engine step of every active world, only while the physics is paused (false
  // otherwise or without a manager). What was left in each world's accumulator stays there.
  bool StepOnce();
  // The speed of the simulation in percent of real time, kept and used while the workbench is
  // open; the frame runs at real time while it is closed.
  void SetSpeedPercent(int Percent);
  int SpeedPercent() const { return Speed; }

  // Saves the view as a PNG in PicturesFolder() once the next frame has been drawn, and logs
  // its path.
  void RequestPicture();
  bool PicturePending() const { return PictureRequested; }
  QString LastPicture() const { return LastPicturePath; }
  // Every drawn frame as a numbered PNG into a new folder of PicturesFolder() until stopped.
  void StartRecording();
  void StopRecording();
  bool Recording() const { return IsRecording; }
  int RecordedFrames() const { return FramesRecorded; }
  QString RecordingFolder() const { return RecordFolder; }

  // The user's pictures folder unless PicturesOverride is set (tests point it elsewhere).
  QString PicturesFolder() const;
  QString PicturesOverride;

  // The debug switches, kept in the settings (see TWorkbench's check boxes). While the
  // workbench is open, each frame draws what they ask for over the view (DebugDraw.h).
  enum : int { kBoundingBoxes, kSleepingColour, kContactPoints, kSwitchCount };
  void SetSwitch(int Index, bool On);
  bool Switch(int Index) const;

  // Grabbing a body in the view (Grab.h): with the workbench open and mouse look off, a press
  // of the left button on a dynamic body grabs it, and a spring pulls it towards the pointer's
  // ray, in proportion to its mass, before every step of its world, until the button is
  // released. Press, Drag and Release take the pointer in the panel's coordinates; Press
  // returns whether a body was grabbed (a press on empty space or a static body is left to the
  // main window).
  bool PressAt(QPointF At);
  void DragTo(QPointF At);
  void Release();
  const TGrabController& Grabber() const { return Grab; }

  // Compare mode (CompareMode.h), only while the workbench is open: builds the setup's variants
  // and shows them in the view in place of the worlds. A setup that cannot be built is reported
  // as a warning of the log, with Error, and changes nothing; a comparison that runs ends
  // first. Grabbing is off while comparing.
  bool StartCompare(const TCompareSetup& Setup, QString& Error);
  // Ends the comparison (closing the workbench ends it too): the variants' worlds are destroyed.
  void StopCompare();
  TCompareMode* Comparison() const { return Compare.get(); }
  // How many comparisons were started in this run.
  std::uint64_t CompareRuns() const { return CompareCount; }
  void SetCompareView(TCompareView View);

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  static void FrameHookProc(void* Context, TFrmMain::TFramePoint Point);
  static void StepObserverProc(TNewtonWorld& World, void* Context);
  static void DrawCompareProc(void* Context);
  // The hook is in place while the workbench is open or a picture is pending or recording.
  void UpdateHook();
  void WatchWorlds(bool On);
  QImage ReadView() const;
  // The ray from the camera through a point of the panel.
  TPointerRay RayAt(QPointF At) const;
  // The grab's force for the next step of its world, towards the pointer's latest ray.
  void UpdateGrab();
  void Report(const char16_t* Method, const QString& Text, std::uint8_t Level) const;
  void SaveSetting(const QString& Key, const QVariant& Value) const;
  void LoadSettings(bool Reset);
  void RestoreCamera();
  void SaveCamera() const;

  TFrmMain& MainForm;
  std::unique_ptr<TWorkbench> Bench;
  QString Scene = QStringLiteral("demo");
  int Speed = 100;
  std::array<bool, kSwitchCount> Switches{};
  bool PictureRequested = false;
  QString LastPicturePath;
  bool IsRecording = false;
  int FramesRecorded = 0;
  QString RecordFolder;
  // The run is ending (the main window closed, or the host is going): closing the workbench
  // now is not the user's choice and is not noted in the settings.
  bool Closing = false;
  TGrabController Grab;
  PNewtonWorld GrabWorld = nullptr; // the engine world of the body held
  QPointF GrabPointer;              // the pointer's latest place while a body is held
  std::unique_ptr<TCompareMode> Compare;
  std::uint64_t CompareCount = 0;
  TCompareView CompareView = TCompareView::Tiles;
};

// The workbench of the running application; nil when there is none.
extern TWorkbenchHost* GlobalWorkbench;
