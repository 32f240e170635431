// The workbench's compare mode beside the real main window, under a real X display and real
// OpenGL: variants built and stepped by the manager, their divergence from variant 1, the same
// first crossing as testapp-run's, equal real time for different step times, the CSV export,
// tiles and overlay read back from the view, and the manager as it was once the comparison ends.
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
#include "workbench/ComparePanel.h"

#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QTextBlock>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTableWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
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

class WorkbenchCompareTest : public ::testing::Test {
protected:
  void SetUp() override {
    QSettings().clear();
    GlobalCamera = TCamera();
    Form = StartDrivenForm();
    Host = std::make_unique<TWorkbenchHost>(*Form, TWorkbenchOptions{.OpenAtStart = true});
    ASSERT_TRUE(Host->IsOpen());
    // The view uncovered: the workbench below the main window.
    Form->move(0, 0);
    Bench().move(0, Form->frameGeometry().bottom() + 20);
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    Host.reset();
    Form.reset();
    GlobalOpenGL.reset();
  }

  TWorkbench& Bench() { return *Host->Window(); }
  TComparePanel& Page() { return *Bench().ComparePage; }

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
  std::unique_ptr<TFrmMain> Form;
  std::unique_ptr<TWorkbenchHost> Host;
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
  EXPECT_FALSE(Page().ExportButton->isEnabled());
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
      {"demo", {"1/60", "1/60"}, {"", "Nobody.mass=3"}, "1e-6", "Variant 2: "},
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
}

// --- the view --------------------------------------------------------------------------------

// Pixels of a variant's colour in a rectangle (GL's rows, from the bottom).
int CountColour(const std::vector<unsigned char>& rgba, int width, int x0, int y0, int x1, int y1,
                std::size_t variant) {
  const auto& colour = TCompareMode::kColours[variant];
  int count = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const std::size_t i = static_cast<std::size_t>(4 * (y * width + x));
      bool same = true;
      for (int c = 0; c < 3; ++c) {
        same = same && std::abs(rgba[i + static_cast<std::size_t>(c)] - colour[c] * 255.0f) <= 2.0f;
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

} // namespace
