/*
 * Draws a comparison's worlds with fixed-function OpenGL, one tile per variant or all in one
 * viewport. Draw works out the tiles and the bodies to outline, then sets viewport, projection and
 * camera for each tile before its bodies and highlights, and paints the labels last. The current
 * variant's colour and shading reach the engine's body callback through two file-level variables,
 * so they must be set before each iteration. Label images are kept per variant and remade when
 * their width changes.
 */
#include "workbench/CompareDrawing.h"

#include "GlobalUnits/OpenGL15.h"
#include "app/FormMain.h"
#include "app/WorldRenderer.h"
#include "engine/NewtonImport.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "render/CameraUnit.h"
#include "workbench/CompareMode.h"
#include "workbench/DebugDraw.h"
#include "workbench/ShadedDrawing.h"

#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtGui/QOpenGLContext>
#include <QtGui/QPainter>

#include <algorithm>
#include <array>

namespace gl = OpenGL15;

namespace {

// GL 1.4 entry points the project's binding leaves out, for the labels: taken from the current
// context each time they are needed.
struct TPixelGL {
  using TWindowPos2i = void (*)(GLint, GLint);
  using TDrawPixels = void (*)(GLsizei, GLsizei, GLenum, GLenum, const void*);
  using TBlendFunc = void (*)(GLenum, GLenum);
  TWindowPos2i WindowPos2i = nullptr;
  TDrawPixels DrawPixels = nullptr;
  TBlendFunc BlendFunc = nullptr;

  // With no current Qt context the pointers stay null; Usable then fails and DrawLabel returns 0
  // without drawing.
  static TPixelGL Current() {
    TPixelGL gl;
    if (QOpenGLContext* context = QOpenGLContext::currentContext()) {
      gl.WindowPos2i = reinterpret_cast<TWindowPos2i>(context->getProcAddress("glWindowPos2i"));
      gl.DrawPixels = reinterpret_cast<TDrawPixels>(context->getProcAddress("glDrawPixels"));
      gl.BlendFunc = reinterpret_cast<TBlendFunc>(context->getProcAddress("glBlendFunc"));
    }
    return gl;
  }
  bool Usable() const {
    return WindowPos2i != nullptr && DrawPixels != nullptr && BlendFunc != nullptr;
  }
};

// The colour of the variant being drawn and whether it is shaded; the engine's body iterator
// takes no context.
const float* DrawColour = nullptr;
bool DrawShaded = false;

bool WireframeOn() {
  return FrmMain != nullptr && FrmMain->Wireframe == 1;
}

// Runs once per body inside DrawWorld's ForEachBody call; outside that call DrawColour is null.
void DrawVariantBody(PNewtonBody Body) {
  if (DrawShaded) {
    DrawShadedBody(Body, DrawColour, WireframeOn());
  } else {
    DrawBodyInColour(Body, DrawColour);
  }
}

// Leaves the modelview matrix selected and reset, so callers follow it with GlobalCamera.Apply.
// The height counts as at least 1, which keeps the aspect ratio from dividing by zero.
void SetProjection(GLint Width, GLint Height) {
  gl::CallGL(gl::glMatrixMode, GL_PROJECTION);
  gl::CallGL(gl::glLoadIdentity);
  gl::CallGL(gl::gluPerspective, kViewFieldOfViewY,
             static_cast<double>(Width) / static_cast<double>(std::max<GLint>(Height, 1)),
             kViewNearPlane, kViewFarPlane);
  gl::CallGL(gl::glMatrixMode, GL_MODELVIEW);
  gl::CallGL(gl::glLoadIdentity);
}

} // namespace

void TCompareDrawing::Draw(const TCompareMode& Mode, const TDebugDrawSwitches& Switches) {
  GLint viewport[4] = {};
  gl::CallGL(gl::glGetIntegerv, GL_VIEWPORT, viewport);
  // Leaves before any GL state has been changed, so there is nothing to put back.
  if (viewport[2] <= 0 || viewport[3] <= 0) {
    return;
  }
  const std::size_t count = Mode.Count();
  const bool tiles = Mode.View == TCompareView::Tiles;
  const int columns = tiles ? 2 : 1;
  // Two variants share one row; three or four use a 2 by 2 grid, where three leave the bottom
  // right tile empty.
  const int rows = tiles && count > 2 ? 2 : 1;
  const int tileCount = tiles ? static_cast<int>(count) : 1;
  // A tile's left, right, bottom and top in window pixels; tile 0 is the top left one.
  const auto tileRect = [&](int tile) {
    // Edges are computed from the full size, not by adding up tile widths, so neighbours share an
    // edge and an odd pixel is not lost. With four tiles in an 801 by 600 viewport at the origin,
    // tile 3 spans x 400 to 801 and y 0 to 300.
    const int column = tile % columns;
    const int row = tile / columns;
    return std::array<GLint, 4>{viewport[0] + viewport[2] * column / columns,
                                viewport[0] + viewport[2] * (column + 1) / columns,
                                viewport[1] + viewport[3] - viewport[3] * (row + 1) / rows,
                                viewport[1] + viewport[3] - viewport[3] * row / rows};
  };

  // The bodies outlined: each variant's farthest, and in variant 1 those of every variant.
  std::vector<std::vector<int>> outlined(count);
  for (std::size_t k = 1; k < count; ++k) {
    outlined[k] = Mode.MostDiverging(k);
    for (int body : outlined[k]) {
      // One body can be among the farthest of several variants; this keeps variant 1 from
      // outlining it twice.
      if (std::find(outlined[0].begin(), outlined[0].end(), body) == outlined[0].end()) {
        outlined[0].push_back(body);
      }
    }
  }

  gl::CallGL(gl::glDisable, GL_CULL_FACE);
  gl::CallGL(gl::glDisable, GL_TEXTURE_2D);
  if (WireframeOn()) {
    gl::CallGL(gl::glPolygonMode, GL_FRONT_AND_BACK, GL_LINE);
  }
  for (int tile = 0; tile < tileCount; ++tile) {
    const auto [x0, x1, yBottom, yTop] = tileRect(tile);
    gl::CallGL(gl::glViewport, x0, yBottom, x1 - x0, yTop - yBottom);
    SetProjection(x1 - x0, yTop - yBottom);
    GlobalCamera.Apply();
    if (tiles) {
      DrawWorld(Mode, static_cast<std::size_t>(tile), Switches);
    } else {
      for (std::size_t k = 0; k < count; ++k) {
        DrawWorld(Mode, k, Switches);
      }
    }
    // Without the depth test the outlines show through the bodies already drawn. It is switched on
    // again before the next tile's bodies.
    gl::CallGL(gl::glDisable, GL_DEPTH_TEST);
    if (tiles) {
      DrawHighlights(Mode, static_cast<std::size_t>(tile),
                     outlined[static_cast<std::size_t>(tile)]);
    } else {
      // Variant 1 is what the others are measured against, so the overlay outlines only theirs.
      for (std::size_t k = 1; k < count; ++k) {
        DrawHighlights(Mode, k, outlined[k]);
      }
    }
    gl::CallGL(gl::glEnable, GL_DEPTH_TEST);
  }
  if (WireframeOn()) {
    gl::CallGL(gl::glPolygonMode, GL_FRONT_AND_BACK, GL_FILL);
  }
  gl::CallGL(gl::glViewport, viewport[0], viewport[1], viewport[2], viewport[3]);
  // Labels, in window coordinates: each tile's in its top left corner, or a list of them all.
  gl::CallGL(gl::glDisable, GL_DEPTH_TEST);
  int below = 0; // overlaid: the labels drawn so far, one under the other
  for (std::size_t k = 0; k < count; ++k) {
    const int tile = tiles ? static_cast<int>(k) : 0;
    const std::array<GLint, 4> rect = tileRect(tile);
    // Starts 6 pixels in from the left and top edges and gives up 12 pixels of width for both side
    // margins. In the overlay each further label starts 4 pixels below the previous one.
    const int height = DrawLabel(Mode, k, rect[0] + 6, rect[3] - 6 - below, rect[1] - rect[0] - 12);
    below = tiles ? 0 : below + height + 4;
  }
  gl::CallGL(gl::glEnable, GL_DEPTH_TEST);
  // The view as the renderer leaves it: the panel's projection, the camera in the modelview.
  SetProjection(viewport[2], viewport[3]);
  GlobalCamera.Apply();
  gl::CallGL(gl::glEnable, GL_TEXTURE_2D);
  gl::CallGL(gl::glColor3f, 1.0f, 1.0f, 1.0f);
}

void TCompareDrawing::DrawWorld(const TCompareMode& Mode, std::size_t Variant,
                                const TDebugDrawSwitches& Switches) {
  TNewtonWorld* world = Mode.World(Variant);
  if (world == nullptr) {
    return;
  }
  DrawColour = TCompareMode::kColours[Variant].data();
  DrawShaded = Switches.Shaded;
  world->ForEachBody(&DrawVariantBody);
  DrawColour = nullptr;
  if (Switches.Bounds || Switches.Sleeping || Switches.Contacts) {
    DebugDrawWorld(world->EngineWorld, Switches);
  }
  if (Switches.Joints) {
    DebugDrawJoints(*world);
  }
}

void TCompareDrawing::DrawHighlights(const TCompareMode& Mode, std::size_t Variant,
                                     const std::vector<int>& Bodies) {
  TNewtonWorld* world = Mode.World(Variant);
  // The vertex calls below go straight through these pointers, not through CallGL, so they are
  // checked here first.
  if (world == nullptr || Bodies.empty() || gl::glBegin == nullptr || gl::glVertex3dv == nullptr ||
      gl::glEnd == nullptr) {
    return;
  }
  gl::CallGL(gl::glColor3f, 1.0f, 1.0f, 1.0f);
  for (int body : Bodies) {
    // The body index is shared by the variants, while the slot is the body's place in this
    // variant's world; a negative slot means there is nothing to outline.
    const int slot = Mode.Tracker().Slot(Variant, static_cast<std::size_t>(body));
    const TNewtonObject* object =
        slot >= 0 ? world->GetObject(static_cast<std::size_t>(slot)) : nullptr;
    if (object == nullptr || object->FBody == nullptr) {
      continue;
    }
    double m[16];
    NewtonBodyGetMatrix(object->FBody, m);
    // A box a little larger than the body, so it shows around it.
    const double half[3] = {object->FSize.x * 0.55, object->FSize.y * 0.55, object->FSize.z * 0.55};
    double corners[8][3];
    // Bit number axis of c picks the side along that axis: corner 5 (binary 101) lies on the
    // positive side of axes 0 and 2 and the negative side of axis 1.
    for (int c = 0; c < 8; ++c) {
      for (int i = 0; i < 3; ++i) {
        // Starts from the body's position, elements 12 to 14; each axis row, scaled by the half
        // size, is then added or subtracted.
        corners[c][i] = m[12 + i];
        for (int axis = 0; axis < 3; ++axis) {
          const double sign = ((c >> axis) & 1) != 0 ? 1.0 : -1.0;
          corners[c][i] += sign * half[axis] * m[axis * 4 + i];
        }
      }
    }
    gl::glBegin(GL_LINES);
    for (int c = 0; c < 8; ++c) {
      for (int axis = 0; axis < 3; ++axis) {
        // Setting a clear bit leads to the neighbour along that axis, so each of the 12 edges is
        // drawn once: corner 0 gives the edges to 1, 2 and 4, corner 7 none.
        const int other = c | (1 << axis);
        if (other != c) {
          gl::glVertex3dv(corners[c]);
          gl::glVertex3dv(corners[other]);
        }
      }
    }
    gl::glEnd();
  }
}

// Fills lines greedily, then elides each one. Only ordinary blanks separate words, so text joined
// by no-break spaces moves as one. Empty text or a MaxLines of 0 gives an empty list.
QStringList TCompareDrawing::WrapLabel(const QString& Text, const QFontMetrics& Metrics, int Width,
                                       int MaxLines) {
  QStringList lines;
  const QStringList words = Text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  QString line;
  for (qsizetype i = 0; i < words.size() && MaxLines > 0; ++i) {
    const QString longer = line.isEmpty() ? words[i] : line + QLatin1Char(' ') + words[i];
    // The first word is taken even when it is too wide, so no empty line is emitted before it.
    if (line.isEmpty() || Metrics.horizontalAdvance(longer) <= Width) {
      line = longer;
      continue;
    }
    lines << line;
    line.clear();
    // With MaxLines 2 and room for one word a line, "a b c d" becomes "a" and "b c d", which the
    // elision cuts. The cleared line adds nothing after the loop.
    if (lines.size() == MaxLines) {
      // More than fits: the last line ends in an ellipsis (the elision below cuts it).
      lines.back() += QLatin1Char(' ') + words.mid(i).join(QLatin1Char(' '));
      break;
    }
    line = words[i];
  }
  if (!line.isEmpty()) {
    lines << line;
  }
  // A word wider than a line by itself, and the text past the last line.
  for (QString& wide : lines) {
    wide = Metrics.elidedText(wide, Qt::ElideRight, Width);
  }
  return lines;
}

int TCompareDrawing::DrawLabel(const TCompareMode& Mode, std::size_t Variant, int X, int Top,
                               int Width) {
  const TPixelGL pixels = TPixelGL::Current();
  // Variant indexes the label arrays and the colour table below, so its range is tested before
  // either is touched.
  if (!pixels.Usable() || Variant >= TCompareMode::kMaxVariants) {
    return 0;
  }
  // The floor keeps the text width, 12 less than this, positive in a very narrow tile.
  Width = std::max(Width, 40);
  QImage& image = Labels[Variant];
  // The width is the only key: a label whose text changed would not be remade.
  if (image.isNull() || LabelWidths[Variant] != Width) {
    QFont font;
    font.setPixelSize(13);
    font.setBold(true);
    const QFontMetrics metrics(font);
    // The text within the tile: broken between words, never in one.
    const QStringList lines = WrapLabel(Mode.Label(Variant), metrics, Width - 12, 4);
    int widest = 0;
    for (const QString& line : lines) {
      widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    const QSize size(std::min(widest + 12, Width),
                     metrics.lineSpacing() * static_cast<int>(lines.size()) + 6);
    // This format stores bytes in the order R, G, B, A on every machine, as GL_RGBA with
    // GL_UNSIGNED_BYTE expects.
    QImage label(size, QImage::Format_RGBA8888);
    label.fill(Qt::transparent);
    QPainter painter(&label);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 170));
    painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), 4, 4);
    const auto& colour = TCompareMode::kColours[Variant];
    painter.setPen(QColor::fromRgbF(colour[0], colour[1], colour[2]));
    painter.setFont(font);
    for (qsizetype i = 0; i < lines.size(); ++i) {
      const int y = 3 + static_cast<int>(i) * metrics.lineSpacing();
      painter.drawText(QRect(6, y, size.width() - 12, metrics.lineSpacing()),
                       Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
    }
    painter.end();
    image = label.mirrored(false, true); // GL's first row is the bottom one
    LabelWidths[Variant] = Width;
  }
  gl::CallGL(gl::glEnable, GL_BLEND);
  pixels.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // The position is the image's lower left corner, hence Top less the height. Held at 0, a label
  // too tall for the space moves up instead of leaving the window.
  pixels.WindowPos2i(std::max(0, X), std::max(0, Top - image.height()));
  pixels.DrawPixels(image.width(), image.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.constBits());
  gl::CallGL(gl::glDisable, GL_BLEND);
  return image.height();
}
