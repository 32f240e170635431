// The OpenGL drawing surface of the main window's view panel.
//
// The device context is the panel's QWindow; the rendering context a QOpenGLContext: a
// compatibility-profile 2.1 context (never a core profile, where glBegin does not exist), RGBA
// 8-8-8-8, depth 24, stencil 8, double-buffered. CreateOpenGL makes it current for the rest of
// the run; the caller swaps the buffers after each frame (SwapBuffers below).
//
// Calling order: construct with the feedback sink; CreateOpenGL once; Resize at once after it
// and on every size change of the panel; SetVSync from the vertical-sync switch.
#pragma once

#include "util/FeedBack_Unit.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <QtCore/qglobal.h>

QT_FORWARD_DECLARE_CLASS(QWindow)
QT_FORWARD_DECLARE_CLASS(QOpenGLContext)
QT_FORWARD_DECLARE_CLASS(QSurfaceFormat)

// Makes a rendering context for the window, not yet current; nullptr when none can be made.
using TCreateContextProc = std::unique_ptr<QOpenGLContext> (*)(QWindow* dc);

// The format the panel and its contexts ask for.
QSurfaceFormat OpenGLSurfaceFormat();

// The real context factory: a context of OpenGLSurfaceFormat() on the window's screen; nullptr
// when dc is nullptr, when the context cannot be created or when it came out a core profile.
std::unique_ptr<QOpenGLContext> CreateRenderContext(QWindow* dc);

// The factory new wrappers start with. Tests, and a start-up that must be seen to fail, point it
// at one that returns nullptr before the wrapper is constructed.
extern TCreateContextProc DefaultCreateContext;

class TOpenGLWrapper {
public:
  explicit TOpenGLWrapper(TFeedbackProc feedbackProc);
  ~TOpenGLWrapper();
  TOpenGLWrapper(const TOpenGLWrapper&) = delete;
  TOpenGLWrapper& operator=(const TOpenGLWrapper&) = delete;

  // Sends "TOpenGLWrapper." + method + " - " + text at level, when a sink is set.
  void Feedback(std::u16string_view method, std::u16string_view text, std::uint8_t level) const;

  // Loads the GL libraries, gives dc an OpenGL surface when its native window does not exist
  // yet, probes for a multisampled format, creates the context that stays current and sets the
  // initial GL state; Ready is 1 afterwards. Does nothing once Ready is 1. Raises
  // OpenGL15::EAssertionFailed "DC must not be 0" for a nullptr dc and "RC must not be 0" when
  // no context can be made; Ready then stays 0.
  void CreateOpenGL(QWindow* dc, std::int32_t width, std::int32_t height);

  // The GLX_FBCONFIG_ID of a 4-sample double-buffered format like format (a GLX_FBCONFIG_ID),
  // or -1 when there is none or the query cannot be made (reported). Needs a current context.
  std::int32_t GetMultiSamplePixelFormat(std::int32_t format, QWindow* dc);

  // Viewport and projection for a panel of width x height (logical pixels; the viewport is
  // scaled by the current window's device-pixel ratio). Does nothing until Ready.
  void Resize(std::int32_t width, std::int32_t height);

  // Vertical sync on (non-zero) or off, when the screen has swap control; reported otherwise.
  void SetVSync(std::uint8_t on);

  // The context that stays current after CreateOpenGL; nullptr before.
  QOpenGLContext* Context() const { return RenderContext.get(); }

  TFeedbackProc FeedbackProc = nullptr;
  std::uint8_t Ready = 0;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::uint8_t VSync = 1;

  // Where CreateOpenGL gets its contexts and which libraries it loads.
  TCreateContextProc CreateContext;
  std::string GLLibraryName = "libGL.so.1";
  std::string GLULibraryName = "libGLU.so.1";

private:
  std::unique_ptr<QOpenGLContext> RenderContext;
};

// The one wrapper, created by the main form. Reset it before the QGuiApplication ends.
extern std::unique_ptr<TOpenGLWrapper> GlobalOpenGL;

// Shows the back buffer of dc through the current context; nothing happens without a current
// context or while dc is not exposed.
void SwapBuffers(QWindow* dc);
