// What the scene library's makers share: the floor, the gravity, reading a count, and numbers
// from a seed. Only the scene library's own sources include this header.
#pragma once

#include "scenes/SceneLibrary.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace scenes {

inline constexpr TVector3 kGravity{0.0, -9.8, 0.0};

// The demo's floor: a static 10,000,000 x 0.5 x 10,000,000 box at y = -1.
inline TSceneObject Floor(const char16_t* name) {
  return {u"NewtonCube",           name,
          Vector3(0.0, 0.0, 0.0),  Vector3(10000000.0, 0.5, 10000000.0),
          Vector3(0.0, -1.0, 0.0), 0.0};
}

// A whole number from Min to Max written with digits only.
inline bool ParseCount(std::string_view text, std::uint64_t min, std::uint64_t max,
                       const char* what, std::uint64_t& parsed, std::string& error) {
  std::uint64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  const bool digitsOnly = !text.empty() && std::all_of(text.begin(), text.end(),
                                                       [](char c) { return c >= '0' && c <= '9'; });
  if (!digitsOnly || result.ptr != text.data() + text.size() || result.ec != std::errc() ||
      value < min || value > max) {
    error = std::string(what) + " must be a whole number from " + std::to_string(min) + " to " +
            std::to_string(max) + ", not \"" + std::string(text) + "\"";
    return false;
  }
  parsed = value;
  return true;
}

// Numbers from std::mt19937, whose output is fixed by the C++ standard for every seed; the
// mappings below are this file's own, so a seed gives the same scene with any library.
class TSeededNumbers {
public:
  explicit TSeededNumbers(std::uint32_t seed) : Engine(seed) {}
  // Lo + (Hi - Lo) * u, u = one 32-bit output / 2^32 (in [0, 1)).
  double Uniform(double lo, double hi) {
    return lo + (hi - lo) * (static_cast<double>(Engine()) / 4294967296.0);
  }
  // An integer in [0, N): one 32-bit output times N, shifted right by 32.
  std::uint64_t Below(std::uint64_t n) { return (static_cast<std::uint64_t>(Engine()) * n) >> 32; }

private:
  std::mt19937 Engine;
};

// "N[:SEED]": a count from min to max and a seed (default 1).
inline bool ParseCountAndSeed(std::string_view parameters, std::uint64_t min, std::uint64_t max,
                              std::uint64_t& count, std::uint64_t& seed, std::string& error) {
  const std::size_t colon = parameters.find(':');
  seed = 1;
  return ParseCount(parameters.substr(0, colon), min, max, "N", count, error) &&
         (colon == std::string_view::npos ||
          ParseCount(parameters.substr(colon + 1), 0, 4294967295u, "SEED", seed, error));
}

// "Cube7" and the like: the kind and the number.
inline std::u16string NumberedName(const char16_t* kind, std::size_t number) {
  const std::string digits = std::to_string(number);
  std::u16string name = kind;
  name.append(digits.begin(), digits.end());
  return name;
}

// Where the bodies of a seeded scene start: cells of 10 x 10 per layer, Cell units wide, centred
// on x = z = 0, layers from Height up, taken in a seeded order (a Fisher-Yates shuffle of all the
// layers' cells) and each place jittered by up to Jitter along every axis.
class TGrid {
public:
  TGrid(std::uint64_t count, double cell, double height, double jitter, TSeededNumbers& numbers)
      : Cell(cell), Height(height), Jitter(jitter), Numbers(numbers) {
    const std::uint64_t layers = (count + 99) / 100;
    Cells.resize(layers * 100);
    for (std::size_t i = 0; i < Cells.size(); ++i) {
      Cells[i] = static_cast<std::uint32_t>(i);
    }
    for (std::size_t i = Cells.size() - 1; i > 0; --i) {
      std::swap(Cells[i], Cells[Numbers.Below(i + 1)]);
    }
  }

  // The i-th body's place; draws its jitter from the numbers now.
  TVector3 Place(std::size_t i) {
    const std::uint32_t cell = Cells[i];
    const double dx = Numbers.Uniform(-Jitter, Jitter);
    const double dy = Numbers.Uniform(-Jitter, Jitter);
    const double dz = Numbers.Uniform(-Jitter, Jitter);
    return Vector3((static_cast<double>(cell % 10) - 4.5) * Cell + dx,
                   Height + static_cast<double>(cell / 100) * Cell + dy,
                   (static_cast<double>((cell / 10) % 10) - 4.5) * Cell + dz);
  }

private:
  double Cell;
  double Height;
  double Jitter;
  TSeededNumbers& Numbers;
  std::vector<std::uint32_t> Cells;
};

// A scene of N bodies from seeded places: reads "N[:SEED]" (N from 1 to max), adds `ground` (a
// static object, if any), then add(i, numbers, grid) for each body in turn, which draws what it
// needs and places the body, and the demo's floor last.
template <class Add>
bool MakeSeeded(std::string_view parameters, std::uint64_t max, double cell, double height,
                double jitter, const TSceneObject* ground, std::vector<TSceneObject>& objects,
                std::string& error, Add add) {
  std::uint64_t count = 0, seed = 1;
  if (!ParseCountAndSeed(parameters, 1, max, count, seed, error)) {
    return false;
  }
  if (ground != nullptr) {
    objects.push_back(*ground);
  }
  TSeededNumbers numbers(static_cast<std::uint32_t>(seed));
  TGrid grid(count, cell, height, jitter, numbers);
  for (std::uint64_t i = 0; i < count; ++i) {
    add(static_cast<std::size_t>(i), numbers, grid);
  }
  objects.push_back(Floor(u"Floor"));
  return true;
}

// The makers of the scenes of the other shapes (ShapeScenes.cpp).
bool MakeBowl(std::string_view parameters, std::vector<TSceneObject>& objects, std::string& error);
bool MakeHulls(std::string_view parameters, std::vector<TSceneObject>& objects, std::string& error);
bool MakeMixed(std::string_view parameters, std::vector<TSceneObject>& objects, std::string& error);
bool MakeTerrain(std::string_view parameters, std::vector<TSceneObject>& objects,
                 std::string& error);

// The makers of the scenes of joints (JointScenes.cpp).
bool MakeChain(std::string_view parameters, TScene& scene, std::string& error);
bool MakeBridge(std::string_view parameters, TScene& scene, std::string& error);
bool MakePendulum(std::string_view parameters, TScene& scene, std::string& error);
bool MakeRagdolls(std::string_view parameters, TScene& scene, std::string& error);
bool MakeCar(std::string_view parameters, TScene& scene, std::string& error);

} // namespace scenes
