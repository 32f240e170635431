// An owned UTF-16 name. A nil name (no name at all) and an empty name are different.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

class WideName {
public:
  WideName() = default;
  explicit WideName(const char16_t* text) { Assign(text); }
  WideName(const WideName& other) { Assign(other.c_str()); }
  WideName& operator=(const WideName& other) {
    if (this != &other) {
      Assign(other.c_str());
    }
    return *this;
  }
  WideName(WideName&&) noexcept = default;
  WideName& operator=(WideName&&) noexcept = default;

  // Replaces the name with a copy of text; returns the code units copied, terminator
  // included. A nil text leaves the name nil and returns 0.
  std::size_t Assign(const char16_t* text);
  void Free() {
    Text.reset();
    Length = 0;
  }

  bool IsNil() const { return Text == nullptr; }
  // The NUL-terminated text, or nullptr for a nil name.
  const char16_t* c_str() const { return Text.get(); }
  std::u16string_view view() const {
    return Text ? std::u16string_view(Text.get(), Length) : std::u16string_view();
  }

private:
  std::unique_ptr<char16_t[]> Text;
  std::size_t Length = 0; // code units without the terminator
};

// The free-function forms used throughout the framework.
inline std::size_t AssignWideName(const char16_t* text, WideName& target) {
  return target.Assign(text);
}
inline void FreeWideName(WideName& target) {
  target.Free();
}
