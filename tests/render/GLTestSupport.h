// Shared pieces of the GUI tests: the application object, what the GL driver offers (through the
// binding's override seam), a window for the drawing panel and the GL queries the tests read back.
#pragma once

#include "GlobalUnits/OpenGL15.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QtGui/QWindow>

namespace testsupport {

// Registers a GoogleTest environment that creates the QGuiApplication before the first test and
// destroys it after the last (calling KeepGLDriversLoaded first). scaleFactor goes to
// QT_SCALE_FACTOR (1 = no scaling).
void UseQtApplication(const char* scaleFactor = "1");

// --- the driver's extensions ---------------------------------------------------------------------
// A test that depends on what the driver offers says so through these, so that it holds on every
// display: Xvfb (no swap control) as well as a desktop's GPU driver (swap control).
//
// FakeGLDriver makes the binding see `glxExtensions` as the GLX extension string of every screen,
// with recording stand-ins (see SwapCalls) for glXSwapIntervalEXT and glXSwapIntervalMESA, and
// hides the entry point named `hidden` (nullptr: none). It sets OpenGL15::GLProcOverride and takes
// effect when the binding next resolves its entry points (a wrapper's CreateOpenGL).
void FakeGLDriver(const char* glxExtensions, const char* hidden = nullptr);
// "": a driver without swap control.
inline void FakeDriverWithoutSwapControl() {
  FakeGLDriver("");
}
// Back to the driver the program started with: the real one, or, when the environment variable
// TESTAPP_GLX_EXTENSIONS is set, a fake one offering those GLX extensions (to check that the tests
// do not depend on the swap control of the display they run on).
void RestoreGLDriver();

struct SwapCall {
  std::string Proc; // "EXT" or "MESA"
  Display* Dpy;     // EXT only
  GLXDrawable Drawable;
  int Interval;
};
// The calls of the swap-interval stand-ins, oldest first.
std::vector<SwapCall>& SwapCalls();

// A window like the main form's drawing panel: OpenGL surface type, not yet created.
std::unique_ptr<QWindow> MakePanel(int width = 320, int height = 240);
// Shows the window and waits until it is exposed; false when it never was.
bool ShowAndWait(QWindow& window);

std::array<GLint, 4> Viewport();
std::array<GLdouble, 16> Matrix(GLenum which); // GL_PROJECTION_MATRIX or GL_MODELVIEW_MATRIX
GLenum GLError();

// gluPerspective's matrix, column-major as GL returns it.
std::array<GLdouble, 16> Perspective(double fovY, double aspect, double zNear, double zFar);
// Element by element, to the precision of GL's 32-bit matrices.
void ExpectMatrixNear(const std::array<GLdouble, 16>& actual,
                      const std::array<GLdouble, 16>& expected);

} // namespace testsupport
