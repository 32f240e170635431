/*
 * Degree conversion through a widened product, and in-place normalisation that compares the length
 * with zero so that neither zero nor NaN divides.
 */
#include "util/Maths3D.h"

#include <cmath>

double DegreesToRadians(double degrees) {
  constexpr long double kDegToRad = 0.0174532925199432957691L;
  return static_cast<double>(static_cast<long double>(degrees) * kDegToRad);
}

double NormalizeVector(TVector3& v) {
  const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (length > 0.0) {
    v.x /= length;
    v.y /= length;
    v.z /= length;
  }
  return length;
}
