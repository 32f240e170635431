// A long run of the real window: many frames with the scene rebuilt and physics paused and
// resumed along the way. Run under the sanitizer build, it shows that nothing leaks or touches
// freed memory in the frame, the physics step, the rebuild or the shutdown.
#include "GlobalUnits/OpenGL15.h"
#include "app/FormMain.h"
#include "physics/Newton_Main.h"
#include "render/GLDrivers.h"
#include "render/GLTestSupport.h"
#include "render/OpenGLWrapper.h"

#include <QtGui/QOpenGLContext>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include <memory>

class FormSoakTest : public QObject {
  Q_OBJECT

private slots:
  void tenThousandFrames() {
    auto form = std::make_unique<TFrmMain>();
    form->RenderTimer->stop();
    form->IdleTimer->stop();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    constexpr int kFrames = 10000;
    for (int frame = 1; frame <= kFrames; ++frame) {
      form->RenderTimerTimer();
      QCoreApplication::processEvents();
      if (frame % 500 == 0) {
        form->ResetButton->click();
      }
      if (frame % 700 == 0) {
        form->PauseButton->click();
      }
    }

    TNewtonWorld* world = GlobalNewton->FindWorld(u"BremWorld");
    QVERIFY(world != nullptr);
    int objects = 0;
    for (std::size_t i = 0; i < world->ObjectCount(); ++i) {
      objects += world->GetObject(i) != nullptr ? 1 : 0;
    }
    QCOMPARE(objects, 3);
    QCOMPARE(world->ObjectCount(), std::size_t{3}); // freed slots were reused

    form.reset();
    QCOMPARE(GlobalNewton, nullptr);
    GlobalOpenGL.reset();
  }
};

int main(int argc, char* argv[]) {
  OpenGL15::MaskFPUExceptions();
  QApplication app(argc, argv);
  FormSoakTest test;
  const int failures = QTest::qExec(&test, argc, argv);
  KeepGLDriversLoaded();
  return failures;
}

#include "FormSoakTest.moc"
