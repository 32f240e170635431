// The workbench beside the real main window, under a real X display and real OpenGL: the scene
// list, single step, the speed control, the counts, pictures, opening and closing, and the
// settings across a restart. The settings and pictures go to temporary folders, never the
// user's own.
#include "workbench/Workbench.h"

#include "workbench/WorkbenchTestSupport.h"

#include "GlobalUnits/OpenGL15.h"
#include "app/CommandLine.h"
#include "app/FormMain.h"
#include "engine/NewtonDebug.h"
#include "engine/NewtonImport.h"
#include "engine/NewtonStats.h"
#include "physics/Newton_Joints.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "render/CameraUnit.h"
#include "render/GLDrivers.h"
#include "render/OpenGLWrapper.h"
#include "scenes/SceneFile.h"
#include "scenes/SceneLibrary.h"
#include "util/TimerUnit.h"
#include "workbench/DebugDraw.h"
#include "workbench/Grab.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QRegularExpression>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QDropEvent>
#include <QtGui/QTextBlock>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gl = OpenGL15;

namespace {

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TWorkbenchTestApplication("workbench_tests"));

std::int64_t FrozenCounter(void*) {
  return 0;
}

TNewtonWorld* World(const char16_t* name) {
  return GlobalNewton->FindWorld(name);
}

std::vector<const TNewtonObject*> Objects(const TNewtonWorld* world) {
  std::vector<const TNewtonObject*> objects;
  for (std::size_t i = 0; i < world->ObjectCount(); ++i) {
    if (const TNewtonObject* object = world->GetObject(i)) {
      objects.push_back(object);
    }
  }
  return objects;
}

std::size_t BodiesOf(const TNewtonWorld* world) {
  std::size_t bodies = 0;
  for (const TNewtonObject* object : Objects(world)) {
    bodies += object->FBody != nullptr ? 1 : 0;
  }
  return bodies;
}

using TMatrixValues = std::array<double, 16>;
std::vector<TMatrixValues> Matrices(const TNewtonWorld* world) {
  std::vector<TMatrixValues> matrices;
  for (const TNewtonObject* object : Objects(world)) {
    TMatrixValues matrix{};
    NewtonBodyGetMatrix(object->FBody, matrix.data());
    matrices.push_back(matrix);
  }
  return matrices;
}

int CountedSteps = 0;
void CountStep(TNewtonWorld&, void*) {
  ++CountedSteps;
}

class WorkbenchTest : public TWorkbenchFixture {
protected:
  void SetUp() override {
    TWorkbenchFixture::SetUp();
    Pictures = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(Pictures->isValid());
  }

  // Frames are driven by the tests themselves.
  void StartForm() { Form = StartDrivenForm(); }
  void StartHost(TWorkbenchOptions options = {}) {
    Host = std::make_unique<TWorkbenchHost>(*Form, options);
    Host->Capture().PicturesOverride = Pictures->path() + QStringLiteral("/not/yet/there");
  }
  // The program ends and starts again, as a new process with the camera as built.
  void Restart(TWorkbenchOptions options = {}) {
    Host.reset();
    Form.reset();
    GlobalOpenGL.reset();
    GlobalCamera = TCamera();
    StartForm();
    StartHost(options);
  }
  std::unique_ptr<QTemporaryDir> Pictures;
};

// --- opening and closing -------------------------------------------------------------------

TEST_F(WorkbenchTest, F2OpensAndClosesFromEitherWindowAndTheCloseBoxCloses) {
  StartHost();
  // Closed: the frame has no observers, the worlds no observer, and time runs as it is.
  EXPECT_FALSE(Host->IsOpen());
  EXPECT_EQ(Form->FrameObservers.Count(), 0u);
  const auto closedFrame = [this] {
    EXPECT_EQ(Form->FrameObservers.Count(), 0u);
    EXPECT_EQ(Form->SimulationSpeed, 1.0);
    for (std::uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(GlobalNewton->GetWorld(i)->StepObserver, nullptr);
    }
  };
  closedFrame();

  QTest::keyClick(Form.get(), Qt::Key_F2);
  ASSERT_TRUE(Host->IsOpen());
  EXPECT_EQ(Bench().windowTitle(), QStringLiteral("Test App Workbench"));
  EXPECT_FALSE(Form->FrameObservers.Empty());
  EXPECT_NE(GlobalNewton->GetWorld(0)->StepObserver, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Bench()));

  QTest::keyClick(&Bench(), Qt::Key_F2);
  EXPECT_FALSE(Host->IsOpen());
  closedFrame();

  QTest::keyClick(Form.get(), Qt::Key_F2);
  ASSERT_TRUE(Host->IsOpen());
  Host->SetSpeedPercent(50);
  EXPECT_EQ(Form->SimulationSpeed, 0.5);
  Bench().close(); // the close box
  EXPECT_FALSE(Host->IsOpen());
  closedFrame();
}

TEST_F(WorkbenchTest, ClosingTheMainWindowEndsTheRunWithTheWorkbenchOpen) {
  StartHost({.OpenAtStart = true});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Bench()));
  GlobalCamera.Position = Vector3(1.0, 2.0, 3.0);
  // As in the program: the event loop runs until the last window that counts is closed.
  QTimer::singleShot(0, Form.get(), [this] { Form->close(); });
  bool timedOut = false;
  QTimer::singleShot(5000, qApp, [&timedOut] {
    timedOut = true;
    QCoreApplication::quit();
  });
  QApplication::exec();
  EXPECT_FALSE(timedOut);
  // ... and the workbench is noted as open for the next run, with the camera.
  EXPECT_TRUE(QSettings().value(QStringLiteral("Workbench/Open")).toBool());
  Restart();
  ASSERT_TRUE(Host->IsOpen());
  EXPECT_EQ(GlobalCamera.Position.x, 1.0);
  EXPECT_EQ(GlobalCamera.Position.z, 3.0);
}

TEST_F(WorkbenchTest, PauseIsTheMainWindowsAndItsCaptionFollows) {
  StartHost({.OpenAtStart = true});
  ASSERT_TRUE(Host->IsOpen());
  EXPECT_EQ(GlobalNewton->Running, 0);
  EXPECT_TRUE(Bench().StepButton->isEnabled());
  QTest::mouseClick(Bench().PauseButton, Qt::LeftButton);
  EXPECT_EQ(GlobalNewton->Running, 1);
  EXPECT_EQ(Form->PauseButton->text(), QStringLiteral("Pause Physics"));
  EXPECT_EQ(Bench().PauseButton->text(), QStringLiteral("Pause"));
  EXPECT_FALSE(Bench().StepButton->isEnabled());
  // ... and the other way round, at the next refresh.
  QTest::mouseClick(Form->PauseButton, Qt::LeftButton);
  Bench().RefreshStats();
  EXPECT_EQ(Bench().PauseButton->text(), QStringLiteral("Resume"));
  EXPECT_TRUE(Bench().StepButton->isEnabled());
}

// --- scenes ----------------------------------------------------------------------------------

TEST_F(WorkbenchTest, TheListBuildsEachSceneInBremWorldAsResetDoes) {
  StartHost({.OpenAtStart = true});
  const auto& types = scenes::SceneTypes();
  ASSERT_EQ(Bench().SceneList->count(), static_cast<int>(types.size()));
  for (int row = 0; row < Bench().SceneList->count(); ++row) {
    Bench().SceneList->setCurrentRow(row);
    const QString text = Bench().SceneText->text();
    SCOPED_TRACE(text.toStdString());
    EXPECT_TRUE(text.startsWith(QString::fromStdString(types[static_cast<std::size_t>(row)].Name)));
    std::string error;
    const auto scene = scenes::MakeScene(text.toStdString(), error);
    ASSERT_TRUE(scene.has_value()) << error;

    const std::size_t before = Objects(World(u"BremWorld")).size();
    const qsizetype logBefore = LogTexts(*Form).size();
    QTest::mouseClick(Bench().BuildButton, Qt::LeftButton);
    EXPECT_EQ(Host->SceneText(), text);
    EXPECT_EQ(BodiesOf(World(u"BremWorld")), scene->Objects.size());
    EXPECT_EQ(Objects(World(u"BremWorld")).size(), scene->Objects.size());
    EXPECT_TRUE(Objects(World(u"BremWorld2")).empty());
    EXPECT_TRUE(Objects(World(u"BremWorld3")).empty());
    // The old objects' destruction and each new object's creation are logged.
    const QStringList added = LogTexts(*Form).mid(logBefore);
    EXPECT_EQ(added
                  .filter(QRegularExpression(
                      QStringLiteral("^TNewton\\w+\\.Destroy - Newton Object has been destroyed$")))
                  .size(),
              static_cast<qsizetype>(before));
    const QString first = QString::fromStdU16String(scene->Objects.front().Name);
    const QString type = QString::fromStdU16String(scene->Objects.front().TypeName);
    EXPECT_TRUE(added.contains(QStringLiteral("TNewton.CreateNewtonObject - Found \"%1\", "
                                              "Creating \"%2\" in world named \"BremWorld\"")
                                   .arg(type, first)));
  }

  // "demo" is Reset itself: the same lines.
  Host->BuildScene(QStringLiteral("demo"));
  qsizetype mark = LogTexts(*Form).size();
  Host->BuildScene(QStringLiteral("demo"));
  const QStringList fromBench = LogTexts(*Form).mid(mark);
  mark = LogTexts(*Form).size();
  QTest::mouseClick(Form->ResetButton, Qt::LeftButton);
  EXPECT_EQ(LogTexts(*Form).mid(mark), fromBench);
}

TEST_F(WorkbenchTest, ABadSceneIsReportedAndChangesNothing) {
  StartHost({.OpenAtStart = true});
  Host->BuildScene(QStringLiteral("stack:4"));
  for (const QString& text : {QStringLiteral("pile:0"), QStringLiteral("nosuchscene"),
                              QStringLiteral("wall:3"), QStringLiteral("")}) {
    SCOPED_TRACE(text.toStdString());
    Bench().SceneText->setText(text);
    EXPECT_FALSE(Bench().BuildChosenScene());
    EXPECT_EQ(BodiesOf(World(u"BremWorld")), 5u);
    EXPECT_EQ(Host->SceneText(), QStringLiteral("stack:4"));
    const QString last = LogTexts(*Form).back();
    EXPECT_TRUE(last.startsWith(QStringLiteral("TWorkbench.BuildScene - "))) << last.toStdString();
  }
}

// A scene file's path builds the file in BremWorld, as the runner runs it; a broken or missing
// file is reported and changes nothing.
TEST_F(WorkbenchTest, APathBuildsASceneFile) {
  StartHost({.OpenAtStart = true});
  Host->BuildScene(QStringLiteral("stack:4"));
  const QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString saved = folder.filePath(QStringLiteral("stack.json"));
  std::string error;
  ASSERT_TRUE(scenes::SaveSceneFile(*World(u"BremWorld"), saved.toStdString(), error)) << error;
  const QString broken = folder.filePath(QStringLiteral("broken.json"));
  QFile file(broken);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("{\"version\": 1, \"objects\": [{\"type\": \"NewtonSphere\"}]}");
  file.close();
  for (const QString& bad : {broken, folder.filePath(QStringLiteral("missing.json"))}) {
    Bench().SceneText->setText(bad);
    EXPECT_FALSE(Bench().BuildChosenScene());
    EXPECT_EQ(BodiesOf(World(u"BremWorld")), 5u);
    EXPECT_TRUE(LogTexts(*Form).back().startsWith(QStringLiteral("TWorkbench.BuildScene - ")));
  }
  Host->BuildScene(QStringLiteral("pile:12"));
  Bench().SceneText->setText(saved);
  EXPECT_TRUE(Bench().BuildChosenScene());
  EXPECT_EQ(BodiesOf(World(u"BremWorld")), 5u);
  EXPECT_EQ(Host->SceneText(), saved);
}

void WriteFile(const QString& path, const char* text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

// A drop of one local file on a widget, as the toolkit delivers it.
bool DropFile(QObject* target, const QString& path) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(path)});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) {
    return false;
  }
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

QStringList ObjectNames(const TNewtonWorld* world) {
  QStringList names;
  for (const TNewtonObject* object : Objects(world)) {
    names << QString::fromStdU16String(std::u16string(object->FName.view()));
  }
  return names;
}

TEST_F(WorkbenchTest, SceneFilesOpenFromTheDialogTheRecentMenuAndADropAndSaveWorldAsWrites) {
  StartHost({.OpenAtStart = true});
  const QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString ball = folder.filePath(QStringLiteral("ball.json"));
  WriteFile(ball, R"({"version": 1, "objects": [
      {"type": "NewtonCube", "name": "Ground", "size": [400, 2, 400], "position": [0, -1, 0]},
      {"type": "NewtonSphere", "name": "Ball", "radius": 10, "mass": 2, "position": [0, 30, 0]}]})");
  EXPECT_FALSE(Bench().RecentButton->isEnabled());

  // Opened from the dialog.
  QFileDialog* open = Bench().ShowOpenDialog();
  open->selectFile(ball);
  static_cast<QDialog*>(open)->accept(); // as its Open button does
  EXPECT_EQ(ObjectNames(World(u"BremWorld")),
            QStringList({QStringLiteral("Ground"), QStringLiteral("Ball")}));
  EXPECT_EQ(Host->RecentFiles(), QStringList({ball}));

  // Saved from its dialog after some steps, then rebuilt from the recent menu bit for bit.
  GlobalNewton->Running = 1;
  for (int i = 0; i < 30; ++i) {
    GlobalNewton->Update(1.0 / 60);
  }
  GlobalNewton->Running = 0;
  const std::vector<TMatrixValues> moved = Matrices(World(u"BremWorld"));
  const QString saved = folder.filePath(QStringLiteral("falling.json"));
  EXPECT_EQ(Bench().WorldToSave(), QStringLiteral("BremWorld"));
  QFileDialog* save = Bench().ShowSaveDialog();
  save->selectFile(saved);
  static_cast<QDialog*>(save)->accept();
  ASSERT_TRUE(QFileInfo::exists(saved));
  EXPECT_TRUE(LogTexts(*Form).back().startsWith(QStringLiteral("TWorkbench.SaveWorldAs - Saved")));
  EXPECT_EQ(Host->RecentFiles(), QStringList({saved, ball}));
  ASSERT_EQ(Bench().RecentMenu->actions().size(), 2);
  EXPECT_EQ(Bench().RecentMenu->actions()[0]->text(), QStringLiteral("falling.json"));
  Host->BuildScene(QStringLiteral("demo"));
  Bench().RecentMenu->actions()[0]->trigger();
  EXPECT_EQ(Matrices(World(u"BremWorld")), moved);

  // Dropped on either window while the workbench is open; not while it is closed.
  Host->BuildScene(QStringLiteral("demo"));
  EXPECT_TRUE(DropFile(Form.get(), ball));
  EXPECT_EQ(ObjectNames(World(u"BremWorld")).size(), 2);
  Host->BuildScene(QStringLiteral("demo"));
  EXPECT_TRUE(DropFile(Bench().StatsTable, ball));
  EXPECT_EQ(ObjectNames(World(u"BremWorld")).size(), 2);
  Host->BuildScene(QStringLiteral("demo"));
  Host->Close();
  EXPECT_FALSE(DropFile(Form.get(), ball));
  EXPECT_EQ(ObjectNames(World(u"BremWorld")).size(), 3); // the demo's
  Host->Open();

  // A world that is not there, or a file that cannot be written, is reported and changes
  // nothing; the recent files are kept across runs, and one that is gone leaves the list.
  EXPECT_FALSE(Host->SaveWorldAs(QStringLiteral("Nowhere"), saved));
  EXPECT_FALSE(Host->SaveWorldAs(QStringLiteral("BremWorld"),
                                 folder.filePath(QStringLiteral("no/such/folder/x.json"))));
  EXPECT_EQ(Host->RecentFiles(), QStringList({ball, saved}));
  Restart({.OpenAtStart = true});
  EXPECT_EQ(Host->RecentFiles(), QStringList({ball, saved}));
  ASSERT_TRUE(QFile::remove(saved));
  const QStringList before = ObjectNames(World(u"BremWorld"));
  Bench().RecentMenu->actions()[1]->trigger();
  EXPECT_TRUE(LogTexts(*Form).back().startsWith(QStringLiteral("TWorkbench.BuildScene - ")));
  EXPECT_EQ(ObjectNames(World(u"BremWorld")), before);
  EXPECT_EQ(Host->RecentFiles(), QStringList({ball}));
  EXPECT_EQ(Bench().RecentMenu->actions().size(), 1);
}

TEST_F(WorkbenchTest, TheSearchBoxFiltersAsYouType) {
  StartHost({.OpenAtStart = true});
  const auto visible = [this] {
    QStringList shown;
    for (int i = 0; i < Bench().SceneList->count(); ++i) {
      if (!Bench().SceneList->item(i)->isHidden()) {
        shown << Bench().SceneList->item(i)->text().section(QLatin1Char(' '), 0, 0);
      }
    }
    return shown;
  };
  const int all = Bench().SceneList->count();
  QTest::keyClicks(Bench().SearchBox, QStringLiteral("PY"));
  EXPECT_EQ(visible(), QStringList({QStringLiteral("pyramid:N")}));
  Bench().SearchBox->clear();
  EXPECT_EQ(visible().size(), all);
  QTest::keyClicks(Bench().SearchBox, QStringLiteral("no scene is called this"));
  EXPECT_TRUE(visible().isEmpty());
}

// --- time ------------------------------------------------------------------------------------

TEST_F(WorkbenchTest, SingleStepTakesExactlyOneEngineStepOfEachActiveWorld) {
  StartHost({.OpenAtStart = true});
  ASSERT_EQ(GlobalNewton->Running, 0);
  TNewtonWorld* active = World(u"BremWorld");
  TNewtonWorld* inactive = World(u"BremWorld2");
  // Counters that never close a bucket, so EventCount is every tick.
  for (TNewtonWorld* world : {active, inactive}) {
    world->UpdateTimer = TTimerSystem(TTimerClock{&FrozenCounter, nullptr, 1000});
  }
  inactive->Active = 0;
  active->Accumulator = 0.25 * active->StepTime; // left from an earlier frame
  const std::vector<TMatrixValues> start = Matrices(active);

  QTest::mouseClick(Bench().StepButton, Qt::LeftButton);
  EXPECT_EQ(active->UpdateTimer.EventCount, 1u);
  EXPECT_EQ(inactive->UpdateTimer.EventCount, 0u);
  EXPECT_EQ(active->Accumulator, 0.25 * active->StepTime);
  const std::vector<TMatrixValues> stepped = Matrices(active);
  EXPECT_NE(stepped, start);

  // The same scene from the same start, one engine step taken by the engine itself.
  QTest::mouseClick(Form->ResetButton, Qt::LeftButton);
  ASSERT_EQ(Matrices(active), start);
  NewtonUpdate(active->EngineWorld, TNewtonWorld::EngineStep);
  EXPECT_EQ(Matrices(active), stepped);

  // Not while running.
  QTest::mouseClick(Form->PauseButton, Qt::LeftButton);
  active->UpdateTimer = TTimerSystem(TTimerClock{&FrozenCounter, nullptr, 1000});
  EXPECT_FALSE(Host->StepOnce());
  EXPECT_EQ(active->UpdateTimer.EventCount, 0u);
}

TEST_F(WorkbenchTest, SpeedScalesTheStepsTakenOverTheSameFrames) {
  TDrivenClock clock;
  // The test counts BremWorld's steps itself; the workbench leaves a watched world alone.
  World(u"BremWorld")->StepObserver = &CountStep;
  StartHost({.OpenAtStart = true});
  QTest::mouseClick(Form->PauseButton, Qt::LeftButton);
  ASSERT_EQ(GlobalNewton->Running, 1);
  constexpr int kFrames = 12; // each 2/60 s apart: two steps of BremWorld at real time
  struct Case {
    int Percent;
    bool Open;
    int Steps;
  };
  for (const Case& c : {Case{100, true, 24}, Case{50, true, 12}, Case{25, true, 6},
                        Case{10, true, 2}, Case{50, false, 24}}) {
    SCOPED_TRACE(c.Percent);
    Host->Open();
    Bench().SpeedBox->setValue(c.Percent);
    EXPECT_EQ(Host->SpeedPercent(), c.Percent);
    if (!c.Open) {
      Host->Close(); // real time while closed
    }
    Form->DrawFrame(); // starts the frames' time from now
    World(u"BremWorld")->Accumulator = 0.0;
    CountedSteps = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
      clock.Now += 2;
      Form->DrawFrame();
    }
    // 10%: 12 frames of 2/600 s make 0.04 s, two steps and a bit.
    EXPECT_EQ(CountedSteps, c.Steps);
  }
  // 400%: eight steps a frame (give or take the rounding of the accumulator's subtractions).
  Host->Open();
  Host->SetSpeedPercent(400);
  Form->DrawFrame();
  World(u"BremWorld")->Accumulator = 0.0;
  CountedSteps = 0;
  for (int frame = 0; frame < kFrames; ++frame) {
    clock.Now += 2;
    Form->DrawFrame();
  }
  EXPECT_NEAR(CountedSteps, 8 * kFrames, 1);
  // Outside the range: clamped.
  Host->SetSpeedPercent(1000);
  EXPECT_EQ(Bench().SpeedBox->value(), TWorkbench::kMaxSpeed);
  Host->SetSpeedPercent(0);
  EXPECT_EQ(Form->SimulationSpeed, TWorkbench::kMinSpeed / 100.0);
}

// --- inside the worlds -----------------------------------------------------------------------

TEST_F(WorkbenchTest, TheCountsAreTheEnginesAndTheStepsAreTimed) {
  StartHost({.OpenAtStart = true});
  ASSERT_TRUE(Host->BuildScene(QStringLiteral("pile:40")));
  TNewtonWorld* world = World(u"BremWorld");
  GlobalNewton->Running = 1;
  for (int i = 0; i < 150; ++i) {
    GlobalNewton->Update(1.0 / 60.0);
  }
  GlobalNewton->Running = 0;
  Bench().RefreshStats();

  int awake = 0;
  for (const TNewtonObject* object : Objects(world)) {
    awake += ext::NewtonBodyGetAwake(object->FBody);
  }
  const std::vector<TWorldStats>& stats = Bench().Stats();
  ASSERT_EQ(stats.size(), 3u);
  EXPECT_EQ(stats[0].Name, QStringLiteral("BremWorld"));
  EXPECT_EQ(stats[0].Bodies, 41);
  EXPECT_EQ(stats[0].Awake, awake);
  EXPECT_GT(stats[0].Awake, 0);
  EXPECT_EQ(stats[0].Contacts, ext::NewtonWorldGetContactCount(world->EngineWorld));
  EXPECT_GT(stats[0].Contacts, 0);
  EXPECT_GT(stats[0].MsPerStep, 0.0);
  EXPECT_EQ(stats[1].Bodies, 0);
  EXPECT_EQ(stats[1].MsPerStep, 0.0); // inactive: never stepped
  // The table shows the same.
  EXPECT_EQ(Bench().StatsTable->item(0, 0)->text(), QStringLiteral("BremWorld"));
  EXPECT_EQ(Bench().StatsTable->item(0, 1)->text(), QStringLiteral("41"));
  EXPECT_EQ(Bench().StatsTable->item(0, 2)->text(), QString::number(awake));
  EXPECT_EQ(Bench().StatsTable->item(0, 3)->text(), QString::number(stats[0].Contacts));
}

// --- pictures --------------------------------------------------------------------------------

// --- debug drawing and grabbing ------------------------------------------------------------

int CountColour(const std::vector<unsigned char>& rgba, const float (&colour)[3]) {
  int count = 0;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    bool same = true;
    for (int c = 0; c < 3; ++c) {
      same = same && std::abs(rgba[i + c] - colour[c] * 255.0f) <= 2.0f;
    }
    count += same ? 1 : 0;
  }
  return count;
}

// The demo scene run until every cube lies asleep on the floor (the engine's steps alone).
void SettleDemoScene() {
  GlobalNewton->Running = 1;
  for (int i = 0; i < 20 * 60; ++i) {
    GlobalNewton->Update(1.0 / 60);
  }
  GlobalNewton->Running = 0;
  for (const TNewtonObject* object : Objects(World(u"BremWorld"))) {
    ASSERT_EQ(ext::NewtonBodyGetAwake(object->FBody), 0);
  }
  // In front of the two cubes, a little above them, looking slightly down.
  GlobalCamera.Position = Vector3(-175, 120, 400);
  GlobalCamera.Pitch = 10.0f;
  GlobalCamera.Yaw = 0.0f;
}

// Moves the workbench below the main window (GL draws only the pixels of the view that no
// other window covers), and shows two whole frames, so that the GL drawable has taken the
// panel's size (the driver learns it when the buffers swap).
void UncoverTheView(TFrmMain& form, TWorkbench& bench) {
  form.move(0, 0);
  bench.move(0, form.frameGeometry().bottom() + 20);
  QCoreApplication::processEvents();
  form.RenderTimerTimer();
  form.RenderTimerTimer();
}

TEST_F(WorkbenchTest, DebugSwitchesDrawBoundsSleepingBodiesContactsAndJointsOverTheView) {
  StartHost({.OpenAtStart = true});
  Host->SetShaded(false); // the switches' flat colours, counted exactly
  UncoverTheView(*Form, Bench());
  SettleDemoScene();
  // The first cube on a hinge to the world through its centre, limited to +-1 rad.
  RegisterJoints(*GlobalNewton);
  TJointFrame frame;
  const TNewtonObject* cube = Objects(World(u"BremWorld"))[0];
  frame.Pivot = Vector3(cube->FMatrix.m[3][0], cube->FMatrix.m[3][1], cube->FMatrix.m[3][2]);
  frame.Axis = Vector3(0, 0, 1);
  TNewtonJoint* hinge = GlobalNewton->CreateNewtonJoint(
      u"NewtonHinge", u"Hinge", World(u"BremWorld"), cube->FName.c_str(), nullptr, frame);
  ASSERT_NE(hinge, nullptr);
  hinge->SetLimits(-1.0, 1.0);
  const float(*colours[4])[3] = {&kDebugBoundsColour, &kDebugSleepingColour, &kDebugContactColour,
                                 &kDebugJointColour};
  int width = 0, height = 0;
  Form->DrawFrame();
  const std::vector<unsigned char> plain = ReadPanel(width, height);
  for (int on = 0; on < TWorkbenchHost::kSwitchCount; ++on) {
    SCOPED_TRACE(on);
    for (int i = 0; i < TWorkbenchHost::kSwitchCount; ++i) {
      Host->SetSwitch(i, i == on);
    }
    Form->DrawFrame();
    const std::vector<unsigned char> drawn = ReadPanel(width, height);
    for (int i = 0; i < TWorkbenchHost::kSwitchCount; ++i) {
      const int before = CountColour(plain, *colours[i]);
      const int after = CountColour(drawn, *colours[i]);
      if (i == on) {
        EXPECT_GT(after, before + 50) << "switch " << i << " drew nothing";
      } else {
        EXPECT_EQ(after, before) << "switch " << i << " is off";
      }
    }
  }
  // Closed, the workbench draws nothing, whatever its switches say.
  Host->Close();
  Form->DrawFrame();
  EXPECT_EQ(ReadPanel(width, height), plain);
}

// The brightness (red channel) of the view's pixel at x, y from its bottom left corner.
int Brightness(const std::vector<unsigned char>& rgba, int width, int x, int y) {
  return rgba[static_cast<std::size_t>(4 * (y * width + x))];
}

TEST_F(WorkbenchTest, ShadingLightsASphereFromAboveAndTheClosedWorkbenchDrawsAsAlways) {
  StartHost({.OpenAtStart = true});
  ASSERT_TRUE(Host->Shaded()); // on unless switched off
  UncoverTheView(*Form, Bench());
  const QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString scene = folder.filePath(QStringLiteral("sphere.json"));
  // A sphere straight ahead of the camera, over a floor.
  WriteFile(scene, R"({"version": 1, "objects": [
      {"type": "NewtonCube", "name": "Ground", "size": [4000, 2, 4000], "position": [0, -1, 0]},
      {"type": "NewtonSphere", "name": "Ball", "radius": 60, "mass": 2, "position": [0, 50, 300]}]})");
  ASSERT_TRUE(Host->BuildScene(scene));
  GlobalNewton->Running = 0; // the sphere stays where it was put
  if (Form->Wireframe == 1) {
    Form->WireframeButtonClick(); // solid faces
  }
  GlobalCamera.Position = Vector3(0.0, 50.0, 600.0);
  GlobalCamera.Pitch = 0.0f;
  GlobalCamera.Yaw = 0.0f;
  const auto frame = [this](int& width, int& height) {
    Form->DrawFrame();
    return ReadPanel(width, height);
  };

  Host->Close();
  int width = 0, height = 0;
  const std::vector<unsigned char> closed = frame(width, height);
  // The sphere's centre is the view's; its radius on the screen about a quarter of the height.
  const int cx = width / 2, cy = height / 2, r = height / 4;
  const int flatLit = Brightness(closed, width, cx + r / 2, cy + r / 2);
  EXPECT_EQ(flatLit, Brightness(closed, width, cx - r / 2, cy - r / 2)); // one flat grey

  Host->Open();
  const std::vector<unsigned char> shaded = frame(width, height);
  // Lit from above, right and in front: the upper right of the sphere much brighter than its
  // lower left, which is darker than the flat grey.
  const int lit = Brightness(shaded, width, cx + r / 2, cy + r / 2);
  const int dark = Brightness(shaded, width, cx - r / 2, cy - r / 2);
  EXPECT_GT(lit, dark + 40);
  EXPECT_LT(dark, flatLit - 30);
  // The floor gets its grid: lines in the floor's lower half that the flat floor does not have.
  const auto rowValues = [&](const std::vector<unsigned char>& rgba) {
    std::vector<int> values;
    for (int y = 2; y < cy - r - 10; ++y) {
      values.push_back(Brightness(rgba, width, width / 8, y));
    }
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values.size();
  };
  EXPECT_EQ(rowValues(closed), 1u);
  EXPECT_GT(rowValues(shaded), 1u);

  // Switched off, the open workbench draws as the main window does; closed, it always does.
  Host->SetShaded(false);
  EXPECT_FALSE(Bench().ShadedBox->isChecked());
  EXPECT_EQ(frame(width, height), closed);
  Bench().ShadedBox->setChecked(true);
  EXPECT_TRUE(Host->Shaded());
  EXPECT_EQ(frame(width, height), shaded);
  Host->Close();
  EXPECT_EQ(Form->DrawWorlds, nullptr);
  EXPECT_EQ(frame(width, height), closed);
  Restart();
  EXPECT_TRUE(Host->Shaded()); // kept
}

// A point of the panel whose ray meets the body first; none when the body is not in view.
std::optional<QPoint> PointOnBody(const TWorkbenchHost& host, const TFrmMain& form,
                                  PNewtonBody body) {
  PNewtonWorld world = World(u"BremWorld")->EngineWorld;
  for (int y = 4; y < form.OGLPanel->height(); y += 8) {
    for (int x = 4; x < form.OGLPanel->width(); x += 8) {
      const TPointerRay ray =
          PointerRay(GlobalCamera, x, y, form.OGLPanel->width(), form.OGLPanel->height());
      ext::NewtonRayHit hit{};
      ext::NewtonWorldRayCast(world, &ray.Origin.x, &ray.Direction.x, 1e300, 0, &hit);
      if (hit.Body == body) {
        return QPoint(x, y);
      }
    }
  }
  (void)host;
  return std::nullopt;
}

TEST_F(WorkbenchTest, GrabPullsABodyTowardsThePointerAndReleaseLetsItFall) {
  StartHost({.OpenAtStart = true});
  SettleDemoScene();
  const TNewtonObject* cube = Objects(World(u"BremWorld"))[1]; // MySecondCube, 50 units
  const double restY = cube->FMatrix.m[3][1];
  const std::optional<QPoint> on = PointOnBody(*Host, *Form, cube->FBody);
  ASSERT_TRUE(on.has_value()) << "the cube is not in view";

  // Empty space above the scene grabs nothing and is left to the main window.
  QTest::mousePress(Form->OGLPanel, Qt::LeftButton, {}, QPoint(Form->OGLPanel->width() / 2, 2));
  EXPECT_FALSE(Host->Grabber().Holding());
  QTest::mouseRelease(Form->OGLPanel, Qt::LeftButton, {}, QPoint(Form->OGLPanel->width() / 2, 2));

  QTest::mousePress(Form->OGLPanel, Qt::LeftButton, {}, *on);
  ASSERT_TRUE(Host->Grabber().Holding());
  EXPECT_EQ(Host->Grabber().Body(), cube->FBody);
  // Drag the pointer 60 pixels up: the cube follows, lifted off the floor.
  QTest::mouseMove(Form->OGLPanel, *on - QPoint(0, 60));
  GlobalNewton->Running = 1;
  for (int i = 0; i < 120; ++i) {
    GlobalNewton->Update(1.0 / 60);
  }
  const double heldY = cube->FMatrix.m[3][1];
  EXPECT_GT(heldY, restY + 20.0);

  // Released, it falls and comes to rest.
  QTest::mouseRelease(Form->OGLPanel, Qt::LeftButton, {}, *on - QPoint(0, 60));
  EXPECT_FALSE(Host->Grabber().Holding());
  for (int i = 0; i < 20 * 60; ++i) {
    GlobalNewton->Update(1.0 / 60);
  }
  EXPECT_LT(cube->FMatrix.m[3][1], heldY - 20.0);
  EXPECT_EQ(ext::NewtonBodyGetAwake(cube->FBody), 0);
}

TEST_F(WorkbenchTest, NoGrabWithMouseLookOnOrTheWorkbenchClosed) {
  StartHost();
  SettleDemoScene();
  const TNewtonObject* cube = Objects(World(u"BremWorld"))[1];
  const std::optional<QPoint> on = PointOnBody(*Host, *Form, cube->FBody);
  ASSERT_TRUE(on.has_value());
  EXPECT_FALSE(Host->PressAt(*on)); // closed
  Host->Open();
  Form->MouseLook = 1;
  EXPECT_FALSE(Host->PressAt(*on));
  Form->MouseLook = 0;
  EXPECT_TRUE(Host->PressAt(*on));
  Host->Close(); // lets go
  EXPECT_FALSE(Host->Grabber().Holding());
}

TEST_F(WorkbenchTest, CtrlPSavesTheViewAsDrawnAndLogsWhere) {
  StartHost(); // closed: Ctrl+P works from the main window all the same
  QTest::keyClick(Form.get(), Qt::Key_P, Qt::ControlModifier);
  ASSERT_TRUE(Host->Capture().PicturePending());
  ASSERT_FALSE(Form->FrameObservers.Empty());
  Form->DrawFrame();
  // What the frame drew, read back before anything else touches the buffer.
  GLint viewport[4] = {};
  gl::glGetIntegerv(GL_VIEWPORT, viewport);
  const int width = viewport[2], height = viewport[3];
  std::vector<unsigned char> rgba(static_cast<std::size_t>(4 * width * height));
  gl::glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());

  EXPECT_FALSE(Host->Capture().PicturePending());
  EXPECT_EQ(Form->FrameObservers.Count(), 0u); // nothing more to do in the frame
  const QString path = Host->Capture().LastPicture();
  ASSERT_FALSE(path.isEmpty());
  EXPECT_TRUE(path.startsWith(Host->Capture().PicturesFolder() + QLatin1Char('/')));
  EXPECT_TRUE(path.endsWith(QStringLiteral(".png")));
  EXPECT_EQ(LogTexts(*Form).back(),
            QStringLiteral("TWorkbench.SavePicture - Saved the view as \"%1\"").arg(path));

  QImage picture(path);
  ASSERT_FALSE(picture.isNull());
  ASSERT_EQ(picture.size(), QSize(width, height));
  EXPECT_EQ(picture.size(), Form->OGLPanel->size());
  int differing = 0, grey = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const QRgb shown = picture.pixel(x, height - 1 - y);
      const unsigned char* drawn = &rgba[static_cast<std::size_t>(4 * (y * width + x))];
      differing +=
          (qRed(shown) != drawn[0] || qGreen(shown) != drawn[1] || qBlue(shown) != drawn[2]);
      grey += qRed(shown) > 40;
    }
  }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(grey, 100); // the scene is in it, not an empty buffer

  // From the workbench too, and a second picture gets a name of its own.
  Host->Open();
  QTest::keyClick(&Bench(), Qt::Key_P, Qt::ControlModifier);
  EXPECT_TRUE(Host->Capture().PicturePending());
  Form->DrawFrame();
  EXPECT_NE(Host->Capture().LastPicture(), path);
  EXPECT_TRUE(QFileInfo::exists(Host->Capture().LastPicture()));
}

TEST_F(WorkbenchTest, RecordSavesEveryFrameUntilStopped) {
  StartHost({.OpenAtStart = true});
  Bench().RecordFormatBox->setCurrentIndex(1); // PNG frames (MP4: VideoTest.cpp)
  QTest::mouseClick(Bench().RecordButton, Qt::LeftButton);
  ASSERT_TRUE(Host->Capture().Recording());
  const QString folder = Host->Capture().RecordingPath();
  for (int i = 0; i < 3; ++i) {
    Form->DrawFrame();
  }
  Bench().RefreshStats();
  EXPECT_EQ(Bench().RecordLabel->text(), QStringLiteral("Frames: 3"));
  QTest::mouseClick(Bench().RecordButton, Qt::LeftButton);
  EXPECT_FALSE(Host->Capture().Recording());
  Form->DrawFrame(); // not recorded
  EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name),
            QStringList({"frame-000001.png", "frame-000002.png", "frame-000003.png"}));
  EXPECT_EQ(QImage(folder + QStringLiteral("/frame-000002.png")).size(), Form->OGLPanel->size());
  // A new recording goes into a new folder.
  Host->StartRecording();
  EXPECT_NE(Host->Capture().RecordingPath(), folder);
  Host->Close(); // closing stops it
  EXPECT_FALSE(Host->Capture().Recording());
  EXPECT_EQ(Form->FrameObservers.Count(), 0u);
}

// --- settings --------------------------------------------------------------------------------

TEST_F(WorkbenchTest, SettingsSurviveARestartAndResetSettingsForgetsThem) {
  StartHost();
  QTest::keyClick(Form.get(), Qt::Key_F2);
  Bench().SceneText->setText(QStringLiteral("stack:5"));
  QTest::mouseClick(Bench().BuildButton, Qt::LeftButton);
  Bench().SpeedBox->setValue(50);
  Bench().SleepingColourBox->setChecked(true);
  GlobalCamera.Position = Vector3(10.0, 20.0, 30.0);
  GlobalCamera.Pitch = 5.0f;
  GlobalCamera.Yaw = -7.0f;

  Restart();
  ASSERT_TRUE(Host->IsOpen());
  EXPECT_EQ(Bench().SceneText->text(), QStringLiteral("stack:5"));
  EXPECT_EQ(BodiesOf(World(u"BremWorld")), 6u);
  EXPECT_EQ(Bench().SpeedBox->value(), 50);
  EXPECT_EQ(Form->SimulationSpeed, 0.5);
  EXPECT_FALSE(Bench().BoundingBoxesBox->isChecked());
  EXPECT_TRUE(Bench().SleepingColourBox->isChecked());
  EXPECT_FALSE(Bench().ContactPointsBox->isChecked());
  EXPECT_EQ(GlobalCamera.Position.x, 10.0);
  EXPECT_EQ(GlobalCamera.Position.y, 20.0);
  EXPECT_EQ(GlobalCamera.Position.z, 30.0);
  EXPECT_EQ(GlobalCamera.Pitch, 5.0f);
  EXPECT_EQ(GlobalCamera.Yaw, -7.0f);

  // Closed when the run ended: closed at the next start, with the demo scene and the main
  // window's own camera. Closing the workbench kept the camera as it was then; where the main
  // window's camera goes afterwards is not kept.
  GlobalCamera.Position = Vector3(11.0, 21.0, 31.0);
  QTest::keyClick(Form.get(), Qt::Key_F2);
  GlobalCamera.Position = Vector3(-1.0, -2.0, -3.0);
  Restart();
  EXPECT_FALSE(Host->IsOpen());
  EXPECT_EQ(Host->SceneText(), QStringLiteral("stack:5"));
  EXPECT_EQ(BodiesOf(World(u"BremWorld")), 3u);
  EXPECT_EQ(Form->SimulationSpeed, 1.0);
  EXPECT_EQ(GlobalCamera.Position.x, 0.0);
  EXPECT_EQ(GlobalCamera.Position.y, 50.0);
  EXPECT_EQ(GlobalCamera.Position.z, 600.0);
  EXPECT_EQ(GlobalCamera.Pitch, 0.0f);
  EXPECT_EQ(GlobalCamera.Yaw, 0.0f);

  // Opened at start, it brings back the camera of its last close.
  Restart({.OpenAtStart = true});
  EXPECT_EQ(GlobalCamera.Position.x, 11.0);
  EXPECT_EQ(GlobalCamera.Position.z, 31.0);
  EXPECT_EQ(GlobalCamera.Yaw, -7.0f);
  // Opened later in a run, it leaves the camera where it is.
  Host->Close();
  Restart();
  QTest::keyClick(Form.get(), Qt::Key_F2);
  ASSERT_TRUE(Host->IsOpen());
  EXPECT_EQ(GlobalCamera.Position.x, 0.0);
  EXPECT_EQ(GlobalCamera.Position.z, 600.0);

  Restart({.OpenAtStart = true, .ResetSettings = true});
  ASSERT_TRUE(Host->IsOpen());
  EXPECT_EQ(Bench().SceneText->text(), QStringLiteral("demo"));
  EXPECT_EQ(BodiesOf(World(u"BremWorld")), 3u);
  EXPECT_EQ(Bench().SpeedBox->value(), 100);
  EXPECT_FALSE(Bench().SleepingColourBox->isChecked());
  EXPECT_EQ(GlobalCamera.Position.x, 0.0);
  EXPECT_EQ(GlobalCamera.Position.z, 600.0);
}

// Mouse look and flight as a user has them in the main window: z, the pointer moved a little
// right and down, W held for half a second, and mouse look off again.
void LookAroundAndFly(TFrmMain& form, TDrivenClock& clock) {
  QTest::keyClick(&form, 'z');
  ASSERT_EQ(form.MouseLook, 1);
  form.OGLPanelMouseMove(form.OGLPanel->width() / 2 + 90, form.OGLPanel->height() / 2 + 30);
  QTest::keyPress(&form, Qt::Key_W);
  for (int frame = 0; frame < 30; ++frame) {
    clock.Now += 1;
    form.DrawFrame();
  }
  QTest::keyRelease(&form, Qt::Key_W);
  QTest::keyClick(&form, 'z');
  ASSERT_EQ(form.MouseLook, 0);
}

// The view as the form shows it now, with the workbench (if open) moved off it. No time passes,
// so the camera stays where it is.
std::vector<unsigned char> ViewNow(TFrmMain& form, const TWorkbenchHost& host) {
  if (host.IsOpen()) {
    UncoverTheView(form, *host.Window());
  } else {
    form.RenderTimerTimer();
    form.RenderTimerTimer();
  }
  form.DrawFrame();
  int width = 0, height = 0;
  return ReadPanel(width, height);
}

// How many pixels of two views differ (all of them when their sizes do).
std::size_t DifferentPixels(const std::vector<unsigned char>& a,
                            const std::vector<unsigned char>& b) {
  if (a.size() != b.size()) {
    return std::max(a.size(), b.size()) / 4;
  }
  std::size_t count = 0;
  for (std::size_t i = 0; i + 4 <= a.size(); i += 4) {
    count += std::equal(a.begin() + i, a.begin() + i + 4, b.begin() + i) ? 0 : 1;
  }
  return count;
}

std::array<double, 5> CameraNow() {
  return {GlobalCamera.Position.x, GlobalCamera.Position.y, GlobalCamera.Position.z,
          GlobalCamera.Pitch, GlobalCamera.Yaw};
}

TEST_F(WorkbenchTest, WithTheWorkbenchClosedEveryStartShowsTheSameView) {
  TDrivenClock clock;
  StartHost();
  const std::vector<unsigned char> first = ViewNow(*Form, *Host);
  const auto lit = std::count_if(first.begin(), first.end(), [](unsigned char c) { return c > 0; });
  ASSERT_GT(lit, 1000) << "the start shows nothing";

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    LookAroundAndFly(*Form, clock);
    ASSERT_GT(DifferentPixels(ViewNow(*Form, *Host), first), 1000u) << "the camera did not move";
    Restart();
    ASSERT_FALSE(Host->IsOpen());
    EXPECT_EQ(CameraNow(), (std::array<double, 5>{0.0, 50.0, 600.0, 0.0, 0.0}));
    EXPECT_EQ(DifferentPixels(ViewNow(*Form, *Host), first), 0u);
  }
  // Nothing of the camera was written.
  EXPECT_FALSE(QSettings().childGroups().contains(QStringLiteral("Camera")));
}

TEST_F(WorkbenchTest, WithTheWorkbenchOpenTheNextStartShowsTheViewItEndedWith) {
  TDrivenClock clock;
  StartHost({.OpenAtStart = true});
  const std::vector<unsigned char> first = ViewNow(*Form, *Host);
  LookAroundAndFly(*Form, clock);
  const std::array<double, 5> camera = CameraNow();
  const std::vector<unsigned char> last = ViewNow(*Form, *Host);
  ASSERT_GT(DifferentPixels(last, first), 1000u) << "the camera did not move";

  Restart(); // the workbench was open at the end: it opens again, with its camera
  ASSERT_TRUE(Host->IsOpen());
  EXPECT_EQ(CameraNow(), camera);
  EXPECT_EQ(DifferentPixels(ViewNow(*Form, *Host), last), 0u);
}

TEST_F(WorkbenchTest, ACameraSettingThatIsNotANumberIsIgnored) {
  {
    QSettings settings;
    settings.setValue(QStringLiteral("Camera/X"), 1.0);
    settings.setValue(QStringLiteral("Camera/Y"), QStringLiteral("up"));
    settings.setValue(QStringLiteral("Camera/Z"), 3.0);
    settings.setValue(QStringLiteral("Camera/Pitch"), 0.0);
    settings.setValue(QStringLiteral("Camera/Yaw"), 0.0);
    settings.setValue(QStringLiteral("Workbench/Speed"), QStringLiteral("fast"));
  }
  StartHost({.OpenAtStart = true});
  EXPECT_EQ(GlobalCamera.Position.z, 600.0);
  EXPECT_EQ(Host->SpeedPercent(), 100);
}

TEST(WorkbenchOptions, TheCommandLine) {
  const auto options = [](QStringList arguments) {
    arguments.prepend(QStringLiteral("testapp"));
    const TWorkbenchOptions o = TWorkbenchOptions::FromCommandLine(ParseCommandLine(arguments));
    return std::array<bool, 2>{o.OpenAtStart, o.ResetSettings};
  };
  EXPECT_EQ(options({}), (std::array<bool, 2>{false, false}));
  EXPECT_EQ(options({"--workbench"}), (std::array<bool, 2>{true, false}));
  EXPECT_EQ(options({"--reset-settings"}), (std::array<bool, 2>{false, true}));
  EXPECT_EQ(options({"--reset-settings", "--workbench"}), (std::array<bool, 2>{true, true}));
}

} // namespace
