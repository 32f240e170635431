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

// The context-dependent lookup, taken from the GL library's export table (not through
// GLProcOverride) and cleared with the other entry points of the GL library. It is the lookup the
// list below relies on, so it stands outside it.
extern GLProc (*glXGetProcAddressARB)(const GLubyte* name);

// --- entry points ----------------------------------------------------------------------------
// Every entry point the program uses, listed once: X(group, return type, name, (parameters)).
// The list declares the variables here; OpenGL15.cpp defines them (nullptr), resolves them and
// clears them from the same list. The group tells where an entry point comes from and when:
//   GLX           GLX 1.3: glXGetProcAddressARB, then the GL library's export table; resolved by
//                 LoadGLLibraries.
//   GLXExtension  glXGetProcAddressARB alone; resolved by LoadGLProcs, after the GL group.
//   GL            OpenGL 1.0/1.1: as GLX, but resolved by LoadGLProcs (that is, ActivateContext).
//   GLU           the GLU library's export table; resolved by LoadGLLibraries.
// Within a group the entry points are resolved in list order. Those of every group but GLU are
// cleared when the GL library changes, GLU's when the GLU library changes.
// To add an entry point, add its line to its group with the type its system header declares
// (OpenGL15.cpp fails to compile when the two differ); nothing else needs to change.
// clang-format off
#define OPENGL15_ENTRY_POINTS(X)                                                                   \
  X(GLX,          GLXContext,     glXGetCurrentContext,     ())                                    \
  X(GLX,          Display*,       glXGetCurrentDisplay,     ())                                    \
  X(GLX,          GLXDrawable,    glXGetCurrentDrawable,    ())                                    \
  X(GLX,          int,            glXQueryContext,          (Display* display, GLXContext context, \
                                                             int attribute, int* value))           \
  X(GLX,          const char*,    glXQueryExtensionsString, (Display* display, int screen))        \
  X(GLX,          GLXFBConfig*,   glXGetFBConfigs,          (Display* display, int screen,         \
                                                             int* count))                          \
  X(GLX,          int,            glXGetFBConfigAttrib,     (Display* display, GLXFBConfig config, \
                                                             int attribute, int* value))           \
  X(GLX,          GLXFBConfig*,   glXChooseFBConfig,        (Display* display, int screen,         \
                                                             const int* attributes, int* count))   \
  X(GLXExtension, void,           glXSwapIntervalEXT,       (Display* display,                     \
                                                             GLXDrawable drawable, int interval))  \
  X(GLXExtension, int,            glXSwapIntervalMESA,      (unsigned int interval))               \
  X(GL,           void,           glBegin,                  (GLenum mode))                         \
  X(GL,           void,           glClear,                  (GLbitfield mask))                     \
  X(GL,           void,           glClearColor,             (GLclampf red, GLclampf green,         \
                                                             GLclampf blue, GLclampf alpha))       \
  X(GL,           void,           glClearDepth,             (GLclampd depth))                      \
  X(GL,           void,           glColor3f,                (GLfloat red, GLfloat green,           \
                                                             GLfloat blue))                        \
  X(GL,           void,           glDepthFunc,              (GLenum func))                         \
  X(GL,           void,           glDisable,                (GLenum cap))                          \
  X(GL,           void,           glEnable,                 (GLenum cap))                          \
  X(GL,           void,           glEnd,                    ())                                    \
  X(GL,           void,           glFinish,                 ())                                    \
  X(GL,           void,           glGetDoublev,             (GLenum pname, GLdouble* params))      \
  X(GL,           GLenum,         glGetError,               ())                                    \
  X(GL,           void,           glGetFloatv,              (GLenum pname, GLfloat* params))       \
  X(GL,           void,           glGetIntegerv,            (GLenum pname, GLint* params))         \
  X(GL,           const GLubyte*, glGetString,              (GLenum name))                         \
  X(GL,           void,           glHint,                   (GLenum target, GLenum mode))          \
  X(GL,           GLboolean,      glIsEnabled,              (GLenum cap))                          \
  X(GL,           void,           glLoadIdentity,           ())                                    \
  X(GL,           void,           glMatrixMode,             (GLenum mode))                         \
  X(GL,           void,           glPolygonMode,            (GLenum face, GLenum mode))            \
  X(GL,           void,           glReadPixels,             (GLint x, GLint y, GLsizei width,      \
                                                             GLsizei height, GLenum format,        \
                                                             GLenum type, GLvoid* pixels))         \
  X(GL,           void,           glRotatef,                (GLfloat angle, GLfloat x, GLfloat y,  \
                                                             GLfloat z))                           \
  X(GL,           void,           glShadeModel,             (GLenum mode))                         \
  X(GL,           void,           glTranslatef,             (GLfloat x, GLfloat y, GLfloat z))     \
  X(GL,           void,           glVertex3dv,              (const GLdouble* v))                   \
  X(GL,           void,           glViewport,               (GLint x, GLint y, GLsizei width,      \
                                                             GLsizei height))                      \
  X(GLU,          const GLubyte*, gluGetString,             (GLenum name))                         \
  X(GLU,          void,           gluPerspective,           (GLdouble fovy, GLdouble aspect,       \
                                                             GLdouble zNear, GLdouble zFar))
// clang-format on

// The groups of OPENGL15_ENTRY_POINTS.
enum class TGLEntryGroup { GLX, GLXExtension, GL, GLU };

#define OPENGL15_DECLARE(group, Return, name, Parameters) extern Return(*name) Parameters;
OPENGL15_ENTRY_POINTS(OPENGL15_DECLARE)
#undef OPENGL15_DECLARE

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
