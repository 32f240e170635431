/*
 * Ties the workbench window to the main window and the running simulation: it opens, places and
 * closes the window, and turns input into work on the simulation worlds. An application-wide event
 * filter routes clicks, keys and dropped files inward, while frame observers, a step observer on
 * the worlds, a draw hook and a log listener carry results back to the panels. Open and Close
 * attach and detach these links, and TakePart recomputes the main window's share of them after a
 * change of mode. The window may not exist yet, so code that touches it tests Bench first. Once
 * Closing is set the run is ending, and closing the window no longer marks the workbench as closed
 * in the settings.
 */
#include "workbench/Workbench.h"

#include "app/CommandLine.h"
#include "app/FeedbackToLog.h"
#include "app/FormMain.h"
#include "app/WorldRenderer.h"
#include "engine/NewtonProfile.h"
#include "physics/Newton_Main.h"
#include "render/CameraUnit.h"
#include "scenes/SceneFile.h"
#include "scenes/SceneLibrary.h"
#include "util/FeedBack_Unit.h"
#include "util/Utf16Text.h"
#include "workbench/ComparePanel.h"
#include "workbench/LogPage.h"
#include "workbench/Report.h"
#include "workbench/SelectedBodyPanel.h"
#include "workbench/ShadedDrawing.h"
#include "workbench/StagePlot.h"
#include "workbench/ViewCamera.h"
#include "workbench/WindowPlacement.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtGui/QDropEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <string>

// Set by the host's constructor and cleared as the last step of its destructor, so it is null
// while there is no host.
TWorkbenchHost* GlobalWorkbench = nullptr;

// --- options ---------------------------------------------------------------------------------

TWorkbenchOptions TWorkbenchOptions::FromCommandLine(const TCommandLine& CommandLine) {
  return TWorkbenchOptions{.OpenAtStart = CommandLine.Workbench,
                           .ResetSettings = CommandLine.ResetSettings};
}

// --- opening and closing ---------------------------------------------------------------------

TWorkbenchHost::TWorkbenchHost(TFrmMain& Form, const TWorkbenchOptions& Options)
    : MainForm(Form), Pictures(Form.FrameObservers),
      Grab(Form.FrameObservers,
           [this](double X, double Y) {
             // The camera and the panel's size are read at the time of the call, so a drag stays
             // right after the view has turned or the window was resized.
             const QWindow* panel = MainForm.OGLPanel;
             return PointerRay(GlobalCamera, X, Y, panel->width(), panel->height());
           }),
      Runner(
          Form.FrameObservers, [this] { return StepOnce(); },
          [this](std::int64_t Taken, bool Completed) {
            // A run that completed and one that was stopped both report here. The window is left
            // alone once Closing is set, because the host is then being taken down.
            WorkbenchReport(u"RunFor",
                            Completed ? QStringLiteral("Ran for %1 steps").arg(Taken)
                                      : QStringLiteral("Stopped after %1 steps").arg(Taken),
                            flInfo);
            if (Bench != nullptr && !Closing) {
              Bench->ShowRunFor();
            }
          }) {
  // A filter on the application object sees the events of the main thread's objects before they
  // do, which is why eventFilter has to sort out the few it wants.
  GlobalWorkbench = this;
  QCoreApplication::instance()->installEventFilter(this);
  // The settings must be loaded before Kept.Open() and Kept.Scene() are asked below.
  Kept.Load(Options.ResetSettings);
  if (Options.OpenAtStart || Kept.Open()) {
    // The camera is part of the workbench's state: it comes back with the workbench alone, so
    // the main window by itself always starts at its own camera.
    TWorkbenchSettings::RestoreCamera(GlobalCamera);
    Open();
    if (Kept.Scene() != QStringLiteral("demo")) {
      // The camera kept stays where it was: the scene is not framed.
      FrameOnBuild = false;
      BuildScene(Kept.Scene());
      FrameOnBuild = true;
    }
  }
}

// The order matters. Closing comes first, so that nothing called from here refreshes the window
// for its own sake. StopCompare may run TakePart, which adds the observers and the draw hook again
// while the workbench is open, so these are removed after it. The window goes last, since its
// Times() is one of the observers and its geometry is still to be saved.
TWorkbenchHost::~TWorkbenchHost() {
  Closing = true;
  if (QCoreApplication::instance() != nullptr) {
    QCoreApplication::instance()->removeEventFilter(this);
  }
  Runner.Stop();
  SetLogListener(nullptr, nullptr);
  Pictures.StopRecording();
  StopCompare();
  Release();
  WatchWorlds(false);
  if (Bench != nullptr) {
    MainForm.FrameObservers.Remove(Bench->Times());
  }
  MainForm.FrameObservers.Remove(Overlay);
  MainForm.SimulationSpeed = 1.0;
  // The hook is cleared only when its context is this host, so a hook set by someone else
  // survives.
  if (MainForm.DrawWorldsContext == this) {
    MainForm.DrawWorlds = nullptr;
    MainForm.DrawWorldsContext = nullptr;
  }
  if (IsOpen()) {
    TWorkbenchSettings::SaveCamera(GlobalCamera); // the run ends with the workbench open
    KeepGeometry(*Bench);
  }
  Bench.reset();
  GlobalWorkbench = nullptr;
}

// The window is made at the first opening and merely hidden by Close, so it is placed and joined
// to the log once, and later openings show it where it was. WatchWorlds and TakePart ask IsOpen(),
// so they come after show().
void TWorkbenchHost::Open() {
  if (!Bench) {
    Bench = std::make_unique<TWorkbench>(*this);
    PlaceWindow();
    // Every line of the log from now on, on the page "Log".
    SetLogListener(&LogLine, this);
  }
  if (!Bench->isVisible()) {
    Bench->show();
  }
  // The speed is kept as a percentage and used as a factor: 50 becomes 0.5.
  MainForm.SimulationSpeed = Kept.Speed() / 100.0;
  WatchWorlds(true);
  TakePart();
  Bench->RefreshTimer->start();
  Bench->RefreshStats();
  if (!Closing) {
    Kept.SetOpen(true);
  }
}

// Can be called when the workbench is already closed. wasOpen then keeps the geometry and camera
// saved at the real closing from being overwritten. StopCompare may run TakePart while the window
// still shows, so TakePart is called once more after hiding, and it is that call which takes the
// observers away.
void TWorkbenchHost::Close() {
  const bool wasOpen = IsOpen();
  Release();
  StopCompare();
  Runner.Stop();
  ClickPending = false;
  if (Bench != nullptr) {
    Bench->RefreshTimer->stop();
    if (wasOpen) {
      KeepGeometry(*Bench);
    }
    // Asked before hide(), because a hidden window is no longer the active one and the answer
    // would be lost.
    const bool hadKeyboard = Bench->isActiveWindow();
    if (Bench->isVisible()) {
      Bench->hide();
    }
    // The keys go back to the main window (F2, z, the camera's keys) without a click on it.
    if (hadKeyboard && !Closing && MainForm.isVisible()) {
      MainForm.activateWindow();
      MainForm.raise();
    }
  }
  StopRecording();
  WatchWorlds(false);
  MainForm.SimulationSpeed = 1.0;
  TakePart();
  if (wasOpen) {
    // Also when the run ends and the toolkit closes the workbench.
    TWorkbenchSettings::SaveCamera(GlobalCamera);
  }
  if (!Closing) {
    Kept.SetOpen(false);
  }
}

void TWorkbenchHost::PlaceWindow() {
  // A kept place wins over any calculation, and the main window is then not moved.
  if (RestoreKeptGeometry(*Bench)) {
    return;
  }
  const QScreen* screen = MainForm.screen();
  if (screen == nullptr) {
    return;
  }
  // The frame's decoration (none before the window was first shown) is part of the room.
  const QSize decoration = Bench->frameGeometry().size() - Bench->size();
  // PlaceBeside works on whole frames, so the decoration is added to the sizes going in and taken
  // off again for resize(), which counts the contents only. With a decoration of 10 by 40, a frame
  // of 810 by 640 gives contents of 800 by 600. On a free area 1920 wide from 0, a main frame
  // covering 100 to 1099 puts the workbench at 1108, where up to 812 pixels remain. move() takes
  // the frame's corner, so the position needs no correction.
  const TWindowPlacement place =
      PlaceBeside(screen->availableGeometry(), MainForm.frameGeometry(),
                  TWorkbench::kDefaultSize + decoration, Bench->minimumSizeHint() + decoration);
  if (place.MovesMain) {
    MainForm.move(place.MainTopLeft);
  }
  Bench->resize(place.Workbench.size() - decoration);
  Bench->move(place.Workbench.topLeft());
}

void TWorkbenchHost::Toggle() {
  if (IsOpen()) {
    Close();
  } else {
    Open();
  }
}

// Works out the observers, the draw hook and drop handling afresh from three facts: whether the
// workbench is open, whether a comparison exists and whether shading is on. Call it after changing
// one of these. It also runs when little has changed, so it relies on Add accepting an observer
// already there and on Remove accepting one that is not.
void TWorkbenchHost::TakePart() {
  const bool open = IsOpen();
  if (Bench != nullptr) {
    if (open) {
      MainForm.FrameObservers.Add(Bench->Times());
    } else {
      MainForm.FrameObservers.Remove(Bench->Times());
    }
  }
  if (open && Compare == nullptr) {
    MainForm.FrameObservers.Add(Overlay);
  } else {
    MainForm.FrameObservers.Remove(Overlay);
  }
  // A comparison takes precedence over shaded drawing, and the overlay stays out of it. The
  // context is set only together with a hook, which lets the destructor recognise its own.
  if (Compare != nullptr) {
    MainForm.DrawWorlds = &DrawCompareProc;
  } else if (open && Kept.Shaded()) {
    MainForm.DrawWorlds = &DrawShadedProc;
  } else {
    MainForm.DrawWorlds = nullptr;
  }
  MainForm.DrawWorldsContext = MainForm.DrawWorlds != nullptr ? this : nullptr;
  // Files dropped on the main window open while the workbench is.
  MainForm.setAcceptDrops(open);
}

// Takes a world's observer slot only when it is free and gives back only a slot this host holds,
// so repeated calls do no harm. StartCompare calls it again to reach the worlds it has just
// created.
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
    // The phases of its steps are timed for the stage plot only while the workbench is open.
    if (world->EngineWorld != nullptr) {
      try {
        ext::NewtonWorldSetProfiling(world->EngineWorld, On && IsOpen() ? 1 : 0);
      } catch (const std::exception&) {
        // A world the engine no longer knows has no steps to time.
      }
    }
  }
}

// Entered from the worlds' steps, with the host passed as Context by WatchWorlds. Bench is tested
// here on behalf of PlotStep, which uses it unchecked.
void TWorkbenchHost::StepObserverProc(TNewtonWorld& World, void* Context) {
  auto* host = static_cast<TWorkbenchHost*>(Context);
  if (host->Bench != nullptr) {
    host->Bench->Times().StepFinished(World.Index);
    host->PlotStep(World);
  }
  host->Grab.StepTaken(World);
  if (host->Compare != nullptr) {
    host->Compare->StepTaken(World);
  }
}

// --- scenes and time -------------------------------------------------------------------------

bool TWorkbenchHost::BuildScene(const QString& Text) {
  if (GlobalNewton == nullptr) {
    return false;
  }
  // The text is taken in three ways: "demo" resets through the main form, a scene file's path is
  // read, and anything else is looked up in the library. A failure returns before the selection,
  // the plot and the kept scene are touched, so the settings go on naming the last scene that was
  // built.
  const std::string text = Text.trimmed().toStdString();
  if (text == "demo") {
    MainForm.ResetButtonClick();
  } else {
    std::string error;
    // A path is a scene file (docs/scene-format.md), a name a library scene.
    const std::optional<scenes::TScene> scene = scenes::IsSceneFile(text)
                                                    ? scenes::ReadSceneFile(text, error)
                                                    : scenes::MakeScene(text, error);
    if (!scene) {
      WorkbenchReport(u"BuildScene", QString::fromStdString(error), flWarning);
      return false;
    }
    TNewtonWorld* world = GlobalNewton->FindWorld(u"BremWorld");
    if (world == nullptr) {
      WorkbenchReport(u"BuildScene", QStringLiteral("No world named \"BremWorld\""), flWarning);
      return false;
    }
    try {
      // The scene goes into BremWorld. The other two worlds are emptied after it, so a build that
      // throws does not reach them.
      scenes::BuildScene(*scene, *world);
      scenes::FreeWorldObjects(u"BremWorld2");
      scenes::FreeWorldObjects(u"BremWorld3");
    } catch (...) {
      WorkbenchReport(u"BuildScene",
                      QStringLiteral("Build failed. Error: ") +
                          QString::fromStdU16String(CurrentErrorText()),
                      flError);
      return false;
    }
  }
  // The selection may refer to a body of the scene just replaced, so it is dropped before the
  // panel reads it again.
  ClearSelection();
  if (Bench != nullptr) {
    Bench->ShowActionError(Bench->SceneText, QString());
    Bench->StagePlotView->Clear(); // the steps of the scene before are not this one's
  }
  if (FrameOnBuild) {
    if (text == "demo") {
      HomeCamera();
    } else {
      FrameCamera();
    }
  }
  const QString scene = QString::fromStdString(text);
  Kept.SetScene(scene);
  // Setting the same text again would throw the cursor to the end of the box and clear its undo
  // history.
  if (Bench != nullptr && Bench->SceneText->text() != scene) {
    Bench->SceneText->setText(scene);
  }
  return true;
}

bool TWorkbenchHost::OpenSceneFile(const QString& Path) {
  if (BuildScene(Path)) {
    Kept.AddRecentFile(Path.trimmed());
    ShowRecentFiles();
    return true;
  }
  // A failed file leaves the recent list only when it no longer exists. One that is there but
  // cannot be built keeps its entry, so it can be corrected and opened again.
  if (Kept.RecentFiles().contains(Path) && !QFileInfo::exists(Path)) {
    Kept.RemoveRecentFile(Path);
    ShowRecentFiles();
  }
  return false;
}

bool TWorkbenchHost::SaveWorldAs(const QString& WorldName, const QString& Path) {
  const TNewtonWorld* world = GlobalNewton != nullptr
                                  ? GlobalNewton->FindWorld(WorldName.toStdU16String().c_str())
                                  : nullptr;
  if (world == nullptr) {
    WorkbenchReport(u"SaveWorldAs", QStringLiteral("No world named \"%1\"").arg(WorldName),
                    flWarning);
    return false;
  }
  std::string error;
  if (!scenes::SaveSceneFile(*world, Path.toStdString(), error)) {
    WorkbenchReport(u"SaveWorldAs", QString::fromStdString(error), flWarning);
    return false;
  }
  WorkbenchReport(u"SaveWorldAs", QStringLiteral("Saved \"%1\" to %2").arg(WorldName, Path),
                  flInfo);
  Kept.AddRecentFile(Path);
  ShowRecentFiles();
  return true;
}

void TWorkbenchHost::ShowRecentFiles() {
  if (Bench != nullptr) {
    Bench->ShowRecentFiles(Kept.RecentFiles());
  }
}

void TWorkbenchHost::SetShaded(bool On) {
  // Stored before TakePart, which reads the kept value to choose the draw hook.
  Kept.SetShaded(On);
  TakePart();
  if (Bench != nullptr && Bench->ShadedBox->isChecked() != On) {
    Bench->ShadedBox->setChecked(On);
  }
}

void TWorkbenchHost::DrawShadedProc(void* Context) {
  auto* host = static_cast<TWorkbenchHost*>(Context);
  // Errors end here and are logged, so that a failed drawing does not throw through the main
  // window's drawing code, which calls this as a hook. DrawCompareProc does the same.
  try {
    DrawShadedWorlds(host->MainForm.Wireframe == 1);
  } catch (...) {
    WorkbenchReport(u"Shaded",
                    QStringLiteral("Drawing failed. Error: ") +
                        QString::fromStdU16String(CurrentErrorText()),
                    flError);
  }
}

// Advances the active worlds by one step while the simulation is paused, for the step button and
// for the runner. False means that nothing was done, because there is no manager or the simulation
// is running by itself.
bool TWorkbenchHost::StepOnce() {
  if (GlobalNewton == nullptr || GlobalNewton->Running == 1) {
    return false;
  }
  if (Bench != nullptr && !Runner.Running()) {
    Bench->ShowActionError(Bench->StepButton, QString());
  }
  const std::int32_t count = GlobalNewton->WorldCount();
  for (std::int32_t i = 0; i < count; ++i) {
    TNewtonWorld* world = GlobalNewton->GetWorld(static_cast<std::uint32_t>(i));
    // The negated comparison skips a StepTime that is not a number as well as zero and negative
    // ones.
    if (world == nullptr || world->Active == 0 || !(world->StepTime > 0.0)) {
      continue;
    }
    // With an empty accumulator, one StepTime's worth is exactly one step.
    const double kept = world->Accumulator;
    world->Accumulator = 0.0;
    if (Bench != nullptr) {
      Bench->Times().MarkStepStart();
    }
    try {
      world->Update(world->StepTime);
    } catch (...) {
      WorkbenchReport(u"StepOnce",
                      QStringLiteral("Step failed. Error: ") +
                          QString::fromStdU16String(CurrentErrorText()),
                      flError);
    }
    // The step may have destroyed the world.
    if (GlobalNewton != nullptr && GlobalNewton->GetWorld(static_cast<std::uint32_t>(i)) == world) {
      // The time saved up before is put back, so a single step does not shift when the next one
      // falls once the simulation runs again: 0.004 waiting in the accumulator is 0.004
      // afterwards. The pointer is only compared, never followed, until the manager confirms that
      // the world is still there.
      world->Accumulator = kept;
    }
    if (GlobalNewton == nullptr) {
      break;
    }
  }
  // Collected once the loop is over, when the variants have had their turn, and not between two of
  // them.
  if (Compare != nullptr) {
    Compare->Collect();
  }
  return true;
}

void TWorkbenchHost::RunFor(std::int64_t Count, bool Seconds) {
  if (GlobalNewton == nullptr) {
    return;
  }
  const TNewtonWorld* brem = GlobalNewton->FindWorld(u"BremWorld");
  const double engineStep = brem != nullptr ? brem->EngineStepLength : TNewtonWorld::EngineStep;
  const double stepTime = brem != nullptr ? brem->StepTime : TNewtonWorld::DefaultStepTime;
  std::int64_t steps = Count;
  if (Seconds) {
    // With an EngineStepLength of 0.02, 3 seconds become 150 steps. Halves round away from zero,
    // so 1 second at 0.4 is 2.5 and becomes 3. A time shorter than half a step rounds to 0 and is
    // refused below.
    steps = static_cast<std::int64_t>(std::llround(static_cast<double>(Count) / engineStep));
  }
  if (steps < 1) {
    WorkbenchReport(u"RunFor",
                    QStringLiteral("Nothing to run: %1 %2 is less than one step")
                        .arg(Count)
                        .arg(Seconds ? QStringLiteral("seconds") : QStringLiteral("steps")),
                    flWarning);
    return;
  }
  // StepOnce refuses to work while the simulation runs, so it is paused before the runner starts
  // to call it.
  if (GlobalNewton->Running == 1) {
    MainForm.PauseButtonClick();
  }
  if (Bench != nullptr) {
    Bench->ShowActionError(Bench->RunForButton, QString());
  }
  Runner.Start(steps, stepTime, IsOpen() ? Kept.Speed() / 100.0 : 1.0);
  if (Bench != nullptr) {
    Bench->ShowRunFor();
  }
}

void TWorkbenchHost::StopRunFor() {
  Runner.Stop();
}

void TWorkbenchHost::HomeCamera() {
  ::HomeCamera(GlobalCamera);
}

bool TWorkbenchHost::FrameCamera() {
  if (GlobalNewton == nullptr) {
    return false;
  }
  try {
    // Without bounds there is nothing to frame: the camera stays as it is and the caller gets
    // false.
    const std::optional<TSceneBounds> bounds = BodiesBounds(*GlobalNewton);
    if (!bounds) {
      return false;
    }
    const QWindow* panel = MainForm.OGLPanel;
    // A panel of 800 by 600 gives about 1.33; without the cast the whole-number division would
    // give 1. A missing panel or one of no height counts as square, which avoids dividing by zero.
    const double widthPerHeight = panel != nullptr && panel->height() > 0
                                      ? static_cast<double>(panel->width()) / panel->height()
                                      : 1.0;
    FrameBounds(GlobalCamera, *bounds, widthPerHeight);
    if (Bench != nullptr) {
      Bench->ShowActionError(Bench->FrameButton, QString());
    }
    return true;
  } catch (const std::exception& error) {
    WorkbenchReport(u"Frame",
                    QStringLiteral("Framing failed. Error: ") + QString::fromUtf8(error.what()),
                    flError);
    return false;
  }
}

bool TWorkbenchHost::SelectAt(QPointF At) {
  if (GlobalNewton == nullptr) {
    return false;
  }
  const QWindow* panel = MainForm.OGLPanel;
  try {
    Selected.Pick(*GlobalNewton,
                  PointerRay(GlobalCamera, At.x(), At.y(), panel->width(), panel->height()));
  } catch (const std::exception& error) {
    // After a failed pick, the body selected before must not pass for the one just clicked.
    Selected.Clear();
    WorkbenchReport(u"Select",
                    QStringLiteral("Selecting failed. Error: ") + QString::fromUtf8(error.what()),
                    flError);
  }
  ShowSelection();
  return Selected.Selected();
}

void TWorkbenchHost::ClearSelection() {
  Selected.Clear();
  ShowSelection();
}

// Reads the selected body from the engine at each call and empties the panel when there is none or
// it cannot be read.
void TWorkbenchHost::ShowSelection() {
  if (Bench == nullptr) {
    return;
  }
  TBodyInfo info;
  bool known = false;
  if (GlobalNewton != nullptr && Selected.Selected()) {
    try {
      known = Selected.Read(*GlobalNewton, info);
    } catch (const std::exception&) {
      Selected.Clear(); // the engine refuses the body: it is gone
    }
  }
  // info lives only as long as this call, so Show must take what it needs before it returns.
  Bench->BodyPanel->Show(known ? &info : nullptr);
}

QString TWorkbenchHost::ShortcutsText() {
  return QStringLiteral("Main window\n"
                        "  z\tmouse look on or off\n"
                        "  W A S D\tfly the camera (mouse look on); the mouse turns it\n"
                        "  F2\topen or close the workbench\n"
                        "  Ctrl+P\tsave a picture of the view\n"
                        "  F1\tthis list\n"
                        "With the workbench open\n"
                        "  Home\tcamera back to the start view\n"
                        "  F\tframe every body (mouse look off)\n"
                        "  click a body\tselect it (mouse look off)\n"
                        "  drag a body\tgrab it and pull it about (mouse look off)\n"
                        "  drop a file\topen it as a scene\n"
                        "Workbench\n"
                        "  F2\tclose the workbench\n"
                        "  Ctrl+P\tsave a picture of the view\n"
                        "  F1\tthis list\n"
                        "  Enter\tbuild the scene typed (in the scene box)");
}

void TWorkbenchHost::ShowShortcuts() {
  // The box belongs to the window in use, so it appears over that one. It does not block the
  // program and deletes itself on closing, so no pointer to it is kept.
  QWidget* parent = IsOpen() && Bench->isActiveWindow() ? static_cast<QWidget*>(Bench.get())
                                                        : static_cast<QWidget*>(&MainForm);
  auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Keyboard shortcuts"),
                              ShortcutsText(), QMessageBox::Close, parent);
  box->setObjectName(QStringLiteral("ShortcutsBox"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->show();
}

void TWorkbenchHost::LogLine(void* Context, const QByteArray& Text, std::uint8_t Level) {
  auto* host = static_cast<TWorkbenchHost*>(Context);
  if (host->Bench != nullptr) {
    host->Bench->LogPage->Add(Text, Level);
    // Levels are ordered by severity: warnings and anything above them are also shown outside the
    // log page.
    if (Level >= flWarning) {
      host->Bench->ShowLoggedError(QString::fromUtf8(Text));
    }
  }
}

// The clamped value goes to the settings and the runner at once, but to the main window only while
// the workbench is open; otherwise Open applies it later. The control is set only when it shows
// something else, so a change that began there does not go round again.
void TWorkbenchHost::SetSpeedPercent(int Percent) {
  const int speed = std::clamp(Percent, TWorkbench::kMinSpeed, TWorkbench::kMaxSpeed);
  Kept.SetSpeed(speed);
  Runner.SetSpeed(speed / 100.0);
  if (IsOpen()) {
    MainForm.SimulationSpeed = speed / 100.0;
  }
  if (Bench != nullptr && Bench->SpeedPercent() != speed) {
    Bench->SetSpeedPercent(speed);
  }
}

void TWorkbenchHost::SetSwitch(int Index, bool On) {
  // Cast to std::size_t, -1 would become a huge index, so negative ones are turned away first.
  // Switch answers false for them.
  if (Index >= 0) {
    Kept.SetSwitch(static_cast<std::size_t>(Index), On);
  }
}

bool TWorkbenchHost::Switch(int Index) const {
  return Index >= 0 && Kept.Switch(static_cast<std::size_t>(Index));
}

// --- pictures --------------------------------------------------------------------------------

void TWorkbenchHost::StartRecording() {
  Pictures.StartRecording();
  if (Bench != nullptr) {
    Bench->RefreshStats();
  }
}

void TWorkbenchHost::StopRecording() {
  // Close calls this whether or not a recording is under way.
  if (!Pictures.Recording()) {
    return;
  }
  Pictures.StopRecording();
  if (Bench != nullptr && !Closing) {
    Bench->RefreshStats();
  }
}

// --- the pointer and the keys ----------------------------------------------------------------

bool TWorkbenchHost::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == &MainForm && Event->type() == QEvent::Close) {
    // The run ends: the workbench closed after it (the toolkit closes every window as it quits)
    // stays noted as open.
    Closing = true;
  }
  // Returning true keeps the event from its target, so the first route to take an event ends the
  // matter.
  if (Watched == MainForm.OGLPanel && RoutePointer(Event)) {
    return true;
  }
  if (RouteKey(Watched, Event)) {
    return true;
  }
  if (RouteDrop(Watched, Event)) {
    return true;
  }
  return QObject::eventFilter(Watched, Event);
}

// One press can begin both a click and a grab. The click is decided by distance: moving further
// than kClickSlop from the press cancels it for good, even if the pointer comes back. The distance
// is the sum of both directions, so 3 across and 2 down count as 5.
bool TWorkbenchHost::RoutePointer(QEvent* Event) {
  const QEvent::Type type = Event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
      type != QEvent::MouseButtonRelease) {
    return false;
  }
  const auto* mouse = static_cast<const QMouseEvent*>(Event);
  if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
    // A press that is released where it was is a click: it selects what is under it.
    ClickPending = IsOpen() && MainForm.MouseLook == 0 && Compare == nullptr;
    PressedAt = mouse->position();
    return PressAt(mouse->position());
  }
  if (type == QEvent::MouseMove && ClickPending &&
      (mouse->position() - PressedAt).manhattanLength() > kClickSlop) {
    ClickPending = false;
  }
  if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton && ClickPending) {
    ClickPending = false;
    if ((mouse->position() - PressedAt).manhattanLength() <= kClickSlop) {
      // The place of the press is used and not that of the release, which may lie a little beside
      // the body aimed at.
      SelectAt(PressedAt);
    }
  }
  // Moves are passed on even during a grab. The release that ends a grab is kept back, as the
  // press that began it was.
  if (type == QEvent::MouseMove && Grab.Holding()) {
    DragTo(mouse->position());
  } else if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton &&
             Grab.Holding()) {
    Release();
    return true;
  }
  return false;
}

bool TWorkbenchHost::RouteKey(QObject* Watched, QEvent* Event) {
  if (Event->type() != QEvent::KeyPress || !Watched->isWidgetType()) {
    return false;
  }
  // A key pressed in any child widget counts for its top-level window, while separate dialogs such
  // as the shortcuts box keep their own keys.
  const QWidget* window = static_cast<QWidget*>(Watched)->window();
  if (window != &MainForm && (Bench == nullptr || window != Bench.get())) {
    return false;
  }
  const auto* key = static_cast<const QKeyEvent*>(Event);
  // Other flags are masked out, above all the keypad's, so that Home on the keypad equals the
  // ordinary Home key.
  const Qt::KeyboardModifiers modifiers =
      key->modifiers() &
      (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (key->key() == Qt::Key_F2 && modifiers == Qt::NoModifier) {
    // Held down, F2 would open and close the workbench over and over. Repeats are still swallowed,
    // so they do not reach the widget either.
    if (!key->isAutoRepeat()) {
      Toggle();
    }
    return true;
  }
  if (key->key() == Qt::Key_P && modifiers == Qt::ControlModifier) {
    if (!key->isAutoRepeat()) {
      Pictures.RequestPicture();
    }
    return true;
  }
  if (key->key() == Qt::Key_F1 && modifiers == Qt::NoModifier) {
    if (!key->isAutoRepeat()) {
      ShowShortcuts();
    }
    return true;
  }
  // The camera's keys of the view, while the workbench is open; typing into the workbench's
  // boxes is left alone.
  if (window == &MainForm && IsOpen() && modifiers == Qt::NoModifier &&
      !MainForm.HasActiveControl()) {
    if (key->key() == Qt::Key_Home) {
      HomeCamera();
      return true;
    }
    if (key->key() == Qt::Key_F && MainForm.MouseLook == 0) {
      if (!key->isAutoRepeat()) {
        FrameCamera();
      }
      return true;
    }
  }
  return false;
}

bool TWorkbenchHost::RouteDrop(QObject* Watched, QEvent* Event) {
  const QEvent::Type type = Event->type();
  if ((type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) ||
      !IsOpen()) {
    return false;
  }
  // The panel is a QWindow and not a widget, so it has no window() to ask and is counted as the
  // main window here.
  const QObject* window = Watched == MainForm.OGLPanel ? &MainForm : nullptr;
  if (Watched->isWidgetType()) {
    window = static_cast<QWidget*>(Watched)->window();
  }
  if (window != &MainForm && window != Bench.get()) {
    return false;
  }
  // One local file; anything else is left to the widget it was dropped on.
  auto* drop = static_cast<QDropEvent*>(Event);
  // The cast above fits the three event types let through, since Qt's drag enter and drag move
  // events derive from QDropEvent.
  const QMimeData* data = drop->mimeData();
  if (data == nullptr || !data->hasUrls() || data->urls().size() != 1 ||
      !data->urls().front().isLocalFile()) {
    return false;
  }
  // Enter and move must be accepted too, or Qt would not deliver the drop. The file is opened on
  // the drop alone.
  drop->acceptProposedAction();
  if (type == QEvent::Drop) {
    OpenSceneFile(data->urls().front().toLocalFile());
  }
  return true;
}

bool TWorkbenchHost::PressAt(QPointF At) {
  // Grabbing is off during mouse look, when the pointer turns the camera, and during a comparison.
  if (!IsOpen() || MainForm.MouseLook != 0 || GlobalNewton == nullptr || Compare != nullptr) {
    return false;
  }
  try {
    return Grab.Press(*GlobalNewton, At.x(), At.y());
  } catch (const std::exception& error) {
    WorkbenchReport(
        u"Grab", QStringLiteral("Grab failed. Error: ") + QString::fromUtf8(error.what()), flError);
    return false;
  }
}

void TWorkbenchHost::DragTo(QPointF At) {
  Grab.Drag(At.x(), At.y());
}

void TWorkbenchHost::Release() {
  Grab.Release();
}

// --- compare mode ----------------------------------------------------------------------------

void TWorkbenchHost::DrawCompareProc(void* Context) {
  auto* host = static_cast<TWorkbenchHost*>(Context);
  if (host->Compare == nullptr || !host->Compare->Valid()) {
    RenderWorlds(); // the variants are gone with their manager: the worlds there are
    return;
  }
  try {
    host->Compare->Draw(host->Kept.DebugSwitches());
  } catch (...) {
    WorkbenchReport(u"Compare",
                    QStringLiteral("Drawing failed. Error: ") +
                        QString::fromStdU16String(CurrentErrorText()),
                    flError);
  }
}

bool TWorkbenchHost::StartCompare(const TCompareSetup& Setup, QString& Error) {
  if (!IsOpen()) {
    Error = QStringLiteral("Open the workbench to compare");
    WorkbenchReport(u"Compare", Error, flWarning);
    return false;
  }
  // The grab and any earlier comparison end before the new one is tried. If the start fails, no
  // comparison is left and the ordinary view is back.
  Release();
  StopCompare();
  std::unique_ptr<TCompareMode> comparison = TCompareMode::Start(Setup, Error);
  if (comparison == nullptr) {
    WorkbenchReport(u"Compare", Error, flWarning);
    return false;
  }
  Compare = std::move(comparison);
  // CompareView outlasts a comparison, so a new one begins in the view chosen last, even if it was
  // chosen while none was running.
  Compare->View = CompareView;
  ++CompareCount;
  WatchWorlds(true); // the variants' steps are measured and compared
  MainForm.FrameObservers.Add(*Compare);
  // Needs Compare to be set already: it then withdraws the overlay and switches the draw hook to
  // the comparison.
  TakePart();
  WorkbenchReport(u"Compare",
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
  // The observer list refers to the object itself, so it is taken out before it is destroyed.
  // TakePart follows the reset, because it must find Compare null to restore the overlay and the
  // ordinary drawing.
  MainForm.FrameObservers.Remove(*Compare);
  Compare.reset(); // destroys the variants' worlds, with the manager's messages
  TakePart();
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

// Adds one finished step to the stage plot if it belongs to the world the plot shows. Bench must
// exist. A step for which the engine has no profile, or whose world it refuses, adds nothing.
void TWorkbenchHost::PlotStep(const TNewtonWorld& World) {
  TStagePlot& plot = *Bench->StagePlotView;
  if (World.EngineWorld == nullptr || World.Name.view() != Bench->StagePlotWorld) {
    return;
  }
  ext::NewtonStepProfile profile;
  try {
    if (ext::NewtonWorldGetStepProfile(World.EngineWorld, &profile) == 0) {
      return;
    }
  } catch (const std::exception&) {
    return;
  }
  TStagePlot::TPhaseMs ms{};
  for (std::size_t i = 0; i < ms.size(); ++i) {
    // Nanoseconds become milliseconds for the phases and seconds for the start: 2,500,000 ns is
    // 2.5 ms, and a StartNs of 3,000,000,000 is 3 s. PhaseNs must hold at least as many entries as
    // ms.
    ms[i] = static_cast<double>(profile.PhaseNs[i]) * 1e-6;
  }
  plot.AddSample(static_cast<double>(profile.StartNs) * 1e-9, ms);
}
