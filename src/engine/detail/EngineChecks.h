// The checks every engine function makes of its arguments, and the message of its ENewtonError:
// "<function>: <what>". Only the engine's own sources include this header.
#pragma once

#include "engine/NewtonImport_Types.h"
#include "engine/detail/EngineRecords.h"
#include "engine/detail/HandleTable.h"
#include "util/NumberText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace engine {

static_assert(sizeof(std::uintptr_t) == sizeof(std::uint64_t),
              "handles are 64-bit numbers carried in pointer-sized values");

inline std::string Number(double value) {
  return NumberText(value);
}

[[noreturn]] inline void Fail(const char* function, const std::string& what) {
  throw ENewtonError(std::string(function) + ": " + what);
}

template <class Handle> std::uint64_t ValueOf(const Handle* handle) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
}

// The refusal of a handle the table does not know: nil, dead, garbage or another kind. Kept out
// of line, so that the checks every engine call makes stay a few instructions.
[[noreturn, gnu::cold, gnu::noinline]] inline void
FailHandle(const char* function, const void* handle, const char* name) {
  if (handle == nullptr) {
    Fail(function, std::string(name) + " is null");
  }
  Fail(function, std::string(name) + " is not a live " + name + " handle");
}

// The record of a live handle of the kind; throws for nil, dead, garbage or another kind. Reads
// nothing through the caller's value: it is looked up in the handle table (which finds no
// record for nil: no handle is 0).
template <class Record, class Handle>
Record* CheckHandle(const char* function, const Handle* handle, HandleKind kind, const char* name) {
  auto* record = static_cast<Record*>(Handles().Find(ValueOf(handle), kind));
  if (record == nullptr) [[unlikely]] {
    FailHandle(function, handle, name);
  }
  return record;
}

inline World* CheckWorld(const char* function, PNewtonWorld world) {
  return CheckHandle<World>(function, world, HandleKind::World, "world");
}

inline Body* CheckBody(const char* function, PNewtonBody body) {
  return CheckHandle<Body>(function, body, HandleKind::Body, "body");
}

inline Collision* CheckCollision(const char* function, PNewtonCollision collision) {
  return CheckHandle<Collision>(function, collision, HandleKind::Collision, "collision");
}

inline void CheckPointer(const char* function, const char* name, const void* pointer) {
  if (pointer == nullptr) {
    Fail(function, std::string(name) + " is null");
  }
}

inline void CheckFinite(const char* function, const std::string& name, double value) {
  if (!std::isfinite(value)) {
    Fail(function, name + " is " + Number(value) + " (must be finite)");
  }
}

// A TVector3 of finite values.
inline void CheckVector(const char* function, const char* name, const double* v) {
  CheckPointer(function, name, v);
  static constexpr const char* axis[3] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(v[i])) { // the message is only built when needed: this runs every step
      CheckFinite(function, std::string(name) + " " + axis[i], v[i]);
    }
  }
}

inline void CheckNotUpdating(const char* function, const World* world) {
  if (world->Updating) {
    Fail(function, "not allowed while NewtonUpdate runs (called from a body callback)");
  }
}

inline void CheckFiniteMatrix(const char* function, const char* name, const double* m) {
  CheckPointer(function, name, m);
  for (int i = 0; i < 16; ++i) {
    if (!std::isfinite(m[i])) {
      Fail(function, std::string(name) + " element [" + std::to_string(i / 4) + "][" +
                         std::to_string(i % 4) + "] is " + Number(m[i]) + " (must be finite)");
    }
  }
}

// A placement matrix: finite, rows 0-2 an orthonormal right-handed basis (within 1e-6),
// column 3 = (0, 0, 0, 1). Anything else would be a shear, a scale or a mirror that a rigid
// body cannot take.
btTransform CheckPlacement(const char* function, const char* name, const double* m);

} // namespace engine
