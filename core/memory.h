// Work memory: blocks from the module heap, which never outlive the request that took them.
#pragma once

#include <cstddef>

namespace tavik {

// A block from the module heap, not zeroed, or null.
void* HeapAllocate(std::size_t bytes);
// A zero-filled block of count * size bytes, or null (also when the product overflows).
void* HeapAllocateZeroed(std::size_t count, std::size_t size);
// Returns a block to the module heap; null is ignored.
void HeapRelease(void* block);

}  // namespace tavik
