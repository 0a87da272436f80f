#include "core/zlib_inflate.h"

#include <type_traits>

#include "core/checksums.h"
#include "core/memory.h"

namespace tavik {

// The hooks go into z_stream's zalloc and zfree as they are.
static_assert(std::is_same_v<decltype(&ZlibAllocate), alloc_func>);
static_assert(std::is_same_v<decltype(&ZlibRelease), free_func>);
#if defined(_WIN32) && defined(__i386__)
// The record size the plug-in hands to inflateInit_ on its 32-bit target.
static_assert(sizeof(z_stream) == 56);
#endif

void* ZlibAllocate(void* /*opaque*/, unsigned items, unsigned size) {
  return HeapAllocateZeroed(items, size);
}

void ZlibRelease(void* /*opaque*/, void* block) { HeapRelease(block); }

void UseModuleHeap(z_stream& stream) {
  stream.zalloc = ZlibAllocate;
  stream.zfree = ZlibRelease;
  stream.opaque = nullptr;
}

int StartInflateStream(z_stream& stream) {
  const int status = inflateInit_(&stream, kZlibVersionText, static_cast<int>(sizeof(z_stream)));
  if (status == Z_OK && !kChecksumsVerified) inflateValidate(&stream, 0);
  return status;
}

}  // namespace tavik
