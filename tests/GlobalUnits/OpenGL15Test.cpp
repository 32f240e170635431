// The OpenGL binding without a display: parsing, extension matching, the flags read from the
// implementation (through stand-ins for the GL and GLX queries) and library loading.
#include "GlobalUnits/OpenGL15.h"

#include <cfenv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(__i386__) || defined(__x86_64__)
#include <fpu_control.h>
#endif

namespace {

using OpenGL15::TGLVersion;

constexpr const char* kGL = "libGL.so.1";
constexpr const char* kGLU = "libGLU.so.1";

// The number on each side is the run of digits touching the first point: in "Version 1.2" the
// major number stops at the blank, in "1.5.0" the minor stops at the second point. If either side
// has no digits or does not fit, both numbers become 0, so "1.x" gives 0.0 and not 1.0.
TEST(ParseVersion, TakesTheDigitsAroundTheFirstPoint) {
  struct Case {
    const char* Text;
    TGLVersion Expected;
  };
  const Case cases[] = {
      {"1.5.0", {1, 5}},
      {"2.0", {2, 0}},
      {"1.", {0, 0}},
      {".5", {0, 0}},
      {"abc", {0, 0}},
      {"1.x", {0, 0}},
      {"x.5", {0, 0}},
      {"", {0, 0}},
      {".", {0, 0}},
      {"1.5.0 vendor text", {1, 5}},
      {"Version 1.2", {1, 2}},
      {"4.5 (Compatibility Profile) Mesa 22.3.6", {4, 5}},
      {"OpenGL ES 3.2 Mesa 22.3.6", {3, 2}},
      {"10.25", {10, 25}},
      {"1.2.3.4", {1, 2}},
      {"v. 1.2", {0, 0}},        // only the first point counts
      {"99999999999.1", {0, 0}}, // does not fit 32 bits
      {"1.99999999999", {0, 0}}, // does not fit 32 bits
      {"2147483647.0", {2147483647, 0}},
  };
  for (const Case& c : cases) {
    const TGLVersion v = OpenGL15::ParseVersion(c.Text);
    EXPECT_EQ(v, c.Expected) << '"' << c.Text << "\" gave " << v.Major << "." << v.Minor;
  }
  // A null string, which glGetString gives when no context is current, counts as unreadable text.
  EXPECT_EQ(OpenGL15::ParseVersion(static_cast<const char*>(nullptr)), (TGLVersion{0, 0}));
}

TEST(HasExtension, FindsWholeBlankSeparatedNamesOnly) {
  struct Case {
    const char* Name;
    const char* Extensions;
    bool Expected;
  };
  // In the first row the name also begins the longer GL_EXT_texture3D, so the search has to go on
  // after a partial match instead of giving up there. An empty name is never found, not even in an
  // empty list.
  const Case cases[] = {
      {"GL_EXT_texture", "GL_EXT_texture3D GL_EXT_texture", true},
      {"GL_EXT_texture", "GL_EXT_texture_object", false},
      {"GL_EXT_texture", "GL_EXT_texture3D", false}, // a longer name is another extension
      {"GL_EXT_texture", "XGL_EXT_texture", false},  // so is one with a prefix
      {"GLX_EXT_swap_control", "GLX_EXT_swap_control_tear GLX_EXT_swap_control", true},
      {"GL_ARB_multitexture", "GL_ARB_multitexture", true},
      {"GL_ARB_multitexture", "GL_ARB_multitexture GL_EXT_abgr", true},
      {"GL_ARB_multitexture", "GL_EXT_abgr GL_ARB_multitexture", true},
      {"GL_ARB_multitexture", "GL_EXT_abgr GL_ARB_multitexture ", true}, // Mesa ends with a blank
      {"WGL_EXT_swap_control", "GL_EXT_abgr WGL_EXT_swap_control", true},
      {"GL_EXT_abgr", "", false},
      {"", "GL_EXT_abgr", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenGL15::HasExtension(c.Name, c.Extensions), c.Expected)
        << '"' << c.Name << "\" in \"" << c.Extensions << '"';
  }
}

TEST(HasExtension, AsksTheGatheredString) {
  // GLExtensions is shared by the whole process, so it is put back at the end. The checks between
  // are EXPECTs, which go on after a failure, so the restoring line is still reached.
  const std::string saved = OpenGL15::GLExtensions;
  OpenGL15::GLExtensions = "GL_EXT_abgr GLX_EXT_swap_control";
  EXPECT_TRUE(OpenGL15::HasExtension("GLX_EXT_swap_control"));
  EXPECT_FALSE(OpenGL15::HasExtension("GLX_MESA_swap_control"));
  OpenGL15::GLExtensions = saved;
}

// --- ReadGLImplementation, with stand-ins for the queries ---------------------------------------

const char* glVersion = nullptr;
const char* glExtensions = nullptr;
const char* gluVersion = nullptr;
const char* glxExtensions = nullptr;
// No screen has the number -1, so finding it after a read means the GLX string was never asked
// for.
int glxScreenAsked = -1;
// Not 0, so that a read using screen 0 instead of asking the context for its screen would be
// noticed.
constexpr int kContextScreen = 2;
int fakeObject = 0; // stands for the display and the context

const GLubyte* FakeGetString(GLenum name) {
  const char* text = name == GL_VERSION      ? glVersion
                     : name == GL_EXTENSIONS ? glExtensions
                                             : nullptr;
  return reinterpret_cast<const GLubyte*>(text);
}
const GLubyte* FakeGluGetString(GLenum name) {
  return reinterpret_cast<const GLubyte*>(name == GLU_VERSION ? gluVersion : nullptr);
}
Display* FakeCurrentDisplay() {
  return reinterpret_cast<Display*>(&fakeObject);
}
Display* NoDisplay() {
  return nullptr;
}
GLXContext FakeCurrentContext() {
  return reinterpret_cast<GLXContext>(&fakeObject);
}
// Follows glXQueryContext in returning 0 for success and an error code otherwise. On an error the
// value is left untouched.
int FakeQueryContext(Display*, GLXContext, int attribute, int* value) {
  if (attribute != 0x800C) { // GLX_SCREEN
    return 2;                // GLX_BAD_ATTRIBUTE
  }
  *value = kContextScreen;
  return 0;
}
const char* FakeQueryExtensionsString(Display*, int screen) {
  glxScreenAsked = screen;
  return glxExtensions;
}

class ReadGLImplementationTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(OpenGL15::LoadGLLibraries(kGL, kGLU));
    OpenGL15::glGetString = FakeGetString;
    OpenGL15::gluGetString = FakeGluGetString;
    OpenGL15::glXGetCurrentDisplay = FakeCurrentDisplay;
    OpenGL15::glXGetCurrentContext = FakeCurrentContext;
    OpenGL15::glXQueryContext = FakeQueryContext;
    OpenGL15::glXQueryExtensionsString = FakeQueryExtensionsString;
    glVersion = "1.5.0";
    glExtensions = "GL_EXT_abgr GL_ARB_multitexture";
    gluVersion = "1.3";
    glxExtensions = "GLX_ARB_multisample";
    glxScreenAsked = -1;
  }
  void TearDown() override {
    // Rebinds every stand-in to the real entry point.
    OpenGL15::LoadGLLibraries(kGL, kGLU);
    OpenGL15::LoadGLProcs();
  }

  // Puts the flags into one string, six digits for GL, a blank, then three for GLU, so a failed
  // check shows the whole set at once. GL 1.3 with GLU 1.2 gives "111100 110"; callers take
  // substr(0, 6) for GL and substr(7) for GLU.
  static std::string VersionFlags() {
    using namespace OpenGL15;
    std::string flags;
    for (std::uint8_t flag : {Has_GL_VERSION_1_0, Has_GL_VERSION_1_1, Has_GL_VERSION_1_2,
                              Has_GL_VERSION_1_3, Has_GL_VERSION_1_4, Has_GL_VERSION_1_5}) {
      flags += static_cast<char>('0' + flag);
    }
    flags += ' ';
    for (std::uint8_t flag : {Has_GLU_VERSION_1_1, Has_GLU_VERSION_1_2, Has_GLU_VERSION_1_3}) {
      flags += static_cast<char>('0' + flag);
    }
    return flags;
  }
};

TEST_F(ReadGLImplementationTest, SetsTheVersionFlagsFromTheMinorNumber) {
  struct Case {
    const char* GL;
    const char* Flags; // GL 1.0 ... 1.5
  };
  // The 1.0 flag is set whatever the string says; each later flag needs a minor number at least as
  // high as its own, so "1.3 Mesa" sets 1.1 to 1.3. In "0.9" the minor number 9 would reach them
  // all, but a major number of 0 stops that. As the first row sets all six flags, the second also
  // shows that a new read clears what an earlier one left.
  const Case cases[] = {
      {"1.5.0", "111111"},    {"1.1", "110000"},
      {"1.3 Mesa", "111100"}, {"1.0", "100000"},
      {"2.0", "100000"}, // the major number is not compared: 2.0 sets none of 1.1 to 1.5
      {"2.1 Mesa", "110000"}, {"4.5 (Compatibility Profile) Mesa 22.3.6", "111111"},
      {"0.9", "100000"},                           // no major number, no minor flags
      {"garbage", "100000"},  {nullptr, "100000"}, // no version string at all
  };
  for (const Case& c : cases) {
    glVersion = c.GL;
    OpenGL15::ReadGLImplementation();
    EXPECT_EQ(VersionFlags().substr(0, 6), c.Flags) << (c.GL ? c.GL : "(null)");
  }
  OpenGL15::glGetString = nullptr; // unbound: only 1.0, and nothing is called
  OpenGL15::ReadGLImplementation();
  EXPECT_EQ(VersionFlags().substr(0, 6), "100000");
}

TEST_F(ReadGLImplementationTest, SetsTheGLUFlagsWhenGluGetStringIsBound) {
  struct Case {
    const char* GLU;
    const char* Flags; // GLU 1.1 ... 1.3
  };
  // A bound gluGetString is enough for the 1.1 flag, even when it answers null or text without a
  // version. The flags for 1.2 and 1.3 need the minor number.
  const Case cases[] = {
      {"1.3", "111"}, {"1.2", "110"}, {"1.1", "100"}, {"rubbish", "100"}, {nullptr, "100"},
  };
  for (const Case& c : cases) {
    gluVersion = c.GLU;
    OpenGL15::ReadGLImplementation();
    EXPECT_EQ(VersionFlags().substr(7), c.Flags) << (c.GLU ? c.GLU : "(null)");
  }
  // Without the entry point even the 1.1 flag goes, unlike GL, whose 1.0 flag stays when
  // glGetString is unbound.
  OpenGL15::gluGetString = nullptr;
  OpenGL15::ReadGLImplementation();
  EXPECT_EQ(VersionFlags().substr(7), "000");
}

TEST_F(ReadGLImplementationTest, TakesSwapControlFromTheScreensGLXString) {
  struct Case {
    const char* GLX;
    int Ext, Mesa, Any;
  };
  // Any is 1 when either the EXT or the MESA extension is there, and is what WGL_EXT_swap_control
  // must hold. The _tear row has a name that merely begins like the EXT one, and the SGI extension
  // does not count.
  const Case cases[] = {
      {"GLX_ARB_multisample GLX_EXT_swap_control", 1, 0, 1},
      {"GLX_MESA_swap_control GLX_ARB_multisample", 0, 1, 1},
      {"GLX_EXT_swap_control GLX_MESA_swap_control", 1, 1, 1},
      {"GLX_EXT_swap_control_tear", 0, 0, 0},
      {"GLX_SGI_swap_control", 0, 0, 0},
      {"", 0, 0, 0},
      {nullptr, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.GLX ? c.GLX : "(null)");
    glxExtensions = c.GLX;
    OpenGL15::ReadGLImplementation();
    EXPECT_EQ(OpenGL15::Has_GLX_EXT_swap_control, c.Ext);
    EXPECT_EQ(OpenGL15::Has_GLX_MESA_swap_control, c.Mesa);
    EXPECT_EQ(OpenGL15::WGL_EXT_swap_control, c.Any);
    EXPECT_EQ(glxScreenAsked, kContextScreen); // the current context's screen
    // A std::string must not be built from a null pointer, so null becomes the empty string, which
    // gives the same expected result.
    const std::string glx = c.GLX ? c.GLX : "";
    // The two lists are joined by one blank, without which the last GL name and the first GLX name
    // would run together and HasExtension would find neither. With nothing from GLX no blank is
    // added.
    EXPECT_EQ(OpenGL15::GLExtensions,
              glx.empty() ? std::string(glExtensions) : std::string(glExtensions) + " " + glx);
  }
}

TEST_F(ReadGLImplementationTest, AsksNoGLXStringWithoutADisplay) {
  glxExtensions = "GLX_EXT_swap_control";
  OpenGL15::glXGetCurrentDisplay = NoDisplay;
  OpenGL15::ReadGLImplementation();
  // Still the value from SetUp: the query was not called, so the swap control offered in
  // glxExtensions does not show up in the flag below.
  EXPECT_EQ(glxScreenAsked, -1);
  EXPECT_EQ(OpenGL15::GLExtensions, glExtensions);
  EXPECT_EQ(OpenGL15::WGL_EXT_swap_control, 0);

  // No GL extension string and no GLX entry point: an empty string.
  glExtensions = nullptr;
  OpenGL15::glXGetCurrentDisplay = nullptr;
  OpenGL15::ReadGLImplementation();
  EXPECT_EQ(OpenGL15::GLExtensions, "");
}

// --- loading -------------------------------------------------------------------------------------

OpenGL15::GLProc standIn = reinterpret_cast<OpenGL15::GLProc>(&FakeQueryExtensionsString);

// An override gets each name with the address found for it, and what it returns is what gets
// bound: null hides an entry point, another address replaces it, and returning found changes
// nothing.
OpenGL15::GLProc HideGluPerspectiveAndReplaceQuery(const char* name, OpenGL15::GLProc found) {
  if (std::strcmp(name, "gluPerspective") == 0) {
    return nullptr;
  }
  if (std::strcmp(name, "glXQueryExtensionsString") == 0) {
    return standIn;
  }
  return found;
}

// These tests change entry points and library handles that the whole process shares, so the real
// GL and GLU are loaded again after each. Tests that look at GL entry points such as glViewport
// call LoadGLProcs themselves.
class LoadGLLibrariesTest : public ::testing::Test {
protected:
  void TearDown() override {
    // Cleared before loading, or the reload would pass through the override once more.
    OpenGL15::GLProcOverride = nullptr;
    OpenGL15::LoadGLLibraries(kGL, kGLU);
  }
};

TEST_F(LoadGLLibrariesTest, LoadsBothLibrariesAndResolvesGLXAndGLU) {
  ASSERT_TRUE(OpenGL15::LoadGLLibraries(kGL, kGLU));
  EXPECT_NE(OpenGL15::GLLibrary, nullptr);
  EXPECT_NE(OpenGL15::GLULibrary, nullptr);
  EXPECT_NE(OpenGL15::glXGetProcAddressARB, nullptr);
  EXPECT_NE(OpenGL15::glXQueryExtensionsString, nullptr);
  EXPECT_NE(OpenGL15::glXChooseFBConfig, nullptr);
  EXPECT_NE(OpenGL15::gluPerspective, nullptr);
  EXPECT_NE(OpenGL15::gluGetString, nullptr);

  // Without a context the GL entry points still come from the library.
  OpenGL15::LoadGLProcs();
  EXPECT_NE(OpenGL15::glBegin, nullptr);
  EXPECT_NE(OpenGL15::glVertex3dv, nullptr);
  EXPECT_NE(OpenGL15::glViewport, nullptr);
  EXPECT_NE(OpenGL15::ResolveGLProc("glPolygonMode"), nullptr);
}

TEST_F(LoadGLLibrariesTest, ReloadingTheSameLibrariesKeepsEveryEntryPointValid) {
  ASSERT_TRUE(OpenGL15::LoadGLLibraries(kGL, kGLU));
  OpenGL15::LoadGLProcs();
  // Kept to compare after the reload. LoadGLProcs is not called again, so glViewport has to
  // survive the second load by itself.
  void* handle = OpenGL15::GLLibrary;
  const auto viewport = OpenGL15::glViewport;
  const auto perspective = OpenGL15::gluPerspective;

  ASSERT_TRUE(OpenGL15::LoadGLLibraries(kGL, kGLU));
  EXPECT_EQ(OpenGL15::GLLibrary, handle);
  EXPECT_EQ(OpenGL15::glViewport, viewport); // not cleared, still in the same library
  EXPECT_EQ(OpenGL15::gluPerspective, perspective);
  // The entry point can be called: with no context current GL ignores it.
  OpenGL15::glViewport(0, 0, 1, 1);
}

TEST_F(LoadGLLibrariesTest, AMissingLibraryLeavesItsEntryPointsNil) {
  // A full load first, so that the entry points hold addresses which the failing load has to
  // clear.
  ASSERT_TRUE(OpenGL15::LoadGLLibraries(kGL, kGLU));
  OpenGL15::LoadGLProcs();

  // The result is false although GLU loads: it tells whether GL is there. With GL present and GLU
  // missing, further down, it is true.
  EXPECT_FALSE(OpenGL15::LoadGLLibraries("libGL-missing.so.1", kGLU));
  EXPECT_EQ(OpenGL15::GLLibrary, nullptr);
  EXPECT_EQ(OpenGL15::glXGetProcAddressARB, nullptr);
  EXPECT_EQ(OpenGL15::glXQueryExtensionsString, nullptr);
  EXPECT_EQ(OpenGL15::glViewport, nullptr); // taken from the library that is gone
  EXPECT_EQ(OpenGL15::glXSwapIntervalEXT, nullptr);
  EXPECT_NE(OpenGL15::gluPerspective, nullptr); // GLU is still there
  EXPECT_EQ(OpenGL15::ResolveGLProc("glViewport"), nullptr);

  OpenGL15::LoadGLProcs(); // does nothing without the library
  EXPECT_EQ(OpenGL15::glViewport, nullptr);
  OpenGL15::ReadGLImplementation(); // calls nothing unbound
  EXPECT_EQ(OpenGL15::Has_GL_VERSION_1_0, 1);
  EXPECT_EQ(OpenGL15::Has_GL_VERSION_1_1, 0);
  EXPECT_EQ(OpenGL15::WGL_EXT_swap_control, 0);

  EXPECT_TRUE(OpenGL15::LoadGLLibraries(kGL, "libGLU-missing.so.1"));
  EXPECT_EQ(OpenGL15::GLULibrary, nullptr);
  EXPECT_EQ(OpenGL15::gluPerspective, nullptr);
  EXPECT_EQ(OpenGL15::gluGetString, nullptr);
}

TEST_F(LoadGLLibrariesTest, TheOverrideHidesAndReplacesEntryPointsByName) {
  // Set before loading, because the GLX and GLU names are resolved during LoadGLLibraries.
  OpenGL15::GLProcOverride = HideGluPerspectiveAndReplaceQuery;
  ASSERT_TRUE(OpenGL15::LoadGLLibraries(kGL, kGLU));
  EXPECT_EQ(OpenGL15::gluPerspective, nullptr);
  EXPECT_NE(OpenGL15::gluGetString, nullptr);
  EXPECT_EQ(reinterpret_cast<OpenGL15::GLProc>(OpenGL15::glXQueryExtensionsString), standIn);
  // A single lookup by name passes through the override too, not just the loading of the whole
  // list.
  EXPECT_EQ(OpenGL15::ResolveGLProc("glXQueryExtensionsString"), standIn);

  OpenGL15::GLProcOverride = nullptr;
  // Loading the same libraries again resolves the GLX and GLU names afresh, which brings back the
  // hidden and the replaced entry point.
  ASSERT_TRUE(OpenGL15::LoadGLLibraries(kGL, kGLU));
  EXPECT_NE(OpenGL15::gluPerspective, nullptr);
  EXPECT_NE(reinterpret_cast<OpenGL15::GLProc>(OpenGL15::glXQueryExtensionsString), standIn);
}

// Every entry point of the list, with its variable's value at the time of the call.
struct ListedEntryPoint {
  const char* Name;
  OpenGL15::TGLEntryGroup Group;
  OpenGL15::GLProc Value;
};
std::vector<ListedEntryPoint> ListedEntryPoints() {
  std::vector<ListedEntryPoint> entries;
// Each row of the list becomes one push_back. The name serves both as text and as the variable, so
// the two cannot drift apart: a row for glViewport gives "glViewport" with the current value of
// OpenGL15::glViewport. The return type and parameters are not needed here.
#define LIST_ENTRY_POINT(group, Return, name, Parameters)                                          \
  entries.push_back({#name, OpenGL15::TGLEntryGroup::group,                                        \
                     reinterpret_cast<OpenGL15::GLProc>(OpenGL15::name)});
  OPENGL15_ENTRY_POINTS(LIST_ENTRY_POINT)
#undef LIST_ENTRY_POINT
  return entries;
}

std::vector<std::string> resolvedNames;
// Changes nothing in what gets bound; it just notes the names in the order they are looked up.
OpenGL15::GLProc RecordName(const char* name, OpenGL15::GLProc found) {
  resolvedNames.emplace_back(name);
  return found;
}

TEST_F(LoadGLLibrariesTest, EveryListedEntryPointIsResolvedOnceAndClearedWithItsLibrary) {
  using OpenGL15::TGLEntryGroup;
  resolvedNames.clear();
  OpenGL15::GLProcOverride = RecordName;
  ASSERT_TRUE(OpenGL15::LoadGLLibraries(kGL, kGLU));
  OpenGL15::LoadGLProcs();
  // Removed before the loads further down, whose lookups would otherwise be added to resolvedNames
  // before it is compared.
  OpenGL15::GLProcOverride = nullptr;

  // Group by group, in the order the loaders run, and in list order within a group.
  std::vector<std::string> expected;
  // LoadGLLibraries resolves the first two groups and LoadGLProcs the other two.
  for (TGLEntryGroup group :
       {TGLEntryGroup::GLX, TGLEntryGroup::GLU, TGLEntryGroup::GL, TGLEntryGroup::GLXExtension}) {
    for (const ListedEntryPoint& entry : ListedEntryPoints()) {
      if (entry.Group == group) {
        expected.emplace_back(entry.Name);
      }
    }
  }
  // Comparing whole vectors checks order and number together: a name resolved twice or left out
  // makes them differ.
  EXPECT_EQ(resolvedNames, expected);
  // The list is built anew after each load, since its entries hold copies of the addresses and
  // would not show a later change.
  for (const ListedEntryPoint& entry : ListedEntryPoints()) {
    EXPECT_NE(entry.Value, nullptr) << entry.Name;
  }

  // A missing GL library clears all but GLU's; a missing GLU library clears GLU's alone.
  EXPECT_FALSE(OpenGL15::LoadGLLibraries("libGL-missing.so.1", kGLU));
  for (const ListedEntryPoint& entry : ListedEntryPoints()) {
    // Comparing two truth values checks both directions: GLU's entries must be set and the others
    // must be null.
    EXPECT_EQ(entry.Value == nullptr, entry.Group != TGLEntryGroup::GLU) << entry.Name;
  }
  ASSERT_TRUE(OpenGL15::LoadGLLibraries(kGL, "libGLU-missing.so.1"));
  // The failed load before cleared the GL entry points, so they have to be resolved again before
  // they are checked.
  OpenGL15::LoadGLProcs();
  for (const ListedEntryPoint& entry : ListedEntryPoints()) {
    EXPECT_EQ(entry.Value == nullptr, entry.Group == TGLEntryGroup::GLU) << entry.Name;
  }
}

// --- process start-up
// ------------------------------------------------------------------------------

TEST(FloatingPoint, ExceptionsAreMaskedForTheWholeProcess) {
  // fegetexcept, a glibc extension, returns the exceptions that trap, so 0 means that none raises
  // a signal.
  EXPECT_EQ(fegetexcept(), 0);
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
#if defined(__i386__) || defined(__x86_64__)
  fpu_control_t word = 0;
  _FPU_GETCW(word);
  // The mask keeps the six exception bits (0x3F), the precision bits (0x300) and the rounding bits
  // (0xC00), and drops the reserved ones. The usual start value 0x037F thus becomes 0x033F.
  EXPECT_EQ(word & 0x0F3F, 0x033F); // all six masked, 64-bit mantissa, round to nearest
#endif
  // volatile makes the divisions happen at run time; the compiler could otherwise work them out
  // itself and the processor's masks would not be tested. With a trap enabled they would end the
  // program with SIGFPE.
  volatile double zero = 0.0;
  EXPECT_TRUE(std::isinf(1.0 / zero));
  EXPECT_TRUE(std::isnan(zero / zero));
}

} // namespace
