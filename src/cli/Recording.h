// Recordings of runs: every step's state hash and the bodies' matrices, per world.
//
// The file: one line of JSON, then one binary record per step in the order the steps were
// taken. The JSON line:
//   {"format":"testapp-run recording","version":1,"scene":"demo",
//    "worlds":[{"name":"World1","step_time":0.0166..,"dt":0.0166..,"bodies":["MyFirstCube",...]},
//              ...]}
// ("dt", the engine step, is missing from recordings made before worlds had steps of their own:
// it was 1/60 s.)
// Each record, in the machine's byte order (little-endian on x86-64): world index (uint32,
// 0-based), step (uint64, from 1), state hash (uint64), body count (uint32), then each body's
// matrix as 16 doubles (128 bytes) in creation order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct TRecordedWorld {
  std::string Name;
  double StepTime = 0.0;
  double EngineStep = 1.0 / 60.0;
  std::vector<std::string> Bodies;
};

// Writes a recording to an open file (not owned).
class TRecordingWriter {
public:
  TRecordingWriter(std::FILE* target, const std::string& scene,
                   const std::vector<TRecordedWorld>& worlds);
  void Step(std::uint32_t world, std::uint64_t step, std::uint64_t hash,
            const std::vector<double>& matrices);
  // False when any write failed.
  bool Finish();

private:
  std::FILE* File;
  bool Failed = false;
};

// Reads a recording's header and the index of its steps; the matrices are read on demand.
class TRecordingReader {
public:
  // Reads from an open file (not owned) from its start; false with error when the file is not
  // a complete recording.
  bool Open(std::FILE* source, std::string& error);

  const std::string& Scene() const { return SceneText; }
  const std::vector<TRecordedWorld>& Worlds() const { return RecordedWorlds; }
  // Steps recorded for the world (steps 1 to that number).
  std::uint64_t StepCount(std::size_t world) const { return Index[world].size(); }
  std::uint64_t Hash(std::size_t world, std::uint64_t step) const {
    return Index[world][step - 1].Hash;
  }
  // The matrices of that step (16 doubles per body); empty when they cannot be read.
  std::vector<double> Matrices(std::size_t world, std::uint64_t step) const;

private:
  struct TEntry {
    std::uint64_t Hash;
    long Offset;
    std::uint32_t Bodies;
  };
  std::FILE* File = nullptr;
  std::string SceneText;
  std::vector<TRecordedWorld> RecordedWorlds;
  std::vector<std::vector<TEntry>> Index;
};

} // namespace cli
