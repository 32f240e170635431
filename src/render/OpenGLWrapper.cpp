#include "render/OpenGLWrapper.h"

#include "GlobalUnits/OpenGL15.h"
#include "render/CameraUnit.h"

#include <cmath>

#include <QtCore/QCoreApplication>
#include <QtCore/QString>
#include <QtGui/QOpenGLContext>
#include <QtGui/QSurfaceFormat>
#include <QtGui/QWindow>

// Last: Xlib's macros must not reach the Qt headers.
#include <GL/glx.h>

TCreateContextProc DefaultCreateContext = CreateRenderContext;
std::unique_ptr<TOpenGLWrapper> GlobalOpenGL;

namespace {

constexpr char16_t kCreateOpenGL[] = u"CreateOpenGL";
constexpr char16_t kGetMultiSamplePixelFormat[] = u"GetMultiSamplePixelFormat";

Display* CurrentDisplay() {
  return OpenGL15::glXGetCurrentDisplay != nullptr ? OpenGL15::glXGetCurrentDisplay() : nullptr;
}

// An attribute of the current GLX context; fallback when it cannot be read.
int CurrentContextAttribute(Display* display, int attribute, int fallback) {
  if (display == nullptr || OpenGL15::glXGetCurrentContext == nullptr ||
      OpenGL15::glXQueryContext == nullptr) {
    return fallback;
  }
  GLXContext context = OpenGL15::glXGetCurrentContext();
  int value = 0;
  if (context == nullptr ||
      OpenGL15::glXQueryContext(display, context, attribute, &value) != Success) {
    return fallback;
  }
  return value;
}

// The window's format, as far as GLX has an index for it: the current context's frame-buffer
// configuration (0 when there is none).
int CurrentPixelFormat() {
  return CurrentContextAttribute(CurrentDisplay(), GLX_FBCONFIG_ID, 0);
}

// Reads colour, alpha, depth and stencil sizes of the configuration with id format. The values
// are not needed; a successful read proves that configurations can be inspected at all.
bool QueryFormatAttributes(Display* display, int screen, int format) {
  if (display == nullptr || OpenGL15::glXGetFBConfigs == nullptr ||
      OpenGL15::glXGetFBConfigAttrib == nullptr) {
    return false;
  }
  int count = 0;
  GLXFBConfig* configs = OpenGL15::glXGetFBConfigs(display, screen, &count);
  if (configs == nullptr) {
    return false;
  }
  bool queried = false;
  for (int i = 0; i < count && !queried; ++i) {
    int id = 0;
    if (OpenGL15::glXGetFBConfigAttrib(display, configs[i], GLX_FBCONFIG_ID, &id) != Success ||
        id != format) {
      continue;
    }
    constexpr int kAttributes[] = {GLX_BUFFER_SIZE, GLX_ALPHA_SIZE, GLX_DEPTH_SIZE,
                                   GLX_STENCIL_SIZE};
    queried = true;
    for (int attribute : kAttributes) {
      int value = 0;
      queried = queried &&
                OpenGL15::glXGetFBConfigAttrib(display, configs[i], attribute, &value) == Success;
    }
  }
  XFree(configs);
  return queried;
}

double CurrentDevicePixelRatio() {
  QOpenGLContext* context = QOpenGLContext::currentContext();
  QSurface* surface = context != nullptr ? context->surface() : nullptr;
  if (surface == nullptr || surface->surfaceClass() != QSurface::Window) {
    return 1.0;
  }
  return static_cast<QWindow*>(surface)->devicePixelRatio();
}

} // namespace

QSurfaceFormat OpenGLSurfaceFormat() {
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setVersion(2, 1);
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  format.setRedBufferSize(8);
  format.setGreenBufferSize(8);
  format.setBlueBufferSize(8);
  format.setAlphaBufferSize(8);
  format.setDepthBufferSize(24);
  format.setStencilBufferSize(8);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  return format;
}

std::unique_ptr<QOpenGLContext> CreateRenderContext(QWindow* dc) {
  if (dc == nullptr || !dc->supportsOpenGL()) {
    return nullptr;
  }
  auto context = std::make_unique<QOpenGLContext>();
  context->setFormat(OpenGLSurfaceFormat());
  context->setScreen(dc->screen());
  if (!context->create() || context->format().profile() == QSurfaceFormat::CoreProfile) {
    return nullptr;
  }
  return context;
}

void SwapBuffers(QWindow* dc) {
  if (dc == nullptr || !dc->isExposed()) {
    return;
  }
  if (QOpenGLContext* context = QOpenGLContext::currentContext(); context != nullptr) {
    context->swapBuffers(dc);
  }
}

TOpenGLWrapper::TOpenGLWrapper(TFeedbackProc feedbackProc)
    : FeedbackProc(feedbackProc), CreateContext(DefaultCreateContext) {}

TOpenGLWrapper::~TOpenGLWrapper() {
  // Once the application object is gone, so is the display connection the context was made
  // on: destroying the context then would use it. The process is ending; leave it.
  if (QCoreApplication::instance() == nullptr) {
    (void)RenderContext.release();
  }
}

void TOpenGLWrapper::Feedback(std::u16string_view method, std::u16string_view text,
                              std::uint8_t level) const {
  SendFeedback(FeedbackProc, u"TOpenGLWrapper", method, text, level);
}

void TOpenGLWrapper::CreateOpenGL(QWindow* dc, std::int32_t /*width*/, std::int32_t /*height*/) {
  if (Ready != 0) {
    return;
  }

  // Without the libraries there is nothing to call: stay not ready.
  const bool glLoaded = OpenGL15::LoadGLLibraries(GLLibraryName.c_str(), GLULibraryName.c_str());
  if (!glLoaded || OpenGL15::GLULibrary == nullptr) {
    const std::string& missing = glLoaded ? GLULibraryName : GLLibraryName;
    Feedback(kCreateOpenGL, u"Could not load " + QString::fromStdString(missing).toStdU16String(),
             flError);
    return;
  }

  // The pixel format: a window whose native window does not exist yet gets an OpenGL surface of
  // the required format. An existing native window keeps the format it was made with.
  if (dc != nullptr && dc->handle() == nullptr) {
    dc->setSurfaceType(QSurface::OpenGLSurface);
    dc->setFormat(OpenGLSurfaceFormat());
    dc->create();
  }

  // A first context, to look for a multisampled format.
  {
    std::unique_ptr<QOpenGLContext> probe = CreateContext != nullptr ? CreateContext(dc) : nullptr;
    OpenGL15::ActivateContext(dc, probe.get());
    (void)GetMultiSamplePixelFormat(CurrentPixelFormat(), dc);
    OpenGL15::DeactivateContext();
  }
  // A window's format is fixed once its native window exists, so the multisampled format found
  // above cannot be taken on here; the second context uses the window's format as it is.

  // The context that stays current.
  std::unique_ptr<QOpenGLContext> context = CreateContext != nullptr ? CreateContext(dc) : nullptr;
  OpenGL15::ActivateContext(dc, context.get());
  RenderContext = std::move(context);

  OpenGL15::CallGL(OpenGL15::glEnable, GL_TEXTURE_2D);
  OpenGL15::CallGL(OpenGL15::glClearColor, 0.0f, 0.0f, 0.0f, 1.0f);
  OpenGL15::CallGL(OpenGL15::glShadeModel, GL_SMOOTH);
  OpenGL15::CallGL(OpenGL15::glClearDepth, 1.0);
  OpenGL15::CallGL(OpenGL15::glEnable, GL_DEPTH_TEST);
  OpenGL15::CallGL(OpenGL15::glDepthFunc, GL_LESS);
  OpenGL15::CallGL(OpenGL15::glHint, GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  OpenGL15::CallGL(OpenGL15::glEnable, GL_POLYGON_OFFSET_FILL);
  OpenGL15::CallGL(OpenGL15::glEnable, GL_CULL_FACE);

  SetVSync(0);

  OpenGL15::CallGL(OpenGL15::glClear, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  SwapBuffers(dc);

  Ready = 1;
  Feedback(kCreateOpenGL, u"OpenGL Setup", flInfo);
}

std::int32_t TOpenGLWrapper::GetMultiSamplePixelFormat(std::int32_t format, QWindow* /*dc*/) {
  Display* display = CurrentDisplay();
  const int screen = CurrentContextAttribute(display, GLX_SCREEN, 0);
  if (!QueryFormatAttributes(display, screen, format)) {
    Feedback(kGetMultiSamplePixelFormat,
             u"wglGetPixelFormatAttribivARB Failed, no multisampling can be done", flError);
    return -1;
  }

  const int attributes[] = {GLX_DRAWABLE_TYPE,
                            GLX_WINDOW_BIT, // draws to a window
                            GLX_RENDER_TYPE,
                            GLX_RGBA_BIT, // an RGBA OpenGL format
                            GLX_CONFIG_CAVEAT,
                            GLX_NONE, // fully accelerated: no slow or non-conformant caveat
                            GLX_RED_SIZE,
                            8, // 24 colour bits
                            GLX_GREEN_SIZE,
                            8,
                            GLX_BLUE_SIZE,
                            8,
                            GLX_ALPHA_SIZE,
                            8,
                            GLX_DEPTH_SIZE,
                            16,
                            GLX_STENCIL_SIZE,
                            0,
                            GLX_DOUBLEBUFFER,
                            1,
                            GLX_SAMPLE_BUFFERS,
                            1,
                            GLX_SAMPLES,
                            4,
                            0,
                            0};

  if (OpenGL15::glXChooseFBConfig == nullptr) {
    Feedback(kGetMultiSamplePixelFormat,
             u"wglChoosePixelFormatARB does not exist, no multisampling can be done", flWarning);
    return -1;
  }
  std::int32_t result = -1;
  int count = 0;
  if (GLXFBConfig* configs = OpenGL15::glXChooseFBConfig(display, screen, attributes, &count);
      configs != nullptr) {
    int id = 0;
    if (count > 0 &&
        OpenGL15::glXGetFBConfigAttrib(display, configs[0], GLX_FBCONFIG_ID, &id) == Success) {
      result = id;
    }
    XFree(configs);
  }
  return result;
}

void TOpenGLWrapper::Resize(std::int32_t width, std::int32_t height) {
  if (Ready == 0) {
    return;
  }
  if (width < 0 || height < 0) {
    Feedback(u"Resize", u"Width and height must not be negative", flWarning);
    return;
  }
  if (height == 0) {
    height = 1;
  }
  const double ratio = CurrentDevicePixelRatio();
  OpenGL15::CallGL(OpenGL15::glViewport, 0, 0, static_cast<GLsizei>(std::lround(width * ratio)),
                   static_cast<GLsizei>(std::lround(height * ratio)));
  OpenGL15::CallGL(OpenGL15::glMatrixMode, GL_PROJECTION);
  OpenGL15::CallGL(OpenGL15::glLoadIdentity);
  OpenGL15::CallGL(OpenGL15::gluPerspective, kViewFieldOfViewY,
                   static_cast<double>(width) / static_cast<double>(height), kViewNearPlane,
                   kViewFarPlane);
  OpenGL15::CallGL(OpenGL15::glMatrixMode, GL_MODELVIEW);
  OpenGL15::CallGL(OpenGL15::glLoadIdentity);
  Width = width;
  Height = height;
}

void TOpenGLWrapper::SetVSync(std::uint8_t on) {
  if (OpenGL15::WGL_EXT_swap_control == 0) {
    Feedback(u"SetVSync", u"VSYNC Not Supported (WGL_EXT_swap_control not found)", flError);
    return;
  }
  VSync = on != 0 ? 1 : 0;
  const int interval = VSync;
  Display* display = CurrentDisplay();
  const GLXDrawable drawable =
      OpenGL15::glXGetCurrentDrawable != nullptr ? OpenGL15::glXGetCurrentDrawable() : 0;
  if (OpenGL15::Has_GLX_EXT_swap_control != 0 && OpenGL15::glXSwapIntervalEXT != nullptr &&
      display != nullptr && drawable != 0) {
    OpenGL15::glXSwapIntervalEXT(display, drawable, interval);
  } else if (OpenGL15::Has_GLX_MESA_swap_control != 0 && OpenGL15::glXSwapIntervalMESA != nullptr) {
    OpenGL15::glXSwapIntervalMESA(static_cast<unsigned int>(interval));
  }
}
