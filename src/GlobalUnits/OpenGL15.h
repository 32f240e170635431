// Run-time binding to OpenGL, GLU and GLX.
//
// The program does not link its GL calls: LoadGLLibraries opens libGL and libGLU by name, and
// every entry point the program uses lives in a function-pointer variable of this unit, named
// as the entry point, in namespace OpenGL15. Write OpenGL15::glBegin(...), or, inside a function,
// `using OpenGL15::glBegin;` and then glBegin(...) (a using-directive would be ambiguous with the
// prototypes of <GL/gl.h>). A variable is nullptr while its entry point is unavailable; test it
// (or use CallGL) before calling.
//
// The system headers supply the GL and GLU types and enumerants. <GL/glx.h> is not included
// here: Xlib's macros (None, Bool, Status, ...) break Qt's headers. The few GLX types the
// variables need are declared below exactly as <GL/glx.h> declares them.
//
// Calling order: LoadGLLibraries once; ActivateContext for every rendering context made
// (it resolves the entry points and reads the version and extension flags); DeactivateContext
// before a context is deleted. Everything runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <GL/gl.h>
#include <GL/glu.h>
#include <QtCore/qglobal.h>

QT_FORWARD_DECLARE_CLASS(QWindow)
QT_FORWARD_DECLARE_CLASS(QOpenGLContext)

// GLX types, as <GL/glx.h> and <X11/Xlib.h> declare them.
typedef struct _XDisplay Display;
typedef struct __GLXcontextRec* GLXContext;
typedef struct __GLXFBConfigRec* GLXFBConfig;
typedef unsigned long GLXDrawable;

namespace OpenGL15 {

// The error raised by ActivateContext's checks. Like every error this system raises it carries
// its message text, so handlers of std::exception (or std::runtime_error) catch it.
class EAssertionFailed : public std::runtime_error {
public:
  explicit EAssertionFailed(const char* message) : std::runtime_error(message) {}
};

// Any entry point, as the loader hands it out before it is cast to its own type.
using GLProc = void (*)();

// A hook for tests: when set, every entry point the unit resolves passes through it, by name,
// and the hook's result is stored instead (return `found` to keep it, nullptr to hide it, or a
// stand-in of the same type). Resolution happens in LoadGLLibraries and ActivateContext.
using TGLProcOverride = GLProc (*)(const char* name, GLProc found);
extern TGLProcOverride GLProcOverride;

// --- libraries -------------------------------------------------------------------------------
extern void* GLLibrary;  // dlopen handle of the GL library, nullptr when not loaded
extern void* GLULibrary; // dlopen handle of the GLU library, nullptr when not loaded

// The context-dependent lookup, taken from the GL library's export table.
extern GLProc (*glXGetProcAddressARB)(const GLubyte* name);

// --- GLX 1.3 (resolved by LoadGLLibraries) ---------------------------------------------------
extern GLXContext (*glXGetCurrentContext)();
extern Display* (*glXGetCurrentDisplay)();
extern GLXDrawable (*glXGetCurrentDrawable)();
extern int (*glXQueryContext)(Display* display, GLXContext context, int attribute, int* value);
extern const char* (*glXQueryExtensionsString)(Display* display, int screen);
extern GLXFBConfig* (*glXGetFBConfigs)(Display* display, int screen, int* count);
extern int (*glXGetFBConfigAttrib)(Display* display, GLXFBConfig config, int attribute, int* value);
extern GLXFBConfig* (*glXChooseFBConfig)(Display* display, int screen, const int* attributes,
                                         int* count);

// --- GLX extensions (resolved by ActivateContext, through glXGetProcAddressARB alone) --------
extern void (*glXSwapIntervalEXT)(Display* display, GLXDrawable drawable, int interval);
extern int (*glXSwapIntervalMESA)(unsigned int interval);

// --- OpenGL 1.0/1.1 (resolved by ActivateContext) -------------------------------------------
extern decltype(&::glBegin) glBegin;
extern decltype(&::glClear) glClear;
extern decltype(&::glClearColor) glClearColor;
extern decltype(&::glClearDepth) glClearDepth;
extern decltype(&::glColor3f) glColor3f;
extern decltype(&::glDepthFunc) glDepthFunc;
extern decltype(&::glDisable) glDisable;
extern decltype(&::glEnable) glEnable;
extern decltype(&::glEnd) glEnd;
extern decltype(&::glFinish) glFinish;
extern decltype(&::glGetDoublev) glGetDoublev;
extern decltype(&::glGetError) glGetError;
extern decltype(&::glGetFloatv) glGetFloatv;
extern decltype(&::glGetIntegerv) glGetIntegerv;
extern decltype(&::glGetString) glGetString;
extern decltype(&::glHint) glHint;
extern decltype(&::glIsEnabled) glIsEnabled;
extern decltype(&::glLoadIdentity) glLoadIdentity;
extern decltype(&::glMatrixMode) glMatrixMode;
extern decltype(&::glPolygonMode) glPolygonMode;
extern decltype(&::glReadPixels) glReadPixels;
extern decltype(&::glRotatef) glRotatef;
extern decltype(&::glShadeModel) glShadeModel;
extern decltype(&::glTranslatef) glTranslatef;
extern decltype(&::glVertex3dv) glVertex3dv;
extern decltype(&::glViewport) glViewport;

// --- GLU (resolved by LoadGLLibraries) -------------------------------------------------------
extern decltype(&::gluGetString) gluGetString;
extern decltype(&::gluPerspective) gluPerspective;

// --- version and extension flags (0 or 1; set by ReadGLImplementation) ----------------------
// The version flags carry a Has_ prefix because the GL and GLU headers define the plain names
// (GL_VERSION_1_1, GLU_VERSION_1_3, ...) as macros.
extern std::uint8_t Has_GL_VERSION_1_0;
extern std::uint8_t Has_GL_VERSION_1_1;
extern std::uint8_t Has_GL_VERSION_1_2;
extern std::uint8_t Has_GL_VERSION_1_3;
extern std::uint8_t Has_GL_VERSION_1_4;
extern std::uint8_t Has_GL_VERSION_1_5;
extern std::uint8_t Has_GLU_VERSION_1_1;
extern std::uint8_t Has_GLU_VERSION_1_2;
extern std::uint8_t Has_GLU_VERSION_1_3;
// Swap control on the current context's screen: GLX_EXT_swap_control or GLX_MESA_swap_control
// in that screen's GLX extension string. (The client string and glXGetProcAddressARB may offer
// the swap-interval entry points on screens that have no swap control.)
extern std::uint8_t WGL_EXT_swap_control;
extern std::uint8_t Has_GLX_EXT_swap_control;
extern std::uint8_t Has_GLX_MESA_swap_control;

// The extension string gathered by the last ReadGLImplementation: GL_EXTENSIONS, a blank and
// the GLX extension string of the current display and screen.
extern std::string GLExtensions;

// --- operations ------------------------------------------------------------------------------

// Opens both libraries (freeing those loaded before), takes glXGetProcAddressARB from the GL
// library and resolves the GLX and GLU variables. True when the GL library was loaded. When the
// GL library changes, the entry points taken from the old one are cleared.
bool LoadGLLibraries(const char* glLibraryName, const char* gluLibraryName);

// glXGetProcAddressARB first (when known), then the GL library's export table; nullptr when
// neither has the name. glXGetProcAddressARB answers every name (it hands out dispatch stubs), so
// whether an extension's entry point works is told by its flag, not by the variable.
GLProc ResolveGLProc(const char* name);

// Resolves the OpenGL variables through ResolveGLProc and the GLX extension variables through
// glXGetProcAddressARB alone. Does nothing while the GL library is not loaded.
void LoadGLProcs();

// Sets the version flags, gathers the extension string and sets the extension flags from it.
void ReadGLImplementation();

struct TGLVersion {
  std::int32_t Major = 0;
  std::int32_t Minor = 0;
  friend bool operator==(const TGLVersion&, const TGLVersion&) = default;
};

// The digits around the first "." ("4.5 (Compatibility Profile) Mesa 22.3.6" gives 4, 5); (0, 0)
// when that point has no digit on either side or a number does not fit.
TGLVersion ParseVersion(std::string_view text);
TGLVersion ParseVersion(const char* text); // nullptr gives (0, 0)

// True when name is one of the blank-separated names in extensions (a whole name: the string
// "GL_EXT_texture3D" does not offer GL_EXT_texture).
bool HasExtension(std::string_view name, std::string_view extensions);
// The same against GLExtensions.
bool HasExtension(std::string_view name);

// Raises EAssertionFailed "DC must not be 0" / "RC must not be 0" before anything is made
// current; otherwise makes rc current on dc (the result is not examined), then LoadGLProcs and
// ReadGLImplementation.
void ActivateContext(QWindow* dc, QOpenGLContext* rc);

// Releases the current context, if any.
void DeactivateContext();

// Masks all floating-point exceptions with rounding to nearest (and, on x87, 64-bit precision).
// Runs once at program start; callable again to restore the setting.
void MaskFPUExceptions();

// Calls an entry point that may be unbound; does nothing when it is nullptr.
template <typename R, typename... P, typename... A> inline void CallGL(R (*proc)(P...), A... args) {
  if (proc != nullptr) {
    proc(static_cast<P>(args)...);
  }
}

} // namespace OpenGL15
