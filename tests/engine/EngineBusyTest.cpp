// Changes asked for while the world is busy (inside NewtonUpdate or a bounds query, callbacks
// included): each is carried out once the busy call has ended, or refused with no change.
#include "EngineFixture.h"

#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>

namespace enginetest {
namespace {

constexpr double kInf = INFINITY;
const double kAllMin[3] = {-kInf, -kInf, -kInf};
const double kAllMax[3] = {kInf, kInf, kInf};

enum class Context { Force, Transform, Query };
enum class Action {
  DestroyOwnBody,
  DestroyAnotherBody,
  DestroyWorld,
  NestedUpdate,
  NestedQueryThatDestroys,
  CreateBody,
  ReleaseCollisionTwice,
  UseDeadHandle,
};

const char* Name(Context c) {
  switch (c) {
  case Context::Force:
    return "force callback";
  case Context::Transform:
    return "transform callback";
  case Context::Query:
    return "query callback";
  }
  return "?";
}

const char* Name(Action a) {
  switch (a) {
  case Action::DestroyOwnBody:
    return "destroy own body";
  case Action::DestroyAnotherBody:
    return "destroy another body";
  case Action::DestroyWorld:
    return "destroy the world";
  case Action::NestedUpdate:
    return "nested update";
  case Action::NestedQueryThatDestroys:
    return "nested query that destroys";
  case Action::CreateBody:
    return "create body";
  case Action::ReleaseCollisionTwice:
    return "release collision twice";
  case Action::UseDeadHandle:
    return "use a dead handle";
  }
  return "?";
}

class BusyTest;
BusyTest* g_test = nullptr;

// A scene of a floor and three falling boxes a, b, c, made in that order (so b comes after a
// in every list the engine walks), a collision no body uses, and a destroyed body. Box a's
// callback of the context under test performs the action once.
class BusyTest : public EngineFixture {
public:
  void SetUp() override {
    EngineFixture::SetUp();
    g_test = this;
    Armed = false;
    Actions = 0;
    ActionError.clear();
    DeadCallbacks = 0;
    WorldDestroyed = false;
    Floor = AddFloor();
    A = AddBox(Vector3(10, 10, 10), Vector3(0, 100, 0), 1.0, NewObject());
    B = AddBox(Vector3(10, 10, 10), Vector3(100, 100, 0), 1.0, NewObject());
    C = AddBox(Vector3(10, 10, 10), Vector3(200, 100, 0), 1.0, NewObject());
    for (PNewtonBody body : {A, B, C}) {
      NewtonBodySetForceAndTorqueCallback(body, OnForce);
      NewtonBodySetTransformCallback(body, OnTransform);
    }
    Names = {{Floor, "floor"}, {A, "a"}, {B, "b"}, {C, "c"}};
    Unused = NewtonCreateBox(World, 5, 5, 5, nullptr);
    Dead = AddBox(Vector3(10, 10, 10), Vector3(300, 100, 0), 1.0, nullptr);
    NewtonDestroyBody(World, Dead);
    Simulate(1);
  }
  void TearDown() override {
    g_test = nullptr;
    EngineFixture::TearDown();
  }

  // Runs the action once the scene is armed, keeping what it threw.
  void Perform(PNewtonBody self) {
    if (!Armed) {
      return;
    }
    ++Actions;
    try {
      Do(self);
    } catch (const ENewtonError& e) {
      if (ActionError.empty()) {
        ActionError = e.what();
      }
    }
  }

  void Do(PNewtonBody self) {
    switch (What) {
    case Action::DestroyOwnBody:
      NewtonDestroyBody(World, self);
      EXPECT_THROW(NewtonDestroyBody(World, self), ENewtonError) << "dead at once";
      EXPECT_THROW(NewtonBodyGetUserData(self), ENewtonError);
      break;
    case Action::DestroyAnotherBody:
      NewtonDestroyBody(World, B);
      EXPECT_THROW(NewtonBodySetUserData(B, nullptr), ENewtonError) << "dead at once";
      break;
    case Action::DestroyWorld:
      NewtonDestroy(World);
      WorldDestroyed = true;
      EXPECT_THROW(NewtonDestroy(World), ENewtonError) << "dead at once";
      EXPECT_THROW(NewtonBodyGetUserData(self), ENewtonError) << "and its bodies with it";
      EXPECT_THROW(NewtonReleaseCollision(World, Unused), ENewtonError);
      break;
    case Action::NestedUpdate:
      NewtonUpdate(World, kStep);
      break;
    case Action::NestedQueryThatDestroys:
      NewtonWorldForEachBodyInAABBDo(World, kAllMin, kAllMax, [](PNewtonBody body) {
        if (body == g_test->B) {
          NewtonDestroyBody(g_test->World, body);
        }
      });
      break;
    case Action::CreateBody:
      NewtonCreateBody(World, Unused);
      break;
    case Action::ReleaseCollisionTwice:
      NewtonReleaseCollision(World, Unused); // no body uses it: freed at once
      NewtonReleaseCollision(World, Unused);
      break;
    case Action::UseDeadHandle:
      NewtonBodyGetUserData(Dead);
      break;
    }
  }

  // Every callback first checks that the engine handed it a live body.
  static bool Live(PNewtonBody body) {
    try {
      NewtonBodyGetUserData(body);
      return true;
    } catch (const ENewtonError&) {
      ++g_test->DeadCallbacks;
      return false;
    }
  }
  static void OnForce(PNewtonBody body) {
    if (Live(body)) {
      ApplyGravity(body);
      if (g_test->Where == Context::Force && body == g_test->A && g_test->Actions == 0) {
        g_test->Perform(body);
      }
    }
  }
  static void OnTransform(PNewtonBody body, const double* matrix) {
    if (Live(body)) {
      CopyMatrix(body, matrix);
      if (g_test->Where == Context::Transform && body == g_test->A && g_test->Actions == 0) {
        g_test->Perform(body);
      }
    }
  }
  // Creates a body on every visit (bounded, so a query that never ends shows as a failure);
  // the other actions run once, on a.
  static void OnQuery(PNewtonBody body) {
    if (!Live(body)) {
      return;
    }
    g_test->Visited.insert(g_test->NameOf(body));
    const bool every = g_test->What == Action::CreateBody && g_test->Actions < 50;
    if (every || (body == g_test->A && g_test->Actions == 0)) {
      g_test->Perform(body);
    }
  }

  std::string NameOf(PNewtonBody body) const {
    const auto it = Names.find(body);
    return it != Names.end() ? it->second : "new";
  }

  // Every body the world holds, by name; new ones counted.
  std::multiset<std::string> Bodies() const {
    std::multiset<std::string> names;
    for (PNewtonBody body : testsupport::AllBodies(World)) {
      names.insert(NameOf(body));
    }
    return names;
  }

  PNewtonBody Floor = nullptr, A = nullptr, B = nullptr, C = nullptr, Dead = nullptr;
  PNewtonCollision Unused = nullptr;
  std::map<PNewtonBody, std::string> Names;
  bool Armed = false;
  Context Where = Context::Force;
  Action What = Action::DestroyOwnBody;
  int Actions = 0;
  std::string ActionError;
  int DeadCallbacks = 0;
  bool WorldDestroyed = false;
  std::set<std::string> Visited;
};

struct Outcome {
  Context Where;
  Action What;
  std::string Error;                // what the action threw ("" for nothing)
  std::multiset<std::string> After; // the world's bodies afterwards; {} when it is gone
  std::set<std::string> Visited;    // for a query: the bodies its callback was handed
};

const std::string kRefusedInUpdate = ": not allowed while NewtonUpdate runs (called from a body "
                                     "callback)";
const std::string kNoRelease = "NewtonReleaseCollision: collision is not a live collision handle";
const std::string kDeadBody = "NewtonBodyGetUserData: body is not a live body handle";
const std::multiset<std::string> kAll = {"floor", "a", "b", "c"};
const std::multiset<std::string> kWithoutA = {"floor", "b", "c"};
const std::multiset<std::string> kWithoutB = {"floor", "a", "c"};
const std::multiset<std::string> kNone = {};
const std::multiset<std::string> kWithNew = {"floor", "a", "b", "c", "new"};

const std::set<std::string> kAllVisited = {"floor", "a", "b", "c"};
const Outcome kOutcomes[] = {
    {Context::Force, Action::DestroyOwnBody, "", kWithoutA, {}},
    {Context::Force, Action::DestroyAnotherBody, "", kWithoutB, {}},
    {Context::Force, Action::DestroyWorld, "", kNone, {}},
    {Context::Force, Action::NestedUpdate, "NewtonUpdate" + kRefusedInUpdate, kAll, {}},
    {Context::Force, Action::NestedQueryThatDestroys, "", kWithoutB, {}},
    {Context::Force, Action::CreateBody, "", kWithNew, {}},
    {Context::Force, Action::ReleaseCollisionTwice, kNoRelease, kAll, {}},
    {Context::Force, Action::UseDeadHandle, kDeadBody, kAll, {}},

    {Context::Transform, Action::DestroyOwnBody, "", kWithoutA, {}},
    {Context::Transform, Action::DestroyAnotherBody, "", kWithoutB, {}},
    {Context::Transform, Action::DestroyWorld, "", kNone, {}},
    {Context::Transform, Action::NestedUpdate, "NewtonUpdate" + kRefusedInUpdate, kAll, {}},
    {Context::Transform, Action::NestedQueryThatDestroys, "", kWithoutB, {}},
    {Context::Transform, Action::CreateBody, "", kWithNew, {}},
    {Context::Transform, Action::ReleaseCollisionTwice, kNoRelease, kAll, {}},
    {Context::Transform, Action::UseDeadHandle, kDeadBody, kAll, {}},

    {Context::Query, Action::DestroyOwnBody, "", kWithoutA, kAllVisited},
    {Context::Query, Action::DestroyAnotherBody, "", kWithoutB, {"floor", "a", "c"}},
    {Context::Query, Action::DestroyWorld, "", kNone, {"floor", "a"}},
    {Context::Query, Action::NestedUpdate,
     "NewtonUpdate: not allowed while a query of this world runs (called from a query "
     "callback)",
     kAll, kAllVisited},
    {Context::Query, Action::NestedQueryThatDestroys, "", kWithoutB, {"floor", "a", "c"}},
    // One new body per visit; the query is not handed the new ones.
    {Context::Query,
     Action::CreateBody,
     "",
     {"floor", "a", "b", "c", "new", "new", "new", "new"},
     kAllVisited},
    {Context::Query, Action::ReleaseCollisionTwice, kNoRelease, kAll, kAllVisited},
    {Context::Query, Action::UseDeadHandle, kDeadBody, kAll, kAllVisited},
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << Name(o.Where) << " / " << Name(o.What);
}

std::string CaseName(const ::testing::TestParamInfo<Outcome>& info) {
  std::string name = std::string(Name(info.param.Where)) + " " + Name(info.param.What);
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) {
      ch = '_';
    }
  }
  return name;
}

class CallbackActionTest : public BusyTest, public ::testing::WithParamInterface<Outcome> {};

// A callback of the context performs the action: it is carried out once the busy call has
// ended, or refused with the engine error; no callback is ever handed a dead body.
TEST_P(CallbackActionTest, IsCarriedOutAfterTheBusyCallOrRefused) {
  const Outcome& o = GetParam();
  Where = o.Where;
  What = o.What;
  Armed = true;
  if (o.Where == Context::Query) {
    EXPECT_NO_THROW(NewtonWorldForEachBodyInAABBDo(World, kAllMin, kAllMax, OnQuery));
    EXPECT_EQ(Visited, o.Visited);
  } else {
    EXPECT_NO_THROW(NewtonUpdate(World, kStep));
  }
  EXPECT_GT(Actions, 0) << "the action ran";
  EXPECT_EQ(ActionError, o.Error);
  EXPECT_EQ(DeadCallbacks, 0) << "a callback was handed a dead body";
  if (WorldDestroyed) {
    EXPECT_TRUE(o.After.empty()) << "the world is gone";
    EXPECT_THROW(NewtonUpdate(World, kStep), ENewtonError);
    World = nullptr;
  } else {
    EXPECT_EQ(Bodies(), o.After);
    EXPECT_NO_THROW(Simulate(3)) << "the world steps on";
    EXPECT_EQ(DeadCallbacks, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Actions, CallbackActionTest, ::testing::ValuesIn(kOutcomes), CaseName);

// The busy call's end is when a body destroyed inside it leaves Bullet, wakes what rested on
// it and drops its collision.
PNewtonBody g_support = nullptr;
PNewtonCollision g_supportShape = nullptr;
int g_facesDuringQuery = 0;
void DestroySupport(PNewtonBody) {
  if (g_support != nullptr) {
    NewtonDestroyBody(g_test->World, std::exchange(g_support, nullptr));
    // The shape outlives the call: the destroyed body still holds it.
    NewtonCollisionForEachPolygonDo(
        g_supportShape, IdentityMatrix.data(),
        [](void*, int, const double*, int) { ++g_facesDuringQuery; }, nullptr);
  }
}
void DestroySupportFromForce(PNewtonBody body) {
  ApplyGravity(body);
  DestroySupport(body);
}

TEST_F(BusyTest, ADestroyedSupportIsRemovedWhenTheBusyCallEndsAndItsLoadFalls) {
  for (const Context tried : {Context::Force, Context::Query}) {
    const char* name = Name(tried);
    TGravityObject* load = NewObject();
    g_support = AddBox(Vector3(100, 10, 100), Vector3(500, 300, 0), 0.0, nullptr);
    g_supportShape = NewtonBodyGetCollision(g_support);
    PNewtonBody loadBody = AddBox(Vector3(20, 20, 20), Vector3(500, 315.5, 0), 1.0, load);
    Simulate(6 * 60);
    const int calls = load->ForceCalls;
    Simulate(10);
    ASSERT_EQ(load->ForceCalls, calls) << name << ": the load sleeps on its support";
    const double restingAt = MatrixOf(loadBody).m[3][1];

    g_facesDuringQuery = 0;
    if (tried == Context::Query) {
      NewtonWorldForEachBodyInAABBDo(World, kAllMin, kAllMax, DestroySupport);
    } else {
      NewtonBodySetForceAndTorqueCallback(A, DestroySupportFromForce);
      NewtonBodySetMatrix(A, At(0, 100, 0).data()); // awake, so its callback runs
      NewtonUpdate(World, kStep);
      NewtonBodySetForceAndTorqueCallback(A, OnForce);
    }
    EXPECT_EQ(g_facesDuringQuery, 6) << name;
    EXPECT_THROW(
        NewtonCollisionForEachPolygonDo(
            g_supportShape, IdentityMatrix.data(), [](void*, int, const double*, int) {}, nullptr),
        ENewtonError)
        << name << ": the shape went with its last body";
    Simulate(60);
    EXPECT_LT(MatrixOf(loadBody).m[3][1], restingAt - 1) << name << ": the load fell";
    NewtonDestroyBody(World, loadBody);
  }
}

// A body made inside a step joins the simulation at the next one: made dynamic there, it gets
// no callback in the step that made it, then falls like any other. A body that was already in
// the simulation cannot change between static and dynamic inside the step.
PNewtonBody g_made = nullptr;
TGravityObject* g_madeObject = nullptr;
std::string g_switchError;
void MakeBodyFromForce(PNewtonBody body) {
  ApplyGravity(body);
  if (g_made == nullptr) {
    g_made = g_test->AddBox(Vector3(10, 10, 10), Vector3(0, 500, 0), 2.0, g_madeObject);
    try {
      NewtonBodySetMassMatrix(body, 0.0, 0.0, 0.0, 0.0);
    } catch (const ENewtonError& e) {
      g_switchError = e.what();
    }
  }
}

TEST_F(BusyTest, ABodyMadeInsideAStepJoinsAtTheNextOne) {
  g_made = nullptr;
  g_madeObject = NewObject();
  NewtonBodySetForceAndTorqueCallback(A, MakeBodyFromForce);
  NewtonUpdate(World, kStep);
  NewtonBodySetForceAndTorqueCallback(A, OnForce);
  ASSERT_NE(g_made, nullptr);
  EXPECT_EQ(g_madeObject->ForceCalls, 0);
  EXPECT_EQ(g_madeObject->TransformCalls, 0);
  EXPECT_EQ(MatrixOf(g_made).m[3][1], 500.0);
  EXPECT_EQ(g_switchError, "NewtonBodySetMassMatrix: not allowed while NewtonUpdate runs (called "
                           "from a body callback)");
  double mass = -1, ixx, iyy, izz;
  NewtonBodyGetMassMatrix(A, &mass, &ixx, &iyy, &izz);
  EXPECT_EQ(mass, 1.0) << "the refused switch changed nothing";

  Simulate(30);
  EXPECT_EQ(g_madeObject->ForceCalls, 30);
  // Half a second of free fall from rest, step by step as the engine integrates.
  double v = 0, y = 500;
  for (int i = 0; i < 30; ++i) {
    v -= kGravity * kStep;
    y += v * kStep;
  }
  EXPECT_NEAR(MatrixOf(g_made).m[3][1], y, 1e-9);
}

} // namespace
} // namespace enginetest
