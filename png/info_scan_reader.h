// The reader of the picture information scan: the same few operations over a memory image of
// the PNG and over an open file.
//
// Positions are 64-bit so that no position formed by the scan (a chunk's start plus a length
// of up to 2^31 - 1 plus 12) can wrap around.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace tavik {

struct ScanReader {
  platform::FileHandle file;  // file input: the open file; memory input: kInvalidFile
  const std::uint8_t* base;   // memory input: the first byte after the PNG head
  std::int32_t size;          // memory input: the bytes from `base` to the end of the image
  std::int64_t position;      // memory input: the offset of the next byte from `base`; may lie
                              // beyond the end after a seek, never before the start
};

// A reader over `size` bytes at `memory`, at position 0; or, when `memory` is null, over `file`
// at the file's current position.
ScanReader MakeScanReader(const std::uint8_t* memory, std::int32_t size, platform::FileHandle file);

// Copies up to `count` bytes from the current position into `buffer` and moves past them.
// Returns the bytes delivered: fewer than `count` at the end of the input, 0 when the position
// is at or beyond the end or the file read fails.
std::uint32_t ScanRead(ScanReader& reader, void* buffer, std::uint32_t count);

// Moves the position by `distance` from the start, the current position or the end. Memory
// input: any position at or after the start is taken, also beyond the end; a position before
// the start (or one that cannot be represented) is refused with -1 and leaves the position as it
// was. File input: what the system's file positioning returns. Returns the new position from
// the start, or -1.
std::int64_t ScanSeek(ScanReader& reader, std::int64_t distance, platform::SeekFrom method);

// The current position from the start (file input: the file's position; -1 when it cannot be
// learnt).
std::int64_t ScanPosition(ScanReader& reader);

// The bytes from the current position to the end of the input (0 at or beyond the end, and for
// a file whose size cannot be learnt).
std::uint64_t ScanBytesLeft(ScanReader& reader);

// Spare bytes behind the data of a block that ScanTake reads from a file.
inline constexpr std::uint32_t kTakeSpareBytes = 32;

// `count` bytes of input from the current position, moving past them; null when the input does
// not hold that many. Memory input: a pointer into the image itself; when it fails, the position
// moves to the end. File input: a new heap block of count + kTakeSpareBytes bytes whose first
// `count` bytes were read from the file, which the caller returns with ScanGiveBack. The file's
// size is checked first, so a count beyond it allocates nothing; null also when the block cannot
// be allocated or the read delivers fewer than `count` bytes.
const std::uint8_t* ScanTake(ScanReader& reader, std::uint32_t count);

// Returns what ScanTake took: releases the heap block of file input; nothing for memory input
// or null.
void ScanGiveBack(const ScanReader& reader, const std::uint8_t* taken);

}  // namespace tavik
