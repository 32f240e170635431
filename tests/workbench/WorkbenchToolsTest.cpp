// The workbench's everyday tools beside the real main window, under a real X display and real
// OpenGL: the step counter and "Run for", the camera's Home and Frame, selecting a body and its
// body's panel, the log page, the layout on a small screen, and the keys (F1, Ctrl+P, the keyboard
// back in the main window after the workbench closes), the last through the X server's test
// extension as a keyboard sends them.
#include "workbench/Workbench.h"

#include "workbench/WorkbenchTestSupport.h"

#include "app/FeedbackToLog.h"
#include "app/FormMain.h"
#include "engine/NewtonDebug.h"
#include "engine/NewtonImport.h"
#include "engine/NewtonProfile.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "render/CameraUnit.h"
#include "render/OpenGLWrapper.h"
#include "support/XDisplay.h"
#include "util/FeedBack_Unit.h"
#include "workbench/LogPage.h"
#include "workbench/Report.h"
#include "workbench/SelectedBodyPanel.h"
#include "workbench/StagePlot.h"
#include "workbench/ViewCamera.h"
#include "workbench/WindowPlacement.h"
#include "workbench/WorkbenchWindow.h"

#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSlider>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TWorkbenchTestApplication("workbench_tools_tests"));

TNewtonWorld* World(const char16_t* name) {
  return GlobalNewton->FindWorld(name);
}

// Keys pressed and released through the X server's test extension, from a connection of its
// own, as a keyboard sends them: they go to whichever window has the X focus.
class TXTestKeys {
public:
  TXTestKeys() {
    int event = 0, error = 0, major = 0, minor = 0;
    Usable = X && XTestQueryExtension(X.Get(), &event, &error, &major, &minor) != 0;
  }
  bool Available() const { return Usable; }
  // Presses the modifier (0: none), then the key, and releases both.
  void Type(KeySym keySym, KeySym modifierSym = 0) {
    const unsigned modifier = modifierSym != 0 ? XKeysymToKeycode(X.Get(), modifierSym) : 0;
    const unsigned key = XKeysymToKeycode(X.Get(), keySym);
    if (modifier != 0) {
      XTestFakeKeyEvent(X.Get(), modifier, True, 0);
    }
    XTestFakeKeyEvent(X.Get(), key, True, 0);
    XTestFakeKeyEvent(X.Get(), key, False, 0);
    if (modifier != 0) {
      XTestFakeKeyEvent(X.Get(), modifier, False, 0);
    }
    XFlush(X.Get());
  }

private:
  testsupport::TXDisplay X;
  bool Usable = false;
};

// Waits (up to two seconds) for Condition, handling events.
template <class TCondition> bool Eventually(TCondition condition) {
  for (int i = 0; i < 200 && !condition(); ++i) {
    QTest::qWait(10);
  }
  return condition();
}

class WorkbenchToolsTest : public TWorkbenchFixture {
protected:
  void SetUp() override {
    TWorkbenchFixture::SetUp();
    Pictures = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(Pictures->isValid());
  }
  void StartHost(TWorkbenchOptions options = {}) {
    Host = std::make_unique<TWorkbenchHost>(*Form, options);
    Host->Capture().PicturesOverride = Pictures->path();
  }
  // The main window at the top left, the workbench below it: GL draws only the pixels of the
  // view that no other window covers. Two frames give the drawable the panel's size.
  void UncoverTheView() {
    Form->move(0, 0);
    Bench().move(0, Form->frameGeometry().bottom() + 20);
    QCoreApplication::processEvents();
    Form->RenderTimerTimer();
    Form->RenderTimerTimer();
  }
  // One frame drawn flat (no shading, no wireframe), read back.
  std::vector<unsigned char> DrawFlat(int& width, int& height) {
    Host->SetShaded(false);
    if (Form->Wireframe == 1) {
      Form->WireframeButtonClick();
    }
    Form->DrawFrame();
    return ReadPanel(width, height);
  }

  std::unique_ptr<QTemporaryDir> Pictures;
};

// --- time ------------------------------------------------------------------------------------

TEST_F(WorkbenchToolsTest, TheStepCounterCountsSingleStepsAndRunForStopsAfterExactlyThatMany) {
  StartHost({.OpenAtStart = true});
  ASSERT_TRUE(Host->BuildScene(QStringLiteral("pile:20")));
  ASSERT_EQ(GlobalNewton->Running, 0);
  const auto shown = [this](int column) {
    Bench().RefreshStats();
    return Bench().StatsTable->item(0, column)->text();
  };
  EXPECT_EQ(shown(5), QStringLiteral("0")); // a new scene starts at step 0

  constexpr int kSingleSteps = 7;
  for (int i = 0; i < kSingleSteps; ++i) {
    QTest::mouseClick(Bench().StepButton, Qt::LeftButton);
  }
  EXPECT_EQ(World(u"BremWorld")->StepCount, static_cast<std::uint64_t>(kSingleSteps));
  EXPECT_NEAR(World(u"BremWorld")->SimulatedTime, kSingleSteps / 60.0, 1e-12);
  EXPECT_EQ(shown(5), QString::number(kSingleSteps));
  EXPECT_EQ(shown(6), QString::number(kSingleSteps / 60.0, 'f', 3));
  // Every step of BremWorld went to the stage plot, its phases timed by the engine while the
  // workbench is open (and only then).
  EXPECT_EQ(Bench().StagePlotView->SampleCount(), static_cast<std::size_t>(kSingleSteps));
  EXPECT_EQ(ext::NewtonWorldGetProfiling(World(u"BremWorld")->EngineWorld), 1);
  Host->Close();
  EXPECT_EQ(ext::NewtonWorldGetProfiling(World(u"BremWorld")->EngineWorld), 0);
  Host->Open();

  // Run for 30 steps: paced by the frames, then paused, exactly 30 later.
  TDrivenClock clock;
  Bench().RunForBox->setValue(30);
  Bench().RunForUnit->setCurrentIndex(0);
  QTest::mouseClick(Bench().RunForButton, Qt::LeftButton);
  ASSERT_TRUE(Host->RunningFor());
  for (int frame = 0; frame < 200 && Host->RunningFor(); ++frame) {
    clock.Now += 1; // 1/60 s a frame: two steps of 1/120 s each
    Form->RenderTimerTimer();
  }
  EXPECT_FALSE(Host->RunningFor());
  EXPECT_EQ(GlobalNewton->Running, 0);
  EXPECT_EQ(World(u"BremWorld")->StepCount, static_cast<std::uint64_t>(kSingleSteps + 30));
  EXPECT_EQ(LogTexts(*Form).back(), QStringLiteral("TWorkbench.RunFor - Ran for 30 steps"));

  // One second of simulated time is 60 steps; Pause ends a run early.
  Bench().RunForBox->setValue(1);
  Bench().RunForUnit->setCurrentIndex(1);
  QTest::mouseClick(Bench().RunForButton, Qt::LeftButton);
  clock.Now += 1;
  Form->RenderTimerTimer();
  ASSERT_TRUE(Host->RunningFor());
  EXPECT_EQ(Host->RunForLeft(), 60 - 1);
  QTest::mouseClick(Bench().RunForButton, Qt::LeftButton); // "Stop"
  EXPECT_FALSE(Host->RunningFor());
  EXPECT_EQ(GlobalNewton->Running, 0);
  EXPECT_EQ(LogTexts(*Form).back(), QStringLiteral("TWorkbench.RunFor - Stopped after 1 steps"));
}

// --- camera ----------------------------------------------------------------------------------

TEST_F(WorkbenchToolsTest, FrameBringsEveryBodyOfAPileIntoViewAndHomeGoesBack) {
  StartHost({.OpenAtStart = true});
  UncoverTheView();
  ASSERT_TRUE(Host->BuildScene(QStringLiteral("pile:200"))); // framed as it is built
  GlobalNewton->Running = 0;
  int width = 0, height = 0;
  const auto dynamicPixels = [&](const std::vector<unsigned char>& rgba, int border) {
    // The renderer's grey of movable bodies, 0.5: 127 or 128 on every channel.
    int inside = 0, edge = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const unsigned char* p = &rgba[static_cast<std::size_t>(4 * (y * width + x))];
        const bool grey = p[0] >= 126 && p[0] <= 129 && p[1] == p[0] && p[2] == p[0];
        if (!grey) {
          continue;
        }
        const bool atEdge = x < border || y < border || x >= width - border || y >= height - border;
        (atEdge ? edge : inside) += 1;
      }
    }
    return std::pair{inside, edge};
  };
  const std::vector<unsigned char> framed = DrawFlat(width, height);
  const auto [inside, edge] = dynamicPixels(framed, 3);
  EXPECT_GT(inside, width * height / 50) << "the pile is hardly in view";
  EXPECT_EQ(edge, 0) << "bodies cut off at the view's edges";

  // Home: the start view, at rest; Frame again with the keyboard's F in the main window.
  GlobalCamera.Velocity = Vector3(5.0, 0.0, 0.0);
  QTest::keyClick(Form.get(), Qt::Key_Home);
  EXPECT_EQ(GlobalCamera.Position.x, 0.0);
  EXPECT_EQ(GlobalCamera.Position.y, 50.0);
  EXPECT_EQ(GlobalCamera.Position.z, 600.0);
  EXPECT_EQ(GlobalCamera.Pitch, 0.0f);
  EXPECT_EQ(GlobalCamera.Velocity.x, 0.0);
  GlobalCamera.Yaw = 30.0f; // another direction: framed along it
  QTest::keyClick(Form.get(), Qt::Key_F);
  const auto [inside2, edge2] = dynamicPixels(DrawFlat(width, height), 3);
  EXPECT_GT(inside2, width * height / 50);
  EXPECT_EQ(edge2, 0);
  EXPECT_EQ(GlobalCamera.Yaw, 30.0f);
}

// --- selecting -------------------------------------------------------------------------------

TEST_F(WorkbenchToolsTest, AClickSelectsABodyAndItsPanelShowsItLive) {
  StartHost({.OpenAtStart = true});
  UncoverTheView();
  ASSERT_TRUE(Host->BuildScene(QStringLiteral("demo")));
  GlobalNewton->Running = 0;
  const TNewtonObject* cube = World(u"BremWorld")->FindObject(u"MySecondCube");
  ASSERT_NE(cube, nullptr);
  // Straight ahead of the camera, in the view's middle.
  TMatrix4 matrix;
  NewtonBodyGetMatrix(cube->FBody, matrix.data());
  GlobalCamera.Position = Vector3(matrix.m[3][0], matrix.m[3][1], matrix.m[3][2] + 400.0);
  GlobalCamera.Pitch = GlobalCamera.Yaw = 0.0f;
  const QPoint middle(Form->OGLPanel->width() / 2, Form->OGLPanel->height() / 2);

  // A drag is no click: nothing selected.
  QTest::mousePress(Form->OGLPanel, Qt::LeftButton, {}, middle);
  QTest::mouseMove(Form->OGLPanel, middle + QPoint(30, 0));
  QTest::mouseRelease(Form->OGLPanel, Qt::LeftButton, {}, middle + QPoint(30, 0));
  EXPECT_FALSE(Host->Selection().Selected());

  QTest::mouseClick(Form->OGLPanel, Qt::LeftButton, {}, middle);
  ASSERT_TRUE(Host->Selection().Selected());
  EXPECT_EQ(Host->Selection().Body(), cube->FBody);
  const TSelectedBodyPanel& panel = *Bench().BodyPanel;
  EXPECT_EQ(panel.Value(TSelectedBodyPanel::TRow::Object), QStringLiteral("MySecondCube"));
  EXPECT_EQ(panel.Value(TSelectedBodyPanel::TRow::Type), QStringLiteral("TNewtonCube"));
  EXPECT_EQ(panel.Value(TSelectedBodyPanel::TRow::World), QStringLiteral("BremWorld"));
  EXPECT_EQ(panel.Value(TSelectedBodyPanel::TRow::Mass), QString::number(cube->FMass, 'g', 6));
  EXPECT_EQ(panel.Value(TSelectedBodyPanel::TRow::Position), QStringLiteral("%1, %2, %3")
                                                                 .arg(matrix.m[3][0], 0, 'f', 3)
                                                                 .arg(matrix.m[3][1], 0, 'f', 3)
                                                                 .arg(matrix.m[3][2], 0, 'f', 3));
  EXPECT_EQ(panel.Value(TSelectedBodyPanel::TRow::Shape), QStringLiteral("box 50 x 50 x 50"));

  // Live: after steps the position shown is the new one.
  for (int i = 0; i < 30; ++i) {
    Host->StepOnce();
  }
  Bench().RefreshStats();
  NewtonBodyGetMatrix(cube->FBody, matrix.data());
  EXPECT_EQ(panel.Value(TSelectedBodyPanel::TRow::Position), QStringLiteral("%1, %2, %3")
                                                                 .arg(matrix.m[3][0], 0, 'f', 3)
                                                                 .arg(matrix.m[3][1], 0, 'f', 3)
                                                                 .arg(matrix.m[3][2], 0, 'f', 3));

  // Highlighted in the view: the selection's colour over the cube.
  int width = 0, height = 0;
  const std::vector<unsigned char> rgba = DrawFlat(width, height);
  int magenta = 0;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    magenta += rgba[i] > 200 && rgba[i + 1] < 60 && rgba[i + 2] > 200 ? 1 : 0;
  }
  EXPECT_GT(magenta, 50);

  // Its object freed: the selection ends and the panel says how to pick one.
  Host->BuildScene(QStringLiteral("pile:5"));
  Bench().RefreshStats();
  EXPECT_FALSE(Host->Selection().Selected());
  EXPECT_EQ(panel.Value(TSelectedBodyPanel::TRow::Object), QString());
}

// --- the log page ----------------------------------------------------------------------------

TEST_F(WorkbenchToolsTest, TheLogPageFiltersByLevelClassAndTextAndClearsAndSaves) {
  StartHost({.OpenAtStart = true});
  TLogPage& log = *Bench().LogPage;
  log.Clear();
  WorkbenchReport(u"Test", QStringLiteral("an info line"), flInfo);
  WorkbenchReport(u"Test", QStringLiteral("a warning line"), flWarning);
  WorkbenchReport(u"Test", QStringLiteral("a warning line"), flWarning); // repeated: kept here
  SendFeedback(&FeedbackToLog, u"TNewtonWorld", u"Update", u"an error line", flError);
  ASSERT_EQ(log.LineCount(), 4u);
  EXPECT_EQ(TLogPage::ClassOf(QStringLiteral("TNewtonWorld.Update - x")),
            QStringLiteral("TNewtonWorld"));
  EXPECT_EQ(TLogPage::ClassOf(QStringLiteral("no class here")), QString());

  struct TCase {
    const char* What;
    std::array<bool, TLogPage::kLevelCount> Levels;
    QString Class;
    QString Search;
    QStringList Shown;
  };
  const QStringList all = {QStringLiteral("TWorkbench.Test - an info line"),
                           QStringLiteral("TWorkbench.Test - a warning line"),
                           QStringLiteral("TWorkbench.Test - a warning line"),
                           QStringLiteral("TNewtonWorld.Update - an error line")};
  const std::array<bool, 5> every = {true, true, true, true, true};
  const std::vector<TCase> cases = {
      {"everything", every, {}, {}, all},
      {"no warnings", {true, true, true, false, true}, {}, {}, {all[0], all[3]}},
      {"errors only", {false, false, false, false, true}, {}, {}, {all[3]}},
      {"one class", every, QStringLiteral("TWorkbench"), {}, all.mid(0, 3)},
      {"search, any case", every, {}, QStringLiteral("WARNING"), all.mid(1, 2)},
      {"class and search", every, QStringLiteral("TNewtonWorld"), QStringLiteral("info"), {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    for (int i = 0; i < TLogPage::kLevelCount; ++i) {
      log.LevelBoxes[static_cast<std::size_t>(i)]->setChecked(
          c.Levels[static_cast<std::size_t>(i)]);
    }
    log.ClassBox->setCurrentIndex(c.Class.isEmpty() ? 0 : log.ClassBox->findText(c.Class));
    log.SearchBox->setText(c.Search);
    EXPECT_EQ(log.ShownLines(), c.Shown);
    EXPECT_EQ(log.View->toPlainText(), c.Shown.join(QLatin1Char('\n')));
  }

  // Saving writes the lines shown (errors only here); a path that cannot be written is refused.
  log.ClassBox->setCurrentIndex(0);
  log.SearchBox->clear();
  for (int i = 0; i < TLogPage::kLevelCount; ++i) {
    log.LevelBoxes[static_cast<std::size_t>(i)]->setChecked(i == flError);
  }
  const QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("log.txt"));
  QString error;
  ASSERT_TRUE(log.SaveTo(path, error)) << error.toStdString();
  QFile saved(path);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(saved.readAll()), all.mid(3, 1).join(QLatin1Char('\n')) + "\n");
  EXPECT_FALSE(log.SaveTo(folder.filePath(QStringLiteral("no/such/folder/log.txt")), error));
  EXPECT_FALSE(error.isEmpty());

  log.Clear();
  EXPECT_EQ(log.LineCount(), 0u);
  EXPECT_TRUE(log.View->toPlainText().isEmpty());
  // The main window's pane is as always: the repeated warning once.
  EXPECT_EQ(LogTexts(*Form).filter(QStringLiteral("a warning line")).size(), 1);
}

TEST_F(WorkbenchToolsTest, AnActionsErrorIsShownBesideItsControl) {
  StartHost({.OpenAtStart = true});
  // A regular file where a folder should be: no one can make folders in it.
  const QString file = Pictures->filePath(QStringLiteral("file"));
  QFile(file).open(QIODevice::WriteOnly);
  struct TCase {
    const char* What;
    std::function<void()> Fail;
    QWidget* Control;
    std::function<void()> Succeed;
  };
  const std::vector<TCase> cases = {
      {"a scene the library does not know",
       [this] { Host->BuildScene(QStringLiteral("no-such-scene")); }, Bench().SceneText,
       [this] { Host->BuildScene(QStringLiteral("pile:3")); }},
      {"saving a world that is not there",
       [this] { Host->SaveWorldAs(QStringLiteral("Nowhere"), QStringLiteral("x.json")); },
       Bench().SaveButton, [this] { Host->BuildScene(QStringLiteral("pile:3")); }},
      {"running for less than a step", [this] { Host->RunFor(0, true); }, Bench().RunForButton,
       [this] { Host->RunFor(1, false); }},
      {"recording into a folder that cannot be made",
       [this, file] {
         Host->Capture().PicturesOverride = file + QStringLiteral("/sub");
         Host->StartRecording();
       },
       Bench().RecordButton,
       [this] {
         Host->Capture().PicturesOverride = Pictures->path();
         QTest::mouseClick(Bench().PictureButton, Qt::LeftButton);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    QLabel* label = Bench().ErrorLabelOf(c.Control);
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(label->isVisibleTo(&Bench()));
    c.Fail();
    EXPECT_TRUE(label->isVisibleTo(&Bench()));
    const QString line = LogTexts(*Form).back();
    EXPECT_TRUE(line.startsWith(QStringLiteral("TWorkbench.")));
    EXPECT_TRUE(line.endsWith(QStringLiteral(" - ") + label->text())) << line.toStdString();
    c.Succeed();
    EXPECT_FALSE(label->isVisibleTo(&Bench()));
  }
  Host->StopRunFor();
}

// --- layout ----------------------------------------------------------------------------------

TEST(WorkbenchPlacement, BesideTheMainWindowWhereTheScreenHasRoom) {
  const QSize wanted(470, 900);
  const QSize minimum(360, 300);
  struct TCase {
    const char* What;
    QRect Room;
    QRect Main;
    bool MovesMain;
    QRect Workbench;
  };
  const TCase cases[] = {
      // 1920 x 1200: to the right of the centred main window, as tall as wanted.
      {"wide screen", QRect(0, 0, 1920, 1170), QRect(556, 271, 808, 628), false,
       QRect(1372, 270, 470, 900)},
      // 1280 x 720: no room on either side; the main window moves to the left edge.
      {"small screen", QRect(0, 0, 1280, 690), QRect(236, 31, 808, 628), true,
       QRect(816, 0, 464, 690)},
      // Room on the left only.
      {"left", QRect(0, 0, 1920, 1170), QRect(1100, 100, 808, 628), false,
       QRect(622, 100, 470, 900)},
      // No room even so: over the screen's right side.
      {"tiny screen", QRect(0, 0, 1000, 600), QRect(96, 0, 808, 600), false,
       QRect(530, 0, 470, 600)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const TWindowPlacement place = PlaceBeside(c.Room, c.Main, wanted, minimum);
    EXPECT_EQ(place.MovesMain, c.MovesMain);
    EXPECT_EQ(place.Workbench, c.Workbench);
    EXPECT_TRUE(c.Room.contains(place.Workbench));
    const QRect main(place.MainTopLeft, c.Main.size());
    if (c.What != std::string("tiny screen")) {
      EXPECT_FALSE(main.intersects(place.Workbench));
    }
  }
}

TEST_F(WorkbenchToolsTest, OnA1280x720ScreenEveryControlOfTheWorkbenchIsWithinReach) {
  StartHost({.OpenAtStart = true});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Bench()));
  const QRect room(0, 0, 1280, 720 - 30); // less a panel of the desktop
  Form->move(236, 31);
  const TWindowPlacement place =
      PlaceBeside(room, Form->frameGeometry(), TWorkbench::kDefaultSize, Bench().minimumSizeHint());
  EXPECT_LE(Bench().minimumSizeHint().height(), room.height());
  EXPECT_LE(Bench().minimumSizeHint().width(), room.width() - Form->width() - kWindowGap);
  Form->move(place.MainTopLeft);
  Bench().setGeometry(place.Workbench);
  QTest::qWait(50);
  ASSERT_TRUE(room.contains(Bench().frameGeometry()));

  int reached = 0;
  for (int page = 0; page < Bench().Pages->count(); ++page) {
    Bench().Pages->setCurrentIndex(page);
    QCoreApplication::processEvents();
    QWidget* pageWidget = Bench().Pages->widget(page);
    auto* scroll = qobject_cast<QScrollArea*>(pageWidget);
    QWidget* content = scroll != nullptr ? scroll->widget() : pageWidget;
    const QList<QWidget*> controls = content->findChildren<QWidget*>();
    for (QWidget* control : controls) {
      const bool isControl = qobject_cast<QAbstractButton*>(control) != nullptr ||
                             qobject_cast<QLineEdit*>(control) != nullptr ||
                             qobject_cast<QComboBox*>(control) != nullptr ||
                             qobject_cast<QAbstractSpinBox*>(control) != nullptr ||
                             qobject_cast<QSlider*>(control) != nullptr;
      // Controls inside another control (a spin box's line edit, a table's corner button)
      // are reached through it.
      bool inner = false;
      for (QWidget* up = control->parentWidget(); up != nullptr && up != content;
           up = up->parentWidget()) {
        inner = inner || qobject_cast<QAbstractSpinBox*>(up) != nullptr ||
                qobject_cast<QAbstractItemView*>(up) != nullptr ||
                qobject_cast<QComboBox*>(up) != nullptr;
      }
      if (!isControl || inner || !control->isVisibleTo(content)) {
        continue;
      }
      SCOPED_TRACE(control->metaObject()->className() + std::string(" ") +
                   control->objectName().toStdString() + " \"" +
                   (qobject_cast<QAbstractButton*>(control) != nullptr
                        ? qobject_cast<QAbstractButton*>(control)->text().toStdString()
                        : std::string()) +
                   "\"");
      if (scroll != nullptr) {
        scroll->ensureWidgetVisible(control, 0, 0);
        QCoreApplication::processEvents();
      }
      const QPoint centre = control->mapToGlobal(control->rect().center());
      EXPECT_TRUE(room.contains(centre));
      QWidget* at = QApplication::widgetAt(centre);
      EXPECT_TRUE(at == control || (at != nullptr && control->isAncestorOf(at)))
          << "covered by " << (at != nullptr ? at->metaObject()->className() : "nothing");
      ++reached;
    }
  }
  EXPECT_GT(reached, 30);
}

TEST_F(WorkbenchToolsTest, TheWorkbenchOpensWhereItWasLeft) {
  StartHost({.OpenAtStart = true});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Bench()));
  const QRect left(40, 700, 520, 300);
  Bench().setGeometry(left);
  QTest::qWait(20);
  Host->Close();
  Host.reset(); // the run ends
  StartHost({.OpenAtStart = true});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Bench()));
  EXPECT_EQ(Bench().geometry(), left);
  // Forgotten with the settings: beside the main window again.
  Host.reset();
  StartHost({.OpenAtStart = true, .ResetSettings = true});
  EXPECT_NE(Bench().geometry(), left);
  EXPECT_FALSE(Bench().frameGeometry().intersects(Form->frameGeometry()));
}

// --- keys ------------------------------------------------------------------------------------

TEST_F(WorkbenchToolsTest, F1ShowsTheShortcutsOfBothWindowsFromEither) {
  StartHost();
  for (QWidget* window : {static_cast<QWidget*>(Form.get()), static_cast<QWidget*>(nullptr)}) {
    if (window == nullptr) {
      Host->Open();
      window = &Bench();
    }
    QTest::keyClick(window, Qt::Key_F1);
    auto* box = qApp->findChild<QMessageBox*>(QStringLiteral("ShortcutsBox"));
    if (box == nullptr) {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        box = box != nullptr ? box : qobject_cast<QMessageBox*>(top);
        if (box == nullptr) {
          box = top->findChild<QMessageBox*>(QStringLiteral("ShortcutsBox"));
        }
      }
    }
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->text().contains(QStringLiteral("Ctrl+P")));
    EXPECT_TRUE(box->text().contains(QStringLiteral("Workbench")));
    EXPECT_EQ(box->text(), TWorkbenchHost::ShortcutsText());
    box->close();
    QCoreApplication::processEvents();
  }
}

TEST_F(WorkbenchToolsTest, RealKeysReachTheMainWindowWithTheWorkbenchClosedAndAfterItsCloseBox) {
  TXTestKeys keys;
  if (!keys.Available()) {
    GTEST_SKIP() << "no XTEST on this display";
  }
  StartHost();
  Form->activateWindow();
  ASSERT_TRUE(Eventually([this] { return Form->isActiveWindow(); }));
  // Ctrl+P in the main window with the workbench closed.
  keys.Type(XK_p, XK_Control_L);
  EXPECT_TRUE(Eventually([this] { return Host->Capture().PicturePending(); }));

  // The workbench opened and given the keyboard, then closed by its close box: the keys go
  // straight back to the main window (z switches mouse look on), no click needed.
  Host->Open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Bench()));
  Bench().activateWindow();
  ASSERT_TRUE(Eventually([this] { return Bench().isActiveWindow(); }));
  Bench().close();
  ASSERT_FALSE(Host->IsOpen());
  ASSERT_TRUE(Eventually([this] { return Form->isActiveWindow(); }));
  ASSERT_EQ(Form->MouseLook, 0);
  keys.Type(XK_z);
  EXPECT_TRUE(Eventually([this] { return Form->MouseLook == 1; }));
  Form->MouseLook = 0;
}

} // namespace
