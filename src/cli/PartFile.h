// Files that appear only when complete: each is written as "<path>.part" and renamed to its
// path once it is whole; a run that ends before that leaves nothing behind.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <utility>

namespace cli {

// A file written as "<path>.part" and renamed to its path by Commit. Open checks the path
// first; the .part file it makes is removed again unless committed, and is listed for a second
// interrupt meanwhile (see cli/Interrupts.h).
class TPartFile {
public:
  explicit TPartFile(std::string finalPath) : Path(std::move(finalPath)), Part(Path + ".part") {}
  ~TPartFile();
  TPartFile(const TPartFile&) = delete;
  TPartFile& operator=(const TPartFile&) = delete;

  // Makes the .part file once the path is known to take the file: not a folder nor anything
  // but a regular file, writable if it exists, else in a folder that exists. False with the
  // reason in error ("cannot write "PATH": Is a directory").
  bool Open(std::string& error);
  std::FILE* Stream() const { return File; }
  // Closes the .part file, writing what is buffered; false with errno set when that failed.
  bool Close();
  // Renames the closed .part file to the path; false with errno set when that failed.
  bool Commit();
  // Removes the committed file again (a later file of the run could not be committed).
  void Withdraw();

private:
  std::string Path;
  std::string Part;
  std::FILE* File = nullptr;
  bool Made = false; // the .part file is this run's
  bool Committed = false;
  int Listed = -1; // the place in the interrupt's list of .part paths
};

// Commits the closed files in their order (null ones skipped). When one cannot be renamed,
// those committed before it are withdrawn: none of the files is left. Returns that file, with
// errno as its rename left it, or nullptr when every file was committed.
TPartFile* CommitAll(std::span<TPartFile* const> files);

} // namespace cli
