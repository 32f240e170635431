// A steady frame of the main window allocates nothing from the heap: DrawFrame with physics
// running, in frames in which no rate label's number changes. The GL entry points are replaced
// by stand-ins that do nothing, so only the program's own frame is measured, not the driver.
//
// Counting happens at the level of malloc itself, so that allocations outside operator new
// (Qt's, the engine's aligned allocator, the C library's) count too, and only on the thread
// that runs the frame (the toolkit's and the driver's own threads allocate at any time):
// - In a plain build this program defines malloc, calloc, realloc and the aligned variants.
//   Being in the executable, they take the place of the C library's for every library of the
//   process; each counts and passes the call on to glibc's allocator (__libc_malloc, ...), so
//   every block is still made and freed by the same allocator.
// - Under AddressSanitizer the sanitizer owns malloc; its allocation hook counts instead.
#include "GlobalUnits/OpenGL15.h"
#include "app/FormMain.h"
#include "physics/Newton_Main.h"
#include "render/CameraUnit.h"
#include "render/GLDrivers.h"
#include "render/OpenGLWrapper.h"
#include "util/TimerUnit.h"

#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <memory>

namespace {

thread_local bool Counting = false;
thread_local long Allocations = 0;

void Note() {
  if (Counting) {
    ++Allocations;
  }
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's hook interface (as its allocator_interface.h declares it, which not
// every compiler installs).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {
void OnMalloc(const volatile void*, std::size_t) {
  Note();
}
void OnFree(const volatile void*) {}
const int kHooks = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree);
} // namespace
#else
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* malloc(std::size_t size) {
  Note();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  Note();
  return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
  Note();
  return __libc_realloc(block, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  Note();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  Note();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
  Note();
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) {
    return ENOMEM;
  }
  *result = block;
  return 0;
}
}
#endif

namespace {

namespace gl = OpenGL15;

// An entry point that does nothing, of the type of the one it stands in for.
template <typename R, typename... A> R Nothing(A...) {
  return R();
}
template <typename R, typename... A> void StubOut(R (*&entry)(A...)) {
  entry = &Nothing<R, A...>;
}

// Counts the malloc-level allocations made on this thread while it lives.
class MallocCounter {
public:
  MallocCounter() : Start(Allocations) { Counting = true; }
  ~MallocCounter() { Counting = false; }
  MallocCounter(const MallocCounter&) = delete;
  MallocCounter& operator=(const MallocCounter&) = delete;
  long Count() const { return Allocations - Start; }

private:
  long Start;
};

} // namespace

class FormAllocationTest : public QObject {
  Q_OBJECT

private slots:
  void theCounterSeesMalloc() {
    MallocCounter counter;
    void* volatile block = std::malloc(24);
    const long seen = counter.Count();
    std::free(block);
    QCOMPARE(seen, 1L);
  }

  void aSteadyFrameAllocatesNothing() {
    GlobalCamera = TCamera();
    auto form = std::make_unique<TFrmMain>();
    form->RenderTimer->stop();
    form->IdleTimer->stop();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QTest::mouseClick(form->PauseButton, Qt::LeftButton); // physics running
    QCOMPARE(GlobalNewton->Running, 1);

    // Every entry point the frame draws with.
    StubOut(gl::glClear);
    StubOut(gl::glLoadIdentity);
    StubOut(gl::glRotatef);
    StubOut(gl::glTranslatef);
    StubOut(gl::glPolygonMode);
    StubOut(gl::glDisable);
    StubOut(gl::glEnable);
    StubOut(gl::glColor3f);
    StubOut(gl::glBegin);
    StubOut(gl::glEnd);
    StubOut(gl::glVertex3dv);

    const QLabel* const labels[] = {form->FPSLabel, form->World1UPS, form->World2UPS,
                                    form->World3UPS};
    const auto texts = [&] {
      QStringList list;
      for (const QLabel* label : labels) {
        list << label->text();
      }
      return list;
    };
    // Half a second to settle (the first contacts, the first rates), then a second measured.
    int steady = 0;
    int changed = 0;
    long allocated = 0;
    const double start = GlobalNewton->GetWorld(0)->UpdateTimer.TotalTime;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1500) {
      const QStringList before = texts();
      long count = 0;
      {
        MallocCounter counter;
        form->DrawFrame();
        count = counter.Count();
      }
      if (clock.elapsed() < 500) {
        continue;
      }
      if (texts() == before) {
        ++steady;
        allocated += count;
      } else {
        ++changed;
      }
    }
    QVERIFY2(steady > 100, qPrintable(QString::number(steady)));
    QVERIFY(changed > 0); // the labels did follow the rates
    QVERIFY(GlobalNewton->GetWorld(0)->UpdateTimer.TotalTime > start + 1.0); // physics ran
    QCOMPARE(allocated, 0L);

    form.reset();
    GlobalOpenGL.reset();
  }
};

int main(int argc, char* argv[]) {
  gl::MaskFPUExceptions();
  QApplication app(argc, argv);
  FormAllocationTest test;
  const int failures = QTest::qExec(&test, argc, argv);
  KeepGLDriversLoaded();
  return failures;
}

#include "FormAllocationTest.moc"
