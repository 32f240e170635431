#include "workbench/ShadedDrawing.h"

#include "GlobalUnits/OpenGL15.h"
#include "engine/NewtonImport.h"
#include "engine/NewtonShapes.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "render/CameraUnit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace gl = OpenGL15;

namespace {

// The renderer's colours.
constexpr float kDynamicGrey[3] = {0.5f, 0.5f, 0.5f};
constexpr float kStaticGrey[3] = {0.3f, 0.3f, 0.3f};

bool CanDraw() {
  return gl::glBegin != nullptr && gl::glEnd != nullptr && gl::glVertex3dv != nullptr &&
         gl::glColor3f != nullptr;
}

bool IsStatic(PNewtonBody body) {
  const auto* object = static_cast<const TNewtonObject*>(NewtonBodyGetUserData(body));
  return object != nullptr && object->FMass == 0.0;
}

// The face's normal by Newell's method (any polygon, any winding), not normalised.
TVector3 FaceNormal(int vertexCount, const double* vertices) {
  TVector3 n{0.0, 0.0, 0.0};
  for (int i = 0; i < vertexCount; ++i) {
    const double* a = vertices + 3 * i;
    const double* b = vertices + 3 * ((i + 1) % vertexCount);
    n.x += (a[1] - b[1]) * (a[2] + b[2]);
    n.y += (a[2] - b[2]) * (a[0] + b[0]);
    n.z += (a[0] - b[0]) * (a[1] + b[1]);
  }
  return n;
}

TVector3 UnitLight() {
  const double length =
      std::sqrt(kShadeLight[0] * kShadeLight[0] + kShadeLight[1] * kShadeLight[1] +
                kShadeLight[2] * kShadeLight[2]);
  return {kShadeLight[0] / length, kShadeLight[1] / length, kShadeLight[2] / length};
}

// The camera's position while the grid is drawn, and whether the worlds are drawn in wireframe
// (the engine's body iterator takes no context).
TVector3 Eye{0.0, 0.0, 0.0};
bool Wireframe = false;

// The floor grid over one face: lines x = k * spacing and z = k * spacing near the camera,
// each clipped to the face, for a face that looks straight up.
void DrawGridOnFace(void*, int vertexCount, const double* vertices, int) {
  if (vertexCount < 3) {
    return;
  }
  const TVector3 n = FaceNormal(vertexCount, vertices);
  const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  if (!(length > 0.0) || std::abs(n.y) < 0.999 * length) {
    return;
  }
  // An upward face is a convex polygon in the x-z plane; the grid is drawn over the side that
  // faces up (its top), a little above it.
  double top = -std::numeric_limits<double>::infinity();
  for (int i = 0; i < vertexCount; ++i) {
    top = std::max(top, vertices[3 * i + 1]);
  }
  if (Eye.y < top) {
    return; // seen from below
  }
  const double y = top + kFloorGridLift;
  // Along x (u = 0) and along z (u = 2): the lines u = c, from the face's lowest to highest v.
  for (const int u : {0, 2}) {
    const int v = 2 - u;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (int i = 0; i < vertexCount; ++i) {
      lo = std::min(lo, vertices[3 * i + u]);
      hi = std::max(hi, vertices[3 * i + u]);
    }
    const double eye = u == 0 ? Eye.x : Eye.z;
    const double first = std::ceil(std::max(lo, eye - kFloorGridReach) / kFloorGridSpacing);
    const double last = std::floor(std::min(hi, eye + kFloorGridReach) / kFloorGridSpacing);
    for (double k = first; k <= last; k += 1.0) {
      const double c = k * kFloorGridSpacing;
      double from = std::numeric_limits<double>::infinity();
      double to = -from;
      for (int i = 0; i < vertexCount; ++i) {
        const double* a = vertices + 3 * i;
        const double* b = vertices + 3 * ((i + 1) % vertexCount);
        if ((a[u] - c) * (b[u] - c) > 0.0 || a[u] == b[u]) {
          continue; // the edge does not cross the line, or runs along it
        }
        const double t = (c - a[u]) / (b[u] - a[u]);
        const double at = a[v] + t * (b[v] - a[v]);
        from = std::min(from, at);
        to = std::max(to, at);
      }
      const double eyeV = u == 0 ? Eye.z : Eye.x;
      from = std::max(from, eyeV - kFloorGridReach);
      to = std::min(to, eyeV + kFloorGridReach);
      if (!(from < to)) {
        continue;
      }
      double p[3] = {0.0, y, 0.0};
      double q[3] = {0.0, y, 0.0};
      p[u] = q[u] = c;
      p[v] = from;
      q[v] = to;
      gl::glVertex3dv(p);
      gl::glVertex3dv(q);
    }
  }
}

void DrawGridOnBody(PNewtonBody body) {
  const PNewtonCollision collision = NewtonBodyGetCollision(body);
  if (!IsStatic(body) || ext::NewtonCollisionGetKind(collision) != ext::NewtonShapeKind::Box) {
    return;
  }
  TMatrix4 matrix;
  NewtonBodyGetMatrix(body, matrix.data());
  NewtonCollisionForEachPolygonDo(collision, matrix.data(), &DrawGridOnFace, nullptr);
}

// A face clipped to the cube of the far plane's distance about the eye: what lies beyond is not
// drawn anyway, and a face far larger than that (the floor, ten million units across) loses the
// depth precision the grid lines above it need once GL clips it in single precision.
constexpr int kMaxClippedVertices = 64;
using TClipBuffer = std::array<double, 3 * (kMaxClippedVertices + 6)>;

bool AllInside(int vertexCount, const double* vertices, const TVector3& eye) {
  for (int i = 0; i < vertexCount; ++i) {
    const double* p = vertices + 3 * i;
    if (std::abs(p[0] - eye.x) > kViewFarPlane || std::abs(p[1] - eye.y) > kViewFarPlane ||
        std::abs(p[2] - eye.z) > kViewFarPlane) {
      return false;
    }
  }
  return true;
}

// Sutherland-Hodgman against the six planes; the result is in `out` (returns its vertex count).
int ClipToView(int vertexCount, const double* vertices, const TVector3& eye, TClipBuffer& out,
               TClipBuffer& spare) {
  const double centre[3] = {eye.x, eye.y, eye.z};
  std::copy(vertices, vertices + 3 * vertexCount, out.begin());
  int count = vertexCount;
  for (int plane = 0; plane < 6 && count > 0; ++plane) {
    const int axis = plane / 2;
    const double sign = plane % 2 == 0 ? 1.0 : -1.0;
    // Distance inside the plane sign * (x[axis] - centre) <= far.
    const auto inside = [&](const double* p) {
      return kViewFarPlane - sign * (p[axis] - centre[axis]);
    };
    int kept = 0;
    for (int i = 0; i < count; ++i) {
      const double* a = out.data() + 3 * i;
      const double* b = out.data() + 3 * ((i + 1) % count);
      const double da = inside(a);
      const double db = inside(b);
      if (da >= 0.0) {
        std::copy(a, a + 3, spare.begin() + 3 * kept++);
      }
      if ((da >= 0.0) != (db >= 0.0)) {
        const double t = da / (da - db);
        for (int k = 0; k < 3; ++k) {
          spare[static_cast<std::size_t>(3 * kept + k)] = a[k] + t * (b[k] - a[k]);
        }
        ++kept;
      }
    }
    std::swap(out, spare);
    count = kept;
  }
  return count;
}

void DrawShadedBodyInGrey(PNewtonBody body) {
  DrawShadedBody(body, kDynamicGrey, Wireframe);
}

} // namespace

double FaceBrightness(int vertexCount, const double* vertices, const TVector3& eye) {
  if (vertexCount < 3) {
    return kShadeAmbient;
  }
  TVector3 n = FaceNormal(vertexCount, vertices);
  const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  if (!(length > 0.0) || !std::isfinite(length)) {
    return kShadeAmbient;
  }
  // Lit from the side the eye is on.
  const double toEye =
      n.x * (eye.x - vertices[0]) + n.y * (eye.y - vertices[1]) + n.z * (eye.z - vertices[2]);
  const double sign = toEye < 0.0 ? -1.0 : 1.0;
  static const TVector3 light = UnitLight();
  const double facing = sign * (n.x * light.x + n.y * light.y + n.z * light.z) / length;
  return kShadeAmbient + kShadeDiffuse * std::max(0.0, facing);
}

void DrawShadedFace(void* userData, int vertexCount, const double* vertices, int) {
  if (vertexCount == 0 || userData == nullptr || !CanDraw()) {
    return;
  }
  const auto& style = *static_cast<const TShadedFaceStyle*>(userData);
  const float* colour = style.Colour;
  const auto brightness = static_cast<float>(FaceBrightness(vertexCount, vertices, style.Eye));
  gl::glColor3f(std::min(1.0f, colour[0] * brightness), std::min(1.0f, colour[1] * brightness),
                std::min(1.0f, colour[2] * brightness));
  TClipBuffer clipped;
  TClipBuffer spare;
  if (vertexCount <= kMaxClippedVertices && !AllInside(vertexCount, vertices, style.Eye)) {
    vertexCount = ClipToView(vertexCount, vertices, style.Eye, clipped, spare);
    vertices = clipped.data();
  }
  gl::glBegin(GL_POLYGON);
  for (int i = 0; i < vertexCount; ++i) {
    gl::glVertex3dv(vertices + 3 * i);
  }
  gl::glEnd();
}

void DrawShadedBody(PNewtonBody body, const float* colour, bool wireframe) {
  TMatrix4 matrix;
  NewtonBodyGetMatrix(body, matrix.data());
  const bool isStatic = IsStatic(body);
  if (isStatic && wireframe) {
    gl::CallGL(gl::glPolygonMode, GL_FRONT_AND_BACK, GL_FILL);
  }
  TShadedFaceStyle style{isStatic ? kStaticGrey : colour, GlobalCamera.Position};
  NewtonCollisionForEachPolygonDo(NewtonBodyGetCollision(body), matrix.data(), &DrawShadedFace,
                                  &style);
  if (isStatic && wireframe) {
    gl::CallGL(gl::glPolygonMode, GL_FRONT_AND_BACK, GL_LINE);
  }
}

void DrawShadedWorlds(bool wireframe) {
  if (GlobalNewton == nullptr || GlobalNewton->WorldCount() < 1 || !CanDraw()) {
    return;
  }
  gl::CallGL(gl::glLoadIdentity);
  GlobalCamera.Apply();
  Eye = GlobalCamera.Position;
  Wireframe = wireframe;
  if (wireframe) {
    gl::CallGL(gl::glPolygonMode, GL_FRONT_AND_BACK, GL_LINE);
  }
  gl::CallGL(gl::glDisable, GL_CULL_FACE);
  gl::CallGL(gl::glDisable, GL_TEXTURE_2D);
  const std::int32_t count = GlobalNewton->WorldCount();
  for (std::int32_t i = 0; i < count; ++i) {
    if (TNewtonWorld* world = GlobalNewton->GetWorld(static_cast<std::uint32_t>(i))) {
      world->ForEachBody(&DrawShadedBodyInGrey);
    }
  }
  const float grid = kStaticGrey[0] + kFloorGridLighter;
  gl::glColor3f(grid, grid, grid);
  gl::glBegin(GL_LINES);
  for (std::int32_t i = 0; i < count; ++i) {
    if (TNewtonWorld* world = GlobalNewton->GetWorld(static_cast<std::uint32_t>(i))) {
      world->ForEachBody(&DrawGridOnBody);
    }
  }
  gl::glEnd();
  gl::CallGL(gl::glEnable, GL_TEXTURE_2D);
  gl::CallGL(gl::glColor3f, 1.0f, 1.0f, 1.0f);
  if (wireframe) {
    gl::CallGL(gl::glPolygonMode, GL_FRONT_AND_BACK, GL_FILL);
  }
}
