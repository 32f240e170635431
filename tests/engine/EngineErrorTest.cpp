// Bad input: every engine function refuses it with ENewtonError, names itself and the value, and
// leaves the world as it was.
#include "EngineFixture.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace enginetest {
namespace {

// Bad calls are written as table rows, each holding a name, a lambda that makes the call and the
// error text it must give. ExpectEngineError runs a row through ExpectRefused, which compares
// snapshots of the main world taken before and after the call. A second world supplies handles
// that are live but foreign. Rows of one test share the same world, so each relies on the earlier
// ones having changed nothing. The last test uses no table: it lets force callbacks throw inside
// NewtonUpdate and counts a second body's callbacks to see that the step went on. The assertion
// here lets callers catch engine errors as std::runtime_error.
static_assert(std::is_base_of_v<std::runtime_error, ENewtonError>);

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Holds one valid handle of each kind in the main world, plus a collision and a body in a second
// world. A case can then spoil a single argument and keep the others good, so the expected message
// can only come from that argument.
class ErrorTest : public EngineFixture {
public:
  // The base SetUp must come first, because it creates World, which AddFloor, AddBox and Spare
  // need. The three steps at the end put the world in motion, so the snapshots are taken of a
  // world that has already been stepped.
  void SetUp() override {
    EngineFixture::SetUp();
    Other = NewtonCreate(nullptr, nullptr);
    Floor = AddFloor();
    Box = AddBox(Vector3(50, 50, 50), Vector3(0, 100, 0), 5.0, NewObject());
    // Spare keeps its creator reference, unlike the shapes made by AddBox, which releases them at
    // once. It therefore stays live with no body on it and can serve as the valid collision in
    // later calls.
    Spare = NewtonCreateBox(World, 10, 20, 30, nullptr);
    Foreign = NewtonCreateBox(Other, 10, 10, 10, nullptr);
    ForeignBody = NewtonCreateBody(Other, Foreign);
    Simulate(3);
  }
  // Other is destroyed here because the base TearDown only knows World. Foreign and ForeignBody
  // are not released one by one; they go with their world.
  void TearDown() override {
    NewtonDestroy(Other);
    EngineFixture::TearDown();
  }

  PNewtonWorld Other = nullptr;
  PNewtonBody Floor = nullptr;
  // A dynamic body of mass 5, centred at y = 100 with half height 25, so its underside starts at
  // 75, far above the floor's top at -0.75. It is still falling freely when the tests run.
  PNewtonBody Box = nullptr;
  PNewtonCollision Spare = nullptr;
  PNewtonCollision Foreign = nullptr;
  PNewtonBody ForeignBody = nullptr;
};

// One refused call. The lambda receives the fixture as an argument, so rows that need nothing but
// its handles can do without a capture.
struct ErrorCase {
  const char* Name;
  std::function<void(ErrorTest&)> Call;
  std::string Message; // exact, or a prefix when it ends in "..."
};

// Binds the fixture to the call and passes t.World as the world to compare. Only that world is
// snapshotted: a change in Other would not show up here, even for rows that use a foreign handle.
void ExpectEngineError(ErrorTest& t, const ErrorCase& c) {
  ExpectRefused(
      t.World, c.Name, [&] { c.Call(t); }, c.Message);
}

// Returns a valid placement at height 50 with one element overwritten. The index is flat and row
// by row, so 13 is row 3, column 1 (13 = 3 * 4 + 1), which error messages print as [3][1].
TMatrix4 Spoiled(int index, double value) {
  TMatrix4 m = At(0, 50, 0);
  m.data()[index] = value;
  return m;
}

// A do-nothing callback for queries whose fault lies in another argument; passing null instead
// would add a second fault and make the expected message depend on the order of the checks.
void Ignore(PNewtonBody) {}
void IgnoreFace(void*, int, const double*, int) {}

// The message must match in full, including the printed value and the allowed range, so rewording
// an engine error or changing a limit means changing the row here too.
TEST_F(ErrorTest, BadInputIsRefusedWithItsValueAndChangesNothing) {
  // The bad number sits in a chosen component, so a row also proves that the right axis is named:
  // nanCorner and wrong are bad in y, infinite in x. In wrong, the finite values around the NaN
  // differ from zero.
  const double origin[3] = {0, 0, 0}, nanCorner[3] = {0, kNaN, 0}, wrong[3] = {1, kNaN, 2},
               infinite[3] = {kInf, 0, 0};
  const TMatrix4 nanMatrix = Spoiled(13, kNaN);
  // Row 0 becomes (2, 0, 0), whose dot product with itself is 4, the number quoted in the expected
  // message.
  const TMatrix4 scaled = Spoiled(0, 2.0);
  // Flat index 3 is row 0, column 3, outside the 3x3 basis. The rotation part stays valid, so only
  // a check of the last column can refuse this matrix.
  const TMatrix4 column3 = Spoiled(3, 0.5);
  TMatrix4 mirrored = At(0, 50, 0);
  // The rows become (1,0,0), (0,1,0) and (0,0,-1). They are still unit length and perpendicular,
  // so the dot product checks pass and only the determinant of -1 gives the mirroring away.
  mirrored.m[2][2] = -1;
  TMatrix4 sheared = At(0, 50, 0);
  // Row 1 becomes (0.5, 1, 0). Its product with row 0 is 0.5 and with itself 1.25, so two
  // conditions fail; the expected message fixes that the row 0 . row 1 result is the one reported.
  sheared.m[1][0] = 0.5;

  // Some rows rest on set-up elsewhere. Box's shape counts as already released because AddBox gave
  // up the creator reference. The inertia of 9.9e-151 is an ordinary double with a finite
  // reciprocal, so it pins the 1e-150 bound itself, not just the overflow. The floor's 24494897.43
  // equals the square root of 3 times the diagonal of a 10,000,000 x 0.5 x 10,000,000 box, so
  // resizing the floor in AddFloor changes that text.
  const ErrorCase cases[] = {
      {"create with one callback",
       [](ErrorTest&) { NewtonCreate([](int) -> void* { return nullptr; }, nullptr); },
       "NewtonCreate: allocation callback given without a free callback"},
      {"destroy nil world", [](ErrorTest&) { NewtonDestroy(nullptr); },
       "NewtonDestroy: world is null"},
      {"world size nil corner", [&](ErrorTest& t) { NewtonSetWorldSize(t.World, nullptr, origin); },
       "NewtonSetWorldSize: min corner is null"},
      {"world size NaN", [&](ErrorTest& t) { NewtonSetWorldSize(t.World, origin, nanCorner); },
       "NewtonSetWorldSize: max corner y is nan"},
      {"update nil world", [](ErrorTest&) { NewtonUpdate(nullptr, kStep); },
       "NewtonUpdate: world is null"},
      {"update zero step", [](ErrorTest& t) { NewtonUpdate(t.World, 0.0); },
       "NewtonUpdate: timestep is 0 (must be finite and > 2.220446049250313e-16)"},
      {"update negative step", [](ErrorTest& t) { NewtonUpdate(t.World, -kStep); },
       "NewtonUpdate: timestep is -0.016666666666666666 (must be finite and > "
       "2.220446049250313e-16)"},
      {"update NaN step", [](ErrorTest& t) { NewtonUpdate(t.World, kNaN); },
       "NewtonUpdate: timestep is nan (must be finite and > 2.220446049250313e-16)"},
      {"update infinite step", [](ErrorTest& t) { NewtonUpdate(t.World, kInf); },
       "NewtonUpdate: timestep is inf (must be finite and > 2.220446049250313e-16)"},
      {"query nil callback",
       [&](ErrorTest& t) { NewtonWorldForEachBodyInAABBDo(t.World, origin, origin, nullptr); },
       "NewtonWorldForEachBodyInAABBDo: callback is null"},
      {"query NaN corner",
       [&](ErrorTest& t) { NewtonWorldForEachBodyInAABBDo(t.World, wrong, origin, Ignore); },
       "NewtonWorldForEachBodyInAABBDo: min corner y is nan"},
      {"box negative x", [](ErrorTest& t) { NewtonCreateBox(t.World, -1, 1, 1, nullptr); },
       "NewtonCreateBox: size x is -1 (must be finite and > 0)"},
      {"box zero y", [](ErrorTest& t) { NewtonCreateBox(t.World, 1, 0, 1, nullptr); },
       "NewtonCreateBox: size y is 0 (must be finite and > 0)"},
      {"box NaN z", [](ErrorTest& t) { NewtonCreateBox(t.World, 1, 1, kNaN, nullptr); },
       "NewtonCreateBox: size z is nan (must be finite and > 0)"},
      {"box infinite x", [](ErrorTest& t) { NewtonCreateBox(t.World, kInf, 1, 1, nullptr); },
       "NewtonCreateBox: size x is inf (must be finite and > 0)"},
      {"box nil world", [](ErrorTest&) { NewtonCreateBox(nullptr, 1, 1, 1, nullptr); },
       "NewtonCreateBox: world is null"},
      {"box NaN offset", [&](ErrorTest& t) { NewtonCreateBox(t.World, 1, 1, 1, nanMatrix.data()); },
       "NewtonCreateBox: offset matrix element [3][1] is nan (must be finite)"},
      {"box scaled offset", [&](ErrorTest& t) { NewtonCreateBox(t.World, 1, 1, 1, scaled.data()); },
       "NewtonCreateBox: offset matrix rows 0-2 are not an orthonormal basis (row 0 . row 0 is "
       "4, must be 1)"},
      {"box mirrored offset",
       [&](ErrorTest& t) { NewtonCreateBox(t.World, 1, 1, 1, mirrored.data()); },
       "NewtonCreateBox: offset matrix rows 0-2 form a mirrored basis (determinant -1, must be "
       "1)"},
      {"box offset column 3",
       [&](ErrorTest& t) { NewtonCreateBox(t.World, 1, 1, 1, column3.data()); },
       "NewtonCreateBox: offset matrix element [0][3] is 0.5 (must be 0)"},
      {"release foreign collision",
       [](ErrorTest& t) { NewtonReleaseCollision(t.World, t.Foreign); },
       "NewtonReleaseCollision: collision belongs to another world"},
      {"release a body's collision twice",
       [](ErrorTest& t) { NewtonReleaseCollision(t.World, NewtonBodyGetCollision(t.Box)); },
       "NewtonReleaseCollision: collision's creator reference was already released"},
      {"release nil collision", [](ErrorTest& t) { NewtonReleaseCollision(t.World, nullptr); },
       "NewtonReleaseCollision: collision is null"},
      {"faces nil collision",
       [](ErrorTest&) {
         // The matrix and callback are valid here, which leaves the null collision as the only
         // reason to refuse.
         NewtonCollisionForEachPolygonDo(nullptr, IdentityMatrix.data(), IgnoreFace, nullptr);
       },
       "NewtonCollisionForEachPolygonDo: collision is null"},
      {"faces NaN matrix",
       [&](ErrorTest& t) {
         NewtonCollisionForEachPolygonDo(t.Spare, nanMatrix.data(), IgnoreFace, nullptr);
       },
       "NewtonCollisionForEachPolygonDo: matrix element [3][1] is nan (must be finite)"},
      {"faces nil callback",
       [](ErrorTest& t) {
         NewtonCollisionForEachPolygonDo(t.Spare, IdentityMatrix.data(), nullptr, nullptr);
       },
       "NewtonCollisionForEachPolygonDo: callback is null"},
      {"body on nil collision", [](ErrorTest& t) { NewtonCreateBody(t.World, nullptr); },
       "NewtonCreateBody: collision is null"},
      {"body on foreign collision", [](ErrorTest& t) { NewtonCreateBody(t.World, t.Foreign); },
       "NewtonCreateBody: collision belongs to another world"},
      {"destroy nil body", [](ErrorTest& t) { NewtonDestroyBody(t.World, nullptr); },
       "NewtonDestroyBody: body is null"},
      {"destroy foreign body", [](ErrorTest& t) { NewtonDestroyBody(t.World, t.ForeignBody); },
       "NewtonDestroyBody: body belongs to another world"},
      {"a collision passed as a body",
       [](ErrorTest& t) { NewtonBodyGetUserData(reinterpret_cast<PNewtonBody>(t.Spare)); },
       "NewtonBodyGetUserData: body is not a live body handle"},
      {"force NaN", [&](ErrorTest& t) { NewtonBodySetForce(t.Box, wrong); },
       "NewtonBodySetForce: force y is nan (must be finite)"},
      {"force infinite", [&](ErrorTest& t) { NewtonBodySetForce(t.Box, infinite); },
       "NewtonBodySetForce: force x is inf (must be finite)"},
      {"force nil", [](ErrorTest& t) { NewtonBodySetForce(t.Box, nullptr); },
       "NewtonBodySetForce: force is null"},
      {"negative mass", [](ErrorTest& t) { NewtonBodySetMassMatrix(t.Box, -1, 1, 1, 1); },
       "NewtonBodySetMassMatrix: mass is -1 (must be finite and >= 0)"},
      {"NaN mass", [](ErrorTest& t) { NewtonBodySetMassMatrix(t.Box, kNaN, 1, 1, 1); },
       "NewtonBodySetMassMatrix: mass is nan (must be finite and >= 0)"},
      {"infinite inertia", [](ErrorTest& t) { NewtonBodySetMassMatrix(t.Box, 1, 1, kInf, 1); },
       "NewtonBodySetMassMatrix: Iyy is inf (must be finite and >= 0)"},
      {"negative inertia", [](ErrorTest& t) { NewtonBodySetMassMatrix(t.Box, 1, 1, 1, -2); },
       "NewtonBodySetMassMatrix: Izz is -2 (must be finite and >= 0)"},
      // Bullet's reciprocal of a subnormal value overflows and the pose turns NaN.
      {"subnormal mass", [](ErrorTest& t) { NewtonBodySetMassMatrix(t.Box, 1e-320, 1, 1, 1); },
       "NewtonBodySetMassMatrix: mass is 1e-320 (must be 0 or at least 1e-150)"},
      {"subnormal inertia", [](ErrorTest& t) { NewtonBodySetMassMatrix(t.Box, 1, 1e-320, 1, 1); },
       "NewtonBodySetMassMatrix: Ixx is 1e-320 (must be 0 or at least 1e-150)"},
      {"inertia just below the bound",
       [](ErrorTest& t) { NewtonBodySetMassMatrix(t.Box, 1, 1, 1, 9.9e-151); },
       "NewtonBodySetMassMatrix: Izz is 9.9e-151 (must be 0 or at least 1e-150)"},
      {"a static body's tiny mass",
       [](ErrorTest& t) { NewtonBodySetMassMatrix(t.Floor, 1e-320, 0, 0, 0); },
       "NewtonBodySetMassMatrix: mass is 1e-320 (must be 0 or at least 1e-150)"},
      {"dynamic huge floor", [](ErrorTest& t) { NewtonBodySetMassMatrix(t.Floor, 1, 1, 1, 1); },
       "NewtonBodySetMassMatrix: the body's bounds may reach 24494897.427831795 across, beyond "
       "the dynamic limit of 1e+06 (Bullet drops such a body from the simulation); keep it "
       "static (mass 0)"},
      {"matrix NaN", [&](ErrorTest& t) { NewtonBodySetMatrix(t.Box, nanMatrix.data()); },
       "NewtonBodySetMatrix: matrix element [3][1] is nan (must be finite)"},
      {"matrix sheared", [&](ErrorTest& t) { NewtonBodySetMatrix(t.Box, sheared.data()); },
       "NewtonBodySetMatrix: matrix rows 0-2 are not an orthonormal basis (row 0 . row 1 is 0.5, "
       "must be 0)"},
      {"matrix nil", [](ErrorTest& t) { NewtonBodySetMatrix(t.Box, nullptr); },
       "NewtonBodySetMatrix: matrix is null"},
      {"matrix nil output", [](ErrorTest& t) { NewtonBodyGetMatrix(t.Box, nullptr); },
       "NewtonBodyGetMatrix: matrix output is null"},
      {"mass nil output",
       [](ErrorTest& t) {
         // Three real outputs are passed so that only the last pointer is null; the message must
         // then name Izz and not one of the earlier outputs.
         double m, i, j;
         NewtonBodyGetMassMatrix(t.Box, &m, &i, &j, nullptr);
       },
       "NewtonBodyGetMassMatrix: Izz output is null"},
  };
  // The checks inside are non-fatal, so one failing row is reported by name and the rest still
  // run. An exception of a type other than ENewtonError is not caught there and ends the whole
  // test.
  for (const ErrorCase& c : cases) {
    ExpectEngineError(*this, c);
  }
}

// Null has a message of its own, "body is null", apart from the "not a live body handle" text
// expected for other bad values. That is why zero does not appear among the garbage handles of the
// next test.
TEST_F(ErrorTest, EveryBodyFunctionRefusesANilBody) {
  // Real destinations for the two getters, so the null body is their only fault. The values are
  // never read afterwards, which is why they need no initial value.
  double m[16], a, b, c, d;
  // The force row passes the identity matrix as its vector: the first three numbers are 1, 0, 0, a
  // finite force, so the body is the only bad argument.
  const ErrorCase cases[] = {
      {"transform callback", [](ErrorTest&) { NewtonBodySetTransformCallback(nullptr, nullptr); },
       "NewtonBodySetTransformCallback: body is null"},
      {"force callback", [](ErrorTest&) { NewtonBodySetForceAndTorqueCallback(nullptr, nullptr); },
       "NewtonBodySetForceAndTorqueCallback: body is null"},
      {"force", [](ErrorTest&) { NewtonBodySetForce(nullptr, IdentityMatrix.data()); },
       "NewtonBodySetForce: body is null"},
      {"set mass", [](ErrorTest&) { NewtonBodySetMassMatrix(nullptr, 1, 1, 1, 1); },
       "NewtonBodySetMassMatrix: body is null"},
      {"get mass", [&](ErrorTest&) { NewtonBodyGetMassMatrix(nullptr, &a, &b, &c, &d); },
       "NewtonBodyGetMassMatrix: body is null"},
      {"set matrix", [](ErrorTest&) { NewtonBodySetMatrix(nullptr, IdentityMatrix.data()); },
       "NewtonBodySetMatrix: body is null"},
      {"get matrix", [&](ErrorTest&) { NewtonBodyGetMatrix(nullptr, m); },
       "NewtonBodyGetMatrix: body is null"},
      {"set user data", [](ErrorTest&) { NewtonBodySetUserData(nullptr, nullptr); },
       "NewtonBodySetUserData: body is null"},
      {"get user data", [](ErrorTest&) { NewtonBodyGetUserData(nullptr); },
       "NewtonBodyGetUserData: body is null"},
      {"get collision", [](ErrorTest&) { NewtonBodyGetCollision(nullptr); },
       "NewtonBodyGetCollision: body is null"},
  };
  for (const ErrorCase& each : cases) {
    ExpectEngineError(*this, each);
  }
}

// Handles are checked without being read through: a value that is not a live handle of the
// expected kind is refused, whatever it is, and nothing changes.
void IgnoreFaces(void*, int, const double*, int) {}

// Builds handles that were once live, adds live handles of the wrong kind and plain garbage, then
// puts each of them in turn into every handle parameter of the functions listed below. With 10 bad
// worlds, 12 bad collisions and 12 bad bodies over 8, 3 and 11 parameters, that makes 248 refused
// calls.
TEST_F(ErrorTest, DeadForeignKindAndGarbageHandlesAreRefusedByEveryFunction) {
  // Dead handles of each kind. The destroyed body's slot is taken again at once by a new body.
  PNewtonWorld deadWorld = NewtonCreate(nullptr, nullptr);
  // This shape and its body are never released themselves; they die with their world. Both must
  // then be refused as dead handles, not as belonging to another world.
  PNewtonCollision deadWorldShape = NewtonCreateBox(deadWorld, 1, 1, 1, nullptr);
  PNewtonBody deadWorldBody = NewtonCreateBody(deadWorld, deadWorldShape);
  NewtonDestroy(deadWorld);
  PNewtonCollision deadShape = NewtonCreateBox(World, 1, 1, 1, nullptr);
  // No body uses this shape, so giving up the creator reference is enough to free it.
  NewtonReleaseCollision(World, deadShape);
  PNewtonBody deadBody = NewtonCreateBody(World, Spare);
  NewtonDestroyBody(World, deadBody);
  // Must follow the destruction directly, before another body is created, so that it is the one to
  // take over the vacated slot.
  PNewtonBody successor = NewtonCreateBody(World, Spare);
  // The new body has to get a different handle although it reuses the slot. If the two were equal,
  // the stale handle would pass as live and act on the successor.
  EXPECT_NE(successor, deadBody);
  // A shape freed with its last body: its creator had released it already.
  PNewtonCollision lastShape = NewtonCreateBox(World, 1, 1, 1, nullptr);
  PNewtonBody lastBody = NewtonCreateBody(World, lastShape);
  // The order matters: while the body still holds the shape, releasing it only drops the creator's
  // reference, and destroying the body then drops the last one. The other way round, the release
  // would free it, which is the path deadShape already covers.
  NewtonReleaseCollision(World, lastShape);
  NewtonDestroyBody(World, lastBody);

  // The addresses of this local and of the heap block below are readable memory that holds no
  // engine object, so a check that only asked whether an address can be read would wrongly accept
  // them.
  int local = 0;
  const auto heap = std::make_unique<double[]>(64);
  // Mixes tiny, huge and ordinary-looking values with the two real addresses. The
  // 0x123456789abcdef0 entry needs a 64-bit uintptr_t: in a braced list a narrower type would not
  // compile.
  const std::uintptr_t garbage[] = {
      1,
      0xdeadbeef,
      0x10000000,
      0x123456789abcdef0,
      ~std::uintptr_t{0},
      reinterpret_cast<std::uintptr_t>(&local),
      reinterpret_cast<std::uintptr_t>(heap.get()),
  };
  // The handle is kept as an integer so that one list type serves worlds, collisions and bodies;
  // it is cast to the wanted pointer type only at the call.
  struct Bad {
    std::string What;
    std::uintptr_t Value;
  };
  // Puts the dead handle first, then the seven garbage values, then the extra ones for that kind.
  // The dead parameter is generic because it is called with three different handle types.
  auto bad = [&](auto dead, std::vector<Bad> others) {
    std::vector<Bad> values = {{"dead", reinterpret_cast<std::uintptr_t>(dead)}};
    for (const std::uintptr_t g : garbage) {
      // The number appears in decimal in the case name, so 0xdeadbeef is reported as "garbage
      // 3735928559".
      values.push_back({"garbage " + std::to_string(g), g});
    }
    values.insert(values.end(), others.begin(), others.end());
    return values;
  };
  auto value = [](auto handle) { return reinterpret_cast<std::uintptr_t>(handle); };
  // Box and Spare are live handles in the main world, so these two entries test the kind of a
  // handle and not whether it is alive.
  const std::vector<Bad> badWorlds =
      bad(deadWorld, {{"a body", value(Box)}, {"a collision", value(Spare)}});
  // Covers two ways for a body to die besides plain destruction with its slot reused: along with
  // its whole world, and as the last user of a shape that was freed with it.
  const std::vector<Bad> badBodies =
      bad(deadBody, {{"a world", value(World)},
                     {"a collision", value(Spare)},
                     {"a body of a dead world", value(deadWorldBody)},
                     {"a body of a freed shape", value(lastBody)}});
  const std::vector<Bad> badCollisions =
      bad(deadShape, {{"a world", value(World)},
                      {"a body", value(Box)},
                      {"a collision of a dead world", value(deadWorldShape)},
                      {"a shape freed with its last body", value(lastShape)}});

  // Each call with every handle it takes; bad values replace one of them at a time.
  struct Call {
    const char* Function;
    // Every function is wrapped in the same three-handle signature and ignores the handles it does
    // not take. The member shares its struct's name, which C++ allows only while the struct
    // declares no constructor, so it must remain a plain aggregate.
    std::function<void(PNewtonWorld, PNewtonCollision, PNewtonBody)> Call;
    // These flags decide which parameters the loop replaces. A handle left at false here is never
    // tested for that function, so a new row must set the flag of each handle its lambda really
    // uses.
    bool TakesWorld, TakesCollision, TakesBody;
  };
  // Static storage lets the lambdas in the table use these arrays without capturing them. The same
  // goes for the output buffer below, whose 16 places fit a matrix, while the mass getter uses the
  // first four.
  static const double lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1}, force[3] = {0, 1, 0};
  static double out[16];
  // All arguments besides the handles are valid, so the handle check alone can refuse the call. A
  // new engine function that takes a handle needs a row here to be covered.
  const Call calls[] = {
      {"NewtonDestroy", [](PNewtonWorld w, PNewtonCollision, PNewtonBody) { NewtonDestroy(w); },
       true, false, false},
      {"NewtonSetWorldSize",
       [](PNewtonWorld w, PNewtonCollision, PNewtonBody) { NewtonSetWorldSize(w, lo, hi); }, true,
       false, false},
      {"NewtonUpdate",
       [](PNewtonWorld w, PNewtonCollision, PNewtonBody) { NewtonUpdate(w, kStep); }, true, false,
       false},
      {"NewtonWorldForEachBodyInAABBDo",
       [](PNewtonWorld w, PNewtonCollision, PNewtonBody) {
         NewtonWorldForEachBodyInAABBDo(w, lo, hi, Ignore);
       },
       true, false, false},
      {"NewtonCreateBox",
       [](PNewtonWorld w, PNewtonCollision, PNewtonBody) { NewtonCreateBox(w, 1, 1, 1, nullptr); },
       true, false, false},
      {"NewtonReleaseCollision",
       [](PNewtonWorld w, PNewtonCollision c, PNewtonBody) { NewtonReleaseCollision(w, c); }, true,
       true, false},
      {"NewtonCollisionForEachPolygonDo",
       [](PNewtonWorld, PNewtonCollision c, PNewtonBody) {
         NewtonCollisionForEachPolygonDo(c, IdentityMatrix.data(), IgnoreFaces, nullptr);
       },
       false, true, false},
      {"NewtonCreateBody",
       [](PNewtonWorld w, PNewtonCollision c, PNewtonBody) { NewtonCreateBody(w, c); }, true, true,
       false},
      {"NewtonDestroyBody",
       [](PNewtonWorld w, PNewtonCollision, PNewtonBody b) { NewtonDestroyBody(w, b); }, true,
       false, true},
      {"NewtonBodySetTransformCallback",
       [](PNewtonWorld, PNewtonCollision, PNewtonBody b) {
         NewtonBodySetTransformCallback(b, nullptr);
       },
       false, false, true},
      {"NewtonBodySetForceAndTorqueCallback",
       [](PNewtonWorld, PNewtonCollision, PNewtonBody b) {
         NewtonBodySetForceAndTorqueCallback(b, nullptr);
       },
       false, false, true},
      {"NewtonBodySetForce",
       [](PNewtonWorld, PNewtonCollision, PNewtonBody b) { NewtonBodySetForce(b, force); }, false,
       false, true},
      {"NewtonBodySetMassMatrix",
       [](PNewtonWorld, PNewtonCollision, PNewtonBody b) {
         // A mass of zero would turn Box static if a call got through to it, and the snapshot,
         // which includes the mass, would show it.
         NewtonBodySetMassMatrix(b, 0, 0, 0, 0);
       },
       false, false, true},
      {"NewtonBodyGetMassMatrix",
       [](PNewtonWorld, PNewtonCollision, PNewtonBody b) {
         NewtonBodyGetMassMatrix(b, &out[0], &out[1], &out[2], &out[3]);
       },
       false, false, true},
      {"NewtonBodySetMatrix",
       [](PNewtonWorld, PNewtonCollision, PNewtonBody b) {
         NewtonBodySetMatrix(b, IdentityMatrix.data());
       },
       false, false, true},
      {"NewtonBodyGetMatrix",
       [](PNewtonWorld, PNewtonCollision, PNewtonBody b) { NewtonBodyGetMatrix(b, out); }, false,
       false, true},
      {"NewtonBodySetUserData",
       [](PNewtonWorld, PNewtonCollision, PNewtonBody b) { NewtonBodySetUserData(b, nullptr); },
       false, false, true},
      {"NewtonBodyGetUserData",
       [](PNewtonWorld, PNewtonCollision, PNewtonBody b) { NewtonBodyGetUserData(b); }, false,
       false, true},
      {"NewtonBodyGetCollision",
       [](PNewtonWorld, PNewtonCollision, PNewtonBody b) { NewtonBodyGetCollision(b); }, false,
       false, true},
  };
  // A function that takes two handles is run once per bad value for each of them, with the other
  // one live. NewtonCreateBody, for example, gets 10 bad worlds with Spare and then 12 bad
  // collisions with World.
  for (const Call& call : calls) {
    const std::string fn = call.Function;
    if (call.TakesWorld) {
      for (const Bad& v : badWorlds) {
        // The row keeps only a pointer to these characters, so the string must be a named local
        // that outlives the call; a temporary inside the braces would tie its life to that one
        // expression.
        const std::string name = fn + " with " + v.What;
        ExpectEngineError(*this, {name.c_str(),
                                  [&](ErrorTest& t) {
                                    call.Call(reinterpret_cast<PNewtonWorld>(v.Value), t.Spare,
                                              t.Box);
                                  },
                                  fn + ": world is not a live world handle"});
      }
    }
    if (call.TakesCollision) {
      for (const Bad& v : badCollisions) {
        const std::string name = fn + " with " + v.What;
        ExpectEngineError(*this, {name.c_str(),
                                  [&](ErrorTest& t) {
                                    // World is live here, so the message must be about the
                                    // collision. It has to be the "not live" text even for the
                                    // shape of the destroyed world, since that shape no longer
                                    // belongs to any world.
                                    call.Call(t.World, reinterpret_cast<PNewtonCollision>(v.Value),
                                              t.Box);
                                  },
                                  fn + ": collision is not a live collision handle"});
      }
    }
    if (call.TakesBody) {
      for (const Bad& v : badBodies) {
        const std::string name = fn + " with " + v.What;
        ExpectEngineError(*this, {name.c_str(),
                                  [&](ErrorTest& t) {
                                    call.Call(t.World, t.Spare,
                                              reinterpret_cast<PNewtonBody>(v.Value));
                                  },
                                  fn + ": body is not a live body handle"});
      }
    }
  }
  // None of the refused calls may have reached the body that took over deadBody's slot. The getter
  // would throw if it had been destroyed, and its user data is still null because nothing ever set
  // it.
  EXPECT_EQ(NewtonBodyGetUserData(successor), nullptr) << "the slot's new body is live";
}

// Callbacks that misbehave: the step still completes for every body, and NewtonUpdate reports
// the first failure afterwards.
void MakeItselfStatic(PNewtonBody body) {
  // Gravity is applied before the failing call, so the body already has its force for this step
  // when the exception leaves the callback; the test relies on this when it expects the box to
  // keep falling.
  ApplyGravity(body);
  NewtonBodySetMassMatrix(body, 0, 0, 0, 0);
}
void Throw(PNewtonBody body) {
  ApplyGravity(body);
  // A plain std::runtime_error, not an engine error, to show that exceptions of a caller's own
  // also come out of NewtonUpdate.
  throw std::runtime_error("callback failed");
}

// Fails Box's callback in two ways, first through a forbidden engine call and then through an
// exception of its own, and after each checks that the other body still got its callback in that
// step.
TEST_F(ErrorTest, ACallbackThatFailsDoesNotStopTheStep) {
  TGravityObject* bystander = NewObject();
  // Placed 500 units away along x so that it never touches Box; its callback count then depends on
  // the steps alone.
  AddBox(Vector3(10, 10, 10), Vector3(500, 100, 0), 1.0, bystander);
  // Taken as a baseline, so the later checks count only the steps run from here on: 1, then 2,
  // then 4 in total.
  const int calls = bystander->ForceCalls;
  const double y = MatrixOf(Box).m[3][1];

  NewtonBodySetForceAndTorqueCallback(Box, MakeItselfStatic);
  // Written out instead of using EXPECT_THROW because the text matters too: it must name the
  // function called inside the callback, not NewtonUpdate.
  try {
    NewtonUpdate(World, kStep);
    ADD_FAILURE() << "no error";
  } catch (const ENewtonError& e) {
    EXPECT_STREQ(e.what(),
                 "NewtonBodySetMassMatrix: not allowed while NewtonUpdate runs (called from a "
                 "body callback)");
  }
  EXPECT_EQ(bystander->ForceCalls, calls + 1);
  // Row 3, column 1 is the height. A lower value after the failed step shows that Box itself was
  // integrated as well, and was neither skipped nor made static.
  EXPECT_LT(MatrixOf(Box).m[3][1], y) << "the body is still there and moved";

  NewtonBodySetForceAndTorqueCallback(Box, Throw);
  // Accepts any type derived from std::runtime_error, ENewtonError included, so this line checks
  // that the failure gets out, not which exact type it has.
  EXPECT_THROW(NewtonUpdate(World, kStep), std::runtime_error);
  EXPECT_EQ(bystander->ForceCalls, calls + 2);
  // The throwing callback has to be replaced first, or each of the following steps would fail
  // again.
  NewtonBodySetForceAndTorqueCallback(Box, ApplyGravity);
  EXPECT_NO_THROW(Simulate(2)) << "the next steps run as usual";
  // One step with each failing callback plus two normal ones make four. A higher count would mean
  // a step was run again after a failure, a lower one that the bystander was skipped.
  EXPECT_EQ(bystander->ForceCalls, calls + 4);
}

} // namespace
} // namespace enginetest
