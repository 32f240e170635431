// What the framework and the renderer rely on: user data and callbacks, matrices that come back
// unchanged, the bounds query, the faces of a box, shared collisions and freeing everything.
#include "EngineFixture.h"

#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace enginetest {
namespace {

using ApiTest = EngineFixture;

// A rotation about the axis (1, 2, 3) by 0.7 rad, at (12.5, -3, 1e4): a placement that is not
// made only of zeros and ones.
TMatrix4 RotatedPlacement() {
  // The length of (1, 2, 3) is sqrt(1 + 4 + 9); dividing by it gives the unit axis that the
  // rotation formula needs.
  const double len = std::sqrt(14.0);
  const double x = 1 / len, y = 2 / len, z = 3 / len;
  const double c = std::cos(0.7), s = std::sin(0.7), t = 1 - c;
  // Rows are the body's axes in world coordinates (the transpose of the column rotation).
  TMatrix4 m = {{{t * x * x + c, t * x * y + s * z, t * x * z - s * y, 0},
                 {t * x * y - s * z, t * y * y + c, t * y * z + s * x, 0},
                 {t * x * z + s * y, t * y * z - s * x, t * z * z + c, 0},
                 {12.5, -3, 1e4, 1}}};
  return m;
}

// Zeros of either sign wherever a placement has one: column 3 (rows 0-2), an axis and the
// position.
TMatrix4 NegativeZeros() {
  // Only a comparison of bytes can tell these zeros from positive ones; == treats them as equal.
  TMatrix4 m = At(-0.0, 75, -0.0);
  m.m[0][3] = m.m[1][3] = m.m[2][3] = -0.0;
  m.m[0][1] = m.m[1][2] = -0.0;
  return m;
}

// Each placement is set and read back without a step in between, for a static and a dynamic body.
// After that, three steps check what simulation does to the last placement.
TEST_F(ApiTest, MatricesGoInAndComeBackAsTheSame128Bytes) {
  PNewtonBody staticBody = AddBox(Vector3(10, 20, 30), Vector3(0, 0, 0), 0.0, nullptr);
  PNewtonBody dynamicBody = AddBox(Vector3(10, 20, 30), Vector3(0, 0, 0), 1.0, nullptr);
  // RotatedPlacement must stay last: it is where the dynamic body is left, and the check after the
  // steps compares against it.
  const TMatrix4 placements[] = {IdentityMatrix, NegativeZeros(), At(-200, 150, 0),
                                 RotatedPlacement()};
  for (const TMatrix4& placement : placements) {
    for (PNewtonBody body : {staticBody, dynamicBody}) {
      NewtonBodySetMatrix(body, placement.data());
      EXPECT_TRUE(SameBytes(MatrixOf(body), placement));
    }
  }
  // Both boxes sit at the same place after the loop. Moving the static one away keeps a contact
  // from pushing the dynamic one during the steps.
  const TMatrix4 apart = At(1000, 0, 0);
  NewtonBodySetMatrix(staticBody, apart.data());
  // Without a force callback nothing pulls the body down, so any movement would come from the
  // engine itself.
  NewtonBodySetForceAndTorqueCallback(dynamicBody, nullptr);
  Simulate(3);
  EXPECT_TRUE(SameBytes(MatrixOf(staticBody), apart)) << "a static body stays";
  // Bullet re-derives an awake body's rotation through a quaternion each step: it stays put,
  // to rounding.
  const TMatrix4 after = MatrixOf(dynamicBody);
  for (int i = 0; i < 16; ++i) {
    EXPECT_NEAR(after.data()[i], RotatedPlacement().data()[i], 1e-9) << "element " << i;
  }
}

TEST_F(ApiTest, UserDataAndCallbacksBelongToTheirBody) {
  PNewtonBody body = AddBox(Vector3(10, 10, 10), Vector3(0, 100, 0), 1.0, nullptr);
  EXPECT_EQ(NewtonBodyGetUserData(body), nullptr) << "none until set";
  Simulate(1);
  EXPECT_DOUBLE_EQ(MatrixOf(body).m[3][1], 100.0) << "callbacks skip a body without user data";

  TGravityObject* a = NewObject();
  TGravityObject* b = NewObject();
  NewtonBodySetUserData(body, a);
  EXPECT_EQ(NewtonBodyGetUserData(body), a);
  PNewtonBody other = AddBox(Vector3(10, 10, 10), Vector3(100, 100, 0), 1.0, b);
  // A sideways pull with no vertical part: x must grow while y stays at exactly 100, which would
  // fail if the body were given the other object's gravity.
  b->Gravity = Vector3(3, 0, 0);
  Simulate(2);
  // Two calls for two steps. The earlier step adds none, because the body had no user data then.
  EXPECT_EQ(a->ForceCalls, 2);
  EXPECT_EQ(b->TransformCalls, 2);
  EXPECT_TRUE(SameBytes(a->Matrix, MatrixOf(body)));
  EXPECT_TRUE(SameBytes(b->Matrix, MatrixOf(other)));
  EXPECT_GT(b->Matrix.m[3][0], 100.0) << "each body got its own object's force";
  EXPECT_DOUBLE_EQ(b->Matrix.m[3][1], 100.0);

  NewtonBodySetUserData(body, nullptr);
  EXPECT_EQ(NewtonBodyGetUserData(body), nullptr);
}

// The query callback receives only the body, so the list to fill is reached through this global.
// It points at a local of the test and is valid only while that local lives.
std::vector<PNewtonBody>* g_visited = nullptr;
void Visit(PNewtonBody body) {
  g_visited->push_back(body);
}

// The queries cover corners given in either order, infinite bounds, a box that wholly contains the
// query, bare contact with a face, and a rotated body.
TEST_F(ApiTest, BoundsQueryVisitsEveryOverlappingBodyOnce) {
  PNewtonBody floor = AddFloor();
  PNewtonBody near = AddBox(Vector3(50, 50, 50), Vector3(0, 24.25, 0), 5.0, nullptr);
  // Lies beyond the 1e4 bounds of the first two queries, so only the infinite one may find it.
  PNewtonBody far = AddBox(Vector3(50, 50, 50), Vector3(20000, 24.25, 0), 5.0, nullptr);
  // Its bottom face is at 500 - 25 = 475. A query ending at 475 touches it and counts; one ending
  // at 474.9 misses.
  PNewtonBody high = AddBox(Vector3(50, 50, 50), Vector3(0, 500, 0), 0.0, nullptr);
  PNewtonBody rotated = AddBox(Vector3(50, 50, 50), Vector3(300, 0, 0), 0.0, nullptr);
  TMatrix4 turned = RotatedPlacement();
  // Replaces only the position and keeps the rotation. The turned box reaches about 41.5 from its
  // centre along x instead of 25, so its bounds extend to about x = 341.5.
  SetMatrixPosition(turned, Vector3(300, 0, 0));
  NewtonBodySetMatrix(rotated, turned.data());

  struct Query {
    TVector3 A, B;
    std::set<PNewtonBody> Expected;
  };
  const double inf = INFINITY;
  const Query queries[] = {
      {Vector3(-1e4, -1e4, -1e4), Vector3(1e4, 1e4, 1e4), {floor, near, high, rotated}},
      {Vector3(1e4, 1e4, 1e4), Vector3(-1e4, -1e4, -1e4), {floor, near, high, rotated}},
      {Vector3(-inf, -inf, -inf), Vector3(inf, inf, inf), {floor, near, far, high, rotated}},
      {Vector3(-10, 100, -10), Vector3(10, 475, 10), {high}}, // touches the bottom face only
      {Vector3(-10, 100, -10), Vector3(10, 474.9, 10), {}},
      {Vector3(-5, 10, -5), Vector3(5, 20, 5), {near}},
      {Vector3(325, 0, 0), Vector3(330, 1, 1), {rotated}}, // inside its turned corners' reach
  };
  for (const Query& q : queries) {
    std::vector<PNewtonBody> visited;
    g_visited = &visited;
    // Passing the address of x hands over three consecutive doubles, which relies on x, y and z
    // lying side by side in TVector3.
    NewtonWorldForEachBodyInAABBDo(World, &q.A.x, &q.B.x, Visit);
    // A set drops duplicates, so a body visited twice makes it smaller than the list.
    const std::set<PNewtonBody> unique(visited.begin(), visited.end());
    EXPECT_EQ(unique.size(), visited.size()) << "each body once";
    EXPECT_EQ(unique, q.Expected) << "query (" << q.A.x << ", " << q.A.y << ", " << q.A.z << ") - ("
                                  << q.B.x << ", " << q.B.y << ", " << q.B.z << ")";
  }
  g_visited = nullptr;
}

TVector3 Sub(const TVector3& a, const TVector3& b) {
  return Vector3(a.x - b.x, a.y - b.y, a.z - b.z);
}
// Right-handed: x cross y gives z. The product of two successive edges therefore points towards a
// viewer who sees the polygon wound counter-clockwise.
TVector3 Cross(const TVector3& a, const TVector3& b) {
  return Vector3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
double Dot(const TVector3& a, const TVector3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
// Where a point of the body frame lands under a TMatrix4.
TVector3 Place(const TMatrix4& m, const TVector3& p) {
  // The point is a row vector multiplied from the left: rows 0 to 2 are the axes and row 3 is the
  // position. With the offset used below, (50, 0, 0) lands at (5, 56, 7).
  return Vector3(p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
                 p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
                 p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]);
}

// Six quads covering the box's surface, each counter-clockwise seen from outside, under a
// body matrix and with a box offset within the body.
TEST_F(ApiTest, ABoxHandsOverSixOutwardWoundQuadsInWorldCoordinates) {
  // Three different edge lengths, so that swapped axes show up in the corner positions.
  const TVector3 size = Vector3(100, 50, 20);
  TMatrix4 offset = IdentityMatrix;
  offset.m[0][0] = 0, offset.m[0][1] = 1; // box x along body y
  offset.m[1][0] = -1, offset.m[1][1] = 0;
  SetMatrixPosition(offset, Vector3(5, 6, 7));
  struct Case {
    const char* Name;
    const TMatrix4* Offset;
  };
  for (const Case& c : {Case{"centred", nullptr}, Case{"offset", &offset}}) {
    SCOPED_TRACE(c.Name);
    PNewtonCollision box =
        NewtonCreateBox(World, size.x, size.y, size.z, c.Offset ? c.Offset->data() : nullptr);
    const TMatrix4 body = RotatedPlacement();
    const TMatrix4 boxInBody = c.Offset ? *c.Offset : IdentityMatrix;
    // The box offset is applied first and the body matrix second; the corners expected below go
    // through the same two steps.
    const TVector3 centre = Place(body, Place(boxInBody, Vector3(0, 0, 0)));
    const std::vector<Face> faces = FacesOf(box, body);
    ASSERT_EQ(faces.size(), 6u);
    std::set<int> ids;
    std::map<std::vector<long long>, int> cornerUse;
    double area = 0;
    for (const Face& face : faces) {
      ids.insert(face.Id);
      // Has to stop the test on failure, since the code below reads vertices 0 to 3.
      ASSERT_EQ(face.Vertices.size(), 4u);
      const TVector3& v0 = face.Vertices[0];
      // The direction gives the winding, and the length is the area of the parallelogram spanned
      // by the two vectors, which equals the area of the rectangular face.
      const TVector3 normal = Cross(Sub(face.Vertices[1], v0), Sub(face.Vertices[2], v0));
      const TVector3 faceCentre =
          ScaleVector(AddVectors(AddVectors(face.Vertices[0], face.Vertices[1]),
                                 AddVectors(face.Vertices[2], face.Vertices[3])),
                      0.25);
      EXPECT_GT(Dot(normal, Sub(faceCentre, centre)), 0) << "face " << face.Id << " outward";
      EXPECT_NEAR(Dot(normal, Sub(face.Vertices[3], v0)), 0, 1e-6) << "planar";
      area += std::sqrt(Dot(normal, normal));
      for (const TVector3& v : face.Vertices) {
        // Faces may compute the same corner with slightly different rounding. Rounding the
        // coordinates to a millionth lets those copies share one key.
        ++cornerUse[{std::llround(v.x * 1e6), std::llround(v.y * 1e6), std::llround(v.z * 1e6)}];
      }
    }
    EXPECT_EQ(ids, (std::set<int>{0, 1, 2, 3, 4, 5}));
    // For 100 x 50 x 20 this is 2 * (5000 + 1000 + 2000) = 16000. Together with the corner counts
    // it rules out a face handed over twice in place of another.
    EXPECT_NEAR(area, 2 * (size.x * size.y + size.y * size.z + size.x * size.z), 1e-6);
    // Must come before the lookups below, because operator[] adds an entry for a key it does not
    // find.
    ASSERT_EQ(cornerUse.size(), 8u) << "eight corners";
    for (int sx : {-1, 1}) {
      for (int sy : {-1, 1}) {
        for (int sz : {-1, 1}) {
          const TVector3 corner = Place(
              body, Place(boxInBody, Vector3(sx * size.x / 2, sy * size.y / 2, sz * size.z / 2)));
          const std::vector<long long> key = {std::llround(corner.x * 1e6),
                                              std::llround(corner.y * 1e6),
                                              std::llround(corner.z * 1e6)};
          // Six faces of four vertices make 24 uses, three for each of the eight corners. A corner
          // that is absent reads as 0 and fails.
          EXPECT_EQ(cornerUse[key], 3) << "each corner in three faces";
        }
      }
    }
    NewtonReleaseCollision(World, box);
  }
}

void CountCall(void* userData, int, const double*, int) {
  ++*static_cast<int*>(userData);
}

// Live blocks of a world made with allocation callbacks.
int g_liveBlocks = 0;
// Counts blocks given back with an unknown address or with a size other than the one they were
// allocated with.
int g_badFrees = 0;
// Points at the Sizes map of the running fixture, so the two callbacks may be used only between
// its SetUp and the end of its TearDown.
std::map<void*, int>* g_blockSizes = nullptr;
void* CountingAlloc(int size) {
  void* p = std::malloc(static_cast<std::size_t>(size));
  ++g_liveBlocks;
  (*g_blockSizes)[p] = size;
  return p;
}
void CountingFree(void* p, int size) {
  // The record is removed before the memory is freed, as malloc may hand out the same address
  // again later.
  auto it = g_blockSizes->find(p);
  if (it == g_blockSizes->end() || it->second != size) {
    ++g_badFrees;
  } else {
    g_blockSizes->erase(it);
  }
  // Lowered for a bad free too, so a wrong size shows in g_badFrees alone and does not also look
  // like a leak.
  --g_liveBlocks;
  std::free(p);
}

class CountedWorldTest : public ::testing::Test {
protected:
  void SetUp() override {
    g_liveBlocks = 0;
    g_badFrees = 0;
    // Must be set before NewtonCreate, which already allocates the world record through
    // CountingAlloc.
    g_blockSizes = &Sizes;
    World = NewtonCreate(CountingAlloc, CountingFree);
  }
  void TearDown() override {
    // A test that destroys the world itself sets World to null, so that it is not destroyed a
    // second time here.
    if (World != nullptr) {
      NewtonDestroy(World);
    }
    EXPECT_EQ(g_liveBlocks, 0);
    EXPECT_EQ(g_badFrees, 0);
    // Cleared only after NewtonDestroy, because CountingFree looks up each block through it.
    g_blockSizes = nullptr;
  }
  std::map<void*, int> Sizes;
  PNewtonWorld World = nullptr;
};

// The creator's reference and each body's keep the shape; it goes with the last of them.
TEST_F(CountedWorldTest, ACollisionLivesWhileItsCreatorOrAnyBodyHoldsIt) {
  ASSERT_EQ(g_liveBlocks, 1) << "the world record";
  PNewtonCollision box = NewtonCreateBox(World, 50, 50, 50, nullptr);
  PNewtonBody a = NewtonCreateBody(World, box);
  PNewtonBody b = NewtonCreateBody(World, box);
  EXPECT_EQ(NewtonBodyGetCollision(a), box);
  EXPECT_EQ(NewtonBodyGetCollision(b), box);
  // One block each for the world, the shape and the two bodies.
  EXPECT_EQ(g_liveBlocks, 4);

  NewtonReleaseCollision(World, box);
  EXPECT_EQ(g_liveBlocks, 4) << "the bodies still hold the shape";
  NewtonDestroyBody(World, a);
  EXPECT_EQ(g_liveBlocks, 3);
  int faces = 0;
  NewtonCollisionForEachPolygonDo(NewtonBodyGetCollision(b), IdentityMatrix.data(), CountCall,
                                  &faces);
  EXPECT_EQ(faces, 6) << "still usable through the remaining body";
  NewtonDestroyBody(World, b);
  EXPECT_EQ(g_liveBlocks, 1) << "the last body took the shape with it";

  // The other order: bodies go first, the creator's release frees the shape.
  PNewtonCollision second = NewtonCreateBox(World, 1, 2, 3, nullptr);
  // The body is destroyed as soon as it is made. The world and the shape remain, as the creator
  // has not released its reference yet.
  NewtonDestroyBody(World, NewtonCreateBody(World, second));
  EXPECT_EQ(g_liveBlocks, 2);
  NewtonReleaseCollision(World, second);
  EXPECT_EQ(g_liveBlocks, 1);
}

TEST_F(CountedWorldTest, DestroyingTheWorldFreesEveryBodyAndShapeItStillHolds) {
  PNewtonCollision kept = NewtonCreateBox(World, 10, 10, 10, nullptr); // never released
  PNewtonCollision shared = NewtonCreateBox(World, 50, 50, 50, nullptr);
  for (int i = 0; i < 5; ++i) {
    // Bodies 1 and 3 use the shared shape, bodies 0, 2 and 4 the kept one.
    PNewtonBody body = NewtonCreateBody(World, i % 2 ? shared : kept);
    const TMatrix4 at = At(0, 60.0 * i, 0);
    NewtonBodySetMatrix(body, at.data());
    // Mass 0 makes body 0 static and the others dynamic, so both kinds are present when the world
    // goes.
    NewtonBodySetMassMatrix(body, i == 0 ? 0.0 : 1.0, 1, 1, 1);
  }
  NewtonReleaseCollision(World, shared);
  for (int i = 0; i < 30; ++i) {
    NewtonUpdate(World, kStep);
  }
  // The world, two shapes and five bodies. The shared shape is still counted after its release
  // because bodies 1 and 3 hold it.
  EXPECT_EQ(g_liveBlocks, 1 + 2 + 5);
  NewtonDestroy(World);
  World = nullptr;
  // TearDown checks that every block came back with its size.
}

// Freeing waits for the outermost busy call of the world, however deeply the destroying call
// was nested; then every block comes back.
PNewtonWorld g_countedWorld = nullptr;
PNewtonBody g_victim = nullptr;
int g_blocksInside = -1;
void DestroyVictim(PNewtonBody) {
  if (g_victim != nullptr) {
    // The exchange empties g_victim before the call, so later visits of the same or a nested query
    // do not destroy the body again.
    NewtonDestroyBody(g_countedWorld, std::exchange(g_victim, nullptr));
    // Read right after the destroying call, while the world is still busy, to show that the block
    // has not been freed yet.
    g_blocksInside = g_liveBlocks;
  }
}
// Starts a second query from inside the first one's callback, so the victim is destroyed two busy
// calls deep. The end of the inner query must not free it.
void QueryAndDestroyVictim(PNewtonBody) {
  const double lo[3] = {-1e9, -1e9, -1e9}, hi[3] = {1e9, 1e9, 1e9};
  NewtonWorldForEachBodyInAABBDo(g_countedWorld, lo, hi, DestroyVictim);
}
void DestroyWorld(PNewtonBody) {
  if (g_countedWorld != nullptr) {
    NewtonDestroy(std::exchange(g_countedWorld, nullptr));
    g_blocksInside = g_liveBlocks;
  }
}

TEST_F(CountedWorldTest, WhatIsDestroyedWhileTheWorldIsBusyIsFreedWhenTheBusyCallReturns) {
  g_countedWorld = World;
  PNewtonCollision box = NewtonCreateBox(World, 10, 10, 10, nullptr);
  PNewtonBody mover = NewtonCreateBody(World, box);
  NewtonBodySetMassMatrix(mover, 1, 1, 1, 1);
  g_victim = NewtonCreateBody(World, box);
  // From here on only the two bodies hold the shape, so it must go together with the last of them.
  NewtonReleaseCollision(World, box);
  ASSERT_EQ(g_liveBlocks, 4);

  const double lo[3] = {-1e9, -1e9, -1e9}, hi[3] = {1e9, 1e9, 1e9};
  NewtonWorldForEachBodyInAABBDo(World, lo, hi, QueryAndDestroyVictim);
  EXPECT_EQ(g_blocksInside, 4) << "kept while the queries ran";
  // Only the victim's block has gone; the mover still holds the shape.
  EXPECT_EQ(g_liveBlocks, 3) << "freed when the outer query returned";

  // The mover has mass 1, so it is dynamic and the step calls this callback.
  NewtonBodySetForceAndTorqueCallback(mover, DestroyWorld);
  NewtonUpdate(World, kStep);
  EXPECT_EQ(g_blocksInside, 3) << "kept while the step ran";
  EXPECT_EQ(g_liveBlocks, 0) << "world, body and shape freed when the step was done";
  EXPECT_THROW(NewtonUpdate(World, kStep), ENewtonError) << "the handle is dead";
  // The world was destroyed from the callback, so TearDown must not destroy it again.
  World = nullptr;
}

// Worlds on different threads: each creates, steps, queries and destroys at the same time
// as the other, through the one handle table.
TEST(EngineWorlds, WorldsOnDifferentThreadsWorkAtOnce) {
  // Both threads add to this counter, hence atomic. It is read once they have been joined, so the
  // only gtest check runs on the main thread.
  std::atomic<int> failures{0};
  auto work = [&failures] {
    // An exception that left a thread's function would end the whole program, so engine errors are
    // counted as failures instead.
    try {
      PNewtonWorld world = NewtonCreate(nullptr, nullptr);
      PNewtonCollision box = NewtonCreateBox(world, 10, 10, 10, nullptr);
      std::vector<PNewtonBody> bodies;
      for (int round = 0; round < 200; ++round) {
        PNewtonBody body = NewtonCreateBody(world, box);
        NewtonBodySetMassMatrix(body, 1, 1, 1, 1);
        // The address of this thread's own vector serves as a mark: if the handle table mixed up
        // the two worlds, a body would return the other thread's address. The address stays the
        // same as the vector grows.
        NewtonBodySetUserData(body, &bodies);
        bodies.push_back(body);
        // Every third round drops the oldest body, so handles are retired while the other thread
        // makes new ones. After 200 rounds 66 have been destroyed and 134 are left.
        if (round % 3 == 2) {
          NewtonDestroyBody(world, bodies.front());
          bodies.erase(bodies.begin());
        }
        NewtonUpdate(world, kStep);
        for (PNewtonBody b : bodies) {
          if (NewtonBodyGetUserData(b) != &bodies) {
            ++failures;
          }
        }
      }
      NewtonReleaseCollision(world, box);
      NewtonDestroy(world);
      bool refused = false;
      try {
        // The body went with its world, so its handle must now be refused, even though the other
        // thread may still be using the same table.
        NewtonBodyGetUserData(bodies.back());
      } catch (const ENewtonError&) {
        refused = true;
      }
      failures += refused ? 0 : 1;
    } catch (const ENewtonError&) {
      ++failures;
    }
  };
  // Each thread gets its own copy of the lambda, but both copies refer to the same failures
  // counter. It must outlive them, which the joins ensure.
  std::thread one(work), two(work);
  one.join();
  two.join();
  EXPECT_EQ(failures, 0);
}

TEST(EngineWorlds, WorldsAreIndependent) {
  PNewtonWorld one = NewtonCreate(nullptr, nullptr);
  PNewtonWorld two = NewtonCreate(nullptr, nullptr);
  PNewtonCollision box = NewtonCreateBox(one, 10, 10, 10, nullptr);
  PNewtonBody body = NewtonCreateBody(one, box);
  NewtonBodySetMassMatrix(body, 1, 1, 1, 1);
  const double down[3] = {0, -10, 0};
  // Leaves a force waiting on the body, so a step that reached into the wrong world would move it
  // away from 0.
  NewtonBodySetForce(body, down);
  NewtonUpdate(two, kStep);
  EXPECT_DOUBLE_EQ(MatrixOf(body).m[3][1], 0.0) << "stepping another world moves nothing here";
  // The empty world goes first; the calls after it show that the other world's handles still work.
  NewtonDestroy(two);
  NewtonReleaseCollision(one, box);
  NewtonDestroy(one);
}

} // namespace
} // namespace enginetest
