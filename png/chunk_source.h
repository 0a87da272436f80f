// The image-data chunk stream: walks the chunks after IHDR up to the image data (taking PLTE
// into the colour table and pHYs into the findings) and feeds the data of the IDAT chunks into
// a z_stream whenever inflate has used up its input.
//
// Four variants (memory or file input, with or without CRC verification) are chosen once per
// decode by SetUpChunkSource; the drivers call them through the record.
#pragma once

#include <cstdint>

#include <zlib.h>

#include "core/pixel_format.h"
#include "png/byte_source.h"

namespace tavik {

struct ChunkSource;

// At most this many IDAT data bytes reach inflate at a time from the file variants and from
// a large chunk of MemoryChunksCrc.
inline constexpr std::uint32_t kChunkPiece = 16384;
// The file read buffer: a piece plus room for the 12 bytes read with a chunk's last data bytes
// (its CRC, then the length and type of the next chunk), rounded up.
inline constexpr std::uint32_t kReadBufferBytes = kChunkPiece + 32;

// What the chunks before the image data give the bitmap. The colour table is the caller's
// (kColourTableBytes, png/colour_table.h); the densities are pHYs in pixels per metre, left as
// they are when no such chunk comes.
struct ChunkFindings {
  std::uint8_t* colourTable;
  std::int32_t xPelsPerMeter;
  std::int32_t yPelsPerMeter;
};

// begin: walk to the first IDAT chunk and load the first input; false when the chunks before
// the image data are damaged or its first input cannot be had. Runs before inflate is started,
// as it points the stream's allocation hooks at the module heap. On false it has released what
// it took.
using ChunkBegin = bool (*)(ChunkSource& source, z_stream& stream, ChunkFindings& findings,
                            PixelFormatCode format);
// next: load the next input (only called with avail_in 0); false when the image data has ended
// or is damaged.
using ChunkNext = bool (*)(ChunkSource& source, z_stream& stream);
// end: release what the variant holds; called once after a successful begin.
using ChunkEnd = void (*)(ChunkSource& source);

struct ChunkSource {
  ChunkNext next;
  ChunkBegin begin;
  ChunkEnd end;
  ByteSource bytes;          // memory: the rest of the image from the next byte to walk or hand
                             // over; file: the open file
  std::uint8_t* readBuffer;  // file: the kReadBufferBytes buffer (null until begin)
  std::int32_t remaining;    // file: data bytes of the current IDAT chunk not yet read
  std::uint32_t pending;     // MemoryChunksCrc: data bytes of a large chunk not handed over
  std::uint32_t crc;         // verifying variants: running CRC of the current chunk
};

// Fills the three operations of the variant for `bytes` (memory or file) and `verifyCrc`.
void SetUpChunkSource(const ByteSource& bytes, bool verifyCrc, ChunkSource& source);

}  // namespace tavik
