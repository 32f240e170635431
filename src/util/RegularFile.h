// Reading a whole file that a user or an input names, without ever blocking or reading for ever:
// only a regular file is read, up to a size limit. A directory, a device (/dev/zero never ends)
// or a pipe (which blocks until someone writes) is refused before it is opened, and the file is
// opened without waiting and checked again, in case it was replaced in between.
#pragma once

#include <cstdint>
#include <string>

namespace util {

// The whole text of the file at `path` into `text`; false with `reason` saying why not (the
// system's message, "not a regular file", or "larger than N MiB" for maxBytes of N MiB).
bool ReadRegularFile(const std::string& path, std::int64_t maxBytes, std::string& text,
                     std::string& reason);

} // namespace util
