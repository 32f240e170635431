#include "GlobalUnits/OpenGL15.h"

#include <cfenv>
#include <charconv>
#include <dlfcn.h>

#include <QtGui/QOpenGLContext>
#include <QtGui/QWindow>

#if defined(__i386__) || defined(__x86_64__)
#include <fpu_control.h>
#endif

// Last: Xlib's macros must not reach the Qt headers.
#include <GL/glx.h>

namespace OpenGL15 {

TGLProcOverride GLProcOverride = nullptr;

void* GLLibrary = nullptr;
void* GLULibrary = nullptr;

GLProc (*glXGetProcAddressARB)(const GLubyte*) = nullptr;

GLXContext (*glXGetCurrentContext)() = nullptr;
Display* (*glXGetCurrentDisplay)() = nullptr;
GLXDrawable (*glXGetCurrentDrawable)() = nullptr;
int (*glXQueryContext)(Display*, GLXContext, int, int*) = nullptr;
const char* (*glXQueryExtensionsString)(Display*, int) = nullptr;
GLXFBConfig* (*glXGetFBConfigs)(Display*, int, int*) = nullptr;
int (*glXGetFBConfigAttrib)(Display*, GLXFBConfig, int, int*) = nullptr;
GLXFBConfig* (*glXChooseFBConfig)(Display*, int, const int*, int*) = nullptr;

void (*glXSwapIntervalEXT)(Display*, GLXDrawable, int) = nullptr;
int (*glXSwapIntervalMESA)(unsigned int) = nullptr;

decltype(&::glBegin) glBegin = nullptr;
decltype(&::glClear) glClear = nullptr;
decltype(&::glClearColor) glClearColor = nullptr;
decltype(&::glClearDepth) glClearDepth = nullptr;
decltype(&::glColor3f) glColor3f = nullptr;
decltype(&::glDepthFunc) glDepthFunc = nullptr;
decltype(&::glDisable) glDisable = nullptr;
decltype(&::glEnable) glEnable = nullptr;
decltype(&::glEnd) glEnd = nullptr;
decltype(&::glFinish) glFinish = nullptr;
decltype(&::glGetDoublev) glGetDoublev = nullptr;
decltype(&::glGetError) glGetError = nullptr;
decltype(&::glGetFloatv) glGetFloatv = nullptr;
decltype(&::glGetIntegerv) glGetIntegerv = nullptr;
decltype(&::glGetString) glGetString = nullptr;
decltype(&::glHint) glHint = nullptr;
decltype(&::glIsEnabled) glIsEnabled = nullptr;
decltype(&::glLoadIdentity) glLoadIdentity = nullptr;
decltype(&::glMatrixMode) glMatrixMode = nullptr;
decltype(&::glPolygonMode) glPolygonMode = nullptr;
decltype(&::glReadPixels) glReadPixels = nullptr;
decltype(&::glRotatef) glRotatef = nullptr;
decltype(&::glShadeModel) glShadeModel = nullptr;
decltype(&::glTranslatef) glTranslatef = nullptr;
decltype(&::glVertex3dv) glVertex3dv = nullptr;
decltype(&::glViewport) glViewport = nullptr;

decltype(&::gluGetString) gluGetString = nullptr;
decltype(&::gluPerspective) gluPerspective = nullptr;

std::uint8_t Has_GL_VERSION_1_0 = 0;
std::uint8_t Has_GL_VERSION_1_1 = 0;
std::uint8_t Has_GL_VERSION_1_2 = 0;
std::uint8_t Has_GL_VERSION_1_3 = 0;
std::uint8_t Has_GL_VERSION_1_4 = 0;
std::uint8_t Has_GL_VERSION_1_5 = 0;
std::uint8_t Has_GLU_VERSION_1_1 = 0;
std::uint8_t Has_GLU_VERSION_1_2 = 0;
std::uint8_t Has_GLU_VERSION_1_3 = 0;
std::uint8_t WGL_EXT_swap_control = 0;
std::uint8_t Has_GLX_EXT_swap_control = 0;
std::uint8_t Has_GLX_MESA_swap_control = 0;

std::string GLExtensions;

namespace {

GLProc Filtered(const char* name, GLProc found) {
  return GLProcOverride != nullptr ? GLProcOverride(name, found) : found;
}

GLProc LibrarySymbol(void* library, const char* name) {
  if (library == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<GLProc>(dlsym(library, name));
}

template <typename T> void Bind(T& variable, GLProc proc) {
  variable = reinterpret_cast<T>(proc);
}

// Through glXGetProcAddressARB first, then the GL library's export table.
template <typename T> void BindGL(T& variable, const char* name) {
  Bind(variable, ResolveGLProc(name));
}

// Through glXGetProcAddressARB alone: nullptr while it is unknown.
template <typename T> void BindExtension(T& variable, const char* name) {
  GLProc proc = nullptr;
  if (glXGetProcAddressARB != nullptr) {
    proc = glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name));
  }
  Bind(variable, Filtered(name, proc));
}

// Through the GLU library's export table.
template <typename T> void BindGLU(T& variable, const char* name) {
  Bind(variable, Filtered(name, LibrarySymbol(GLULibrary, name)));
}

void BindGLXProcs() {
  BindGL(glXGetCurrentContext, "glXGetCurrentContext");
  BindGL(glXGetCurrentDisplay, "glXGetCurrentDisplay");
  BindGL(glXGetCurrentDrawable, "glXGetCurrentDrawable");
  BindGL(glXQueryContext, "glXQueryContext");
  BindGL(glXQueryExtensionsString, "glXQueryExtensionsString");
  BindGL(glXGetFBConfigs, "glXGetFBConfigs");
  BindGL(glXGetFBConfigAttrib, "glXGetFBConfigAttrib");
  BindGL(glXChooseFBConfig, "glXChooseFBConfig");
}

void BindGLUProcs() {
  BindGLU(gluGetString, "gluGetString");
  BindGLU(gluPerspective, "gluPerspective");
}

// Every variable whose entry point comes from the GL library.
void ClearGLProcs() {
  glXGetProcAddressARB = nullptr;
  glXGetCurrentContext = nullptr;
  glXGetCurrentDisplay = nullptr;
  glXGetCurrentDrawable = nullptr;
  glXQueryContext = nullptr;
  glXQueryExtensionsString = nullptr;
  glXGetFBConfigs = nullptr;
  glXGetFBConfigAttrib = nullptr;
  glXChooseFBConfig = nullptr;
  glXSwapIntervalEXT = nullptr;
  glXSwapIntervalMESA = nullptr;
  glBegin = nullptr;
  glClear = nullptr;
  glClearColor = nullptr;
  glClearDepth = nullptr;
  glColor3f = nullptr;
  glDepthFunc = nullptr;
  glDisable = nullptr;
  glEnable = nullptr;
  glEnd = nullptr;
  glFinish = nullptr;
  glGetDoublev = nullptr;
  glGetError = nullptr;
  glGetFloatv = nullptr;
  glGetIntegerv = nullptr;
  glGetString = nullptr;
  glHint = nullptr;
  glIsEnabled = nullptr;
  glLoadIdentity = nullptr;
  glMatrixMode = nullptr;
  glPolygonMode = nullptr;
  glReadPixels = nullptr;
  glRotatef = nullptr;
  glShadeModel = nullptr;
  glTranslatef = nullptr;
  glVertex3dv = nullptr;
  glViewport = nullptr;
}

void ClearGLUProcs() {
  gluGetString = nullptr;
  gluPerspective = nullptr;
}

// Opens name; once the new handle is held the old one is released, so reloading the same
// library never unloads it in between. Variables from a library that changes are cleared.
void* Reload(void* old, const char* name, void (*clear)()) {
  void* library = name != nullptr ? dlopen(name, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (old != nullptr) {
    if (library != old) {
      clear();
    }
    dlclose(old);
  }
  return library;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The GLX extensions of the current context's display and screen; empty without GLX.
std::string CurrentGLXExtensions() {
  if (glXGetCurrentDisplay == nullptr || glXQueryExtensionsString == nullptr) {
    return {};
  }
  Display* display = glXGetCurrentDisplay();
  if (display == nullptr) {
    return {};
  }
  int screen = 0;
  if (glXGetCurrentContext != nullptr && glXQueryContext != nullptr) {
    if (GLXContext context = glXGetCurrentContext(); context != nullptr) {
      int value = 0;
      if (glXQueryContext(display, context, GLX_SCREEN, &value) == Success) {
        screen = value;
      }
    }
  }
  const char* text = glXQueryExtensionsString(display, screen);
  return text != nullptr ? std::string(text) : std::string();
}

struct FPUSetup {
  FPUSetup() { MaskFPUExceptions(); }
};
const FPUSetup ProcessFPUSetup;

} // namespace

bool LoadGLLibraries(const char* glLibraryName, const char* gluLibraryName) {
  GLLibrary = Reload(GLLibrary, glLibraryName, ClearGLProcs);
  GLULibrary = Reload(GLULibrary, gluLibraryName, ClearGLUProcs);

  glXGetProcAddressARB = reinterpret_cast<GLProc (*)(const GLubyte*)>(
      LibrarySymbol(GLLibrary, "glXGetProcAddressARB"));

  bool loaded = false;
  if (GLLibrary != nullptr) {
    BindGLXProcs();
    loaded = true;
  }
  if (GLULibrary != nullptr) {
    BindGLUProcs();
  }
  return loaded;
}

GLProc ResolveGLProc(const char* name) {
  GLProc proc = nullptr;
  if (glXGetProcAddressARB != nullptr) {
    proc = glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name));
  }
  if (proc == nullptr) {
    proc = LibrarySymbol(GLLibrary, name);
  }
  return Filtered(name, proc);
}

void LoadGLProcs() {
  if (GLLibrary == nullptr) {
    return;
  }
  BindGL(glBegin, "glBegin");
  BindGL(glClear, "glClear");
  BindGL(glClearColor, "glClearColor");
  BindGL(glClearDepth, "glClearDepth");
  BindGL(glColor3f, "glColor3f");
  BindGL(glDepthFunc, "glDepthFunc");
  BindGL(glDisable, "glDisable");
  BindGL(glEnable, "glEnable");
  BindGL(glEnd, "glEnd");
  BindGL(glFinish, "glFinish");
  BindGL(glGetDoublev, "glGetDoublev");
  BindGL(glGetError, "glGetError");
  BindGL(glGetFloatv, "glGetFloatv");
  BindGL(glGetIntegerv, "glGetIntegerv");
  BindGL(glGetString, "glGetString");
  BindGL(glHint, "glHint");
  BindGL(glIsEnabled, "glIsEnabled");
  BindGL(glLoadIdentity, "glLoadIdentity");
  BindGL(glMatrixMode, "glMatrixMode");
  BindGL(glPolygonMode, "glPolygonMode");
  BindGL(glReadPixels, "glReadPixels");
  BindGL(glRotatef, "glRotatef");
  BindGL(glShadeModel, "glShadeModel");
  BindGL(glTranslatef, "glTranslatef");
  BindGL(glVertex3dv, "glVertex3dv");
  BindGL(glViewport, "glViewport");

  BindExtension(glXSwapIntervalEXT, "glXSwapIntervalEXT");
  BindExtension(glXSwapIntervalMESA, "glXSwapIntervalMESA");
}

TGLVersion ParseVersion(std::string_view text) {
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos || point == 0 || point + 1 >= text.size() ||
      !IsDigit(text[point - 1]) || !IsDigit(text[point + 1])) {
    return {};
  }
  std::size_t first = point;
  while (first > 0 && IsDigit(text[first - 1])) {
    --first;
  }
  std::size_t last = point + 1;
  while (last < text.size() && IsDigit(text[last])) {
    ++last;
  }
  TGLVersion version;
  const char* begin = text.data();
  const auto major = std::from_chars(begin + first, begin + point, version.Major);
  const auto minor = std::from_chars(begin + point + 1, begin + last, version.Minor);
  if (major.ec != std::errc() || minor.ec != std::errc()) {
    return {};
  }
  return version;
}

TGLVersion ParseVersion(const char* text) {
  return text != nullptr ? ParseVersion(std::string_view(text)) : TGLVersion{};
}

bool HasExtension(std::string_view name, std::string_view extensions) {
  if (name.empty()) {
    return false;
  }
  std::size_t at = 0;
  while ((at = extensions.find(name, at)) != std::string_view::npos) {
    const std::size_t end = at + name.size();
    const bool startsName = at == 0 || IsBlank(extensions[at - 1]);
    const bool endsName = end == extensions.size() || IsBlank(extensions[end]);
    if (startsName && endsName) {
      return true;
    }
    ++at;
  }
  return false;
}

bool HasExtension(std::string_view name) {
  return HasExtension(name, GLExtensions);
}

void ReadGLImplementation() {
  const auto text = [](const GLubyte* s) { return reinterpret_cast<const char*>(s); };

  const TGLVersion gl =
      ParseVersion(glGetString != nullptr ? text(glGetString(GL_VERSION)) : nullptr);
  Has_GL_VERSION_1_0 = 1;
  std::uint8_t* const minorFlags[] = {&Has_GL_VERSION_1_1, &Has_GL_VERSION_1_2, &Has_GL_VERSION_1_3,
                                      &Has_GL_VERSION_1_4, &Has_GL_VERSION_1_5};
  for (std::uint8_t* flag : minorFlags) {
    *flag = 0;
  }
  // Only the minor number counts once there is a major number: "2.0" sets none of 1.1-1.5.
  if (gl.Major > 0) {
    for (int n = 1; n <= 5; ++n) {
      *minorFlags[n - 1] = gl.Minor >= n ? 1 : 0;
    }
  }

  Has_GLU_VERSION_1_1 = 0;
  Has_GLU_VERSION_1_2 = 0;
  Has_GLU_VERSION_1_3 = 0;
  if (gluGetString != nullptr) {
    const TGLVersion glu = ParseVersion(text(gluGetString(GLU_VERSION)));
    Has_GLU_VERSION_1_1 = 1;
    Has_GLU_VERSION_1_2 = glu.Minor >= 2 ? 1 : 0;
    Has_GLU_VERSION_1_3 = glu.Minor >= 3 ? 1 : 0;
  }

  GLExtensions.clear();
  if (glGetString != nullptr) {
    if (const char* extensions = text(glGetString(GL_EXTENSIONS)); extensions != nullptr) {
      GLExtensions = extensions;
    }
  }
  if (GLLibrary != nullptr) {
    const std::string glx = CurrentGLXExtensions();
    if (!glx.empty()) {
      GLExtensions += ' ';
      GLExtensions += glx;
    }
  }

  Has_GLX_EXT_swap_control = HasExtension("GLX_EXT_swap_control") ? 1 : 0;
  Has_GLX_MESA_swap_control = HasExtension("GLX_MESA_swap_control") ? 1 : 0;
  WGL_EXT_swap_control = (Has_GLX_EXT_swap_control || Has_GLX_MESA_swap_control) ? 1 : 0;
}

void ActivateContext(QWindow* dc, QOpenGLContext* rc) {
  if (dc == nullptr) {
    throw EAssertionFailed("DC must not be 0");
  }
  if (rc == nullptr) {
    throw EAssertionFailed("RC must not be 0");
  }
  rc->makeCurrent(dc);
  LoadGLProcs();
  ReadGLImplementation();
}

void DeactivateContext() {
  if (QOpenGLContext* current = QOpenGLContext::currentContext(); current != nullptr) {
    current->doneCurrent();
  }
}

void MaskFPUExceptions() {
#if defined(__i386__) || defined(__x86_64__)
  // x87: all exceptions masked, 64-bit mantissa, round to nearest.
  fpu_control_t word = _FPU_MASK_IM | _FPU_MASK_DM | _FPU_MASK_ZM | _FPU_MASK_OM | _FPU_MASK_UM |
                       _FPU_MASK_PM | _FPU_EXTENDED | _FPU_RC_NEAREST;
  _FPU_SETCW(word);
#endif
  fedisableexcept(FE_ALL_EXCEPT);
  std::fesetround(FE_TONEAREST);
}

} // namespace OpenGL15
