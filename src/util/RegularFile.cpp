/*
 * Loads a file into a string after its type and size have passed the same check twice, by path
 * before opening and then on the open descriptor. The read loop still counts the bytes it
 * receives, since a file can grow after its size was taken. Each failure sets a reason and leaves
 * the text empty.
 */
#include "util/RegularFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace util {

namespace {

// Closes a file descriptor on every path.
struct TDescriptor {
  int Fd = -1;
  ~TDescriptor() {
    if (Fd >= 0) {
      ::close(Fd);
    }
  }
};

bool Readable(const struct stat& info, std::int64_t maxBytes, std::string& reason) {
  if (S_ISDIR(info.st_mode)) {
    reason = std::strerror(EISDIR);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    reason = "not a regular file";
    return false;
  }
  if (info.st_size > maxBytes) {
    reason = "larger than " + std::to_string(maxBytes >> 20) + " MiB";
    return false;
  }
  return true;
}

} // namespace

bool ReadRegularFile(const std::string& path, std::int64_t maxBytes, std::string& text,
                     std::string& reason) {
  text.clear();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  if (!Readable(info, maxBytes, reason)) {
    return false;
  }
  // O_NOCTTY keeps a terminal swapped in after the first check from becoming the process's
  // controlling terminal.
  const TDescriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  // When open fails, the short circuit skips fstat, so errno is still the one open set.
  if (file.Fd < 0 || ::fstat(file.Fd, &info) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  if (!Readable(info, maxBytes, reason)) {
    return false;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.Fd, buffer, sizeof buffer);
    // A signal interrupted the read before it delivered data; nothing is lost by trying again.
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      reason = std::strerror(errno);
      text.clear();
      return false;
    }
    if (got == 0) {
      return true;
    }
    // Tested before appending, so the text never grows past maxBytes.
    if (static_cast<std::int64_t>(text.size()) + got > maxBytes) {
      reason = "larger than " + std::to_string(maxBytes >> 20) + " MiB";
      text.clear();
      return false;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

} // namespace util
