// Measuring a world through the framework's objects and the engine's read functions.
#include "cli/WorldState.h"

#include "engine/NewtonImport.h"
#include "engine/NewtonShapes.h"
#include "engine/NewtonStats.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "scenes/SceneLibrary.h"
#include "util/Utf16Text.h"

#include <xxhash.h>

#include <algorithm>
#include <cmath>

namespace cli {

// Picks out the slots that hold an object with a body once, then measures those bodies step by
// step. Objects, BodyNames and LastMatrices share one index, so body i's matrix begins at i * 16.
// Measure takes positions and axes from LastMatrices but velocities from the engine, so
// ReadMatrices must run first after a step, or the energies mix two states. The object pointers
// are kept, so the objects must outlive the measuring.
TWorldState::TWorldState(TNewtonWorld& source) : World(source) {
  for (std::size_t slot = 0; slot < source.ObjectCount(); ++slot) {
    TNewtonObject* object = source.GetObject(slot);
    if (object != nullptr && object->FBody != nullptr) {
      Objects.push_back(object);
      BodyNames.push_back(NarrowMessage(object->FName.c_str()));
    }
  }
  LastMatrices.resize(Objects.size() * 16);
}

std::uint64_t TWorldState::ReadMatrices() {
  for (std::size_t i = 0; i < Objects.size(); ++i) {
    NewtonBodyGetMatrix(Objects[i]->FBody, &LastMatrices[i * 16]);
  }
  // The hash covers raw bytes, so even 0.0 against -0.0 changes it.
  return XXH3_64bits(LastMatrices.data(), LastMatrices.size() * sizeof(double));
}

int TWorldState::Awake() const {
  int awake = 0;
  for (const TNewtonObject* object : Objects) {
    awake += ext::NewtonBodyGetAwake(object->FBody);
  }
  return awake;
}

TStateMeasure TWorldState::Measure() const {
  TStateMeasure measure;
  measure.Awake = Awake();
  if (World.EngineWorld != nullptr) {
    measure.Contacts = ext::NewtonWorldGetContactCount(World.EngineWorld);
  }
  for (std::size_t i = 0; i < Objects.size(); ++i) {
    const TNewtonObject* object = Objects[i];
    double mass = 0.0, inertia[3] = {0.0, 0.0, 0.0};
    NewtonBodyGetMassMatrix(object->FBody, &mass, &inertia[0], &inertia[1], &inertia[2]);
    if (mass == 0.0) {
      continue; // static: no motion, and its height is no store of energy
    }
    const double* m = &LastMatrices[i * 16];
    double v[3], w[3];
    ext::NewtonBodyGetVelocity(object->FBody, v);
    ext::NewtonBodyGetOmega(object->FBody, w);
    measure.Kinetic += 0.5 * mass * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    double lowest = m[13];
    const double size[3] = {object->FSize.x, object->FSize.y, object->FSize.z};
    for (int axis = 0; axis < 3; ++axis) {
      const double* row = m + axis * 4; // the body's axis in world coordinates
      const double about = w[0] * row[0] + w[1] * row[1] + w[2] * row[2];
      measure.Kinetic += 0.5 * inertia[axis] * about * about;
      // Each body axis lowers the corner by its y component times half the size: a unit cube
      // turned 45 degrees about z reaches 2 * 0.707 * 0.5 = 0.707 below its centre.
      lowest -= std::abs(row[1]) * size[axis] / 2.0;
    }
    const TVector3& g = object->FGravity;
    // Gravity (0, -9.8, 0), mass 2 and height 3 add 58.8.
    measure.Potential -= mass * (g.x * m[12] + g.y * m[13] + g.z * m[14]);
    // A box's corners are its lowest points; other shapes' sizes are only their bounds.
    if (ext::NewtonCollisionGetKind(NewtonBodyGetCollision(object->FBody)) ==
        ext::NewtonShapeKind::Box) {
      // Starting from 0, the maximum ignores boxes above the floor; a lowest corner at -0.76 gives
      // 0.01.
      measure.Penetration = std::max(measure.Penetration, scenes::kFloorTop - lowest);
    }
  }
  return measure;
}

int TWorldState::Find(const std::string& name) const {
  // When names repeat, the first body in creation order is found.
  const auto found = std::find(BodyNames.begin(), BodyNames.end(), name);
  return found == BodyNames.end() ? -1 : static_cast<int>(found - BodyNames.begin());
}

} // namespace cli
