// The string helpers of the host interface.
#pragma once

#include <cstdint>

namespace tavik {

// Copies the NUL-terminated string with its terminator; returns the destination.
char* CopyString(char* destination, const char* source);
// Bounded copy for GetPluginInfo: see the function for the exact rule. Returns the characters
// copied, the NUL not counted.
std::int32_t CopyInfoText(char* destination, const char* source, std::int32_t length);

}  // namespace tavik
