/*
 * Thin layer over the platform heap; only the counted form checks its size first.
 */
#include "core/memory.h"

#include <limits>

#include "platform/platform.h"

namespace tavik {

void* HeapAllocate(std::size_t bytes) { return platform::AllocateHeap(bytes, false); }

void* HeapAllocateZeroed(std::size_t count, std::size_t size) {
  // Dividing cannot wrap; with 32-bit sizes, 65536 * 65536 would become 0.
  if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
  return platform::AllocateHeap(count * size, true);
}

void HeapRelease(void* block) { platform::ReleaseHeap(block); }

}  // namespace tavik
