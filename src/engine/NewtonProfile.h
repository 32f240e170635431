// Extension of the engine layer, not one of the 20 functions the framework calls (those are all
// in NewtonImport.h, at global scope). Its functions and types are named like the 20 and live in
// the namespace ext, so every call site shows which is which.
//
// Where a world's step spends its time: once profiling is switched on for a world, every
// NewtonUpdate of it records how long each phase of its step took (steady_clock), for the
// runner's --profile and --trace and the workbench's stage plot. NewtonUpdate runs exactly one
// engine step (Bullet's variable step of the given length), so the record of the last step is the
// record of the last NewtonUpdate. Off, the default, a step times nothing and records nothing.
//
// Like the functions of NewtonImport.h, each throws ENewtonError for a null pointer, a value out
// of range or a handle that is not a live world handle (message "<function>: world is not a live
// world handle", "<function>: world is null") and then changes nothing. Each may be called from
// the callbacks of a NewtonUpdate or query of the world (see NewtonWorldSetProfiling for what
// switching does then). None allocates.
#pragma once

#include "engine/NewtonImport_Types.h"

#include <cstdint>

namespace ext {

// The phases of a step. Each is the sum of every piece of the step that does its work:
//   - BroadPhase: the bodies' bounds brought up to date and the pairs whose bounds overlap
//     found (Bullet's dynamic-tree broadphase);
//   - NarrowPhase: the contact points of those pairs, and the contacts predicted for fast
//     bodies before they move (continuous collision);
//   - Solver: the islands of touching or joined bodies, and the contact and joint constraints
//     solved for each (the layer's contact solver);
//   - Integration: damping and the predicted motion, the new placements (fast bodies swept
//     along their path), and every body's sleep timer;
//   - Callbacks: the passes over the awake bodies that call the framework: the force-and-torque
//     callbacks (with the extra forces added after them) before the step, the transform
//     callbacks (and the freezing of bodies that left the world box) after it;
//   - Other: everything else from the start of NewtonUpdate's work to its end: new bodies and
//     joints handed to Bullet, Bullet's own bookkeeping between the phases, forces cleared,
//     joints checked for breaking. A few microseconds per step.
// The phases share out the step's whole time: their sum is TotalNs, to the nanosecond.
enum class NewtonStepPhase : int {
  BroadPhase,
  NarrowPhase,
  Solver,
  Integration,
  Callbacks,
  Other,
};
inline constexpr int kNewtonStepPhaseCount = 6;

// A phase's name for reports and columns: "broad_phase", "narrow_phase", "solver",
// "integration", "callbacks", "other". Throws for a value that is not a phase.
const char* NewtonStepPhaseName(NewtonStepPhase phase);

// The times of one step.
struct NewtonStepProfile {
  // The steps recorded since profiling was last switched on, this one included (from 1).
  std::uint64_t Step = 0;
  // When the step began, as std::chrono::steady_clock's time since its epoch, in nanoseconds.
  std::int64_t StartNs = 0;
  // From the start of NewtonUpdate's work (after its checks) to its end, callbacks included.
  std::int64_t TotalNs = 0;
  // By NewtonStepPhase; every one >= 0, and they add up to TotalNs.
  std::int64_t PhaseNs[kNewtonStepPhaseCount] = {};
};

// Switches profiling of the world's steps on (1) or off (0); any other value is refused. A step
// is recorded when profiling is on both as it starts and as it ends: switched from a callback of
// a running step, it acts from the next step on, and switching off in a step means that step is
// not recorded either. Switching on from off forgets the last record (NewtonWorldGetStepProfile
// then returns 0 until a step is recorded, whose Step is 1); switching off keeps it. Switching
// on costs nothing until the next step, and profiling changes nothing the world does: its
// bodies move bit for bit as without it.
void NewtonWorldSetProfiling(PNewtonWorld world, int on);

// 1 while profiling of the world's steps is on, else 0.
int NewtonWorldGetProfiling(PNewtonWorld world);

// Writes the times of the last step recorded and returns 1; returns 0 and leaves *profile as it
// was when no step was recorded since profiling was switched on (or ever). A reader called after
// every NewtonUpdate (the framework's step observer) sees every step; Step tells a new record
// from the one read before.
int NewtonWorldGetStepProfile(PNewtonWorld world, NewtonStepProfile* profile);

} // namespace ext
