// Program entry: the foundation units start before the application and its main window.
#include "GlobalUnits/OpenGL15.h"
#include "app/CommandLine.h"
#include "app/FormMain.h"
#include "render/CameraUnit.h"
#include "render/GLDrivers.h"
#include "render/OpenGLWrapper.h"
#include "util/TimerUnit.h"
#include "workbench/Workbench.h"

#include <QtWidgets/QApplication>

#include <cstddef>
#include <cstdio>
#include <memory>

int main(int argc, char* argv[]) {
  // Before the application object: --help, --version and a bad option need no display. Qt's
  // own options stay in argv for QApplication.
  const TCommandLine commandLine = ParseCommandLine(CommandLineArguments(argc, argv));
  if (commandLine.Action != TCommandLine::TAction::Run) {
    const QByteArray text = commandLine.Text.toLocal8Bit();
    std::FILE* stream = commandLine.Action == TCommandLine::TAction::Error ? stderr : stdout;
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stream);
    std::fflush(stream);
    return commandLine.ExitStatus();
  }

  // GlobalTimer and GlobalCamera are constructed with the program, before main runs.
  OpenGL15::MaskFPUExceptions();

  QApplication app(argc, argv);
  // Every mouse move must arrive: with the cursor put back on the panel's centre each frame,
  // compressed moves lose the user's motion.
  QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
  // Where the settings are kept (the workbench's, its camera included).
  QCoreApplication::setOrganizationName(QStringLiteral("testapp"));
  QCoreApplication::setApplicationName(QStringLiteral("testapp"));

  int result = 0;
  {
    auto form = std::make_unique<TFrmMain>();
    form->show();
    // --workbench opens the workbench, --reset-settings forgets what earlier runs kept.
    TWorkbenchHost workbench(*form, TWorkbenchOptions::FromCommandLine(commandLine));
    result = app.exec();
  } // the workbench goes first; the form's destruction frees the physics manager
  GlobalOpenGL.reset();
#if defined(__SANITIZE_ADDRESS__)
  // The driver's memory stays reachable from its globals only while it is loaded, and the
  // leak check runs after the application object has closed the display.
  KeepGLDriversLoaded();
#endif
  return result;
}
