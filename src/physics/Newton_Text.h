// Text helpers of the physics framework: name matching without regard to letter case; the
// conversions between UTF-8 and the framework's UTF-16 feedback text come with it (util).
#pragma once

#include "util/Utf16Text.h"

#include <string>
#include <string_view>

// The simple Unicode lower-case mapping of one UTF-16 code unit (letters of the Basic
// Multilingual Plane: Latin, Greek, Cyrillic, Armenian, Georgian, Cherokee, Glagolitic,
// Coptic, full-width Latin and the like). Surrogates and every other unit map to themselves.
char16_t LowerCaseUnit(char16_t unit);

// True when both names are equal after lower-casing each code unit. A nil name counts as
// the empty name. Allocates nothing.
bool SameName(const char16_t* a, const char16_t* b);
bool SameName(std::u16string_view a, std::u16string_view b);

// The view of a NUL-terminated name, empty for nil.
std::u16string_view NameView(const char16_t* name);

// The name in double quotes, as messages show names.
std::u16string Quoted(std::u16string_view name);
