/*
 * Copies a name into a new buffer before releasing the old one, so text may point into the name
 * itself.
 */
#include "util/WideName.h"

#include <algorithm>
#include <string>

std::size_t WideName::Assign(const char16_t* text) {
  if (text == nullptr) {
    Free();
    return 0;
  }
  const std::size_t length = std::char_traits<char16_t>::length(text);
  auto copy = std::make_unique<char16_t[]>(length + 1);
  std::copy_n(text, length + 1, copy.get());
  Text = std::move(copy);
  Length = length;
  return length + 1;
}
