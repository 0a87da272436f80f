#include "png/colour_space.h"

#include <zlib.h>

#include <cstring>

#include "core/bytes.h"
#include "core/memory.h"
#include "core/zlib_inflate.h"

namespace tavik {
namespace {

// ---- Endpoints from chromaticities --------------------------------------------------------------
// Chromaticities are integers in units of 1/100000 (cHRM's own); the arithmetic below is exact
// integer arithmetic, so that every build gives the same header bit for bit.
constexpr std::int64_t kUnit = 100000;

struct Chromaticity {
  std::int64_t x, y;
};
struct Chromaticities {
  Chromaticity white, red, green, blue;
};

// sRGB's primaries and D65 white point.
constexpr Chromaticities kSrgbChromaticities{{31270, 32900}, {64000, 33000}, {30000, 60000}, {15000, 6000}};

// 2.30 fixed point holds [-2, 2).
constexpr std::int64_t kFixed30One = std::int64_t{1} << 30;
constexpr std::int64_t kLargestFixed30 = (std::int64_t{1} << 31) - 1;

// The unsigned quotient round(a * 2^shift / b), for 1 <= b < 2^62 and a quotient below 2^63:
// long division, one bit at a time, as 32-bit targets have no 128-bit integers.
constexpr std::uint64_t ScaledQuotient(std::uint64_t a, int shift, std::uint64_t b) {
  std::uint64_t quotient = a / b;
  std::uint64_t remainder = a % b;
  for (int i = 0; i < shift; ++i) {
    remainder <<= 1;
    quotient <<= 1;
    if (remainder >= b) {
      remainder -= b;
      quotient |= 1;
    }
  }
  return quotient + (2 * remainder >= b ? 1 : 0);
}
static_assert(ScaledQuotient(1, 30, 3) == 357913941 && ScaledQuotient(2, 1, 3) == 1);

constexpr std::int64_t Determinant(const std::int64_t (&m)[3][3]) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

constexpr bool ChromaticityValid(const Chromaticity& c) { return c.x >= 0 && c.y > 0 && c.x + c.y <= kUnit; }

// The red, green and blue endpoints as CIE XYZ with the white point's Y at 1. The columns of P
// are the primaries' (x, y, z); the scales U with P U = (xw, yw, zw) come from Cramer's rule, and
// primary i's component c is U_i P[c][i] / yw. False when they cannot be formed.
constexpr bool EndpointsOf(const Chromaticities& c, CieXyzTriple& endpoints) {
  const Chromaticity primaries[3] = {c.red, c.green, c.blue};
  for (const Chromaticity& p : {c.white, c.red, c.green, c.blue}) {
    if (!ChromaticityValid(p)) return false;
  }
  std::int64_t p[3][3];
  for (int i = 0; i < 3; ++i) {
    p[0][i] = primaries[i].x;
    p[1][i] = primaries[i].y;
    p[2][i] = kUnit - primaries[i].x - primaries[i].y;
  }
  const std::int64_t white[3] = {c.white.x, c.white.y, kUnit - c.white.x - c.white.y};
  const std::int64_t det = Determinant(p);  // |det| < 6 * 10^15 < 2^53
  if (det == 0) return false;
  for (int i = 0; i < 3; ++i) {
    std::int64_t replaced[3][3];
    for (int row = 0; row < 3; ++row) {
      for (int column = 0; column < 3; ++column) replaced[row][column] = column == i ? white[row] : p[row][column];
    }
    const std::int64_t detI = Determinant(replaced);
    const bool negative = (detI < 0) != (det < 0);
    const std::uint64_t magnitudeI = static_cast<std::uint64_t>(detI < 0 ? -detI : detI);
    const std::uint64_t magnitude = static_cast<std::uint64_t>(det < 0 ? -det : det);
    if (magnitudeI / magnitude >= 16) return false;  // a scale beyond any sound set of primaries
    const std::uint64_t scale = ScaledQuotient(magnitudeI, 40, magnitude);  // U_i * 2^40 < 2^44
    std::int32_t* component[3] = {&endpoints[i].x, &endpoints[i].y, &endpoints[i].z};
    for (int row = 0; row < 3; ++row) {
      // U_i * 2^40 * P < 2^61; over yw * 2^10 it is the component in 2.30.
      const auto value = static_cast<std::int64_t>(
          ScaledQuotient(scale * static_cast<std::uint64_t>(p[row][i]), 0, static_cast<std::uint64_t>(c.white.y) << 10));
      if (value > kLargestFixed30) return false;
      *component[row] = static_cast<std::int32_t>(negative ? -value : value);
    }
  }
  return true;
}

// sRGB's red endpoint is about (0.4124, 0.2126, 0.0193).
constexpr CieXyzTriple SrgbEndpoints() {
  CieXyzTriple endpoints{};
  EndpointsOf(kSrgbChromaticities, endpoints);
  return endpoints;
}
static_assert(SrgbEndpoints()[0].y > kFixed30One / 1000 * 212 && SrgbEndpoints()[0].y < kFixed30One / 1000 * 213);

// gAMA values PNG's reference decoder accepts; their decoding exponents fit 16.16.
constexpr std::uint32_t kSmallestGamma = 16;
constexpr std::uint32_t kLargestGamma = 625000000;

// The decoding exponent 1 / (gamma / 100000) in 16.16: 45455 gives 2.2.
constexpr std::uint32_t DecodingExponent(std::uint32_t gammaTimes100000) {
  return static_cast<std::uint32_t>(ScaledQuotient(kUnit, 16, gammaTimes100000));
}
static_assert(DecodingExponent(45455) == 144178 && DecodingExponent(100000) == 65536);

// sRGB's and an ICC profile's rendering intents 0 to 3 as the header's.
constexpr std::uint32_t IntentOf(std::uint32_t pngIntent) {
  constexpr std::uint32_t kIntents[] = {kLcsGmImages, kLcsGmGraphics, kLcsGmBusiness, kLcsGmAbsColorimetric};
  return pngIntent < 4 ? kIntents[pngIntent] : kLcsGmImages;
}

// ---- ICC profiles -------------------------------------------------------------------------------
constexpr std::uint32_t kProfileHeaderBytes = 128;
constexpr std::uint32_t kSmallestProfile = kProfileHeaderBytes + 4;  // the header and the tag count
constexpr std::uint32_t kTagEntryBytes = 12;                          // signature, offset, size
constexpr std::uint32_t Signature(const char (&letters)[5]) {
  return std::uint32_t{static_cast<std::uint8_t>(letters[0])} << 24 |
         std::uint32_t{static_cast<std::uint8_t>(letters[1])} << 16 |
         std::uint32_t{static_cast<std::uint8_t>(letters[2])} << 8 | static_cast<std::uint8_t>(letters[3]);
}
// Where the header keeps what is checked.
constexpr std::uint32_t kClassAt = 12, kColourSpaceAt = 16, kConnectionSpaceAt = 20, kMagicAt = 36,
                        kIntentAt = 64;
constexpr std::uint32_t kLargestIntent = 0xFFFF;
constexpr std::uint32_t kVersionAt = 8;  // the major version byte; from 4 on, sizes are multiples of 4

bool ProfileAcceptable(const std::uint8_t* profile, std::uint32_t size, const PictureHeader& picture) {
  const std::uint32_t deviceClass = ReadBigEndian32(profile + kClassAt);
  const std::uint32_t connection = ReadBigEndian32(profile + kConnectionSpaceAt);
  const bool colour = (picture.colourType & 2) != 0;
  if (ReadBigEndian32(profile + kMagicAt) != Signature("acsp")) return false;
  if (ReadBigEndian32(profile + kColourSpaceAt) != (colour ? Signature("RGB ") : Signature("GRAY"))) return false;
  if (connection != Signature("XYZ ") && connection != Signature("Lab ")) return false;
  if (deviceClass == Signature("abst") || deviceClass == Signature("link")) return false;
  if (ReadBigEndian32(profile + kIntentAt) >= kLargestIntent) return false;
  if (profile[kVersionAt] > 3 && size % 4 != 0) return false;
  const std::uint32_t tags = ReadBigEndian32(profile + kProfileHeaderBytes);
  if (tags > (size - kSmallestProfile) / kTagEntryBytes) return false;
  for (std::uint32_t i = 0; i < tags; ++i) {
    const std::uint8_t* entry = profile + kSmallestProfile + i * kTagEntryBytes;
    const std::uint32_t offset = ReadBigEndian32(entry + 4), length = ReadBigEndian32(entry + 8);
    if (offset > size || length > size - offset) return false;
  }
  return true;
}

// The compressed profile: in the memory image, or read from the file into `heapCopy`. Null with
// SPI_OK when the input does not hold it.
SpiResult CompressedProfile(const ByteSource& input, const ColourChunkFacts& colour, const std::uint8_t** data,
                            std::uint8_t** heapCopy) {
  ByteSource bytes = input;
  *data = nullptr;
  *heapCopy = nullptr;
  if (!IsFileInput(bytes)) {
    if (colour.profileAt < 0 || colour.profileAt + colour.profileBytes > bytes.size) return SPI_OK;
    *data = bytes.base + colour.profileAt;
    return SPI_OK;
  }
  const std::int64_t start = SourcePosition(bytes);
  if (start < 0 || SourceSeek(bytes, colour.profileAt, platform::SeekFrom::kStart) != colour.profileAt) {
    return SPI_BROKEN_DATA;
  }
  SpiResult result = SPI_OK;
  if (SourceBytesLeft(bytes) >= colour.profileBytes) {
    *heapCopy = static_cast<std::uint8_t*>(HeapAllocate(colour.profileBytes));
    if (*heapCopy == nullptr) {
      result = SPI_NO_MEMORY;
    } else if (!SourceReadExactly(bytes, *heapCopy, colour.profileBytes)) {
      result = SPI_BROKEN_DATA;
    }
  }
  if (SourceSeek(bytes, start, platform::SeekFrom::kStart) != start) result = SPI_BROKEN_DATA;
  if (result != SPI_OK) {
    HeapRelease(*heapCopy);
    *heapCopy = nullptr;
  }
  *data = *heapCopy;
  return result;
}

// Inflates the profile into a block of the size its first four bytes declare. SPI_OK with or
// without a profile (none when the stream cannot give that many bytes), or SPI_NO_MEMORY.
SpiResult InflateDeclaredProfile(const std::uint8_t* data, std::uint32_t length, IccProfile& profile) {
  z_stream stream{};
  UseModuleHeap(stream);
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = length;
  const int started = StartInflateStream(stream);
  if (started != Z_OK) return started == Z_MEM_ERROR ? SPI_NO_MEMORY : SPI_OK;

  SpiResult result = SPI_OK;
  std::uint8_t declared[4];
  stream.next_out = declared;
  stream.avail_out = sizeof declared;
  int status = inflate(&stream, Z_NO_FLUSH);
  const std::uint32_t size = ReadBigEndian32(declared);
  if (status == Z_OK && stream.avail_out == 0 && size >= kSmallestProfile && size <= kLargestProfileBytes) {
    profile.bytes = static_cast<std::uint8_t*>(HeapAllocate(size));
    if (profile.bytes == nullptr) {
      result = SPI_NO_MEMORY;
    } else {
      std::memcpy(profile.bytes, declared, sizeof declared);
      stream.next_out = profile.bytes + sizeof declared;
      stream.avail_out = size - sizeof declared;
      do {
        status = inflate(&stream, Z_NO_FLUSH);
      } while (status == Z_OK && stream.avail_out != 0 && stream.avail_in != 0);
      // The profile is the declared bytes. Like PNG's reference decoder, data the stream holds
      // beyond them is not looked at (nor, then, its checksum).
      if ((status == Z_OK || status == Z_STREAM_END) && stream.avail_out == 0) {
        profile.size = size;
      } else {
        ReleaseProfile(profile);
      }
    }
  }
  if (status == Z_MEM_ERROR) result = SPI_NO_MEMORY;
  inflateEnd(&stream);
  return result;
}

// ---- The colour engine's source ------------------------------------------------------------------
// libpng's insignificant band of gamma: gamma x 2.2 within 0.95 to 1.05, here 22 x gAMA (in
// 1/100000) within 950000 to 1050000.
constexpr bool GammaNearSrgb(std::uint32_t gammaTimes100000) {
  const std::uint64_t scaled = std::uint64_t{22} * gammaTimes100000;
  return scaled >= 950000 && scaled <= 1050000;
}
static_assert(GammaNearSrgb(45455) && GammaNearSrgb(43182) && !GammaNearSrgb(43181) && GammaNearSrgb(47727) &&
              !GammaNearSrgb(47728) && !GammaNearSrgb(55556));

// cHRM values equal to sRGB's within 0.001.
constexpr std::uint32_t kSrgbChromaticityTolerance = 100;
constexpr bool NearSrgbChromaticities(const std::array<std::uint32_t, 8>& c) {
  for (std::size_t i = 0; i < c.size(); ++i) {
    const std::uint32_t srgb = colour::kSrgbChromaticities[i];
    if ((c[i] > srgb ? c[i] - srgb : srgb - c[i]) > kSrgbChromaticityTolerance) return false;
  }
  return true;
}

Chromaticities ChromaticitiesOf(const std::array<std::uint32_t, 8>& c) {
  return Chromaticities{{c[0], c[1]}, {c[2], c[3]}, {c[4], c[5]}, {c[6], c[7]}};
}

// cICP as the engine's source, or false where the next rule applies.
bool CodePointSource(const ColourChunkFacts& colour, colour::Source& source) {
  if (!colour.cicp || colour.cicpMatrix != 0 || colour.cicpFullRange > 1) return false;
  if (!colour::TransferDecoded(colour.cicpTransfer) ||
      !colour::CodePointChromaticities(colour.cicpPrimaries, source.chromaticities)) {
    return false;
  }
  source.kind = colour::SourceKind::kCodePoints;
  source.transfer = colour.cicpTransfer;
  source.fullRange = colour.cicpFullRange == 1;
  if (colour.lightLevel && colour.maxContentLightLevel != 0) {
    source.peakLuminance = colour.maxContentLightLevel;
  } else if (colour.masteringDisplay && colour.masteringMaxLuminance != 0) {
    source.peakLuminance = colour.masteringMaxLuminance;
  }
  return true;
}

}  // namespace

colour::Source ColourSourceOf(const ColourChunkFacts& colour, const IccProfile& profile, const PictureHeader& picture) {
  colour::Source source;
  source.grey = (picture.colourType & 2) == 0;
  if (CodePointSource(colour, source)) return source;
  source.chromaticities = colour::kSrgbChromaticities;
  if (profile.bytes != nullptr) {
    source.kind = colour::SourceKind::kProfile;
    source.profile = profile.bytes;
    source.profileBytes = profile.size;
    return source;
  }
  if (colour.srgb || !colour.gamma || colour.gammaTimes100000 < kSmallestGamma || colour.gammaTimes100000 > kLargestGamma) {
    return source;  // sRGB
  }
  CieXyzTriple unused{};
  const bool primaries = colour.chromaticities && EndpointsOf(ChromaticitiesOf(colour.chromaticity), unused);
  if (GammaNearSrgb(colour.gammaTimes100000) && (!primaries || NearSrgbChromaticities(colour.chromaticity))) {
    return source;
  }
  source.kind = colour::SourceKind::kGamma;
  source.gammaTimes100000 = colour.gammaTimes100000;
  if (primaries) {
    for (std::size_t i = 0; i < source.chromaticities.size(); ++i) source.chromaticities[i] = colour.chromaticity[i];
  }
  return source;
}

HeaderColourSpace ColourSpaceOfChunks(const ColourChunkFacts& colour) {
  HeaderColourSpace space{kLcsSrgb, {}, {}, kLcsGmImages};
  if (colour.srgb) {
    space.intent = IntentOf(colour.srgbIntent);
    return space;
  }
  if (!colour.gamma || colour.gammaTimes100000 < kSmallestGamma || colour.gammaTimes100000 > kLargestGamma) {
    return space;
  }
  space.csType = kLcsCalibratedRgb;
  const std::uint32_t exponent = DecodingExponent(colour.gammaTimes100000);
  space.gamma = {exponent, exponent, exponent};
  if (!colour.chromaticities || !EndpointsOf(ChromaticitiesOf(colour.chromaticity), space.endpoints)) {
    space.endpoints = SrgbEndpoints();
  }
  return space;
}

HeaderColourSpace ColourSpaceOfProfile(const std::uint8_t* profile) {
  return HeaderColourSpace{kProfileEmbedded, {}, {}, IntentOf(ReadBigEndian32(profile + kIntentAt))};
}

SpiResult InflateProfile(const ByteSource& input, const PictureHeader& picture, const ColourChunkFacts& colour,
                         IccProfile& profile) {
  profile = IccProfile{};
  if (!colour.profile || colour.profileBytes == 0 || colour.profileBytes > kLargestProfileBytes) return SPI_OK;
  const std::uint8_t* data = nullptr;
  std::uint8_t* heapCopy = nullptr;
  SpiResult result = CompressedProfile(input, colour, &data, &heapCopy);
  if (result == SPI_OK && data != nullptr) result = InflateDeclaredProfile(data, colour.profileBytes, profile);
  HeapRelease(heapCopy);
  if (profile.bytes != nullptr && !ProfileAcceptable(profile.bytes, profile.size, picture)) ReleaseProfile(profile);
  return result;
}

void ReleaseProfile(IccProfile& profile) {
  HeapRelease(profile.bytes);
  profile = IccProfile{};
}

}  // namespace tavik
