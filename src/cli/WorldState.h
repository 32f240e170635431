// What the runner measures of a world after a step: the state hash over every body's matrix,
// the energy, the bodies awake, the contacts and the deepest penetration of the floor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TNewtonObject;
class TNewtonWorld;

namespace cli {

struct TStateMeasure {
  int Awake = 0;
  int Contacts = 0;
  // Kinetic: ½·m·v² plus ½·Σ Iᵢ·(ω·axisᵢ)² about the body's principal axes. Potential: −m·(g·p)
  // with each object's own gravity g (m·9.8·y for the scenes' cubes).
  double Kinetic = 0.0;
  double Potential = 0.0;
  // How far the lowest corner of any dynamic box is below the top of the scenes' floor
  // (y = -0.75); 0 when none is. Boxes sinking into each other are not measured.
  double Penetration = 0.0;
};

// The bodies of a world in creation order (the world's object slots of a freshly built scene,
// those that have a body), read step by step.
class TWorldState {
public:
  explicit TWorldState(TNewtonWorld& source);

  const std::vector<std::string>& Names() const { return BodyNames; }
  std::size_t BodyCount() const { return Objects.size(); }
  // Reads every body's matrix from the engine (16 doubles each) and returns their XXH3 64-bit
  // hash, 128 bytes per body in creation order.
  std::uint64_t ReadMatrices();
  // The matrices last read.
  const std::vector<double>& Matrices() const { return LastMatrices; }
  int Awake() const;
  TStateMeasure Measure() const;
  // The object's index among the bodies; -1 when no body has that name.
  int Find(const std::string& name) const;

private:
  TNewtonWorld& World;
  std::vector<TNewtonObject*> Objects;
  std::vector<std::string> BodyNames;
  std::vector<double> LastMatrices;
};

} // namespace cli
