// The Windows bitmap headers the host receives, in the little-endian layout it reads them in:
// BITMAPINFOHEADER (40 bytes) and BITMAPV5HEADER (124 bytes, the same 40 bytes first), with the
// values of their fields that the plug-in writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavik {

struct BitmapInfoHeader {  // BITMAPINFOHEADER
  std::uint32_t biSize;
  std::int32_t biWidth;
  std::int32_t biHeight;
  std::uint16_t biPlanes;
  std::uint16_t biBitCount;
  std::uint32_t biCompression;
  std::uint32_t biSizeImage;
  std::int32_t biXPelsPerMeter;
  std::int32_t biYPelsPerMeter;
  std::uint32_t biClrUsed;
  std::uint32_t biClrImportant;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

// CIEXYZ: one colour's X, Y and Z in 2.30 fixed point (FXPT2DOT30, signed).
struct CieXyz {
  std::int32_t x, y, z;
};
// CIEXYZTRIPLE: the red, green and blue endpoints.
using CieXyzTriple = std::array<CieXyz, 3>;

struct BitmapV5Header {  // BITMAPV5HEADER
  BitmapInfoHeader info;
  std::uint32_t bV5RedMask;
  std::uint32_t bV5GreenMask;
  std::uint32_t bV5BlueMask;
  std::uint32_t bV5AlphaMask;  // at byte 52, where hosts that show transparency look for it
  std::uint32_t bV5CSType;
  CieXyzTriple bV5Endpoints;
  std::uint32_t bV5GammaRed;  // 16.16 fixed point
  std::uint32_t bV5GammaGreen;
  std::uint32_t bV5GammaBlue;
  std::uint32_t bV5Intent;
  std::uint32_t bV5ProfileData;  // the profile's offset from the header's first byte
  std::uint32_t bV5ProfileSize;
  std::uint32_t bV5Reserved;
};
static_assert(sizeof(BitmapV5Header) == 124);
static_assert(offsetof(BitmapV5Header, bV5AlphaMask) == 52 && offsetof(BitmapV5Header, bV5Endpoints) == 60 &&
              offsetof(BitmapV5Header, bV5Intent) == 108 && offsetof(BitmapV5Header, bV5ProfileData) == 112);

// biCompression
inline constexpr std::uint32_t kBiRgb = 0;
inline constexpr std::uint32_t kBiBitfields = 3;

// The masks of a 32-bit bitmap whose pixels are B, G, R, A in memory.
inline constexpr std::uint32_t kBgraRedMask = 0x00FF0000;
inline constexpr std::uint32_t kBgraGreenMask = 0x0000FF00;
inline constexpr std::uint32_t kBgraBlueMask = 0x000000FF;
inline constexpr std::uint32_t kBgraAlphaMask = 0xFF000000;

// bV5CSType: the four letters as a big-endian number, as wingdi.h defines them.
inline constexpr std::uint32_t kLcsCalibratedRgb = 0;
inline constexpr std::uint32_t kLcsSrgb = 0x73524742;         // 'sRGB'
inline constexpr std::uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'

// bV5Intent
inline constexpr std::uint32_t kLcsGmBusiness = 1;           // saturation
inline constexpr std::uint32_t kLcsGmGraphics = 2;           // relative colorimetric
inline constexpr std::uint32_t kLcsGmImages = 4;             // perceptual
inline constexpr std::uint32_t kLcsGmAbsColorimetric = 8;    // absolute colorimetric

}  // namespace tavik
