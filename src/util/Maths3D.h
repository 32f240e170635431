// Vector and matrix value types shared by the physics framework, the scene, the camera and
// the renderer. Both types cross the engine layer byte for byte, so their layout is fixed.
#pragma once

#include <cstddef>
#include <type_traits>

struct TVector3 {
  double x;
  double y;
  double z;
};

// Four rows of four, stored row after row: rows 0-2 are the body's axes in world
// coordinates, row 3 the position (x, y, z, 1). Element (r, c) is m[r][c].
struct TMatrix4 {
  double m[4][4];

  double* data() { return &m[0][0]; }
  const double* data() const { return &m[0][0]; }
};

static_assert(sizeof(TVector3) == 24, "TVector3 must be three packed doubles");
static_assert(sizeof(TMatrix4) == 128, "TMatrix4 must be sixteen packed doubles");
static_assert(std::is_standard_layout_v<TVector3> && std::is_trivially_copyable_v<TVector3>);
static_assert(std::is_standard_layout_v<TMatrix4> && std::is_trivially_copyable_v<TMatrix4>);
static_assert(offsetof(TVector3, x) == 0 && offsetof(TVector3, y) == 8 &&
              offsetof(TVector3, z) == 16);

inline constexpr TMatrix4 IdentityMatrix{
    {{1.0, 0.0, 0.0, 0.0}, {0.0, 1.0, 0.0, 0.0}, {0.0, 0.0, 1.0, 0.0}, {0.0, 0.0, 0.0, 1.0}}};

constexpr TVector3 Vector3(double x, double y, double z) {
  return TVector3{x, y, z};
}

// degrees * pi/180, the constant taken at extended precision and the product rounded once.
double DegreesToRadians(double degrees);

// Scales v to unit length when its length is greater than zero; returns the length v had.
// A zero vector, or one whose length is not a number, is left unchanged.
double NormalizeVector(TVector3& v);

constexpr TVector3 ScaleVector(const TVector3& v, double s) {
  return TVector3{v.x * s, v.y * s, v.z * s};
}

constexpr TVector3 AddVectors(const TVector3& a, const TVector3& b) {
  return TVector3{a.x + b.x, a.y + b.y, a.z + b.z};
}

// Writes p into the first three elements of row 3; everything else keeps its value.
constexpr void SetMatrixPosition(TMatrix4& m, const TVector3& p) {
  const double x = p.x, y = p.y, z = p.z;
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
}
