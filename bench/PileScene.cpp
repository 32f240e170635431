/*
 * Works out where the bodies of a pile go, builds the pile in an engine world of its own, steps it
 * and reads the thread's CPU clock. The constructor adds the floor first and then one body per
 * position, each tied through its user data to an element of Objects. During a step the engine's
 * callbacks write into those elements, and Asleep judges from them whether anything moved, whereas
 * Matrices asks the engine directly.
 */
#include "PileScene.h"

#include "engine/NewtonShapes.h"

#include <cmath>
#include <ctime>

namespace pile {

const char* PhaseName(Phase phase) {
  switch (phase) {
  case Phase::Falling:
    return "falling";
  case Phase::Contact:
    return "contact";
  case Phase::Asleep:
    return "asleep";
  }
  return "?";
}

std::vector<TVector3> PilePositions(int count, Phase phase) {
  const int layers = 10;
  // Whole division: a count of 305 gives 30 per layer and 300 positions, and a count below 10
  // gives none. Rows are then ceil(sqrt(30)) = 6 long.
  const int perLayer = count / layers;
  const int rowLength = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(perLayer))));
  const double pitch = kBox + 0.5;
  const double lift = phase == Phase::Falling ? 3000.0 : 0.0;
  std::vector<TVector3> positions;
  for (int layer = 0; layer < layers; ++layer) {
    const double shift = phase == Phase::Asleep ? 0.0 : (layer % 2) * pitch / 2;
    // Asleep, the lowest centre is at 24.25 and each layer is exactly 50 higher, so the boxes
    // touch from the start. Otherwise it starts at 24.5 and rises by 50.5, leaving gaps to fall
    // through.
    const double y = phase == Phase::Asleep ? -0.75 + kBox / 2 + layer * kBox
                                            : -0.75 + kBox / 2 + 0.25 + layer * pitch + lift;
    for (int i = 0; i < perLayer; ++i) {
      positions.push_back(Vector3((i % rowLength) * pitch + shift - rowLength * pitch / 2, y,
                                  (i / rowLength) * pitch - rowLength * pitch / 2));
    }
  }
  return positions;
}

LayerPile::LayerPile(int count, Phase phase, Shape shape) : World(NewtonCreate(nullptr, nullptr)) {
  const TVector3 min = Vector3(-10000, -10000, -10000), max = Vector3(10000, 10000, 10000);
  NewtonSetWorldSize(World, &min.x, &max.x);
  AddBox(Vector3(kFloorWidth, kFloorThickness, kFloorWidth), Vector3(0, kFloorCentreY, 0), 0.0,
         nullptr);
  const std::vector<TVector3> positions = PilePositions(count, phase);
  // Sized before the loop, since the bodies keep pointers to the elements.
  Objects.resize(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (shape == Shape::Ball) {
      AddBall(positions[i], &Objects[i]);
    } else {
      AddBox(Vector3(kBox, kBox, kBox), positions[i], kMass, &Objects[i]);
    }
  }
}

LayerPile::~LayerPile() {
  NewtonDestroy(World);
}

void LayerPile::Step() {
  NewtonUpdate(World, kStep);
}

// Sums the transform callbacks before and after a step; an unchanged sum means that no body was
// reported as moved.
bool LayerPile::Asleep() {
  int before = 0;
  for (const testsupport::TGravityObject& object : Objects) {
    before += object.TransformCalls;
  }
  Step();
  int after = 0;
  for (const testsupport::TGravityObject& object : Objects) {
    after += object.TransformCalls;
  }
  return after == before;
}

std::vector<TMatrix4> LayerPile::Matrices() const {
  std::vector<TMatrix4> matrices(Bodies.size());
  for (std::size_t i = 0; i < Bodies.size(); ++i) {
    NewtonBodyGetMatrix(Bodies[i], matrices[i].data());
  }
  return matrices;
}

void LayerPile::AddBox(const TVector3& size, const TVector3& position, double mass,
                       testsupport::TGravityObject* object) {
  const double i = BoxInertia(mass);
  AddBody(NewtonCreateBox(World, size.x, size.y, size.z, nullptr), position, mass, i, object);
}

void LayerPile::AddBall(const TVector3& position, testsupport::TGravityObject* object) {
  const double radius = kBox / 2;
  // A solid ball's moment, 0.4 * m * r * r: here 0.4 * 5 * 625 = 1250.
  AddBody(ext::NewtonCreateSphere(World, radius, nullptr), position, kMass,
          0.4 * kMass * radius * radius, object);
}

void LayerPile::AddBody(PNewtonCollision shape, const TVector3& position, double mass,
                        double inertia, testsupport::TGravityObject* object) {
  PNewtonBody body = NewtonCreateBody(World, shape);
  NewtonBodySetTransformCallback(body, testsupport::CopyMatrix);
  NewtonBodySetForceAndTorqueCallback(body, testsupport::ApplyGravity);
  NewtonBodySetMassMatrix(body, mass, inertia, inertia, inertia);
  TMatrix4 matrix = IdentityMatrix;
  SetMatrixPosition(matrix, position);
  NewtonBodySetMatrix(body, matrix.data());
  NewtonBodySetUserData(body, object);
  // Released only once the body holds the shape.
  NewtonReleaseCollision(World, shape);
  Bodies.push_back(body);
}

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

} // namespace pile
