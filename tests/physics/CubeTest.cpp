// The cube primitive, its registry entries and the registry base classes.
#include "FakeEngine.h"
#include "support/ManagerFixture.h"

#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "physics/Newton_Primatives.h"

#include <algorithm>
#include <cmath>

namespace {

using Lines = std::vector<FeedbackLine>;
using Calls = std::vector<std::string>;

// The base entries act as do-nothing defaults. A derived entry that overrides only some of the
// methods inherits the null results and the zero inertia checked here.
TEST(Registries, BaseEntriesHaveAnEmptyNameAndMakeNothing) {
  TNewtonObjectRegister objects;
  // Nil and empty are separate states of a name: the base entry has a name, and that name has no
  // characters.
  EXPECT_FALSE(objects.Name.IsNil());
  EXPECT_TRUE(objects.Name.view().empty());
  EXPECT_EQ(objects.NewObject(nullptr, nullptr), nullptr);

  TNewtonCollisionRegister collisions;
  EXPECT_TRUE(collisions.Name.view().empty());
  EXPECT_EQ(collisions.NewCollision(nullptr, Vector3(1, 1, 1), nullptr, nullptr), nullptr);
  const TVector3 points[] = {Vector3(0, 0, 0), Vector3(1, 1, 1)};
  EXPECT_EQ(collisions.NewCollisionFromVectors(nullptr, points, nullptr, nullptr), nullptr);
  const TVector3 inertia = collisions.GetInertia(Vector3(3, 4, 5), 10);
  EXPECT_EQ(inertia.x, 0.0);
  EXPECT_EQ(inertia.y, 0.0);
  EXPECT_EQ(inertia.z, 0.0);
}

// Lookup ignores case in both registries, while the registered spelling stays as it was given.
TEST_F(ManagerFixture, PrimitivesAreFoundByNameInAnyCase) {
  // This is an ASSERT because the next line indexes the first entry, which an empty list would not
  // have.
  ASSERT_EQ(GlobalNewton->GetObjectTypes().size(), 1u);
  EXPECT_EQ(std::u16string(GlobalNewton->GetObjectTypes()[0]->Name.view()), u"NewtonCube");
  EXPECT_EQ(std::u16string(GlobalNewton->GetCollisionTypes()[0]->Name.view()), u"Box");
  TNewtonWorld* world = World(u"W");
  EXPECT_NE(GlobalNewton->CreateNewtonObject(u"NEWTONCUBE", u"A", world), nullptr);
  PNewtonCollision box =
      GlobalNewton->CreateNewtonCollision(u"bOx", world, Vector3(1, 1, 1), nullptr);
  EXPECT_NE(box, nullptr);
  // No body took this collision, so the reference belongs to the test. Left unreleased, it would
  // still count as live when the fixture checks the engine after the manager is freed.
  NewtonReleaseCollision(world->EngineWorld, box);
}

// Size holds full edge lengths, not half extents, and Expected holds the moments about x, y and z.
struct InertiaCase {
  TVector3 Size;
  double Mass;
  TVector3 Expected;
};

TEST(BoxCollision, InertiaIsThatOfASolidBox) {
  TNewtonBoxCollisionRegister box;
  EXPECT_EQ(std::u16string(box.Name.view()), u"Box");
  // Each moment is mass * (sum of the squares of the two other edges) / 12. For size (1, 2, 3) and
  // mass 12 that gives 4 + 9 = 13, 1 + 9 = 10 and 1 + 4 = 5. The last row shows that zero mass
  // gives zero inertia however large the box is.
  const InertiaCase cases[] = {
      {Vector3(100, 50, 50), 10,
       Vector3(10.0 * (2500 + 2500) / 12, 10.0 * (10000 + 2500) / 12, 10.0 * (10000 + 2500) / 12)},
      {Vector3(50, 50, 50), 5, Vector3(5.0 * 5000 / 12, 5.0 * 5000 / 12, 5.0 * 5000 / 12)},
      {Vector3(1, 2, 3), 12, Vector3(13, 10, 5)},
      {Vector3(10000000, 0.5, 10000000), 0, Vector3(0, 0, 0)},
  };
  for (const InertiaCase& c : cases) {
    const TVector3 i = box.GetInertia(c.Size, c.Mass);
    // The comparison is exact, so the order of the arithmetic matters: a GetInertia that divides
    // before it multiplies could differ in the last bit and fail here.
    EXPECT_EQ(i.x, c.Expected.x);
    EXPECT_EQ(i.y, c.Expected.y);
    EXPECT_EQ(i.z, c.Expected.z);
  }
  // These literals check the formula apart from the expressions in the table. They are rounded
  // decimals, hence the tolerance.
  EXPECT_NEAR(box.GetInertia(Vector3(100, 50, 50), 10).x, 4166.6666666667, 1e-9);
  EXPECT_NEAR(box.GetInertia(Vector3(100, 50, 50), 10).y, 10416.666666667, 1e-9);
}

// The cube is built directly, as no world is there to create it in. Comparing the whole list also
// proves that no third line follows, such as one about inertia.
TEST_F(ManagerFixture, CubeWithoutWorldReportsTheManagerThenItsOwnWarning) {
  TNewtonCube cube(nullptr, &FeedbackRecorder::Sink);
  FeedbackRecorder::Clear();
  // Emptying the call log here makes the last check cover CreateObject alone.
  fake::Reset();
  cube.CreateObject(IdentityMatrix);
  EXPECT_EQ(FeedbackRecorder::Take(),
            (Lines{{"TNewton.CreateNewtonCollision - World doesn`t exist....", flError},
                   {"TNewtonCube.InternalCreateBody - FNewtonWorld is Nil, unable to create "
                    "object in a world that doesn`t exist",
                    flWarning}}));
  EXPECT_TRUE(fake::Calls().empty()); // nothing made, nothing released
}

// A collision type under another name, so that "box" finds nothing.
class SphereRegister : public TNewtonCollisionRegister {
public:
  SphereRegister() { AssignWideName(u"Sphere", Name); }
};

// This test does without the fixture because CreateNewton would register the box. It builds the
// manager by hand and so must free it itself at the end.
TEST(CubeWithoutBox, ReportsBothLookupsThenTheMissingCollision) {
  FeedbackRecorder::Clear();
  GlobalNewton = new TNewton(&FeedbackRecorder::Sink, nullptr, nullptr);
  GlobalNewton->RegisterNewtonObjectType(std::make_unique<TNewtonCubeRegister>());
  GlobalNewton->RegisterNewtonCollisionType(std::make_unique<SphereRegister>());
  TNewtonWorld* world = GlobalNewton->AddWorld(u"W", 1);
  TNewtonObject* cube = GlobalNewton->CreateNewtonObject(u"NewtonCube", u"C", world);
  // Registrations, the new world and the new cube may report too; dropping those lines lets the
  // exact comparison below see CreateObject alone.
  FeedbackRecorder::Clear();
  cube->CreateObject(IdentityMatrix);
  // The order is part of the check: the inertia is looked up even though the collision lookup has
  // already failed, and only then does the cube report the missing collision.
  EXPECT_EQ(FeedbackRecorder::Take(),
            (Lines{{"TNewton.CreateNewtonCollision - Unable to find Collision Type named \"box\"",
                    flWarning},
                   {"TNewton.GetCollisionInertia - Unable to find Collision Type named \"box\"",
                    flWarning},
                   {"TNewtonCube.InternalCreateBody - Collision is Nil, unable to create object "
                    "with no collision",
                    flWarning}}));
  EXPECT_EQ(cube->FBody, nullptr);
  FreeNewton();
  FeedbackRecorder::Clear();
}

// Bad sizes and masses get their report; nothing is left half made (no body, no collision),
// nothing leaks, and the world goes on. A size the engine refuses is the manager's report, then
// the cube goes on without a collision as it does for every missing one.
TEST_F(ManagerFixture, CubeGivenABadSizeOrMassReportsAndStaysConsistent) {
  // Line is the one report that must appear for the case; other lines may surround it.
  const struct {
    const char* Name;
    TVector3 Size;
    double Mass;
    FeedbackLine Line;
  } cases[] = {
      {"NaN size",
       Vector3(1, std::nan(""), 1),
       1,
       {"TNewton.CreateNewtonCollision - Newton has failed to create collision \"box\" Error: "
        "NewtonCreateBox: size out of range",
        flError}},
      {"negative size",
       Vector3(-1, 1, 1),
       1,
       {"TNewton.CreateNewtonCollision - Newton has failed to create collision \"box\" Error: "
        "NewtonCreateBox: size out of range",
        flError}},
      {"zero size",
       Vector3(1, 1, 0),
       1,
       {"TNewton.CreateNewtonCollision - Newton has failed to create collision \"box\" Error: "
        "NewtonCreateBox: size out of range",
        flError}},
      {"negative mass",
       Vector3(1, 1, 1),
       -5,
       {"TNewtonCube.InternalCreateBody - Newton has failed to create object. Error: "
        "NewtonBodySetMassMatrix: negative mass or inertia",
        flError}},
      {"NaN mass",
       Vector3(1, 1, 1),
       std::nan(""),
       {"TNewtonCube.InternalCreateBody - Newton has failed to create object. Error: "
        "NewtonBodySetMassMatrix: non-finite value",
        flError}},
  };
  TNewtonWorld* world = World(u"W");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TNewtonObject* cube = GlobalNewton->CreateNewtonObject(u"NewtonCube", u"Bad", world);
    cube->SetGravity(Vector3(0, -9.8, 0));
    cube->SetMass(c.Mass);
    cube->SetSize(c.Size);
    // Anything the setters reported is dropped, so the lines checked below come from CreateObject.
    FeedbackRecorder::Clear();
    cube->CreateObject(IdentityMatrix);
    Lines lines = FeedbackRecorder::Take();
    // A search is used instead of a full comparison because the cases report different numbers of
    // lines: a refused size is followed by the cube's own report of the missing collision.
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.Line), lines.end())
        << ::testing::PrintToString(lines);
    // A failed creation must not also claim success.
    for (const FeedbackLine& line : lines) {
      EXPECT_EQ(line.Text.find("Created body"), std::string::npos);
    }
    EXPECT_EQ(cube->FBody, nullptr);
    // With mass -5 the box and the body already exist when NewtonBodySetMassMatrix refuses, so
    // zero here means that the body was destroyed again and the cube's reference to the collision
    // dropped.
    EXPECT_EQ(fake::LiveBodies(), 0);
    EXPECT_EQ(fake::LiveCollisions(), 0);
    // The cube is still in the world without a body, and a step must cope with that.
    world->Update(0.1);
    world->FreeObjects();
    EXPECT_EQ(fake::LiveBodies(), 0);
    EXPECT_EQ(fake::LiveCollisions(), 0);
  }
}

TEST_F(ManagerFixture, CubeReleasesItsCollisionWhenTheBodyFails) {
  TNewtonWorld* world = World(u"W");
  TNewtonObject* cube = GlobalNewton->CreateNewtonObject(u"NewtonCube", u"C", world);
  fake::Reset();
  // Fail has to come after Reset, which would otherwise clear the pending failure.
  fake::Fail("NewtonCreateBody");
  cube->CreateObject(IdentityMatrix);
  EXPECT_EQ(cube->FBody, nullptr);
  EXPECT_EQ(fake::LiveCollisions(), 0);
  // A call is logged before it is checked, so this line alone proves only the attempt; the live
  // count above proves that the release worked.
  EXPECT_EQ(fake::Calls().back(), "NewtonReleaseCollision");
}

TEST_F(ManagerFixture, CubeReportsAFailedReleaseOfItsCollision) {
  TNewtonWorld* world = World(u"W");
  TNewtonObject* cube = GlobalNewton->CreateNewtonObject(u"NewtonCube", u"C", world);
  FeedbackRecorder::Clear();
  // Only one failure is armed, so the release at the end of this test goes through.
  fake::Fail("NewtonReleaseCollision");
  cube->CreateObject(IdentityMatrix);
  const Lines lines = FeedbackRecorder::Take();
  // The indexing below needs all three lines, so a wrong count stops the test here.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].Text, "TNewtonCube.InternalCreateBody - Created body");
  EXPECT_EQ(lines[2], (FeedbackLine{"TNewtonCube.Create - failed to create object. Error: "
                                    "NewtonReleaseCollision: injected failure",
                                    flError}));
  ASSERT_NE(cube->FBody, nullptr);
  // The engine kept the reference that could not be dropped.
  NewtonReleaseCollision(world->EngineWorld, NewtonBodyGetCollision(cube->FBody));
}

// A cube asks the manager that holds its world, not the application's: in a world of a second
// manager it builds its body and reports through that manager's sink.
TEST(CubeOfAnotherManager, UsesTheManagerOfItsWorld) {
  // The sink is a lambda without captures, and it can name this list only because the list is
  // static. Being static, it also outlives the test and is cleared before use.
  static std::vector<std::string> own;
  own.clear();
  FeedbackRecorder::Clear();
  // The application's manager knows the cube and the box as well, so a cube that asked it by
  // mistake would succeed there and leave lines in the recorder.
  CreateNewton(&FeedbackRecorder::Sink, nullptr, nullptr);
  {
    // The inner block ends this manager, with its world and cube, before FreeNewton runs and the
    // live bodies are counted.
    TNewton manager(
        [](const char16_t* text, std::uint8_t) { own.push_back(FeedbackRecorder::Utf8(text)); },
        nullptr, nullptr);
    manager.RegisterNewtonObjectType(std::make_unique<TNewtonCubeRegister>());
    manager.RegisterNewtonCollisionType(std::make_unique<TNewtonBoxCollisionRegister>());
    TNewtonWorld* world = manager.AddWorld(u"Own", 1);
    FeedbackRecorder::Clear();
    own.clear();
    TNewtonObject* cube = manager.CreateNewtonObject(u"NewtonCube", u"C", world);
    cube->SetMass(1);
    cube->CreateObject(IdentityMatrix);
    // AsBody gives null for a handle that is not live, so this checks more than that FBody was
    // set.
    EXPECT_NE(fake::AsBody(cube->FBody), nullptr);
    EXPECT_NE(std::find(own.begin(), own.end(),
                        "TNewton.CreateNewtonCollision - Found \"box\", Creating Collision"),
              own.end());
    EXPECT_TRUE(FeedbackRecorder::Lines().empty()) << "the application's manager was asked";
  }
  FreeNewton();
  FeedbackRecorder::Clear();
  EXPECT_EQ(fake::LiveBodies(), 0);
  // The call log is shared by the whole program, so it is emptied for the tests that follow.
  fake::Reset();
}

} // namespace
