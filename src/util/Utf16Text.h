// Conversions between UTF-8 (as std::exception::what() and the log give it) and the UTF-16 text
// of names and feedback messages.
#pragma once

#include <string>

// An error's message (UTF-8, as std::exception::what() gives it) as UTF-16. Malformed
// sequences become U+FFFD.
std::u16string WidenMessage(const char* message);

// UTF-16 text (NUL-terminated; nil gives the empty text) as UTF-8. An unpaired surrogate
// becomes U+FFFD.
std::string NarrowMessage(const char16_t* text);

// The text of the exception being handled: what() of a std::exception (widened as above), else
// "unknown exception". Call it only inside a handler.
std::u16string CurrentErrorText();
