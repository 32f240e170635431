// The world renderer: every body of every world, straight from the engine, through the camera.
#pragma once

#include "engine/NewtonImport_Types.h"

// Draws every world of GlobalNewton.
void RenderWorlds();
// One body: its matrix, its owner's mass for the colour, its collision's faces.
void DrawBody(PNewtonBody Body);
// The same with dynamic bodies in Colour (RGB 0..1) instead of the renderer's grey; static ones
// stay as DrawBody draws them.
void DrawBodyInColour(PNewtonBody Body, const float* Colour);
// One face of a collision, as the engine hands it over.
void DrawPolygon(void* UserData, int VertexCount, const double* FaceArray, int FaceId);
