/*
 * Builds one world per variant of a scene and reports how far bodies drift from variant 1. Start
 * checks the setup before making any world, then builds the worlds, hands them to the divergence
 * tracker and pauses the others. While they run, StepTaken passes steps to the tracker, and
 * Collect, called before physics and before drawing, gathers the results and logs crossings of the
 * tolerance. The manager can lose a world at any time, so stored pointers are compared with its
 * own before use. The destructor removes the variants' worlds and gives the paused ones their
 * former state.
 */
#include "workbench/CompareMode.h"

#include "physics/Newton_Main.h"
#include "scenes/SceneLibrary.h"
#include "util/FeedBack_Unit.h"
#include "util/Utf16Text.h"
#include "workbench/DebugDraw.h"
#include "workbench/Report.h"

#include <QtCore/QSaveFile>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <sstream>
#include <string>

namespace {

// A whole number of steps per second reads as a fraction, "1/120 s", and other lengths as a
// decimal, "0.3 s". The tolerance absorbs the rounding of the division; Step must not be zero,
// which Start's range check ensures.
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
  // NaN is not less than 0, so the second test alone would let it through.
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
    // Written as a negated range so that a NaN step, which fails both comparisons, is refused too.
    if (!(variant.Step >= 1e-4 && variant.Step <= 1.0)) {
      Error = QStringLiteral("Variant %1: the step must be from 0.0001 to 1 s").arg(k + 1);
      return nullptr;
    }
    for (const compare::TObjectChange& change : variant.Changes) {
      if (std::none_of(scene->Objects.begin(), scene->Objects.end(), [&](const auto& object) {
            return NarrowMessage(object.Name.c_str()) == change.Object;
          })) {
        Error = QStringLiteral("Variant %1: %2")
                    .arg(k + 1)
                    .arg(QString::fromStdString(compare::NoObjectNamed(*scene, change.Object)));
        return nullptr;
      }
    }
    // Each variant changes its own copy, so changes do not carry over from one variant to the
    // next.
    scenes::TScene changed = *scene;
    if (!compare::ApplyChanges(changed, variant.Changes, error)) {
      Error = QStringLiteral("Variant %1: %2").arg(k + 1).arg(QString::fromStdString(error));
      return nullptr;
    }
    built.push_back(std::move(changed));
  }
  // All names are tested before the first world is made, so a clash leaves nothing to undo.
  for (std::size_t k = 0; k < count; ++k) {
    const std::u16string name = u"Compare " + QString::number(k + 1).toStdU16String();
    if (GlobalNewton->FindWorld(name.c_str()) != nullptr) {
      Error = QStringLiteral("A world named \"%1\" exists already")
                  .arg(QString::fromStdU16String(name));
      return nullptr;
    }
  }

  // From here on every early return destroys the mode, whose destructor removes the worlds listed
  // so far. Made and Manager are set first because that destructor needs the manager.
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
      // Listed before the scene is built, so a failure in BuildScene still finds the world in the
      // destructor. The index is kept beside the pointer so that later checks can ask the manager
      // for the world and compare addresses, without following a pointer that may be stale.
      mode->Worlds.push_back(world);
      mode->Indices.push_back(world->Index);
      // Steps of the variant's length, one per that much real time: the variant runs at real
      // time, and all are compared at equal simulated time.
      world->EngineStepLength = Setup.Variants[k].Step;
      world->StepTime = Setup.Variants[k].Step;
      const std::size_t made = scenes::BuildScene(built[k], *world);
      // A partly built variant is refused, since its missing objects would have no counterpart to
      // compare with.
      if (made != built[k].Objects.size()) {
        Error = QStringLiteral("Variant %1: %2 of the scene's %3 objects were made (see the log)")
                    .arg(k + 1)
                    .arg(made)
                    .arg(built[k].Objects.size());
        return nullptr;
      }
    }
    mode->Divergence = std::make_shared<compare::TDivergenceTracker>(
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
      // Keeps the former Active value, so a world that was already paused stays paused afterwards.
      // This comes after every step that can return an error, so a refused setup leaves the other
      // worlds running.
      mode->Held.push_back({world, world->Index, world->Active});
      world->Active = 0;
    }
  }
  return mode;
}

TCompareMode::~TCompareMode() {
  // The tracker was given the worlds, so it goes before they are destroyed.
  Divergence.reset();
  if (Manager == nullptr || Manager != GlobalNewton) {
    return; // the manager went, and its worlds with it
  }
  for (std::size_t k = 0; k < Worlds.size(); ++k) {
    if (Manager->GetWorld(static_cast<std::uint32_t>(Indices[k])) == Worlds[k]) {
      // An exception leaving a destructor would end the program; caught here, it is logged and the
      // remaining worlds are still handled.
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
    // A held world may have been removed during the comparison; its state is restored only where
    // the index still yields the same pointer.
    if (Manager->GetWorld(static_cast<std::uint32_t>(held.Index)) == held.World) {
      held.World->Active = held.Active;
    }
  }
}

// One missing or replaced world makes the whole comparison invalid, because Collect and Draw work
// on the variants together.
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

// Judges this one variant, where Valid judges them all; the drawing code skips a variant whose
// world comes back null.
TNewtonWorld* TCompareMode::World(std::size_t Variant) const {
  if (Variant >= Worlds.size() || Manager == nullptr || Manager != GlobalNewton ||
      Manager->GetWorld(static_cast<std::uint32_t>(Indices[Variant])) != Worlds[Variant]) {
    return nullptr;
  }
  return Worlds[Variant];
}

// Compares addresses only and never follows a stored pointer. The -1 for a world outside the
// comparison tells Start which worlds to pause and StepTaken which steps to ignore.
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
  // No-break spaces hold "Variant 2 ·" and "1/120 s ·" together where a tile's label breaks
  // into lines (at the blanks between the changes).
  const QChar glue(0x00A0);
  // The first arg fills both %1 places with the no-break space, the second puts in the number:
  // "Variant 2 · 1/120 s", with an ordinary blank only after the dot.
  QString text = QStringLiteral("Variant%1%2%1·").arg(glue).arg(Variant + 1) + QLatin1Char(' ') +
                 StepText(variant.Step).replace(QLatin1Char(' '), glue);
  const std::string changes = compare::ChangesText(variant.Changes);
  if (!changes.empty()) {
    text += glue + QStringLiteral("· ") + QString::fromStdString(changes);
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
    // One report per variant is enough; SetTolerance clears the flags so that a new limit can be
    // reported.
    if (Logged[k]) {
      continue;
    }
    const std::optional<compare::TCrossing> crossing = Divergence->FirstPast(k);
    if (!crossing) {
      continue;
    }
    Logged[k] = true;
    const std::vector<std::string>& names = Divergence->BodyNames();
    // A crossing whose body index lies outside the names is shown as "?" instead of reading past
    // the list.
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
  if (Point == TFramePoint::BeforePhysics) {
    Collect(); // steps of a frame that was not drawn
  }
}

bool TCompareMode::SetTolerance(double Tolerance) {
  // The tracker decides first: when it refuses the value, Made.Tolerance and the Logged flags stay
  // as they were, so both keep using the same limit.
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
    // A NaN distance fails this test and is left out, which also keeps the sort's comparison
    // consistent.
    if (latest[b].Distance > Made.Tolerance) {
      bodies.push_back(static_cast<int>(b));
    }
  }
  // Only the places that are kept need sorting: the farthest bodies come first, in descending
  // order, and resize drops the rest. With fewer than kHighlighted past the tolerance, all of them
  // stay.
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
  Drawing.Draw(*this, Switches);
}

bool TCompareMode::ExportCsv(const QString& Path, QString& Error) const {
  if (Divergence == nullptr) {
    Error = QStringLiteral("Nothing to export");
    return false;
  }
  return ExportCsv(*Divergence, Path, Error);
}

bool TCompareMode::ExportCsv(const compare::TDivergenceTracker& Tracker, const QString& Path,
                             QString& Error) {
  std::ostringstream text;
  // The whole text is made in memory first, so a failure here leaves the file at Path untouched.
  if (!Tracker.WriteCsv(text)) {
    Error = QStringLiteral("The divergence could not be written");
    return false;
  }
  // QSaveFile writes to a temporary file and replaces Path only in commit, so a failed or short
  // write leaves an existing file as it was.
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
