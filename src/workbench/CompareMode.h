// The workbench's compare mode: one scene built in two to four worlds of the manager, "Compare 1"
// ... "Compare 4" (active), each a variant with its own engine step and changes to named objects,
// stepped in lockstep by the manager's Update (each at real time, see compare::TVariant). While it
// lasts the manager's other worlds are held (inactive) and the view shows the variants only: in
// tiles, one viewport per variant (2 x 1 or 2 x 2), or overlaid in one view, each variant in its
// own colour, the bodies that diverge most from variant 1 outlined. The first step at which a
// variant passes the tolerance is logged with the body farthest from variant 1. Ending it destroys
// the variants' worlds through the manager, with its usual messages, and lets the other worlds step
// again.
#pragma once

#include "app/FrameObservers.h"
#include "compare/Divergence.h"
#include "compare/Variant.h"
#include "workbench/CompareDrawing.h"
#include "workbench/DebugDraw.h"

#include <QtCore/QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class TNewton;
class TNewtonWorld;

struct TCompareSetup {
  QString Scene = QStringLiteral("demo");
  std::vector<compare::TVariant> Variants; // 2 ... TCompareMode::kMaxVariants
  double Tolerance = compare::kDefaultTolerance;
};

enum class TCompareView : std::uint8_t { Tiles, Overlay };

class TCompareMode final : public TFrameObserver {
public:
  static constexpr std::size_t kMinVariants = 2;
  static constexpr std::size_t kMaxVariants = 4;
  // Each variant's colour, RGB 0..1: blue, orange, green, magenta.
  static constexpr std::array<std::array<float, 3>, kMaxVariants> kColours{
      {{0.25f, 0.55f, 1.0f}, {1.0f, 0.55f, 0.1f}, {0.2f, 0.85f, 0.3f}, {0.95f, 0.3f, 0.85f}}};
  // At most this many bodies per variant are outlined: those past the tolerance, farthest first.
  static constexpr std::size_t kHighlighted = 3;

  // Builds the setup's variants in GlobalNewton. Nil, with Error saying why and nothing left
  // behind (no world made, no world held), when the setup cannot be built.
  static std::unique_ptr<TCompareMode> Start(const TCompareSetup& Setup, QString& Error);
  // Destroys the variants' worlds and releases the held ones (when the manager that held them
  // is still there).
  ~TCompareMode();
  TCompareMode(const TCompareMode&) = delete;
  TCompareMode& operator=(const TCompareMode&) = delete;

  const TCompareSetup& Setup() const { return Made; }
  // The manager that holds the variants is still GlobalNewton and every variant's world is in
  // its slot.
  bool Valid() const;
  std::size_t Count() const { return Worlds.size(); }
  // The variant's world; nil once it is gone (the manager freed).
  TNewtonWorld* World(std::size_t Variant) const;
  // The variant's index for a world, or -1 when it is none of them.
  int VariantOf(const TNewtonWorld& World) const;
  // "Variant 2 · 1/120 s · MyFirstCube.nudge=1e-09" (no-break spaces but between changes)
  QString Label(std::size_t Variant) const;

  // From the workbench's step observer, after every step of a variant's world.
  void StepTaken(const TNewtonWorld& World);
  // Takes in the steps taken since the last call and logs each variant's first crossing of the
  // tolerance once. Returns how many step records were added.
  std::size_t Collect();
  // Subscribed to the frame while it lasts: collects the steps of a frame before the next
  // frame's.
  void FrameReached(TFramePoint Point) override;
  const compare::TDivergenceTracker& Tracker() const { return *Divergence; }
  // The tracker, to be kept after the comparison ends (for its plot and export): its records
  // stay readable once the variants' worlds are gone.
  std::shared_ptr<const compare::TDivergenceTracker> SharedTracker() const { return Divergence; }
  // Logs the crossings found again under the new tolerance; false (unchanged) for a tolerance
  // that is not a finite number >= 0.
  bool SetTolerance(double Tolerance);

  TCompareView View = TCompareView::Tiles;
  // Draws the variants in the frame's place of the worlds (GL context current, the projection
  // and viewport as the renderer leaves them; they are put back), with the debug drawing the
  // switches ask for in each variant's view.
  void Draw(const TDebugDrawSwitches& Switches);

  // Writes the divergence per step and body as CSV (TDivergenceTracker::WriteCsv) to Path,
  // whole or not at all. False with Error.
  bool ExportCsv(const QString& Path, QString& Error) const;
  static bool ExportCsv(const compare::TDivergenceTracker& Tracker, const QString& Path,
                        QString& Error);

  // The bodies of the variant (2 and on) past the tolerance at its latest step, by index,
  // farthest first, at most kHighlighted.
  std::vector<int> MostDiverging(std::size_t Variant) const;

private:
  TCompareMode() = default;

  TCompareSetup Made;
  TNewton* Manager = nullptr;
  std::vector<TNewtonWorld*> Worlds;
  std::vector<std::int32_t> Indices;
  // Worlds held while the comparison lasts, with their Active flag to give back.
  struct THeld {
    TNewtonWorld* World;
    std::int32_t Index;
    std::uint8_t Active;
  };
  std::vector<THeld> Held;
  std::shared_ptr<compare::TDivergenceTracker> Divergence;
  std::array<bool, kMaxVariants> Logged{};
  TCompareDrawing Drawing;
};

static_assert(TCompareDrawing::kMaxLabels == TCompareMode::kMaxVariants);
