// The cube primitive and its registry entries.
#include "physics/Newton_Primatives.h"

#include "engine/NewtonImport.h"
#include "physics/Newton_Text.h"

#include <exception>

// Makes boxes available by name: a cube object whose body is built from its size and mass, and the
// registry entries that create the cube and its collision. A cube doesn't call the box entry
// directly; CreateOnSizedCollision asks the manager for shape and inertia by type name, so the
// collision type has to be registered before a body is created. The shape reference obtained there
// is owned by that function until the body exists, and is then given back.
TNewtonCube::TNewtonCube(TNewtonWorld* World, TFeedbackProc Feedback)
    : TNewtonCube(u"TNewtonCube", World, Feedback) {}

TNewtonCube::TNewtonCube(const char16_t* ClassName, TNewtonWorld* World, TFeedbackProc Feedback)
    : TNewtonObject(ClassName, World, Feedback) {}

void TNewtonCube::CreateObject(const TMatrix4& Matrix) {
  TNewtonObject::CreateObject(Matrix);
  CreateOnSizedCollision(*this, u"box");
}

void CreateOnSizedCollision(TNewtonObject& Object, const char16_t* CollisionType) {
  TNewtonWorld* world = Object.FNewtonWorld;
  // Read before the try because both the normal path and the handler need it to release the shape.
  PNewtonWorld engineWorld = world != nullptr ? world->EngineWorld : nullptr;
  // Non-null means a reference is still owed a release; the handler relies on this.
  PNewtonCollision collision = nullptr;
  try {
    // The manager that holds the object's world; a world made outside a manager uses the
    // application's.
    TNewton* manager =
        world != nullptr && world->Manager() != nullptr ? world->Manager() : GlobalNewton;
    if (manager != nullptr) {
      collision = manager->CreateNewtonCollision(CollisionType, world, Object.FSize, nullptr);
    }
    // Without a manager the body is still requested, with a null collision and zero inertia.
    const TVector3 inertia =
        manager != nullptr ? manager->GetCollisionInertia(CollisionType, Object.FSize, Object.FMass)
                           : TVector3{0.0, 0.0, 0.0};
    Object.InternalCreateBody(collision, inertia);
    if (collision != nullptr) {
      // The body holds its own reference to the shape.
      PNewtonCollision ours = collision;
      // Cleared before the release, so a throw from the release can't lead the handler to release
      // the same shape twice.
      collision = nullptr;
      NewtonReleaseCollision(engineWorld, ours);
    }
  } catch (const std::exception& error) {
    if (collision != nullptr) {
      // A second exception leaving this handler would skip the report below.
      try {
        NewtonReleaseCollision(engineWorld, collision);
      } catch (const std::exception&) {
        // Reported below as the failure that brought us here.
      }
    }
    Object.Feedback(u"Create", u"failed to create object. Error: " + WidenMessage(error.what()),
                    flError);
  }
}

TNewtonCubeRegister::TNewtonCubeRegister() {
  AssignWideName(u"NewtonCube", Name);
}

std::unique_ptr<TNewtonObject> TNewtonCubeRegister::NewObject(TNewtonWorld* World,
                                                              TFeedbackProc FeedbackProc) {
  return std::make_unique<TNewtonCube>(World, FeedbackProc);
}

TNewtonBoxCollisionRegister::TNewtonBoxCollisionRegister() {
  AssignWideName(u"Box", Name);
}

PNewtonCollision TNewtonBoxCollisionRegister::NewCollision(TNewtonWorld* World, TVector3 Size,
                                                           const TMatrix4* OffsetMatrix,
                                                           TFeedbackProc) {
  return NewtonCreateBox(World != nullptr ? World->EngineWorld : nullptr, Size.x, Size.y, Size.z,
                         OffsetMatrix != nullptr ? OffsetMatrix->data() : nullptr);
}

// For Size (2, 4, 6) and Mass 12 the factor is 1, giving 16 + 36 = 52, 4 + 36 = 40 and 4 + 16 =
// 20.
TVector3 TNewtonBoxCollisionRegister::GetInertia(TVector3 Size, double Mass) {
  const double ixx = (Size.y * Size.y + Size.z * Size.z) * Mass / 12.0;
  const double iyy = (Size.x * Size.x + Size.z * Size.z) * Mass / 12.0;
  const double izz = (Size.x * Size.x + Size.y * Size.y) * Mass / 12.0;
  return Vector3(ixx, iyy, izz);
}

void RegisterPrimitives() {
  if (GlobalNewton == nullptr) {
    return;
  }
  GlobalNewton->RegisterNewtonObjectType(std::make_unique<TNewtonCubeRegister>());
  GlobalNewton->RegisterNewtonCollisionType(std::make_unique<TNewtonBoxCollisionRegister>());
}
