// Draws every body of every world straight from the engine: its matrix, its owner's mass for
// the colour, and its collision's faces as immediate-mode polygons.
#include "app/WorldRenderer.h"

#include "GlobalUnits/OpenGL15.h"
#include "app/FormMain.h"
#include "engine/NewtonImport.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "render/CameraUnit.h"
#include "util/Maths3D.h"

namespace gl = OpenGL15;

namespace {

// Only the value 1 counts as on; without a main window the bodies are drawn filled.
bool WireframeOn() {
  return FrmMain != nullptr && FrmMain->Wireframe == 1;
}

} // namespace

void RenderWorlds() {
  if (GlobalNewton == nullptr || GlobalNewton->WorldCount() < 1) {
    return;
  }
  gl::CallGL(gl::glLoadIdentity);
  GlobalCamera.Apply();
  if (WireframeOn()) {
    gl::CallGL(gl::glPolygonMode, GL_FRONT_AND_BACK, GL_LINE);
  }
  // Faces show from both sides, and without texturing each body appears in its plain glColor3f
  // colour.
  gl::CallGL(gl::glDisable, GL_CULL_FACE);
  gl::CallGL(gl::glDisable, GL_TEXTURE_2D);
  const std::int32_t count = GlobalNewton->WorldCount();
  for (std::int32_t i = 0; i < count; ++i) {
    if (TNewtonWorld* world = GlobalNewton->GetWorld(static_cast<std::uint32_t>(i))) {
      world->ForEachBody(&DrawBody);
    }
  }
  gl::CallGL(gl::glEnable, GL_TEXTURE_2D);
  // White replaces the last body's grey, which would otherwise carry over into later drawing.
  gl::CallGL(gl::glColor3f, 1.0f, 1.0f, 1.0f);
  if (WireframeOn()) {
    gl::CallGL(gl::glPolygonMode, GL_FRONT_AND_BACK, GL_FILL);
  }
}

namespace {
constexpr float kDynamicGrey[3] = {0.5f, 0.5f, 0.5f};
} // namespace

void DrawBody(PNewtonBody Body) {
  DrawBodyInColour(Body, kDynamicGrey);
}

// The body's matrix goes to the engine with the collision, so the vertices reach DrawPolygon
// already placed in the world and GL needs no matrix per body. A mass of exactly 0 marks a static
// body: it gets a fixed dark grey instead of Colour and stays filled even in wireframe. A body
// without an owner counts as dynamic.
void DrawBodyInColour(PNewtonBody Body, const float* Colour) {
  TMatrix4 matrix;
  NewtonBodyGetMatrix(Body, matrix.data());
  const auto* object = static_cast<const TNewtonObject*>(NewtonBodyGetUserData(Body));
  const bool isStatic = object != nullptr && object->FMass == 0.0;
  if (isStatic) {
    gl::CallGL(gl::glColor3f, 0.3f, 0.3f, 0.3f);
    if (WireframeOn()) {
      gl::CallGL(gl::glPolygonMode, GL_FRONT_AND_BACK, GL_FILL);
    }
  } else {
    gl::CallGL(gl::glColor3f, Colour[0], Colour[1], Colour[2]);
  }
  NewtonCollisionForEachPolygonDo(NewtonBodyGetCollision(Body), matrix.data(), &DrawPolygon,
                                  nullptr);
  // RenderWorlds sets line mode once before its loop, so it must be restored here or the bodies
  // that follow would be filled too.
  if (isStatic && WireframeOn()) {
    gl::CallGL(gl::glPolygonMode, GL_FRONT_AND_BACK, GL_LINE);
  }
}

// Coordinates are packed as x, y, z, so vertex 2 starts at element 6. All three entry points are
// checked first, so that a glBegin is never left without its glEnd.
void DrawPolygon(void*, int VertexCount, const double* FaceArray, int) {
  if (VertexCount == 0 || gl::glBegin == nullptr || gl::glVertex3dv == nullptr ||
      gl::glEnd == nullptr) {
    return;
  }
  gl::glBegin(GL_POLYGON);
  for (int i = 0; i < VertexCount; ++i) {
    gl::glVertex3dv(FaceArray + 3 * i);
  }
  gl::glEnd();
}
