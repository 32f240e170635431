/*
 * Turns a caller's 16 numbers into a Bullet transform, refusing in turn non-finite values, a wrong
 * last column, a skewed or scaled basis and a mirrored one; the later tests rely on the earlier
 * ones.
 */
#include "engine/detail/EngineChecks.h"

#include <cmath>
#include <string>

namespace engine {

btTransform CheckPlacement(const char* function, const char* name, const double* m) {
  // Must come first: it also refuses a null pointer, and a NaN would slip through the tolerance
  // test below, since comparisons with NaN are false.
  CheckFiniteMatrix(function, name, m);
  for (int r = 0; r < 4; ++r) {
    const double expected = r == 3 ? 1.0 : 0.0;
    if (m[r * 4 + 3] != expected) {
      Fail(function, std::string(name) + " element [" + std::to_string(r) + "][3] is " +
                         Number(m[r * 4 + 3]) + " (must be " + Number(expected) + ")");
    }
  }
  const btVector3 rows[3] = {btVector3(m[0], m[1], m[2]), btVector3(m[4], m[5], m[6]),
                             btVector3(m[8], m[9], m[10])};
  constexpr double tolerance = 1e-6;
  for (int i = 0; i < 3; ++i) {
    for (int j = i; j < 3; ++j) {
      const double dot = rows[i].dot(rows[j]);
      const double expected = i == j ? 1.0 : 0.0;
      if (std::abs(dot - expected) > tolerance) {
        Fail(function, std::string(name) + " rows 0-2 are not an orthonormal basis (row " +
                           std::to_string(i) + " . row " + std::to_string(j) + " is " +
                           Number(dot) + ", must be " + Number(expected) + ")");
      }
    }
  }
  // For an orthonormal basis this is 1 or -1 up to rounding, so the sign is enough: rows x, y, -z
  // give -1.
  const double determinant = rows[0].dot(rows[1].cross(rows[2]));
  if (determinant < 0.0) {
    Fail(function, std::string(name) + " rows 0-2 form a mirrored basis (determinant " +
                       Number(determinant) + ", must be 1)");
  }
  btTransform transform;
  // Rows 0-2 become the columns of Bullet's basis, and m[12] to m[14] its origin.
  transform.setFromOpenGLMatrix(m);
  return transform;
}

} // namespace engine
