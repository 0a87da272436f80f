#include "png/header.h"

#include <array>
#include <cstring>
#include <limits>

#include <zlib.h>

#include "png/checksums.h"

namespace tavik {

namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature{137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::array<std::uint8_t, 4> kIhdrType{'I', 'H', 'D', 'R'};
// A chunk is its 4-byte length, 4-byte type, the data, and a 4-byte CRC.
constexpr std::uint32_t kChunkHeaderBytes = 8;
constexpr std::uint32_t kChunkOverheadBytes = kChunkHeaderBytes + 4;

// Where CheckHeaderBytes finds the IHDR fields, counted from the chunk's first byte.
constexpr int kLengthAt = 0, kTypeAt = 4, kDataAt = kChunkHeaderBytes,
              kCrcAt = kDataAt + kIhdrDataBytes;

// The colour type and bit depth pairs that PNG allows: palette only as colour type 3 and with
// at most 8 bits; several samples per pixel (colour or alpha without palette) only with 8 or 16.
constexpr bool IsPngFormat(std::uint32_t colourType, std::uint32_t bitDepth) {
  if (colourType > 6) return false;
  const bool palette = colourType & 1, colour = colourType & 2, alpha = colourType & 4;
  if (palette && (!colour || alpha)) return false;  // types 1, 5 (and 7)
  switch (bitDepth) {
    case 1: case 2: case 4: return palette || !(colour || alpha);
    case 8: return true;
    case 16: return !palette;
    default: return false;
  }
}

// 1-bit samples stay 1-bit, 2 and 4-bit ones become 4-bit, 8 and 16-bit ones 8-bit; colour
// without a palette is stored as 24-bit B, G, R, and alpha is dropped.
constexpr int DibBits(PixelFormatCode format) {
  const std::uint32_t bitDepth = BitDepthOf(format);
  if (!IsPngFormat(format >> 16, bitDepth)) return 0;
  if ((format & kFormatColourBit) && !(format & kFormatPaletteBit)) return 24;
  return bitDepth == 1 ? 1 : bitDepth <= 4 ? 4 : 8;
}

// PNG allows 15 pairs of colour type (0 to 6) and bit depth (1 to 16).
constexpr int CountAcceptedFormats() {
  int accepted = 0;
  for (PixelFormatCode colourType = 0; colourType <= 7; ++colourType) {
    for (PixelFormatCode bitDepth = 0; bitDepth <= 16; ++bitDepth) {
      accepted += DibBits(colourType << 16 | bitDepth) != 0;
    }
  }
  return accepted;
}
static_assert(CountAcceptedFormats() == 15);

}  // namespace

int CheckSignature(const std::uint8_t* bytes) {
  return std::memcmp(bytes, kPngSignature.data(), kPngSignature.size()) != 0;
}

std::int32_t ParseChunkHeader(ChunkView* chunk, const std::uint8_t* start, std::int32_t available) {
  if (available < static_cast<std::int32_t>(kChunkHeaderBytes)) return 0;
  std::memcpy(chunk->lengthField, start, 4);
  std::memcpy(chunk->type, start + 4, 4);
  chunk->data = start + kChunkHeaderBytes;

  const std::uint32_t length = ReadBigEndian32(chunk->lengthField);
  const std::uint64_t total = std::uint64_t{length} + kChunkOverheadBytes;  // cannot wrap
  if (total > static_cast<std::uint64_t>(available)) {
    constexpr std::uint64_t kLargestInt32 = std::numeric_limits<std::int32_t>::max();
    return total <= kLargestInt32 ? -static_cast<std::int32_t>(total)
                                  : std::numeric_limits<std::int32_t>::min();
  }
  std::memcpy(chunk->crcField, chunk->data + length, 4);
  return static_cast<std::int32_t>(total);
}

int ValidateHeader(const ChunkView& chunk) {
  if (ReadBigEndian32(chunk.lengthField) != kIhdrDataBytes ||
      std::memcmp(chunk.type, kIhdrType.data(), kIhdrType.size()) != 0) {
    return 0;
  }
  uLong crc = crc32(0, chunk.type, 4);
  crc = crc32(crc, chunk.data, kIhdrDataBytes);
  if (!CrcAccepted(crc, ReadBigEndian32(chunk.crcField))) return 0;

  const std::uint8_t* ihdr = chunk.data;
  const PixelFormatCode format =
      (PixelFormatCode{ihdr[IhdrField::kColourType]} << 16) | ihdr[IhdrField::kBitDepth];
  const int bits = DibBits(format);
  if (bits == 0) return 0;
  if (ihdr[IhdrField::kCompression] != 0 || ihdr[IhdrField::kFilter] != 0 ||
      ihdr[IhdrField::kInterlace] > 1) {
    return 0;
  }
  return bits;
}

int CheckHeaderBytes(const std::uint8_t* ihdrStart) {
  ChunkView chunk;
  std::memcpy(chunk.lengthField, ihdrStart + kLengthAt, 4);
  std::memcpy(chunk.type, ihdrStart + kTypeAt, 4);
  chunk.data = ihdrStart + kDataAt;
  std::memcpy(chunk.crcField, ihdrStart + kCrcAt, 4);
  return ValidateHeader(chunk);
}

int DibBitsOfFormat(PixelFormatCode format) { return DibBits(format); }

}  // namespace tavik
