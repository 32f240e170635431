// Conversions between UTF-8 and the UTF-16 text of names and feedback messages.
#include "util/Utf16Text.h"

#include <exception>

std::u16string WidenMessage(const char* message) {
  std::u16string out;
  if (message == nullptr) {
    return out;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(message);
  while (*p != 0) {
    char32_t cp = 0;
    int extra = 0;
    // The smallest code point this sequence length may encode; a lower result is an overlong form,
    // such as C0 80 for zero.
    char32_t min = 0;
    if (*p < 0x80) {
      cp = *p;
    } else if ((*p & 0xE0) == 0xC0) {
      cp = *p & 0x1F, extra = 1, min = 0x80;
    } else if ((*p & 0xF0) == 0xE0) {
      cp = *p & 0x0F, extra = 2, min = 0x800;
    } else if ((*p & 0xF8) == 0xF0) {
      cp = *p & 0x07, extra = 3, min = 0x10000;
    } else {
      // A stray continuation byte or an impossible lead byte (F8 and up) is replaced alone, and
      // decoding resumes at the next byte.
      out.push_back(u'\uFFFD');
      ++p;
      continue;
    }
    ++p;
    int taken = 0;
    // The terminating zero is no continuation byte, so a truncated sequence stops here without
    // reading past the end. The byte that broke the sequence is not consumed and is decoded
    // afresh.
    while (taken < extra && (*p & 0xC0) == 0x80) {
      cp = (cp << 6) | (*p & 0x3F);
      ++p;
      ++taken;
    }
    if (taken < extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(u'\uFFFD');
    } else if (cp >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: its upper bits give D83D, its low ten DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string NarrowMessage(const char16_t* text) {
  std::string out;
  for (const char16_t* p = text; p != nullptr && *p != 0; ++p) {
    char32_t cp = *p;
    // Reading p[1] stays within the text: *p is not zero, so p[1] is at worst the terminator,
    // which fails the range test.
    if (cp >= 0xD800 && cp < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD; // an unpaired surrogate has no UTF-8 form
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::u16string CurrentErrorText() {
  try {
    // Rethrowing the exception in flight lets the handlers below sort it by type; with none in
    // flight this would end in std::terminate.
    throw;
  } catch (const std::exception& error) {
    return WidenMessage(error.what());
  } catch (...) {
    return u"unknown exception";
  }
}
