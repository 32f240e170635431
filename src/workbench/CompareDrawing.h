// How a comparison is drawn in the view (CompareMode.h): in tiles, one viewport per variant, or
// overlaid in one view, each variant's bodies in its colour, the bodies that diverge most from
// variant 1 outlined, and each variant's label in its tile's corner (or a list of them).
#pragma once

#include "workbench/DebugDraw.h"

#include <QtGui/QImage>

#include <array>
#include <cstddef>
#include <vector>

class TCompareMode;

class TCompareDrawing {
public:
  static constexpr std::size_t kMaxLabels = 4; // one per variant

  // Draws Mode's variants in the frame's place of the worlds (GL context current, the
  // projection and viewport as the renderer leaves them; they are put back), with the debug
  // drawing the switches ask for in each variant's view.
  void Draw(const TCompareMode& Mode, const TDebugDrawSwitches& Switches);

private:
  void DrawWorld(const TCompareMode& Mode, std::size_t Variant, const TDebugDrawSwitches& Switches);
  void DrawHighlights(const TCompareMode& Mode, std::size_t Variant,
                      const std::vector<int>& Bodies);
  void DrawLabel(const TCompareMode& Mode, std::size_t Variant, int X, int Top);

  // Each variant's label, made once.
  std::array<QImage, kMaxLabels> Labels;
};
