// Scene files (SceneFile.h, docs/scene-format.md).
#include "scenes/SceneFile.h"

#include "engine/NewtonImport.h"
#include "engine/NewtonJoints.h"
#include "engine/NewtonShapes.h"
#include "engine/NewtonStats.h"
#include "physics/Newton_Joints.h"
#include "physics/Newton_Main.h"
#include "physics/Newton_Objects.h"
#include "physics/Newton_Shapes.h"
#include "physics/Newton_Text.h"
#include "util/NumberText.h"
#include "util/RegularFile.h"
#include "util/Utf16Text.h"

#include <nlohmann/json.hpp>
#include <tiny_obj_loader.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <span>
#include <sstream>

namespace scenes {
namespace {

using Json = nlohmann::json;

// Version 1 has objects only; version 2 adds joints. A world without joints is written as
// version 1, as it always was.
constexpr int kVersion = 1;
// Scene() accepts this number and kVersion and refuses "joints" in a file of version 1. WriteScene
// picks this one when at least one joint is written.
constexpr int kJointsVersion = 2;
// Coordinate and ParseObj spell this limit out as 1e50 in their messages, so a change of the
// engine's constant needs those texts changed with it.
constexpr double kMaxCoordinate = ext::kMaxShapeCoordinate;
// Used when neither the object nor the scene has a "gravity" key. WriteScene writes the gravity of
// each object and none for the scene, so a saved world does not depend on this value.
constexpr TVector3 kDefaultGravity{0.0, -9.8, 0.0};

// The first problem found: where (a path such as "objects[3].radius") and what.
struct TRefusal {
  // Empty when the problem lies with the file as a whole; ParseScene then leaves out the path and
  // its colon.
  std::string Where;
  std::string What;
};

// The way out for a check that fails: the throw unwinds to ParseScene, which joins place and text
// into its error string. Being noreturn, it lets a function such as Rotation end in a refusal
// without returning a value, and code after a failed test may count on the test having passed.
[[noreturn]] void Refuse(const std::string& where, const std::string& what) {
  throw TRefusal{where, what};
}

// A key as a path names it: plain keys as they are, any other (a blank, a quote, a line break)
// as a JSON string in brackets, so that a message stays one line.
std::string At(const std::string& path, std::string_view key) {
  const std::string_view text = key;
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  // At("objects[3]", "radius") gives objects[3].radius, while the key "my key" gives
  // objects[3]["my key"].
  if (!plain) {
    return path + "[" + Json(std::string(text)).dump() + "]";
  }
  // At the top level the path is still empty, so a key such as "gravity" stands alone, without a
  // dot before it.
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::string At(const std::string& path, std::size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

std::string Shown(const Json& value) {
  std::string text = value.dump();
  // A long value is cut to 37 bytes and three dots, 40 in all, so that a large list given in the
  // wrong place does not flood the message.
  return text.size() > 40 ? text.substr(0, 37) + "..." : text;
}

// The base of the number checks: Coordinate adds the limit on magnitude and Positive adds the
// sign, so whatever passes one of them is known to be finite. Whole numbers in the JSON are
// accepted and converted.
double Finite(const Json& value, const std::string& where) {
  if (!value.is_number()) {
    Refuse(where, "must be a number, not " + Shown(value));
  }
  const double number = value.get<double>();
  if (!std::isfinite(number)) {
    Refuse(where, "must be finite");
  }
  return number;
}

// A finite number no larger in magnitude than shapes may be.
double Coordinate(const Json& value, const std::string& where) {
  const double number = Finite(value, where);
  // Exactly 1e50 still passes. Finite has run before, so no NaN can slip through this comparison.
  if (std::abs(number) > kMaxCoordinate) {
    Refuse(where, "must be at most 1e50 in magnitude, not " + NumberText(number));
  }
  return number;
}

double Positive(const Json& value, const std::string& where) {
  const double number = Coordinate(value, where);
  if (!(number > 0.0)) {
    Refuse(where, "must be > 0, not " + NumberText(number));
  }
  return number;
}

int Whole(const Json& value, const std::string& where, int min, int max) {
  // The type test comes first because get would throw for a text or a list. A number written 3.0
  // is a float to the JSON library and is refused. The range is tested as long long before the
  // cast to int, so 4294967296 is refused and does not wrap to 0. The callers' least values are 0
  // or 2, so a number beyond long long, which turns negative here, is refused too.
  if (!value.is_number_integer() || value.get<long long>() < min || value.get<long long>() > max) {
    Refuse(where, "must be a whole number from " + std::to_string(min) + " to " +
                      std::to_string(max) + ", not " + Shown(value));
  }
  return static_cast<int>(value.get<long long>());
}

// Both bounds are inclusive. The result is the same value that came in, so a caller can check and
// bind it in one step; the reference holds as long as the parsed document does.
const Json& Array(const Json& value, const std::string& where, std::size_t min, std::size_t max) {
  if (!value.is_array()) {
    Refuse(where, "must be a list, not " + Shown(value));
  }
  if (value.size() < min || value.size() > max) {
    Refuse(where, "must have " +
                      (min == max ? std::to_string(min)
                                  : "from " + std::to_string(min) + " to " + std::to_string(max)) +
                      " items, not " + std::to_string(value.size()));
  }
  return value;
}

// With `coordinate` set, the three numbers must also keep within kMaxCoordinate, as sizes, points,
// part positions and joint pivots do. Without it they need only be finite, as for an object's
// position, gravity and velocities.
TVector3 Vector(const Json& value, const std::string& where, bool coordinate = false) {
  const Json& list = Array(value, where, 3, 3);
  double v[3];
  for (std::size_t i = 0; i < 3; ++i) {
    v[i] = coordinate ? Coordinate(list[i], At(where, i)) : Finite(list[i], At(where, i));
  }
  return Vector3(v[0], v[1], v[2]);
}

// The object's keys are all among `allowed`.
void Keys(const Json& object, const std::string& where, std::span<const char* const> allowed,
          const std::string& what) {
  // The JSON library keeps the keys of a plain Json object sorted, so with several unknown keys
  // the one reported is the first in sorted order, not the first in the file.
  for (const auto& item : object.items()) {
    const std::string& key = item.key();
    if (std::none_of(allowed.begin(), allowed.end(), [&](const char* k) { return key == k; })) {
      std::string list;
      for (const char* k : allowed) {
        list += (list.empty() ? "" : ", ") + std::string(k);
      }
      Refuse(At(where, key), "unknown key (" + what + " takes " + list + ")");
    }
  }
}

void Keys(const Json& object, const std::string& where, std::initializer_list<const char*> allowed,
          const std::string& what) {
  // The list's array lives until the caller's full expression ends, so the span made from it stays
  // valid during the check.
  Keys(object, where, std::span<const char* const>(allowed.begin(), allowed.size()), what);
}

const Json& Required(const Json& object, const std::string& where, const char* key) {
  // This test has to come first: operator[] on a const Json must not be used with a key that is
  // absent. A value that is not an object also ends up here as "missing", which is why callers
  // test is_object beforehand and give a clearer message.
  if (!object.contains(key)) {
    Refuse(At(where, key), "missing");
  }
  return object[key];
}

// ---- rotations ----------------------------------------------------------------------------------

// A rotation as the rows of a placement matrix (the object's axes in world coordinates).
TMatrix4 RotationRows(const double r[3][3]) {
  // Starting from the identity leaves row 3, the position, at zero and the last column as a
  // placement needs it. The caller sets the position afterwards.
  TMatrix4 m = IdentityMatrix;
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) {
      m.m[i][k] = r[i][k];
    }
  }
  return m;
}

// Euler angles in degrees: turned about x, then about y, then about z (the world's axes).
TMatrix4 FromEuler(const TVector3& degrees) {
  // Example: {0, 0, 90} gives cz = 0 and sz = 1 with the other cosines 1 and sines 0, so the rows
  // come out as {0, 1, 0}, {-1, 0, 0} and {0, 0, 1} up to rounding: the object's x axis points
  // along the world's y.
  const double x = DegreesToRadians(degrees.x);
  const double y = DegreesToRadians(degrees.y);
  const double z = DegreesToRadians(degrees.z);
  const double cx = std::cos(x), sx = std::sin(x), cy = std::cos(y), sy = std::sin(y),
               cz = std::cos(z), sz = std::sin(z);
  // Column-vector R = Rz * Ry * Rx; row i of the placement is column i of R.
  const double r[3][3] = {{cz * cy, sz * cy, -sy},
                          {cz * sy * sx - sz * cx, sz * sy * sx + cz * cx, cy * sx},
                          {cz * sy * cx + sz * sx, sz * sy * cx - cz * sx, cy * cx}};
  return RotationRows(r);
}

// Expects a quaternion of unit length, which Rotation sees to by dividing by the norm; any other
// length would scale the axes. Example: w = z = 0.7071 with x = y = 0 gives a first row of {0, 1,
// 0} and a second of {-1, 0, 0}, the same quarter turn about z as the Euler angles {0, 0, 90}.
TMatrix4 FromQuaternion(double w, double x, double y, double z) {
  const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)},
                          {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)},
                          {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)}};
  return RotationRows(r);
}

TMatrix4 Rotation(const Json& value, const std::string& where) {
  // Exactly one key is asked for, so two forms can't be given together and contradict each other.
  // One key of another name passes here and is refused at the end of the function.
  if (!value.is_object() || value.size() != 1) {
    Refuse(where, "must be one of {\"euler\": [x, y, z]} (degrees), {\"quaternion\": [w, x, y, "
                  "z]} or {\"matrix\": [[...], [...], [...]]}, not " +
                      Shown(value));
  }
  if (value.contains("euler")) {
    return FromEuler(Vector(value["euler"], At(where, "euler")));
  }
  if (value.contains("quaternion")) {
    const std::string path = At(where, "quaternion");
    const Json& list = Array(value["quaternion"], path, 4, 4);
    double q[4];
    for (std::size_t i = 0; i < 4; ++i) {
      q[i] = Finite(list[i], At(path, i));
    }
    const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // Guards the division below. Besides a zero quaternion this stops one so large that its
    // squares overflow: 1e200 is finite, but its square is not. Any other length is accepted and
    // normalised, so [2, 0, 0, 0] becomes [1, 0, 0, 0], no rotation.
    if (!(norm > 1e-150) || !std::isfinite(norm)) {
      Refuse(path, "must not be zero");
    }
    return FromQuaternion(q[0] / norm, q[1] / norm, q[2] / norm, q[3] / norm);
  }
  if (value.contains("matrix")) {
    const std::string path = At(where, "matrix");
    const Json& rows = Array(value["matrix"], path, 3, 3);
    double r[3][3];
    for (std::size_t i = 0; i < 3; ++i) {
      // A row of the file is a row of the placement, that is, one of the object's axes in world
      // coordinates. MatrixRowsJson writes the same layout, so a saved rotation reads back without
      // being transposed.
      const TVector3 row = Vector(rows[i], At(path, i));
      r[i][0] = row.x;
      r[i][1] = row.y;
      r[i][2] = row.z;
    }
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k) {
        // Row i times row k must be 1 for a row with itself and 0 for two different rows. A row
        // {1.001, 0, 0} gives 1.002001 and is refused, while {1.0000001, 0, 0} is within 1e-6.
        // What passes is kept as written and not made exact.
        const double dot = r[i][0] * r[k][0] + r[i][1] * r[k][1] + r[i][2] * r[k][2];
        if (std::abs(dot - (i == k ? 1.0 : 0.0)) > 1e-6) {
          Refuse(path, "rows must be unit length and at right angles to each other (within 1e-6)");
        }
      }
    }
    // With rows that passed the test above, the determinant is close to 1 or -1, so its sign alone
    // tells a rotation from a mirror. The rows {1, 0, 0}, {0, 1, 0}, {0, 0, -1} give -1 and are
    // refused.
    const double det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                       r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                       r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
    if (det < 0) {
      Refuse(path, "must be a rotation, not a mirror (its determinant is -1)");
    }
    return RotationRows(r);
  }
  // The value has exactly one key here, so begin() points at a real entry.
  Refuse(At(where, value.items().begin().key()),
         "unknown key (a rotation is \"euler\", \"quaternion\" or \"matrix\")");
}

// ---- objects ------------------------------------------------------------------------------------

std::u16string Wide(const std::string& text) {
  return WidenMessage(text.c_str());
}

std::string Narrow(const std::u16string& text) {
  return NarrowMessage(text.c_str());
}

// The types a file may name, and the keys each takes beyond the common ones.
struct TTypeInfo {
  const char* Name;
  // This holds only a view of its array. The entries of kTypes are brace-initialised at namespace
  // scope, which makes those arrays live as long as the table; a TTypeInfo filled by assignment
  // from a temporary list would dangle.
  std::initializer_list<const char*> Keys;
  // Object refuses a mass other than 0 for such a type, so these types never get to CheckBody and
  // ObjectCollision.
  bool StaticOnly;
};
// A new type needs its row here, a branch in Object that reads its keys and one in ObjectJson that
// writes them. If it can have mass, ObjectCollision must make its shape too, and that function
// cuts the first six letters, "Newton", off the name.
const TTypeInfo kTypes[] = {
    {"NewtonCube", {"size"}, false},
    {"NewtonSphere", {"radius"}, false},
    {"NewtonCapsule", {"radius", "height"}, false},
    {"NewtonCylinder", {"radius", "height"}, false},
    {"NewtonCone", {"radius", "height"}, false},
    {"NewtonHull", {"points", "centred"}, false},
    {"NewtonCompound", {"parts", "centred"}, false},
    {"NewtonMesh", {"vertices", "triangles", "obj"}, true},
    {"NewtonHeightField", {"columns", "rows", "spacing", "heights"}, true},
};

std::string TypeNames() {
  std::string list;
  for (const TTypeInfo& type : kTypes) {
    list += (list.empty() ? "" : ", ") + std::string(type.Name);
  }
  return list;
}

std::vector<TVector3> Points(const Json& value, const std::string& where, std::size_t min,
                             std::size_t max) {
  const Json& list = Array(value, where, min, max);
  std::vector<TVector3> points;
  // Array has bounded the number of items by now, so the reservation can't be larger than the
  // caller's max.
  points.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    points.push_back(Vector(list[i], At(where, i), true));
  }
  return points;
}

// A round shape's size (the box that holds it) from its radius and height; a capsule's height
// includes its ends.
TVector3 RoundSize(const Json& object, const std::string& where, bool capsule) {
  const double radius = Positive(Required(object, where, "radius"), At(where, "radius"));
  const double height = Positive(Required(object, where, "height"), At(where, "height"));
  // Equal is allowed: a capsule of radius 0.5 may have height 1, which is just its two round ends,
  // but not 0.8. For radius 0.5 and height 2 the size returned is {1, 2, 1}.
  if (capsule && height < 2.0 * radius) {
    Refuse(At(where, "height"), "must be at least twice the radius (" + NumberText(2.0 * radius) +
                                    "): a capsule's height includes its rounded ends");
  }
  return Vector3(2.0 * radius, height, 2.0 * radius);
}

// A part of a compound: "shape" and its parameters, "position", "rotation".
TShapePart Part(const Json& value, const std::string& where) {
  if (!value.is_object()) {
    Refuse(where, "must be an object, not " + Shown(value));
  }
  const Json& shape = Required(value, where, "shape");
  // A "shape" that is not a text matches none of the kinds and so gets the same refusal, with its
  // value shown, as an unknown name.
  const std::string kind = shape.is_string() ? shape.get<std::string>() : "";
  TShapePart part;
  if (kind == "box") {
    // Each kind checks its keys before reading them, so a "radius" given to a box is refused and
    // not silently ignored.
    Keys(value, where, {"shape", "size", "position", "rotation"}, "a box part");
    const TVector3 size = Vector(Required(value, where, "size"), At(where, "size"), true);
    for (const double side : {size.x, size.y, size.z}) {
      if (!(side > 0)) {
        Refuse(At(where, "size"), "every side must be > 0");
      }
    }
    part.Type = u"Box";
    part.Size = size;
  } else if (kind == "sphere") {
    Keys(value, where, {"shape", "radius", "position", "rotation"}, "a sphere part");
    const double radius = Positive(Required(value, where, "radius"), At(where, "radius"));
    part.Type = u"Sphere";
    part.Size = Vector3(2 * radius, 2 * radius, 2 * radius);
  } else if (kind == "capsule" || kind == "cylinder" || kind == "cone") {
    Keys(value, where, {"shape", "radius", "height", "position", "rotation"},
         "a " + kind + " part");
    // TypedCollision and PartJson compare these names exactly. PartJson gets back to the file's
    // word by lower-casing the first letter, so apart from that letter the two spellings must stay
    // equal.
    part.Type = kind == "capsule" ? u"Capsule" : kind == "cylinder" ? u"Cylinder" : u"Cone";
    part.Size = RoundSize(value, where, kind == "capsule");
  } else if (kind == "hull") {
    Keys(value, where, {"shape", "points", "position", "rotation"}, "a hull part");
    part.Type = u"ConvexHull";
    part.Points =
        Points(Required(value, where, "points"), At(where, "points"), 4, ext::kMaxHullPoints);
  } else {
    Refuse(At(where, "shape"), "must be \"box\", \"sphere\", \"capsule\", \"cylinder\", \"cone\" "
                               "or \"hull\", not " +
                                   Shown(shape));
  }
  // The rotation has to come first: it yields a whole placement with a zero position, and
  // SetMatrixPosition then fills the position in. The other way round, the position would be
  // overwritten.
  part.Offset = value.contains("rotation") ? Rotation(value["rotation"], At(where, "rotation"))
                                           : IdentityMatrix;
  if (value.contains("position")) {
    SetMatrixPosition(part.Offset, Vector(value["position"], At(where, "position"), true));
  }
  return part;
}

// ---- meshes from OBJ files ---------------------------------------------------------------------

// The largest OBJ file read: far more than any mesh the engine takes needs.
constexpr std::int64_t kMaxObjBytes = std::int64_t{64} << 20;
// The largest scene file read: room for the largest mesh the engine takes, written inline.
constexpr std::int64_t kMaxSceneBytes = std::int64_t{256} << 20;

// Several lines of a message as one.
std::string OneLine(std::string text) {
  // Trailing breaks go first, so that the loop below leaves no "; " at the end: "a\nb\r\n" becomes
  // "a\nb" and then "a; b".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  // The search goes on from the place just replaced. The new text holds no line break, so each
  // round removes one and the loop ends.
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
    text.replace(at, 1, "; ");
  }
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

// The text of the file `name` (found from `directory` when relative): a regular file of at most
// kMaxObjBytes, read without blocking (util/RegularFile.h).
std::string ReadObjText(const std::string& name, const std::string& directory,
                        const std::string& where) {
  std::filesystem::path path(name);
  // Without a directory, as when a scene is parsed from text alone, a relative name is left as it
  // is and is looked up from the program's working directory. An absolute name ignores the
  // directory.
  if (path.is_relative() && !directory.empty()) {
    path = std::filesystem::path(directory) / path;
  }
  std::string text, reason;
  if (!util::ReadRegularFile(path.string(), kMaxObjBytes, text, reason)) {
    Refuse(where, "cannot read " + Json(name).dump() + ": " + reason);
  }
  return text;
}

// The triangles of an OBJ file's text: every group and object in it merged into one list, faces
// of more than three corners triangulated by tinyobjloader; materials, normals and texture
// coordinates ignored. Checked as a mesh written in the scene is.
void ParseObj(const std::string& text, const std::string& name, const std::string& where,
              TShapeData& data) {
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string warning, failure;
  // tinyobjloader reads from this stream, so it opens no files itself. In the call below, nullptr
  // stands for no material reader, true asks for triangulated faces, and false turns off the
  // fallback that would add vertex colours.
  std::istringstream stream(text);
  // Without a material reader the "mtllib" lines are skipped: a missing .mtl file is no error.
  const bool read = tinyobj::LoadObj(&attrib, &shapes, &materials, &warning, &failure, &stream,
                                     nullptr, true, false);
  const std::string file = Json(name).dump() + ": ";
  if (!read || !failure.empty()) {
    Refuse(where, file + OneLine(failure.empty() ? "not a Wavefront OBJ file" : failure));
  }
  // The vertices are one flat list of numbers, x, y, z of the first, then of the second, and so
  // on.
  const std::size_t vertexCount = attrib.vertices.size() / 3;
  // tinyobjloader only warns of faces that name vertices the file does not have, and drops some.
  if (warning.find("Vertex indices out of bounds") != std::string::npos ||
      warning.find("Face with invalid vertex index") != std::string::npos) {
    Refuse(where, file + "a face names a vertex the file does not have (it has " +
                      std::to_string(vertexCount) + ")");
  }
  // These tests search for the wording of the library's own warnings. After an update of
  // tinyobjloader, check that the texts are still the same; a reworded warning would no longer be
  // noticed here.
  if (warning.find("Degenerated face") != std::string::npos) {
    Refuse(where, file + "a face has fewer than 3 corners");
  }
  // Tested before the copy is made, and it also keeps the count small enough for the casts to int
  // with which the mesh is later handed to the engine.
  if (vertexCount > static_cast<std::size_t>(ext::kMaxMeshVertices)) {
    Refuse(where, file + "has " + std::to_string(vertexCount) + " vertices, more than the " +
                      std::to_string(ext::kMaxMeshVertices) + " a mesh may have");
  }
  data.Vertices.reserve(vertexCount);
  for (std::size_t i = 0; i < vertexCount; ++i) {
    double v[3];
    for (std::size_t k = 0; k < 3; ++k) {
      v[k] = attrib.vertices[3 * i + k];
      // Coordinates from the file have not been through Coordinate, so the same rule is applied
      // here. The message counts from 1, as OBJ files number their vertices.
      if (!std::isfinite(v[k]) || std::abs(v[k]) > kMaxCoordinate) {
        Refuse(where, file + "vertex " + std::to_string(i + 1) +
                          ": coordinates must be finite and at most 1e50 in magnitude, not " +
                          NumberText(v[k]));
      }
    }
    data.Vertices.push_back(Vector3(v[0], v[1], v[2]));
  }
  // The shapes all index the one vertex list of the file, so merging them needs no offsets. The
  // indices count from 0 here, the same as in "triangles" written in a scene.
  for (const tinyobj::shape_t& shape : shapes) {
    for (const tinyobj::index_t& corner : shape.mesh.indices) {
      // A second guard that doesn't depend on the warnings: an index outside the vertex list would
      // make the engine read beyond data.Vertices.
      if (corner.vertex_index < 0 || static_cast<std::size_t>(corner.vertex_index) >= vertexCount) {
        Refuse(where, file + "a face names a vertex the file does not have (it has " +
                          std::to_string(vertexCount) + ")");
      }
      data.Indices.push_back(corner.vertex_index);
    }
  }
  // The faces were triangulated while loading, so three indices in a row are one triangle. A file
  // with vertices but no faces ends up with 0 triangles and is refused.
  const std::size_t triangles = data.Indices.size() / 3;
  if (triangles == 0 || data.Indices.size() % 3 != 0) {
    Refuse(where, file + "has no faces (a mesh needs at least one triangle)");
  }
  if (triangles > static_cast<std::size_t>(ext::kMaxMeshTriangles)) {
    Refuse(where, file + "has " + std::to_string(triangles) + " triangles, more than the " +
                      std::to_string(ext::kMaxMeshTriangles) + " a mesh may have");
  }
  // The same least count that Mesh asks of vertices written in the scene. By now there is at least
  // one triangle, so this concerns faces that repeat a vertex.
  if (vertexCount < 3) {
    Refuse(where,
           file + "has " + std::to_string(vertexCount) + " vertices; a mesh needs at least 3");
  }
}

// A mesh's vertices and triangles: written in the scene ("vertices", "triangles") or read from a
// Wavefront OBJ file ("obj"), one or the other.
void Mesh(const Json& value, const std::string& where, const std::string& directory,
          TShapeData& data) {
  // One of the two keys is enough to count as written: together with "obj" it is refused, and on
  // its own it leads to the other being reported as missing.
  const bool written = value.contains("vertices") || value.contains("triangles");
  if (value.contains("obj")) {
    const std::string path = At(where, "obj");
    if (written) {
      Refuse(path, "cannot go with \"vertices\" and \"triangles\" (a mesh is read from an OBJ "
                   "file or written in the scene, not both)");
    }
    const Json& name = value["obj"];
    if (!name.is_string() || name.get<std::string>().empty() ||
        name.get<std::string>().find('\0') != std::string::npos) {
      Refuse(path, "must be the path of an OBJ file, not " + Shown(name));
    }
    ParseObj(ReadObjText(name.get<std::string>(), directory, path), name.get<std::string>(), path,
             data);
    return;
  }
  if (!written) {
    Refuse(where, "a NewtonMesh takes \"vertices\" and \"triangles\", or \"obj\" (a Wavefront OBJ "
                  "file)");
  }
  data.Vertices =
      Points(Required(value, where, "vertices"), At(where, "vertices"), 3, ext::kMaxMeshVertices);
  const std::string path = At(where, "triangles");
  const Json& triangles =
      Array(Required(value, where, "triangles"), path, 1, ext::kMaxMeshTriangles);
  // Points has made sure of at least 3 vertices, so this is at least 2. With 4 vertices the last
  // valid index is 3, and a corner 4 is refused with its place, such as
  // objects[0].triangles[7][2].
  const int last = static_cast<int>(data.Vertices.size()) - 1;
  for (std::size_t t = 0; t < triangles.size(); ++t) {
    const Json& corners = Array(triangles[t], At(path, t), 3, 3);
    for (std::size_t k = 0; k < 3; ++k) {
      data.Indices.push_back(Whole(corners[k], At(At(path, t), k), 0, last));
    }
  }
}

// Makes each shape the engine would make for the object in a world of its own, so that what it
// refuses is refused here, with the place named.
class TShapeCheck {
public:
  TShapeCheck() : World(NewtonCreate(nullptr, nullptr)) {}
  ~TShapeCheck() { NewtonDestroy(World); }
  // The object owns its world and destroys it at the end; a copy would destroy the same world a
  // second time.
  TShapeCheck(const TShapeCheck&) = delete;
  TShapeCheck& operator=(const TShapeCheck&) = delete;

  // Runs `make` (which returns a collision of World), turning a refusal into one at `where`.
  void Try(const std::string& where, const std::function<PNewtonCollision(PNewtonWorld)>& make) {
    try {
      // What counts is whether the shape can be made, so it is released at once and the check
      // world does not fill up as the scene is read.
      NewtonReleaseCollision(World, make(World));
    } catch (const ENewtonError& error) {
      std::string what = error.what();
      const std::size_t colon = what.find(": ");
      // Engine messages may begin with a prefix and a colon, which would mean little to the author
      // of a scene. The text after the first ": " is kept: "abc: too thin" is shown as "too thin".
      // Without a colon the message is shown whole.
      Refuse(where, colon == std::string::npos ? what : what.substr(colon + 2));
    }
  }

  PNewtonWorld World;
};

// A shape as the collision type of that name makes it: "Box", a round one, or "ConvexHull" of the
// points; placed by offset (nil: centred).
PNewtonCollision TypedCollision(PNewtonWorld world, std::u16string_view type, const TVector3& size,
                                const std::vector<TVector3>& points, const TMatrix4* offset) {
  const double* placement = offset != nullptr ? offset->data() : nullptr;
  if (type == u"Box") {
    return NewtonCreateBox(world, size.x, size.y, size.z, placement);
  }
  if (type == u"ConvexHull") {
    // The points are handed over as a flat run of numbers starting at the first x, which relies on
    // TVector3 being three doubles and nothing else. front() needs a list that is not empty;
    // Points has asked for at least 4.
    return ext::NewtonCreateConvexHull(world, static_cast<int>(points.size()), &points.front().x,
                                       placement);
  }
  return NewRoundCollision(world, type, size, offset);
}

PNewtonCollision PartCollision(PNewtonWorld world, const TShapePart& part) {
  return TypedCollision(world, part.Type, part.Size, part.Points, &part.Offset);
}

// The object's shape as the engine makes it, in `world`: a compound of its parts, or the shape of
// its own collision type (the object type without "Newton"; the cube's is the box).
PNewtonCollision ObjectCollision(PNewtonWorld world, const TSceneObject& object) {
  const TShapeData& data = object.Data;
  if (object.TypeName != u"NewtonCompound") {
    // Cutting six letters turns "NewtonSphere" into "Sphere". The cube and the hull are named
    // apart because their collision types, "Box" and "ConvexHull", do not follow that rule.
    const std::u16string_view type = object.TypeName == u"NewtonCube" ? u"Box"
                                     : object.TypeName == u"NewtonHull"
                                         ? u"ConvexHull"
                                         : std::u16string_view(object.TypeName).substr(6);
    return TypedCollision(world, type, object.Size, data.Points, nullptr);
  }
  std::vector<PNewtonCollision> parts;
  // CheckBody knows nothing of the single parts, so if one of them or the compound can't be made,
  // those made so far are released here before the error goes on to it.
  try {
    for (const TShapePart& part : data.Parts) {
      parts.push_back(PartCollision(world, part));
    }
    PNewtonCollision compound =
        ext::NewtonCreateCompound(world, static_cast<int>(parts.size()), parts.data(), nullptr);
    // The caller gets the compound alone and has just that to release, so this function gives up
    // its own hold on the parts as soon as the compound exists.
    for (PNewtonCollision part : parts) {
      NewtonReleaseCollision(world, part);
    }
    return compound;
  } catch (...) {
    for (PNewtonCollision part : parts) {
      NewtonReleaseCollision(world, part);
    }
    throw;
  }
}

// A dynamic object's body as the engine makes it: with its mass and the inertia of its shape.
void CheckBody(TShapeCheck& check, const std::string& where, const TSceneObject& object) {
  // The two pointers record how far the attempt got. On an error the handler frees just what
  // exists, the body before the shape it was made with.
  PNewtonCollision shape = nullptr;
  PNewtonBody body = nullptr;
  try {
    shape = ObjectCollision(check.World, object);
    ext::NewtonMassProperties mass{};
    // The principal moments depend on both the shape and the mass, so a shape that passed the
    // checks in Object can still be refused together with this mass. That is why the refusal is
    // reported at the object's "mass".
    ext::NewtonCollisionGetMassProperties(shape, object.Mass, &mass);
    body = NewtonCreateBody(check.World, shape);
    NewtonBodySetMassMatrix(body, object.Mass, mass.Principal[0], mass.Principal[1],
                            mass.Principal[2]);
  } catch (const ENewtonError& error) {
    if (body != nullptr) {
      NewtonDestroyBody(check.World, body);
    }
    if (shape != nullptr) {
      NewtonReleaseCollision(check.World, shape);
    }
    std::string what = error.what();
    const std::size_t colon = what.find(": ");
    Refuse(where, "cannot be a dynamic body: " +
                      (colon == std::string::npos ? what : what.substr(colon + 2)));
  }
  NewtonDestroyBody(check.World, body);
  NewtonReleaseCollision(check.World, shape);
}

// Reads one object from the outside in. The type comes first because it decides which keys are
// allowed, then the common keys, then those of the shape, each checked with the engine where the
// engine may refuse it. CheckBody comes last, since it needs the finished mass, size and shape
// data. `gravity` is the scene's value, used when the object has none of its own.
TSceneObject Object(const Json& value, const std::string& where, const TVector3& gravity,
                    const std::string& directory, TShapeCheck& check) {
  if (!value.is_object()) {
    Refuse(where, "must be an object, not " + Shown(value));
  }
  const Json& type = Required(value, where, "type");
  const TTypeInfo* info = nullptr;
  for (const TTypeInfo& t : kTypes) {
    if (type.is_string() && type.get<std::string>() == t.Name) {
      info = &t;
    }
  }
  if (info == nullptr) {
    Refuse(At(where, "type"),
           "unknown type " + Shown(type) + " (the types are " + TypeNames() + ")");
  }
  std::vector<const char*> allowed = {"type",     "name",     "mass",  "position",
                                      "rotation", "velocity", "omega", "gravity"};
  allowed.insert(allowed.end(), info->Keys.begin(), info->Keys.end());
  Keys(value, where, allowed, "a " + std::string(info->Name));
  TSceneObject object;
  object.TypeName = Wide(info->Name);
  const Json& name = Required(value, where, "name");
  if (!name.is_string() || name.get<std::string>().empty()) {
    Refuse(At(where, "name"), "must be a text that is not empty, not " + Shown(name));
  }
  object.Name = Wide(name.get<std::string>());
  // An object without "mass" is static, the same as with 0. The tests below and the checks of
  // joints all tell static from dynamic by this number, so it has to be read before them.
  object.Mass = value.contains("mass") ? Finite(value["mass"], At(where, "mass")) : 0.0;
  if (object.Mass < 0) {
    Refuse(At(where, "mass"), "must be >= 0 (0: static), not " + NumberText(object.Mass));
  }
  if (info->StaticOnly && object.Mass != 0) {
    Refuse(At(where, "mass"), "must be 0: a " + std::string(info->Name) + " is static");
  }
  object.Gravity =
      value.contains("gravity") ? Vector(value["gravity"], At(where, "gravity")) : gravity;
  if (value.contains("position")) {
    object.Position = Vector(value["position"], At(where, "position"));
  }
  if (value.contains("rotation")) {
    object.Rotation = Rotation(value["rotation"], At(where, "rotation"));
  }
  // Pairs each key with the field it fills, so that both go through the same checks. A static
  // object may still carry the keys as long as the vectors are zero.
  for (const auto& [key, target] :
       {std::pair{"velocity", &object.Velocity}, std::pair{"omega", &object.Omega}}) {
    if (value.contains(key)) {
      const TVector3 v = Vector(value[key], At(where, key));
      if (object.Mass == 0 && (v.x != 0 || v.y != 0 || v.z != 0)) {
        Refuse(At(where, key), "must be zero for a static object (mass 0)");
      }
      *target = v;
    }
  }
  const std::string kind = info->Name;
  TShapeData& data = object.Data;
  if (kind == "NewtonCube") {
    object.Size = Vector(Required(value, where, "size"), At(where, "size"), true);
    for (std::size_t i = 0; i < 3; ++i) {
      // The sides are tested one at a time so that the message can name the one at fault, such as
      // objects[0].size[1].
      if (!(std::array{object.Size.x, object.Size.y, object.Size.z}[i] > 0)) {
        Refuse(At(At(where, "size"), i), "must be > 0");
      }
    }
  } else if (kind == "NewtonSphere") {
    const double radius = Positive(Required(value, where, "radius"), At(where, "radius"));
    object.Size = Vector3(2 * radius, 2 * radius, 2 * radius);
  } else if (kind == "NewtonCapsule" || kind == "NewtonCylinder" || kind == "NewtonCone") {
    object.Size = RoundSize(value, where, kind == "NewtonCapsule");
  } else if (kind == "NewtonHull") {
    data.Points =
        Points(Required(value, where, "points"), At(where, "points"), 4, ext::kMaxHullPoints);
    // Having enough points does not mean that they span a hull. The engine decides, and its
    // refusal is reported at "points".
    check.Try(At(where, "points"), [&](PNewtonWorld w) {
      return ext::NewtonCreateConvexHull(w, static_cast<int>(data.Points.size()),
                                         &data.Points.front().x, nullptr);
    });
  } else if (kind == "NewtonCompound") {
    const std::string path = At(where, "parts");
    const Json& parts = Array(Required(value, where, "parts"), path, 1, 65536);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      data.Parts.push_back(Part(parts[i], At(path, i)));
      // Each part is tried as soon as it is read, so that a refusal names it, for example
      // objects[2].parts[5]. The compound as a whole is made only in CheckBody, that is, for a
      // mass above 0.
      check.Try(At(path, i), [&](PNewtonWorld w) { return PartCollision(w, data.Parts.back()); });
    }
  } else if (kind == "NewtonMesh") {
    Mesh(value, where, directory, data);
    // A refusal points at the OBJ file's key when the mesh came from there, and otherwise at the
    // object, since either "vertices" or "triangles" may be the cause.
    check.Try(value.contains("obj") ? At(where, "obj") : where, [&](PNewtonWorld w) {
      return ext::NewtonCreateTriangleMesh(
          w, static_cast<int>(data.Vertices.size()), &data.Vertices.front().x,
          static_cast<int>(data.Indices.size() / 3), data.Indices.data(), nullptr);
    });
  } else if (kind == "NewtonHeightField") {
    data.Columns =
        Whole(Required(value, where, "columns"), At(where, "columns"), 2, ext::kMaxHeightFieldSide);
    data.Rows =
        Whole(Required(value, where, "rows"), At(where, "rows"), 2, ext::kMaxHeightFieldSide);
    const std::string path = At(where, "spacing");
    const Json& spacing = Array(Required(value, where, "spacing"), path, 2, 2);
    data.SpacingX = Positive(spacing[0], At(path, std::size_t{0}));
    data.SpacingZ = Positive(spacing[1], At(path, std::size_t{1}));
    // The cast makes the product a size_t one, so two large sides don't overflow int. The list
    // must have exactly this many heights, 12 for 3 columns and 4 rows, because the engine is
    // given the sides and a bare pointer to the numbers.
    const std::size_t count = static_cast<std::size_t>(data.Columns) * data.Rows;
    const std::string heightsPath = At(where, "heights");
    const Json& heights = Array(Required(value, where, "heights"), heightsPath, count, count);
    for (std::size_t i = 0; i < count; ++i) {
      data.Heights.push_back(Coordinate(heights[i], At(heightsPath, i)));
    }
    check.Try(where, [&](PNewtonWorld w) {
      return ext::NewtonCreateHeightField(w, data.Columns, data.Rows, data.Heights.data(),
                                          data.SpacingX, data.SpacingZ, nullptr);
    });
  }
  // No test of the type is needed: Keys has let "centred" through only for the hull and the
  // compound. Without the key, the default of TShapeData stands.
  if (value.contains("centred")) {
    if (!value["centred"].is_boolean()) {
      Refuse(At(where, "centred"), "must be true or false, not " + Shown(value["centred"]));
    }
    data.Centred = value["centred"].get<bool>();
  }
  if (object.Mass > 0) {
    CheckBody(check, At(where, "mass"), object);
  }
  return object;
}

// ---- joints -------------------------------------------------------------------------------------

// The joint types a file may name, and what each takes beyond type, name, child, parent, pivot
// and breakForce.
struct TJointInfo {
  const char* Name;
  bool Axis;        // "axis"
  bool Limits;      // "limits"
  bool Motor;       // "motor"
  // Also serves as the mark of the distance joint: JointEntry uses it to demand that the limits be
  // lengths.
  bool ParentPivot; // "parentPivot" (required)
};
// The first three flags only permit a key, so a hinge without "axis" or "limits" is accepted with
// the defaults of TSceneJoint. The last one also makes its key required.
const TJointInfo kJointTypes[] = {
    {"NewtonBallJoint", false, false, false, false},
    {"NewtonHinge", true, true, true, false},
    {"NewtonSlider", true, true, true, false},
    {"NewtonFixedJoint", false, false, false, false},
    {"NewtonDistanceJoint", false, true, false, true},
};

std::string JointTypeNames() {
  std::string list;
  for (const TJointInfo& type : kJointTypes) {
    list += (list.empty() ? "" : ", ") + std::string(type.Name);
  }
  return list;
}

// A name as the framework compares names: every code unit lower-cased.
std::u16string Folded(std::u16string name) {
  for (char16_t& unit : name) {
    unit = LowerCaseUnit(unit);
  }
  return name;
}

// The objects' names: exactly as written, and as the framework finds them (in any letter case,
// the first object of a name).
struct TObjectNames {
  std::map<std::u16string, std::size_t> Exact;
  // Filled in the order of the objects with emplace, which keeps the entry already there, so a
  // name maps to the lowest index. With "Box" as objects[0] and "box" as objects[1], the entry
  // "box" holds 0.
  std::map<std::u16string, std::size_t> Folded;
};

// An object named in a joint: its index among the scene's objects. The framework finds the
// object by name in any letter case, so a name another object before it also has that way would
// join the other one: refused.
std::size_t Named(const Json& value, const std::string& where, const TObjectNames& names,
                  const std::vector<TSceneObject>& objects) {
  if (!value.is_string() || value.get<std::string>().empty()) {
    Refuse(where, "must be the name of an object, not " + Shown(value));
  }
  const std::u16string name = Wide(value.get<std::string>());
  const auto found = names.Exact.find(name);
  if (found == names.Exact.end()) {
    Refuse(where, "no object named " + Shown(value));
  }
  // at() can't fail here: Scene enters the folded name of each object before it reads a joint, and
  // the name has just been found among the exact ones.
  const std::size_t first = names.Folded.at(Folded(name));
  // With objects "Box" (0) and "box" (1), a joint naming "Box" passes, as both maps give 0. One
  // naming "box" finds 1 exactly but 0 by folded name, and is refused because the framework would
  // join objects[0].
  if (first != found->second) {
    Refuse(where, Shown(value) + " is objects[" + std::to_string(found->second) +
                      "], but objects[" + std::to_string(first) + "], " +
                      Json(Narrow(objects[first].Name)).dump() +
                      ", has the same name in another letter case (objects are found by name "
                      "in any letter case)");
  }
  return found->second;
}

TSceneJoint JointEntry(const Json& value, const std::string& where,
                       const std::vector<TSceneObject>& objects, const TObjectNames& names) {
  if (!value.is_object()) {
    Refuse(where, "must be an object, not " + Shown(value));
  }
  const Json& type = Required(value, where, "type");
  const TJointInfo* info = nullptr;
  for (const TJointInfo& t : kJointTypes) {
    if (type.is_string() && type.get<std::string>() == t.Name) {
      info = &t;
    }
  }
  if (info == nullptr) {
    Refuse(At(where, "type"),
           "unknown joint type " + Shown(type) + " (the types are " + JointTypeNames() + ")");
  }
  std::vector<const char*> allowed = {"type", "name", "child", "parent", "pivot", "breakForce"};
  // The keys a type doesn't take are left out of the list, so Keys refuses them, and the blocks
  // below can test just for presence without looking at the type again.
  for (const auto& [takes, key] :
       {std::pair{info->Axis, "axis"}, std::pair{info->Limits, "limits"},
        std::pair{info->Motor, "motor"}, std::pair{info->ParentPivot, "parentPivot"}}) {
    if (takes) {
      allowed.push_back(key);
    }
  }
  Keys(value, where, allowed, "a " + std::string(info->Name));
  TSceneJoint joint;
  joint.TypeName = Wide(info->Name);
  const Json& name = Required(value, where, "name");
  if (!name.is_string() || name.get<std::string>().empty()) {
    Refuse(At(where, "name"), "must be a text that is not empty, not " + Shown(name));
  }
  joint.Name = Wide(name.get<std::string>());
  const std::size_t child =
      Named(Required(value, where, "child"), At(where, "child"), names, objects);
  joint.Child = objects[child].Name;
  // Becomes true when either side has mass. Without a "parent" the child is the only object of the
  // joint, so it must then be the dynamic one.
  bool dynamic = objects[child].Mass > 0;
  if (value.contains("parent")) {
    const std::size_t parent = Named(value["parent"], At(where, "parent"), names, objects);
    if (parent == child) {
      Refuse(At(where, "parent"), "must not be the child itself");
    }
    joint.Parent = objects[parent].Name;
    dynamic = dynamic || objects[parent].Mass > 0;
  }
  if (!dynamic) {
    Refuse(At(where, "child"), "a joint needs a dynamic object (mass > 0) on at least one side");
  }
  joint.Frame.Pivot = Vector(Required(value, where, "pivot"), At(where, "pivot"), true);
  if (value.contains("axis")) {
    // Kept as written and not normalised here; the test below only makes sure that it is long
    // enough for that. Without the key, the default axis of the frame stands.
    joint.Frame.Axis = Vector(value["axis"], At(where, "axis"), true);
    const TVector3& a = joint.Frame.Axis;
    // The engine's least axis length.
    if (!(std::hypot(a.x, a.y, a.z) > 1e-12)) {
      Refuse(At(where, "axis"), "must be longer than 1e-12 (it is normalised), not " +
                                    NumberText(std::hypot(a.x, a.y, a.z)));
    }
  }
  if (info->ParentPivot) {
    joint.Frame.ParentPivot =
        Vector(Required(value, where, "parentPivot"), At(where, "parentPivot"), true);
    const TVector3& p = joint.Frame.Pivot;
    const TVector3& q = joint.Frame.ParentPivot;
    // The distance between the two points is the length the joint starts from: a pivot of {0, 1,
    // 0} and a parentPivot of {0, 3, 0} are 2 apart. Points that coincide would leave no direction
    // between the bodies.
    if (!(std::hypot(p.x - q.x, p.y - q.y, p.z - q.z) >= 1e-6)) {
      Refuse(At(where, "parentPivot"), "must be at least 1e-6 from the pivot");
    }
  }
  if (value.contains("limits")) {
    const std::string path = At(where, "limits");
    const Json& limits = Array(value["limits"], path, 2, 2);
    joint.Limited = true;
    joint.Lower = Coordinate(limits[0], At(path, std::size_t{0}));
    joint.Upper = Coordinate(limits[1], At(path, std::size_t{1}));
    // Equal limits are allowed, so [0, 0] on a slider is accepted. On a distance joint the same
    // pair is refused further down, because its upper limit must be above 0.
    if (joint.Lower > joint.Upper) {
      Refuse(path, "the lower limit " + NumberText(joint.Lower) + " is above the upper " +
                       NumberText(joint.Upper));
    }
    if (joint.TypeName == u"NewtonHinge" &&
        (joint.Lower < -std::numbers::pi || joint.Upper > std::numbers::pi)) {
      Refuse(path, "a hinge's limits are angles from -pi to pi (radians)");
    }
    if (info->ParentPivot && (joint.Lower < 0 || !(joint.Upper > 0))) {
      Refuse(path, "a distance joint's limits are lengths: lower >= 0 and upper > 0");
    }
  }
  if (value.contains("motor")) {
    const std::string path = At(where, "motor");
    const Json& motor = value["motor"];
    if (!motor.is_object()) {
      Refuse(path, "must be an object {\"speed\": s, \"maxForce\": f}, not " + Shown(motor));
    }
    Keys(motor, path, {"speed", "maxForce"}, "a motor");
    // The speed may be negative, while the force may not. A motor with a force of 0 is accepted
    // here but not written again, since JointJson writes only motors with a force above 0.
    joint.MotorSpeed = Finite(Required(motor, path, "speed"), At(path, "speed"));
    joint.MotorForce = Finite(Required(motor, path, "maxForce"), At(path, "maxForce"));
    if (joint.MotorForce < 0) {
      Refuse(At(path, "maxForce"),
             "must be >= 0 (0: no motor), not " + NumberText(joint.MotorForce));
    }
  }
  if (value.contains("breakForce")) {
    // Without the key, the default of TSceneJoint stands. JointJson is the counterpart and leaves
    // the key out when the force is not finite, a value this check would not accept from a file.
    joint.BreakForce = Finite(value["breakForce"], At(where, "breakForce"));
    if (!(joint.BreakForce > 0)) {
      Refuse(At(where, "breakForce"), "must be > 0, not " + NumberText(joint.BreakForce));
    }
  }
  return joint;
}

// Checks run from the whole to the parts: the top-level keys and the version, then the objects in
// the order of the file, then the joints, which refer to objects by name and so need the complete
// list. The first refusal ends the reading, so a scene comes back whole or not at all.
TScene Scene(const Json& root, std::string_view origin, const std::string& directory) {
  if (!root.is_object()) {
    Refuse("", "the file must hold a JSON object, not " + Shown(root));
  }
  Keys(root, "", {"format", "version", "gravity", "objects", "joints"}, "a scene");
  const Json& version = Required(root, "", "version");
  if (!version.is_number_integer() ||
      (version.get<long long>() != kVersion && version.get<long long>() != kJointsVersion)) {
    Refuse("version", Shown(version) + " is not a version this program reads (it reads 1 and 2)");
  }
  // The reverse is allowed: a file of version 2 may do without "joints".
  if (root.contains("joints") && version.get<long long>() < kJointsVersion) {
    Refuse("joints", "needs version 2 (this file is version " + Shown(version) + ")");
  }
  // The key is optional, but when present it must have the right value, so that a JSON file of
  // another kind is refused clearly.
  if (root.contains("format") &&
      !(root["format"].is_string() && root["format"].get<std::string>() == "testapp-scene")) {
    Refuse("format", "must be \"testapp-scene\", not " + Shown(root["format"]));
  }
  const TVector3 gravity =
      root.contains("gravity") ? Vector(root["gravity"], "gravity") : kDefaultGravity;
  const Json& objects = Array(Required(root, "", "objects"), "objects", 0, 1000000);
  TScene scene{std::string(origin), {}};
  // One world serves for all objects of the scene, since each check removes what it made. If an
  // object is refused, the unwinding destroys the world.
  TShapeCheck check;
  std::map<std::u16string, std::size_t> names;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const std::string where = At("objects", i);
    TSceneObject object = Object(objects[i], where, gravity, directory, check);
    // emplace changes nothing when the name exists and returns the earlier entry, so `seen` gives
    // the index of the object that has the name. Names are compared exactly here: "Box" and "box"
    // may both exist, and Named deals with that when a joint refers to one.
    const auto [seen, fresh] = names.emplace(object.Name, i);
    if (!fresh) {
      Refuse(At(where, "name"), Json(Narrow(object.Name)).dump() + " is taken by objects[" +
                                    std::to_string(seen->second) +
                                    "] (names are unique in a world)");
    }
    scene.Objects.push_back(std::move(object));
  }
  if (root.contains("joints")) {
    const Json& joints = Array(root["joints"], "joints", 0, 1000000);
    TObjectNames objectNames{names, {}};
    for (std::size_t i = 0; i < scene.Objects.size(); ++i) {
      objectNames.Folded.emplace(Folded(scene.Objects[i].Name), i);
    }
    std::map<std::u16string, std::size_t> jointNames;
    for (std::size_t i = 0; i < joints.size(); ++i) {
      const std::string where = At("joints", i);
      TSceneJoint joint = JointEntry(joints[i], where, scene.Objects, objectNames);
      const auto [seen, fresh] = jointNames.emplace(joint.Name, i);
      if (!fresh) {
        Refuse(At(where, "name"), Json(Narrow(joint.Name)).dump() + " is taken by joints[" +
                                      std::to_string(seen->second) +
                                      "] (joint names are unique in a world)");
      }
      scene.Joints.push_back(std::move(joint));
    }
  }
  return scene;
}

// ---- writing ------------------------------------------------------------------------------------

// Written in the order a reader expects: type and name first.
using Ordered = nlohmann::ordered_json;

Ordered VectorJson(const TVector3& v) {
  return Ordered::array({v.x, v.y, v.z});
}

Ordered MatrixRowsJson(const TMatrix4& m) {
  Ordered rows = Ordered::array();
  // Takes the three axis rows without the last column. Row 3 is the position, which PlacementJson
  // writes under its own key.
  for (int i = 0; i < 3; ++i) {
    rows.push_back(Ordered::array({m.m[i][0], m.m[i][1], m.m[i][2]}));
  }
  return rows;
}

Ordered PointsJson(const std::vector<TVector3>& points) {
  Ordered list = Ordered::array();
  for (const TVector3& p : points) {
    list.push_back(VectorJson(p));
  }
  return list;
}

// "position" and "rotation" (as a matrix) of a placement.
void PlacementJson(Ordered& json, const TMatrix4& m) {
  json["position"] = VectorJson(Vector3(m.m[3][0], m.m[3][1], m.m[3][2]));
  // The inner braces are one pair of key and value, which the JSON library turns into the object
  // {"matrix": [...]}, the form Rotation reads.
  json["rotation"] = {{"matrix", MatrixRowsJson(m)}};
}

// A round shape's "radius" and, but for a sphere, "height", from the size of the collision type
// ("Sphere", "Capsule", "Cylinder" or "Cone", in any letter case) that holds it.
void RoundJson(Ordered& json, std::u16string_view type, const TVector3& size) {
  if (SameName(type, u"Sphere")) {
    json["radius"] = SphereRadiusOf(size);
    // A sphere must not get a "height": neither an object nor a part of that kind takes the key,
    // so the file would be refused when read back.
    return;
  }
  json["radius"] = SameName(type, u"Capsule") ? CapsuleRadiusOf(size) : RoundRadiusOf(size);
  json["height"] = size.y;
}

Ordered PartJson(const TShapePart& part) {
  Ordered json = Ordered::object();
  if (part.Type == u"Box") {
    json["shape"] = "box";
    json["size"] = VectorJson(part.Size);
  } else if (part.Type == u"ConvexHull") {
    json["shape"] = "hull";
    json["points"] = PointsJson(part.Points);
  } else {
    std::string shape = Narrow(part.Type);
    shape.front() = static_cast<char>(shape.front() - 'A' + 'a'); // "Sphere" is "sphere"
    json["shape"] = shape;
    RoundJson(json, part.Type, part.Size);
  }
  PlacementJson(json, part.Offset);
  return json;
}

Ordered ObjectJson(const TNewtonObject& object) {
  std::string type = Narrow(object.ClassName());
  if (!type.empty() && type.front() == 'T') {
    type.erase(0, 1); // TNewtonSphere is the type NewtonSphere
  }
  Ordered json = Ordered::object();
  json["type"] = type;
  json["name"] = Narrow(object.FName.c_str() != nullptr ? object.FName.c_str() : u"");
  json["mass"] = object.FMass;
  json["gravity"] = VectorJson(object.FGravity);
  // The stored matrix serves when there is no body. With one, the engine's current placement
  // replaces it, so a world that has been running is saved as it is now and not as it was set up.
  TMatrix4 matrix = object.FMatrix;
  if (object.FBody != nullptr) {
    NewtonBodyGetMatrix(object.FBody, matrix.data());
  }
  PlacementJson(json, matrix);
  // For a static object the reader refuses velocities other than zero, so none are written for it.
  if (object.FBody != nullptr && object.FMass > 0) {
    TVector3 v{}, w{};
    ext::NewtonBodyGetVelocity(object.FBody, &v.x);
    ext::NewtonBodyGetOmega(object.FBody, &w.x);
    json["velocity"] = VectorJson(v);
    json["omega"] = VectorJson(w);
  }
  if (type == "NewtonCube") {
    json["size"] = VectorJson(object.FSize);
  } else if (const auto* round = dynamic_cast<const TNewtonRoundShape*>(&object)) {
    RoundJson(json, round->CollisionType(), object.FSize);
  } else if (const auto* hull = dynamic_cast<const TNewtonHull*>(&object)) {
    json["points"] = PointsJson(hull->Points());
    json["centred"] = hull->Centred();
  } else if (const auto* compound = dynamic_cast<const TNewtonCompound*>(&object)) {
    Ordered parts = Ordered::array();
    for (const TShapePart& part : compound->Parts()) {
      parts.push_back(PartJson(part));
    }
    json["parts"] = parts;
    json["centred"] = compound->Centred();
  } else if (const auto* mesh = dynamic_cast<const TNewtonMesh*>(&object)) {
    Ordered triangles = Ordered::array();
    const std::vector<int>& indices = mesh->Indices();
    // Written as i + 2 < size so that an empty list ends the loop at once; size - 2 would wrap
    // around, the size being unsigned. A mesh that came from an OBJ file is written out in full as
    // well, so the saved scene no longer needs that file.
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
      triangles.push_back(Ordered::array({indices[i], indices[i + 1], indices[i + 2]}));
    }
    json["vertices"] = PointsJson(mesh->Vertices());
    json["triangles"] = triangles;
  } else if (const auto* field = dynamic_cast<const TNewtonHeightField*>(&object)) {
    json["columns"] = field->Columns();
    json["rows"] = field->Rows();
    json["spacing"] = Ordered::array({field->SpacingX(), field->SpacingZ()});
    json["heights"] = field->Heights();
  }
  return json;
}

// Whether the joint is written: one that holds its bodies. A broken joint holds nothing; written,
// it would hold again once read back, so it is left out.
bool Written(const TNewtonJoint* joint) {
  // The order matters, as each test guards the next: a slot may be empty, and a joint may have no
  // engine joint. JointJson uses FJoint without testing it, so it must be called only for joints
  // that pass here.
  return joint != nullptr && joint->FJoint != nullptr && !joint->Broken();
}

// A joint as it is now: its frame where the child carries it (the engine's NewtonJointGetFrame),
// so that read back it joins the bodies where they are. A hinge's angle and a slider's position
// start from 0 again when it is made, so their limits are written shifted by where the joint is
// now, a hinge's kept within [-pi, pi]; a distance joint's parent point is the child's point plus
// its length along the direction to the parent's point.
Ordered JointJson(const TNewtonJoint& joint) {
  std::string type = Narrow(joint.ClassName());
  if (!type.empty() && type.front() == 'T') {
    type.erase(0, 1); // TNewtonHinge is the type NewtonHinge
  }
  const ext::NewtonJointKind kind = ext::NewtonJointGetKind(joint.FJoint);
  // What this measures depends on the kind: an angle for a hinge, a displacement for a slider and
  // a length for a distance joint. The shifts below rely on that.
  const double position = joint.Position();
  TVector3 pivot{}, axis{};
  ext::NewtonJointGetFrame(joint.FJoint, &pivot.x, &axis.x);
  Ordered json = Ordered::object();
  json["type"] = type;
  json["name"] = Narrow(joint.FName.c_str() != nullptr ? joint.FName.c_str() : u"");
  json["child"] = Narrow(joint.FChild->FName.c_str());
  if (joint.FParent != nullptr) {
    json["parent"] = Narrow(joint.FParent->FName.c_str());
  }
  json["pivot"] = VectorJson(pivot);
  if (kind == ext::NewtonJointKind::Hinge || kind == ext::NewtonJointKind::Slider) {
    json["axis"] = VectorJson(axis);
  }
  if (kind == ext::NewtonJointKind::Distance) {
    // For a distance joint the frame's axis points from the child's point to the parent's. With a
    // pivot of {0, 1, 0}, an axis of {0, 1, 0} and a length of 2, the parent's point is {0, 3, 0}.
    json["parentPivot"] = VectorJson(Vector3(
        pivot.x + axis.x * position, pivot.y + axis.y * position, pivot.z + axis.z * position));
  }
  if (joint.FLimited) {
    double lower = joint.FLower, upper = joint.FUpper;
    if (kind == ext::NewtonJointKind::Hinge) {
      // Limits of [-1, 1] at an angle of 0.25 are written as [-1.25, 0.75]. For [-3, 3] at an
      // angle of 1 the lower one would be -4, which JointEntry refuses for a hinge, so it is
      // written as -pi.
      lower = std::clamp(lower - position, -std::numbers::pi, std::numbers::pi);
      upper = std::clamp(upper - position, -std::numbers::pi, std::numbers::pi);
    } else if (kind == ext::NewtonJointKind::Slider) {
      // A slider with limits [0, 5] that stands at 2 is written with [-2, 3]. A distance joint is
      // left out of these shifts, because its limits are lengths that mean the same after reading.
      lower -= position;
      upper -= position;
    }
    json["limits"] = Ordered::array({lower, upper});
  }
  if (joint.FMotorForce > 0) {
    json["motor"] = {{"speed", joint.FMotorSpeed}, {"maxForce", joint.FMotorForce}};
  }
  if (std::isfinite(joint.FBreakForce)) {
    json["breakForce"] = joint.FBreakForce;
  }
  return json;
}

} // namespace

std::optional<TScene> ParseScene(std::string_view text, std::string_view origin,
                                 const std::string& directory, std::string& error) {
  // Stands at the front of each error text. The scene itself gets the origin as it was given, even
  // when that is empty.
  const std::string name = origin.empty() ? std::string("scene") : std::string(origin);
  Json root;
  try {
    root = Json::parse(text.begin(), text.end());
  } catch (const Json::exception& parseError) { // a syntax error, or a number out of range
    std::string what = parseError.what();
    // Messages of the JSON library begin with an identifier in square brackets; the text after "]
    // " is what helps the author of the file.
    const std::size_t at = what.find("] ");
    error = name + ": " + (at == std::string::npos ? what : what.substr(at + 2));
    return std::nullopt;
  }
  try {
    return Scene(root, origin, directory);
  } catch (const TRefusal& refusal) {
    // Gives for instance "demo.json: objects[3].radius: missing". `error` is set only on failure
    // and is left alone when a scene is returned.
    error = name + ": " + (refusal.Where.empty() ? "" : refusal.Where + ": ") + refusal.What;
  } catch (const Json::exception& jsonError) {
    // The checks test types before they read values; should the library throw all the same, the
    // caller still gets an error text and no exception.
    error = name + ": " + jsonError.what();
  }
  return std::nullopt;
}

std::optional<TScene> ParseScene(std::string_view text, std::string_view origin,
                                 std::string& error) {
  return ParseScene(text, origin, std::string(), error);
}

std::optional<TScene> ReadSceneFile(const std::string& path, std::string& error) {
  std::string text, reason;
  if (!util::ReadRegularFile(path, kMaxSceneBytes, text, reason)) {
    error = "cannot read \"" + path + "\": " + reason;
    return std::nullopt;
  }
  // OBJ names are looked up beside the scene file: for "scenes/a.json" the directory is "scenes".
  // For a bare "a.json" it is empty, and ReadObjText then uses the working directory, which is the
  // same place.
  return ParseScene(text, path, std::filesystem::path(path).parent_path().string(), error);
}

bool IsSceneFile(std::string_view text) {
  // Judges by the text alone and touches no file. "demo.json" and "./demo" count as files, "demo"
  // and "demo.JSON" do not.
  return text.find('/') != std::string_view::npos || text.ends_with(".json");
}

std::string WriteScene(const TNewtonWorld& world) {
  // The version stands at the top of the file and depends on the joints, so they are looked
  // through once before anything is written. Broken joints don't count, so a world with no others
  // is still written as version 1.
  bool joints = false;
  for (std::size_t slot = 0; slot < world.JointCount(); ++slot) {
    joints = joints || Written(world.GetJoint(slot));
  }
  // One object a line, so that a file reads and compares line by line.
  std::string text = "{\n \"format\": \"testapp-scene\",\n \"version\": " +
                     std::to_string(joints ? kJointsVersion : kVersion) + ",\n \"objects\": [";
  bool first = true;
  for (std::size_t slot = 0; slot < world.ObjectCount(); ++slot) {
    // Slots can be empty, which is why the comma depends on `first` and not on the slot number.
    if (const TNewtonObject* object = world.GetObject(slot)) {
      text += (first ? "\n  " : ",\n  ") + ObjectJson(*object).dump();
      first = false;
    }
  }
  // A world without objects gives "objects": [] on one line. The joints need no such test, because
  // their list is written only when there is at least one.
  text += first ? "]" : "\n ]";
  if (joints) {
    text += ",\n \"joints\": [";
    first = true;
    for (std::size_t slot = 0; slot < world.JointCount(); ++slot) {
      if (const TNewtonJoint* joint = world.GetJoint(slot); Written(joint)) {
        text += (first ? "\n  " : ",\n  ") + JointJson(*joint).dump();
        first = false;
      }
    }
    text += "\n ]";
  }
  return text + "\n}\n";
}

bool SaveSceneFile(const TNewtonWorld& world, const std::string& path, std::string& error) {
  // The scene goes to this file first and is renamed at the end, so a failed write leaves a file
  // already at `path` as it was.
  const std::string part = path + ".part";
  // Made before the file is opened, so an exception while composing the text leaves no partial
  // file behind.
  const std::string text = WriteScene(world);
  std::FILE* file = std::fopen(part.c_str(), "wb");
  if (file == nullptr) {
    error = "cannot write \"" + path + "\": " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose may change errno, so the reason of a failed write is kept before it is called.
  const int savedErrno = errno;
  // fclose stands first so that it runs whether or not the write succeeded. Its result counts as
  // well: buffered data is flushed there, and an error such as a full disk may show up only then.
  if (std::fclose(file) != 0 || !written) {
    error = "cannot write \"" + path + "\": " + std::strerror(written ? errno : savedErrno);
    std::remove(part.c_str());
    return false;
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    // The message is made before remove is called, since that call could overwrite errno.
    error = "cannot write \"" + path + "\": " + std::strerror(errno);
    std::remove(part.c_str());
    return false;
  }
  return true;
}

} // namespace scenes
