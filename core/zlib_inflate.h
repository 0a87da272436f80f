// zlib as the plug-in uses it: every inflate stream takes its memory from the module heap and
// is started with the same version text and record size.
#pragma once

#include <zlib.h>

namespace tavik {

// The version text inflateInit_ is given: zlib checks only its major version, so any zlib 1.x
// accepts it.
inline constexpr char kZlibVersionText[] = "1.1.3";

// zlib's allocation hooks over the module heap (zero-filled blocks).
void* ZlibAllocate(void* opaque, unsigned items, unsigned size);
void ZlibRelease(void* opaque, void* block);

// Points the stream's zalloc and zfree at the hooks above, with a null opaque.
void UseModuleHeap(z_stream& stream);

// inflateInit_ with kZlibVersionText and the stream record's size; a fuzzing build then
// switches off the Adler-32 check (core/checksums.h). Returns inflateInit_'s status.
int StartInflateStream(z_stream& stream);

}  // namespace tavik
