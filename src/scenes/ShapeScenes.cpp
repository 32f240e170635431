// The library scenes of the shapes beyond the cube: balls poured into a bowl, a pile of hulls, a
// pile of every shape and balls rolling down a terrain, each the same for a seed.
#include "scenes/SceneParts.h"

#include <cmath>
#include <numbers>
#include <string>

namespace scenes {
namespace {

constexpr double kPi = std::numbers::pi;

std::u16string Numbered(const char16_t* kind, std::size_t number) {
  const std::string digits = std::to_string(number);
  std::u16string name = kind;
  name.append(digits.begin(), digits.end());
  return name;
}

TSceneObject Dynamic(const char16_t* type, std::u16string name, TVector3 size, TVector3 position,
                     double mass) {
  TSceneObject object{type, std::move(name), kGravity, size, position, mass};
  return object;
}

// Where the i-th of `count` bodies starts: rain's cells (10 x 10 per layer, `cell` units wide,
// from `height` up), taken in a seeded order and jittered by up to a tenth of a cell.
class TGrid {
public:
  TGrid(std::uint64_t count, double cell, double height, TSeededNumbers& numbers)
      : Cell(cell), Height(height), Numbers(numbers) {
    const std::uint64_t layers = (count + 99) / 100;
    Cells.resize(layers * 100);
    for (std::size_t i = 0; i < Cells.size(); ++i) {
      Cells[i] = static_cast<std::uint32_t>(i);
    }
    for (std::size_t i = Cells.size() - 1; i > 0; --i) {
      std::swap(Cells[i], Cells[Numbers.Below(i + 1)]);
    }
  }

  TVector3 Place(std::size_t i) {
    const std::uint32_t cell = Cells[i];
    const double jitter = Cell / 10.0;
    const double dx = Numbers.Uniform(-jitter, jitter);
    const double dy = Numbers.Uniform(-jitter, jitter);
    const double dz = Numbers.Uniform(-jitter, jitter);
    return Vector3((static_cast<double>(cell % 10) - 4.5) * Cell + dx,
                   Height + static_cast<double>(cell / 100) * Cell + dy,
                   (static_cast<double>((cell / 10) % 10) - 4.5) * Cell + dz);
  }

private:
  double Cell;
  double Height;
  TSeededNumbers& Numbers;
  std::vector<std::uint32_t> Cells;
};

// A random convex lump: 8 to 14 points scattered through a box of about `size` on each side.
std::vector<TVector3> Lump(double size, TSeededNumbers& numbers) {
  const std::uint64_t count = 8 + numbers.Below(7);
  std::vector<TVector3> points;
  for (std::uint64_t k = 0; k < count; ++k) {
    points.push_back(Vector3(numbers.Uniform(-size / 2, size / 2),
                             numbers.Uniform(-size / 2, size / 2),
                             numbers.Uniform(-size / 2, size / 2)));
  }
  // A box's corners, shrunk, keep every lump solid whatever the scatter.
  for (int c = 0; c < 8; ++c) {
    points.push_back(Vector3((c & 1) ? size / 6 : -size / 6, (c & 2) ? size / 6 : -size / 6,
                             (c & 4) ? size / 6 : -size / 6));
  }
  return points;
}

TSceneObject Hull(std::u16string name, TVector3 position, TSeededNumbers& numbers) {
  const double size = numbers.Uniform(20.0, 50.0);
  TSceneObject hull = Dynamic(u"NewtonHull", std::move(name), Vector3(size, size, size), position,
                              numbers.Uniform(1.0, 10.0));
  hull.Data.Points = Lump(size, numbers);
  return hull;
}

// Mass in proportion to volume: a ball of radius 10 weighs 5.
double MassOfVolume(double volume) {
  return 5.0 * volume / (4.0 / 3.0 * kPi * 1000.0);
}

} // namespace

bool MakeBowl(std::string_view parameters, std::vector<TSceneObject>& objects, std::string& error) {
  std::uint64_t count = 0, seed = 1;
  if (!ParseCountAndSeed(parameters, 1, 2000, count, seed, error)) {
    return false;
  }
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
  auto index = [](int ring, int j) { return ring == 0 ? 0 : 1 + (ring - 1) * around + j % around; };
  for (int ring = 0; ring < rings; ++ring) {
    for (int j = 0; j < around; ++j) {
      if (ring > 0) {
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
  objects.push_back(bowl);
  TSeededNumbers numbers(static_cast<std::uint32_t>(seed));
  TGrid grid(count, 40.0, kFloorTop + radius + 60.0, numbers);
  for (std::uint64_t i = 0; i < count; ++i) {
    const TVector3 at = grid.Place(i);
    const double r = numbers.Uniform(8.0, 15.0);
    objects.push_back(Dynamic(u"NewtonSphere", Numbered(u"Ball", i + 1),
                              Vector3(2 * r, 2 * r, 2 * r), at,
                              MassOfVolume(4.0 / 3.0 * kPi * r * r * r)));
  }
  objects.push_back(Floor(u"Floor"));
  return true;
}

bool MakeHulls(std::string_view parameters, std::vector<TSceneObject>& objects,
               std::string& error) {
  std::uint64_t count = 0, seed = 1;
  if (!ParseCountAndSeed(parameters, 1, 5000, count, seed, error)) {
    return false;
  }
  TSeededNumbers numbers(static_cast<std::uint32_t>(seed));
  TGrid grid(count, 100.0, 200.0, numbers);
  for (std::uint64_t i = 0; i < count; ++i) {
    const TVector3 at = grid.Place(i);
    objects.push_back(Hull(Numbered(u"Hull", i + 1), at, numbers));
  }
  objects.push_back(Floor(u"Floor"));
  return true;
}

bool MakeMixed(std::string_view parameters, std::vector<TSceneObject>& objects,
               std::string& error) {
  std::uint64_t count = 0, seed = 1;
  if (!ParseCountAndSeed(parameters, 1, 5000, count, seed, error)) {
    return false;
  }
  TSeededNumbers numbers(static_cast<std::uint32_t>(seed));
  TGrid grid(count, 100.0, 200.0, numbers);
  for (std::uint64_t i = 0; i < count; ++i) {
    const TVector3 at = grid.Place(i);
    const double a = numbers.Uniform(20.0, 40.0); // across
    const double h = numbers.Uniform(30.0, 70.0); // along
    const std::size_t number = i + 1;
    switch (i % 7) {
    case 0:
      objects.push_back(Dynamic(u"NewtonCube", Numbered(u"Cube", number), Vector3(a, h, a), at,
                                MassOfVolume(a * h * a)));
      break;
    case 1:
      objects.push_back(Dynamic(u"NewtonSphere", Numbered(u"Sphere", number), Vector3(a, a, a), at,
                                MassOfVolume(kPi * a * a * a / 6.0)));
      break;
    case 2:
      objects.push_back(Dynamic(u"NewtonCapsule", Numbered(u"Capsule", number),
                                Vector3(a, std::max(h, a), a), at,
                                MassOfVolume(kPi * a * a * h / 4.0)));
      break;
    case 3:
      objects.push_back(Dynamic(u"NewtonCylinder", Numbered(u"Cylinder", number), Vector3(a, h, a),
                                at, MassOfVolume(kPi * a * a * h / 4.0)));
      break;
    case 4:
      objects.push_back(Dynamic(u"NewtonCone", Numbered(u"Cone", number), Vector3(a, h, a), at,
                                MassOfVolume(kPi * a * a * h / 12.0)));
      break;
    case 5:
      objects.push_back(Hull(Numbered(u"Hull", number), at, numbers));
      break;
    default: {
      // A dumbbell: two balls on a bar.
      TSceneObject dumbbell = Dynamic(u"NewtonCompound", Numbered(u"Dumbbell", number),
                                      Vector3(1, 1, 1), at, MassOfVolume(kPi * a * a * a / 3.0));
      TMatrix4 left = IdentityMatrix, right = IdentityMatrix, bar = IdentityMatrix;
      SetMatrixPosition(left, Vector3(-h / 2, 0, 0));
      SetMatrixPosition(right, Vector3(h / 2, 0, 0));
      // The bar's axis (y) along x.
      bar.m[0][0] = 0;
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
  }
  objects.push_back(Floor(u"Floor"));
  return true;
}

bool MakeTerrain(std::string_view parameters, std::vector<TSceneObject>& objects,
                 std::string& error) {
  std::uint64_t count = 0, seed = 1;
  if (!ParseCountAndSeed(parameters, 1, 2000, count, seed, error)) {
    return false;
  }
  // Hills on a slope that falls towards +x: 65 x 65 samples 20 units apart, all above the floor.
  constexpr int side = 65;
  constexpr double spacing = 20.0;
  TSceneObject terrain{u"NewtonHeightField",         u"Terrain", kGravity, Vector3(1, 1, 1),
                       Vector3(0.0, kFloorTop, 0.0), 0.0};
  terrain.Data.Columns = terrain.Data.Rows = side;
  terrain.Data.SpacingX = terrain.Data.SpacingZ = spacing;
  for (int row = 0; row < side; ++row) {
    for (int column = 0; column < side; ++column) {
      const double x = (column - (side - 1) / 2.0) * spacing;
      const double z = (row - (side - 1) / 2.0) * spacing;
      terrain.Data.Heights.push_back(160.0 - 0.2 * x +
                                     40.0 * std::sin(x / 90.0) * std::cos(z / 110.0));
    }
  }
  objects.push_back(terrain);
  TSeededNumbers numbers(static_cast<std::uint32_t>(seed));
  TGrid grid(count, 40.0, 450.0, numbers);
  for (std::uint64_t i = 0; i < count; ++i) {
    TVector3 at = grid.Place(i);
    at.x -= 300.0; // uphill
    const double r = numbers.Uniform(6.0, 12.0);
    if (i % 3 == 2) {
      objects.push_back(Dynamic(u"NewtonCapsule", Numbered(u"Capsule", i + 1),
                                Vector3(2 * r, 5 * r, 2 * r), at,
                                MassOfVolume(5 * kPi * r * r * r)));
    } else {
      objects.push_back(Dynamic(u"NewtonSphere", Numbered(u"Ball", i + 1),
                                Vector3(2 * r, 2 * r, 2 * r), at,
                                MassOfVolume(4.0 / 3.0 * kPi * r * r * r)));
    }
  }
  objects.push_back(Floor(u"Floor"));
  return true;
}

} // namespace scenes
