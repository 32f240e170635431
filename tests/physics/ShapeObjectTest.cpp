// The object types beyond the cube on the real engine: registered by name where needed, built
// on their shapes with the closed-form inertia, rebuilt when their data changes, moved onto
// their principal frame when their centre of mass is off their origin, and static where only
// static makes sense.
#include "support/ManagerFixture.h"

#include "engine/NewtonDebug.h"
#include "engine/NewtonImport.h"
#include "engine/NewtonShapes.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Shapes.h"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

class ShapeObjectTest : public ManagerFixture {
protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    RegisterShapes(*GlobalNewton);
    BremWorld = World(u"BremWorld");
    BremWorld->StepTime = 1.0 / 60;
    FeedbackRecorder::Clear();
  }

  template <class T = TNewtonObject>
  T* Make(const char16_t* type, double mass, const TVector3& size) {
    auto* object = dynamic_cast<T*>(GlobalNewton->CreateNewtonObject(type, u"Shape", BremWorld));
    EXPECT_NE(object, nullptr);
    object->SetGravity(Vector3(0, -9.8, 0));
    object->SetMass(mass);
    object->SetSize(size);
    return object;
  }

  static void Bounds(const TNewtonObject* object, TVector3& low, TVector3& high) {
    ext::NewtonBodyGetAABB(object->FBody, &low.x, &high.x);
  }

  TNewtonWorld* BremWorld = nullptr;
};

TMatrix4 At(double x, double y, double z) {
  TMatrix4 m = IdentityMatrix;
  SetMatrixPosition(m, Vector3(x, y, z));
  return m;
}

// The types are registered once, each reported as the manager reports a registration.
TEST(ShapeRegistration, RegistersEachTypeOnceWithTheManagersReport) {
  CreateNewton(&FeedbackRecorder::Sink, nullptr, nullptr);
  FeedbackRecorder::Clear();
  RegisterShapes(*GlobalNewton);
  const std::vector<FeedbackLine> lines = FeedbackRecorder::Take();
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines.front().Text,
            "TNewton.RegisterNewtonObjectType - Registered Object Type Named \"NewtonSphere\"");
  EXPECT_EQ(lines.back().Text,
            "TNewton.RegisterNewtonCollisionType - Registered Collision Type Named \"ConvexHull\"");
  RegisterShapes(*GlobalNewton);
  EXPECT_TRUE(FeedbackRecorder::Take().empty());
  EXPECT_EQ(GlobalNewton->GetObjectTypes().size(), 9u);
  EXPECT_EQ(GlobalNewton->GetCollisionTypes().size(), 6u);
  FreeNewton();
}

// Each round object fits the box of its size, with the closed-form inertia of its shape, and a
// new size rebuilds it where it is.
TEST_F(ShapeObjectTest, RoundObjectsFitTheirSizeAndAreRebuiltWithANewOne) {
  const double pi = std::numbers::pi;
  const struct {
    const char16_t* Type;
    TVector3 Size;
    double Iyy; // for mass 2
  } cases[] = {
      {u"NewtonSphere", Vector3(20, 20, 20), 0.4 * 2 * 100},
      {u"NewtonCylinder", Vector3(20, 40, 20), 2 * 100 / 2.0},
      {u"NewtonCone", Vector3(20, 40, 20), 0.3 * 2 * 100},
  };
  for (const auto& c : cases) {
    TNewtonObject* object = Make(c.Type, 2.0, c.Size);
    object->CreateObject(At(0, 100, 0));
    ASSERT_NE(object->FBody, nullptr);
    double mass, ixx, iyy, izz;
    object->GetMassMatrix(mass, ixx, iyy, izz);
    EXPECT_NEAR(iyy, c.Iyy, 1e-9 * c.Iyy);
    TVector3 low, high;
    Bounds(object, low, high);
    EXPECT_NEAR(high.x - low.x, c.Size.x, 1e-9);
    EXPECT_NEAR(high.y - low.y, c.Size.y, 1e-9);
    object->SetSize(ScaleVector(c.Size, 2.0));
    Bounds(object, low, high);
    EXPECT_NEAR(high.x - low.x, 2 * c.Size.x, 1e-9) << "not rebuilt";
  }
  // A capsule 40 tall and 20 across: a cylinder of 20 between two half balls of radius 10.
  TNewtonObject* capsule = Make(u"NewtonCapsule", 2.0, Vector3(20, 40, 20));
  capsule->CreateObject(IdentityMatrix);
  ext::NewtonMassProperties p{};
  ext::NewtonCollisionGetMassProperties(NewtonBodyGetCollision(capsule->FBody), 2.0, &p);
  EXPECT_NEAR(p.Volume, pi * 100 * 20 + 4.0 / 3.0 * pi * 1000, 1e-6);
  double mass, ixx, iyy, izz;
  capsule->GetMassMatrix(mass, ixx, iyy, izz);
  EXPECT_NEAR(ixx, p.Principal[0], 1e-9 * ixx);
}

// A hull whose points lie off its origin is moved onto its centre of mass: its points are
// rewritten about it and its matrix moved by as much, so its body sits where its points said.
TEST_F(ShapeObjectTest, AnOffCentreHullMovesOntoItsCentreOfMassWithoutMovingInTheWorld) {
  auto* hull = Make<TNewtonHull>(u"NewtonHull", 3.0, Vector3(1, 1, 1));
  std::vector<TVector3> points;
  for (int i = 0; i < 8; ++i) {
    points.push_back(Vector3((i & 1) ? 30 : 10, (i & 2) ? 5 : -5, (i & 4) ? 5 : -5));
  }
  hull->SetPoints(points);
  EXPECT_FALSE(hull->Centred());
  hull->CreateObject(At(0, 100, 0));
  ASSERT_NE(hull->FBody, nullptr);
  EXPECT_TRUE(hull->Centred());
  EXPECT_NEAR(hull->FMatrix.m[3][0], 20, 1e-9);
  EXPECT_NEAR(hull->FMatrix.m[3][1], 100, 1e-9);
  TVector3 low, high;
  Bounds(hull, low, high);
  EXPECT_NEAR(low.x, 10, 1e-9);
  EXPECT_NEAR(high.x, 30, 1e-9);
  EXPECT_NEAR(hull->Points()[0].x, -10, 1e-9);
  // Built again (a new mass keeps it; a rebuild by the same data does not move it twice).
  const TMatrix4 before = hull->FMatrix;
  hull->CreateObject(hull->FMatrix);
  EXPECT_EQ(hull->FMatrix.m[3][0], before.m[3][0]);
}

// A compound of two cubes side by side turns about the middle between them.
TEST_F(ShapeObjectTest, ACompoundIsBuiltOfItsPartsAboutTheirCentreOfMass) {
  auto* compound = Make<TNewtonCompound>(u"NewtonCompound", 2.0, Vector3(1, 1, 1));
  TShapePart left{u"Box", Vector3(10, 10, 10), {}, At(0, 0, 0)};
  TShapePart right{u"Sphere", Vector3(10, 10, 10), {}, At(20, 0, 0)};
  compound->SetParts({left, right});
  compound->CreateObject(IdentityMatrix);
  ASSERT_NE(compound->FBody, nullptr);
  // The box (1000) outweighs the ball (523.6): the centre lies nearer the box.
  const double box = 1000, ball = 4.0 / 3.0 * std::numbers::pi * 125;
  EXPECT_NEAR(compound->FMatrix.m[3][0], 20 * ball / (box + ball), 1e-9);
  TVector3 low, high;
  Bounds(compound, low, high);
  EXPECT_NEAR(low.x, -5, 1e-9);
  EXPECT_NEAR(high.x, 25, 1e-9);
}

// A mesh and a height field are static: given a mass, the engine's refusal is reported; without
// one, a ball dropped on them comes to rest on their surface.
TEST_F(ShapeObjectTest, MeshesAndHeightFieldsAreStaticFloors) {
  auto* heavy = Make<TNewtonMesh>(u"NewtonMesh", 1.0, Vector3(1, 1, 1));
  heavy->SetMesh({Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 0, 1)}, {0, 2, 1});
  FeedbackRecorder::Clear();
  heavy->CreateObject(IdentityMatrix);
  EXPECT_EQ(heavy->FBody, nullptr);
  bool reported = false;
  for (const FeedbackLine& line : FeedbackRecorder::Take()) {
    reported = reported || line.Text.find("can only be static") != std::string::npos;
  }
  EXPECT_TRUE(reported);

  auto* mesh = Make<TNewtonMesh>(u"NewtonMesh", 0.0, Vector3(1, 1, 1));
  mesh->SetMesh(
      {Vector3(-100, 0, -100), Vector3(100, 0, -100), Vector3(100, 0, 100), Vector3(-100, 0, 100)},
      {0, 3, 2, 0, 2, 1});
  mesh->CreateObject(IdentityMatrix);
  auto* field = Make<TNewtonHeightField>(u"NewtonHeightField", 0.0, Vector3(1, 1, 1));
  field->SetHeights(3, 3, std::vector<double>(9, 0.0), 100, 100);
  field->CreateObject(At(500, 0, 0));
  ASSERT_NE(mesh->FBody, nullptr);
  ASSERT_NE(field->FBody, nullptr);
  TNewtonObject* onMesh = Make(u"NewtonSphere", 1.0, Vector3(10, 10, 10));
  onMesh->CreateObject(At(0, 20, 0));
  TNewtonObject* onField = Make(u"NewtonSphere", 1.0, Vector3(10, 10, 10));
  onField->CreateObject(At(500, 20, 0));
  for (int i = 0; i < 240; ++i) {
    BremWorld->Update(1.0 / 60);
  }
  EXPECT_NEAR(onMesh->FMatrix.m[3][1], 5, 0.05);
  EXPECT_NEAR(onField->FMatrix.m[3][1], 5, 0.05);
}

// An object of data of its own built before it has any, or with data the engine refuses, gets no
// body and one report of why (a fuzzer's finding: a mesh without vertices named a member of the
// vertex its empty list does not have).
TEST_F(ShapeObjectTest, ObjectsWithoutDataOrWithBrokenDataGetNoBodyAndAReport) {
  const struct {
    const char16_t* Type;
    void (*Give)(TNewtonObject&);
    const char* Report;
  } cases[] = {
      {u"NewtonMesh", [](TNewtonObject&) {}, "NewtonCreateTriangleMesh: vertex count is 0"},
      {u"NewtonMesh",
       [](TNewtonObject& o) {
         dynamic_cast<TNewtonMesh&>(o).SetMesh({Vector3(0, 0, 0), Vector3(1, 0, 0)}, {0, 1});
       },
       "NewtonCreateTriangleMesh: vertex count is 2"},
      {u"NewtonHull", [](TNewtonObject&) {}, "NewtonCreateConvexHull: point count is 0"},
      {u"NewtonCompound", [](TNewtonObject&) {}, "NewtonCreateCompound: child count is 0"},
      {u"NewtonHeightField", [](TNewtonObject&) {}, "NewtonCreateHeightField: columns is 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Report);
    TNewtonObject* object = Make(c.Type, 0.0, Vector3(1, 1, 1));
    c.Give(*object);
    FeedbackRecorder::Clear();
    object->CreateObject(IdentityMatrix);
    EXPECT_EQ(object->FBody, nullptr);
    bool reported = false;
    for (const FeedbackLine& line : FeedbackRecorder::Take()) {
      reported = reported || line.Text.find(c.Report) != std::string::npos;
    }
    EXPECT_TRUE(reported);
  }
}

} // namespace
