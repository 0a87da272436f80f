// UTF-16 names, as the Windows wide API takes them, and the UTF-8 names of the native system.
#pragma once

#include <string>

namespace tavik::platform::posix {

// Appends the UTF-8 form of a NUL-terminated UTF-16 name to `utf8`; false for a lone surrogate.
bool Utf16ToUtf8(const char16_t* name, std::string& utf8);
// Appends the UTF-16 form of a UTF-8 name to `utf16`; false for bytes that are not UTF-8
// (a stray or missing continuation byte, an over-long form, a surrogate, beyond U+10FFFF).
bool Utf8ToUtf16(const std::string& name, std::u16string& utf16);

}  // namespace tavik::platform::posix
