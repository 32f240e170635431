// Draws every body of every world straight from the engine: its matrix, its owner's mass for
// the colour, and its collision's faces as immediate-mode polygons.
#include "GlobalUnits/OpenGL15.h"
#include "app/FormMain.h"
#include "physics/NewtonImport.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "render/CameraUnit.h"
#include "util/Maths3D.h"

using namespace OpenGL15;

namespace {

bool WireframeOn() { return FrmMain != nullptr && FrmMain->Wireframe == 1; }

}  // namespace

void RenderWorlds() {
  if (GlobalNewton == nullptr || GlobalNewton->WorldCount() < 1) {
    return;
  }
  CallGL(glLoadIdentity);
  GlobalCamera.Apply();
  if (WireframeOn()) {
    CallGL(glPolygonMode, GL_FRONT_AND_BACK, GL_LINE);
  }
  CallGL(glDisable, GL_CULL_FACE);
  CallGL(glDisable, GL_TEXTURE_2D);
  const std::int32_t count = GlobalNewton->WorldCount();
  for (std::int32_t i = 0; i < count; ++i) {
    if (TNewtonWorld* world = GlobalNewton->GetWorld(static_cast<std::uint32_t>(i))) {
      world->ForEachBody(&DrawBody);
    }
  }
  CallGL(glEnable, GL_TEXTURE_2D);
  CallGL(glColor3f, 1.0f, 1.0f, 1.0f);
  if (WireframeOn()) {
    CallGL(glPolygonMode, GL_FRONT_AND_BACK, GL_FILL);
  }
}

void DrawBody(PNewtonBody Body) {
  TMatrix4 matrix;
  NewtonBodyGetMatrix(Body, matrix.data());
  const auto* object = static_cast<const TNewtonObject*>(NewtonBodyGetUserData(Body));
  const bool isStatic = object != nullptr && object->FMass == 0.0;
  if (isStatic) {
    CallGL(glColor3f, 0.3f, 0.3f, 0.3f);
    if (WireframeOn()) {
      CallGL(glPolygonMode, GL_FRONT_AND_BACK, GL_FILL);
    }
  } else {
    CallGL(glColor3f, 0.5f, 0.5f, 0.5f);
  }
  NewtonCollisionForEachPolygonDo(NewtonBodyGetCollision(Body), matrix.data(), &DrawPolygon,
                                  nullptr);
  if (isStatic && WireframeOn()) {
    CallGL(glPolygonMode, GL_FRONT_AND_BACK, GL_LINE);
  }
}

void DrawPolygon(void*, int VertexCount, const double* FaceArray, int) {
  if (VertexCount == 0 || glBegin == nullptr || glVertex3dv == nullptr || glEnd == nullptr) {
    return;
  }
  glBegin(GL_POLYGON);
  for (int i = 0; i < VertexCount; ++i) {
    glVertex3dv(FaceArray + 3 * i);
  }
  glEnd();
}
