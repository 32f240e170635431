/*
 * Keeps output files all-or-nothing. The order is Open, writing through the stream, Close, then
 * Commit; wherever a run stops, the destructor clears up, with Made and Committed telling it
 * whether a .part file is left. CommitAll extends this to several files by withdrawing those
 * already renamed.
 */
#include "cli/PartFile.h"

#include "cli/Interrupts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace cli {

TPartFile::~TPartFile() {
  Close();
  if (Made && !Committed) {
    std::remove(Part.c_str());
  }
  UnlistPart(Listed); // after the removal: a second signal before it removes the file itself
}

bool TPartFile::Open(std::string& error) {
  const auto refuse = [&](const std::string& name, const char* why) {
    error = "cannot write \"" + name + "\": " + why;
    return false;
  };
  struct stat info {};
  if (Path.back() == '/') {
    return refuse(Path, std::strerror(EISDIR));
  }
  if (stat(Path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      return refuse(Path, std::strerror(EISDIR));
    }
    if (!S_ISREG(info.st_mode)) {
      return refuse(Path, "not a regular file");
    }
    if (access(Path.c_str(), W_OK) != 0) {
      return refuse(Path, std::strerror(errno));
    }
  } else if (errno != ENOENT) {
    return refuse(Path, std::strerror(errno));
  } else {
    // A bare name such as "out.csv" has an empty parent, which stands for the current folder.
    const std::string folder = std::filesystem::path(Path).parent_path().string();
    if (stat(folder.empty() ? "." : folder.c_str(), &info) != 0) {
      return refuse(Path, std::strerror(errno));
    }
  }
  // Listed before the file is made, so that a second signal cannot find it existing but unlisted.
  Listed = ListPart(Part);
  File = std::fopen(Part.c_str(), "w+b");
  if (File == nullptr) {
    const int why = errno;
    UnlistPart(Listed);
    Listed = -1;
    return refuse(why == EISDIR ? Part : Path, std::strerror(why));
  }
  Made = true;
  return true;
}

bool TPartFile::Close() {
  if (File == nullptr) {
    return true;
  }
  const bool closed = std::fclose(File) == 0;
  File = nullptr;
  return closed;
}

bool TPartFile::Commit() {
  if (std::rename(Part.c_str(), Path.c_str()) != 0) {
    return false;
  }
  Committed = true;
  UnlistPart(Listed);
  Listed = -1;
  return true;
}

void TPartFile::Withdraw() {
  if (Committed) {
    std::remove(Path.c_str());
    Committed = false;
    // The rename took the .part file away, so the destructor has nothing to remove.
    Made = false;
  }
}

TPartFile* CommitAll(std::span<TPartFile* const> files) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i] == nullptr || files[i]->Commit()) {
      continue;
    }
    // Withdrawing removes files, which may overwrite the errno the caller is to see.
    const int why = errno;
    for (std::size_t j = 0; j < i; ++j) {
      if (files[j] != nullptr) {
        files[j]->Withdraw();
      }
    }
    errno = why;
    return files[i];
  }
  return nullptr;
}

} // namespace cli
