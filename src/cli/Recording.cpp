// Writing and indexing recordings.
#include "cli/Recording.h"

#include <nlohmann/json.hpp>

namespace cli {
namespace {

constexpr const char* kFormatName = "testapp-run recording";
// Caps the header at about 64 MiB, so that Open gives up on a large file without a newline instead
// of reading all of it into memory.
constexpr std::size_t kMaxHeader = std::size_t{64} << 20;

// Copies the value's bytes as they lie in memory, so its type fixes the field's width. Records are
// written field by field because a whole struct would bring its padding along.
template <class T> bool Write(std::FILE* file, const T& value) {
  return std::fwrite(&value, sizeof value, 1, file) == 1;
}

template <class T> bool Read(std::FILE* file, T& value) {
  return std::fread(&value, sizeof value, 1, file) == 1;
}

} // namespace

TRecordingWriter::TRecordingWriter(std::FILE* target, const std::string& scene,
                                   const std::vector<TRecordedWorld>& worlds)
    : File(target) {
  nlohmann::json header{{"format", kFormatName}, {"version", 1}, {"scene", scene}};
  header["worlds"] = nlohmann::json::array();
  for (const TRecordedWorld& world : worlds) {
    header["worlds"].push_back({{"name", world.Name},
                                {"step_time", world.StepTime},
                                {"dt", world.EngineStep},
                                {"bodies", world.Bodies}});
  }
  // dump() without an indent escapes newlines inside strings, so the first raw newline ends the
  // header even when the scene text has several lines.
  const std::string line = header.dump() + "\n";
  Failed = std::fwrite(line.data(), 1, line.size(), File) != line.size();
}

void TRecordingWriter::Step(std::uint32_t world, std::uint64_t step, std::uint64_t hash,
                            const std::vector<double>& matrices) {
  const auto count = static_cast<std::uint32_t>(matrices.size() / 16);
  // The order is the record's layout: 4 + 8 + 8 + 4 bytes, then 128 per body, so 280 bytes for two
  // bodies. After a failure the || chain skips every later write and Failed stays set.
  Failed = Failed || !Write(File, world) || !Write(File, step) || !Write(File, hash) ||
           !Write(File, count) ||
           std::fwrite(matrices.data(), sizeof(double), matrices.size(), File) != matrices.size();
}

bool TRecordingWriter::Finish() {
  // The flush comes first because buffered data may fail to reach the file only at this point.
  return std::fflush(File) == 0 && !Failed && std::ferror(File) == 0;
}

bool TRecordingReader::Open(std::FILE* source, std::string& error) {
  File = source;
  std::rewind(File);
  std::string line;
  for (int c = std::fgetc(File); c != '\n'; c = std::fgetc(File)) {
    if (c == EOF || line.size() > kMaxHeader) {
      error = "not a testapp-run recording (no header line)";
      return false;
    }
    line.push_back(static_cast<char>(c));
  }
  try {
    const nlohmann::json header = nlohmann::json::parse(line);
    if (header.at("format") != kFormatName || header.at("version") != 1) {
      error = "not a testapp-run recording of version 1";
      return false;
    }
    SceneText = header.at("scene").get<std::string>();
    for (const nlohmann::json& world : header.at("worlds")) {
      RecordedWorlds.push_back({world.at("name").get<std::string>(),
                                world.at("step_time").get<double>(), world.value("dt", 1.0 / 60.0),
                                world.at("bodies").get<std::vector<std::string>>()});
    }
  } catch (const nlohmann::json::exception&) {
    error = "not a testapp-run recording (its header is not what a recording starts with)";
    return false;
  }
  if (RecordedWorlds.empty()) {
    error = "the recording has no worlds";
    return false;
  }
  Index.assign(RecordedWorlds.size(), {});
  for (;;) {
    std::uint32_t world = 0;
    std::uint64_t step = 0;
    std::uint64_t hash = 0;
    std::uint32_t bodies = 0;
    // The end of the file is accepted only at this field; in the three that follow it means a cut
    // record.
    if (!Read(File, world)) {
      if (std::feof(File)) {
        break;
      }
      error = "cannot read the recording";
      return false;
    }
    if (!Read(File, step) || !Read(File, hash) || !Read(File, bodies)) {
      error = "the recording is cut short";
      return false;
    }
    // Each world's steps must run 1, 2, 3 without a gap, because Hash and Matrices use step - 1 as
    // an index. The worlds themselves may interleave in any order.
    if (world >= Index.size() || step != Index[world].size() + 1 ||
        bodies != RecordedWorlds[world].Bodies.size()) {
      error = "the recording is damaged (a record out of order or of the wrong size)";
      return false;
    }
    const long offset = std::ftell(File);
    if (std::fseek(File, static_cast<long>(bodies) * 128, SEEK_CUR) != 0) {
      error = "the recording is cut short";
      return false;
    }
    Index[world].push_back({hash, offset, bodies});
  }
  // A seek past the end succeeds: check that the last record is whole.
  const long end = std::ftell(File);
  std::fseek(File, 0, SEEK_END);
  // If the last record's two matrices start at offset 1000, the position is now 1256, and a file
  // of 1100 bytes ends before it.
  if (std::ftell(File) < end) {
    error = "the recording is cut short";
    return false;
  }
  return true;
}

// Moves the file's position although it is const, so threads sharing the reader need a lock around
// it. The arguments are not checked: step must lie between 1 and StepCount(world).
std::vector<double> TRecordingReader::Matrices(std::size_t world, std::uint64_t step) const {
  const TEntry& entry = Index[world][step - 1];
  std::vector<double> matrices(std::size_t{entry.Bodies} * 16);
  if (std::fseek(File, entry.Offset, SEEK_SET) != 0 ||
      std::fread(matrices.data(), sizeof(double), matrices.size(), File) != matrices.size()) {
    return {};
  }
  return matrices;
}

} // namespace cli
