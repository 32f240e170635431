// Shaded drawing, the workbench's "Shaded" switch: every face lit by its normal from one light,
// with some ambient light, so that a sphere looks round and a box shows its sides. The colours
// stay the renderer's (dynamic bodies grey or the caller's colour, static ones darker grey) as
// the base: a face turned to the light is a little brighter than the base, one turned away
// darker. The floor (the upward faces of static boxes) gets a faint grid near the camera.
//
// Lighting is worked out on the CPU per face (the engine hands over faces in world space) and
// given as the face's colour, so the GL state is the renderer's: no GL lighting, no normals.
// Faces are lit from the side the camera sees (two-sided), so a mesh's winding does not matter.
//
// Call with a GL context current and the view set up as the renderer leaves it (the projection
// of TOpenGLWrapper::Resize, the modelview holding the camera). Allocates nothing.
#pragma once

#include "engine/NewtonImport_Types.h"
#include "util/Maths3D.h"

// The light's direction (towards the light; from above, a little to the right and behind the
// camera's start) and its parts: a face's brightness is kShadeAmbient + kShadeDiffuse *
// max(0, n . light), with n the face's unit normal and light this direction made unit length,
// times the base colour.
inline constexpr double kShadeLight[3] = {0.35, 1.0, 0.55};
inline constexpr double kShadeAmbient = 0.4;
inline constexpr double kShadeDiffuse = 0.8;
// The floor grid: its spacing and how far from the camera's spot on the floor it reaches (world
// units), how far above the floor its lines are drawn, and how much lighter than the floor.
inline constexpr double kFloorGridSpacing = 20.0;
inline constexpr double kFloorGridReach = 1000.0;
inline constexpr double kFloorGridLift = 0.06;
inline constexpr float kFloorGridLighter = 0.07f;

// The brightness factor of a face (vertexCount points, x y z each) seen from Eye: 1 for a face
// the light falls on at about 57 degrees; kShadeAmbient for one turned away from it. A face with
// no area gets kShadeAmbient.
double FaceBrightness(int vertexCount, const double* vertices, const TVector3& eye);

// Draws every world of GlobalNewton shaded through GlobalCamera, then the floor grid; the state
// is left as RenderWorlds leaves it. Wireframe draws the dynamic bodies' edges only, as the
// renderer does with the main window's wireframe switch.
void DrawShadedWorlds(bool wireframe);

// One body shaded as seen from GlobalCamera: dynamic ones in Colour (RGB 0..1), static ones in
// the renderer's static grey (filled also in wireframe, as the renderer draws them).
void DrawShadedBody(PNewtonBody body, const float* colour, bool wireframe);

// What DrawShadedFace draws a face with: its base colour (RGB 0..1) and where the eye is.
struct TShadedFaceStyle {
  const float* Colour;
  TVector3 Eye;
};

// A face callback for NewtonCollisionForEachPolygonDo; UserData points to a TShadedFaceStyle.
void DrawShadedFace(void* userData, int vertexCount, const double* vertices, int faceId);
