/*
 * Opens the GL and GLU libraries at run time, points one function variable per entry point into
 * them, and records what the current context supports. LoadGLLibraries comes first and binds the
 * GLX and GLU groups. ActivateContext then makes a context current, binds the GL and GLXExtension
 * groups and refills the version flags and extension string. Library handles, function variables,
 * flags and the string are namespace-level state changed without locking.
 */
#include "GlobalUnits/OpenGL15.h"

#include <cfenv>
#include <charconv>
#include <dlfcn.h>
#include <type_traits>

#include <QtGui/QOpenGLContext>
#include <QtGui/QWindow>

#if defined(__i386__) || defined(__x86_64__)
#include <fpu_control.h>
#endif

// Last: Xlib's macros must not reach the Qt headers. The extensions' prototypes are declared
// only for the type checks below: every call goes through this unit's variables.
#define GLX_GLXEXT_PROTOTYPES
#include <GL/glx.h>

namespace OpenGL15 {

// While set, it is handed each listed entry point's name and the address found, null included, and
// its answer is what gets stored. The lookup of glXGetProcAddressARB itself bypasses it.
TGLProcOverride GLProcOverride = nullptr;

void* GLLibrary = nullptr;
void* GLULibrary = nullptr;

// Not part of the entry point list, so it is looked up and cleared by hand, apart from the group
// macros.
GLProc (*glXGetProcAddressARB)(const GLubyte*) = nullptr;

#define OPENGL15_DEFINE(group, Return, name, Parameters) Return(*name) Parameters = nullptr;
// The same list later drives the type check, the binding and the clearing, so an entry added there
// gets all four. A new group also needs a case in BindEntryPoint.
OPENGL15_ENTRY_POINTS(OPENGL15_DEFINE)
#undef OPENGL15_DEFINE

// Each entry point has the type its system header declares.
#define OPENGL15_CHECK(group, Return, name, Parameters)                                            \
  static_assert(std::is_same_v<decltype(name), decltype(&::name)>, #name);
OPENGL15_ENTRY_POINTS(OPENGL15_CHECK)
#undef OPENGL15_CHECK

std::uint8_t Has_GL_VERSION_1_0 = 0;
std::uint8_t Has_GL_VERSION_1_1 = 0;
std::uint8_t Has_GL_VERSION_1_2 = 0;
std::uint8_t Has_GL_VERSION_1_3 = 0;
std::uint8_t Has_GL_VERSION_1_4 = 0;
std::uint8_t Has_GL_VERSION_1_5 = 0;
std::uint8_t Has_GLU_VERSION_1_1 = 0;
std::uint8_t Has_GLU_VERSION_1_2 = 0;
std::uint8_t Has_GLU_VERSION_1_3 = 0;
// Despite its prefix, set when either of the two GLX swap control extensions below is present.
std::uint8_t WGL_EXT_swap_control = 0;
std::uint8_t Has_GLX_EXT_swap_control = 0;
std::uint8_t Has_GLX_MESA_swap_control = 0;

// Blank-separated names, GL's first and then GLX's, as of the last ReadGLImplementation.
std::string GLExtensions;

namespace {

GLProc Filtered(const char* name, GLProc found) {
  return GLProcOverride != nullptr ? GLProcOverride(name, found) : found;
}

GLProc LibrarySymbol(void* library, const char* name) {
  // On Linux a null handle means RTLD_DEFAULT to dlsym, which would search the whole process and
  // could return a symbol from some other library.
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
    // A non-null address does not prove support, since GLX may return one for a name the driver
    // lacks. The flags read from the extension string settle that.
    proc = glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name));
  }
  Bind(variable, Filtered(name, proc));
}

// Through the GLU library's export table.
template <typename T> void BindGLU(T& variable, const char* name) {
  Bind(variable, Filtered(name, LibrarySymbol(GLULibrary, name)));
}

// An entry point by its group's lookup.
template <typename T> void BindEntryPoint(TGLEntryGroup group, T& variable, const char* name) {
  switch (group) {
  // GLX and GL share a lookup but are separate groups because they are bound at different times:
  // GLX as soon as the library is open, GL in LoadGLProcs.
  case TGLEntryGroup::GLX:
  case TGLEntryGroup::GL:
    BindGL(variable, name);
    break;
  case TGLEntryGroup::GLXExtension:
    BindExtension(variable, name);
    break;
  case TGLEntryGroup::GLU:
    BindGLU(variable, name);
    break;
  }
}

// The entry points of one group, in list order.
void BindGroup(TGLEntryGroup group) {
#define OPENGL15_BIND(listGroup, Return, name, Parameters)                                         \
  if (group == TGLEntryGroup::listGroup) {                                                         \
    BindEntryPoint(group, name, #name);                                                            \
  }
  OPENGL15_ENTRY_POINTS(OPENGL15_BIND)
#undef OPENGL15_BIND
}

// Clears the entry points taken from the GL library (fromGLU false) or from the GLU library.
void ClearEntryPoints(bool fromGLU) {
#define OPENGL15_CLEAR(group, Return, name, Parameters)                                            \
  if ((TGLEntryGroup::group == TGLEntryGroup::GLU) == fromGLU) {                                   \
    name = nullptr;                                                                                \
  }
  OPENGL15_ENTRY_POINTS(OPENGL15_CLEAR)
#undef OPENGL15_CLEAR
}

// Every variable whose entry point comes from the GL library.
void ClearGLProcs() {
  glXGetProcAddressARB = nullptr;
  ClearEntryPoints(false);
}

void ClearGLUProcs() {
  ClearEntryPoints(true);
}

// Opens name; once the new handle is held the old one is released, so reloading the same
// library never unloads it in between. Variables from a library that changes are cleared.
void* Reload(void* old, const char* name, void (*clear)()) {
  // A null name only releases the old library. Reopening the same library returns the same handle
  // with its reference count raised from 1 to 2, and the dlclose below takes it back to 1.
  void* library = name != nullptr ? dlopen(name, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (old != nullptr) {
    // An equal handle means the bound addresses are still valid and are kept. A failed dlopen
    // gives null, which differs, so no variable is left pointing into the closed library.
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
  // Screen 0 stands in when there is no current context or the query fails.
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

// Its constructor applies the floating-point setup during static initialization, through the one
// constant object below.
struct TFPUSetup {
  TFPUSetup() { MaskFPUExceptions(); }
};
const TFPUSetup kProcessFPUSetup;

} // namespace

// The result reflects the GL library alone: it is true even if GLU could not be opened, in which
// case the GLU variables are null.
bool LoadGLLibraries(const char* glLibraryName, const char* gluLibraryName) {
  GLLibrary = Reload(GLLibrary, glLibraryName, ClearGLProcs);
  GLULibrary = Reload(GLULibrary, gluLibraryName, ClearGLUProcs);

  // Must precede the GLX group, whose lookup asks this function before trying the export table.
  glXGetProcAddressARB = reinterpret_cast<GLProc (*)(const GLubyte*)>(
      LibrarySymbol(GLLibrary, "glXGetProcAddressARB"));

  bool loaded = false;
  if (GLLibrary != nullptr) {
    BindGroup(TGLEntryGroup::GLX);
    loaded = true;
  }
  if (GLULibrary != nullptr) {
    BindGroup(TGLEntryGroup::GLU);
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
  // Without a GL library the variables keep their values and the override is not consulted.
  if (GLLibrary == nullptr) {
    return;
  }
  BindGroup(TGLEntryGroup::GL);
  BindGroup(TGLEntryGroup::GLXExtension);
}

// Takes the digits on both sides of the first point and ignores the rest: "abc 12.34.5" gives
// Major 12 and Minor 34. Text such as ".5", "3." or "v.1" gives a default TGLVersion.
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
  // A number too large for its field fails here, and the default is returned rather than a
  // half-filled version.
  if (major.ec != std::errc() || minor.ec != std::errc()) {
    return {};
  }
  return version;
}

TGLVersion ParseVersion(const char* text) {
  return text != nullptr ? ParseVersion(std::string_view(text)) : TGLVersion{};
}

// Matches whole names only: "GLX_EXT_swap" is found inside "GLX_EXT_swap_control", but the next
// character is "_" and not a blank, so the search goes on.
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
    // Steps past the rejected hit, or find would return the same position forever.
    ++at;
  }
  return false;
}

bool HasExtension(std::string_view name) {
  return HasExtension(name, GLExtensions);
}

// Needs a current context and bound GL procs to find anything. Flags and string are rebuilt from
// scratch, so nothing carries over from an earlier context.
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
    // For "1.4" the flags for n = 1 to 4 become 1 and the one for 1.5 stays 0.
    for (int n = 1; n <= 5; ++n) {
      *minorFlags[n - 1] = gl.Minor >= n ? 1 : 0;
    }
  }

  Has_GLU_VERSION_1_1 = 0;
  Has_GLU_VERSION_1_2 = 0;
  Has_GLU_VERSION_1_3 = 0;
  if (gluGetString != nullptr) {
    const TGLVersion glu = ParseVersion(text(gluGetString(GLU_VERSION)));
    // Having gluGetString at all counts as GLU 1.1, while the higher flags need the parsed minor
    // number.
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
      // Without this blank the last GL name and the first GLX name could fuse, and HasExtension
      // would miss both.
      GLExtensions += ' ';
      GLExtensions += glx;
    }
  }

  // Reads GLExtensions, so it has to follow the GLX part being appended.
  Has_GLX_EXT_swap_control = HasExtension("GLX_EXT_swap_control") ? 1 : 0;
  Has_GLX_MESA_swap_control = HasExtension("GLX_MESA_swap_control") ? 1 : 0;
  WGL_EXT_swap_control = (Has_GLX_EXT_swap_control || Has_GLX_MESA_swap_control) ? 1 : 0;
}

// Both arguments are checked before anything changes, so a throw leaves the current context and
// the bindings as they were.
void ActivateContext(QWindow* dc, QOpenGLContext* rc) {
  if (dc == nullptr) {
    throw EAssertionFailed("DC must not be 0");
  }
  if (rc == nullptr) {
    throw EAssertionFailed("RC must not be 0");
  }
  rc->makeCurrent(dc);
  // The order matters: ReadGLImplementation calls glGetString through the variable that this step
  // binds.
  LoadGLProcs();
  ReadGLImplementation();
}

// Releases whichever context is current on the calling thread and does nothing if there is none.
// Bound variables, flags and the extension string stay as they are.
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
  // Writes the whole x87 control word, including the precision field, which the two portable calls
  // below do not set.
  _FPU_SETCW(word);
#endif
  // Runs on other processors too, and on x86 these calls also cover the SSE control register.
  fedisableexcept(FE_ALL_EXCEPT);
  std::fesetround(FE_TONEAREST);
}

} // namespace OpenGL15
