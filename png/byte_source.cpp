/*
 * Gives the PNG code one way to read, seek and take bytes, whether the picture is a memory image
 * or an open file. Each call branches on IsFileInput: file input relies on the system's file
 * position, memory input on the source's own `position`. SourceTake lends a pointer into the image
 * or a fresh heap block, so each successful take should be paired with SourceGiveBack, which
 * releases only the block.
 */
#include "png/byte_source.h"

#include <cstddef>
#include <cstring>
#include <limits>

#include "core/memory.h"

namespace tavik {
namespace {

const std::uint8_t* TakeFromMemory(ByteSource& source, std::uint32_t count) {
  if (MemoryBytesLeft(source) < count) {
    // A take that is too long uses up the image, so later reads find nothing rather than resuming
    // in the middle of the missing data.
    source.position = source.size;
    return nullptr;
  }
  const std::uint8_t* taken = MemoryCursor(source);
  source.position += count;
  return taken;
}

const std::uint8_t* TakeFromFile(ByteSource& source, std::uint32_t count) {
  // Comparing with the bytes left first keeps a false length in the file from causing a huge
  // allocation. The 64-bit sum matters where size_t has 32 bits: a count near 2^32 plus the spare
  // bytes would wrap to a tiny block.
  if (platform::BytesLeftInFile(source.file) < count ||
      std::uint64_t{count} + kTakeSpareBytes > std::numeric_limits<std::size_t>::max()) {
    return nullptr;
  }
  auto* block = static_cast<std::uint8_t*>(HeapAllocate(std::size_t{count} + kTakeSpareBytes));
  if (block == nullptr) return nullptr;
  // Only `count` bytes are read; the spare bytes behind them hold no file data.
  if (!SourceReadExactly(source, block, count)) {
    HeapRelease(block);
    return nullptr;
  }
  return block;
}

}  // namespace

ByteSource MakeByteSource(const std::uint8_t* memory, std::int64_t size, platform::FileHandle file) {
  if (memory == nullptr) return ByteSource{file, nullptr, 0, 0};
  return ByteSource{platform::kInvalidFile, memory, size < 0 ? 0 : size, 0};
}

std::uint32_t SourceRead(ByteSource& source, void* buffer, std::uint32_t count) {
  if (IsFileInput(source)) {
    std::uint32_t delivered = 0;
    // A failed read counts as 0 bytes, so callers see errors and the end of the file alike.
    return platform::ReadFromFile(source.file, buffer, count, &delivered) ? delivered : 0;
  }
  const std::int64_t left = MemoryBytesLeft(source);
  // The comparison is made in 64 bits, so images over 4 GB are not cut short by the cast.
  const std::uint32_t delivered = left < count ? static_cast<std::uint32_t>(left) : count;
  if (delivered == 0) return 0;
  std::memcpy(buffer, MemoryCursor(source), delivered);
  source.position += delivered;
  return delivered;
}

bool SourceReadExactly(ByteSource& source, void* buffer, std::uint32_t count) {
  return SourceRead(source, buffer, count) == count;
}

std::int64_t SourceSeek(ByteSource& source, std::int64_t distance, platform::SeekFrom method) {
  if (IsFileInput(source)) return platform::SeekFile(source.file, distance, method);
  std::int64_t origin;
  switch (method) {
    case platform::SeekFrom::kStart: origin = 0; break;
    case platform::SeekFrom::kCurrent: origin = source.position; break;
    case platform::SeekFrom::kEnd: origin = source.size; break;
    default: return -1;
  }
  // origin lies in [0, 2^63): the sum is representable unless distance is near the top.
  if (distance > std::numeric_limits<std::int64_t>::max() - origin || origin + distance < 0) {
    // The overflow test runs before the addition. From position 10, a distance of -10 is accepted
    // and gives 0, while -11 is refused and leaves the position alone.
    return -1;
  }
  // A position beyond the end is accepted here; only targets before the start are refused.
  source.position = origin + distance;
  return source.position;
}

std::int64_t SourcePosition(ByteSource& source) {
  return IsFileInput(source) ? platform::SeekFile(source.file, 0, platform::SeekFrom::kCurrent)
                             : source.position;
}

std::uint64_t SourceBytesLeft(ByteSource& source) {
  return IsFileInput(source) ? platform::BytesLeftInFile(source.file)
                             : static_cast<std::uint64_t>(MemoryBytesLeft(source));
}

const std::uint8_t* SourceTake(ByteSource& source, std::uint32_t count) {
  return IsFileInput(source) ? TakeFromFile(source, count) : TakeFromMemory(source, count);
}

void SourceGiveBack(const ByteSource& source, const std::uint8_t* taken) {
  // Memory input lent a pointer into the host's image, which is not ours to free.
  if (IsFileInput(source)) HeapRelease(const_cast<std::uint8_t*>(taken));
}

}  // namespace tavik
