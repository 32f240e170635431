// Debug drawing over the rendered worlds: each body's bounding box, sleeping bodies in their own
// colour and the contact points of the last step, straight from the engine (engine/NewtonDebug.h).
//
// Call with a GL context current and the view set up as the renderer leaves it (the projection
// of TOpenGLWrapper::Resize, the modelview holding the camera: glLoadIdentity, then
// TCamera::Apply), after the bodies were drawn. The GL state the drawing changes (colour,
// depth test and function, texturing, culling) is put back as it was, but for the current
// colour, which is left white as the renderer leaves it.
//   - Bounds: each body's world-space bounding box as 12 lines, drawn over everything (no depth
//     test) so boxes inside piles stay visible.
//   - Sleeping: each dynamic body that is asleep (or frozen) has its faces drawn again in the
//     sleeping colour, where the renderer drew them (same depth: hidden where they were hidden).
//   - Contacts: each contact point as a small three-axis cross with a line along its normal,
//     over everything; the cross is about 1% of the point's distance from the eye across, so it
//     keeps its size on the screen.
//   - Joints: see DebugDrawJoints.
// Allocates nothing once the contact buffer has grown to the most contacts seen in one world.
// Errors of the engine (a world destroyed meanwhile) pass on as ENewtonError.
#pragma once

#include "engine/NewtonImport_Types.h"

class TNewtonWorld;

// The switches; all off draws nothing. Shaded lights the sleeping bodies' faces as the shaded
// drawing does (ShadedDrawing.h) in place of one flat colour.
struct TDebugDrawSwitches {
  bool Bounds = false;
  bool Sleeping = false;
  bool Contacts = false;
  bool Shaded = false;
  bool Joints = false;
};

// The colours, RGB 0..1.
inline constexpr float kDebugBoundsColour[3] = {1.0f, 1.0f, 0.0f};   // yellow
inline constexpr float kDebugSleepingColour[3] = {0.2f, 0.4f, 1.0f}; // blue
inline constexpr float kDebugContactColour[3] = {1.0f, 0.0f, 0.0f};  // red
inline constexpr float kDebugJointColour[3] = {0.0f, 1.0f, 0.6f};    // green
inline constexpr float kDebugBrokenJointColour[3] = {0.6f, 0.6f, 0.6f};
inline constexpr float kDebugSelectedColour[3] = {1.0f, 0.0f, 1.0f}; // magenta
// The contact cross's half size as a fraction of its distance from the eye.
inline constexpr double kDebugContactMarkerScale = 0.006;

// Draws what the switches ask for, for every body of the engine world.
void DebugDrawWorld(PNewtonWorld world, const TDebugDrawSwitches& switches);

// The joints of a framework world (Newton_Joints.h), over everything: each joint's pivot as a
// cross; a hinge's axis, the arc of its limits about it and a spoke towards the child where it
// is; a slider's axis and the stretch its limits allow; a distance joint's line between its two
// points. A broken joint in grey. Marks keep their size on the screen, as contact points do.
void DebugDrawJoints(const TNewtonWorld& world);

// The body selected in the view (Selection.h): its bounding box and its faces' edges in the
// selection colour, over everything. Nothing for nil.
void DebugDrawSelected(PNewtonBody body);

// What the switches ask for, for every world of GlobalNewton (nothing when there is none).
void DebugDrawWorlds(const TDebugDrawSwitches& switches);
