// Joints of the framework: a named joint between two objects of one world (or an object and the
// world), made by registered type name like an object (TNewton::CreateNewtonJoint) and owned by
// the world. The kinds are those of the engine's joint extension (engine/NewtonJoints.h): a ball
// and socket, a hinge and a slider (both with limits and a motor), a fixed joint and a distance
// joint (a rod, or a rope with limits); any may be made breakable.
//
// Lifetime: a joint holds on to its objects' bodies, so it goes when either object loses its body
// (the object is freed or removed, or its body is rebuilt, say for a new size), when its world
// frees its objects or is destroyed, and when it is deleted (TNewtonWorld::DeleteJoint); each
// time with its message. A joint never outlives a body or an object it points at.
//
// The joint types are registered where they are first needed (RegisterJoints), so a manager that
// never makes a joint reports nothing about them.
#pragma once

#include "engine/NewtonImport_Types.h"
#include "engine/NewtonJoints.h"
#include "util/FeedBack_Unit.h"
#include "util/Maths3D.h"
#include "util/WideName.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

class TNewton;
class TNewtonObject;
class TNewtonWorld;

// Where a joint is, in world coordinates as the objects are placed when it is made: its pivot and
// axis (a hinge turns about it, a slider slides along it), and for a distance joint the parent's
// point (Pivot is the child's).
struct TJointFrame {
  TVector3 Pivot{0.0, 0.0, 0.0};
  TVector3 Axis{0.0, 1.0, 0.0};
  TVector3 ParentPivot{0.0, 0.0, 0.0};
};

// A joint as its world keeps it. The world's code (in the framework's core, which also runs on a
// stand-in engine without joints) reaches the kinds only through this class's virtual functions,
// all of them pure or defined here.
class TNewtonJoint {
public:
  virtual ~TNewtonJoint() = default;
  TNewtonJoint(const TNewtonJoint&) = delete;
  TNewtonJoint& operator=(const TNewtonJoint&) = delete;

  // Reports "<class>.<Method> - <Text>" through FFeedback, if there is one.
  void Feedback(std::u16string_view Method, std::u16string_view Text, std::uint8_t Level) {
    SendFeedback(FFeedback, FClassName, Method, Text, Level);
  }

  // Joins Child to Parent (nil: the world) at Frame; false after a report when an object has no
  // body or the engine refuses. The limits, motor and break force set so far are applied.
  virtual bool Connect(TNewtonObject* Child, TNewtonObject* Parent, const TJointFrame& Frame) = 0;

  // Each is kept on the joint and given to the engine joint; a value the engine refuses is
  // reported and not kept. Limits and motors are a hinge's and a slider's (and a distance
  // joint's limits); see engine/NewtonJoints.h for the units.
  void SetLimits(double Lower, double Upper);
  void RemoveLimits();
  void SetMotor(double TargetSpeed, double MaxForce);
  void SetBreakForce(double Force);
  bool Broken() const;
  // A hinge's angle, a slider's position or a distance joint's length now; 0 otherwise.
  double Position() const;

  // After every step of its world: a joint that broke in it is reported, once.
  virtual void AfterStep() = 0;

  // The object's actual class, as its messages name it.
  const char16_t* ClassName() const { return FClassName; }

  std::int32_t FIndex = -1;
  WideName FName;
  TNewtonWorld* FNewtonWorld = nullptr;
  TNewtonObject* FChild = nullptr;
  TNewtonObject* FParent = nullptr; // nil: the world
  NewtonJoint* FJoint = nullptr;
  TJointFrame FFrame;
  bool FLimited = false;
  double FLower = 0.0;
  double FUpper = 0.0;
  double FMotorSpeed = 0.0;
  double FMotorForce = 0.0;
  double FBreakForce = std::numeric_limits<double>::infinity();
  bool FBreakReported = false;
  TFeedbackProc FFeedback = nullptr;

protected:
  TNewtonJoint(const char16_t* ClassName, TNewtonWorld* World, TFeedbackProc FeedbackProc)
      : FNewtonWorld(World), FFeedback(FeedbackProc), FClassName(ClassName) {}

private:
  const char16_t* FClassName;
};

// A joint on the engine's joint extension, of one of its kinds; its messages name the kind's class
// (TNewtonBallJoint, TNewtonHinge, TNewtonSlider, TNewtonFixedJoint, TNewtonDistanceJoint).
class TEngineJoint final : public TNewtonJoint {
public:
  TEngineJoint(ext::NewtonJointKind Kind, TNewtonWorld* World, TFeedbackProc FeedbackProc);
  // Removes the engine joint, reporting it.
  ~TEngineJoint() override;
  bool Connect(TNewtonObject* Child, TNewtonObject* Parent, const TJointFrame& Frame) override;
  void AfterStep() override;

  const ext::NewtonJointKind FKind;
};

// Registers the joint types with the manager, each under its own name ("NewtonBallJoint",
// "NewtonHinge", "NewtonSlider", "NewtonFixedJoint", "NewtonDistanceJoint") with the manager's
// report; types registered already are left as they are (and not reported again).
void RegisterJoints(TNewton& Manager);
