// PNG signature and IHDR validation, and the DIB bit count each accepted format decodes to.
#pragma once

#include <cstdint>

#include "plugin/spi_types.h"

namespace tavik {

// Big-endian 32-bit integer at p (PNG stores every integer this way).
constexpr std::uint32_t ReadBigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// The 13 IHDR data bytes, in their stored form.
inline constexpr int kIhdrDataBytes = 13;
struct IhdrField {
  static constexpr int kWidth = 0, kHeight = 4, kBitDepth = 8, kColourType = 9,
                       kCompression = 10, kFilter = 11, kInterlace = 12;
};

// One chunk lying in memory.
struct ChunkView {
  std::uint8_t lengthField[4];  // as stored (big-endian)
  std::uint8_t type[4];
  const std::uint8_t* data;     // chunk start + 8
  std::uint8_t crcField[4];     // filled only when the whole chunk is available
};

// 0 when the 8 bytes are the PNG signature, nonzero otherwise.
int CheckSignature(const std::uint8_t* bytes);

// The chunk's total size (length + 12) when it lies whole within `available` bytes; 0 when fewer
// than 8 bytes are available (nothing filled); the negated total (any negative value when the
// total does not fit in 31 bits) when it extends past them (length, type and data filled).
std::int32_t ParseChunkHeader(ChunkView* chunk, const std::uint8_t* start, std::int32_t available);

// The DIB bit count (1, 4, 8 or 24) when `chunk` is an acceptable IHDR, else 0. The IHDR CRC is
// always checked.
int ValidateHeader(const ChunkView& chunk);

// ValidateHeader of the IHDR at fixed offsets from `ihdrStart` (byte 8 of the head), without a
// length test: the 25 bytes must be present.
int CheckHeaderBytes(const std::uint8_t* ihdrStart);

// The DIB bit count of a format code, 0 for a code this plug-in does not accept.
int DibBitsOfFormat(PixelFormatCode format);

}  // namespace tavik
