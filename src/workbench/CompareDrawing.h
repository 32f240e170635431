// How a comparison is drawn in the view (CompareMode.h): in tiles, one viewport per variant, or
// overlaid in one view, each variant's bodies in its colour, the bodies that diverge most from
// variant 1 outlined, and each variant's label in its tile's corner (or a list of them).
#pragma once

#include "workbench/DebugDraw.h"

#include <QtCore/QStringList>
#include <QtGui/QImage>

#include <array>
#include <cstddef>
#include <vector>

class QFontMetrics;
class TCompareMode;

class TCompareDrawing {
public:
  static constexpr std::size_t kMaxLabels = 4; // one per variant

  // Draws Mode's variants in the frame's place of the worlds (GL context current, the
  // projection and viewport as the renderer leaves them; they are put back), with the debug
  // drawing the switches ask for in each variant's view.
  void Draw(const TCompareMode& Mode, const TDebugDrawSwitches& Switches);

  // A label's text in lines of at most Width pixels, broken between words (at blanks); a word
  // wider than a line by itself, or text past the last of MaxLines, is cut with an ellipsis.
  static QStringList WrapLabel(const QString& Text, const QFontMetrics& Metrics, int Width,
                               int MaxLines);

private:
  void DrawWorld(const TCompareMode& Mode, std::size_t Variant, const TDebugDrawSwitches& Switches);
  void DrawHighlights(const TCompareMode& Mode, std::size_t Variant,
                      const std::vector<int>& Bodies);
  // Draws the variant's label, at most Width pixels wide, with its top left corner at X, Top;
  // returns its height.
  int DrawLabel(const TCompareMode& Mode, std::size_t Variant, int X, int Top, int Width);

  // Each variant's label, made once for the width it was made for.
  std::array<QImage, kMaxLabels> Labels;
  std::array<int, kMaxLabels> LabelWidths{};
};
