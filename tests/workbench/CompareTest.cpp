// The workbench's compare mode beside the real main window, under a real X display and real
// OpenGL: variants built and stepped by the manager, their divergence from variant 1, the same
// first crossing as testapp-run's, equal real time for different step times, the CSV export and
// its folder, tiles and overlay read back from the view with labels that keep to their tiles,
// the time controls shared with the Bench page, the plot's zoom, the setup kept between runs, and
// the manager as it was once the comparison ends.
#include "workbench/Workbench.h"

#include "workbench/WorkbenchTestSupport.h"

#include "GlobalUnits/OpenGL15.h"
#include "app/FormMain.h"
#include "engine/NewtonImport.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "render/CameraUnit.h"
#include "render/GLDrivers.h"
#include "render/OpenGLWrapper.h"
#include "support/ChildProcess.h"
#include "util/TimerUnit.h"
#include "workbench/CompareDrawing.h"
#include "workbench/ComparePanel.h"
#include "workbench/Settings.h"

#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QTextBlock>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace gl = OpenGL15;

namespace {

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TWorkbenchTestApplication("workbench_compare_tests"));

std::vector<std::u16string> WorldNames() {
  std::vector<std::u16string> names;
  for (std::int32_t i = 0; i < GlobalNewton->WorldCount(); ++i) {
    if (const TNewtonWorld* world = GlobalNewton->GetWorld(static_cast<std::uint32_t>(i))) {
      names.emplace_back(world->Name.view());
    }
  }
  return names;
}

class WorkbenchCompareTest : public TWorkbenchFixture {
protected:
  void SetUp() override {
    TWorkbenchFixture::SetUp();
    Host = std::make_unique<TWorkbenchHost>(*Form, TWorkbenchOptions{.OpenAtStart = true});
    ASSERT_TRUE(Host->IsOpen());
    // The view uncovered: the workbench below the main window.
    Form->move(0, 0);
    Bench().move(0, Form->frameGeometry().bottom() + 20);
    QCoreApplication::processEvents();
  }

  TComparePanel& Page() { return *Bench().ComparePage; }
  // The workbench of the next run, with the settings this one kept.
  void RestartHost() {
    Host.reset();
    Host = std::make_unique<TWorkbenchHost>(*Form, TWorkbenchOptions{.OpenAtStart = true});
  }

  // Fills the page: variant k gets stepTimes[k] and changes[k].
  void Describe(const QString& scene, const std::vector<QString>& stepTimes,
                const std::vector<QString>& changes, const QString& tolerance = "1e-6") {
    Page().SceneText->setText(scene);
    Page().VariantCount->setValue(static_cast<int>(stepTimes.size()));
    for (std::size_t k = 0; k < stepTimes.size(); ++k) {
      Page().VariantTable->item(static_cast<int>(k), 0)->setText(stepTimes[k]);
      Page().VariantTable->item(static_cast<int>(k), 1)->setText(changes[k]);
    }
    Page().ToleranceText->setText(tolerance);
  }

  // Frames of 1/60 s each with the physics running, as the window runs them.
  void RunFrames(int frames) {
    GlobalNewton->Running = 1;
    for (int i = 0; i < frames; ++i) {
      ++Clock.Now;
      Form->RenderTimerTimer();
    }
    GlobalNewton->Running = 0;
    Bench().RefreshStats();
  }

  const compare::TDivergenceTracker& Tracker() { return Host->Comparison()->Tracker(); }

  // The records of one variant, in step order.
  std::vector<compare::TStepRecord> RecordsOf(std::size_t variant) {
    std::vector<compare::TStepRecord> records;
    for (const compare::TStepRecord& record : Tracker().Records()) {
      if (record.Variant == variant) {
        records.push_back(record);
      }
    }
    return records;
  }

  TDrivenClock Clock;
};

// --- the variants' worlds --------------------------------------------------------------------

TEST_F(WorkbenchCompareTest, IdenticalVariantsNeverPartAndEndingLeavesTheThreeWorlds) {
  const std::vector<std::u16string> before = WorldNames();
  ASSERT_EQ(before, (std::vector<std::u16string>{u"BremWorld", u"BremWorld2", u"BremWorld3"}));
  const std::uint8_t active[3] = {GlobalNewton->GetWorld(0)->Active,
                                  GlobalNewton->GetWorld(1)->Active,
                                  GlobalNewton->GetWorld(2)->Active};
  const auto firstCube = [] {
    double matrix[16];
    NewtonBodyGetMatrix(GlobalNewton->FindWorld(u"BremWorld")->GetObject(0)->FBody, matrix);
    return std::vector<double>(matrix, matrix + 16);
  };
  const std::vector<double> heldAt = firstCube();
  const TFrmMain::TDrawWorldsProc drawnBefore = Form->DrawWorlds;

  Describe("demo", {"1/60", "1/60", "1/60"}, {"", "", ""});
  const qsizetype mark = LogTexts(*Form).size();
  ASSERT_TRUE(Page().StartComparing()) << Page().StatusLabel->text().toStdString();
  EXPECT_EQ(Page().StartButton->text(), QStringLiteral("Stop comparing"));
  EXPECT_EQ(WorldNames(), (std::vector<std::u16string>{u"BremWorld", u"BremWorld2", u"BremWorld3",
                                                       u"Compare 1", u"Compare 2", u"Compare 3"}));
  // The variants are active and step; the others wait.
  for (const char16_t* name : {u"Compare 1", u"Compare 2", u"Compare 3"}) {
    EXPECT_EQ(GlobalNewton->FindWorld(name)->Active, 1);
  }
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(GlobalNewton->GetWorld(i)->Active, 0);
  }
  EXPECT_TRUE(LogTexts(*Form).mid(mark).contains(
      QStringLiteral("TNewton.AddWorld - Added World Named \"Compare 2\"")));

  RunFrames(600);
  ASSERT_EQ(Tracker().StepsTaken(0), 600u);
  for (std::size_t k : {1u, 2u}) {
    const std::vector<compare::TStepRecord> records = RecordsOf(k);
    ASSERT_EQ(records.size(), 600u);
    for (const compare::TStepRecord& record : records) {
      ASSERT_EQ(record.MaxDistance, 0.0) << "variant " << k + 1 << " step " << record.Step;
      ASSERT_EQ(record.MaxAngle, 0.0) << "variant " << k + 1 << " step " << record.Step;
    }
    EXPECT_FALSE(Tracker().FirstPast(k).has_value());
  }
  // The held worlds took no step: the demo's first cube is where it was.
  EXPECT_EQ(firstCube(), heldAt);

  const qsizetype stopMark = LogTexts(*Form).size();
  QTest::mouseClick(Page().StartButton, Qt::LeftButton);
  EXPECT_EQ(Host->Comparison(), nullptr);
  EXPECT_EQ(Form->DrawWorlds, drawnBefore);
  EXPECT_EQ(WorldNames(), before);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(GlobalNewton->GetWorld(i)->Active, active[i]);
  }
  const QStringList ended = LogTexts(*Form).mid(stopMark);
  EXPECT_TRUE(std::any_of(ended.begin(), ended.end(), [](const QString& line) {
    return line.startsWith(QStringLiteral("TNewton.DestroyWorld")) &&
           line.contains(QStringLiteral("Compare 3"));
  })) << ended.join('\n').toStdString();
  EXPECT_EQ(Page().StartButton->text(), QStringLiteral("Start comparing"));
  // The plot stays, and so does its export.
  EXPECT_TRUE(Page().ExportButton->isEnabled());
}

TEST_F(WorkbenchCompareTest, ClosingTheWorkbenchOrTheMainWindowEndsTheComparison) {
  Describe("stack:3", {"1/60", "1/120"}, {"", ""});
  ASSERT_TRUE(Page().StartComparing());
  RunFrames(5);
  Host->Close();
  EXPECT_EQ(Host->Comparison(), nullptr);
  EXPECT_EQ(WorldNames().size(), 3u);
  EXPECT_EQ(GlobalNewton->FindWorld(u"Compare 1"), nullptr);

  // The program ends while comparing: the host goes first and takes the variants with it.
  Host->Open();
  ASSERT_TRUE(Page().StartComparing());
  RunFrames(5);
  Host.reset();
  EXPECT_EQ(Form->DrawWorlds, nullptr);
  EXPECT_EQ(WorldNames().size(), 3u);
}

TEST_F(WorkbenchCompareTest, ASetupThatCannotBeBuiltIsReportedAndChangesNothing) {
  struct TCase {
    QString Scene;
    std::vector<QString> StepTimes;
    std::vector<QString> Changes;
    QString Tolerance;
    QString Says;
  };
  const TCase cases[] = {
      {"nosuchscene", {"1/60", "1/60"}, {"", ""}, "1e-6", "nosuchscene"},
      {"demo", {"1/60", "0"}, {"", ""}, "1e-6", "Variant 2: the step \""},
      {"demo", {"1/60", "abc"}, {"", ""}, "1e-6", "Variant 2: the step \""},
      {"demo",
       {"1/60", "1/60"},
       {"", "Nobody.mass=3"},
       "1e-6",
       "Variant 2: the scene \"demo\" has no object named \"Nobody\" (its objects: MyFirstCube, "
       "MySecondCube, MyFloor)"},
      {"pile:8",
       {"1/60", "1/60", "1/60"},
       {"", "", "Cube1.mass=2; Nobody.nudge=1"},
       "1e-6",
       "Variant 3: the scene \"pile:8\" has no object named \"Nobody\" (its objects: "},
      {"demo", {"1/60", "1/60"}, {"MyFirstCube.mass=x", ""}, "1e-6", "Variant 1: "},
      {"demo", {"1/60", "1/60"}, {"", ""}, "-1", "tolerance"},
      {"demo", {"1/60", "1/60"}, {"", ""}, "nan", "tolerance"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Says.toStdString());
    Describe(test.Scene, test.StepTimes, test.Changes, test.Tolerance);
    EXPECT_FALSE(Page().StartComparing());
    EXPECT_EQ(Host->Comparison(), nullptr);
    EXPECT_EQ(WorldNames().size(), 3u);
    EXPECT_TRUE(Page().StatusLabel->text().contains(test.Says))
        << Page().StatusLabel->text().toStdString();
    const QString last = LogTexts(*Form).back();
    EXPECT_TRUE(last.startsWith(QStringLiteral("TWorkbench.Compare - "))) << last.toStdString();
  }
  // testapp-run names them the same way.
  Describe("pile:8", {"1/60", "1/60"}, {"", "Nobody.nudge=1"});
  EXPECT_FALSE(Page().StartComparing());
  const QString workbench = Page().StatusLabel->text().mid(QStringLiteral("Variant 2: ").size());
  const testsupport::TChildResult runner = testsupport::RunChild(
      TESTAPP_RUN_PATH, {"--scene", "pile:8", "--nudge", "Nobody:1"}, std::chrono::seconds(60));
  EXPECT_EQ(runner.ExitCode, 2);
  EXPECT_EQ(QString::fromStdString(runner.Err).trimmed(),
            QStringLiteral("testapp-run: --nudge: ") + workbench);
  // A world of the variants' names that exists already is not taken over.
  GlobalNewton->AddWorld(u"Compare 2", 0);
  Describe("demo", {"1/60", "1/60"}, {"", ""});
  EXPECT_FALSE(Page().StartComparing());
  EXPECT_EQ(WorldNames().size(), 4u);
  EXPECT_EQ(GlobalNewton->GetWorld(0)->Active, 1);
  GlobalNewton->DestroyWorld(GlobalNewton->FindWorld(u"Compare 2"));
}

// --- divergence ------------------------------------------------------------------------------

// testapp-run's CSV output for the same comparison, line by line; nothing after a failure.
QStringList RunnerCsv(const std::vector<std::string>& arguments) {
  const testsupport::TChildResult runner =
      testsupport::RunChild(TESTAPP_RUN_PATH, arguments, std::chrono::seconds(120));
  if (runner.ExitCode != 0) {
    ADD_FAILURE() << "testapp-run failed: " << runner.StartError << runner.Err;
    return {};
  }
  return QString::fromStdString(runner.Out).split('\n');
}

// The first crossing testapp-run reports for the same comparison, from its CSV summary.
std::optional<std::uint64_t> RunnerCrossing(const std::vector<std::string>& arguments) {
  const QStringList lines = RunnerCsv(arguments);
  // The summary's header names its columns; world 2's line follows it.
  for (qsizetype i = 0; i + 2 < lines.size(); ++i) {
    const QStringList columns = lines[i].split(',');
    const qsizetype at = columns.indexOf(QStringLiteral("passes_tolerance_at"));
    if (at < 0) {
      continue;
    }
    const QStringList world2 = lines[i + 2].split(',');
    if (world2.size() <= at || world2[at].isEmpty()) {
      return std::nullopt;
    }
    return world2[at].toULongLong();
  }
  ADD_FAILURE() << "no passes_tolerance_at column in:\n" << lines.join('\n').toStdString();
  return std::nullopt;
}

TEST_F(WorkbenchCompareTest, ANudgeOfOneBodyGrowsAndPassesTheToleranceWhereTheRunnerSaysItDoes) {
  Describe("demo", {"1/60", "1/60"}, {"", "MyFirstCube.nudge=1e-9"});
  Page().ToleranceText->setText("2e-9");
  ASSERT_TRUE(Page().StartComparing());
  RunFrames(600);
  const std::vector<compare::TStepRecord> records = RecordsOf(1);
  ASSERT_EQ(records.size(), 600u);
  // It starts at the nudge and grows past the tolerance, twice the nudge.
  EXPECT_NEAR(records.front().MaxDistance, 1e-9, 1e-12);
  const std::optional<compare::TCrossing> crossing = Tracker().FirstPast(1);
  ASSERT_TRUE(crossing.has_value());
  EXPECT_GT(records.back().MaxDistance, 2e-9);
  EXPECT_GT(records[crossing->Step - 1].MaxDistance, 2e-9);
  EXPECT_LE(records[crossing->Step - 2].MaxDistance, 2e-9);
  // The log names the step, the variant and the body.
  const QString body =
      QString::fromStdString(Tracker().BodyNames()[static_cast<std::size_t>(crossing->Body)]);
  const QStringList log = LogTexts(*Form);
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const QString& line) {
    return line.startsWith(QStringLiteral("TWorkbench.Compare - Variant 2 passed the tolerance "
                                          "of 2e-09 units at step %1 ")
                               .arg(crossing->Step)) &&
           line.contains(QStringLiteral("\"%1\"").arg(body));
  })) << log.join('\n').toStdString();
  // The plot marks it; the status names it.
  EXPECT_TRUE(Page().StatusLabel->text().contains(
      QStringLiteral("variant 2 at step %1").arg(crossing->Step)));

  // testapp-run, headless, finds the same step.
  const std::optional<std::uint64_t> headless =
      RunnerCrossing({"--scene", "demo", "--worlds", "2", "--nudge", "MyFirstCube:1e-9", "--steps",
                      "600", "--tolerance", "2e-9", "--format", "csv", "--every", "600", "--log",
                      "none", "--no-progress"});
  ASSERT_TRUE(headless.has_value());
  EXPECT_EQ(*headless, crossing->Step);

  // A larger tolerance moves the crossing later, and it is logged again.
  Page().ToleranceText->setText("5e-9");
  emit Page().ToleranceText->editingFinished();
  const std::optional<compare::TCrossing> later = Tracker().FirstPast(1);
  if (later) {
    EXPECT_GT(later->Step, crossing->Step);
  }
  EXPECT_EQ(Tracker().Tolerance(), 5e-9);
}

// testapp-run's rows of world 2 for the same comparison, from its CSV: the largest distance by
// step, for the steps compared.
std::map<std::uint64_t, double> RunnerDistances(const std::vector<std::string>& arguments) {
  std::map<std::uint64_t, double> distances;
  const QStringList lines = RunnerCsv(arguments);
  if (lines.isEmpty()) {
    return distances;
  }
  const QStringList header = lines.front().split(',');
  const qsizetype step = header.indexOf(QStringLiteral("step"));
  const qsizetype distance = header.indexOf(QStringLiteral("max_distance"));
  EXPECT_TRUE(step >= 0 && distance >= 0) << lines.front().toStdString();
  for (qsizetype i = 1; i < lines.size() && !lines[i].isEmpty(); ++i) {
    const QStringList fields = lines[i].split(',');
    if (fields.size() > distance && fields[0] == QStringLiteral("2") &&
        !fields[distance].isEmpty()) {
      distances[fields[step].toULongLong()] = fields[distance].toDouble();
    }
  }
  return distances;
}

// Each variant takes steps of its own length at real time; they are compared at equal simulated
// time, where their steps end together. While the demo's cubes fall freely a variant of step dt
// is g·t·|1/60 - dt|/2 from variant 1 at time t, and testapp-run --dt finds the very same numbers.
TEST_F(WorkbenchCompareTest, FinerStepsAreComparedAtEqualSimulatedTimeAsTheRunnerDoes) {
  Describe("demo", {"1/60", "1/120", "1/30"}, {"", "", ""});
  ASSERT_TRUE(Page().StartComparing());
  RunFrames(120); // two seconds of real time, and of simulated time in every variant
  EXPECT_EQ(Tracker().StepsTaken(0), 120u);
  EXPECT_EQ(Tracker().StepsTaken(1), 240u);
  EXPECT_EQ(Tracker().StepsTaken(2), 60u);
  const auto freeFall = [](double time, double step) {
    return 9.8 * time * std::abs(1.0 / 60 - step) / 2;
  };
  const std::vector<compare::TStepRecord> finer = RecordsOf(1);
  ASSERT_EQ(finer.size(), 120u); // every second step ends with one of variant 1's
  for (const compare::TStepRecord& record : finer) {
    ASSERT_EQ(record.Step % 2, 0u);
    ASSERT_EQ(record.ReferenceStep, record.Step / 2) << record.Step;
    ASSERT_DOUBLE_EQ(record.Time, record.Step / 120.0);
    const double predicted = freeFall(record.Time, 1.0 / 120);
    ASSERT_NEAR(record.MaxDistance, predicted, 1e-9 * (1 + predicted)) << record.Step;
  }
  for (const compare::TStepRecord& record : RecordsOf(2)) {
    ASSERT_EQ(record.ReferenceStep, record.Step * 2) << record.Step;
    const double predicted = freeFall(record.Time, 1.0 / 30);
    ASSERT_NEAR(record.MaxDistance, predicted, 1e-9 * (1 + predicted)) << record.Step;
  }

  const std::map<std::uint64_t, double> headless =
      RunnerDistances({"--scene", "demo", "--dt", "1/60,1/120", "--steps", "240", "--every", "1",
                       "--format", "csv", "--log", "none", "--no-progress"});
  ASSERT_EQ(headless.size(), finer.size());
  for (const compare::TStepRecord& record : finer) {
    ASSERT_EQ(headless.count(record.Step), 1u) << record.Step;
    EXPECT_EQ(headless.at(record.Step), record.MaxDistance) << record.Step;
  }
}

TEST_F(WorkbenchCompareTest, TheExportHasOneRowPerStepAndBody) {
  Describe("stack:4", {"1/60", "1/60", "1/60"}, {"", "Cube2.mass=7", "Cube1.size=40"});
  ASSERT_TRUE(Page().StartComparing());
  RunFrames(30);
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.path() + "/divergence.csv";
  ASSERT_TRUE(Page().ExportTo(path));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.front(), QStringLiteral("variant,step,reference_step,time,body,distance,angle"));
  const std::size_t bodies = Tracker().BodyNames().size();
  EXPECT_EQ(bodies, 5u); // four cubes and the floor
  EXPECT_EQ(static_cast<std::size_t>(lines.size() - 1), 2u * 30u * bodies);
  // Variant 2, step 30, Cube2: as the tracker has it.
  const QString expected = QStringLiteral("2,30,30,");
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
    return line.startsWith(expected) && line.contains(QStringLiteral(",Cube2,"));
  }));
  EXPECT_TRUE(LogTexts(*Form).back().startsWith(QStringLiteral("TWorkbench.Export - Wrote")));
  // A folder that is not there: reported, nothing written.
  EXPECT_FALSE(Page().ExportTo(folder.path() + "/no/such/folder/d.csv"));
  EXPECT_TRUE(LogTexts(*Form).back().startsWith(QStringLiteral("TWorkbench.Export - ")));

  // Stopped, the plot stays and its export writes the same rows.
  file.close();
  const QByteArray whileComparing = [&] {
    QFile written(path);
    return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
  }();
  Page().StopComparing();
  ASSERT_EQ(Host->Comparison(), nullptr);
  EXPECT_TRUE(Page().ExportButton->isEnabled());
  const QString after = folder.path() + "/after.csv";
  ASSERT_TRUE(Page().ExportTo(after));
  QFile stopped(after);
  ASSERT_TRUE(stopped.open(QIODevice::ReadOnly));
  EXPECT_EQ(stopped.readAll(), whileComparing);
}

// The export's dialog opens where the last export went (kept between runs), else in the
// pictures folder, else at home; never in the working directory.
TEST_F(WorkbenchCompareTest, TheExportDialogOpensInTheLastFolderUsed) {
  const auto dialogFolder = [this] {
    QFileDialog* dialog = Page().ShowExportDialog();
    const QString folder = QDir(dialog->directory()).absolutePath();
    dialog->close(); // deletes itself
    return folder;
  };
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  const QString first = dialogFolder();
  EXPECT_EQ(first, QFileInfo(pictures).isDir() ? QDir(pictures).absolutePath() : QDir::homePath());
  EXPECT_NE(first, QDir::currentPath());

  Describe("stack:2", {"1/60", "1/60"}, {"", ""});
  ASSERT_TRUE(Page().StartComparing());
  RunFrames(3);
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  ASSERT_TRUE(Page().ExportTo(folder.filePath("d.csv")));
  EXPECT_EQ(dialogFolder(), QDir(folder.path()).absolutePath());
  RestartHost();
  EXPECT_EQ(dialogFolder(), QDir(folder.path()).absolutePath());
  // A folder that has gone since: the pictures or home folder again.
  ASSERT_TRUE(folder.remove());
  EXPECT_EQ(dialogFolder(), first);
}

// --- the view --------------------------------------------------------------------------------

// Pixels of a variant's colour in a rectangle (GL's rows, from the bottom), each channel within
// Tolerance levels of it: 2 for the flat colour of its bodies, more for its labels' letters,
// which are drawn smoothed.
int CountColour(const std::vector<unsigned char>& rgba, int width, int x0, int y0, int x1, int y1,
                std::size_t variant, float tolerance = 2.0f) {
  const auto& colour = TCompareMode::kColours[variant];
  int count = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const std::size_t i = static_cast<std::size_t>(4 * (y * width + x));
      bool same = true;
      for (int c = 0; c < 3; ++c) {
        same = same &&
               std::abs(rgba[i + static_cast<std::size_t>(c)] - colour[c] * 255.0f) <= tolerance;
      }
      count += same ? 1 : 0;
    }
  }
  return count;
}

TEST_F(WorkbenchCompareTest, TilesDrawEachVariantInItsOwnViewportAndOverlayEachInItsColour) {
  Host->SetShaded(false); // each variant in its flat colour, counted exactly
  // The demo's cubes before they fall, seen from the front.
  GlobalCamera.Position = Vector3(-175.0, 100.0, 450.0);
  GlobalCamera.Pitch = 0.0f;
  GlobalCamera.Yaw = 0.0f;
  // Variant 2's first cube stands apart, so that it shows beside variant 1's in the overlay.
  Describe("demo", {"1/60", "1/60", "1/60", "1/60"}, {"", "MyFirstCube.nudge=0,0,-200", "", ""});
  ASSERT_TRUE(Page().StartComparing());
  Form->RenderTimerTimer();
  Form->RenderTimerTimer();
  int width = 0, height = 0;
  Form->DrawFrame();
  std::vector<unsigned char> view = ReadPanel(width, height);
  ASSERT_GT(width, 100);
  ASSERT_GT(height, 100);
  // 2 x 2 tiles; the labels (top 60 rows of a tile) left out.
  const int label = 60;
  for (std::size_t tile = 0; tile < 4; ++tile) {
    const int x0 = static_cast<int>(tile % 2) * width / 2;
    const int x1 = static_cast<int>(tile % 2 + 1) * width / 2;
    const int yTop = height - static_cast<int>(tile / 2) * height / 2;
    const int y0 = height - static_cast<int>(tile / 2 + 1) * height / 2;
    for (std::size_t variant = 0; variant < 4; ++variant) {
      const int count = CountColour(view, width, x0, y0, x1, yTop - label, variant);
      if (variant == tile) {
        EXPECT_GT(count, 200) << "tile " << tile << " lacks its variant";
      } else {
        EXPECT_EQ(count, 0) << "tile " << tile << " shows variant " << variant + 1;
      }
    }
  }

  Page().OverlayButton->click();
  Form->DrawFrame();
  view = ReadPanel(width, height);
  // One view: every variant in its colour, where it is not hidden behind another. Variants 3
  // and 4 are variant 1 again, drawn over it at the same depth; variant 2's first cube stands
  // apart.
  const int first = CountColour(view, width, 0, 0, width, height - 100, 0);
  const int second = CountColour(view, width, 0, 0, width, height - 100, 1);
  EXPECT_GT(first, 200);
  EXPECT_GT(second, 200);
  EXPECT_EQ(Host->Comparison()->View, TCompareView::Overlay);

  // Ended, the view draws the worlds as before: no variant colour anywhere below the labels.
  Page().StopComparing();
  Form->DrawFrame();
  view = ReadPanel(width, height);
  for (std::size_t variant = 0; variant < 4; ++variant) {
    EXPECT_EQ(CountColour(view, width, 0, 0, width, height, variant), 0);
  }
}

// --- the labels ------------------------------------------------------------------------------

// A label breaks between words only, each line within the width; a word too wide for a line, or
// text past the last line, ends in an ellipsis.
TEST(WorkbenchCompareLabelTest, LabelsBreakBetweenWords) {
  QFont font;
  font.setPixelSize(13);
  font.setBold(true);
  const QFontMetrics metrics(font);
  const QString text =
      QStringLiteral("Variant\u00A02\u00A0· 1/120\u00A0s\u00A0· MyFirstCube.nudge=1e-09; "
                     "MySecondCube.mass=20; MyFloor.size=1000,10,1000");
  const QStringList words = text.split(QLatin1Char(' '));
  struct TCase {
    int Width, MaxLines;
    bool Whole; // every word shown
  };
  const TCase cases[] = {
      {2000, 4, true}, {400, 4, true}, {250, 4, true}, {250, 2, false}, {60, 4, false}};
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Width);
    const QStringList lines = TCompareDrawing::WrapLabel(text, metrics, test.Width, test.MaxLines);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_LE(lines.size(), test.MaxLines);
    for (const QString& line : lines) {
      EXPECT_LE(metrics.horizontalAdvance(line), test.Width) << line.toStdString();
    }
    if (test.Whole) {
      // The words as they were, each whole on one line.
      EXPECT_EQ(lines.join(QLatin1Char(' ')), text);
    } else {
      EXPECT_TRUE(lines.back().endsWith(QChar(0x2026))) << lines.back().toStdString();
    }
    // No line starts in the middle of a word.
    for (const QString& line : lines) {
      EXPECT_TRUE(std::any_of(words.begin(), words.end(), [&](const QString& word) {
        return word.startsWith(
            line.split(QLatin1Char(' '))
                .front()
                .chopped(line.split(QLatin1Char(' ')).front().endsWith(QChar(0x2026)) ? 1 : 0));
      })) << line.toStdString();
    }
  }
  EXPECT_EQ(TCompareDrawing::WrapLabel(text, metrics, 2000, 4).size(), 1);
}

// The labels' letters are smoothed: pixels near their colour count.
constexpr float kLetters = 24.0f;

TEST_F(WorkbenchCompareTest, ALongLabelStaysInItsTileOnSeveralLines) {
  Host->SetShaded(false);
  // The demo's cubes before they fall, seen from the front, below the labels.
  GlobalCamera.Position = Vector3(-175.0, 100.0, 450.0);
  GlobalCamera.Pitch = 0.0f;
  GlobalCamera.Yaw = 0.0f;
  Describe("demo", {"1/60", "1/120"},
           {"MyFirstCube.nudge=1e-9; MySecondCube.mass=20; MyFloor.size=1000,10,1000; "
            "MyFirstCube.size=40,50,60",
            ""});
  ASSERT_TRUE(Page().StartComparing());
  Form->RenderTimerTimer();
  Form->DrawFrame();
  int width = 0, height = 0;
  const std::vector<unsigned char> view = ReadPanel(width, height);
  ASSERT_GT(width, 200);
  // Variant 1's label: in the left tile, none of it in the right one.
  const int band = 120; // the top rows, where the labels are
  EXPECT_GT(CountColour(view, width, 0, height - band, width / 2, height, 0, kLetters), 50);
  EXPECT_EQ(CountColour(view, width, width / 2, height - band, width, height, 0, kLetters), 0);
  // On more than one line: its letters take more rows than one line has.
  int top = -1, bottom = height;
  for (int y = height - band; y < height; ++y) {
    if (CountColour(view, width, 0, y, width / 2, y + 1, 0, kLetters) > 0) {
      top = std::max(top, y);
      bottom = std::min(bottom, y);
    }
  }
  EXPECT_GT(top - bottom, 30);
}

// --- time, shared with the Bench page ---------------------------------------------------------

TEST_F(WorkbenchCompareTest, PauseStepAndSpeedActOnBothPagesAlike) {
  Describe("stack:2", {"1/60", "1/60"}, {"", ""});
  ASSERT_TRUE(Page().StartComparing());
  const auto same = [this] {
    Bench().RefreshStats(); // as the window's refresh does
    const bool running = GlobalNewton->Running == 1;
    EXPECT_EQ(Page().PauseButton->text(), running ? "Pause" : "Resume");
    EXPECT_EQ(Bench().PauseButton->text(), Page().PauseButton->text());
    EXPECT_EQ(Page().StepButton->isEnabled(), !running);
    EXPECT_EQ(Bench().StepButton->isEnabled(), Page().StepButton->isEnabled());
    EXPECT_EQ(Page().SpeedBox->value(), Host->SpeedPercent());
    EXPECT_EQ(Page().SpeedSlider->value(), Host->SpeedPercent());
    EXPECT_EQ(Bench().SpeedBox->value(), Host->SpeedPercent());
    EXPECT_DOUBLE_EQ(Form->SimulationSpeed, Host->SpeedPercent() / 100.0);
  };
  const std::vector<std::pair<const char*, std::function<void()>>> actions = {
      {"pause on Compare", [this] { QTest::mouseClick(Page().PauseButton, Qt::LeftButton); }},
      {"pause on Bench", [this] { QTest::mouseClick(Bench().PauseButton, Qt::LeftButton); }},
      {"speed on Compare", [this] { Page().SpeedBox->setValue(50); }},
      {"speed on Bench", [this] { Bench().SpeedBox->setValue(250); }},
      {"slider on Compare", [this] { Page().SpeedSlider->setValue(30); }},
  };
  for (const auto& [name, act] : actions) {
    SCOPED_TRACE(name);
    const std::uint8_t running = GlobalNewton->Running;
    act();
    if (std::string(name).starts_with("pause")) {
      EXPECT_NE(GlobalNewton->Running, running);
    }
    same();
  }
  EXPECT_EQ(Host->SpeedPercent(), 30);

  // Paused, Step takes one step of every variant.
  if (GlobalNewton->Running == 1) {
    QTest::mouseClick(Page().PauseButton, Qt::LeftButton);
  }
  ASSERT_TRUE(Page().StepButton->isEnabled());
  const std::uint64_t before = Tracker().StepsTaken(0);
  QTest::mouseClick(Page().StepButton, Qt::LeftButton);
  EXPECT_EQ(Tracker().StepsTaken(0), before + 1);
  EXPECT_EQ(Tracker().StepsTaken(1), before + 1);
  // Running, it does nothing.
  QTest::mouseClick(Page().PauseButton, Qt::LeftButton);
  EXPECT_FALSE(Page().StepButton->isEnabled());
  GlobalNewton->Running = 0;
}

// --- the plot ----------------------------------------------------------------------------------

TEST_F(WorkbenchCompareTest, ThePlotFitsTheDistancesAndZooms) {
  Describe("demo", {"1/60", "1/60"}, {"", "MyFirstCube.nudge=1e-9"});
  // The page shown and laid out, so that the plot has its area.
  for (int tab = 0; tab < Bench().Pages->count(); ++tab) {
    QWidget* page = Bench().Pages->widget(tab);
    if (page == &Page() || page->isAncestorOf(&Page())) {
      Bench().Pages->setCurrentIndex(tab);
    }
  }
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Bench()));
  QCoreApplication::processEvents();
  ASSERT_TRUE(Page().PlotView->viewport()->isVisible());
  ASSERT_TRUE(Page().StartComparing());
  RunFrames(120);
  // Following: the whole run, and the distances' decades: the nudge's 1e-9 and its growth fill
  // the plot (the least distance is the mean of 1e-9 over the three bodies).
  std::array<double, 4> ranges = Page().PlotRanges();
  EXPECT_FALSE(Page().PlotZoomed());
  EXPECT_EQ(ranges[0], 0.0);
  EXPECT_NEAR(ranges[1], 2.0, 1e-9);
  EXPECT_DOUBLE_EQ(ranges[2], 1e-11);
  EXPECT_GE(ranges[3], 1e-5);
  // Two seconds taken in by one refresh: a point for every tenth of a second, the first
  // seconds as finely as the later ones.
  const auto* largest = [this]() -> QLineSeries* {
    for (QAbstractSeries* series : Page().PlotView->chart()->series()) {
      if (series->name() == QStringLiteral("2")) {
        return static_cast<QLineSeries*>(series);
      }
    }
    return nullptr;
  }();
  ASSERT_NE(largest, nullptr);
  EXPECT_GE(largest->count(), 20);
  EXPECT_LE(largest->count(), 21);
  EXPECT_LT(largest->at(0).x(), 0.1);
  EXPECT_NEAR(largest->at(0).y(), 1e-9, 1e-12);

  // The wheel zooms in around the pointer: the time under it stays put.
  QWidget* plot = Page().PlotView->viewport();
  const QRectF area = Page().PlotView->chart()->plotArea();
  const QPointF at = area.topLeft() + QPointF(area.width() / 4, area.height() / 2);
  const QPoint pixel = Page().PlotView->mapFromScene(at);
  QWheelEvent wheel(pixel, plot->mapToGlobal(pixel), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(plot, &wheel);
  ranges = Page().PlotRanges();
  EXPECT_TRUE(Page().PlotZoomed());
  EXPECT_NEAR(ranges[1] - ranges[0], 2.0 * 0.8, 1e-9);
  EXPECT_NEAR(ranges[0] + (ranges[1] - ranges[0]) / 4, 0.5, 0.02);
  // Zoomed, the plot stays where it is while the comparison goes on.
  RunFrames(60);
  EXPECT_EQ(Page().PlotRanges(), ranges);

  // A double click follows again: the whole run.
  QTest::mouseDClick(plot, Qt::LeftButton, Qt::NoModifier, pixel);
  EXPECT_FALSE(Page().PlotZoomed());
  EXPECT_NEAR(Page().PlotRanges()[1], 3.0, 1e-9);

  // A box dragged over the first second zooms into it.
  const QPoint from = Page().PlotView->mapFromScene(area.topLeft() + QPointF(2, 2));
  const QPoint to =
      Page().PlotView->mapFromScene(area.topLeft() + QPointF(area.width() / 3, area.height() / 2));
  QTest::mousePress(plot, Qt::LeftButton, Qt::NoModifier, from);
  QMouseEvent move(QEvent::MouseMove, QPointF(to), plot->mapToGlobal(QPointF(to)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(plot, &move);
  QTest::mouseRelease(plot, Qt::LeftButton, Qt::NoModifier, to);
  ranges = Page().PlotRanges();
  EXPECT_TRUE(Page().PlotZoomed());
  EXPECT_NEAR(ranges[0], 0.0, 0.05);
  EXPECT_NEAR(ranges[1], 1.0, 0.05);
}

// --- kept between runs -----------------------------------------------------------------------

TEST_F(WorkbenchCompareTest, TheSetupIsKeptForTheNextRun) {
  Describe("pile:12", {"1/60", "1/120", "0.005"}, {"", "Cube1.mass=3", "Cube2.nudge=1e-9"}, "5e-7");
  RestartHost();
  EXPECT_EQ(Page().SceneText->text(), QStringLiteral("pile:12"));
  EXPECT_EQ(Page().VariantCount->value(), 3);
  EXPECT_EQ(Page().ToleranceText->text(), QStringLiteral("5e-7"));
  const QString kept[3][2] = {
      {"1/60", ""}, {"1/120", "Cube1.mass=3"}, {"0.005", "Cube2.nudge=1e-9"}};
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(Page().VariantTable->item(row, 0)->text(), kept[row][0]);
    EXPECT_EQ(Page().VariantTable->item(row, 1)->text(), kept[row][1]);
  }
  EXPECT_TRUE(Page().VariantTable->isRowHidden(3));
  // What was kept builds as it was described.
  ASSERT_TRUE(Page().StartComparing()) << Page().StatusLabel->text().toStdString();
  EXPECT_EQ(Host->Comparison()->Setup().Variants[1].Step, 1.0 / 120);
  // --reset-settings forgets it.
  Host.reset();
  Host = std::make_unique<TWorkbenchHost>(
      *Form, TWorkbenchOptions{.OpenAtStart = true, .ResetSettings = true});
  EXPECT_EQ(Page().VariantCount->value(), 2);
  EXPECT_EQ(Page().VariantTable->item(1, 1)->text(), QStringLiteral("MyFirstCube.nudge=1e-9"));
}

} // namespace
