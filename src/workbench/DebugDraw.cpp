// Debug drawing through the project's GL binding, in immediate mode like the renderer.
#include "workbench/DebugDraw.h"

#include "GlobalUnits/OpenGL15.h"
#include "engine/NewtonDebug.h"
#include "engine/NewtonImport.h"
#include "engine/NewtonStats.h"
#include "physics/Newton_Main.h"
#include "render/CameraUnit.h"
#include "workbench/ShadedDrawing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace gl = OpenGL15;

namespace {

// GL state that the drawing changes, put back afterwards.
class TSavedState {
public:
  TSavedState() {
    DepthTest = IsEnabled(GL_DEPTH_TEST);
    Texture = IsEnabled(GL_TEXTURE_2D);
    Cull = IsEnabled(GL_CULL_FACE);
    gl::CallGL(gl::glGetIntegerv, GL_DEPTH_FUNC, &DepthFunc);
  }
  ~TSavedState() {
    Set(GL_DEPTH_TEST, DepthTest);
    Set(GL_TEXTURE_2D, Texture);
    Set(GL_CULL_FACE, Cull);
    gl::CallGL(gl::glDepthFunc, static_cast<GLenum>(DepthFunc));
    gl::CallGL(gl::glColor3f, 1.0f, 1.0f, 1.0f);
  }
  TSavedState(const TSavedState&) = delete;
  TSavedState& operator=(const TSavedState&) = delete;

  static void Set(GLenum capability, bool on) {
    if (on) {
      gl::CallGL(gl::glEnable, capability);
    } else {
      gl::CallGL(gl::glDisable, capability);
    }
  }

private:
  static bool IsEnabled(GLenum capability) {
    return gl::glIsEnabled != nullptr && gl::glIsEnabled(capability) == GL_TRUE;
  }

  bool DepthTest = false;
  bool Texture = false;
  bool Cull = false;
  GLint DepthFunc = GL_LESS;
};

bool CanDraw() {
  return gl::glBegin != nullptr && gl::glEnd != nullptr && gl::glVertex3dv != nullptr &&
         gl::glColor3f != nullptr;
}

void Colour(const float (&rgb)[3]) {
  gl::glColor3f(rgb[0], rgb[1], rgb[2]);
}

void Line(const double* a, const double* b) {
  gl::glVertex3dv(a);
  gl::glVertex3dv(b);
}

// The pass over a world's bodies: the query's callback takes no context, so it is kept here
// (drawing happens on the user-interface thread only).
enum class TPass { Bounds, Sleeping };
TPass CurrentPass = TPass::Bounds;
bool ShadeSleeping = false;

void DrawFace(void*, int vertexCount, const double* vertices, int) {
  gl::glBegin(GL_POLYGON);
  for (int i = 0; i < vertexCount; ++i) {
    gl::glVertex3dv(vertices + 3 * i);
  }
  gl::glEnd();
}

void DrawBounds(PNewtonBody body) {
  double lo[3], hi[3];
  ext::NewtonBodyGetAABB(body, lo, hi);
  // Corner i takes x from bit 0, y from bit 1, z from bit 2 (0: min, 1: max).
  double corner[8][3];
  for (int i = 0; i < 8; ++i) {
    corner[i][0] = (i & 1) != 0 ? hi[0] : lo[0];
    corner[i][1] = (i & 2) != 0 ? hi[1] : lo[1];
    corner[i][2] = (i & 4) != 0 ? hi[2] : lo[2];
  }
  // The 12 edges join corners that differ in one bit.
  for (int i = 0; i < 8; ++i) {
    for (int bit = 1; bit < 8; bit <<= 1) {
      if ((i & bit) == 0) {
        Line(corner[i], corner[i | bit]);
      }
    }
  }
}

void DrawIfSleeping(PNewtonBody body) {
  double mass = 0, ixx = 0, iyy = 0, izz = 0;
  NewtonBodyGetMassMatrix(body, &mass, &ixx, &iyy, &izz);
  if (mass == 0 || ext::NewtonBodyGetAwake(body) != 0) {
    return;
  }
  double matrix[16];
  NewtonBodyGetMatrix(body, matrix);
  if (ShadeSleeping) {
    TShadedFaceStyle style{kDebugSleepingColour, GlobalCamera.Position};
    NewtonCollisionForEachPolygonDo(NewtonBodyGetCollision(body), matrix, &DrawShadedFace, &style);
  } else {
    NewtonCollisionForEachPolygonDo(NewtonBodyGetCollision(body), matrix, &DrawFace, nullptr);
  }
}

void VisitBody(PNewtonBody body) {
  if (CurrentPass == TPass::Bounds) {
    DrawBounds(body);
  } else {
    DrawIfSleeping(body);
  }
}

void ForEveryBody(PNewtonWorld world, TPass pass) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double lo[3] = {-inf, -inf, -inf};
  const double hi[3] = {inf, inf, inf};
  CurrentPass = pass;
  NewtonWorldForEachBodyInAABBDo(world, lo, hi, &VisitBody);
}

// Grows to the most contacts seen in one world, and keeps its capacity.
std::vector<ext::NewtonContactPoint>& ContactBuffer() {
  static std::vector<ext::NewtonContactPoint> buffer;
  return buffer;
}

void DrawContacts(PNewtonWorld world) {
  std::vector<ext::NewtonContactPoint>& buffer = ContactBuffer();
  int count = ext::NewtonWorldGetContacts(world, buffer.data(), static_cast<int>(buffer.size()));
  if (count > static_cast<int>(buffer.size())) {
    buffer.resize(static_cast<std::size_t>(count));
    count = ext::NewtonWorldGetContacts(world, buffer.data(), count);
  }
  if (count == 0) {
    return;
  }
  // The eye's depth of a point: the third row of the modelview matrix (column-major).
  std::array<GLdouble, 16> view{};
  gl::CallGL(gl::glGetDoublev, GL_MODELVIEW_MATRIX, view.data());
  gl::glBegin(GL_LINES);
  for (int i = 0; i < count; ++i) {
    const ext::NewtonContactPoint& c = buffer[static_cast<std::size_t>(i)];
    const double* p = c.Position;
    const double depth = -(view[2] * p[0] + view[6] * p[1] + view[10] * p[2] + view[14]);
    const double s = std::max(std::abs(depth), 1e-6) * kDebugContactMarkerScale;
    for (int axis = 0; axis < 3; ++axis) {
      double a[3] = {p[0], p[1], p[2]};
      double b[3] = {p[0], p[1], p[2]};
      a[axis] -= s;
      b[axis] += s;
      Line(a, b);
    }
    const double tip[3] = {p[0] + 3 * s * c.Normal[0], p[1] + 3 * s * c.Normal[1],
                           p[2] + 3 * s * c.Normal[2]};
    Line(p, tip);
  }
  gl::glEnd();
}

} // namespace

void DebugDrawWorld(PNewtonWorld world, const TDebugDrawSwitches& switches) {
  if (!(switches.Bounds || switches.Sleeping || switches.Contacts) || !CanDraw()) {
    return;
  }
  const TSavedState saved;
  TSavedState::Set(GL_TEXTURE_2D, false);
  TSavedState::Set(GL_CULL_FACE, false);
  if (switches.Sleeping) {
    // The renderer's faces again at the same depths: drawn where they were visible.
    TSavedState::Set(GL_DEPTH_TEST, true);
    gl::CallGL(gl::glDepthFunc, GL_LEQUAL);
    Colour(kDebugSleepingColour);
    ShadeSleeping = switches.Shaded;
    ForEveryBody(world, TPass::Sleeping);
  }
  TSavedState::Set(GL_DEPTH_TEST, false);
  if (switches.Bounds) {
    Colour(kDebugBoundsColour);
    gl::glBegin(GL_LINES);
    ForEveryBody(world, TPass::Bounds);
    gl::glEnd();
  }
  if (switches.Contacts) {
    Colour(kDebugContactColour);
    DrawContacts(world);
  }
}

void DebugDrawWorlds(const TDebugDrawSwitches& switches) {
  if (GlobalNewton == nullptr) {
    return;
  }
  const std::int32_t count = GlobalNewton->WorldCount();
  for (std::int32_t i = 0; i < count; ++i) {
    const TNewtonWorld* world = GlobalNewton->GetWorld(static_cast<std::uint32_t>(i));
    if (world != nullptr && world->EngineWorld != nullptr && world->Destroying == 0) {
      DebugDrawWorld(world->EngineWorld, switches);
    }
  }
}
