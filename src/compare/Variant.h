// Variants of a scene: the same scene built in several worlds, each with its own step and its
// own changes to named objects (mass, size, a nudge of the starting position). The workbench's
// compare mode and testapp-run's worlds are built from these.
//
// A change list is written as items separated by ';', each "NAME.KEY=VALUE":
//   NAME.mass=M          the object's mass (finite, >= 0; 0 makes it static)
//   NAME.size=S          all three edges S, or NAME.size=X,Y,Z (finite, > 0)
//   NAME.nudge=DX        adds DX to the starting x, or NAME.nudge=DX,DY,DZ (finite)
// e.g. "MyFirstCube.nudge=1e-9; MySecondCube.mass=20". NAME is everything before the last '.'
// of the item's part before '=', with surrounding blanks removed; KEY is one of the three, in
// any case. Several items may name the same object: sizes and masses replace, nudges add up.
// Empty text (or only blanks and ';') is an empty list.
#pragma once

#include "scenes/SceneLibrary.h"
#include "util/Maths3D.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class TNewton;
class TNewtonWorld;

namespace compare {

struct TObjectChange {
  std::string Object; // the object's name, UTF-8
  std::optional<double> Mass;
  std::optional<TVector3> Size;
  TVector3 Nudge{0.0, 0.0, 0.0};
};

struct TVariant {
  // The variant's engine step, in seconds of simulated time. Its world takes steps of this
  // length (EngineStepLength) once per this much real time (StepTime), so every variant runs at
  // real time and a finer step is a finer step of the same simulation.
  double Step = 1.0 / 60.0;
  std::vector<TObjectChange> Changes;
};

// The text as one finite number, all of it (std::from_chars's form: no blanks, no leading '+');
// std::nullopt otherwise.
std::optional<double> ParseFinite(std::string_view text);

// A step time written as a decimal number or a fraction ("0.005", "1/120", blanks around it
// ignored); std::nullopt when the text is neither or the value is not finite. The range is the
// caller's to check.
std::optional<double> ParseStepTime(std::string_view text);

// The change list a text describes, one change per object in the order first named (items of
// the same object merged as above); std::nullopt with one line in error naming the item that
// is wrong and why. Numbers are read with std::from_chars (a leading '+' allowed); infinities
// and NaN are refused.
std::optional<std::vector<TObjectChange>> ParseChanges(std::string_view text, std::string& error);

// The text ParseChanges reads back as the same list ("" for none); numbers in the shortest form
// that reads back exactly. A list that names an object twice reads back merged; a name with
// ';' or '=' in it, or with blanks around it, cannot be written.
std::string ChangesText(std::span<const TObjectChange> changes);

// Applies the changes to the scene's objects (matched by name; every object of that name).
// False, with the scene unchanged and one line in error, when a change names no object of the
// scene or has a value ParseChanges would refuse (for lists made in code).
bool ApplyChanges(scenes::TScene& scene, std::span<const TObjectChange> changes,
                  std::string& error);

// The names of the scene's objects for a message: the first six, separated by ", ", and ", ..."
// when there are more.
std::string ObjectNames(const scenes::TScene& scene);

// "the scene "demo" has no object named "Nobody" (its objects: MyFirstCube, MySecondCube,
// MyFloor)": what the runner and the workbench say of a change or nudge that names no object.
std::string NoObjectNamed(const scenes::TScene& scene, const std::string& name);

} // namespace compare
