/*
 * Checks the vector and matrix helpers against hand-worked values, and that the process runs with
 * floating-point traps off. Comparison is exact where a value must be copied or rounded to one
 * particular double; ExpectVector allows the few units of rounding error that EXPECT_DOUBLE_EQ
 * accepts. The tests share no changing state, so their order does not matter.
 */
#include "util/Maths3D.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace {

void ExpectVector(const TVector3& v, double x, double y, double z) {
  EXPECT_DOUBLE_EQ(v.x, x);
  EXPECT_DOUBLE_EQ(v.y, y);
  EXPECT_DOUBLE_EQ(v.z, z);
}

TEST(Maths3D, LayoutMatchesTheEngineMemoryLayout) {
  TVector3 v = Vector3(1.0, 2.0, 3.0);
  double raw[3];
  std::memcpy(raw, &v, sizeof v);
  EXPECT_EQ(raw[0], 1.0);
  EXPECT_EQ(raw[2], 3.0);

  TMatrix4 m = IdentityMatrix;
  // Row 3 holds the position, so x lands at 4 * 3 + 0 = 12.
  SetMatrixPosition(m, Vector3(7.0, 8.0, 9.0));
  // Element (r, c) is the (4r + c)-th double.
  EXPECT_EQ(m.data()[12], 7.0);
  EXPECT_EQ(m.data()[13], 8.0);
  EXPECT_EQ(m.data()[14], 9.0);
  EXPECT_EQ(m.data()[15], 1.0);
}

TEST(Maths3D, IdentityHasOnesOnTheDiagonalOnly) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(IdentityMatrix.m[r][c], r == c ? 1.0 : 0.0) << r << "," << c;
    }
  }
}

TEST(Maths3D, SetMatrixPositionWritesRowThreeOnly) {
  TMatrix4 m = IdentityMatrix;
  m.m[3][3] = 5.0; // left alone, as are rows 0-2
  // An off-diagonal value, so that a reset to identity would show.
  m.m[0][1] = 2.0;
  SetMatrixPosition(m, Vector3(0.0, 50.0, 100.0));
  const double expected[4][4] = {{1, 2, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 50, 100, 5}};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(m.m[r][c], expected[r][c]) << r << "," << c;
    }
  }
}

struct NormalizeCase {
  TVector3 In;
  double Length;
  TVector3 Out;
};

TEST(Maths3D, NormalizeVector) {
  const NormalizeCase cases[] = {
      {{3, 4, 0}, 5.0, {0.6, 0.8, 0.0}},
      {{0, 0, 0}, 0.0, {0, 0, 0}},
      {{0, -2, 0}, 2.0, {0, -1, 0}},
      {{1e-200, 0, 0}, 0.0, {1e-200, 0, 0}}, // length underflows to 0: left unchanged
  };
  for (const auto& c : cases) {
    TVector3 v = c.In;
    // The call scales v in place and returns its former length: {3, 4, 0} gives 5 and becomes
    // {0.6, 0.8, 0}. For 1e-200 the square, 1e-400, is below the smallest double and becomes 0.
    EXPECT_DOUBLE_EQ(NormalizeVector(v), c.Length);
    ExpectVector(v, c.Out.x, c.Out.y, c.Out.z);
  }
}

TEST(Maths3D, NormalizeVectorLeavesANotANumberVectorUnchanged) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  TVector3 v = Vector3(nan, 1.0, 0.0);
  // NaN compares unequal even to itself, so an equality check could not pass.
  EXPECT_TRUE(std::isnan(NormalizeVector(v)));
  EXPECT_TRUE(std::isnan(v.x));
  EXPECT_EQ(v.y, 1.0);
}

TEST(Maths3D, OperationsMayWriteOverTheirInputs) {
  TVector3 v = Vector3(0.0, -9.8, 0.0);
  v = ScaleVector(v, 10.0);
  ExpectVector(v, 0.0, -98.0, 0.0);

  TVector3 a = Vector3(1, 2, 3);
  TVector3 b = Vector3(10, 20, 30);
  a = AddVectors(a, b);
  ExpectVector(a, 11, 22, 33);
  b = AddVectors(a, b);
  ExpectVector(b, 21, 42, 63);
  a = AddVectors(a, a);
  ExpectVector(a, 22, 44, 66);
}

TEST(Maths3D, DegreesToRadiansIsRoundedOnce) {
  const struct {
    double Degrees;
    double Radians;
  } cases[] = {
      {180.0, 3.141592653589793},   {90.0, 1.5707963267948966},
      {-90.0, -1.5707963267948966}, {0.0, 0.0},
      {360.0, 6.283185307179586},
  };
  for (const auto& c : cases) {
    // Exact, since EXPECT_DOUBLE_EQ would accept a result one rounding step off.
    EXPECT_EQ(DegreesToRadians(c.Degrees), c.Radians) << c.Degrees;
  }
}

} // namespace

#include <cfenv>

namespace {

// Divisions by zero must give infinities, never traps: the process keeps every
// floating-point exception masked.
TEST(FloatingPoint, ExceptionsStayMasked) {
  // fegetexcept returns the exceptions that trap; 0 means all are masked.
  EXPECT_EQ(fegetexcept(), 0);
  // volatile keeps the compiler from working out the division in advance.
  volatile double zero = 0.0;
  EXPECT_TRUE(std::isinf(1.0 / zero));
}

} // namespace
