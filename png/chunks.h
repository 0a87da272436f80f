// The chunk layer: how a PNG file is framed, for the header check, the chunk stream and the
// information scan alike.
//
//   signature (8) | IHDR chunk (25) | chunk | chunk | ... | IEND chunk
//   chunk = length (4, big-endian, below 2^31) | type (4 letters) | data (length) | CRC (4)
//
// The CRC covers the type and the data. Bit 5 of the first type letter (lower case) marks an
// ancillary chunk, which a decoder may pass over; an unknown critical chunk stops it.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include <libdeflate.h>

#include "core/bytes.h"

namespace tavik {

inline constexpr std::array<std::uint8_t, 8> kPngSignature{137, 80, 78, 71, 13, 10, 26, 10};
inline constexpr std::uint32_t kSignatureBytes = 8;

// True when the 8 bytes are the PNG signature.
inline bool IsPngSignature(const std::uint8_t* bytes) {
  return std::memcmp(bytes, kPngSignature.data(), kSignatureBytes) == 0;
}

// ---- Framing ----------------------------------------------------------------------------------------
inline constexpr std::uint32_t kChunkHeaderBytes = 8;  // length, type
inline constexpr std::uint32_t kChunkCrcBytes = 4;
inline constexpr std::uint32_t kChunkFrameBytes = kChunkHeaderBytes + kChunkCrcBytes;  // 12
// PNG lengths stay below 2^31: with that cap every sum of a length and a few frames is formed
// in 64 bits or stays below 2^32, so none can wrap.
inline constexpr std::uint32_t kLargestChunkLength = 0x7FFFFFFF;

constexpr bool LengthAllowed(std::uint32_t length) { return length <= kLargestChunkLength; }

// A chunk type as the big-endian number of its four letters.
constexpr std::uint32_t ChunkType(const char (&name)[5]) {
  return (std::uint32_t{static_cast<std::uint8_t>(name[0])} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(name[1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(name[2])} << 8) |
         std::uint32_t{static_cast<std::uint8_t>(name[3])};
}
inline constexpr std::uint32_t kIhdr = ChunkType("IHDR");
inline constexpr std::uint32_t kPlte = ChunkType("PLTE");
inline constexpr std::uint32_t kIdat = ChunkType("IDAT");
inline constexpr std::uint32_t kIend = ChunkType("IEND");
inline constexpr std::uint32_t kPhys = ChunkType("pHYs");
inline constexpr std::uint32_t kOffs = ChunkType("oFFs");
inline constexpr std::uint32_t kText = ChunkType("tEXt");
inline constexpr std::uint32_t kZtxt = ChunkType("zTXt");
inline constexpr std::uint32_t kItxt = ChunkType("iTXt");

// pHYs (pixels per unit) and oFFs (position) data: two big-endian 32-bit values and a unit byte;
// unit 1 is the metre for pHYs and the micrometre for oFFs.
inline constexpr std::uint32_t kPairAndUnitBytes = 9;
inline constexpr std::uint8_t kUnitMetre = 1;
inline constexpr std::uint8_t kUnitMicrometre = 1;

// Bit 5 of the first letter clear: a critical chunk.
constexpr bool IsCritical(std::uint32_t type) { return (type & 0x20000000u) == 0; }

struct ChunkHeader {
  std::uint32_t length;
  std::uint32_t type;
};

// The header of the chunk whose first byte is at `at` (8 bytes).
constexpr ChunkHeader ReadChunkHeader(const std::uint8_t* at) {
  return ChunkHeader{ReadBigEndian32(at), ReadBigEndian32(at + 4)};
}

// ---- CRC ----------------------------------------------------------------------------------------------
// The running PNG CRC-32 (the CRC of zlib's crc32, computed by libdeflate's, which folds with
// carry-less multiplies where the processor has them) over more bytes.
inline std::uint32_t UpdateCrc(std::uint32_t crc, const std::uint8_t* bytes, std::uint32_t count) {
  return libdeflate_crc32(crc, bytes, count);
}

// The CRC of a chunk's four type letters: where its running CRC starts. Computed bit by bit
// (reflected polynomial 0xEDB88320, as UpdateCrc) so that it can form constants.
constexpr std::uint32_t CrcOfType(std::uint32_t type) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (int shift = 24; shift >= 0; shift -= 8) {
    crc ^= (type >> shift) & 0xFF;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}
static_assert(CrcOfType(kIdat) == 0x35AF061E);

// ---- The head: signature and IHDR -------------------------------------------------------------------
// Every entry point reads these 33 bytes first.
inline constexpr std::uint32_t kIhdrDataBytes = 13;
inline constexpr std::uint32_t kIhdrChunkBytes = kChunkFrameBytes + kIhdrDataBytes;  // 25
inline constexpr int kHeadBytes = kSignatureBytes + kIhdrChunkBytes;                 // 33
// Where the IHDR data bytes lie in the head: after the signature and the chunk's length and type.
inline constexpr int kHeadIhdrDataOffset = kSignatureBytes + kChunkHeaderBytes;  // 16

// The 13 IHDR data bytes, in their stored form.
struct IhdrField {
  static constexpr int kWidth = 0, kHeight = 4, kBitDepth = 8, kColourType = 9, kCompression = 10,
                       kFilter = 11, kInterlace = 12;
};

}  // namespace tavik
