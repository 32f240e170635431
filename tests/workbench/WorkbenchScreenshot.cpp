// Takes the screenshots of docs/: the main window with the workbench beside it, a pile of cubes
// framed and run for a few seconds with one cube selected, the page scrolled to the body's panel
// and the plots (or, with --compare, the demo scene compared in four variants, or,
// with --scene TEXT, that scene shaded and seen from above after 9 s), then the screen's top
// part saved as a PNG (the path given, or workbench.png). The settings go to a temporary folder,
// never the user's own.
#include "GlobalUnits/OpenGL15.h"
#include "app/FormMain.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "render/CameraUnit.h"
#include "render/GLDrivers.h"
#include "render/OpenGLWrapper.h"
#include "workbench/ComparePanel.h"
#include "workbench/SelectedBodyPanel.h"
#include "workbench/Workbench.h"

#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>

#include <cstdio>
#include <memory>

int main(int argc, char* argv[]) {
  OpenGL15::MaskFPUExceptions();
  QApplication app(argc, argv);
  QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
  QString output = QStringLiteral("workbench.png");
  bool comparing = false;
  QString scene;
  for (int i = 1; i < argc; ++i) {
    if (QString::fromLocal8Bit(argv[i]) == QStringLiteral("--compare")) {
      comparing = true;
    } else if (QString::fromLocal8Bit(argv[i]) == QStringLiteral("--scene") && i + 1 < argc) {
      scene = QString::fromLocal8Bit(argv[++i]);
    } else {
      output = QString::fromLocal8Bit(argv[i]);
    }
  }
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
    if (comparing) {
      TComparePanel& page = *host.Window()->ComparePage;
      QTabWidget& pages = *host.Window()->Pages;
      for (int tab = 0; tab < pages.count(); ++tab) {
        if (pages.widget(tab)->isAncestorOf(&page)) {
          pages.setCurrentIndex(tab); // the page's scroll area
        }
      }
      page.SceneText->setText(QStringLiteral("demo"));
      page.VariantCount->setValue(4);
      const char* const stepTimes[4] = {"1/60", "1/60", "1/120", "1/60"};
      const char* const changes[4] = {"", "MyFirstCube.nudge=1e-9", "", "MySecondCube.mass=50"};
      for (int row = 0; row < 4; ++row) {
        page.VariantTable->item(row, 0)->setText(QString::fromLatin1(stepTimes[row]));
        page.VariantTable->item(row, 1)->setText(QString::fromLatin1(changes[row]));
      }
      page.StartComparing();
      GlobalCamera.Position = Vector3(-175.0, 110.0, 520.0);
      GlobalCamera.Pitch = 5.0f;
      GlobalCamera.Yaw = 0.0f;
    } else {
      host.Window()->SceneText->setText(scene.isEmpty() ? QStringLiteral("pile:120") : scene);
      host.Window()->BuildChosenScene();
    }
    if (!comparing && scene.isEmpty()) {
      // The pile with one cube selected: the body's panel, the counts and both plots in view.
      TWorkbench& bench = *host.Window();
      bench.setGeometry(form->frameGeometry().right() + 8, 8, 448, 1000);
      if (form->Wireframe == 1) {
        form->WireframeButtonClick();
      }
      host.FrameCamera(); // the whole pile, as it stands before it falls
      QTimer::singleShot(3000, &app, [&] {
        if (const TNewtonWorld* world = GlobalNewton->FindWorld(u"BremWorld")) {
          if (const TNewtonObject* cube = world->GetObject(world->ObjectCount() / 2)) {
            host.Selection().Select(*GlobalNewton, *cube);
            host.ShowSelection();
          }
        }
        bench.BenchScroll->verticalScrollBar()->setValue(bench.BodyPanel->y() - 8);
      });
    }
    if (!comparing && !scene.isEmpty()) {
      // A scene of its own: solids, shaded, seen from above once they have landed.
      if (form->Wireframe == 1) {
        form->WireframeButtonClick();
      }
      GlobalCamera.Position = Vector3(0.0, 260.0, 560.0);
      GlobalCamera.Pitch = 25.0f;
      GlobalCamera.Yaw = 0.0f;
    }
    form->PauseButtonClick();
    QTimer::singleShot(comparing || scene.isEmpty() ? 4000 : 9000, &app, [&] {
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
