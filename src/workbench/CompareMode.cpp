#include "workbench/CompareMode.h"

#include "GlobalUnits/OpenGL15.h"
#include "app/FormMain.h"
#include "app/WorldRenderer.h"
#include "engine/NewtonImport.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "render/CameraUnit.h"
#include "scenes/SceneLibrary.h"
#include "util/FeedBack_Unit.h"
#include "util/Utf16Text.h"
#include "workbench/DebugDraw.h"
#include "workbench/Report.h"

#include <QtCore/QSaveFile>
#include <QtGui/QFont>
#include <QtGui/QOpenGLContext>
#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <sstream>
#include <string>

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

// The colour of the variant being drawn; the engine's body iterator takes no context.
const float* DrawColour = nullptr;

bool WireframeOn() {
  return FrmMain != nullptr && FrmMain->Wireframe == 1;
}

void DrawVariantBody(PNewtonBody Body) {
  DrawBodyInColour(Body, DrawColour);
}

void SetProjection(GLint Width, GLint Height) {
  gl::CallGL(gl::glMatrixMode, GL_PROJECTION);
  gl::CallGL(gl::glLoadIdentity);
  gl::CallGL(gl::gluPerspective, kViewFieldOfViewY,
             static_cast<double>(Width) / static_cast<double>(std::max<GLint>(Height, 1)),
             kViewNearPlane, kViewFarPlane);
  gl::CallGL(gl::glMatrixMode, GL_MODELVIEW);
  gl::CallGL(gl::glLoadIdentity);
}

QString StepText(double Step) {
  const double perSecond = 1.0 / Step;
  if (std::abs(perSecond - std::round(perSecond)) < 1e-9 * perSecond) {
    return QStringLiteral("1/%1 s").arg(std::llround(perSecond));
  }
  return QStringLiteral("%1 s").arg(Step, 0, 'g', 6);
}

void Report(const QString& Text, std::uint8_t Level) {
  WorkbenchReport(u"Compare", Text, Level);
}

} // namespace

std::unique_ptr<TCompareMode> TCompareMode::Start(const TCompareSetup& Setup, QString& Error) {
  if (GlobalNewton == nullptr) {
    Error = QStringLiteral("There is no physics manager");
    return nullptr;
  }
  const std::size_t count = Setup.Variants.size();
  if (count < kMinVariants || count > kMaxVariants) {
    Error = QStringLiteral("Compare two to four variants, not %1").arg(count);
    return nullptr;
  }
  if (!std::isfinite(Setup.Tolerance) || Setup.Tolerance < 0.0) {
    Error = QStringLiteral("The tolerance must be a number of units, 0 or more");
    return nullptr;
  }
  std::string error;
  const std::optional<scenes::TScene> scene =
      scenes::MakeScene(Setup.Scene.trimmed().toStdString(), error);
  if (!scene) {
    Error = QString::fromStdString(error);
    return nullptr;
  }
  std::vector<scenes::TScene> built;
  for (std::size_t k = 0; k < count; ++k) {
    const compare::TVariant& variant = Setup.Variants[k];
    if (!(variant.Step >= 1e-4 && variant.Step <= 1.0)) {
      Error = QStringLiteral("Variant %1: the step must be from 0.0001 to 1 s").arg(k + 1);
      return nullptr;
    }
    scenes::TScene changed = *scene;
    if (!compare::ApplyChanges(changed, variant.Changes, error)) {
      Error = QStringLiteral("Variant %1: %2").arg(k + 1).arg(QString::fromStdString(error));
      return nullptr;
    }
    built.push_back(std::move(changed));
  }
  for (std::size_t k = 0; k < count; ++k) {
    const std::u16string name = u"Compare " + QString::number(k + 1).toStdU16String();
    if (GlobalNewton->FindWorld(name.c_str()) != nullptr) {
      Error = QStringLiteral("A world named \"%1\" exists already")
                  .arg(QString::fromStdU16String(name));
      return nullptr;
    }
  }

  std::unique_ptr<TCompareMode> mode(new TCompareMode());
  mode->Made = Setup;
  mode->Made.Scene = QString::fromStdString(scene->Text);
  mode->Manager = GlobalNewton;
  try {
    for (std::size_t k = 0; k < count; ++k) {
      const std::u16string name = u"Compare " + QString::number(k + 1).toStdU16String();
      TNewtonWorld* world = GlobalNewton->AddWorld(name.c_str(), 1);
      if (world == nullptr) {
        Error = QStringLiteral("The world \"%1\" could not be made (see the log)")
                    .arg(QString::fromStdU16String(name));
        return nullptr; // the worlds made so far go with the mode
      }
      mode->Worlds.push_back(world);
      mode->Indices.push_back(world->Index);
      // Steps of the variant's length, one per that much real time: the variant runs at real
      // time, and all are compared at equal simulated time.
      world->EngineStepLength = Setup.Variants[k].Step;
      world->StepTime = Setup.Variants[k].Step;
      const std::size_t made = scenes::BuildScene(built[k], *world);
      if (made != built[k].Objects.size()) {
        Error = QStringLiteral("Variant %1: %2 of the scene's %3 objects were made (see the log)")
                    .arg(k + 1)
                    .arg(made)
                    .arg(built[k].Objects.size());
        return nullptr;
      }
    }
    mode->Divergence = std::make_unique<compare::TDivergenceTracker>(
        std::span<TNewtonWorld* const>(mode->Worlds), Setup.Tolerance);
  } catch (...) {
    Error = QStringLiteral("Building the variants failed. Error: ") +
            QString::fromStdU16String(CurrentErrorText());
    return nullptr;
  }
  for (const std::string& note : mode->Divergence->Notes()) {
    Report(QString::fromStdString(note), flWarning);
  }
  // The other worlds wait while the variants are compared.
  const std::int32_t worlds = GlobalNewton->WorldCount();
  for (std::int32_t i = 0; i < worlds; ++i) {
    TNewtonWorld* world = GlobalNewton->GetWorld(static_cast<std::uint32_t>(i));
    if (world != nullptr && mode->VariantOf(*world) < 0) {
      mode->Held.push_back({world, world->Index, world->Active});
      world->Active = 0;
    }
  }
  return mode;
}

TCompareMode::~TCompareMode() {
  Divergence.reset();
  if (Manager == nullptr || Manager != GlobalNewton) {
    return; // the manager went, and its worlds with it
  }
  for (std::size_t k = 0; k < Worlds.size(); ++k) {
    if (Manager->GetWorld(static_cast<std::uint32_t>(Indices[k])) == Worlds[k]) {
      try {
        Manager->DestroyWorld(Worlds[k]);
      } catch (...) {
        Report(QStringLiteral("Destroying \"Compare %1\" failed. Error: ").arg(k + 1) +
                   QString::fromStdU16String(CurrentErrorText()),
               flError);
      }
    }
  }
  for (const THeld& held : Held) {
    if (Manager->GetWorld(static_cast<std::uint32_t>(held.Index)) == held.World) {
      held.World->Active = held.Active;
    }
  }
}

bool TCompareMode::Valid() const {
  if (Manager == nullptr || Manager != GlobalNewton || Divergence == nullptr) {
    return false;
  }
  for (std::size_t k = 0; k < Worlds.size(); ++k) {
    if (Manager->GetWorld(static_cast<std::uint32_t>(Indices[k])) != Worlds[k]) {
      return false;
    }
  }
  return true;
}

TNewtonWorld* TCompareMode::World(std::size_t Variant) const {
  if (Variant >= Worlds.size() || Manager == nullptr || Manager != GlobalNewton ||
      Manager->GetWorld(static_cast<std::uint32_t>(Indices[Variant])) != Worlds[Variant]) {
    return nullptr;
  }
  return Worlds[Variant];
}

int TCompareMode::VariantOf(const TNewtonWorld& World) const {
  for (std::size_t k = 0; k < Worlds.size(); ++k) {
    if (Worlds[k] == &World) {
      return static_cast<int>(k);
    }
  }
  return -1;
}

QString TCompareMode::Label(std::size_t Variant) const {
  if (Variant >= Made.Variants.size()) {
    return QString();
  }
  const compare::TVariant& variant = Made.Variants[Variant];
  QString text = QStringLiteral("Variant %1 · %2").arg(Variant + 1).arg(StepText(variant.Step));
  const std::string changes = compare::ChangesText(variant.Changes);
  if (!changes.empty()) {
    text += QStringLiteral(" · ") + QString::fromStdString(changes);
  }
  return text;
}

void TCompareMode::StepTaken(const TNewtonWorld& World) {
  const int variant = VariantOf(World);
  if (variant >= 0 && Divergence != nullptr) {
    Divergence->StepTaken(static_cast<std::size_t>(variant));
  }
}

std::size_t TCompareMode::Collect() {
  if (!Valid()) {
    return 0;
  }
  const std::size_t added = Divergence->Collect();
  for (std::size_t k = 1; k < Worlds.size(); ++k) {
    if (Logged[k]) {
      continue;
    }
    const std::optional<compare::TCrossing> crossing = Divergence->FirstPast(k);
    if (!crossing) {
      continue;
    }
    Logged[k] = true;
    const std::vector<std::string>& names = Divergence->BodyNames();
    const QString body =
        crossing->Body >= 0 && static_cast<std::size_t>(crossing->Body) < names.size()
            ? QString::fromStdString(names[static_cast<std::size_t>(crossing->Body)])
            : QStringLiteral("?");
    Report(QStringLiteral("Variant %1 passed the tolerance of %2 units at step %3 (%4 s): \"%5\" "
                          "is %6 units from variant 1")
               .arg(k + 1)
               .arg(Made.Tolerance, 0, 'g', 6)
               .arg(crossing->Step)
               .arg(crossing->Time, 0, 'f', 3)
               .arg(body)
               .arg(crossing->Distance, 0, 'g', 6),
           flWarning);
  }
  return added;
}

void TCompareMode::FrameReached(TFramePoint Point) {
  if (Point == fpBeforePhysics) {
    Collect(); // steps of a frame that was not drawn
  }
}

bool TCompareMode::SetTolerance(double Tolerance) {
  if (Divergence == nullptr || !Divergence->SetTolerance(Tolerance)) {
    return false;
  }
  Made.Tolerance = Tolerance;
  Logged.fill(false);
  Collect();
  return true;
}

std::vector<int> TCompareMode::MostDiverging(std::size_t Variant) const {
  std::vector<int> bodies;
  if (Divergence == nullptr || Variant == 0 || Variant >= Worlds.size()) {
    return bodies;
  }
  const std::span<const compare::TBodyDivergence> latest = Divergence->Latest(Variant);
  for (std::size_t b = 0; b < latest.size(); ++b) {
    if (latest[b].Distance > Made.Tolerance) {
      bodies.push_back(static_cast<int>(b));
    }
  }
  const std::size_t kept = std::min(bodies.size(), kHighlighted);
  std::partial_sort(bodies.begin(), bodies.begin() + static_cast<std::ptrdiff_t>(kept),
                    bodies.end(), [&latest](int a, int b) {
                      return latest[static_cast<std::size_t>(a)].Distance >
                             latest[static_cast<std::size_t>(b)].Distance;
                    });
  bodies.resize(kept);
  return bodies;
}

void TCompareMode::Draw(const TDebugDrawSwitches& Switches) {
  if (!Valid()) {
    return;
  }
  Collect(); // the steps just taken, before they are drawn
  GLint viewport[4] = {};
  gl::CallGL(gl::glGetIntegerv, GL_VIEWPORT, viewport);
  if (viewport[2] <= 0 || viewport[3] <= 0) {
    return;
  }
  const std::size_t count = Worlds.size();
  const bool tiles = View == TCompareView::Tiles;
  const int columns = tiles ? 2 : 1;
  const int rows = tiles && count > 2 ? 2 : 1;
  const int tileCount = tiles ? static_cast<int>(count) : 1;
  // A tile's left, right, bottom and top in window pixels; tile 0 is the top left one.
  const auto tileRect = [&](int tile) {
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
    outlined[k] = MostDiverging(k);
    for (int body : outlined[k]) {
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
      DrawWorld(static_cast<std::size_t>(tile), Switches);
    } else {
      for (std::size_t k = 0; k < count; ++k) {
        DrawWorld(k, Switches);
      }
    }
    gl::CallGL(gl::glDisable, GL_DEPTH_TEST);
    if (tiles) {
      DrawHighlights(static_cast<std::size_t>(tile), outlined[static_cast<std::size_t>(tile)]);
    } else {
      for (std::size_t k = 1; k < count; ++k) {
        DrawHighlights(k, outlined[k]);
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
  for (std::size_t k = 0; k < count; ++k) {
    const int tile = tiles ? static_cast<int>(k) : 0;
    const std::array<GLint, 4> rect = tileRect(tile);
    const int line = tiles ? 0 : static_cast<int>(k);
    DrawLabel(k, rect[0] + 6, rect[3] - 6 - line * 22);
  }
  gl::CallGL(gl::glEnable, GL_DEPTH_TEST);
  // The view as the renderer leaves it: the panel's projection, the camera in the modelview.
  SetProjection(viewport[2], viewport[3]);
  GlobalCamera.Apply();
  gl::CallGL(gl::glEnable, GL_TEXTURE_2D);
  gl::CallGL(gl::glColor3f, 1.0f, 1.0f, 1.0f);
}

void TCompareMode::DrawWorld(std::size_t Variant, const TDebugDrawSwitches& Switches) {
  TNewtonWorld* world = World(Variant);
  if (world == nullptr) {
    return;
  }
  DrawColour = kColours[Variant].data();
  world->ForEachBody(&DrawVariantBody);
  DrawColour = nullptr;
  if (Switches.Bounds || Switches.Sleeping || Switches.Contacts) {
    DebugDrawWorld(world->EngineWorld, Switches);
  }
}

void TCompareMode::DrawHighlights(std::size_t Variant, const std::vector<int>& Bodies) {
  TNewtonWorld* world = World(Variant);
  if (world == nullptr || Bodies.empty() || gl::glBegin == nullptr || gl::glVertex3dv == nullptr ||
      gl::glEnd == nullptr) {
    return;
  }
  gl::CallGL(gl::glColor3f, 1.0f, 1.0f, 1.0f);
  for (int body : Bodies) {
    const int slot = Divergence->Slot(Variant, static_cast<std::size_t>(body));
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
    for (int c = 0; c < 8; ++c) {
      for (int i = 0; i < 3; ++i) {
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

void TCompareMode::DrawLabel(std::size_t Variant, int X, int Top) {
  const TPixelGL pixels = TPixelGL::Current();
  if (!pixels.Usable() || Variant >= kMaxVariants) {
    return;
  }
  QImage& image = Labels[Variant];
  if (image.isNull()) {
    QFont font;
    font.setPixelSize(13);
    font.setBold(true);
    const QString text = Label(Variant);
    const QFontMetrics metrics(font);
    const QSize size(metrics.horizontalAdvance(text) + 12, metrics.height() + 6);
    QImage label(size, QImage::Format_RGBA8888);
    label.fill(Qt::transparent);
    QPainter painter(&label);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 170));
    painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), 4, 4);
    const auto& colour = kColours[Variant];
    painter.setPen(QColor::fromRgbF(colour[0], colour[1], colour[2]));
    painter.setFont(font);
    painter.drawText(QRect(QPoint(6, 3), size - QSize(12, 6)), Qt::AlignLeft | Qt::AlignVCenter,
                     text);
    painter.end();
    image = label.mirrored(false, true); // GL's first row is the bottom one
  }
  gl::CallGL(gl::glEnable, GL_BLEND);
  pixels.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  pixels.WindowPos2i(std::max(0, X), std::max(0, Top - image.height()));
  pixels.DrawPixels(image.width(), image.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.constBits());
  gl::CallGL(gl::glDisable, GL_BLEND);
}

bool TCompareMode::ExportCsv(const QString& Path, QString& Error) const {
  if (Divergence == nullptr) {
    Error = QStringLiteral("Nothing to export");
    return false;
  }
  std::ostringstream text;
  if (!Divergence->WriteCsv(text)) {
    Error = QStringLiteral("The divergence could not be written");
    return false;
  }
  QSaveFile file(Path);
  const std::string bytes = text.str();
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
          static_cast<qint64>(bytes.size()) ||
      !file.commit()) {
    Error = QStringLiteral("Could not write \"%1\": %2").arg(Path, file.errorString());
    return false;
  }
  return true;
}
