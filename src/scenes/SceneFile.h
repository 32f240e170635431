// Scene files: a world's objects and the joints between them in JSON (docs/scene-format.md,
// version 2; version 1 has no joints), read into a TScene that BuildScene builds like a library
// scene, and written from a world's current state.
//
// Reading checks everything before anything is built: the JSON itself (a parse error names its
// line and column), every key and value (the message names the place, e.g.
// "objects[3].radius: must be > 0"), unique names, and every shape the engine would refuse (a
// flat hull, a triangle index out of range). A mesh may come from a Wavefront OBJ file beside the
// scene, read and checked like one written in the scene. A file that passes builds without a
// failure report.
//
// Writing records every object of a world as it is now: its type and parameters, mass, gravity,
// its placement (the rotation as a matrix, so that a scene read back places each body on the same
// matrix, bit for bit) and its velocities. A mesh is written with its vertices and triangles, also
// one that came from an OBJ file, so that a saved scene stands alone. Joints that hold are written
// as they are now (version 2; a world without any is written as version 1): the frame where the
// child carries it, limits shifted to go on from the joint's position, motor and break force.
#pragma once

#include "scenes/SceneLibrary.h"

#include <optional>
#include <string>
#include <string_view>

class TNewtonWorld;

namespace scenes {

// The scene in `json`; std::nullopt with one line in error naming what was wrong. `origin` names
// the text in messages and in the scene's Text (a file's path, say). The files the scene names
// (a mesh's "obj") are found from `directory` when their paths are relative; an empty directory
// is the current one.
std::optional<TScene> ParseScene(std::string_view json, std::string_view origin,
                                 const std::string& directory, std::string& error);

// As above, with the files it names found from the current directory.
std::optional<TScene> ParseScene(std::string_view json, std::string_view origin,
                                 std::string& error);

// The scene in the file at `path`, as ParseScene reads it, the files it names found from the
// file's own directory; a file that cannot be read gets a message naming it and why.
std::optional<TScene> ReadSceneFile(const std::string& path, std::string& error);

// Whether a scene text names a file rather than a library scene: it ends in ".json" or has a
// path separator in it.
bool IsSceneFile(std::string_view text);

// The world's objects as a scene file, indented, and its joints that are not broken (version 2;
// version 1 when there are none). Objects without a body are written as they would be built.
std::string WriteScene(const TNewtonWorld& world);

// Writes WriteScene(world) to `path` (replacing it as a whole: a partly written file never
// stays); false with error naming the file and why.
bool SaveSceneFile(const TNewtonWorld& world, const std::string& path, std::string& error);

} // namespace scenes
