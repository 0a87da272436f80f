// Memory and string helpers used throughout the plug-in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavik {

// A block from the module heap, not zeroed, or null.
void* HeapAllocate(std::size_t bytes);
// A zero-filled block of count * size bytes, or null (also when the product overflows).
void* HeapAllocateZeroed(std::size_t count, std::size_t size);
// Returns a block to the module heap; null is ignored.
void HeapRelease(void* block);

// Non-overlapping copy; returns the destination. Counts of 8 or more align the destination to
// 4 bytes, copy whole words, then the rest.
void* CopyBytes(void* destination, const void* source, std::size_t count);
void ZeroBytes(void* destination, std::size_t count);
// Copies the NUL-terminated string with its terminator; returns the destination.
char* CopyString(char* destination, const char* source);
// Bounded copy for GetPluginInfo: see the function for the exact rule. Returns the characters
// copied, the NUL not counted.
std::int32_t CopyInfoText(char* destination, const char* source, std::int32_t length);

// zlib allocation hooks over the module heap (zero-filled blocks).
void* ZlibAllocate(void* opaque, unsigned items, unsigned size);
void ZlibRelease(void* opaque, void* block);

}  // namespace tavik
