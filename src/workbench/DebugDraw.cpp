// Debug drawing through the project's GL binding, in immediate mode like the renderer.
#include "workbench/DebugDraw.h"

#include "GlobalUnits/OpenGL15.h"
#include "engine/NewtonDebug.h"
#include "engine/NewtonImport.h"
#include "engine/NewtonJoints.h"
#include "engine/NewtonStats.h"
#include "physics/Newton_Joints.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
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
  // Must be constructed before the first Set of a drawing function, as it reads the state it later
  // puts back. DepthFunc starts as GL's own default, GL_LESS.
  TSavedState() {
    DepthTest = IsEnabled(GL_DEPTH_TEST);
    Texture = IsEnabled(GL_TEXTURE_2D);
    Cull = IsEnabled(GL_CULL_FACE);
    gl::CallGL(gl::glGetIntegerv, GL_DEPTH_FUNC, &DepthFunc);
  }
  // Runs when the drawing function's scope ends. The current colour was never saved, so it is set
  // to white.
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

// These four entry points are called directly through their pointers, so a caller tests this
// before it reaches Colour, Line or DrawFace.
bool CanDraw() {
  return gl::glBegin != nullptr && gl::glEnd != nullptr && gl::glVertex3dv != nullptr &&
         gl::glColor3f != nullptr;
}

void Colour(const float (&rgb)[3]) {
  gl::glColor3f(rgb[0], rgb[1], rgb[2]);
}

// Adds one segment to an open GL_LINES batch; the caller owns glBegin and glEnd. Each pointer
// leads to three consecutive doubles.
void Line(const double* a, const double* b) {
  gl::glVertex3dv(a);
  gl::glVertex3dv(b);
}

// The pass over a world's bodies: the query's callback takes no context, so it is kept here
// (drawing happens on the user-interface thread only).
enum class TPass { Bounds, Sleeping };
// Set by ForEveryBody just before its walk and read by VisitBody for each body.
TPass CurrentPass = TPass::Bounds;
// Set by DebugDrawWorld before the sleeping pass, and read by DrawIfSleeping.
bool ShadeSleeping = false;

// Polygon callback: vertices are packed as three doubles each, so vertex 2 starts at element 6. It
// opens its own glBegin, and these cannot nest, so no batch may be open when the faces are walked.
void DrawFace(void*, int vertexCount, const double* vertices, int) {
  gl::glBegin(GL_POLYGON);
  for (int i = 0; i < vertexCount; ++i) {
    gl::glVertex3dv(vertices + 3 * i);
  }
  gl::glEnd();
}

// Emits 24 vertices into the GL_LINES batch that the caller has opened.
void DrawBounds(PNewtonBody body) {
  double lo[3], hi[3];
  ext::NewtonBodyGetAABB(body, lo, hi);
  // Corner i takes x from bit 0, y from bit 1, z from bit 2 (0: min, 1: max).
  double corner[8][3];
  for (int i = 0; i < 8; ++i) {
    // Corner 5 (binary 101), for example, is max x, min y, max z.
    corner[i][0] = (i & 1) != 0 ? hi[0] : lo[0];
    corner[i][1] = (i & 2) != 0 ? hi[1] : lo[1];
    corner[i][2] = (i & 4) != 0 ? hi[2] : lo[2];
  }
  // The 12 edges join corners that differ in one bit.
  for (int i = 0; i < 8; ++i) {
    for (int bit = 1; bit < 8; bit <<= 1) {
      // Going only from a clear bit to a set one draws each edge once: corner 0 starts three
      // edges, corner 5 only the one to 7, and corner 7 none.
      if ((i & bit) == 0) {
        Line(corner[i], corner[i | bit]);
      }
    }
  }
}

void DrawIfSleeping(PNewtonBody body) {
  double mass = 0, ixx = 0, iyy = 0, izz = 0;
  NewtonBodyGetMassMatrix(body, &mass, &ixx, &iyy, &izz);
  // Mass 0 marks a static body, which is left out however the engine reports its wakefulness.
  if (mass == 0 || ext::NewtonBodyGetAwake(body) != 0) {
    return;
  }
  double matrix[16];
  NewtonBodyGetMatrix(body, matrix);
  if (ShadeSleeping) {
    // The shaded callback gets its colour and the camera position through the user data pointer;
    // DrawFace ignores that pointer and draws in the current GL colour.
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

// An AABB query over an infinite box touches every body, which turns the region query into a walk
// over the whole world.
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
  // The returned count may exceed the buffer's size, and then the buffer grows and the query runs
  // again. With an empty buffer and 40 contacts, the first call returns 40 and the second fills 40
  // entries. A later world with 25 uses only the first 25, so the loop below is bounded by count,
  // not by the buffer's size.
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
  // Read before glBegin, since GL allows no glGet inside a batch.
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

// The Joints switch has no effect here: DebugDrawWorlds handles it, because joints need the
// framework's world and not the engine's.
void DebugDrawWorld(PNewtonWorld world, const TDebugDrawSwitches& switches) {
  if (!(switches.Bounds || switches.Sleeping || switches.Contacts) || !CanDraw()) {
    return;
  }
  const TSavedState saved;
  // With texturing left on, a bound texture would tint the flat colours.
  TSavedState::Set(GL_TEXTURE_2D, false);
  TSavedState::Set(GL_CULL_FACE, false);
  if (switches.Sleeping) {
    // The renderer's faces again at the same depths: drawn where they were visible.
    TSavedState::Set(GL_DEPTH_TEST, true);
    // GL_LESS would reject a face redrawn at exactly the depth already stored.
    gl::CallGL(gl::glDepthFunc, GL_LEQUAL);
    Colour(kDebugSleepingColour);
    ShadeSleeping = switches.Shaded;
    ForEveryBody(world, TPass::Sleeping);
  }
  // The lines come after the sleeping faces and without a depth test, so the filled faces cannot
  // paint over them.
  TSavedState::Set(GL_DEPTH_TEST, false);
  if (switches.Bounds) {
    Colour(kDebugBoundsColour);
    // One batch spans the whole walk, as DrawBounds only adds vertices. The sleeping pass has none
    // around it because its faces open their own.
    gl::glBegin(GL_LINES);
    ForEveryBody(world, TPass::Bounds);
    gl::glEnd();
  }
  if (switches.Contacts) {
    Colour(kDebugContactColour);
    DrawContacts(world);
  }
}

void DebugDrawSelected(PNewtonBody body) {
  if (body == nullptr || !CanDraw()) {
    return;
  }
  const TSavedState saved;
  TSavedState::Set(GL_TEXTURE_2D, false);
  TSavedState::Set(GL_DEPTH_TEST, false);
  TSavedState::Set(GL_CULL_FACE, false);
  Colour(kDebugSelectedColour);
  gl::glBegin(GL_LINES);
  DrawBounds(body);
  gl::glEnd();
  // Its faces' edges, over everything.
  TMatrix4 matrix;
  NewtonBodyGetMatrix(body, matrix.data());
  // In line mode the GL_POLYGON of DrawFace leaves just its outline, so the same callback serves
  // here. The mode can only change outside glBegin and glEnd, hence after the box is finished.
  gl::CallGL(gl::glPolygonMode, GL_FRONT_AND_BACK, GL_LINE);
  NewtonCollisionForEachPolygonDo(NewtonBodyGetCollision(body), matrix.data(), &DrawFace, nullptr);
  // TSavedState does not cover the polygon mode; without this line, later faces would be drawn as
  // outlines too.
  gl::CallGL(gl::glPolygonMode, GL_FRONT_AND_BACK, GL_FILL);
}

namespace {

// The eye's depth of a point, from the modelview matrix (column-major).
double EyeDepth(const std::array<GLdouble, 16>& view, const TVector3& p) {
  return -(view[2] * p.x + view[6] * p.y + view[10] * p.z + view[14]);
}

} // namespace

void DebugDrawJoints(const TNewtonWorld& world) {
  if (world.JointCount() == 0 || !CanDraw()) {
    return;
  }
  const TSavedState saved;
  // Culling is left alone here, since it affects polygons and this function draws only lines.
  TSavedState::Set(GL_TEXTURE_2D, false);
  TSavedState::Set(GL_DEPTH_TEST, false);
  std::array<GLdouble, 16> view{};
  gl::CallGL(gl::glGetDoublev, GL_MODELVIEW_MATRIX, view.data());
  gl::glBegin(GL_LINES);
  for (std::size_t i = 0; i < world.JointCount(); ++i) {
    const TNewtonJoint* joint = world.GetJoint(i);
    if (joint == nullptr || joint->FJoint == nullptr || joint->FChild == nullptr ||
        joint->FChild->FBody == nullptr) {
      continue;
    }
    TVector3 pivot{}, axis{};
    // Pivot and axis are written through the address of x, which relies on x, y and z lying next
    // to each other as doubles.
    ext::NewtonJointGetFrame(joint->FJoint, &pivot.x, &axis.x);
    const ext::NewtonJointKind kind = ext::NewtonJointGetKind(joint->FJoint);
    const double position = ext::NewtonJointGetPosition(joint->FJoint);
    // GL accepts a colour change inside a batch, so all joints share one glBegin.
    Colour(ext::NewtonJointIsBroken(joint->FJoint) != 0 ? kDebugBrokenJointColour
                                                        : kDebugJointColour);
    const double s = std::max(std::abs(EyeDepth(view, pivot)), 1e-6) * kDebugContactMarkerScale;
    // The point at along * by from the pivot: by is s for marks that keep their screen size, and
    // 1.0 where along is already a world length.
    const auto point = [&](double along, const TVector3& direction, double by) {
      return TVector3{pivot.x + direction.x * along * by, pivot.y + direction.y * along * by,
                      pivot.z + direction.z * along * by};
    };
    const auto line = [](const TVector3& a, const TVector3& b) { Line(&a.x, &b.x); };
    for (int k = 0; k < 3; ++k) { // the pivot's cross
      TVector3 d{0, 0, 0};
      (&d.x)[k] = 1.0;
      line(point(-1.0, d, s), point(1.0, d, s));
    }
    if (kind == ext::NewtonJointKind::Distance) {
      // For this kind the position serves as the length from the pivot to the other point.
      line(pivot, point(position, axis, 1.0));
      continue;
    }
    if (kind != ext::NewtonJointKind::Hinge && kind != ext::NewtonJointKind::Slider) {
      continue;
    }
    line(point(-8.0, axis, s), point(8.0, axis, s)); // the axis
    if (kind == ext::NewtonJointKind::Slider) {
      if (joint->FLimited) { // where the pivot may go: from lower to upper, as it is now
        // Limits are measured from the joint's zero, but point starts at the pivot, hence the
        // subtraction. With limits -1 to 2 and position 0.5, the line runs from -1.5 to 1.5 about
        // the pivot.
        line(point(joint->FLower - position, axis, 1.0),
             point(joint->FUpper - position, axis, 1.0));
      }
      continue;
    }
    // A hinge: the spoke towards the child's centre across the axis, and the arc of the limits
    // drawn from where that spoke was at angle 0.
    const double* m = joint->FChild->FMatrix.m[3];
    TVector3 spoke{m[0] - pivot.x, m[1] - pivot.y, m[2] - pivot.z};
    // Removing the part along the axis leaves the spoke perpendicular to it; this takes the axis
    // to be of unit length.
    const double along = spoke.x * axis.x + spoke.y * axis.y + spoke.z * axis.z;
    spoke = {spoke.x - along * axis.x, spoke.y - along * axis.y, spoke.z - along * axis.z};
    double length = std::sqrt(spoke.x * spoke.x + spoke.y * spoke.y + spoke.z * spoke.z);
    if (!(length > 1e-9)) {
      // The child's centre is on the axis: any direction across it.
      spoke = std::abs(axis.x) < 0.9 ? TVector3{1, 0, 0} : TVector3{0, 1, 0};
      // The chosen direction is never close to parallel with a unit axis, so the length stays well
      // above zero: with axis.x just under 0.9, about 0.44 of the x direction remains.
      const double d = spoke.x * axis.x + spoke.y * axis.y + spoke.z * axis.z;
      spoke = {spoke.x - d * axis.x, spoke.y - d * axis.y, spoke.z - d * axis.z};
      length = std::sqrt(spoke.x * spoke.x + spoke.y * spoke.y + spoke.z * spoke.z);
    }
    const double radius = 6.0 * s;
    const TVector3 u{spoke.x / length, spoke.y / length, spoke.z / length};
    // The cross product of axis and u: together with u it spans the plane across the axis, and
    // growing angles turn right-handed about the axis.
    const TVector3 w{axis.y * u.z - axis.z * u.y, axis.z * u.x - axis.x * u.z,
                     axis.x * u.y - axis.y * u.x};
    // The direction at `angle` from the spoke's direction at angle 0.
    const auto towards = [&](double angle) {
      // u is where the spoke is now, at angle position, so angles are taken relative to it. At
      // position 0.25, limits 0 and 1 lie at -0.25 and 0.75 from u.
      const double a = angle - position;
      return TVector3{std::cos(a) * u.x + std::sin(a) * w.x, std::cos(a) * u.y + std::sin(a) * w.y,
                      std::cos(a) * u.z + std::sin(a) * w.z};
    };
    line(pivot, point(radius, towards(position), 1.0));
    if (joint->FLimited) {
      constexpr int kSegments = 24;
      for (int k = 0; k < kSegments; ++k) {
        // The span is multiplied by k before the division, which avoids an integer k / kSegments
        // of 0. Limits of -1.2 and 1.2 give steps of 0.1, and each segment starts where the last
        // one ended.
        const double a0 = joint->FLower + (joint->FUpper - joint->FLower) * k / kSegments;
        const double a1 = joint->FLower + (joint->FUpper - joint->FLower) * (k + 1) / kSegments;
        line(point(radius, towards(a0), 1.0), point(radius, towards(a1), 1.0));
      }
      line(pivot, point(radius, towards(joint->FLower), 1.0));
      line(pivot, point(radius, towards(joint->FUpper), 1.0));
    }
  }
  gl::glEnd();
}

void DebugDrawWorlds(const TDebugDrawSwitches& switches) {
  if (GlobalNewton == nullptr) {
    return;
  }
  const std::int32_t count = GlobalNewton->WorldCount();
  for (std::int32_t i = 0; i < count; ++i) {
    const TNewtonWorld* world = GlobalNewton->GetWorld(static_cast<std::uint32_t>(i));
    // Empty slots, worlds without an engine world and worlds being destroyed are passed over.
    if (world != nullptr && world->EngineWorld != nullptr && world->Destroying == 0) {
      DebugDrawWorld(world->EngineWorld, switches);
      if (switches.Joints) {
        DebugDrawJoints(*world);
      }
    }
  }
}
