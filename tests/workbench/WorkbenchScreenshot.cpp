// Takes the README's screenshot: the main window with the workbench beside it, a pile of cubes
// falling for a few seconds, then the screen's top part saved as a PNG (the path given, or
// workbench.png). The settings go to a temporary folder, never the user's own.
#include "GlobalUnits/OpenGL15.h"
#include "app/FormMain.h"
#include "render/GLDrivers.h"
#include "render/OpenGLWrapper.h"
#include "workbench/Workbench.h"

#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>

#include <cstdio>
#include <memory>

int main(int argc, char* argv[]) {
  OpenGL15::MaskFPUExceptions();
  QApplication app(argc, argv);
  QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
  const QString output =
      argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("workbench.png");
  QTemporaryDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  QCoreApplication::setOrganizationName(QStringLiteral("testapp-screenshot"));
  QCoreApplication::setApplicationName(QStringLiteral("testapp"));

  bool saved = false;
  {
    auto form = std::make_unique<TFrmMain>();
    form->move(8, 8);
    form->show();
    TWorkbenchHost host(*form, TWorkbenchOptions{.OpenAtStart = true, .ResetSettings = true});
    host.Window()->move(form->frameGeometry().right() + 8, 8);
    host.Window()->SceneText->setText(QStringLiteral("pile:120"));
    host.Window()->BuildChosenScene();
    form->PauseButtonClick();
    QTimer::singleShot(4000, &app, [&] {
      const QRect area = form->frameGeometry().united(host.Window()->frameGeometry());
      QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, area.right() + 9,
                                                                  area.bottom() + 9);
      saved = shot.save(output, "PNG");
      app.quit();
    });
    app.exec();
  }
  GlobalOpenGL.reset();
  KeepGLDriversLoaded();
  std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(output));
  return saved ? 0 : 1;
}
