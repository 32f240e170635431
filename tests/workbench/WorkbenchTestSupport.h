// What the workbench's GUI test programs share: the application object with the settings in a
// temporary folder, a frame clock moved by hand, the log's lines and the view's pixels.
#pragma once

#include "GlobalUnits/OpenGL15.h"
#include "app/FormMain.h"
#include "render/CameraUnit.h"
#include "render/GLDrivers.h"
#include "render/OpenGLWrapper.h"
#include "util/TimerUnit.h"
#include "workbench/Workbench.h"

#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The application object, with the settings in a temporary folder for the whole run.
class TWorkbenchTestApplication : public ::testing::Environment {
public:
  explicit TWorkbenchTestApplication(const char* programName) : Name(programName) {}
  void SetUp() override {
    OpenGL15::MaskFPUExceptions();
    Argv[0] = Name.data();
    App = std::make_unique<QApplication>(Argc, Argv);
    QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
    QStandardPaths::setTestModeEnabled(true);
    Settings = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(Settings->isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Settings->path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Settings->path());
    QCoreApplication::setOrganizationName(QStringLiteral("testapp-tests"));
    QCoreApplication::setApplicationName(QString::fromStdString(Name));
  }
  void TearDown() override {
    Settings.reset();
    KeepGLDriversLoaded();
    App.reset();
  }

private:
  std::string Name;
  int Argc = 1;
  char* Argv[2] = {nullptr, nullptr};
  std::unique_ptr<QApplication> App;
  std::unique_ptr<QTemporaryDir> Settings;
};

// A clock the test moves by hand, in ticks of 1/60 s: the frame timer reads it while one lives,
// and whole ticks keep every elapsed time a multiple of 1/60 s exactly.
struct TDrivenClock {
  TDrivenClock() { GlobalTimer = TTimerSystem(TTimerClock{&Read, this, 60}); }
  ~TDrivenClock() { GlobalTimer = TTimerSystem(); }
  TDrivenClock(const TDrivenClock&) = delete;
  TDrivenClock& operator=(const TDrivenClock&) = delete;

  static std::int64_t Read(void* clock) { return static_cast<TDrivenClock*>(clock)->Now; }
  std::int64_t Now = 0;
};

// A main window whose frames the test drives itself, shown and exposed.
inline std::unique_ptr<TFrmMain> StartDrivenForm() {
  auto form = std::make_unique<TFrmMain>();
  form->RenderTimer->stop();
  form->IdleTimer->stop();
  form->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  EXPECT_TRUE(QTest::qWaitForWindowExposed(form->OGLPanel));
  return form;
}

inline QStringList LogTexts(const TFrmMain& form) {
  QStringList lines;
  for (QTextBlock block = form.FeedbackLog->document()->begin(); block.isValid();
       block = block.next()) {
    lines << block.text();
  }
  return lines;
}

// The view as the last frame drew it, RGBA per pixel from the bottom row up.
inline std::vector<unsigned char> ReadPanel(int& width, int& height) {
  GLint viewport[4] = {};
  OpenGL15::glGetIntegerv(GL_VIEWPORT, viewport);
  width = viewport[2];
  height = viewport[3];
  std::vector<unsigned char> rgba(static_cast<std::size_t>(4 * width * height));
  OpenGL15::glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  return rgba;
}

// A test of the workbench beside a main window whose frames the test drives: a fresh start's
// settings and camera, no host until the test starts one, and the run ended in the program's
// order (the workbench, the main window, then the GL context).
class TWorkbenchFixture : public ::testing::Test {
protected:
  void SetUp() override {
    QSettings().clear();
    GlobalCamera = TCamera();
    Form = StartDrivenForm();
  }
  void TearDown() override {
    Host.reset();
    Form.reset();
    GlobalOpenGL.reset();
  }
  TWorkbench& Bench() { return *Host->Window(); }

  std::unique_ptr<TFrmMain> Form;
  std::unique_ptr<TWorkbenchHost> Host;
};
