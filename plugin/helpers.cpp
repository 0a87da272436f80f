#include "plugin/helpers.h"

#include <cstring>
#include <limits>
#include <type_traits>

#include <zlib.h>

#include "platform/platform.h"

namespace tavik {

void* HeapAllocate(std::size_t bytes) { return platform::AllocateHeap(bytes, false); }

void* HeapAllocateZeroed(std::size_t count, std::size_t size) {
  if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
  return platform::AllocateHeap(count * size, true);
}

void HeapRelease(void* block) { platform::ReleaseHeap(block); }

namespace {

// Below this count the word loop would cover at most one word after aligning, so single bytes
// do the whole job. From 8 on, at most 3 bytes align the destination and at least one whole
// word follows.
constexpr std::size_t kWordLoopMinimum = 8;
constexpr std::size_t kWordBytes = sizeof(std::uint32_t);
static_assert(kWordLoopMinimum >= (kWordBytes - 1) + kWordBytes);

// The bytes stored by StoreAligned: taken from a source block, or zeros.
struct BytesFrom {
  const std::uint8_t* source;
  std::uint8_t Byte(std::size_t i) const { return source[i]; }
  std::uint32_t Word(std::size_t i) const {
    std::uint32_t word;  // the source need not be aligned
    std::memcpy(&word, source + i, kWordBytes);
    return word;
  }
};
struct Zeros {
  std::uint8_t Byte(std::size_t) const { return 0; }
  std::uint32_t Word(std::size_t) const { return 0; }
};

// Stores `count` bytes at `destination`: single bytes until the destination is word-aligned,
// then whole words (aligned stores), then the last 0 to 3 bytes. Short counts go bytewise.
template <typename Bytes>
void StoreAligned(std::uint8_t* destination, std::size_t count, Bytes from) {
  std::size_t i = 0;
  if (count >= kWordLoopMinimum) {
    for (; reinterpret_cast<std::uintptr_t>(destination + i) % kWordBytes != 0; ++i) {
      destination[i] = from.Byte(i);
    }
    for (; count - i >= kWordBytes; i += kWordBytes) {
      const std::uint32_t word = from.Word(i);
      std::memcpy(destination + i, &word, kWordBytes);
    }
  }
  for (; i < count; ++i) destination[i] = from.Byte(i);
}

}  // namespace

void* CopyBytes(void* destination, const void* source, std::size_t count) {
  StoreAligned(static_cast<std::uint8_t*>(destination), count,
               BytesFrom{static_cast<const std::uint8_t*>(source)});
  return destination;
}

void ZeroBytes(void* destination, std::size_t count) {
  StoreAligned(static_cast<std::uint8_t*>(destination), count, Zeros{});
}

char* CopyString(char* destination, const char* source) {
  char* out = destination;
  while ((*out++ = *source++) != '\0') {
  }
  return destination;
}

std::int32_t CopyInfoText(char* destination, const char* source, std::int32_t length) {
  if (destination == nullptr || length <= 0) return 0;
  std::int32_t copied = 0;
  if (source != nullptr) {
    for (; copied < length - 1 && source[copied] != '\0'; ++copied) {
      destination[copied] = source[copied];
    }
  }
  destination[copied] = '\0';
  return copied;
}

// The hooks go into z_stream's zalloc and zfree as they are.
static_assert(std::is_same_v<decltype(&ZlibAllocate), alloc_func>);
static_assert(std::is_same_v<decltype(&ZlibRelease), free_func>);
#if defined(_WIN32) && defined(__i386__)
// The record size the decoders hand to inflateInit_ on the plug-in's target.
static_assert(sizeof(z_stream) == 56);
#endif

void* ZlibAllocate(void* /*opaque*/, unsigned items, unsigned size) {
  return HeapAllocateZeroed(items, size);
}

void ZlibRelease(void* /*opaque*/, void* block) { HeapRelease(block); }

}  // namespace tavik
