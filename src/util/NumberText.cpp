/*
 * Formats a double through std::to_chars, whose output does not depend on the locale.
 */
#include "util/NumberText.h"

#include <array>
#include <charconv>

std::string NumberText(double value) {
  std::array<char, 64> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), result.ptr);
}
