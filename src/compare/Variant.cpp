// Change lists of scene variants: reading, writing and applying them.
#include "compare/Variant.h"
#include "util/NumberText.h"

#include "util/Utf16Text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

namespace compare {
namespace {

// Converts change-list text into a list of TObjectChange, writes such a list back as text and
// applies one to a scene. ParseChanges cuts the text into items, reads their values through
// ParseNumbers and ParseNumber, and merges items of the same object into one entry. ApplyChanges
// checks values again through ValueError, since a list may be built in code without passing the
// parser. Failures come back as false or std::nullopt with a one-line message where the function
// takes an error string. Nothing is kept between calls.
constexpr std::string_view kBlanks = " \t\r\n";

// The result is a view into the caller's characters, so it must not outlive them. Text of blanks
// alone gives an empty view.
std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) {
    return {};
  }
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// Changes only ASCII letters, whatever the locale; the bytes of multi-byte UTF-8 characters pass
// through as they are.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lower;
}

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// One number of a value, with surrounding blanks; a leading '+' is allowed.
bool ParseNumber(std::string_view text, double& value, std::string& why) {
  const std::string_view trimmed = Trim(text);
  std::string_view digits = trimmed;
  // std::from_chars refuses a leading '+', so one is dropped here. The test of the next character
  // keeps "+-5" and "++5" invalid: without it "+-5" would read as -5.
  if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-' && digits[1] != '+') {
    digits.remove_prefix(1);
  }
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // This test comes before the range test, so "1e999x" is reported as not a number, while "1e999",
  // which is consumed whole, goes on to the next message.
  if (digits.empty() || ec == std::errc::invalid_argument || end != digits.data() + digits.size()) {
    why = Quoted(trimmed) + " is not a number";
    return false;
  }
  // std::from_chars accepts "inf" and "nan" without an error code, so isfinite is needed to refuse
  // them.
  if (ec == std::errc::result_out_of_range || !std::isfinite(value)) {
    why = Quoted(trimmed) + " is not a finite number";
    return false;
  }
  return true;
}

// The value's numbers, comma-separated: one, or three when `three` is allowed.
bool ParseNumbers(std::string_view text, bool threeAllowed, std::array<double, 3>& values,
                  std::size_t& count, std::string& why) {
  count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view part = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Checked before the next part is parsed, so a fourth part can't write past the end of values.
    if (count == 3) {
      why = "expected one value or three";
      return false;
    }
    if (!ParseNumber(part, values[count], why)) {
      return false;
    }
    ++count;
    if (comma == std::string_view::npos) {
      break;
    }
    start = comma + 1;
  }
  // Two values are refused for every key. An empty part, as in "1,,2" or "1,", has already failed
  // in ParseNumber.
  if (count == 1 || (count == 3 && threeAllowed)) {
    return true;
  }
  why = threeAllowed ? "expected one value or three" : "expected one value";
  return false;
}

std::string Numbers(const TVector3& v, bool allEqualAsOne) {
  // Uses the short form only where ParseChanges expands it to the same vector: a size of 2,2,2
  // becomes "2", and a nudge of 0.5,0,0 becomes "0.5".
  if (allEqualAsOne ? (v.x == v.y && v.x == v.z) : (v.y == 0.0 && v.z == 0.0)) {
    return NumberText(v.x);
  }
  return NumberText(v.x) + "," + NumberText(v.y) + "," + NumberText(v.z);
}

bool Finite(const TVector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// What is wrong with a change's values (empty: nothing), for changes made without ParseChanges.
std::string ValueError(const TObjectChange& change) {
  const std::string name = Quoted(change.Object);
  if (change.Mass && !(std::isfinite(*change.Mass) && *change.Mass >= 0.0)) {
    return name + ": the mass " + NumberText(*change.Mass) + " is not a finite number >= 0";
  }
  if (change.Size && !(Finite(*change.Size) && change.Size->x > 0.0 && change.Size->y > 0.0 &&
                       change.Size->z > 0.0)) {
    return name + ": the size " + Numbers(*change.Size, true) + " is not finite and > 0";
  }
  if (!Finite(change.Nudge)) {
    return name + ": the nudge " + Numbers(change.Nudge, false) + " is not finite";
  }
  return {};
}

} // namespace

std::optional<double> ParseFinite(std::string_view text) {
  double value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // std::from_chars stops quietly at the first character it can't use, so the end pointer is
  // compared with the end of the text; otherwise "0.5x" would pass as 0.5.
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> ParseStepTime(std::string_view text) {
  text = Trim(text);
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    return ParseFinite(text);
  }
  const std::optional<double> over = ParseFinite(text.substr(0, slash));
  const std::optional<double> under = ParseFinite(text.substr(slash + 1));
  // Two finite numbers can still have an infinite quotient, such as 1e300/1e-300. A second slash
  // fails too: in "1/2/3" the part under the first slash is "2/3", which isn't a number.
  if (!over || !under || *under == 0.0 || !std::isfinite(*over / *under)) {
    return std::nullopt;
  }
  return *over / *under;
}

std::optional<std::vector<TObjectChange>> ParseChanges(std::string_view text, std::string& error) {
  std::vector<TObjectChange> changes;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t semicolon = text.find(';', start);
    const std::string_view item = Trim(text.substr(
        start, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - start));
    // Moves on before any continue, so empty items can't loop forever. After the last item, start
    // becomes size + 1 and ends the loop; a trailing ';' leaves start equal to size, which gives
    // one more, empty, item.
    start = semicolon == std::string_view::npos ? text.size() + 1 : semicolon + 1;
    if (item.empty()) {
      continue;
    }
    const auto fail = [&](const std::string& why) -> std::optional<std::vector<TObjectChange>> {
      error = Quoted(item) + ": " + why;
      return std::nullopt;
    };
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      return fail("expected NAME.KEY=VALUE");
    }
    const std::string_view target = item.substr(0, equals);
    // Searches only the part before '=', so a decimal point in the value doesn't count.
    // "Arm.Left.mass=2" gives the name "Arm.Left" and the key "mass".
    const std::size_t dot = target.rfind('.');
    if (dot == std::string_view::npos) {
      return fail("expected NAME.KEY=VALUE");
    }
    const std::string_view name = Trim(target.substr(0, dot));
    const std::string_view keyText = Trim(target.substr(dot + 1));
    const std::string_view value = item.substr(equals + 1);
    if (name.empty()) {
      return fail("no object name before \".\"");
    }
    const std::string key = Lower(keyText);
    if (key != "mass" && key != "size" && key != "nudge") {
      return fail("unknown key " + Quoted(keyText) + " (mass, size or nudge)");
    }
    std::array<double, 3> numbers{};
    std::size_t count = 0;
    std::string why;
    if (!ParseNumbers(value, key != "mass", numbers, count, why)) {
      return fail(why);
    }
    // A single number means a cube for size (2 gives 2,2,2) but a shift along x for nudge (0.5
    // gives 0.5,0,0). For mass the vector is built but not used.
    const TVector3 vector = count == 3
                                ? Vector3(numbers[0], numbers[1], numbers[2])
                                : (key == "size" ? Vector3(numbers[0], numbers[0], numbers[0])
                                                 : Vector3(numbers[0], 0.0, 0.0));
    if (key == "mass" && numbers[0] < 0.0) {
      return fail("the mass must be >= 0 (0 makes the object static)");
    }
    if (key == "size" && !(vector.x > 0.0 && vector.y > 0.0 && vector.z > 0.0)) {
      return fail("every edge of the size must be > 0");
    }
    auto found = std::find_if(changes.begin(), changes.end(),
                              [&](const TObjectChange& c) { return c.Object == name; });
    if (found == changes.end()) {
      changes.push_back(TObjectChange{std::string(name), std::nullopt, std::nullopt, {0, 0, 0}});
      // push_back may reallocate the vector and invalidate found, so it is set again to the new
      // last entry.
      found = changes.end() - 1;
    }
    if (key == "mass") {
      found->Mass = numbers[0];
    } else if (key == "size") {
      found->Size = vector;
    } else {
      const TVector3 sum = AddVectors(found->Nudge, vector);
      // Each nudge is finite by itself, but the sum may overflow: 1e308 twice exceeds the range of
      // a double.
      if (!Finite(sum)) {
        return fail("the nudges of " + Quoted(name) + " add up to more than a finite number");
      }
      found->Nudge = sum;
    }
  }
  error.clear();
  return changes;
}

std::string ChangesText(std::span<const TObjectChange> changes) {
  std::string text;
  const auto item = [&](const std::string& name, const char* key, const std::string& value) {
    text += (text.empty() ? "" : "; ") + name + "." + key + "=" + value;
  };
  for (const TObjectChange& change : changes) {
    if (change.Mass) {
      item(change.Object, "mass", NumberText(*change.Mass));
    }
    if (change.Size) {
      item(change.Object, "size", Numbers(*change.Size, true));
    }
    const bool moved = change.Nudge.x != 0.0 || change.Nudge.y != 0.0 || change.Nudge.z != 0.0;
    // An entry that changes nothing is written as "NAME.nudge=0", so that its object is still in
    // the list when the text is read back.
    if (moved || (!change.Mass && !change.Size)) {
      item(change.Object, "nudge", Numbers(change.Nudge, false));
    }
  }
  return text;
}

bool ApplyChanges(scenes::TScene& scene, std::span<const TObjectChange> changes,
                  std::string& error) {
  // Converted once and kept parallel to scene.Objects: names[i] belongs to Objects[i] in both
  // loops below, so objects must not be added, removed or reordered between them.
  std::vector<std::string> names;
  names.reserve(scene.Objects.size());
  for (const scenes::TSceneObject& object : scene.Objects) {
    names.push_back(NarrowMessage(object.Name.c_str()));
  }
  for (const TObjectChange& change : changes) {
    if (std::find(names.begin(), names.end(), change.Object) == names.end()) {
      error = "no object named " + Quoted(change.Object) + " in the scene " + Quoted(scene.Text);
      return false;
    }
    if (std::string why = ValueError(change); !why.empty()) {
      error = std::move(why);
      return false;
    }
  }
  // Every change is valid: nothing below can fail, so the scene changes whole or not at all.
  for (const TObjectChange& change : changes) {
    // Runs through all objects without stopping at a match, because several may share the name. If
    // the list names an object twice, the later mass or size wins and the nudges add up, as in a
    // merged list.
    for (std::size_t i = 0; i < scene.Objects.size(); ++i) {
      if (names[i] != change.Object) {
        continue;
      }
      scenes::TSceneObject& object = scene.Objects[i];
      if (change.Mass) {
        object.Mass = *change.Mass;
      }
      if (change.Size) {
        object.Size = *change.Size;
      }
      object.Position = AddVectors(object.Position, change.Nudge);
    }
  }
  error.clear();
  return true;
}

std::string ObjectNames(const scenes::TScene& scene) {
  constexpr std::size_t kListed = 6;
  std::string names;
  for (std::size_t i = 0; i < scene.Objects.size() && i < kListed; ++i) {
    names += (i == 0 ? "" : ", ") + NarrowMessage(scene.Objects[i].Name.c_str());
  }
  // With seven objects this gives six names and then ", ..."; with exactly six nothing is
  // appended, and an empty scene gives an empty string.
  return names + (scene.Objects.size() > kListed ? ", ..." : "");
}

std::string NoObjectNamed(const scenes::TScene& scene, const std::string& name) {
  return "the scene \"" + scene.Text + "\" has no object named \"" + name +
         "\" (its objects: " + ObjectNames(scene) + ")";
}

} // namespace compare
