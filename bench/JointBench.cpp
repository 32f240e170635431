// engine_bench's joint scenes: a hanging chain of 100 links swinging, and 10 ragdolls falling
// over onto the floor, each through the engine layer (NewtonJoints.h, as the framework uses it:
// the callbacks of the pile, joints to the world held by the world's own static body) and
// through Bullet alone with the same bodies, the same constraints and the layer's contact
// solver. Timed as the piles are (thread CPU time of 120 steps after the first, the fastest of
// several interleaved runs), with the last body's height compared to show both ran the very same
// simulation.
#include "JointBench.h"

#include "BenchSupport.h"
#include "PileScene.h"

#include "engine/NewtonJoints.h"
#include "engine/detail/ContactSolver.h"
#include "engine/detail/EngineRecords.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace jointbench {
namespace {

using namespace pile;

// The benchmarks get a scene as an index into kScenes, so Register's loop over 0 and 1 has to
// match that array's length.
enum class Scene { Chain, Ragdolls };
constexpr Scene kScenes[] = {Scene::Chain, Scene::Ragdolls};
const char* SceneName(Scene scene) {
  return scene == Scene::Chain ? "chain:100" : "ragdolls:10";
}

// The scenes as lists of boxes and joints, built the same way by both variants.
struct Box {
  // Full edge lengths: the layer's box call takes them as they are, while RawJoints halves them
  // for btBoxShape.
  btVector3 Size;
  btVector3 Position;
  // Zero makes the body static; both variants add the floor that way.
  double Mass;
};
enum class Kind { Ball, Hinge };
struct Link {
  Kind Type;
  // Child and Parent index Layout::Boxes. Both variants put the floor at Bodies[0], so box i is
  // found at Bodies[i + 1].
  int Child;
  int Parent; // -1: the world
  // Pivot and Axis are in world coordinates, for the boxes as first placed. Ball joints ignore
  // Axis.
  btVector3 Pivot;
  btVector3 Axis;
};
struct Layout {
  std::vector<Box> Boxes;
  std::vector<Link> Links;
};

// 100 links 2 x 8 x 2 (mass 1) laid out along x from a pivot at the origin, 1000 units up, each
// joined to the one before at their shared end: released, the chain swings down.
Layout Chain() {
  Layout layout;
  constexpr double length = 8.0;
  for (int i = 0; i < 100; ++i) {
    // The centre of link i: link 0 sits at x = 4 and spans 0 to 8, link 1 sits at 12 and spans 8
    // to 16. The pivot of link i is its near end, 8 * i, and link 0 gets parent -1, which hangs it
    // from the world.
    const double x = length * (i + 0.5);
    layout.Boxes.push_back({btVector3(length, 2, 2), btVector3(x, 1000, 0), 1.0});
    layout.Links.push_back(
        {Kind::Ball, i, i - 1, btVector3(length * i, 1000, 0), btVector3(0, 0, 1)});
  }
  return layout;
}

// Ten ragdolls of 11 boxes (a person of about 1.8 units), each tipped 20 degrees forward so it
// falls over onto the floor: balls at the neck, waist, shoulders and hips, hinges at the elbows
// and knees.
Layout Ragdolls() {
  Layout layout;
  for (int r = 0; r < 10; ++r) {
    const double x0 = 4.0 * r;
    // Returns the new box's index for use in join. The shift of -0.74 brings the figure down to
    // the floor: a shin's lower end at 0.24 - 0.21 = 0.03 becomes -0.71, just above the floor's
    // top at -0.75. join applies the same shift, so that the pivots stay on their boxes.
    const auto add = [&](btVector3 size, btVector3 at, double mass) {
      layout.Boxes.push_back({size, at + btVector3(x0, -0.74, 0), mass});
      return static_cast<int>(layout.Boxes.size()) - 1;
    };
    const auto join = [&](Kind kind, int child, int parent, btVector3 at, btVector3 axis) {
      layout.Links.push_back({kind, child, parent, at + btVector3(x0, -0.74, 0), axis});
    };
    const int pelvis = add({0.35, 0.2, 0.2}, {0, 1.0, 0}, 10);
    const int chest = add({0.4, 0.45, 0.22}, {0, 1.35, 0}, 15);
    const int head = add({0.2, 0.22, 0.2}, {0, 1.72, 0}, 5);
    join(Kind::Ball, chest, pelvis, {0, 1.1, 0}, {0, 0, 1});
    join(Kind::Ball, head, chest, {0, 1.6, 0}, {0, 0, 1});
    // Mirrors the limbs in x. For side 1 the upper arm spans 0.21 to 0.51 and the forearm 0.52 to
    // 0.82, so the shoulder pivot is at 0.21 and the elbow at 0.52. The shin of side 1 is added
    // last, which makes the tenth ragdoll's shin the body whose height is compared.
    for (const double side : {-1.0, 1.0}) {
      const int upperArm = add({0.3, 0.1, 0.1}, {side * 0.36, 1.5, 0}, 2);
      const int forearm = add({0.3, 0.09, 0.09}, {side * 0.67, 1.5, 0}, 1.5);
      join(Kind::Ball, upperArm, chest, {side * 0.21, 1.5, 0}, {0, 0, 1});
      join(Kind::Hinge, forearm, upperArm, {side * 0.52, 1.5, 0}, {0, 1, 0});
      const int thigh = add({0.14, 0.42, 0.14}, {side * 0.1, 0.68, 0}, 7);
      const int shin = add({0.12, 0.42, 0.12}, {side * 0.1, 0.24, 0}, 4);
      join(Kind::Ball, thigh, pelvis, {side * 0.1, 0.9, 0}, {0, 0, 1});
      join(Kind::Hinge, shin, thigh, {side * 0.1, 0.46, 0}, {1, 0, 0});
    }
  }
  // Tipped forward about the feet: every position and pivot turned 20 degrees about x.
  const btTransform tip(btQuaternion(btVector3(1, 0, 0), 20.0 * SIMD_PI / 180.0),
                        btVector3(0, 0, 0));
  // Only the centres turn here; a Box has no orientation, so both variants pass Tilt to Add to
  // turn the box itself.
  for (Box& box : layout.Boxes) {
    box.Position = tip * box.Position;
  }
  for (Link& link : layout.Links) {
    link.Pivot = tip * link.Pivot;
    link.Axis = tip.getBasis() * link.Axis;
  }
  return layout;
}

Layout Build(Scene scene) {
  return scene == Scene::Chain ? Chain() : Ragdolls();
}

// The orientation each box starts with. The angle and axis must equal those in Ragdolls, or the
// boxes would no longer line up with their turned centres and pivots.
btQuaternion Tilt(Scene scene) {
  return scene == Scene::Chain ? btQuaternion::getIdentity()
                               : btQuaternion(btVector3(1, 0, 0), 20.0 * SIMD_PI / 180.0);
}

// A solid box's moment about one axis, from the two other edges. For a chain link of 8 x 2 x 2 and
// mass 1 that is (4 + 4) / 12 = 0.667 about x and (4 + 64) / 12 = 5.667 about y. Both variants use
// it, so their bodies have equal inertia.
double BoxMoment(const btVector3& size, double mass, int axis) {
  const double a = size[(axis + 1) % 3];
  const double b = size[(axis + 2) % 3];
  return mass * (a * a + b * b) / 12.0;
}

// ---- through the engine layer ----------------------------------------------------------------

class LayerJoints {
public:
  explicit LayerJoints(Scene scene) : World(NewtonCreate(nullptr, nullptr)) {
    const TVector3 min{-10000, -10000, -10000}, max{10000, 10000, 10000};
    NewtonSetWorldSize(World, &min.x, &max.x);
    const Layout layout = Build(scene);
    // Sized before any body is added, because the engine keeps the address of each box's element
    // as user data and a growing vector would move them. Box i uses Objects[i]; the extra last
    // element belongs to no body, so with 100 boxes Height reads element 99 of 101.
    Objects.resize(layout.Boxes.size() + 1);
    Add({btVector3(kFloorWidth, kFloorThickness, kFloorWidth), btVector3(0, kFloorCentreY, 0), 0},
        btQuaternion::getIdentity(), nullptr);
    for (std::size_t i = 0; i < layout.Boxes.size(); ++i) {
      Add(layout.Boxes[i], Tilt(scene), &Objects[i]);
    }
    // Joints come after all bodies, since a link refers to its two bodies by handle. A null parent
    // means the world.
    for (const Link& link : layout.Links) {
      PNewtonBody child = Bodies[static_cast<std::size_t>(link.Child) + 1];
      PNewtonBody parent =
          link.Parent < 0 ? nullptr : Bodies[static_cast<std::size_t>(link.Parent) + 1];
      const double pivot[3] = {link.Pivot.x(), link.Pivot.y(), link.Pivot.z()};
      const double axis[3] = {link.Axis.x(), link.Axis.y(), link.Axis.z()};
      if (link.Type == Kind::Ball) {
        ext::NewtonCreateBallJoint(World, child, parent, pivot);
      } else {
        ext::NewtonCreateHingeJoint(World, child, parent, pivot, axis);
      }
    }
  }
  ~LayerJoints() { NewtonDestroy(World); }
  // A copy would destroy the same world twice, and its bodies would still write into the first
  // object's Objects.
  LayerJoints(const LayerJoints&) = delete;
  LayerJoints& operator=(const LayerJoints&) = delete;

  void Step() { NewtonUpdate(World, kStep); }
  double Height() const { return Objects[Objects.size() - 2].Matrix.m[3][1]; }

private:
  // The floor, with mass 0, gets neither callbacks nor a mass matrix, and its user data is null.
  void Add(const Box& box, const btQuaternion& turn, testsupport::TGravityObject* object) {
    PNewtonCollision shape =
        NewtonCreateBox(World, box.Size.x(), box.Size.y(), box.Size.z(), nullptr);
    PNewtonBody body = NewtonCreateBody(World, shape);
    NewtonReleaseCollision(World, shape);
    if (box.Mass > 0) {
      NewtonBodySetTransformCallback(body, testsupport::CopyMatrix);
      NewtonBodySetForceAndTorqueCallback(body, testsupport::ApplyGravity);
      NewtonBodySetMassMatrix(body, box.Mass, BoxMoment(box.Size, box.Mass, 0),
                              BoxMoment(box.Size, box.Mass, 1), BoxMoment(box.Size, box.Mass, 2));
    }
    // getOpenGLMatrix writes the translation to elements 12 to 14, the layout in which Height
    // finds y at m[3][1].
    btTransform placement(turn, box.Position);
    double m[16];
    placement.getOpenGLMatrix(m);
    NewtonBodySetMatrix(body, m);
    NewtonBodySetUserData(body, object);
    Bodies.push_back(body);
  }

  PNewtonWorld World;
  std::vector<PNewtonBody> Bodies;
  std::vector<testsupport::TGravityObject> Objects;
};

// ---- through Bullet alone --------------------------------------------------------------------

class RawJoints {
public:
  explicit RawJoints(Scene scene) : Dispatcher(&Configuration) {
    World = std::make_unique<btDiscreteDynamicsWorld>(&Dispatcher, &Broadphase, &Solver,
                                                      &Configuration);
    // Bullet gives each dynamic body this acceleration as it is added; in the layer variant the
    // force callback applies gravity body by body.
    World->setGravity(btVector3(0, -kGravity, 0));
    const Layout layout = Build(scene);
    Add({btVector3(kFloorWidth, kFloorThickness, kFloorWidth), btVector3(0, kFloorCentreY, 0), 0},
        btQuaternion::getIdentity());
    for (const Box& box : layout.Boxes) {
      Add(box, Tilt(scene));
    }
    for (const Link& link : layout.Links) {
      btRigidBody& a = *Bodies[static_cast<std::size_t>(link.Child) + 1];
      btRigidBody& b =
          link.Parent < 0 ? Ground : *Bodies[static_cast<std::size_t>(link.Parent) + 1];
      // Bullet wants the pivot in each body's own space. The pivot between links 0 and 1 at x = 8
      // becomes +4 in link 0 (centre 4) and -4 in link 1 (centre 12).
      const btTransform inA = a.getCenterOfMassTransform().inverse();
      const btTransform inB = b.getCenterOfMassTransform().inverse();
      if (link.Type == Kind::Ball) {
        auto ball =
            std::make_unique<btPoint2PointConstraint>(a, b, inA * link.Pivot, inB * link.Pivot);
        // Gives the ball the layer's own error correction, without which the two simulations would
        // drift apart. Axis -1 addresses the constraint as a whole.
        ball->setParam(BT_CONSTRAINT_ERP, engine::ContactSolver::kBallJointErp, -1);
        Constraints.push_back(std::move(ball));
      } else {
        // A Bullet hinge turns about the z axis of its frame, so the frame's columns are u, v and
        // the link's axis. btPlaneSpace1 needs a unit axis to make this a pure rotation.
        btVector3 u, v;
        btPlaneSpace1(link.Axis, u, v);
        const btMatrix3x3 basis(u.x(), v.x(), link.Axis.x(), u.y(), v.y(), link.Axis.y(), u.z(),
                                v.z(), link.Axis.z());
        const btTransform frame(basis, link.Pivot);
        Constraints.push_back(
            std::make_unique<btHingeConstraint>(a, b, inA * frame, inB * frame, false));
      }
      // True turns off collisions between the two joined bodies, whose boxes can meet at the
      // joint: chain links 0 and 1 touch at x = 8.
      World->addConstraint(Constraints.back().get(), true);
    }
  }
  // The members declared after World are destroyed before it, so everything must leave the world
  // here, while it is still alive. Constraints go first because they refer to the bodies.
  ~RawJoints() {
    for (auto& constraint : Constraints) {
      World->removeConstraint(constraint.get());
    }
    for (auto& body : Bodies) {
      World->removeRigidBody(body.get());
    }
  }
  RawJoints(const RawJoints&) = delete;
  RawJoints& operator=(const RawJoints&) = delete;

  // With no substeps allowed, Bullet takes exactly one step of kStep and neither accumulates nor
  // interpolates time.
  void Step() { World->stepSimulation(kStep, 0, kStep); }
  double Height() const { return Bodies.back()->getWorldTransform().getOrigin().y(); }

private:
  void Add(const Box& box, const btQuaternion& turn) {
    Shapes.push_back(std::make_unique<btBoxShape>(box.Size / 2));
    const btVector3 inertia =
        box.Mass > 0 ? btVector3(BoxMoment(box.Size, box.Mass, 0), BoxMoment(box.Size, box.Mass, 1),
                                 BoxMoment(box.Size, box.Mass, 2))
                     : btVector3(0, 0, 0);
    States.push_back(std::make_unique<btDefaultMotionState>(btTransform(turn, box.Position)));
    btRigidBody::btRigidBodyConstructionInfo info(box.Mass, States.back().get(),
                                                  Shapes.back().get(), inertia);
    // Bullet multiplies the friction of the two bodies in contact, so each gets the square root:
    // 0.894 * 0.894 = 0.8.
    info.m_friction = std::sqrt(kContactFriction);
    info.m_restitution = 0.0;
    info.m_angularDamping = kAngularDamping;
    // Half a per cent of the shortest edge per second: 0.01 for a chain link, whose shortest edge
    // is 2.
    info.m_linearSleepingThreshold = 0.005 * box.Size[box.Size.minAxis()];
    info.m_angularSleepingThreshold = kAngularSleep;
    Bodies.push_back(std::make_unique<btRigidBody>(info));
    engine::SetContinuousCollision(*Bodies.back(), box.Size / 2);
    World->addRigidBody(Bodies.back().get());
  }

  // Declaration order matters: Configuration has to exist before Dispatcher, which is constructed
  // from it.
  engine::ContactSolver Solver;
  btDefaultCollisionConfiguration Configuration;
  btCollisionDispatcher Dispatcher;
  btDbvtBroadphase Broadphase;
  std::unique_ptr<btDiscreteDynamicsWorld> World;
  // Stands for the world in joints without a parent. It is static, sits at the origin unturned and
  // is never added to World.
  btRigidBody Ground{0.0, nullptr, nullptr};
  std::vector<std::unique_ptr<btBoxShape>> Shapes;
  std::vector<std::unique_ptr<btDefaultMotionState>> States;
  std::vector<std::unique_ptr<btRigidBody>> Bodies;
  std::vector<std::unique_ptr<btTypedConstraint>> Constraints;
};

// ---- runs and summary ------------------------------------------------------------------------

std::map<std::pair<std::string, Scene>, double> g_best;
// Holds the height from the latest run of each variant and scene; g_best holds the fastest seconds
// per step.
std::map<std::pair<std::string, Scene>, double> g_height;

// Building the scene, the first step and the teardown all fall outside the measured span.
template <class Scenery> double TimedRun(Scene scene, double& height) {
  Scenery scenery(scene);
  scenery.Step();
  const double start = ThreadSeconds();
  for (int i = 0; i < kTimedSteps; ++i) {
    scenery.Step();
  }
  const double elapsed = ThreadSeconds() - start;
  height = scenery.Height();
  return elapsed;
}

template <class Scenery> void Run(benchmark::State& state, const std::string& variant) {
  const Scene scene = kScenes[state.range(0)];
  for (auto _ : state) {
    double height = 0;
    const double elapsed = TimedRun<Scenery>(scene, height);
    state.SetIterationTime(elapsed);
    g_height[{variant, scene}] = height;
    double& best =
        g_best.try_emplace({variant, scene}, std::numeric_limits<double>::max()).first->second;
    // The time reported to Google Benchmark covers all 120 steps, but the kept one is per step:
    // 0.012 s becomes 0.0001 s, printed as 10000 steps/s.
    best = std::min(best, elapsed / kTimedSteps);
  }
}

} // namespace

// The variants alternate within each round, so that a slow spell of the machine hits both. A full
// run gives 7 rounds of 3 iterations, 21 timings per variant and scene.
void Register(bool quick) {
  const int rounds = quick ? 1 : 7;
  for (int scene = 0; scene < 2; ++scene) {
    for (int round = 0; round < rounds; ++round) {
      benchsupport::RegisterTimedRun(
          "EngineLayerJoints", [](benchmark::State& s) { Run<LayerJoints>(s, "layer"); }, {scene},
          {"scene"}, quick ? 1 : 3);
      benchsupport::RegisterTimedRun(
          "RawBulletJoints", [](benchmark::State& s) { Run<RawJoints>(s, "raw"); }, {scene},
          {"scene"}, quick ? 1 : 3);
    }
  }
}

void PrintSummary() {
  std::printf("\n%-12s %18s %18s %10s\n", "scene", "layer steps/s", "raw Bullet steps/s",
              "layer/raw");
  bool same = true;
  for (const Scene scene : kScenes) {
    const auto layer = g_best.find({"layer", scene});
    const auto raw = g_best.find({"raw", scene});
    // A scene without timings for both variants, as when a benchmark filter left one out, gets no
    // row and does not affect the height comparison.
    if (layer == g_best.end() || raw == g_best.end()) {
      continue;
    }
    // Both are seconds per step, so above 1 the layer is slower: 0.00011 / 0.0001 = 1.1 prints as
    // +10.0%.
    const double ratio = layer->second / raw->second;
    std::printf("%-12s %18.1f %18.1f %9.3fx  (layer costs %+.1f%%)\n", SceneName(scene),
                1.0 / layer->second, 1.0 / raw->second, ratio, (ratio - 1.0) * 100.0);
    // Compared exactly, without a tolerance: any difference in order, constants or solver settings
    // between the variants may show up here.
    same = same && g_height[{"layer", scene}] == g_height[{"raw", scene}];
  }
  std::printf("same simulation in both (last body's height identical): %s\n", same ? "yes" : "NO");
}

} // namespace jointbench
