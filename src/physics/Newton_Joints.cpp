/*
 * Puts the framework's joints on the engine's joint extension. RegisterJoints gives the manager
 * one factory entry per row of kKinds; an entry makes a TEngineJoint that has no engine joint yet,
 * and Connect creates that and stores it in FJoint. FJoint being null or not decides how the rest
 * behaves: before Connect a setting is only stored, after it the engine must accept the value
 * first. Exceptions from the engine's joint calls are caught here and become a message or a
 * neutral result.
 */
#include "physics/Newton_Joints.h"

#include "engine/NewtonJoints.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "physics/Newton_Text.h"

#include <exception>
#include <string>

namespace {

// A joint made without a world hands the engine a null handle instead of dereferencing null here.
PNewtonWorld EngineWorldOf(const TNewtonWorld* world) {
  return world != nullptr ? world->EngineWorld : nullptr;
}

// Each kind's registered type name and the class its messages name.
struct TKindNames {
  ext::NewtonJointKind Kind;
  const char16_t* TypeName;
  const char16_t* ClassName;
};
// RegisterJoints walks this table, so a new kind needs a row here as well as a case in
// NewEngineJoint.
constexpr TKindNames kKinds[] = {
    {ext::NewtonJointKind::Ball, u"NewtonBallJoint", u"TNewtonBallJoint"},
    {ext::NewtonJointKind::Hinge, u"NewtonHinge", u"TNewtonHinge"},
    {ext::NewtonJointKind::Slider, u"NewtonSlider", u"TNewtonSlider"},
    {ext::NewtonJointKind::Fixed, u"NewtonFixedJoint", u"TNewtonFixedJoint"},
    {ext::NewtonJointKind::Distance, u"NewtonDistanceJoint", u"TNewtonDistanceJoint"},
};

// Returns a string literal, which lives as long as the program, so TNewtonJoint can keep the bare
// pointer. A kind without a row gets the base class's name.
const char16_t* ClassNameOf(ext::NewtonJointKind kind) {
  for (const TKindNames& names : kKinds) {
    if (names.Kind == kind) {
      return names.ClassName;
    }
  }
  return u"TNewtonJoint";
}

// One factory class serves all the kinds: the stored kind is passed to each joint it makes.
class TJointEntry final : public TNewtonJointRegister {
public:
  TJointEntry(const char16_t* TypeName, ext::NewtonJointKind Kind) : FKind(Kind) {
    Name = WideName(TypeName);
  }
  std::unique_ptr<TNewtonJoint> NewJoint(TNewtonWorld* World, TFeedbackProc FeedbackProc) override {
    return std::make_unique<TEngineJoint>(FKind, World, FeedbackProc);
  }

private:
  ext::NewtonJointKind FKind;
};

// The engine joint of the kind between the bodies (Parent nil: the world); throws what the
// engine throws.
NewtonJoint* NewEngineJoint(ext::NewtonJointKind kind, PNewtonWorld world, PNewtonBody child,
                            PNewtonBody parent, const TJointFrame& frame) {
  // Each kind reads only its part of the frame: ball and fixed the pivot, hinge and slider the
  // axis too, distance the two end points. The address of x stands for the whole vector, so x, y
  // and z must lie together in that order.
  switch (kind) {
  case ext::NewtonJointKind::Ball:
    return ext::NewtonCreateBallJoint(world, child, parent, &frame.Pivot.x);
  case ext::NewtonJointKind::Hinge:
    return ext::NewtonCreateHingeJoint(world, child, parent, &frame.Pivot.x, &frame.Axis.x);
  case ext::NewtonJointKind::Slider:
    return ext::NewtonCreateSliderJoint(world, child, parent, &frame.Pivot.x, &frame.Axis.x);
  case ext::NewtonJointKind::Fixed:
    return ext::NewtonCreateFixedJoint(world, child, parent, &frame.Pivot.x);
  case ext::NewtonJointKind::Distance:
    return ext::NewtonCreateDistanceJoint(world, child, parent, &frame.Pivot.x,
                                          &frame.ParentPivot.x);
  }
  return nullptr;
}

} // namespace

TEngineJoint::TEngineJoint(ext::NewtonJointKind Kind, TNewtonWorld* World,
                           TFeedbackProc FeedbackProc)
    : TNewtonJoint(ClassNameOf(Kind), World, FeedbackProc), FKind(Kind) {}

TEngineJoint::~TEngineJoint() {
  // Never connected, or the engine refused: there is nothing to remove and nothing to report.
  if (FJoint == nullptr) {
    return;
  }
  // An exception leaving a destructor would end the program, so a joint the engine no longer knows
  // is only reported.
  try {
    ext::NewtonDestroyJoint(FJoint);
    Feedback(u"Destroy", Quoted(FName.view()) + u" destroyed", flDebug);
  } catch (const std::exception& error) {
    // The engine ended it already (with a body, or its world): nothing holds on any more.
    Feedback(u"Destroy",
             Quoted(FName.view()) + u" was gone already. Error: " + WidenMessage(error.what()),
             flDebug);
  }
}

bool TEngineJoint::Connect(TNewtonObject* Child, TNewtonObject* Parent, const TJointFrame& Frame) {
  constexpr std::u16string_view method = u"Connect";
  // A second engine joint would overwrite FJoint, and the first could no longer be destroyed
  // through it.
  if (FJoint != nullptr) {
    Feedback(method, Quoted(FName.view()) + u" is connected already", flWarning);
    return false;
  }
  // Null passes this loop: a null parent means the world, and a null child is caught just below.
  for (const TNewtonObject* object : {Child, Parent}) {
    if (object != nullptr && object->FBody == nullptr) {
      Feedback(method,
               u"Unable to connect " + Quoted(FName.view()) + u": " + Quoted(object->FName.view()) +
                   u" has no body",
               flWarning);
      return false;
    }
  }
  if (Child == nullptr) {
    Feedback(method, u"Unable to connect " + Quoted(FName.view()) + u": no child object",
             flWarning);
    return false;
  }
  // When the engine throws, FJoint is not assigned and stays null, so Connect can be tried again
  // on the same joint.
  try {
    FJoint = NewEngineJoint(FKind, EngineWorldOf(FNewtonWorld), Child->FBody,
                            Parent != nullptr ? Parent->FBody : nullptr, Frame);
  } catch (const std::exception& error) {
    Feedback(method,
             u"Unable to connect " + Quoted(FName.view()) + u". Error: " +
                 WidenMessage(error.what()),
             flError);
    return false;
  }
  FChild = Child;
  FParent = Parent;
  FFrame = Frame;
  // What was set before the engine joint existed.
  try {
    // The engine joint exists by now, so a setting refused here costs only a warning and Connect
    // still returns true.
    if (FLimited) {
      ext::NewtonJointSetLimits(FJoint, FLower, FUpper);
    }
    // Zero force, the default, stands for no motor: after SetMotor(2, 0) the speed is stored but
    // no motor is asked for here.
    if (FMotorForce > 0.0) {
      ext::NewtonJointSetMotor(FJoint, FMotorSpeed, FMotorForce);
    }
    ext::NewtonJointSetBreakForce(FJoint, FBreakForce);
  } catch (const std::exception& error) {
    Feedback(method,
             u"Kept " + Quoted(FName.view()) + u" without a setting the engine refused. Error: " +
                 WidenMessage(error.what()),
             flWarning);
  }
  Feedback(method,
           u"Joined " + Quoted(Child->FName.view()) + u" to " +
               (Parent != nullptr ? Quoted(Parent->FName.view()) : std::u16string(u"the world")),
           flDebug);
  return true;
}

namespace {

// Runs a setting on the engine joint (when there is one) and keeps it when the engine takes it.
template <class Apply, class Keep>
void Change(TNewtonJoint& joint, std::u16string_view method, Apply apply, Keep keep) {
  // The engine is asked before the fields change, so they keep the last accepted values: with
  // limits -1 and 1 in force, a call that throws leaves -1 and 1 stored. Without an engine joint
  // the value is kept unchecked until Connect.
  if (joint.FJoint != nullptr) {
    try {
      apply(joint.FJoint);
    } catch (const std::exception& error) {
      joint.Feedback(method,
                     u"Refused for " + Quoted(joint.FName.view()) + u". Error: " +
                         WidenMessage(error.what()),
                     flWarning);
      return;
    }
  }
  keep();
}

} // namespace

void TNewtonJoint::SetLimits(double Lower, double Upper) {
  Change(
      *this, u"SetLimits", [&](NewtonJoint* j) { ext::NewtonJointSetLimits(j, Lower, Upper); },
      [&] {
        FLimited = true;
        FLower = Lower;
        FUpper = Upper;
      });
}

void TNewtonJoint::RemoveLimits() {
  // FLower and FUpper keep their old numbers; FLimited alone decides whether Connect sends them.
  Change(
      *this, u"RemoveLimits", [](NewtonJoint* j) { ext::NewtonJointRemoveLimits(j); },
      [&] { FLimited = false; });
}

void TNewtonJoint::SetMotor(double TargetSpeed, double MaxForce) {
  Change(
      *this, u"SetMotor",
      [&](NewtonJoint* j) { ext::NewtonJointSetMotor(j, TargetSpeed, MaxForce); },
      [&] {
        FMotorSpeed = TargetSpeed;
        FMotorForce = MaxForce;
      });
}

void TNewtonJoint::SetBreakForce(double Force) {
  Change(
      *this, u"SetBreakForce", [&](NewtonJoint* j) { ext::NewtonJointSetBreakForce(j, Force); },
      [&] {
        FBreakForce = Force;
        // A new break force arms the report in AfterStep again.
        FBreakReported = false;
      });
}

// A joint that is not connected, or that the engine rejects, counts as not broken.
bool TNewtonJoint::Broken() const {
  try {
    return FJoint != nullptr && ext::NewtonJointIsBroken(FJoint) != 0;
  } catch (const std::exception&) {
    return false;
  }
}

double TNewtonJoint::Position() const {
  try {
    return FJoint != nullptr ? ext::NewtonJointGetPosition(FJoint) : 0.0;
  } catch (const std::exception&) {
    return 0.0;
  }
}

void TEngineJoint::AfterStep() {
  // The tests that need no engine call come first. Infinity, the default force, means the joint
  // cannot break, so such joints cost no query after each step.
  if (FBreakReported || FJoint == nullptr ||
      FBreakForce == std::numeric_limits<double>::infinity()) {
    return;
  }
  if (Broken()) {
    FBreakReported = true;
    Feedback(u"AfterStep", Quoted(FName.view()) + u" broke", flWarning);
  }
}

void RegisterJoints(TNewton& Manager) {
  for (const TKindNames& names : kKinds) {
    // Asking first keeps repeated calls silent, since registering a name twice would give a
    // warning.
    if (!HasTypeNamed(Manager.GetJointTypes(), names.TypeName)) {
      static_cast<void>(Manager.RegisterNewtonJointType(
          std::make_unique<TJointEntry>(names.TypeName, names.Kind)));
    }
  }
}
