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

// The makers of the scenes of the other shapes (ShapeScenes.cpp).
bool MakeBowl(std::string_view parameters, std::vector<TSceneObject>& objects, std::string& error);
bool MakeHulls(std::string_view parameters, std::vector<TSceneObject>& objects, std::string& error);
bool MakeMixed(std::string_view parameters, std::vector<TSceneObject>& objects, std::string& error);
bool MakeTerrain(std::string_view parameters, std::vector<TSceneObject>& objects,
                 std::string& error);

} // namespace scenes
