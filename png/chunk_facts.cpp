#include "png/chunk_facts.h"

#include <algorithm>
#include <cstring>

#include "core/bytes.h"
#include "png/chunks.h"

namespace tavik {
namespace {

inline constexpr std::uint32_t kTrns = ChunkType("tRNS");
inline constexpr std::uint32_t kCicp = ChunkType("cICP");
inline constexpr std::uint32_t kIccp = ChunkType("iCCP");
inline constexpr std::uint32_t kSrgb = ChunkType("sRGB");
inline constexpr std::uint32_t kGama = ChunkType("gAMA");
inline constexpr std::uint32_t kChrm = ChunkType("cHRM");
inline constexpr std::uint32_t kClli = ChunkType("cLLI");
inline constexpr std::uint32_t kMdcv = ChunkType("mDCV");

constexpr std::uint32_t kPlteEntryBytes = 3;
constexpr std::uint32_t kLargestPaletteTrns = 256;
constexpr std::uint32_t kGreyTrnsBytes = 2;
constexpr std::uint32_t kRgbTrnsBytes = 6;
constexpr std::uint32_t kCicpBytes = 4;
constexpr std::uint32_t kSrgbBytes = 1;
constexpr std::uint32_t kGamaBytes = 4;
constexpr std::uint32_t kChrmBytes = 32;
constexpr std::uint32_t kClliBytes = 8;
// mDCV: three primaries and the white as 2-byte x, y, then the two 4-byte luminances.
constexpr std::uint32_t kMdcvLuminanceAt = 16;
constexpr std::uint32_t kMdcvBytes = kMdcvLuminanceAt + 8;
constexpr std::uint8_t kLargestSrgbIntent = 3;
// iCCP: a keyword of 1 to 79 bytes, its NUL, the compression method (0, deflate), the profile.
constexpr std::uint32_t kLongestKeyword = 79;
constexpr std::uint32_t kIccpHeadBytes = kLongestKeyword + 2;
constexpr std::uint8_t kDeflateMethod = 0;

// The most data bytes of a chunk the walk reads: a palette's tRNS.
constexpr std::uint32_t kLargestRead = std::max(kLargestPaletteTrns, kIccpHeadBytes);

struct Walk {
  ByteSource& bytes;
  const PictureHeader& picture;
  ChunkFacts& facts;
  std::uint32_t paletteEntries = 0;  // of PLTE, as many as the bit depth can index; 0 before it
  bool seenPlte = false;
  bool seenIccp = false;
};

void TakeTransparency(Walk& walk, const std::uint8_t* data, std::uint32_t length) {
  TransparencyFacts& trns = walk.facts.transparency;
  switch (walk.picture.colourType) {
    case 0:
      if (length != kGreyTrnsBytes) return;
      trns.key = {static_cast<std::uint16_t>(data[0] << 8 | data[1]), 0, 0};
      break;
    case 2:
      if (length != kRgbTrnsBytes) return;
      for (int i = 0; i < 3; ++i) trns.key[i] = static_cast<std::uint16_t>(data[2 * i] << 8 | data[2 * i + 1]);
      break;
    case 3:
      if (length == 0 || length > walk.paletteEntries) return;
      std::memcpy(trns.alpha.data(), data, length);
      break;
    default:
      return;  // an alpha channel already says it all
  }
  trns.present = true;
}

void TakeProfileHead(Walk& walk, const std::uint8_t* data, std::uint32_t length, std::int64_t dataAt) {
  const std::uint32_t examined = std::min(length, kIccpHeadBytes);
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, examined));
  if (nul == nullptr || nul == data) return;  // no keyword, or one longer than 79 bytes
  const auto keywordBytes = static_cast<std::uint32_t>(nul - data);
  if (keywordBytes + 2 > length || data[keywordBytes + 1] != kDeflateMethod) return;
  ColourChunkFacts& colour = walk.facts.colour;
  colour.profile = true;
  colour.profileAt = dataAt + keywordBytes + 2;
  colour.profileBytes = length - keywordBytes - 2;
}

void TakeChromaticities(ColourChunkFacts& colour, const std::uint8_t* data) {
  for (std::size_t i = 0; i < colour.chromaticity.size(); ++i) colour.chromaticity[i] = ReadBigEndian32(data + 4 * i);
  colour.chromaticities = true;
}

// How many data bytes of a chunk the walk wants to see; 0 to pass over it.
std::uint32_t BytesWanted(const Walk& walk, const ChunkHeader& header) {
  const ColourChunkFacts& colour = walk.facts.colour;
  const bool beforePlte = !walk.seenPlte;
  switch (header.type) {
    case kTrns: return !walk.facts.transparency.present && header.length <= kLargestPaletteTrns ? header.length : 0;
    case kCicp: return beforePlte && !colour.cicp && header.length == kCicpBytes ? kCicpBytes : 0;
    case kIccp: return beforePlte && !walk.seenIccp ? std::min(header.length, kIccpHeadBytes) : 0;
    case kSrgb: return beforePlte && !colour.srgb && header.length == kSrgbBytes ? kSrgbBytes : 0;
    case kGama: return beforePlte && !colour.gamma && header.length == kGamaBytes ? kGamaBytes : 0;
    case kChrm: return beforePlte && !colour.chromaticities && header.length == kChrmBytes ? kChrmBytes : 0;
    case kClli: return beforePlte && !colour.lightLevel && header.length == kClliBytes ? kClliBytes : 0;
    case kMdcv: return beforePlte && !colour.masteringDisplay && header.length == kMdcvBytes ? kMdcvBytes : 0;
    default: return 0;
  }
}

// Takes what one chunk says, its `wanted` data bytes read into `data`, which lie at `dataAt`.
void TakeChunk(Walk& walk, const ChunkHeader& header, const std::uint8_t* data, std::int64_t dataAt) {
  ColourChunkFacts& colour = walk.facts.colour;
  switch (header.type) {
    case kPlte:
      if (walk.seenPlte) return;
      walk.seenPlte = true;
      walk.paletteEntries = std::min(header.length / kPlteEntryBytes, std::uint32_t{1} << std::min<int>(walk.picture.bitDepth, 8));
      return;
    case kTrns:
      // Only the first tRNS that counts: PNG allows one, and its reference decoder takes a later
      // one where an earlier one did not count.
      if (!walk.facts.transparency.present) TakeTransparency(walk, data, header.length);
      return;
    case kCicp:
      colour.cicp = true;
      colour.cicpPrimaries = data[0];
      colour.cicpTransfer = data[1];
      colour.cicpMatrix = data[2];
      colour.cicpFullRange = data[3];
      return;
    case kIccp:
      walk.seenIccp = true;
      TakeProfileHead(walk, data, header.length, dataAt);
      return;
    case kSrgb:
      if (data[0] > kLargestSrgbIntent) return;
      colour.srgb = true;
      colour.srgbIntent = data[0];
      return;
    case kGama:
      colour.gammaTimes100000 = ReadBigEndian32(data);
      colour.gamma = colour.gammaTimes100000 != 0;
      return;
    case kChrm: TakeChromaticities(colour, data); return;
    case kClli:
      colour.lightLevel = true;
      colour.maxContentLightLevel = ReadBigEndian32(data);
      colour.maxFrameAverageLightLevel = ReadBigEndian32(data + 4);
      return;
    case kMdcv:
      colour.masteringDisplay = true;
      colour.masteringMaxLuminance = ReadBigEndian32(data + kMdcvLuminanceAt);
      colour.masteringMinLuminance = ReadBigEndian32(data + kMdcvLuminanceAt + 4);
      return;
    default: return;
  }
}

// The chunks up to the first IDAT: each one's header, the data bytes the walk wants, then on
// past its data and CRC.
SpiResult WalkToImageData(Walk& walk) {
  std::uint8_t data[kLargestRead];
  for (;;) {
    std::uint8_t head[kChunkHeaderBytes];
    if (!SourceReadExactly(walk.bytes, head, kChunkHeaderBytes)) return SPI_BROKEN_DATA;
    const ChunkHeader header = ReadChunkHeader(head);
    if (!LengthAllowed(header.length)) return SPI_BROKEN_DATA;
    if (header.type == kIdat) return SPI_OK;
    if (IsCritical(header.type) && header.type != kPlte) return SPI_BROKEN_DATA;

    const std::int64_t dataAt = SourcePosition(walk.bytes);
    if (dataAt < 0) return SPI_BROKEN_DATA;
    // PLTE counts by its length alone; any other chunk only with the data bytes it was read for.
    const std::uint32_t wanted = header.type == kPlte ? 0 : BytesWanted(walk, header);
    if (wanted != 0 && !SourceReadExactly(walk.bytes, data, wanted)) return SPI_BROKEN_DATA;
    if (wanted != 0 || header.type == kPlte) TakeChunk(walk, header, data, dataAt);
    const std::int64_t next = dataAt + header.length + kChunkCrcBytes;
    if (SourceSeek(walk.bytes, next, platform::SeekFrom::kStart) != next) return SPI_BROKEN_DATA;
  }
}

}  // namespace

SpiResult GatherChunkFacts(const ByteSource& input, const PictureHeader& picture, ChunkFacts& facts) {
  facts = ChunkFacts{};
  facts.transparency.alpha.fill(0xFF);
  ByteSource bytes = input;
  const std::int64_t start = SourcePosition(bytes);
  if (start < 0) return SPI_BROKEN_DATA;
  Walk walk{bytes, picture, facts};
  SpiResult result = WalkToImageData(walk);
  if (IsFileInput(bytes) && SourceSeek(bytes, start, platform::SeekFrom::kStart) != start) result = SPI_BROKEN_DATA;
  if (result != SPI_OK) facts = ChunkFacts{};
  return result;
}

}  // namespace tavik
