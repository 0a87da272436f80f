// The image-data chunk stream: walks the chunks after IHDR up to the image data (taking PLTE
// into the colour table and pHYs into the bitmap header) and feeds the data of the IDAT chunks
// into a z_stream whenever inflate has used up its input.
//
// Four variants (memory or file input, with or without CRC verification) are chosen once per
// decode by SetUpChunkSource; the drivers call them through the record.
#pragma once

#include <cstdint>

#include <zlib.h>

#include "plugin/settings.h"
#include "plugin/spi_types.h"

namespace tavik {

struct BitmapInfoBlock;
struct ChunkSource;

// At most this many IDAT data bytes reach inflate at a time from the file variants and from
// a large chunk of MemoryChunksCrc.
inline constexpr std::uint32_t kChunkPiece = 16384;
// The file read buffer: a piece plus room for the 12 bytes read with a chunk's last data bytes
// (its CRC, then the length and type of the next chunk), rounded up.
inline constexpr std::uint32_t kReadBufferBytes = kChunkPiece + 32;

// begin: walk to the first IDAT chunk and load the first input; 0 or -1. Runs before
// inflateInit_, as it sets the stream's allocation hooks. On -1 it has released what it took.
using ChunkBegin = std::int32_t (*)(ChunkSource& source, z_stream& stream, BitmapInfoBlock& info,
                                    PixelFormatCode format);
// next: load the next input (only called with avail_in 0); 0 or -1.
using ChunkNext = std::int32_t (*)(ChunkSource& source, z_stream& stream);
// end: release what the variant holds; called once after a successful begin. Returns 0.
using ChunkEnd = std::int32_t (*)(ChunkSource& source);

struct ChunkSource {
  ChunkNext next;
  ChunkBegin begin;
  ChunkEnd end;
  const std::uint8_t* cursor;  // memory: next byte to walk or hand over
  std::uint8_t* readBuffer;    // file: the kReadBufferBytes buffer (null until begin)
  std::int32_t remaining;      // memory: bytes from cursor to the end; file: data bytes of the
                               // current IDAT chunk not yet read
  std::uint32_t pending;       // MemoryChunksCrc: data bytes of a large chunk not handed over
  platform::FileHandle fileHandle;
  std::uint32_t crc;           // verifying variants: running CRC of the current chunk
};

// Fills the three operations of the variant that the job and CrcCheck call for, and the
// cursor (memory) or file handle (file).
void SetUpChunkSource(const PluginSettings& settings, const DecodeJob& job, ChunkSource& source);

}  // namespace tavik
