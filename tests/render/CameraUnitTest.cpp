/*
 * Drives a camera without a window or GL context and compares it with numbers worked out by hand.
 * The tests write the input fields directly, call Update with a flag that skips mouse turning and
 * a frame time, then read back angles, velocity and position. An ordinary update accelerates,
 * brakes, caps the speed, moves and clears the input, so input must be set again for each update
 * that should see it; a running delay holds all of this back. Apply is checked by swapping the
 * global GL function pointers for recorders and comparing the logged calls.
 */
#include "render/CameraUnit.h"

#include "GlobalUnits/OpenGL15.h"

#include <cmath>
#include <functional>
#include <ostream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

constexpr double kDeg = M_PI / 180.0;

void ExpectNear(const TVector3& actual, const TVector3& expected, double tolerance,
                const char* what) {
  EXPECT_NEAR(actual.x, expected.x, tolerance) << what << ".x";
  EXPECT_NEAR(actual.y, expected.y, tolerance) << what << ".y";
  EXPECT_NEAR(actual.z, expected.z, tolerance) << what << ".z";
}

// Input lasts for one update. A flag or mouse delta left standing would act again in the next
// frame without a new event.
void ExpectInputCleared(const TCamera& camera) {
  EXPECT_EQ(camera.MoveForward, 0);
  EXPECT_EQ(camera.MoveBackward, 0);
  EXPECT_EQ(camera.StrafeLeft, 0);
  EXPECT_EQ(camera.StrafeRight, 0);
  EXPECT_EQ(camera.ClimbForward, 0);
  EXPECT_EQ(camera.ClimbBackward, 0);
  EXPECT_EQ(camera.MouseDeltaX, 0.0f);
  EXPECT_EQ(camera.MouseDeltaY, 0.0f);
}

TEST(Camera, StartsWithItsDefaults) {
  const TCamera camera;
  EXPECT_EQ(camera.Pitch, 0.0f);
  EXPECT_EQ(camera.Yaw, 0.0f);
  EXPECT_EQ(camera.Acceleration, 2000.0f);
  EXPECT_EQ(camera.Friction, 1500.0f);
  EXPECT_EQ(camera.MouseSpeed, 90.0f);
  EXPECT_EQ(camera.MaxSpeed, 400.0f);
  EXPECT_EQ(camera.Delay, 0.0f);
  ExpectNear(camera.Position, {0, 0, 0}, 0, "Position");
  ExpectNear(camera.Velocity, {0, 0, 0}, 0, "Velocity");
  ExpectInputCleared(camera);
  // The global one is ready before anything runs.
  EXPECT_EQ(GlobalCamera.MaxSpeed, 400.0f);
}

// Tolerance applies to the velocity. The position is the velocity times Dt, so its tolerance is
// scaled by Dt in the test.
struct MoveCase {
  const char* Name;
  std::function<void(TCamera&)> Setup;
  float Dt;
  TVector3 Velocity; // after the update
  TVector3 Position; // after the update, starting from the origin
  double Tolerance;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name instead of the raw
// bytes of the struct.
void PrintTo(const MoveCase& c, std::ostream* os) {
  *os << c.Name;
}

class CameraMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(CameraMove, UpdatesVelocityAndPositionAndClearsTheInput) {
  const MoveCase& c = GetParam();
  TCamera camera;
  c.Setup(camera);
  camera.Update(false, c.Dt);
  ExpectNear(camera.Velocity, c.Velocity, c.Tolerance, "Velocity");
  // Each expected position is the new velocity times Dt, after friction and cap: a camera slowed
  // from 100 to 85 moves 0.85 in 0.01 s, not 1.
  ExpectNear(camera.Position, c.Position, c.Tolerance * c.Dt, "Position");
  ExpectInputCleared(camera);
}

// Forward input at a pitch adds a vertical speed of the horizontal one times the tangent of the
// pitch, so the vertical part grows steeply near 90 degrees.
const double kTan88 = std::tan(88 * kDeg);
const double kTan89 = std::tan(89 * kDeg);
const double kTan30 = std::tan(30 * kDeg);

INSTANTIATE_TEST_SUITE_P(
    Cases, CameraMove,
    ::testing::Values(
        // From rest, forward: 20 units/s after acceleration, 15 of them taken by friction.
        MoveCase{"forward from rest",
                 [](TCamera& c) { c.MoveForward = c.ClimbForward = 1; },
                 0.01f,
                 {0, 0, -5},
                 {0, 0, -0.05},
                 1e-5},
        MoveCase{"forward from rest without friction",
                 [](TCamera& c) {
                   c.MoveForward = c.ClimbForward = 1;
                   // Without friction the bare acceleration shows: 2000 * 0.01 = 20.
                   c.Friction = 0;
                 },
                 0.01f,
                 {0, 0, -20},
                 {0, 0, -0.2},
                 1e-5},
        // Friction stops the camera; it never carries it backwards.
        MoveCase{"friction stops",
                 [](TCamera& c) {
                   // Friction could take 1500 * 0.01 = 15, more than the 5 that are there, so the
                   // result is exactly zero and the tolerance can be 0.
                   c.Velocity = {0, 0, -5};
                 },
                 0.01f,
                 {0, 0, 0},
                 {0, 0, 0},
                 0},
        MoveCase{"friction stops every axis",
                 [](TCamera& c) {
                   // The speed is 5 over both axes together, again below 15, so both components
                   // stop in the same update.
                   c.Velocity = {3, -4, 0};
                 },
                 0.01f,
                 {0, 0, 0},
                 {0, 0, 0},
                 0},
        MoveCase{"friction slows",
                 [](TCamera& c) {
                   // 100 - 15 = 85.
                   c.Velocity = {0, 0, -100};
                 },
                 0.01f,
                 {0, 0, -85},
                 {0, 0, -0.85},
                 1e-4},
        // Strafing follows the yaw.
        MoveCase{"strafe right at yaw 0",
                 [](TCamera& c) { c.StrafeRight = 1; },
                 0.01f,
                 {5, 0, 0},
                 {0.05, 0, 0},
                 1e-5},
        MoveCase{"strafe left at yaw 0",
                 [](TCamera& c) { c.StrafeLeft = 1; },
                 0.01f,
                 {-5, 0, 0},
                 {-0.05, 0, 0},
                 1e-5},
        MoveCase{"strafe right at yaw 90",
                 [](TCamera& c) {
                   // Turned to yaw 90 the camera faces +x, so its right-hand side is +z.
                   c.Yaw = 90;
                   c.StrafeRight = 1;
                 },
                 0.01f,
                 {0, 0, 5},
                 {0, 0, 0.05},
                 1e-5},
        MoveCase{"forward at yaw 90 goes along +x",
                 [](TCamera& c) {
                   c.Yaw = 90;
                   c.MoveForward = c.ClimbForward = 1;
                 },
                 0.01f,
                 {5, 0, 0},
                 {0.05, 0, 0},
                 1e-5},
        // Two keys at once are not normalised: the diagonal accelerates by sqrt 2.
        MoveCase{"forward and strafe",
                 [](TCamera& c) {
                   // Each axis gets the full 20, which makes about 28.3 along the diagonal.
                   c.MoveForward = c.StrafeRight = 1;
                   c.Friction = 0;
                 },
                 0.01f,
                 {20, 0, -20},
                 {0.2, 0, -0.2},
                 1e-5},
        // Pitch adds a vertical part: looking down, forward descends.
        MoveCase{"forward at pitch 88 moves forward and down",
                 [](TCamera& c) {
                   c.Pitch = 88;
                   c.MoveForward = c.ClimbForward = 1;
                   c.Friction = 0;
                   // tan 88 is about 28.6, so the vertical speed is about 573. The default cap of
                   // 400 would scale that down and hide the value under test.
                   c.MaxSpeed = 1e9f;
                 },
                 0.01f,
                 {0, -20 * kTan88, -20},
                 {0, -0.2 * kTan88, -0.2},
                 1e-2},
        MoveCase{"forward at pitch 89 only descends",
                 [](TCamera& c) {
                   // One degree steeper, the horizontal part is dropped altogether: z stays 0
                   // although MoveForward is set, while the vertical part is still 20 * tan 89,
                   // about 1146.
                   c.Pitch = 89;
                   c.MoveForward = c.ClimbForward = 1;
                   c.Friction = 0;
                   c.MaxSpeed = 1e9f;
                 },
                 0.01f,
                 {0, -20 * kTan89, 0},
                 {0, -0.2 * kTan89, 0},
                 1e-2},
        MoveCase{"forward at pitch -88 climbs",
                 [](TCamera& c) {
                   c.Pitch = -88;
                   c.MoveForward = c.ClimbForward = 1;
                   c.Friction = 0;
                   c.MaxSpeed = 1e9f;
                 },
                 0.01f,
                 {0, 20 * kTan88, -20},
                 {0, 0.2 * kTan88, -0.2},
                 1e-2},
        MoveCase{"backward at pitch 30 climbs backwards",
                 [](TCamera& c) {
                   // Going backwards flips both parts: looking down, the camera backs away along
                   // +z and rises by 20 * tan 30, about 11.5.
                   c.Pitch = 30;
                   c.MoveBackward = c.ClimbBackward = 1;
                   c.Friction = 0;
                 },
                 0.01f,
                 {0, 20 * kTan30, 20},
                 {0, 0.2 * kTan30, 0.2},
                 1e-4},
        // The speed cap scales by 400 / (speed before friction).
        MoveCase{"speed cap",
                 [](TCamera& c) {
                   // The factor is 400 / 500 = 0.8, taken from the speed before friction but
                   // applied after it: (500 - 15) * 0.8 = 388, so the result ends below the cap.
                   c.Velocity = {0, 0, -500};
                 },
                 0.01f,
                 {0, 0, -485 * 0.8},
                 {0, 0, -4.85 * 0.8},
                 1e-4},
        MoveCase{"speed cap after acceleration",
                 [](TCamera& c) {
                   // Acceleration brings 395 to 415 and friction takes it back to 400, yet the cap
                   // still acts because it looks at the 415: 400 * 400 / 415 is about 385.5.
                   c.Velocity = {0, 0, -395};
                   c.MoveForward = c.ClimbForward = 1;
                 },
                 0.01f,
                 {0, 0, -400.0 * 400.0 / 415.0},
                 {0, 0, -4.0 * 400.0 / 415.0},
                 1e-3},
        MoveCase{"no input, no velocity", [](TCamera&) {}, 0.01f, {0, 0, 0}, {0, 0, 0}, 0}));

// The tangent has its pole at 90 degrees, and a rounded angle can fall on either side of it, where
// the sign flips. Looking straight down must still mean descending, and straight up climbing.
TEST(Camera, AtStraightUpOrDownForwardInputKeepsTheSignOfJustInside) {
  struct Case {
    float Pitch;
    double Sign; // of the vertical velocity
  };
  for (const Case c : {Case{90.0f, -1.0}, Case{-90.0f, 1.0}}) {
    SCOPED_TRACE(c.Pitch);
    TCamera camera;
    camera.Pitch = c.Pitch;
    camera.MoveForward = camera.ClimbForward = 1;
    camera.Update(false, 0.01f);
    EXPECT_EQ(camera.Velocity.x, 0.0);
    EXPECT_EQ(camera.Velocity.z, 0.0);
    EXPECT_GT(camera.Velocity.y * c.Sign, 0.0);
    // Friction's 15 units must vanish in the scaling. The loss is 15 * 400 / speed, which is below
    // 1e-3 only if the speed before the cap was above 6 million.
    EXPECT_NEAR(std::abs(camera.Velocity.y), 400.0, 1e-3); // capped
    EXPECT_EQ(camera.Pitch, c.Pitch);
  }
}

TEST(Camera, MouseInputTurnsByMouseSpeedOverTwoPiWhateverTheFrameTime) {
  struct Case {
    const char* Name;
    float StartPitch, StartYaw, DeltaX, DeltaY;
    bool Skip;
    float Dt;
    float Pitch, Yaw;
  };
  const float turn = static_cast<float>(90.0 / (2.0 * M_PI)); // 14.3239...
  // One unit of mouse delta turns by about 14.32 degrees. From pitch 80 that would give 94.32,
  // which is cut to 90, while yaw 350 runs on to 364.32. The two yaw rows differ only in frame
  // time and must agree.
  const Case cases[] = {
      {"yaw, short frame", 0, 0, 1, 0, false, 0.01f, 0, turn},
      {"yaw, long frame", 0, 0, 1, 0, false, 2.0f, 0, turn},
      {"pitch down", 0, 0, 0, 1, false, 0.01f, turn, 0},
      {"both, negative", 0, 0, -2, -0.5f, false, 0.01f, -turn / 2, -2 * turn},
      {"skipped", 0, 0, 1, 1, true, 0.01f, 0, 0},
      {"pitch clamps at 90", 80, 0, 0, 1, false, 0.01f, 90, 0},
      {"pitch clamps at -90", -80, 0, 0, -1, false, 0.01f, -90, 0},
      {"yaw is not wrapped", 0, 350, 1, 0, false, 0.01f, 0, 350 + turn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TCamera camera;
    camera.Pitch = c.StartPitch;
    camera.Yaw = c.StartYaw;
    camera.MouseDeltaX = c.DeltaX;
    camera.MouseDeltaY = c.DeltaY;
    camera.Update(c.Skip, c.Dt);
    EXPECT_FLOAT_EQ(camera.Pitch, c.Pitch);
    EXPECT_FLOAT_EQ(camera.Yaw, c.Yaw);
    // The skipped row checks this too: deltas that were not used are still thrown away, so they
    // cannot turn the camera later.
    ExpectInputCleared(camera);
  }
}

TEST(Camera, PitchBeyondTheLimitIsClampedExactly) {
  TCamera camera;
  camera.Pitch = 89.9f;
  // Worth more than 1400 degrees, so only the clamp can give exactly 90.
  camera.MouseDeltaY = 100;
  camera.Update(false, 0.01f);
  EXPECT_EQ(camera.Pitch, 90.0f);
  camera.Pitch = 120.0f; // written from outside: the next update brings it back
  // Mouse turning is skipped here, which shows that the clamp runs whether or not the mouse is
  // used.
  camera.Update(true, 0.01f);
  EXPECT_EQ(camera.Pitch, 90.0f);
}

TEST(Camera, DelayOnlyCountsDownAndKeepsTheInput) {
  TCamera camera;
  camera.Delay = 0.05f;
  camera.Velocity = {0, 0, -100};
  camera.MoveForward = camera.ClimbForward = 1;
  camera.MouseDeltaX = 1;

  // 0.05 - 0.03 leaves 0.02, still above zero, so the next update counts down as well and ends at
  // -0.01. The time past zero is not used for moving.
  camera.Update(false, 0.03f);
  EXPECT_FLOAT_EQ(camera.Delay, 0.02f);
  camera.Update(false, 0.03f); // goes below zero, still only counting
  EXPECT_FLOAT_EQ(camera.Delay, -0.01f);
  ExpectNear(camera.Velocity, {0, 0, -100}, 0, "Velocity");
  ExpectNear(camera.Position, {0, 0, 0}, 0, "Position");
  EXPECT_EQ(camera.Yaw, 0.0f);
  EXPECT_EQ(camera.MoveForward, 1);
  EXPECT_EQ(camera.MouseDeltaX, 1.0f);

  // The delay is already below zero when this update starts, so it runs in full, and the key and
  // mouse delta kept since before the delay take effect now.
  camera.Update(false, 0.01f); // the delay is over
  EXPECT_NE(camera.Yaw, 0.0f);
  EXPECT_LT(camera.Position.z, 0.0);
  ExpectInputCleared(camera);
}

TEST(Camera, MotionCarriesOverUntilFrictionStopsIt) {
  TCamera camera;
  camera.MoveForward = camera.ClimbForward = 1;
  camera.Update(false, 0.1f); // 200 after acceleration, 50 after friction
  EXPECT_NEAR(camera.Velocity.z, -50, 1e-3);
  camera.Update(false, 0.02f); // coasting: 50 - 30
  EXPECT_NEAR(camera.Velocity.z, -20, 1e-3);
  camera.Update(false, 0.02f); // would reverse: stops
  EXPECT_EQ(camera.Velocity.z, 0.0);
  // 5 units from the first update and 0.4 from the second. The third adds nothing, because the
  // velocity is zero before the camera is moved.
  EXPECT_NEAR(camera.Position.z, -(50 * 0.1 + 20 * 0.02), 1e-4);
}

// --- Apply, against stand-ins for the GL entry points --------------------------------------------

struct GLCall {
  char Proc; // 'r' rotate, 't' translate
  float A, B, C, D;
  // Lets whole call lists be compared with ==, which checks order and arguments in one go.
  friend bool operator==(const GLCall&, const GLCall&) = default;
};
void PrintTo(const GLCall& call, std::ostream* os) {
  *os << call.Proc << "(" << call.A << ", " << call.B << ", " << call.C << ", " << call.D << ")";
}

// Global because the GL entry points are plain function pointers, so the recorders have no object
// to write to.
std::vector<GLCall> glCalls;
void RecordRotate(GLfloat angle, GLfloat x, GLfloat y, GLfloat z) {
  glCalls.push_back({'r', angle, x, y, z});
}
void RecordTranslate(GLfloat x, GLfloat y, GLfloat z) {
  glCalls.push_back({'t', x, y, z, 0});
}

// The entry points are shared by the whole process. They are saved before each test and put back
// after it, so that other tests do not end up calling the recorders.
class CameraApplyTest : public ::testing::Test {
protected:
  void SetUp() override {
    SavedRotate = OpenGL15::glRotatef;
    SavedTranslate = OpenGL15::glTranslatef;
    OpenGL15::glRotatef = RecordRotate;
    OpenGL15::glTranslatef = RecordTranslate;
    glCalls.clear();
  }
  void TearDown() override {
    OpenGL15::glRotatef = SavedRotate;
    OpenGL15::glTranslatef = SavedTranslate;
  }
  decltype(OpenGL15::glRotatef) SavedRotate = nullptr;
  decltype(OpenGL15::glTranslatef) SavedTranslate = nullptr;
};

// GL multiplies each new matrix on the right, so the last call acts on a vertex first: the world
// is moved to the camera, then turned by yaw, then by pitch. Another order would swing the camera
// around the world's origin.
TEST_F(CameraApplyTest, RotatesByPitchThenYawThenTranslatesByTheNegatedPosition) {
  struct Case {
    float Pitch, Yaw;
    TVector3 Position;
    std::vector<GLCall> Calls;
  };
  // The yaw of -725 must reach GL as it is, without being wrapped into one turn. Negating a zero
  // coordinate gives -0, which compares equal to 0.
  const Case cases[] = {
      {0, 0, {0, 50, 600}, {{'r', 0, 1, 0, 0}, {'r', 0, 0, 1, 0}, {'t', 0, -50, -600, 0}}},
      {10, -725, {1.5, -2, 3}, {{'r', 10, 1, 0, 0}, {'r', -725, 0, 1, 0}, {'t', -1.5, 2, -3, 0}}},
      // The position is narrowed to 32-bit floats.
      {0, 0, {0.1, 1e10, 0}, {{'r', 0, 1, 0, 0}, {'r', 0, 0, 1, 0}, {'t', -0.1f, -1e10f, 0, 0}}},
  };
  for (const Case& c : cases) {
    glCalls.clear();
    TCamera camera;
    camera.Pitch = c.Pitch;
    camera.Yaw = c.Yaw;
    camera.Position = c.Position;
    camera.Apply();
    EXPECT_EQ(glCalls, c.Calls);
  }
}

TEST_F(CameraApplyTest, CallsNothingWhileTheEntryPointsAreUnbound) {
  // TearDown puts the saved pointers back, so the nulls last for this test only.
  OpenGL15::glRotatef = nullptr;
  OpenGL15::glTranslatef = nullptr;
  TCamera camera;
  camera.Position = {1, 2, 3};
  camera.Apply(); // must not call through a nullptr
  EXPECT_TRUE(glCalls.empty());
}

} // namespace
