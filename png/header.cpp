#include "png/header.h"

#include "core/checksums.h"

namespace tavik {

namespace {

// Where ValidateHeader finds the IHDR fields, counted from the chunk's first byte.
constexpr std::uint32_t kDataAt = kChunkHeaderBytes, kCrcAt = kDataAt + kIhdrDataBytes;

}  // namespace

int ValidateHeader(const std::uint8_t* ihdrChunk) {
  const ChunkHeader header = ReadChunkHeader(ihdrChunk);
  if (header.length != kIhdrDataBytes || header.type != kIhdr) return 0;
  const std::uint32_t crc = UpdateCrc(CrcOfType(kIhdr), ihdrChunk + kDataAt, kIhdrDataBytes);
  if (!CrcAccepted(crc, ReadBigEndian32(ihdrChunk + kCrcAt))) return 0;

  const std::uint8_t* ihdr = ihdrChunk + kDataAt;
  const int bits = BitsOfFormat(FormatOfIhdr(ihdr)).dib;
  if (bits == 0) return 0;
  if (ihdr[IhdrField::kCompression] != 0 || ihdr[IhdrField::kFilter] != 0 ||
      ihdr[IhdrField::kInterlace] > 1) {
    return 0;
  }
  return bits;
}

int CheckPictureHead(const std::uint8_t* head, std::int32_t available) {
  if (!IsPngSignature(head) || available < static_cast<std::int32_t>(kIhdrChunkBytes)) return 0;
  return ValidateHeader(head + kSignatureBytes);
}

}  // namespace tavik
