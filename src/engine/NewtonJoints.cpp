// Extension of the engine layer, not one of the 20 (NewtonJoints.h): joints.
#include "engine/NewtonJoints.h"

#include "engine/NewtonShapes.h"
#include "engine/detail/ContactSolver.h"
#include "engine/detail/DistanceConstraint.h"
#include "engine/detail/EngineChecks.h"
#include "engine/detail/JointLifetime.h"
#include "engine/detail/RecordLifetime.h"

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>

namespace engine {
namespace {

using ext::NewtonJointKind;

// Turns a caller's handle into its joint record, or throws through CheckHandle. The public
// functions that take a joint start here and pass their own name as `function`, so the error names
// the call the user made and a refused handle changes nothing.
inline Joint* CheckJoint(const char* function, PNewtonJoint joint) {
  return CheckHandle<Joint>(function, joint, HandleKind::Joint, "joint");
}

// A point: finite and within the coordinates the engine takes.
btVector3 ReadPoint(const char* function, const char* name, const double* p) {
  // This has to come before the loop, which reads through p. The range test below would also let a
  // NaN through, because NaN > limit is false.
  CheckVector(function, name, p);
  for (int i = 0; i < 3; ++i) {
    if (std::abs(p[i]) > ext::kMaxShapeCoordinate) {
      Fail(function, std::string(name) + " is " + Number(p[i]) + " (at most " +
                         Number(ext::kMaxShapeCoordinate) + " in magnitude)");
    }
  }
  return btVector3(p[0], p[1], p[2]);
}

// Gives a unit vector, which FrameAt relies on for an orthonormal basis. For example (0, 3, 4) has
// length 5 and becomes (0, 0.6, 0.8). The values go through ReadPoint first, so an axis obeys the
// same magnitude limit as a point.
btVector3 ReadAxis(const char* function, const double* a) {
  const btVector3 axis = ReadPoint(function, "axis", a);
  const double length = axis.length();
  // Written as !(length > 1e-12) so that a NaN length is refused as well; the second test catches
  // an infinite one. Without this the division below could blow up.
  if (!(length > 1e-12) || !std::isfinite(length)) {
    Fail(function, "axis has length " + Number(length) + " (must be > 1e-12)");
  }
  return axis / length;
}

// The bodies of a new joint, checked: both of the world, different, one of them dynamic.
struct Ends {
  World* Owner;
  Body* Child;
  Body* Parent; // nil: the world
};

// The creators call this before they read any pivot or build a constraint, so a refusal here has
// nothing to undo. A nil parent is valid and stays nil in the result; ParentRigid later swaps in
// the world's own body.
Ends CheckEnds(const char* function, PNewtonWorld world, PNewtonBody child, PNewtonBody parent) {
  World* w = CheckWorld(function, world);
  Body* c = CheckBody(function, child);
  if (c->Owner != w) {
    Fail(function, "child belongs to another world");
  }
  Body* p = nullptr;
  if (parent != nullptr) {
    p = CheckHandle<Body>(function, parent, HandleKind::Body, "body");
    if (p->Owner != w) {
      Fail(function, "parent belongs to another world");
    }
    if (p == c) {
      Fail(function, "child and parent are the same body");
    }
  }
  // One dynamic end is enough, whichever it is: a static child passes with a dynamic parent, but
  // fails with a static parent or with none.
  if (!c->IsDynamic() && (p == nullptr || !p->IsDynamic())) {
    Fail(function, p == nullptr ? "the child is static (a joint to the world needs a dynamic "
                                  "child)"
                                : "both bodies are static (one must be dynamic)");
  }
  return {w, c, p};
}

// A Bullet constraint built here needs two rigid bodies, so the world's Ground body takes the
// place of a nil parent. The joint record itself still keeps Parent as nil.
btRigidBody& ParentRigid(World* world, Body* parent) {
  return parent != nullptr ? parent->Rigid : world->Ground;
}

btTransform Placement(World* world, Body* body) {
  return ParentRigid(world, body).getCenterOfMassTransform();
}

// A frame at the pivot whose axis `along` (0: x, 2: z) is the given direction.
btTransform FrameAt(const btVector3& pivot, const btVector3& axis, int along) {
  // btPlaneSpace1 fills u and v with two directions at right angles to the axis and to each other,
  // with v = axis x u. They have unit length only because ReadAxis has normalised the axis.
  btVector3 u, v;
  btPlaneSpace1(axis, u, v);
  btMatrix3x3 basis;
  if (along == 0) { // x = axis, y = u, z = v
    // setValue takes the matrix row by row, so the columns are axis, u and v. That order keeps the
    // basis right-handed, since axis x u = v.
    basis.setValue(axis.x(), u.x(), v.x(), axis.y(), u.y(), v.y(), axis.z(), u.z(), v.z());
  } else { // x = u, y = v, z = axis
    // The cyclic order u, v, axis is right-handed too. For the axis (0, 0, 1), u is (0, -1, 0) and
    // v is (1, 0, 0), and u x v gives (0, 0, 1) again. Swapping u and v would mirror the frame.
    basis.setValue(u.x(), v.x(), axis.x(), u.y(), v.y(), axis.y(), u.z(), v.z(), axis.z());
  }
  return btTransform(basis, pivot);
}

// The joint's frame as each body carries it now.
btTransform ChildFrame(const Joint* j) {
  return j->Child->Rigid.getCenterOfMassTransform() * j->InChild;
}
btTransform ParentFrame(const Joint* j) {
  return Placement(j->Owner, j->Parent) * j->InParent;
}

// A hinge's angle: the child frame's x axis seen in the parent frame's x-y plane.
double HingeAngle(const btTransform& child, const btTransform& parent) {
  const btVector3 x = child.getBasis().getColumn(0);
  // The two dot products are the sine and cosine parts of the turn. After a quarter turn the
  // child's x lies on the parent's y, so this is atan2(1, 0) = pi/2. The result jumps from pi to
  // -pi past half a turn; full turns are not counted.
  return std::atan2(parent.getBasis().getColumn(1).dot(x), parent.getBasis().getColumn(0).dot(x));
}

// Projects the offset between the two frame origins onto the parent frame's x axis, so drift
// across the axis does not count. An offset of (3, 0.1, 0) in the parent frame gives 3.
double SliderPosition(const btTransform& child, const btTransform& parent) {
  return (child.getOrigin() - parent.getOrigin()).dot(parent.getBasis().getColumn(0));
}

// Makes the record for a constraint built on the ends, hands out its handle and enters it.
PNewtonJoint Register(const char* function, const Ends& ends, NewtonJointKind kind,
                      std::unique_ptr<btTypedConstraint> constraint,
                      const std::function<void(Joint&)>& fill) {
  // Ownership passes in stages: until the move below, the constraint belongs to the parameter and
  // is freed if anything throws, while the record must be given back by hand. The joint enters the
  // lists only once it is complete.
  World* w = ends.Owner;
  Joint* joint = w->Memory.Make<Joint>(w, kind, ends.Child, ends.Parent);
  if (joint == nullptr) {
    Fail(function, "the world's allocator returned no memory for the joint");
  }
  try {
    joint->Handle = AddHandle<NewtonJoint>(function, HandleKind::Joint, "joint", joint);
  } catch (...) {
    // The record came from the world's allocator and no list holds it yet, so this is the only
    // place that can return it when no handle could be made.
    w->Memory.Destroy(joint);
    throw;
  }
  joint->Constraint = std::move(constraint);
  // No force until the joint's first step (Bullet's vectors start uninitialised).
  joint->Feedback.m_appliedForceBodyA.setZero();
  joint->Feedback.m_appliedTorqueBodyA.setZero();
  joint->Feedback.m_appliedForceBodyB.setZero();
  joint->Feedback.m_appliedTorqueBodyB.setZero();
  // Bullet writes the forces straight into the record, where NewtonJointGetForce reads them, so
  // the record has to stay in place for as long as the constraint is being solved.
  joint->Constraint->setJointFeedback(&joint->Feedback);
  joint->Constraint->enableFeedback(true);
  // The constraint is already in place here, and the frames and Sign must be set before
  // EnterJoint. The callback is run during this call, so the creators may capture their locals by
  // reference.
  fill(*joint);
  // Appending keeps the list in creation order, which NewtonWorldForEachJoint follows when it
  // walks from front to back.
  w->Joints.PushBack(joint);
  ends.Child->ChildJoints.PushBack(joint);
  if (ends.Parent != nullptr) {
    ends.Parent->ParentJoints.PushBack(joint);
  }
  EnterJoint(joint);
  return joint->Handle;
}

// The frames of a joint at `world` (a frame in world coordinates) in the child's and parent's.
void SetFrames(Joint& j, const btTransform& world) {
  // Both local frames come from one world frame, so they coincide when multiplied back, and a new
  // hinge or slider reads 0. With an unrotated child at (2, 0, 0) and a pivot at (3, 0, 0),
  // InChild has its origin at (1, 0, 0).
  j.InChild = j.Child->Rigid.getCenterOfMassTransform().inverse() * world;
  j.InParent = Placement(j.Owner, j.Parent).inverse() * world;
}

// Which way Bullet counts a hinge's angle or a slider's position against the joint's own:
// measured on the child moved a little from where it is.
double HingeSign(btHingeConstraint& hinge, const Joint& j) {
  const btTransform child = j.Child->Rigid.getCenterOfMassTransform();
  const btTransform parent = Placement(j.Owner, j.Parent);
  const btTransform frame = child * j.InChild;
  const btVector3 axis = frame.getBasis().getColumn(2);
  // A trial turn of 0.25 rad about the hinge axis. At creation both angles start at 0, where no
  // sign could be read, so the child is turned in a copy and the real body is left alone.
  btTransform turn(btQuaternion(axis, 0.25), btVector3(0, 0, 0));
  // Turned about the pivot.
  btTransform moved = btTransform(btMatrix3x3::getIdentity(), frame.getOrigin()) * turn *
                      btTransform(btMatrix3x3::getIdentity(), -frame.getOrigin()) * child;
  // SetFrames must have run already, since this uses InChild and InParent. For a new joint the
  // value is 0.25, so Bullet's angle alone decides the result: a negative one gives -1.
  const double own = HingeAngle(moved * j.InChild, parent * j.InParent);
  const double bullet = hinge.getHingeAngle(moved, parent);
  return (own > 0) == (bullet > 0) ? 1.0 : -1.0;
}

// Works on a copy of the child's transform, so the body itself does not move. Like HingeSign, it
// needs the frames that SetFrames stores.
double SliderSign(btSliderConstraint& slider, const Joint& j) {
  const btTransform child = j.Child->Rigid.getCenterOfMassTransform();
  const btTransform parent = Placement(j.Owner, j.Parent);
  btTransform moved = child;
  // Shifts the copy 0.25 units along the joint's x axis, which makes the joint's own position 0.25
  // for a newly made slider.
  moved.setOrigin(child.getOrigin() + (child * j.InChild).getBasis().getColumn(0) * 0.25);
  const double own = SliderPosition(moved * j.InChild, parent * j.InParent);
  slider.calculateTransforms(moved, parent);
  const double bullet = slider.getLinearPos();
  slider.calculateTransforms(child, parent);
  return (own > 0) == (bullet > 0) ? 1.0 : -1.0;
}

// Carries the limits stored in the record over to the Bullet constraint, so callers must update
// Limited, Lower and Upper first. Ball and fixed joints fall through to the default and are left
// as they are.
void ApplyLimits(Joint* j) {
  // When Bullet counts the other way, the range is mirrored: both ends change sign and also change
  // places, so that lower stays below upper. With Sign -1, [-0.5, 1] becomes [-1, 0.5].
  const double lo = j->Sign > 0 ? j->Lower : -j->Upper;
  const double hi = j->Sign > 0 ? j->Upper : -j->Lower;
  switch (j->Kind) {
  case NewtonJointKind::Hinge: {
    auto* hinge = static_cast<btHingeConstraint*>(j->Constraint.get());
    if (j->Limited) {
      hinge->setLimit(lo, hi);
    } else {
      hinge->setLimit(1.0, -1.0); // a lower limit above the upper one: none
    }
    break;
  }
  case NewtonJointKind::Slider: {
    auto* slider = static_cast<btSliderConstraint*>(j->Constraint.get());
    // As with the hinge, 1 and -1 put the lower limit above the upper one, which leaves the slide
    // free.
    slider->setLowerLinLimit(j->Limited ? lo : 1.0);
    slider->setUpperLinLimit(j->Limited ? hi : -1.0);
    break;
  }
  case NewtonJointKind::Distance:
    // A length has no direction, so the range goes over unmirrored and lo and hi are not used.
    static_cast<DistanceConstraint*>(j->Constraint.get())->SetRange(j->Lower, j->Upper);
    break;
  default:
    break;
  }
}

// The names carry their article because the errors are built by appending to them, as in "a ball
// joint has no limits".
const char* KindName(NewtonJointKind kind) {
  switch (kind) {
  case NewtonJointKind::Ball:
    return "a ball joint";
  case NewtonJointKind::Hinge:
    return "a hinge";
  case NewtonJointKind::Slider:
    return "a slider";
  case NewtonJointKind::Fixed:
    return "a fixed joint";
  case NewtonJointKind::Distance:
    return "a distance joint";
  }
  return "a joint";
}

} // namespace
} // namespace engine

using namespace engine;

namespace ext {

// The pivot is converted into each body's own coordinates, so the constraint holds the two points
// together wherever the bodies go.
PNewtonJoint NewtonCreateBallJoint(PNewtonWorld world, PNewtonBody child, PNewtonBody parent,
                                   const double* pivot) {
  constexpr const char* fn = "NewtonCreateBallJoint";
  const Ends ends = CheckEnds(fn, world, child, parent);
  const btVector3 at = ReadPoint(fn, "pivot", pivot);
  btRigidBody& a = ends.Child->Rigid;
  btRigidBody& b = ParentRigid(ends.Owner, ends.Parent);
  auto constraint =
      std::make_unique<btPoint2PointConstraint>(a, b, a.getCenterOfMassTransform().inverse() * at,
                                                b.getCenterOfMassTransform().inverse() * at);
  // Axis -1 means the setting is for the constraint as a whole and not for a single axis.
  constraint->setParam(BT_CONSTRAINT_ERP, ContactSolver::kBallJointErp, -1);
  // A ball joint has no axis, so its stored frame takes the world's directions, and only the
  // origin matters.
  return Register(fn, ends, NewtonJointKind::Ball, std::move(constraint),
                  [&](Joint& j) { SetFrames(j, btTransform(btMatrix3x3::getIdentity(), at)); });
}

PNewtonJoint NewtonCreateHingeJoint(PNewtonWorld world, PNewtonBody child, PNewtonBody parent,
                                    const double* pivot, const double* axis) {
  constexpr const char* fn = "NewtonCreateHingeJoint";
  const Ends ends = CheckEnds(fn, world, child, parent);
  const btVector3 at = ReadPoint(fn, "pivot", pivot);
  // The axis goes on z (2) because Bullet's hinge turns about the z axis of its frames. HingeAngle
  // and NewtonJointGetFrame rely on the same choice.
  const btTransform frame = FrameAt(at, ReadAxis(fn, axis), 2);
  btRigidBody& a = ends.Child->Rigid;
  btRigidBody& b = ParentRigid(ends.Owner, ends.Parent);
  auto constraint =
      std::make_unique<btHingeConstraint>(a, b, a.getCenterOfMassTransform().inverse() * frame,
                                          b.getCenterOfMassTransform().inverse() * frame, false);
  // Taken before the unique_ptr is moved into Register. The move passes on ownership but not the
  // object, so the pointer is still good inside the lambda.
  btHingeConstraint* hinge = constraint.get();
  return Register(fn, ends, NewtonJointKind::Hinge, std::move(constraint), [&](Joint& j) {
    SetFrames(j, frame);
    // Must follow SetFrames, whose results HingeSign reads. Limits and motor speeds are converted
    // with this sign later on.
    j.Sign = HingeSign(*hinge, j);
  });
}

PNewtonJoint NewtonCreateSliderJoint(PNewtonWorld world, PNewtonBody child, PNewtonBody parent,
                                     const double* pivot, const double* axis) {
  constexpr const char* fn = "NewtonCreateSliderJoint";
  const Ends ends = CheckEnds(fn, world, child, parent);
  const btVector3 at = ReadPoint(fn, "pivot", pivot);
  // The axis goes on x (0) because Bullet's slider moves along the x axis of its frames;
  // SliderPosition measures along the same one.
  const btTransform frame = FrameAt(at, ReadAxis(fn, axis), 0);
  btRigidBody& a = ends.Child->Rigid;
  btRigidBody& b = ParentRigid(ends.Owner, ends.Parent);
  // Bullet's slider starts with its linear limits inverted and its angular limits both 0, so it
  // slides freely and cannot turn without any further setup here.
  auto constraint =
      std::make_unique<btSliderConstraint>(a, b, a.getCenterOfMassTransform().inverse() * frame,
                                           b.getCenterOfMassTransform().inverse() * frame, true);
  btSliderConstraint* slider = constraint.get();
  return Register(fn, ends, NewtonJointKind::Slider, std::move(constraint), [&](Joint& j) {
    SetFrames(j, frame);
    j.Sign = SliderSign(*slider, j);
  });
}

PNewtonJoint NewtonCreateFixedJoint(PNewtonWorld world, PNewtonBody child, PNewtonBody parent,
                                    const double* pivot) {
  constexpr const char* fn = "NewtonCreateFixedJoint";
  const Ends ends = CheckEnds(fn, world, child, parent);
  // The frame needs no particular direction: both bodies get the same one, and holding the two
  // together keeps the present relative placement.
  const btTransform frame(btMatrix3x3::getIdentity(), ReadPoint(fn, "pivot", pivot));
  btRigidBody& a = ends.Child->Rigid;
  btRigidBody& b = ParentRigid(ends.Owner, ends.Parent);
  auto constraint =
      std::make_unique<btFixedConstraint>(a, b, a.getCenterOfMassTransform().inverse() * frame,
                                          b.getCenterOfMassTransform().inverse() * frame);
  return Register(fn, ends, NewtonJointKind::Fixed, std::move(constraint),
                  [&](Joint& j) { SetFrames(j, frame); });
}

PNewtonJoint NewtonCreateDistanceJoint(PNewtonWorld world, PNewtonBody child, PNewtonBody parent,
                                       const double* childPivot, const double* parentPivot) {
  constexpr const char* fn = "NewtonCreateDistanceJoint";
  const Ends ends = CheckEnds(fn, world, child, parent);
  const btVector3 from = ReadPoint(fn, "childPivot", childPivot);
  const btVector3 to = ReadPoint(fn, "parentPivot", parentPivot);
  const double length = (to - from).length();
  // The negated test refuses a NaN length too. Points that coincide would leave the joint without
  // a direction to act along.
  if (!(length >= 1e-6) || !std::isfinite(length)) {
    Fail(fn, "the points are " + Number(length) + " apart (must be at least 1e-06)");
  }
  btRigidBody& a = ends.Child->Rigid;
  btRigidBody& b = ParentRigid(ends.Owner, ends.Parent);
  const btVector3 inA = a.getCenterOfMassTransform().inverse() * from;
  const btVector3 inB = b.getCenterOfMassTransform().inverse() * to;
  // Equal lower and upper lengths make a rod. Points at (0, 0, 0) and (0, 3, 4) are 5 apart, so
  // the range starts as [5, 5].
  auto constraint = std::make_unique<DistanceConstraint>(a, b, inA, inB, length, length);
  return Register(fn, ends, NewtonJointKind::Distance, std::move(constraint), [&](Joint& j) {
    SetFrames(j, btTransform(btMatrix3x3::getIdentity(), from));
    j.PointInChild = inA;
    j.PointInParent = inB;
    // This stays true for the joint's whole life, because NewtonJointRemoveLimits refuses distance
    // joints.
    j.Limited = true;
    j.Lower = j.Upper = length;
  });
}

void NewtonDestroyJoint(PNewtonJoint joint) {
  RetireJoint(CheckJoint("NewtonDestroyJoint", joint));
}

NewtonJointKind NewtonJointGetKind(PNewtonJoint joint) {
  return CheckJoint("NewtonJointGetKind", joint)->Kind;
}

PNewtonBody NewtonJointGetChild(PNewtonJoint joint) {
  return CheckJoint("NewtonJointGetChild", joint)->Child->Handle;
}

// A joint to the world answers nullptr; the Ground body that Bullet sees is not handed out.
PNewtonBody NewtonJointGetParent(PNewtonJoint joint) {
  const Joint* j = CheckJoint("NewtonJointGetParent", joint);
  return j->Parent != nullptr ? j->Parent->Handle : nullptr;
}

// The checks all come before the record is written, so a refused call leaves the old limits in
// force. Equal limits are accepted and pin the joint at that value.
void NewtonJointSetLimits(PNewtonJoint joint, double lower, double upper) {
  constexpr const char* fn = "NewtonJointSetLimits";
  Joint* j = CheckJoint(fn, joint);
  CheckFinite(fn, "lower", lower);
  CheckFinite(fn, "upper", upper);
  const std::string range = "[" + Number(lower) + ", " + Number(upper) + "]";
  if (lower > upper) {
    Fail(fn, "the limits " + range + " have lower > upper");
  }
  switch (j->Kind) {
  case NewtonJointKind::Hinge:
    // HingeAngle comes from atan2 and cannot leave [-pi, pi], so a limit beyond that could not be
    // compared with a measured angle.
    if (lower < -std::numbers::pi || upper > std::numbers::pi) {
      Fail(fn, "a hinge's limits " + range + " must lie within [-pi, pi]");
    }
    break;
  case NewtonJointKind::Slider:
    if (std::abs(lower) > ext::kMaxShapeCoordinate || std::abs(upper) > ext::kMaxShapeCoordinate) {
      Fail(fn, "a slider's limits " + range + " must be at most " +
                   Number(ext::kMaxShapeCoordinate) + " in magnitude");
    }
    break;
  case NewtonJointKind::Distance:
    // [0, 2] is accepted and lets the points meet, but [0, 0] is refused because upper must be
    // above 0.
    if (lower < 0.0 || !(upper > 0.0) || upper > ext::kMaxShapeCoordinate) {
      Fail(fn, "a distance joint's limits " + range +
                   " must have 0 <= lower and 0 < upper <= " + Number(ext::kMaxShapeCoordinate));
    }
    break;
  default:
    Fail(fn, std::string(KindName(j->Kind)) + " has no limits");
  }
  j->Limited = true;
  j->Lower = lower;
  j->Upper = upper;
  ApplyLimits(j);
  // Bullet does not solve sleeping bodies, so bodies at rest have to be woken for the new limits
  // to show.
  WakeJointBodies(j);
}

void NewtonJointRemoveLimits(PNewtonJoint joint) {
  constexpr const char* fn = "NewtonJointRemoveLimits";
  Joint* j = CheckJoint(fn, joint);
  if (j->Kind != NewtonJointKind::Hinge && j->Kind != NewtonJointKind::Slider) {
    Fail(fn,
         std::string(KindName(j->Kind)) +
             (j->Kind == NewtonJointKind::Distance ? " always keeps its range" : " has no limits"));
  }
  j->Limited = false;
  ApplyLimits(j);
  WakeJointBodies(j);
}

void NewtonJointSetMotor(PNewtonJoint joint, double targetSpeed, double maxForce) {
  constexpr const char* fn = "NewtonJointSetMotor";
  Joint* j = CheckJoint(fn, joint);
  CheckFinite(fn, "targetSpeed", targetSpeed);
  CheckFinite(fn, "maxForce", maxForce);
  if (maxForce < 0.0) {
    Fail(fn, "maxForce is " + Number(maxForce) + " (must be >= 0)");
  }
  if (j->Kind == NewtonJointKind::Hinge) {
    // The impulse is set before every step from the step's length (PrepareJoints).
    static_cast<btHingeConstraint*>(j->Constraint.get())
        ->enableAngularMotor(maxForce > 0.0, j->Sign * targetSpeed, maxForce / 60.0);
  } else if (j->Kind == NewtonJointKind::Slider) {
    // Speed is converted with Sign, as for the hinge, but the slider takes a force, so there is no
    // division by a step length.
    auto* slider = static_cast<btSliderConstraint*>(j->Constraint.get());
    slider->setPoweredLinMotor(maxForce > 0.0);
    slider->setTargetLinMotorVelocity(j->Sign * targetSpeed);
    slider->setMaxLinMotorForce(maxForce);
  } else {
    Fail(fn, std::string(KindName(j->Kind)) + " has no motor");
  }
  // The record keeps the caller's speed, before Sign is applied, and is written only after the
  // kind has been accepted.
  j->MotorSpeed = targetSpeed;
  j->MotorForce = maxForce;
  WakeJointBodies(j);
}

void NewtonJointSetBreakForce(PNewtonJoint joint, double force) {
  constexpr const char* fn = "NewtonJointSetBreakForce";
  Joint* j = CheckJoint(fn, joint);
  // NaN fails this test as well, while infinity passes and means unbreakable.
  if (!(force > 0.0)) {
    Fail(fn, "force is " + Number(force) + " (must be > 0, or infinity for none)");
  }
  j->BreakForce = force;
  if (j->Broken) {
    j->Broken = false;
    // While Broken is set, NewtonJointGetForce answers zero by itself. Once it is cleared the old
    // feedback would show again, so the stored force is wiped before the joint is enabled.
    j->Feedback.m_appliedForceBodyA.setZero();
    j->Constraint->setEnabled(true);
  }
  WakeJointBodies(j);
}

int NewtonJointIsBroken(PNewtonJoint joint) {
  return CheckJoint("NewtonJointIsBroken", joint)->Broken ? 1 : 0;
}

void NewtonJointGetForce(PNewtonJoint joint, double* force) {
  constexpr const char* fn = "NewtonJointGetForce";
  const Joint* j = CheckJoint(fn, joint);
  CheckPointer(fn, "force", force);
  const btVector3 f =
      j->Broken || !j->InBullet ? btVector3(0, 0, 0) : j->Feedback.m_appliedForceBodyA;
  force[0] = f.x();
  force[1] = f.y();
  force[2] = f.z();
}

double NewtonJointGetPosition(PNewtonJoint joint) {
  const Joint* j = CheckJoint("NewtonJointGetPosition", joint);
  switch (j->Kind) {
  case NewtonJointKind::Hinge:
    return HingeAngle(ChildFrame(j), ParentFrame(j));
  case NewtonJointKind::Slider:
    return SliderPosition(ChildFrame(j), ParentFrame(j));
  case NewtonJointKind::Distance:
    // The length is asked of the constraint, since the stored frames both sit at the child's point
    // and would not give the distance between the two ends.
    return static_cast<const DistanceConstraint*>(j->Constraint.get())->Length();
  default:
    return 0.0;
  }
}

void NewtonJointGetFrame(PNewtonJoint joint, double* pivot, double* axis) {
  constexpr const char* fn = "NewtonJointGetFrame";
  const Joint* j = CheckJoint(fn, joint);
  CheckPointer(fn, "pivot", pivot);
  CheckPointer(fn, "axis", axis);
  const btTransform frame = ChildFrame(j);
  btVector3 at = frame.getOrigin();
  btVector3 along(0, 1, 0);
  if (j->Kind == NewtonJointKind::Hinge) {
    along = frame.getBasis().getColumn(2);
  } else if (j->Kind == NewtonJointKind::Slider) {
    along = frame.getBasis().getColumn(0);
  } else if (j->Kind == NewtonJointKind::Distance) {
    const auto* distance = static_cast<const DistanceConstraint*>(j->Constraint.get());
    at = distance->WorldPointA();
    const btVector3 between = distance->WorldPointB() - at;
    // A distance joint whose lower limit is 0 may bring its points together. Normalising would
    // then divide by almost nothing, so the axis stays at the default (0, 1, 0).
    if (between.length() > SIMD_EPSILON) {
      along = between.normalized();
    }
  }
  for (int i = 0; i < 3; ++i) {
    pivot[i] = at[i];
    axis[i] = along[i];
  }
}

void NewtonWorldForEachJoint(PNewtonWorld world, NewtonJointIterator callback, void* userData) {
  constexpr const char* fn = "NewtonWorldForEachJoint";
  World* w = CheckWorld(fn, world);
  CheckPointer(fn, "callback", reinterpret_cast<const void*>(callback));
  BusyScope scope(w, false);
  // While the world is busy no joint leaves the list; joints made by the callback join after
  // `last` and are not visited; ended ones are skipped.
  Joint* const last = w->Joints.Back();
  // An empty list gives a null front and the loop does not start. With joints 1 and 2 listed, a
  // joint 3 made by the callback lies after `last`, so the walk ends at 2.
  for (Joint* j = w->Joints.Front(); j != nullptr; j = w->Joints.Next(j)) {
    if (j->Alive) {
      callback(j->Handle, userData);
    }
    // Tested after the visit, so `last` itself is still reported, and even when it is no longer
    // alive it ends the walk. Dying is read again after each callback, since the callback may have
    // set it.
    if (j == last || w->Dying) {
      break;
    }
  }
}

} // namespace ext
