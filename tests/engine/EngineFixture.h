// A small physics test context on the engine layer: a world, boxes whose force callback
// applies their own gravity times the engine's mass, and steps of 1/60 s.
#pragma once

#include "engine/NewtonImport.h"
#include "support/EngineCallbacks.h"
#include "util/Maths3D.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace enginetest {

inline constexpr double kStep = 1.0 / 60.0;
// The engine's contact friction (docs/engine.md).
inline constexpr double kMu = 0.8;
// The top face of the floor AddFloor makes.
inline constexpr double kFloorTop = -0.75;
// The framework's object (its gravity, the last matrix the engine reported, how often each
// callback ran) and the callbacks every box gets, shared with the benchmarks and fuzz targets.
using testsupport::ApplyGravity;
using testsupport::CopyMatrix;
using testsupport::kGravity;
using testsupport::TGravityObject;

inline TVector3 BoxInertia(const TVector3& size, double mass) {
  return Vector3((size.y * size.y + size.z * size.z) * mass / 12,
                 (size.x * size.x + size.z * size.z) * mass / 12,
                 (size.x * size.x + size.y * size.y) * mass / 12);
}

inline TMatrix4 At(double x, double y, double z) {
  TMatrix4 m = IdentityMatrix;
  SetMatrixPosition(m, Vector3(x, y, z));
  return m;
}

inline TMatrix4 MatrixOf(PNewtonBody body) {
  TMatrix4 m{};
  NewtonBodyGetMatrix(body, m.data());
  return m;
}

// The body's centre: row 3 of its matrix.
inline TVector3 PositionOf(PNewtonBody body) {
  const TMatrix4 m = MatrixOf(body);
  return Vector3(m.m[3][0], m.m[3][1], m.m[3][2]);
}

inline bool SameBytes(const TMatrix4& a, const TMatrix4& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The faces NewtonCollisionForEachPolygonDo hands over, in order.
struct Face {
  int Id = 0;
  std::vector<TVector3> Vertices;
};

inline void CollectFace(void* userData, int vertexCount, const double* vertices, int faceId) {
  auto* faces = static_cast<std::vector<Face>*>(userData);
  Face face;
  face.Id = faceId;
  for (int i = 0; i < vertexCount; ++i) {
    face.Vertices.push_back(Vector3(vertices[3 * i], vertices[3 * i + 1], vertices[3 * i + 2]));
  }
  faces->push_back(face);
}

inline std::vector<Face> FacesOf(PNewtonCollision collision, const TMatrix4& matrix) {
  std::vector<Face> faces;
  NewtonCollisionForEachPolygonDo(collision, matrix.data(), CollectFace, &faces);
  return faces;
}

// The lowest y of the body's box, as the renderer would draw it.
inline double LowestY(PNewtonBody body) {
  double lowest = 1e300;
  for (const Face& face : FacesOf(NewtonBodyGetCollision(body), MatrixOf(body))) {
    for (const TVector3& v : face.Vertices) {
      lowest = std::min(lowest, v.y);
    }
  }
  return lowest;
}

// The highest y of the body's box.
inline double HighestY(PNewtonBody body) {
  double highest = -1e300;
  for (const Face& face : FacesOf(NewtonBodyGetCollision(body), MatrixOf(body))) {
    for (const TVector3& v : face.Vertices) {
      highest = std::max(highest, v.y);
    }
  }
  return highest;
}

// Runs `call`, which must throw ENewtonError with `message` (exact, or a prefix when it ends in
// "...") and leave `world` as a caller sees it: every body's matrix, mass, user data and shape.
template <class Call>
void ExpectRefused(PNewtonWorld world, const std::string& name, Call&& call,
                   const std::string& message) {
  const std::vector<testsupport::TBodyState> before = testsupport::Snapshot(world);
  try {
    call();
    ADD_FAILURE() << name << ": no error";
  } catch (const ENewtonError& e) {
    const std::string what = e.what();
    if (message.size() > 3 && message.ends_with("...")) {
      EXPECT_TRUE(what.starts_with(message.substr(0, message.size() - 3))) << name << ": " << what;
    } else {
      EXPECT_EQ(what, message) << name;
    }
  }
  EXPECT_TRUE(testsupport::Snapshot(world) == before) << name << ": the world changed";
}

// Owns one world; the boxes it adds are destroyed with it.
class EngineFixture : public ::testing::Test {
public:
  void SetUp() override { World = NewtonCreate(nullptr, nullptr); }
  void TearDown() override {
    if (World != nullptr) {
      NewtonDestroy(World);
    }
  }

  // The framework's order: box, body, callbacks, mass, matrix, user data, release.
  PNewtonBody AddBox(const TVector3& size, const TVector3& position, double mass,
                     TGravityObject* object) {
    PNewtonCollision box = NewtonCreateBox(World, size.x, size.y, size.z, nullptr);
    PNewtonBody body = NewtonCreateBody(World, box);
    NewtonBodySetTransformCallback(body, CopyMatrix);
    NewtonBodySetForceAndTorqueCallback(body, ApplyGravity);
    const TVector3 inertia = BoxInertia(size, mass);
    NewtonBodySetMassMatrix(body, mass, inertia.x, inertia.y, inertia.z);
    const TMatrix4 start = At(position.x, position.y, position.z);
    NewtonBodySetMatrix(body, start.data());
    if (object != nullptr) {
      object->Matrix = start;
    }
    NewtonBodySetUserData(body, object);
    NewtonReleaseCollision(World, box);
    return body;
  }

  // The demo scene's floor: 10,000,000 x 0.5 x 10,000,000, top face at y = -0.75.
  PNewtonBody AddFloor() {
    return AddBox(Vector3(10000000, 0.5, 10000000), Vector3(0, -1, 0), 0.0, nullptr);
  }

  TGravityObject* NewObject() {
    Objects.push_back(std::make_unique<TGravityObject>());
    return Objects.back().get();
  }

  void Simulate(int steps) {
    for (int i = 0; i < steps; ++i) {
      NewtonUpdate(World, kStep);
    }
  }

  PNewtonWorld World = nullptr;
  std::vector<std::unique_ptr<TGravityObject>> Objects;
};

} // namespace enginetest
