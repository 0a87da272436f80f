/*
 * Offers one set of read, seek and take operations over a memory image or an open file, chosen on
 * each call by whether the reader holds a valid file handle. Memory input keeps its place in
 * reader.position, while file input leaves that field alone and relies on the file's own pointer.
 * Taken bytes go back through the reader they came from, because only its kind tells a heap block
 * from a pointer into the image.
 */
#include "png/info_scan_reader.h"

#include <cstddef>
#include <limits>

#include "plugin/helpers.h"

namespace tavik {
namespace {

bool IsFileInput(const ScanReader& reader) { return reader.file != platform::kInvalidFile; }

std::uint64_t MemoryBytesLeft(const ScanReader& reader) {
  // Compared before subtracting, since a seek may leave the position past the end: size 100 and
  // position 112 would otherwise give -12, a huge unsigned count.
  return reader.position < reader.size ? static_cast<std::uint64_t>(reader.size - reader.position)
                                       : 0;
}

const std::uint8_t* TakeFromMemory(ScanReader& reader, std::uint32_t count) {
  if (MemoryBytesLeft(reader) < count) {
    // This also pulls a position beyond the end back to it.
    reader.position = reader.size;
    return nullptr;
  }
  const std::uint8_t* taken = reader.base + reader.position;
  reader.position += count;
  return taken;
}

const std::uint8_t* TakeFromFile(ScanReader& reader, std::uint32_t count) {
  // The sum is formed in 64 bits because a 32-bit size_t would wrap: 0xFFFFFFF0 + 32 would become
  // a request for 16 bytes.
  if (platform::BytesLeftInFile(reader.file) < count ||
      std::uint64_t{count} + kTakeSpareBytes > std::numeric_limits<std::size_t>::max()) {
    return nullptr;
  }
  auto* block = static_cast<std::uint8_t*>(HeapAllocate(std::size_t{count} + kTakeSpareBytes));
  if (block == nullptr) return nullptr;
  // After a short read the block is released, but the file's position is not put back.
  if (ScanRead(reader, block, count) != count) {
    HeapRelease(block);
    return nullptr;
  }
  return block;
}

}  // namespace

ScanReader MakeScanReader(const std::uint8_t* memory, std::int32_t size, platform::FileHandle file) {
  // With no memory and an invalid handle, the reader behaves as memory input of size 0.
  if (memory == nullptr) return ScanReader{file, nullptr, 0, 0};
  return ScanReader{platform::kInvalidFile, memory, size < 0 ? 0 : size, 0};
}

std::uint32_t ScanRead(ScanReader& reader, void* buffer, std::uint32_t count) {
  if (IsFileInput(reader)) {
    std::uint32_t delivered = 0;
    return platform::ReadFromFile(reader.file, buffer, count, &delivered) ? delivered : 0;
  }
  const std::uint64_t left = MemoryBytesLeft(reader);
  const std::uint32_t delivered = left < count ? static_cast<std::uint32_t>(left) : count;
  // Leaves before any pointer is formed from a null base or a position past the end.
  if (delivered == 0) return 0;
  CopyBytes(buffer, reader.base + reader.position, delivered);
  reader.position += delivered;
  return delivered;
}

std::int64_t ScanSeek(ScanReader& reader, std::int64_t distance, platform::SeekFrom method) {
  if (IsFileInput(reader)) return platform::SeekFile(reader.file, distance, method);
  std::int64_t origin;
  switch (method) {
    case platform::SeekFrom::kStart: origin = 0; break;
    case platform::SeekFrom::kCurrent: origin = reader.position; break;
    case platform::SeekFrom::kEnd: origin = reader.size; break;
    default: return -1;
  }
  // origin lies in [0, 2^63): the sum is representable unless distance is near the top.
  if (distance > std::numeric_limits<std::int64_t>::max() - origin || origin + distance < 0) {
    // The upper bound is tested first, so origin + distance is never computed when it would
    // overflow.
    return -1;
  }
  reader.position = origin + distance;
  return reader.position;
}

std::int64_t ScanPosition(ScanReader& reader) {
  return IsFileInput(reader) ? platform::SeekFile(reader.file, 0, platform::SeekFrom::kCurrent)
                             : reader.position;
}

std::uint64_t ScanBytesLeft(ScanReader& reader) {
  return IsFileInput(reader) ? platform::BytesLeftInFile(reader.file) : MemoryBytesLeft(reader);
}

const std::uint8_t* ScanTake(ScanReader& reader, std::uint32_t count) {
  return IsFileInput(reader) ? TakeFromFile(reader, count) : TakeFromMemory(reader, count);
}

void ScanGiveBack(const ScanReader& reader, const std::uint8_t* taken) {
  if (IsFileInput(reader)) HeapRelease(const_cast<std::uint8_t*>(taken));
}

}  // namespace tavik
