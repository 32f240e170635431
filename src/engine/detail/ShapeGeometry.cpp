/*
 * Answers geometric questions about collision shapes: their faces, mass properties, bounds, inner
 * radius and whether they contain a point. Each query switches on the shape's kind, works in the
 * shape's own frame and applies Offset to get to the frame around it. Compounds recurse into their
 * children, handing down the frame or point reached so far. For faces, that frame travels in a
 * FaceSink, which applies the caller's matrix and calls the callback. Round shapes have the y axis
 * as their axis throughout.
 */
#include "engine/detail/ShapeGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace engine {
namespace {

// ---- faces ----------------------------------------------------------------------------------

// Takes faces in a shape's own frame and hands them on in the caller's: through `ToBody` (the
// shape's frames within the body, compounds included), then the caller's matrix, which may be
// any affine matrix (v.x * row0 + v.y * row1 + v.z * row2 + row3).
class FaceSink {
public:
  // Keeps the matrix pointer without copying the numbers, so the matrix must outlast the sink.
  FaceSink(const double* matrix, NewtonCollisionIterator callback, void* userData)
      : Matrix(matrix), Callback(callback), UserData(userData) {}

  // Faces sets this anew for each shape before sending its faces.
  btTransform ToBody = btTransform::getIdentity();

  // A polygon of `count` points, counter-clockwise seen from outside.
  template <class PointAt> void Face(int count, PointAt pointAt) {
    constexpr int kOnStack = 64;
    double onStack[kOnStack * 3];
    std::vector<double> onHeap; // only a hull's face of more than 64 corners
    double* out = onStack;
    if (count > kOnStack) {
      // Widened before multiplying, so the product is not formed in int.
      onHeap.resize(static_cast<std::size_t>(count) * 3);
      out = onHeap.data();
    }
    for (int i = 0; i < count; ++i) {
      const btVector3 p = ToBody * pointAt(i);
      for (int k = 0; k < 3; ++k) {
        // Column k of the matrix gives output coordinate k: for k = 1 these are elements 1, 5, 9
        // and 13. Elements 3, 7, 11 and 15 are not read.
        out[i * 3 + k] =
            p.x() * Matrix[k] + p.y() * Matrix[4 + k] + p.z() * Matrix[8 + k] + Matrix[12 + k];
      }
    }
    // The corners live only until Face returns, so the callback must copy what it wants to keep.
    // The ids count up from 0 through the whole walk, compound children included.
    Callback(UserData, count, out, NextId++);
  }

private:
  const double* Matrix;
  NewtonCollisionIterator Callback;
  void* UserData;
  int NextId = 0;
};

// A round shape's outline from its top down, as (distance from the axis, height) pairs, turned
// about the y axis into faces.
struct ProfilePoint {
  double Rho;
  double Y;
};

std::vector<ProfilePoint> Profile(const Collision& c) {
  const double r = c.Radius;
  const double pi = std::numbers::pi;
  std::vector<ProfilePoint> profile;
  switch (c.Kind) {
  case ShapeKind::Sphere:
    for (int k = 0; k <= kSphereRings; ++k) {
      const double theta = pi * k / kSphereRings;
      // The sine of pi does not come out as exactly 0 in floating point, and RoundFaces compares
      // Rho with 0.0 to tell a tip from a ring. Without the forced zero the last band would get
      // four-cornered faces with two nearly equal corners.
      const bool pole = k == 0 || k == kSphereRings;
      profile.push_back({pole ? 0.0 : r * std::sin(theta), r * std::cos(theta)});
    }
    break;
  case ShapeKind::Capsule: {
    const double half = c.Length / 2.0;
    for (int k = 0; k <= kSphereRings; ++k) {
      const double theta = pi * k / kSphereRings;
      const bool pole = k == 0 || k == kSphereRings;
      // The equator gets exact values, so that with length 0 its upper and lower points are equal
      // and RoundFaces can skip the side between them.
      const double rho = pole ? 0.0 : (2 * k == kSphereRings ? r : r * std::sin(theta));
      const double y = 2 * k == kSphereRings ? 0.0 : r * std::cos(theta);
      // The equator passes both tests and is added twice, once per end; the band between the two
      // points is the straight side. With 8 rings, k = 4 gives (r, half) and (r, -half), so the
      // profile has 10 points. This needs an even ring count.
      if (2 * k <= kSphereRings) {
        profile.push_back({rho, half + y}); // the upper end, down to its equator
      }
      if (2 * k >= kSphereRings) {
        profile.push_back({rho, -half + y}); // the lower end, from its equator
      }
    }
    break;
  }
  case ShapeKind::Cylinder:
    // The points on the axis at top and bottom turn the flat ends into fans of triangles; the
    // middle pair gives the side.
    profile = {{0.0, c.Length / 2}, {r, c.Length / 2}, {r, -c.Length / 2}, {0.0, -c.Length / 2}};
    break;
  case ShapeKind::Cone:
    // The frame's origin is the cone's centre of mass, a quarter of the height above the base:
    // with length 4 the apex is at y = 3 and the base at y = -1.
    profile = {{0.0, 0.75 * c.Length}, {r, -0.25 * c.Length}, {0.0, -0.25 * c.Length}};
    break;
  default:
    break;
  }
  return profile;
}

void RoundFaces(const Collision& c, FaceSink& sink) {
  const std::vector<ProfilePoint> profile = Profile(c);
  double cosines[kRoundSegments];
  double sines[kRoundSegments];
  // Computed once and shared by all rings, so neighbouring faces get identical corners.
  for (int j = 0; j < kRoundSegments; ++j) {
    const double phi = 2.0 * std::numbers::pi * j / kRoundSegments;
    cosines[j] = std::cos(phi);
    sines[j] = std::sin(phi);
  }
  auto at = [&](const ProfilePoint& p, int j) {
    // Wraps j + 1 after the last segment back to 0, which closes the ring on exactly its first
    // points.
    const int s = j % kRoundSegments;
    return btVector3(p.Rho * cosines[s], p.Y, p.Rho * sines[s]);
  };
  // Written as k + 1 < size because size is unsigned: size - 1 would wrap round for an empty
  // profile.
  for (std::size_t k = 0; k + 1 < profile.size(); ++k) {
    const ProfilePoint& upper = profile[k];
    const ProfilePoint& lower = profile[k + 1];
    if (upper.Rho == lower.Rho && upper.Y == lower.Y) {
      continue; // a capsule of length 0 has no side
    }
    for (int j = 0; j < kRoundSegments; ++j) {
      if (upper.Rho == 0.0) {
        // Growing j turns from +x towards +z, which is clockwise seen from above. Going down from
        // the tip, j + 1 therefore comes before j to keep the corners counter-clockwise from
        // outside.
        const btVector3 corners[3] = {at(upper, j), at(lower, j + 1), at(lower, j)};
        sink.Face(3, [&](int i) { return corners[i]; });
      } else if (lower.Rho == 0.0) {
        const btVector3 corners[3] = {at(upper, j), at(upper, j + 1), at(lower, j)};
        sink.Face(3, [&](int i) { return corners[i]; });
      } else {
        const btVector3 corners[4] = {at(upper, j), at(upper, j + 1), at(lower, j + 1),
                                      at(lower, j)};
        sink.Face(4, [&](int i) { return corners[i]; });
      }
    }
  }
}

// A height field's sample as a point of its frame.
btVector3 Sample(const Collision& c, int column, int row) {
  // The grid is centred on the origin: with 5 columns 2 apart, column 0 lies at x = -4 and column
  // 4 at x = 4. Heights are stored row by row.
  return btVector3((column - (c.Columns - 1) / 2.0) * c.SpacingX,
                   c.Heights[row * c.Columns + column], (row - (c.Rows - 1) / 2.0) * c.SpacingZ);
}

void Faces(const Collision& c, const btTransform& toBody, FaceSink& sink) {
  sink.ToBody = toBody * c.Offset;
  switch (c.Kind) {
  case ShapeKind::Box: {
    const btVector3& h = c.HalfExtents;
    for (const auto& face : kBoxFaces) {
      sink.Face(4, [&](int v) {
        // The low three bits of a corner number choose the signs of x, y and z: corner 5 (binary
        // 101) is (+x, -y, +z).
        const int i = face[v];
        return btVector3((i & 1) ? h.x() : -h.x(), (i & 2) ? h.y() : -h.y(),
                         (i & 4) ? h.z() : -h.z());
      });
    }
    break;
  }
  case ShapeKind::Sphere:
  case ShapeKind::Capsule:
  case ShapeKind::Cylinder:
  case ShapeKind::Cone:
    RoundFaces(c, sink);
    break;
  case ShapeKind::ConvexHull:
  case ShapeKind::TriangleMesh:
    // FaceStarts holds one entry more than there are faces, so each face ends where the next
    // begins: 0, 4, 7 means a face of 4 corners and one of 3.
    for (int f = 0; f + 1 < c.FaceStarts.size(); ++f) {
      const int start = c.FaceStarts[f];
      sink.Face(c.FaceStarts[f + 1] - start,
                [&](int i) { return c.Vertices[c.FaceIndices[start + i]]; });
    }
    break;
  case ShapeKind::HeightField:
    for (int row = 0; row + 1 < c.Rows; ++row) {
      for (int column = 0; column + 1 < c.Columns; ++column) {
        // Seen from above (+y, with z towards the viewer) counter-clockwise.
        const btVector3 a = Sample(c, column, row);
        const btVector3 b = Sample(c, column + 1, row);
        const btVector3 d = Sample(c, column, row + 1);
        const btVector3 e = Sample(c, column + 1, row + 1);
        // The cell's two triangles share the diagonal from a to e, so a field of 3 by 3 samples
        // sends 8 faces.
        const btVector3 first[3] = {a, d, e};
        const btVector3 second[3] = {a, e, b};
        sink.Face(3, [&](int i) { return first[i]; });
        sink.Face(3, [&](int i) { return second[i]; });
      }
    }
    break;
  case ShapeKind::Compound: {
    // A copy, since each child overwrites sink.ToBody; a reference would place the second child
    // relative to the first.
    const btTransform compound = sink.ToBody;
    for (int i = 0; i < c.Children.size(); ++i) {
      Faces(*c.Children[i], compound, sink);
    }
    break;
  }
  }
}

// ---- mass -----------------------------------------------------------------------------------

btMatrix3x3 Diagonal(double x, double y, double z) {
  return btMatrix3x3(x, 0, 0, 0, y, 0, 0, 0, z);
}

// The second moments of a hull's volume about `reference` (sum of x_i x_j dV), with its volume
// and the first moments, from the tetrahedra joining `reference` to each face's triangles.
void HullMoments(const Collision& c, const btVector3& reference, double& volume, btVector3& first,
                 btMatrix3x3& second) {
  volume = 0.0;
  first.setZero();
  second = Diagonal(0, 0, 0);
  for (int f = 0; f + 1 < c.FaceStarts.size(); ++f) {
    const int start = c.FaceStarts[f];
    const int count = c.FaceStarts[f + 1] - start;
    // The face is split into a fan around its first corner: 5 corners give 3 triangles.
    const btVector3 a = c.Vertices[c.FaceIndices[start]] - reference;
    for (int i = 1; i + 1 < count; ++i) {
      const btVector3 b = c.Vertices[c.FaceIndices[start + i]] - reference;
      const btVector3 d = c.Vertices[c.FaceIndices[start + i + 1]] - reference;
      // Positive when the triangle winds outwards as seen from the reference. For a closed surface
      // the signed parts add up to the right total wherever the reference lies.
      const double det = a.dot(b.cross(d)); // six times the signed volume
      volume += det / 6.0;
      // The tetrahedron's centroid is (a + b + d) / 4, its fourth corner being the origin; times
      // the volume det / 6 that gives det / 24.
      first += (a + b + d) * (det / 24.0);
      // The covariance of a tetrahedron with one corner at the origin:
      // det/120 * (sum of v_i v_j^T over the corners i, j, each i = j term twice).
      const btVector3 s = a + b + d;
      for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
          second[r][k] += det / 120.0 * (s[r] * s[k] + a[r] * a[k] + b[r] * b[k] + d[r] * d[k]);
        }
      }
    }
  }
}

// Volume, centre and inertia of the shape in its own frame (before its offset).
void OwnMassProperties(const Collision& c, double mass, double& volume, btVector3& centre,
                       btMatrix3x3& inertia) {
  const double pi = std::numbers::pi;
  const double r = c.Radius;
  const double r2 = r * r;
  // These zeros are the result for triangle meshes and height fields, which add nothing below.
  volume = 0.0;
  centre.setZero();
  inertia = Diagonal(0, 0, 0);
  switch (c.Kind) {
  case ShapeKind::Box: {
    const btVector3& h = c.HalfExtents;
    volume = 8.0 * h.x() * h.y() * h.z();
    // With half extents, the usual m/12 of the squared full sides becomes m/3. Mass 3 and half
    // extents (1, 2, 3) give 3 * (4 + 9) / 3 = 13 about x.
    inertia = Diagonal(mass * (h.y() * h.y() + h.z() * h.z()) / 3.0,
                       mass * (h.x() * h.x() + h.z() * h.z()) / 3.0,
                       mass * (h.x() * h.x() + h.y() * h.y()) / 3.0);
    break;
  }
  case ShapeKind::Sphere:
    volume = 4.0 / 3.0 * pi * r2 * r;
    inertia = Diagonal(0.4 * mass * r2, 0.4 * mass * r2, 0.4 * mass * r2);
    break;
  case ShapeKind::Capsule: {
    // A cylinder of length L and the two ends, which together make a sphere; each end's centre
    // of mass lies 3r/8 from its flat side.
    const double length = c.Length;
    const double cylinderVolume = pi * r2 * length;
    const double sphereVolume = 4.0 / 3.0 * pi * r2 * r;
    volume = cylinderVolume + sphereVolume;
    // The mass is shared by volume, so the density is the same throughout.
    const double cylinderMass = mass * cylinderVolume / volume;
    const double sphereMass = mass * sphereVolume / volume;
    const double axial = cylinderMass * r2 / 2.0 + sphereMass * 0.4 * r2;
    const double arm = length / 2.0 + 3.0 * r / 8.0;
    // 83/320 is a half ball's value about its own centre of mass, which arm then moves to the
    // capsule's centre. With length 0 it comes to 83/320 + 9/64 = 0.4, the sphere's factor.
    const double across = cylinderMass * (3.0 * r2 + length * length) / 12.0 +
                          sphereMass * (83.0 / 320.0 * r2 + arm * arm);
    inertia = Diagonal(across, axial, across);
    break;
  }
  case ShapeKind::Cylinder: {
    const double h = c.Length;
    volume = pi * r2 * h;
    const double across = mass * (3.0 * r2 + h * h) / 12.0;
    inertia = Diagonal(across, mass * r2 / 2.0, across);
    break;
  }
  case ShapeKind::Cone: {
    const double h = c.Length;
    volume = pi * r2 * h / 3.0;
    // Taken about the centre of mass, which is the frame's origin, so centre stays zero.
    const double across = mass * (3.0 / 20.0 * r2 + 3.0 / 80.0 * h * h);
    inertia = Diagonal(across, 0.3 * mass * r2, across);
    break;
  }
  case ShapeKind::ConvexHull: {
    btVector3 reference(0, 0, 0);
    for (int i = 0; i < c.Vertices.size(); ++i) {
      reference += c.Vertices[i];
    }
    // The mean of the vertices lies within the hull, which keeps the tetrahedra small and their
    // signs alike. At least one vertex is needed.
    reference /= c.Vertices.size();
    btVector3 first;
    btMatrix3x3 second;
    HullMoments(c, reference, volume, first, second);
    // The hull must enclose a volume: both this and the density divide by it.
    const btVector3 offset = first / volume; // centre relative to the reference
    centre = reference + offset;
    const double density = mass / volume;
    // Second moments about the centre, then the inertia: trace * 1 - covariance.
    btMatrix3x3 covariance;
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k) {
        // Moves the second moments from the reference to the centre by taking off volume *
        // offset_i * offset_k, then scales them from volume to mass.
        covariance[i][k] = density * (second[i][k] - volume * offset[i] * offset[k]);
      }
    }
    const double trace = covariance[0][0] + covariance[1][1] + covariance[2][2];
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k) {
        // On the diagonal this leaves the other two terms, such as yy + zz for x; off it, the
        // negated product.
        inertia[i][k] = (i == k ? trace : 0.0) - covariance[i][k];
      }
    }
    break;
  }
  case ShapeKind::Compound: {
    // Each child's for a unit mass first (inertia grows with the mass), then shared out by volume.
    const int n = c.Children.size();
    std::vector<double> volumes(static_cast<std::size_t>(n));
    std::vector<btVector3> centres(static_cast<std::size_t>(n));
    std::vector<btMatrix3x3> inertias(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      // The result already includes the child's Offset, so centres and inertias are all in the
      // compound's axes.
      ShapeMassProperties(*c.Children[i], 1.0, volumes[i], centres[i], inertias[i]);
      volume += volumes[i];
    }
    btVector3 weighted(0, 0, 0);
    for (int i = 0; i < n; ++i) {
      weighted += centres[i] * (volumes[i] / volume);
    }
    centre = weighted;
    for (int i = 0; i < n; ++i) {
      // Volumes 1 and 3 share a mass of 8 as 2 and 6.
      const double m = mass * volumes[i] / volume;
      const btVector3 d = centres[i] - centre;
      const double d2 = d.dot(d);
      // The parallel axis term for unit mass, d2 * 1 - d d^T: an offset of (0, 2, 0) adds 4 about
      // x and z and nothing about y.
      const btMatrix3x3 shift(d2 - d.x() * d.x(), -d.x() * d.y(), -d.x() * d.z(), //
                              -d.y() * d.x(), d2 - d.y() * d.y(), -d.y() * d.z(), //
                              -d.z() * d.x(), -d.z() * d.y(), d2 - d.z() * d.z());
      inertia = inertia + (inertias[i] + shift) * m;
    }
    break;
  }
  case ShapeKind::TriangleMesh:
  case ShapeKind::HeightField:
    break;
  }
}

// A height field's bounds in its own frame (before its offset): its grid and height range.
void HeightFieldBox(const Collision& c, btVector3& min, btVector3& max) {
  // Columns samples span Columns - 1 spacings, matching the placing in Sample.
  const double x = (c.Columns - 1) / 2.0 * c.SpacingX;
  const double z = (c.Rows - 1) / 2.0 * c.SpacingZ;
  min.setValue(-x, c.MinHeight, -z);
  max.setValue(x, c.MaxHeight, z);
}

// The outward normal (not normalised) of face f of a hull.
btVector3 FaceNormal(const Collision& c, int f) {
  const int start = c.FaceStarts[f];
  const int count = c.FaceStarts[f + 1] - start;
  btVector3 normal(0, 0, 0); // Newell's method: robust for any planar polygon
  for (int i = 0; i < count; ++i) {
    const btVector3& p = c.Vertices[c.FaceIndices[start + i]];
    // The modulo joins the last corner to the first. The sum is twice the face's area long and
    // points outwards for corners counter-clockwise from outside.
    const btVector3& q = c.Vertices[c.FaceIndices[start + (i + 1) % count]];
    normal += btVector3((p.y() - q.y()) * (p.z() + q.z()), (p.z() - q.z()) * (p.x() + q.x()),
                        (p.x() - q.x()) * (p.y() + q.y()));
  }
  return normal;
}

} // namespace

double SmallestSize(const Collision& c) {
  switch (c.Kind) {
  case ShapeKind::Box:
    return 2.0 * c.HalfExtents[c.HalfExtents.minAxis()];
  case ShapeKind::Sphere:
  case ShapeKind::Capsule:
    // A capsule's height is this diameter plus its length, so the diameter is never the larger.
    return 2.0 * c.Radius;
  case ShapeKind::Cylinder:
  case ShapeKind::Cone:
    return std::min(2.0 * c.Radius, c.Length);
  default: {
    btVector3 min, max;
    // The inverse cancels the Offset that ShapeBounds applies, so a turned shape is measured along
    // its own axes and not by a wider box around it.
    ShapeBounds(c, c.Offset.inverse(), min, max); // in the shape's own frame
    const btVector3 size = max - min;
    return size[size.minAxis()];
  }
  }
}

// Gives the radius of the largest ball about the origin of the shape's own frame that fits inside,
// or 0 for kinds without an answer.
double InscribedRadius(const Collision& c) {
  if (c.Wrapper) {
    return 0.0; // Bullet sweeps only convex shapes
  }
  switch (c.Kind) {
  case ShapeKind::Box:
    return c.HalfExtents[c.HalfExtents.minAxis()];
  case ShapeKind::Sphere:
  case ShapeKind::Capsule:
    return c.Radius;
  case ShapeKind::Cylinder:
    return std::min(c.Radius, c.Length / 2.0);
  case ShapeKind::Cone: {
    const double h = c.Length;
    // The nearer of the base and the slanted side: for radius 3 and height 4 these are 1 and 3 * 3
    // / 5 = 1.8 away, so the result is 1.
    return std::min(0.25 * h, 0.75 * h * c.Radius / std::hypot(c.Radius, h));
  }
  case ShapeKind::ConvexHull: {
    double radius = std::numeric_limits<double>::infinity();
    for (int f = 0; f + 1 < c.FaceStarts.size(); ++f) {
      const btVector3 n = FaceNormal(c, f).normalized();
      // The distance inwards from the face's plane to the origin.
      const double inside = n.dot(c.Vertices[c.FaceIndices[c.FaceStarts[f]]]);
      radius = std::min(radius, inside);
    }
    // A distance is negative when the origin lies outside the hull; no ball fits then.
    return radius > 0.0 ? radius : 0.0;
  }
  default:
    return 0.0;
  }
}

void ShapeBounds(const Collision& c, const btTransform& body, btVector3& min, btVector3& max) {
  const btTransform placement = body * c.Offset;
  const btMatrix3x3& basis = placement.getBasis();
  const btVector3& origin = placement.getOrigin();
  const btVector3 axis = basis.getColumn(1); // the round shapes' axis, in world
  btVector3 extent;
  switch (c.Kind) {
  case ShapeKind::Box:
    for (int i = 0; i < 3; ++i) {
      // Each half side adds the size of its projection on axis i. Half extents (1, 2, 3) turned a
      // quarter about z give (2, 1, 3).
      extent[i] = std::abs(basis[i][0]) * c.HalfExtents[0] +
                  std::abs(basis[i][1]) * c.HalfExtents[1] +
                  std::abs(basis[i][2]) * c.HalfExtents[2];
    }
    min = origin - extent;
    max = origin + extent;
    return;
  case ShapeKind::Sphere:
    extent.setValue(c.Radius, c.Radius, c.Radius);
    min = origin - extent;
    max = origin + extent;
    return;
  case ShapeKind::Capsule:
    for (int i = 0; i < 3; ++i) {
      extent[i] = std::abs(axis[i]) * c.Length / 2.0 + c.Radius;
    }
    min = origin - extent;
    max = origin + extent;
    return;
  case ShapeKind::Cylinder:
    for (int i = 0; i < 3; ++i) {
      // The axis adds its projected half length and the end discs r * sqrt(1 - axis_i^2). The max
      // keeps rounding from putting a negative number under the root when the axis lies along i.
      extent[i] = std::abs(axis[i]) * c.Length / 2.0 +
                  c.Radius * std::sqrt(std::max(0.0, 1.0 - axis[i] * axis[i]));
    }
    min = origin - extent;
    max = origin + extent;
    return;
  case ShapeKind::Cone: {
    const btVector3 apex = origin + axis * (0.75 * c.Length);
    const btVector3 base = origin - axis * (0.25 * c.Length);
    for (int i = 0; i < 3; ++i) {
      const double disc = c.Radius * std::sqrt(std::max(0.0, 1.0 - axis[i] * axis[i]));
      // Both ends take part in both bounds, since a cone turned upside down has its apex at the
      // bottom.
      min[i] = std::min(apex[i], base[i] - disc);
      max[i] = std::max(apex[i], base[i] + disc);
    }
    return;
  }
  case ShapeKind::ConvexHull:
  case ShapeKind::TriangleMesh:
    // Starts from the first vertex, so there must be one.
    min = max = placement * c.Vertices[0];
    for (int i = 1; i < c.Vertices.size(); ++i) {
      const btVector3 p = placement * c.Vertices[i];
      min.setMin(p);
      max.setMax(p);
    }
    return;
  case ShapeKind::HeightField: {
    btVector3 low, high;
    HeightFieldBox(c, low, high);
    // Turns the corners of the field's own box, not its samples; when the field is tilted the
    // result still encloses it but may be looser than the surface.
    for (int i = 0; i < 8; ++i) {
      const btVector3 corner((i & 1) ? high.x() : low.x(), (i & 2) ? high.y() : low.y(),
                             (i & 4) ? high.z() : low.z());
      const btVector3 p = placement * corner;
      if (i == 0) {
        min = max = p;
      } else {
        min.setMin(p);
        max.setMax(p);
      }
    }
    return;
  }
  case ShapeKind::Compound:
    for (int i = 0; i < c.Children.size(); ++i) {
      btVector3 childMin, childMax;
      // The compound's placement serves as the child's body frame, and the call applies the
      // child's Offset. Without children, min and max are left as they were passed.
      ShapeBounds(*c.Children[i], placement, childMin, childMax);
      if (i == 0) {
        min = childMin;
        max = childMax;
      } else {
        min.setMin(childMin);
        max.setMax(childMax);
      }
    }
    return;
  }
}

bool ShapeContains(const Collision& c, const btVector3& point) {
  // The point comes in the frame around the shape; undoing Offset brings it into the shape's own.
  // Points on the surface count as inside for every kind that can contain one.
  const btVector3 p = c.Offset.invXform(point);
  const double r = c.Radius;
  switch (c.Kind) {
  case ShapeKind::Box:
    return std::abs(p.x()) <= c.HalfExtents.x() && std::abs(p.y()) <= c.HalfExtents.y() &&
           std::abs(p.z()) <= c.HalfExtents.z();
  case ShapeKind::Sphere:
    return p.length2() <= r * r;
  case ShapeKind::Capsule: {
    // The nearest height on the capsule's inner segment: with length 4, a point at y = 3 is
    // measured from y = 2.
    const double y = std::clamp(p.y(), -c.Length / 2.0, c.Length / 2.0);
    return (p - btVector3(0, y, 0)).length2() <= r * r;
  }
  case ShapeKind::Cylinder:
    return std::abs(p.y()) <= c.Length / 2.0 && p.x() * p.x() + p.z() * p.z() <= r * r;
  case ShapeKind::Cone: {
    const double h = c.Length;
    if (p.y() < -0.25 * h || p.y() > 0.75 * h) {
      return false;
    }
    // The radius shrinks evenly from r at the base to 0 at the apex; at y = 0 it is 0.75 r.
    const double reach = r * (0.75 * h - p.y()) / h;
    return p.x() * p.x() + p.z() * p.z() <= reach * reach;
  }
  case ShapeKind::ConvexHull:
    for (int f = 0; f + 1 < c.FaceStarts.size(); ++f) {
      const btVector3 corner = c.Vertices[c.FaceIndices[c.FaceStarts[f]]];
      // Only the sign matters, so the normal need not be normalised. One face with the point in
      // front of it settles the answer.
      if (FaceNormal(c, f).dot(p - corner) > 0.0) {
        return false;
      }
    }
    return true;
  case ShapeKind::Compound:
    for (int i = 0; i < c.Children.size(); ++i) {
      // Passes p, already in the compound's frame; the child's own Offset is undone in the call.
      if (ShapeContains(*c.Children[i], p)) {
        return true;
      }
    }
    return false;
  case ShapeKind::TriangleMesh:
  case ShapeKind::HeightField:
    return false;
  }
  return false;
}

void ForEachShapeFace(const Collision& collision, const double* matrix,
                      NewtonCollisionIterator callback, void* userData) {
  FaceSink sink(matrix, callback, userData);
  // Starts from the identity because Faces applies the shape's own Offset itself.
  Faces(collision, btTransform::getIdentity(), sink);
}

void ShapeMassProperties(const Collision& c, double mass, double& volume, btVector3& centre,
                         btMatrix3x3& inertia) {
  btVector3 ownCentre(0, 0, 0);
  btMatrix3x3 ownInertia = Diagonal(0, 0, 0);
  OwnMassProperties(c, mass, volume, ownCentre, ownInertia);
  const btMatrix3x3& turn = c.Offset.getBasis();
  centre = c.Offset * ownCentre;
  // Turns the inertia into the outer axes. The shift in Offset moves only the centre, since the
  // inertia is about the centre of mass.
  inertia = turn * ownInertia * turn.transpose();
}

} // namespace engine
