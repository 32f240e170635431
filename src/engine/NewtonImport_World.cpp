// Worlds and their step, of the 20 functions the framework calls (NewtonImport.h): NewtonCreate,
// NewtonDestroy, NewtonSetWorldSize, NewtonUpdate and NewtonWorldForEachBodyInAABBDo, and the
// passes of Bullet's step that run the bodies' callbacks (StepDynamics, EngineRecords.h).
#include "engine/NewtonImport.h"

#include "engine/detail/BodyState.h"
#include "engine/detail/EngineChecks.h"
#include "engine/detail/EngineRecords.h"
#include "engine/detail/JointLifetime.h"
#include "engine/detail/RecordLifetime.h"

#include <LinearMath/btQuickprof.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

namespace engine {
namespace {

// Two corners in any order, NaN refused, infinities allowed (an unbounded side).
void ReadBox(const char* function, const double* p0, const double* p1, btVector3& min,
             btVector3& max) {
  CheckPointer(function, "min corner", p0);
  CheckPointer(function, "max corner", p1);
  static constexpr const char* axis[3] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    if (std::isnan(p0[i])) {
      Fail(function, std::string("min corner ") + axis[i] + " is nan");
    }
    if (std::isnan(p1[i])) {
      Fail(function, std::string("max corner ") + axis[i] + " is nan");
    }
    min[i] = std::fmin(p0[i], p1[i]);
    max[i] = std::fmax(p0[i], p1[i]);
  }
}

// Keeps the first exception a callback of this step threw; the step goes on.
void KeepCallbackError(World* world) {
  if (!world->CallbackError) {
    world->CallbackError = std::current_exception();
  }
}

// A profiled step's end: kept when profiling is still on and the world still lives.
void RecordStep(World* world, StepProfiler& profiler) {
  profiler.Lap(ext::NewtonStepPhase::Other);
  if (world->Profiling && !world->Dying) {
    const std::uint64_t step = world->LastProfile.Step + 1;
    world->LastProfile = profiler.Finish();
    world->LastProfile.Step = step;
  }
}

// Hands the bodies made since the last step to Bullet, in the order they were made.
void AddPendingBodies(World* world) {
  while (Body* body = world->Pending.Front()) {
    world->Pending.Remove(body);
    world->Dynamics.addRigidBody(&body->Rigid);
    body->InBullet = true;
  }
}

} // namespace

void StepDynamics::applyGravity() {
  // Skipped: bodies made during this step (not in Bullet yet), destroyed ones and sleeping,
  // frozen ones. An awake body, destroyed or not, still moves in this step.
  PhaseStarts();
  bool awake = false;
  for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
    btRigidBody* rigid = m_nonStaticRigidBodies[i];
    if (!rigid->isActive()) {
      continue;
    }
    awake = true;
    auto* body = static_cast<Body*>(rigid->getUserPointer());
    if (!body->Alive) {
      continue;
    }
    rigid->clearForces();
    if (body->ForceCallback != nullptr) {
      try {
        body->ForceCallback(body->Handle);
      } catch (...) {
        KeepCallbackError(Owner);
      }
    }
    // A callback may have destroyed the body or made the force go.
    if (body->HasExtraForce && body->Alive) {
      rigid->applyCentralForce(body->ExtraForce);
    }
  }
  if (awake) {
    Owner->BodiesMayHaveMoved();
  }
  PhaseEnds(ext::NewtonStepPhase::Callbacks);
}

void StepDynamics::predictUnconstraintMotion(btScalar timeStep) {
  PhaseStarts();
  for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
    btRigidBody* rigid = m_nonStaticRigidBodies[i];
    if (rigid->isActive() && !rigid->isStaticOrKinematicObject()) {
      rigid->applyDamping(timeStep);
      rigid->predictIntegratedTransform(timeStep, rigid->getInterpolationWorldTransform());
    }
  }
  PhaseEnds(ext::NewtonStepPhase::Integration);
}

void StepDynamics::createPredictiveContacts(btScalar timeStep) {
  PhaseStarts();
  btDiscreteDynamicsWorld::createPredictiveContacts(timeStep);
  PhaseEnds(ext::NewtonStepPhase::NarrowPhase);
}

void StepDynamics::performDiscreteCollisionDetection() {
  if (Profiler == nullptr) {
    btDiscreteDynamicsWorld::performDiscreteCollisionDetection();
    return;
  }
  // Bullet's own, in its order, with a mark between the broadphase and the narrow phase.
  Profiler->Lap(ext::NewtonStepPhase::Other);
  updateAabbs();
  computeOverlappingPairs();
  Profiler->Lap(ext::NewtonStepPhase::BroadPhase);
  if (m_dispatcher1 != nullptr) {
    m_dispatcher1->dispatchAllCollisionPairs(m_broadphasePairCache->getOverlappingPairCache(),
                                             getDispatchInfo(), m_dispatcher1);
  }
  Profiler->Lap(ext::NewtonStepPhase::NarrowPhase);
}

void StepDynamics::calculateSimulationIslands() {
  PhaseStarts();
  btDiscreteDynamicsWorld::calculateSimulationIslands();
  PhaseEnds(ext::NewtonStepPhase::Solver);
}

void StepDynamics::solveConstraints(btContactSolverInfo& solverInfo) {
  PhaseStarts();
  btDiscreteDynamicsWorld::solveConstraints(solverInfo);
  PhaseEnds(ext::NewtonStepPhase::Solver);
}

void StepDynamics::integrateTransforms(btScalar timeStep) {
  PhaseStarts();
  btDiscreteDynamicsWorld::integrateTransforms(timeStep);
  PhaseEnds(ext::NewtonStepPhase::Integration);
}

void StepDynamics::updateActivationState(btScalar timeStep) {
  // Only dynamic bodies are here: a body made static leaves Bullet's world and comes back.
  // setActivationState leaves frozen bodies (DISABLE_SIMULATION) as they are.
  PhaseStarts();
  for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
    btRigidBody* rigid = m_nonStaticRigidBodies[i];
    // Counts the time spent below the body's thresholds, or marks it moving (state 0).
    rigid->updateDeactivation(timeStep);
    const int state = rigid->getActivationState();
    if (state == ISLAND_SLEEPING) {
      rigid->setLinearVelocity(btVector3(0, 0, 0));
      rigid->setAngularVelocity(btVector3(0, 0, 0));
    } else if (state != WANTS_DEACTIVATION) {
      // The island manager puts a group to sleep once every body in it wants to.
      rigid->setActivationState(rigid->getDeactivationTime() > kSleepDelay ? WANTS_DEACTIVATION
                                                                           : ACTIVE_TAG);
    }
  }
  PhaseEnds(ext::NewtonStepPhase::Integration);
}

void StepDynamics::synchronizeMotionStates() {
  PhaseStarts();
  bool awake = false;
  for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
    btRigidBody* rigid = m_nonStaticRigidBodies[i];
    if (!rigid->isActive()) {
      continue;
    }
    awake = true;
    auto* body = static_cast<Body*>(rigid->getUserPointer());
    if (!body->Alive) {
      continue;
    }
    if (body->TransformCallback != nullptr) {
      double matrix[16];
      WriteMatrix(body, matrix);
      try {
        body->TransformCallback(body->Handle, matrix);
      } catch (...) {
        KeepCallbackError(Owner);
      }
    }
    // The broadphase's bounds are those this step's collision pass saw, one move behind:
    // close enough for a body that has left the box, and they cost nothing to read.
    if (Owner->Bounded) {
      const btBroadphaseProxy* proxy = rigid->getBroadphaseHandle();
      if (!BoxesOverlap(proxy->m_aabbMin, proxy->m_aabbMax, Owner->BoxMin, Owner->BoxMax)) {
        Freeze(body);
      }
    }
  }
  if (awake) {
    Owner->BodiesMayHaveMoved();
  }
  PhaseEnds(ext::NewtonStepPhase::Callbacks);
}

} // namespace engine

using namespace engine;

namespace {

void NoProfileZone(const char* /*name*/) {}
void NoProfileZoneEnd() {}

// Bullet's profiling hooks are process-wide: each step enters and leaves named zones through
// them. Set once, before the first world exists, to hooks that do nothing and share nothing,
// so that worlds stepped on different threads at once never meet in Bullet's profiler.
void SilenceBulletProfiler() {
  static std::once_flag once;
  std::call_once(once, [] {
    btSetCustomEnterProfileZoneFunc(&NoProfileZone);
    btSetCustomLeaveProfileZoneFunc(&NoProfileZoneEnd);
  });
}

} // namespace

PNewtonWorld NewtonCreate(NewtonAllocMemory allocMemory, NewtonFreeMemory freeMemory) {
  constexpr const char* fn = "NewtonCreate";
  SilenceBulletProfiler();
  if ((allocMemory == nullptr) != (freeMemory == nullptr)) {
    Fail(fn, allocMemory == nullptr ? "free callback given without an allocation callback"
                                    : "allocation callback given without a free callback");
  }
  const RecordMemory memory(allocMemory, freeMemory);
  World* world = memory.Make<World>(memory);
  if (world == nullptr) {
    Fail(fn, "the allocation callback returned null for the world (" +
                 std::to_string(sizeof(World)) + " bytes)");
  }
  try {
    world->Handle = AddHandle<NewtonWorld>(fn, HandleKind::World, "world", world);
  } catch (...) {
    memory.Destroy(world);
    throw;
  }
  return world->Handle;
}

void NewtonDestroy(PNewtonWorld world) {
  World* w = CheckWorld("NewtonDestroy", world);
  RetireWorld(w);
  if (w->Busy == 0) {
    FreeWorld(w);
  }
}

void NewtonSetWorldSize(PNewtonWorld world, const double* minPoint, const double* maxPoint) {
  constexpr const char* fn = "NewtonSetWorldSize";
  World* w = CheckWorld(fn, world);
  btVector3 min, max;
  ReadBox(fn, minPoint, maxPoint, min, max);
  w->Bounded = true;
  w->BoxMin = min;
  w->BoxMax = max;
  for (Body* body = w->DynamicBodies.Front(); body != nullptr; body = w->DynamicBodies.Next(body)) {
    if (IsFrozen(body) && !OutsideWorldBox(w, body)) {
      Revive(body);
    }
  }
}

void NewtonUpdate(PNewtonWorld world, double timestep) {
  constexpr const char* fn = "NewtonUpdate";
  World* w = CheckWorld(fn, world);
  // Bullet treats steps within its epsilon of zero as no step at all.
  if (!std::isfinite(timestep) || timestep <= SIMD_EPSILON) {
    Fail(fn, "timestep is " + Number(timestep) + " (must be finite and > " + Number(SIMD_EPSILON) +
                 ")");
  }
  CheckNotUpdating(fn, w);
  if (w->Busy > 0) {
    Fail(fn, "not allowed while a query of this world runs (called from a query callback)");
  }
  // Timed when profiling is on as the step starts (NewtonProfile.h).
  StepProfiler* const profiler = w->Profiling ? &w->Profiler : nullptr;
  if (profiler != nullptr) {
    profiler->Start();
  }
  AddPendingBodies(w);
  PrepareJoints(w, timestep);
  std::exception_ptr error;
  {
    BusyScope scope(w, true);
    w->CallbackError = nullptr;
    // The callbacks run inside (StepDynamics). With maxSubSteps 0 Bullet takes exactly one step
    // of the given length.
    w->Dynamics.Profiler = profiler;
    w->Dynamics.stepSimulation(timestep, 0, timestep);
    w->Dynamics.Profiler = nullptr;
    if (!w->Dying) {
      BreakOverloadedJoints(w);
    }
    if (profiler != nullptr) {
      RecordStep(w, *profiler);
    }
    error = std::exchange(w->CallbackError, nullptr);
  } // a world destroyed during the step is freed here: `w` is not used after this point
  if (error) {
    std::rethrow_exception(error);
  }
}

void NewtonWorldForEachBodyInAABBDo(PNewtonWorld world, const double* minPoint,
                                    const double* maxPoint, NewtonBodyIterator callback) {
  constexpr const char* fn = "NewtonWorldForEachBodyInAABBDo";
  World* w = CheckWorld(fn, world);
  btVector3 min, max;
  ReadBox(fn, minPoint, maxPoint, min, max);
  CheckPointer(fn, "callback", reinterpret_cast<const void*>(callback));
  BusyScope scope(w, false);
  // While the world is busy no body leaves the list, so the next one is always there. Bodies
  // made by the callbacks join after `last` and are not visited; destroyed ones are skipped.
  Body* const last = w->Bodies.Back();
  for (Body* body = w->Bodies.Front(); body != nullptr; body = w->Bodies.Next(body)) {
    if (body->Alive) {
      btVector3 bodyMin, bodyMax;
      BodyBounds(body, bodyMin, bodyMax);
      if (BoxesOverlap(bodyMin, bodyMax, min, max)) {
        callback(body->Handle);
      }
    }
    if (body == last) {
      break;
    }
  }
}
