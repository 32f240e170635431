// The workbench: a second top-level window beside the main one ("Test App Workbench") for
// looking into the simulation. It offers the scene library's scenes, pause, single step and a
// speed control, each world's counts and step times with a plot of the last 10 s, pictures of
// the view (Ctrl+P, and recording every frame), and keeps its state between runs.
//
// TWorkbenchHost sits beside the main window for the whole run: it opens and closes the
// workbench (F2 in either window, or --workbench at start), routes the keys, the pointer and the
// worlds' steps to its tools, and starts and ends comparisons. Each tool is a unit of its own and
// takes part in the main window's frame (FrameObservers.h) only while it has something to do:
// the step times (WorldStats.h) and the debug drawing (DebugOverlay.h) while the workbench is
// open, pictures (ViewCapture.h) while one is pending or recording, grabbing (Grab.h) while a
// body is held, a comparison (CompareMode.h) while it lasts. While the workbench is closed and
// no picture is pending, the main window's frame runs exactly as without it: no frame observers,
// no step observers, real time. What it keeps between runs is in Settings.h.
#pragma once

#include "workbench/CompareMode.h"
#include "workbench/DebugOverlay.h"
#include "workbench/Grab.h"
#include "workbench/RunFor.h"
#include "workbench/Selection.h"
#include "workbench/Settings.h"
#include "workbench/ViewCapture.h"
#include "workbench/WorkbenchWindow.h"

#include <QtCore/QObject>
#include <QtCore/QPointF>
#include <QtCore/QString>

#include <cstdint>
#include <memory>

class TFrmMain;
class TNewtonWorld;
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
  QString SceneText() const { return Kept.Scene(); }

  // Scene files (docs/scene-format.md). OpenSceneFile builds the file at Path in "BremWorld" as
  // BuildScene does and puts it first among the recent files; a recent file that is gone is
  // taken off the list. SaveWorldAs writes the world's objects as they are now to Path (as
  // testapp-run --save does) and puts it first among the recent files. Each reports what it did
  // in the log; false (and nothing changed) when it failed.
  bool OpenSceneFile(const QString& Path);
  bool SaveWorldAs(const QString& WorldName, const QString& Path);
  const QStringList& RecentFiles() const { return Kept.RecentFiles(); }

  // Shaded drawing (ShadedDrawing.h) of the view while the workbench is open, kept in the
  // settings; on unless switched off. With the workbench closed the view is drawn as always.
  void SetShaded(bool On);
  bool Shaded() const { return Kept.Shaded(); }

  // Exactly one engine step of every active world, only while the physics is paused (false
  // otherwise or without a manager). What was left in each world's accumulator stays there.
  bool StepOnce();
  // "Run for": Count engine steps of every active world (or, with Seconds, as many as make
  // Count seconds of BremWorld's simulated time), paced like the running simulation at the
  // workbench's speed, then paused (TRunFor, RunFor.h). Pauses the physics first when it runs.
  // Resuming, Pause or closing the workbench ends it early. Logged when it ends.
  void RunFor(std::int64_t Count, bool Seconds);
  void StopRunFor();
  bool RunningFor() const { return Runner.Running(); }
  std::int64_t RunForLeft() const { return Runner.Left(); }

  // The camera (ViewCamera.h): Home puts it where the main window starts; Frame moves it back
  // along its direction of view until every body of the worlds (but the floor) is in view
  // (false when there is none). Building a scene in the workbench frames it.
  void HomeCamera();
  bool FrameCamera();

  // The body selected in the view (Selection.h): a click (press and release without moving)
  // with the workbench open and mouse look off selects the nearest body under the pointer, or
  // nothing on empty space; it is highlighted in the view and shown in the window's "Selected
  // body" group, refreshed with the counts. SelectAt takes the panel's coordinates.
  bool SelectAt(QPointF At);
  void ClearSelection();
  TBodySelection& Selection() { return Selected; }
  // Shows the selected body's state in the window (ten times a second while open).
  void ShowSelection();

  // The keys of both windows, as F1 shows them.
  static QString ShortcutsText();
  // Shows them in a window of their own (F1 in either window).
  void ShowShortcuts();

  // The speed of the simulation in percent of real time, kept and used while the workbench is
  // open; the frame runs at real time while it is closed.
  void SetSpeedPercent(int Percent);
  int SpeedPercent() const { return Kept.Speed(); }

  // Pictures of the view (Ctrl+P in either window) and recording (ViewCapture.h). Recording
  // starts and stops here, so that the window shows it.
  TViewCapture& Capture() { return Pictures; }
  const TViewCapture& Capture() const { return Pictures; }
  void StartRecording();
  void StopRecording();

  // The debug switches, kept in the settings (see TWorkbench's check boxes). While the
  // workbench is open, each frame draws what they ask for over the view (DebugDraw.h).
  // The switches, in this order: bounding boxes, sleeping bodies in their own colour, contact
  // points, joints.
  static constexpr int kSwitchCount = static_cast<int>(TWorkbenchSettings::kSwitchCount);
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
  const TGrabController& Grabber() const { return Grab.Grabber(); }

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
  static void StepObserverProc(TNewtonWorld& World, void* Context);
  // A step of World, for the stage plot when it is the world shown there.
  void PlotStep(const TNewtonWorld& World);
  static void DrawCompareProc(void* Context);
  static void DrawShadedProc(void* Context);
  // The tools that take part in every frame while the workbench is open (the debug drawing only
  // while nothing is compared), and how the view is drawn: the comparison's variants, the
  // worlds shaded, or (the workbench closed) the main window's own way.
  void TakePart();
  void WatchWorlds(bool On);
  bool RoutePointer(QEvent* Event);
  bool RouteKey(QObject* Watched, QEvent* Event);
  // A file dropped on either window while the workbench is open opens as a scene file.
  bool RouteDrop(QObject* Watched, QEvent* Event);
  void ShowRecentFiles();
  // Places a window opened for the first time: where it was left, else beside the main window.
  void PlaceWindow();
  static void LogLine(void* Context, const QByteArray& Text, std::uint8_t Level);

  TFrmMain& MainForm;
  TWorkbenchSettings Kept;
  std::unique_ptr<TWorkbench> Bench;
  TBodySelection Selected;
  TDebugOverlay Overlay{Kept, Selected};
  // A left press on the view that may become a click (released where it was pressed).
  bool ClickPending = false;
  QPointF PressedAt;
  TViewCapture Pictures;
  TViewGrab Grab;
  TRunFor Runner;
  // The run is ending (the main window closed, or the host is going): closing the workbench
  // now is not the user's choice and is not noted in the settings.
  bool Closing = false;
  // Building a scene frames it, but for the one rebuilt at start under the kept camera.
  bool FrameOnBuild = true;
  // How far (in pixels, across plus down) a press may move and still be a click.
  static constexpr double kClickSlop = 4.0;
  std::unique_ptr<TCompareMode> Compare;
  std::uint64_t CompareCount = 0;
  TCompareView CompareView = TCompareView::Tiles;
};

// The workbench of the running application; nil when there is none.
extern TWorkbenchHost* GlobalWorkbench;
