// The independent reference: libpng decodes a PNG and the result is laid out as the DIB the
// plug-in must produce, so that tests compare our blocks with it byte for byte.
//
// The conversion: 16-bit samples keep their most significant byte (no rounding); alpha is
// dropped, never blended; colour is stored blue, green, red; 1- and 4-bit pixels stay packed,
// 2-bit values become 4-bit values (v -> v in a nibble); grey pictures get the grey ramp of
// their bit depth as colour table, palette pictures their PLTE entries (the rest zero), and
// truecolour pictures their suggested PLTE if they carry one (otherwise zeros). The density is
// taken from a pHYs chunk in metres before the image data. Filter-type bytes 5..255, which
// libpng refuses, are read as Paeth, as a decoder must take them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace tavik::test {

struct DibPicture {
  int headerSize = 40;            // 40, or 124 for a BITMAPV5HEADER
  std::uint32_t compression = 0;  // 0, or 3 (BI_BITFIELDS) for 32-bit B, G, R, A
  std::uint32_t sizeImage = 0;    // stride x height for 32-bit bitmaps, 0 otherwise
  int width = 0, height = 0, bitCount = 0;
  int stride = 0;  // bytes per row: ceil(width * bitCount / 32) * 4
  std::int32_t xPelsPerMeter = 0, yPelsPerMeter = 0;
  std::array<std::uint8_t, 1024> colourTable{};  // 256 RGBQUAD entries
  std::vector<std::uint8_t> bits;                // bottom row first, stride-padded with zeros
};

// What becomes of alpha channels and tRNS chunks: as the Transparency setting's values.
enum class OracleTransparency { kIgnore = 0, kComposite = 1, kAlpha = 2 };

struct OracleOptions {
  // Level L > 0 keeps every 2^L-th column and row from (0, 0): the reduced preview of an
  // interlaced picture, ceil(width / 2^L) x ceil(height / 2^L).
  int level = 0;
  // Decode in spite of wrong chunk CRCs (for comparisons with CRC checking switched off).
  bool ignoreCrc = false;
  // Pictures with an alpha channel or a tRNS chunk that libpng takes: kComposite shows every
  // pixel over `background` (a COLORREF, 0x00BBGGRR) at the sample depth, each channel
  // (a c + (m - a) b + m / 2) / m with m = 255 or 65535 and the background times 257 for 16 bits,
  // the high byte kept; palette pictures and grey ones of up to 8 bits instead keep their
  // samples and get their colour table composited. kAlpha gives 32-bit B, G, R, A from libpng's
  // own expansion (png_set_expand, png_set_tRNS_to_alpha, png_set_gray_to_rgb, the high byte of
  // 16-bit samples). Other pictures are laid out as with kIgnore.
  OracleTransparency transparency = OracleTransparency::kIgnore;
  std::uint32_t background = 0x00FFFFFF;
  // A BITMAPV5HEADER (also with kAlpha's 32-bit bitmaps): only its first 56 bytes are compared
  // (the header fields and the four masks).
  bool v5Header = false;
};

// False when libpng rejects the picture (the reason goes to the test log).
bool DecodeWithLibpng(const std::vector<std::uint8_t>& png, DibPicture* out, int level = 0);
bool DecodeWithLibpng(const std::vector<std::uint8_t>& png, DibPicture* out, const OracleOptions& options);

// Compares a bitmap header plus colour table (at `infoBlock`) and the pixel rows at `bits` with
// `expected`: biSize, width, height, planes 1, bit count, compression, size image, the densities,
// colours used and important 0, a V5 header's masks (B, G, R, A for 32 bits, zero otherwise), all
// 256 colour table entries behind the header, and every pixel inside the width of every row
// (padding bytes and bits past the width are not compared).
::testing::AssertionResult SameDib(const DibPicture& expected, const std::uint8_t* infoBlock,
                                   const std::uint8_t* bits);

// The bits of one DIB pixel for a PNG bit depth and colour type: 1, 4 (2- and 4-bit), 8 or 24.
int DibBitCount(int bitDepth, int colourType);
// The DIB stride of a row of `width` pixels of `bitCount` bits.
int DibStride(int width, int bitCount);

}  // namespace tavik::test
