/*
 * Decides whether a PNG head can be decoded and turns its IHDR into the PictureHeader a request
 * works with. AcceptedPictureHeader runs the check first and the parse second; the parse tests
 * nothing itself, so that order matters.
 */
#include "png/header.h"

#include "core/bytes.h"
#include "core/checksums.h"

namespace tavik {

namespace {

// Where ValidateHeader finds the IHDR fields, counted from the chunk's first byte.
constexpr std::uint32_t kDataAt = kChunkHeaderBytes, kCrcAt = kDataAt + kIhdrDataBytes;

}  // namespace

int ValidateHeader(const std::uint8_t* ihdrChunk) {
  const ChunkHeader header = ReadChunkHeader(ihdrChunk);
  if (header.length != kIhdrDataBytes || header.type != kIhdr) return 0;
  // The CRC is seeded with that of kIhdr rather than the stored type bytes, which the comparison
  // before has proved equal.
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

PictureHeader ParsePictureHeader(const std::uint8_t* ihdrData) {
  PictureHeader header{};
  header.width = ReadBigEndian32(ihdrData + IhdrField::kWidth);
  header.height = ReadBigEndian32(ihdrData + IhdrField::kHeight);
  header.bitDepth = ihdrData[IhdrField::kBitDepth];
  header.colourType = ihdrData[IhdrField::kColourType];
  header.interlaced = ihdrData[IhdrField::kInterlace] != 0;
  header.format = FormatOfIhdr(ihdrData);
  SetOutputForm(header, OutputForm::kDropAlpha);
  return header;
}

// Width and format must be set already, as bits and stride derive from them. Leaving out
// `coloursConverted` resets it to false.
void SetOutputForm(PictureHeader& header, OutputForm form, bool coloursConverted) {
  header.form = form;
  header.coloursConverted = coloursConverted;
  header.dibBits = BitsOfFormat(header.format, form, coloursConverted).dib;
  header.stride = DibStride(header.width, header.dibBits);
}

// `available` excludes the signature: 25 can pass, 24 gives 0. The signed comparison refuses a
// negative count too.
int CheckPictureHead(const std::uint8_t* head, std::int32_t available) {
  if (!IsPngSignature(head) || available < static_cast<std::int32_t>(kIhdrChunkBytes)) return 0;
  return ValidateHeader(head + kSignatureBytes);
}

std::optional<PictureHeader> AcceptedPictureHeader(const std::uint8_t* head, std::int32_t available) {
  if (CheckPictureHead(head, available) == 0) return std::nullopt;
  return ParsePictureHeader(head + kHeadIhdrDataOffset);
}

}  // namespace tavik
