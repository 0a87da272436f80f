// The bytes of a PNG after its head, from a memory image or from an open file: the one source
// under the chunk stream and the information scan.
//
// Positions are 64-bit so that no position formed by a chunk walk (a chunk's start plus a
// length of up to 2^31 - 1 plus 12) can wrap around.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace tavik {

struct ByteSource {
  platform::FileHandle file;  // file input: the open file; memory input: kInvalidFile
  const std::uint8_t* base;   // memory input: the first byte after the PNG head
  std::int64_t size;          // memory input: the bytes from `base` to the end of the image
  std::int64_t position;      // memory input: the offset of the next byte from `base`; may lie
                              // beyond the end after a seek, never before the start
};

// A source over `size` bytes at `memory`, at position 0; or, when `memory` is null, over `file`
// at the file's current position.
ByteSource MakeByteSource(const std::uint8_t* memory, std::int64_t size, platform::FileHandle file);

inline bool IsFileInput(const ByteSource& source) { return source.file != platform::kInvalidFile; }

// Memory input: the byte at the position and the bytes from there to the end (0 at or beyond
// it).
inline const std::uint8_t* MemoryCursor(const ByteSource& source) { return source.base + source.position; }
inline std::int64_t MemoryBytesLeft(const ByteSource& source) {
  return source.position < source.size ? source.size - source.position : 0;
}

// Copies up to `count` bytes from the current position into `buffer` and moves past them.
// Returns the bytes delivered: fewer than `count` at the end of the input, 0 when the position
// is at or beyond the end or the file read fails.
std::uint32_t SourceRead(ByteSource& source, void* buffer, std::uint32_t count);
// True when SourceRead delivered all `count` bytes.
bool SourceReadExactly(ByteSource& source, void* buffer, std::uint32_t count);

// Moves the position by `distance` from the start, the current position or the end. Memory
// input: any position at or after the start is taken, also beyond the end; a position before
// the start (or one that cannot be represented) is refused with -1 and leaves the position as it
// was. File input: what the system's file positioning returns. Returns the new position from
// the start, or -1.
std::int64_t SourceSeek(ByteSource& source, std::int64_t distance, platform::SeekFrom method);

// The current position from the start (file input: the file's position; -1 when it cannot be
// learnt).
std::int64_t SourcePosition(ByteSource& source);

// The bytes from the current position to the end of the input (0 at or beyond the end, and for
// a file whose size cannot be learnt).
std::uint64_t SourceBytesLeft(ByteSource& source);

// Spare bytes behind the data of a block that SourceTake reads from a file.
inline constexpr std::uint32_t kTakeSpareBytes = 32;

// `count` bytes of input from the current position, moving past them; null when the input does
// not hold that many. Memory input: a pointer into the image itself; when it fails, the position
// moves to the end. File input: a new heap block of count + kTakeSpareBytes bytes whose first
// `count` bytes were read from the file, which the caller returns with SourceGiveBack. The
// file's size is checked first, so a count beyond it allocates nothing; null also when the block
// cannot be allocated or the read delivers fewer than `count` bytes.
const std::uint8_t* SourceTake(ByteSource& source, std::uint32_t count);

// Returns what SourceTake took: releases the heap block of file input; nothing for memory input
// or null.
void SourceGiveBack(const ByteSource& source, const std::uint8_t* taken);

}  // namespace tavik
