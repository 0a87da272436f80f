// The string helpers of the host interface.
#pragma once

#include <cstdint>

namespace tavik {

// Copies the NUL-terminated ASCII string with its terminator, widening it unit by unit for a
// UTF-16 destination; returns the destination.
template <class Char>
Char* CopyString(Char* destination, const char* source) {
  Char* out = destination;
  while ((*out++ = static_cast<Char>(static_cast<unsigned char>(*source++))) != Char{0}) {
  }
  return destination;
}
// Bounded copy for GetPluginInfo and GetPluginInfoW (ASCII texts widen to UTF-16 unit by unit):
// at most `length` - 1 characters and a NUL, nothing when `length` is not positive or
// `destination` is null; a null source copies the empty text. Returns the characters copied,
// the NUL not counted.
template <class Char>
std::int32_t CopyInfoText(Char* destination, const char* source, std::int32_t length) {
  if (destination == nullptr || length <= 0) return 0;
  std::int32_t copied = 0;
  if (source != nullptr) {
    for (; copied < length - 1 && source[copied] != '\0'; ++copied) {
      destination[copied] = static_cast<Char>(static_cast<unsigned char>(source[copied]));
    }
  }
  destination[copied] = Char{0};
  return copied;
}

}  // namespace tavik
