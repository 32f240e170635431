// The library scenes of the shapes beyond the cube: balls poured into a bowl, a pile of hulls, a
// pile of every shape and balls rolling down a terrain, each the same for a seed.
#include "scenes/SceneParts.h"

#include <cmath>
#include <numbers>
#include <string>

namespace scenes {
namespace {

constexpr double kPi = std::numbers::pi;

// Fills only the first six fields of the scene object, so the body starts unrotated, at rest and
// without shape data. Callers whose shape has its own data add it to Data afterwards.
TSceneObject Dynamic(const char16_t* type, std::u16string name, TVector3 size, TVector3 position,
                     double mass) {
  TSceneObject object{type, std::move(name), kGravity, size, position, mass};
  return object;
}

// A random convex lump: 8 to 14 points scattered through a box of about `size` on each side.
std::vector<TVector3> Lump(double size, TSeededNumbers& numbers) {
  // Below(7) gives 0 to 6, so the count runs from 8 to 14. The eight corners added below come on
  // top of that.
  const std::uint64_t count = 8 + numbers.Below(7);
  std::vector<TVector3> points;
  for (std::uint64_t k = 0; k < count; ++k) {
    points.push_back(Vector3(numbers.Uniform(-size / 2, size / 2),
                             numbers.Uniform(-size / 2, size / 2),
                             numbers.Uniform(-size / 2, size / 2)));
  }
  // A box's corners, shrunk, keep every lump solid whatever the scatter.
  for (int c = 0; c < 8; ++c) {
    // The three bits of c pick the signs along x, y and z: c = 5 gives (+, -, +). With size 30 the
    // corners lie at 5 units either way, so the hull holds at least a 10-unit cube even if the
    // scattered points fall nearly in one plane.
    points.push_back(Vector3((c & 1) ? size / 6 : -size / 6, (c & 2) ? size / 6 : -size / 6,
                             (c & 4) ? size / 6 : -size / 6));
  }
  return points;
}

// Takes its numbers in a fixed order: the size, the mass, then the points of the lump. The mass is
// drawn on its own and does not follow the size. How many numbers a hull uses varies with its
// point count, so another draw here shifts all that is drawn after it for the same seed.
TSceneObject Hull(std::u16string name, TVector3 position, TSeededNumbers& numbers) {
  const double size = numbers.Uniform(20.0, 50.0);
  TSceneObject hull = Dynamic(u"NewtonHull", std::move(name), Vector3(size, size, size), position,
                              numbers.Uniform(1.0, 10.0));
  hull.Data.Points = Lump(size, numbers);
  return hull;
}

// Mass in proportion to volume: a ball of radius 10 weighs 5.
double MassOfVolume(double volume) {
  // The divisor is the volume of a ball of radius 10. Doubling the radius to 20 makes the volume
  // eight times as large and the mass 40.
  return 5.0 * volume / (4.0 / 3.0 * kPi * 1000.0);
}

} // namespace

bool MakeBowl(std::string_view parameters, std::vector<TSceneObject>& objects, std::string& error) {
  // A spherical bowl of radius 300 up to 70 degrees from its bottom, which rests on the floor:
  // 10 rings of 32 points around its lowest point, the triangles facing up into it.
  constexpr double radius = 300.0;
  constexpr int rings = 10;
  constexpr int around = 32;
  TSceneObject bowl{u"NewtonMesh",
                    u"Bowl",
                    kGravity,
                    Vector3(1, 1, 1),
                    Vector3(0.0, kFloorTop + radius, 0.0),
                    0.0};
  // Vertices are relative to the sphere's centre, which the position puts 300 above the floor's
  // top, so this lowest point just touches it. It is stored once, as vertex 0, because a ring at
  // angle 0 would be 32 copies of one point.
  bowl.Data.Vertices.push_back(Vector3(0, -radius, 0));
  for (int ring = 1; ring <= rings; ++ring) {
    const double theta = 70.0 * kPi / 180.0 * ring / rings;
    for (int j = 0; j < around; ++j) {
      const double phi = 2.0 * kPi * j / around;
      bowl.Data.Vertices.push_back(Vector3(radius * std::sin(theta) * std::cos(phi),
                                           -radius * std::cos(theta),
                                           radius * std::sin(theta) * std::sin(phi)));
    }
  }
  // Ring r starts at vertex 1 + (r - 1) * 32. The remainder closes each ring: index(2, 32) is 33,
  // the same as index(2, 0), so callers may pass j + 1 without a check.
  auto index = [](int ring, int j) { return ring == 0 ? 0 : 1 + (ring - 1) * around + j % around; };
  for (int ring = 0; ring < rings; ++ring) {
    for (int j = 0; j < around; ++j) {
      if (ring > 0) {
        // Each cell between two rings is split into two triangles along the diagonal from (ring,
        // j) to (ring + 1, j + 1). The order of the corners sets which side faces up into the
        // bowl; swapping two of them turns the triangle over.
        bowl.Data.Indices.insert(bowl.Data.Indices.end(),
                                 {index(ring, j), index(ring + 1, j + 1), index(ring + 1, j)});
        bowl.Data.Indices.insert(bowl.Data.Indices.end(),
                                 {index(ring, j), index(ring, j + 1), index(ring + 1, j + 1)});
      } else {
        bowl.Data.Indices.insert(bowl.Data.Indices.end(),
                                 {index(0, 0), index(1, j + 1), index(1, j)});
      }
    }
  }
  // The balls start above the rim and inside it. Cell centres reach 180 from the axis, 184 with
  // jitter, so a corner ball is at most about 260 out, plus its radius of up to 15, against a rim
  // radius of about 282. Neighbours' centres stay at least 32 apart, more than two of the largest
  // radii. A wider cell or jitter would use up these margins.
  return MakeSeeded(parameters, 2000, 40.0, kFloorTop + radius + 60.0, 4.0, &bowl, objects, error,
                    [&](std::size_t i, TSeededNumbers& numbers, TGrid& grid) {
                      const TVector3 at = grid.Place(i);
                      const double r = numbers.Uniform(8.0, 15.0);
                      objects.push_back(Dynamic(u"NewtonSphere", NumberedName(u"Ball", i + 1),
                                                Vector3(2 * r, 2 * r, 2 * r), at,
                                                MassOfVolume(4.0 / 3.0 * kPi * r * r * r)));
                    });
}

bool MakeHulls(std::string_view parameters, std::vector<TSceneObject>& objects,
               std::string& error) {
  // Centres in neighbouring cells stay at least 80 apart along one axis, while a hull reaches at
  // most 25 from its centre along each axis, so no two start overlapping.
  return MakeSeeded(parameters, 5000, 100.0, 200.0, 10.0, nullptr, objects, error,
                    [&](std::size_t i, TSeededNumbers& numbers, TGrid& grid) {
                      const TVector3 at = grid.Place(i);
                      objects.push_back(Hull(NumberedName(u"Hull", i + 1), at, numbers));
                    });
}

bool MakeMixed(std::string_view parameters, std::vector<TSceneObject>& objects,
               std::string& error) {
  return MakeSeeded(
      parameters, 5000, 100.0, 200.0, 10.0, nullptr, objects, error,
      [&](std::size_t i, TSeededNumbers& numbers, TGrid& grid) {
        const TVector3 at = grid.Place(i);
        // Both sizes are drawn for every body, even where the shape ignores one or both, as the
        // sphere and the hull do. Moving the draws into the cases would change the scene a seed
        // gives.
        const double a = numbers.Uniform(20.0, 40.0); // across
        const double h = numbers.Uniform(30.0, 70.0); // along
        const std::size_t number = i + 1;
        // The shapes take turns by index, so seven bodies hold one of each. The number in a name
        // counts all bodies, not those of the shape: the second cube is "Cube8".
        switch (i % 7) {
        case 0:
          objects.push_back(Dynamic(u"NewtonCube", NumberedName(u"Cube", number), Vector3(a, h, a),
                                    at, MassOfVolume(a * h * a)));
          break;
        case 1:
          objects.push_back(Dynamic(u"NewtonSphere", NumberedName(u"Sphere", number),
                                    Vector3(a, a, a), at, MassOfVolume(kPi * a * a * a / 6.0)));
          break;
        case 2:
          // The length is raised to at least the width, since a capsule cannot be shorter than its
          // two round ends: a = 38 with h = 32 becomes 38 long.
          objects.push_back(Dynamic(u"NewtonCapsule", NumberedName(u"Capsule", number),
                                    Vector3(a, std::max(h, a), a), at,
                                    MassOfVolume(kPi * a * a * h / 4.0)));
          break;
        case 3:
          objects.push_back(Dynamic(u"NewtonCylinder", NumberedName(u"Cylinder", number),
                                    Vector3(a, h, a), at, MassOfVolume(kPi * a * a * h / 4.0)));
          break;
        case 4:
          // A cone has a third of the volume of the cylinder around it, hence 12 where the
          // cylinder has 4.
          objects.push_back(Dynamic(u"NewtonCone", NumberedName(u"Cone", number), Vector3(a, h, a),
                                    at, MassOfVolume(kPi * a * a * h / 12.0)));
          break;
        case 5:
          objects.push_back(Hull(NumberedName(u"Hull", number), at, numbers));
          break;
        default: {
          // A dumbbell: two balls on a bar.
          TSceneObject dumbbell =
              Dynamic(u"NewtonCompound", NumberedName(u"Dumbbell", number), Vector3(1, 1, 1), at,
                      MassOfVolume(kPi * a * a * a / 3.0));
          TMatrix4 left = IdentityMatrix, right = IdentityMatrix, bar = IdentityMatrix;
          // The parts are placed in the dumbbell's own frame, evenly about its origin: for h = 50
          // the balls' centres lie at x = -25 and x = 25.
          SetMatrixPosition(left, Vector3(-h / 2, 0, 0));
          SetMatrixPosition(right, Vector3(h / 2, 0, 0));
          // The bar's axis (y) along x.
          bar.m[0][0] = 0;
          // The minus sign keeps this a rotation: with +1 here the determinant would be -1 and the
          // matrix would mirror the bar.
          bar.m[0][1] = -1;
          bar.m[1][0] = 1;
          bar.m[1][1] = 0;
          dumbbell.Data.Parts = {{u"Sphere", Vector3(a / 2, a / 2, a / 2), {}, left},
                                 {u"Cylinder", Vector3(a / 5, h, a / 5), {}, bar},
                                 {u"Sphere", Vector3(a / 2, a / 2, a / 2), {}, right}};
          objects.push_back(dumbbell);
          break;
        }
        }
      });
}

bool MakeTerrain(std::string_view parameters, std::vector<TSceneObject>& objects,
                 std::string& error) {
  // Hills on a slope that falls towards +x: 65 x 65 samples 20 units apart, all above the floor.
  constexpr int side = 65;
  constexpr double spacing = 20.0;
  TSceneObject terrain{u"NewtonHeightField",         u"Terrain", kGravity, Vector3(1, 1, 1),
                       Vector3(0.0, kFloorTop, 0.0), 0.0};
  terrain.Data.Columns = terrain.Data.Rows = side;
  terrain.Data.SpacingX = terrain.Data.SpacingZ = spacing;
  for (int row = 0; row < side; ++row) {
    for (int column = 0; column < side; ++column) {
      // Column 0 lies at -640, column 32 at 0 and column 64 at 640, and rows run likewise along z,
      // so the formula below is centred on the middle sample.
      const double x = (column - (side - 1) / 2.0) * spacing;
      const double z = (row - (side - 1) / 2.0) * spacing;
      // Stored row by row with the column running fastest, so a sample is at row * 65 + column.
      // The lowest ground is at the +x edge: the slope leaves 160 - 128 = 32 there and the hills
      // take up to about 29.5 of it, so a steeper slope or higher hills could sink below the
      // floor's top.
      terrain.Data.Heights.push_back(160.0 - 0.2 * x +
                                     40.0 * std::sin(x / 90.0) * std::cos(z / 110.0));
    }
  }
  // The lowest layer starts at 446 or higher after jitter, while the ground beneath the shifted
  // grid stays below 297, so nothing starts inside the hills.
  return MakeSeeded(parameters, 2000, 40.0, 450.0, 4.0, &terrain, objects, error,
                    [&](std::size_t i, TSeededNumbers& numbers, TGrid& grid) {
                      TVector3 at = grid.Place(i);
                      // Shifted after the place is drawn, so the random numbers are unaffected.
                      // The bodies start between x = -484 and x = -116, well within the terrain's
                      // edge at -640.
                      at.x -= 300.0; // uphill
                      const double r = numbers.Uniform(6.0, 12.0);
                      // Every third body is a capsule, beginning with "Capsule3". It is 5r long
                      // and weighed as a full cylinder of that length and radius r.
                      if (i % 3 == 2) {
                        objects.push_back(Dynamic(u"NewtonCapsule", NumberedName(u"Capsule", i + 1),
                                                  Vector3(2 * r, 5 * r, 2 * r), at,
                                                  MassOfVolume(5 * kPi * r * r * r)));
                      } else {
                        objects.push_back(Dynamic(u"NewtonSphere", NumberedName(u"Ball", i + 1),
                                                  Vector3(2 * r, 2 * r, 2 * r), at,
                                                  MassOfVolume(4.0 / 3.0 * kPi * r * r * r)));
                      }
                    });
}

} // namespace scenes
