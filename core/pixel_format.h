// The pixel format of a picture: its PNG colour type and bit depth in one code, and the bits
// per pixel of its PNG rows and of the DIB rows it decodes to.
//
//   code = colour type << 16 | bit depth        0x20008: colour type 2 (RGB), 8 bits a sample
//
// The bit counts follow from PNG's rule and the decoder's conversion, written once here:
//   PNG pixel: bit depth x samples (grey 1, grey and alpha 2, RGB 3, palette 1, RGBA 4)
//   DIB pixel: 1-bit samples stay 1 bit, 2- and 4-bit ones become 4 bits, 8- and 16-bit ones 8
//              bits; colour without a palette is 24-bit B, G, R; alpha is dropped.
#pragma once

#include <array>
#include <cstdint>

namespace tavik {

using PixelFormatCode = std::uint32_t;
inline constexpr PixelFormatCode kFormatPaletteBit = 1u << 16;  // colour type 3
inline constexpr PixelFormatCode kFormatColourBit = 1u << 17;   // colour types 2, 3, 6
inline constexpr PixelFormatCode kFormatAlphaBit = 1u << 18;    // colour types 4, 6

// The only way a code is built: from the two IHDR bytes as stored.
constexpr PixelFormatCode MakePixelFormat(std::uint8_t colourType, std::uint8_t bitDepth) {
  return PixelFormatCode{colourType} << 16 | bitDepth;
}
constexpr std::uint32_t BitDepthOf(PixelFormatCode format) { return format & 0xFFFF; }
constexpr std::uint32_t ColourTypeOf(PixelFormatCode format) { return format >> 16; }

// The colour type and bit depth pairs that PNG allows: palette only as colour type 3 and with
// at most 8 bits; several samples per pixel (colour or alpha without palette) only with 8 or 16.
constexpr bool IsPngFormat(PixelFormatCode format) {
  const std::uint32_t colourType = ColourTypeOf(format);
  if (colourType > 6) return false;
  const bool palette = colourType & 1, colour = colourType & 2, alpha = colourType & 4;
  if (palette && (!colour || alpha)) return false;  // types 1, 5 (and 7)
  switch (BitDepthOf(format)) {
    case 1: case 2: case 4: return palette || !(colour || alpha);
    case 8: return true;
    case 16: return !palette;
    default: return false;
  }
}

struct FormatBits {
  int png;  // bits of one pixel of a PNG row
  int dib;  // bits of one pixel of the DIB row: 1, 4, 8 or 24
};

// The bits per pixel of a format; {0, 0} for a code PNG does not allow.
constexpr FormatBits BitsOfFormat(PixelFormatCode format) {
  if (!IsPngFormat(format)) return {0, 0};
  const std::uint32_t depth = BitDepthOf(format);
  const bool palette = format & kFormatPaletteBit, colour = format & kFormatColourBit,
             alpha = format & kFormatAlphaBit;
  const int samples = palette ? 1 : (colour ? 3 : 1) + (alpha ? 1 : 0);
  const int png = static_cast<int>(depth) * samples;
  if (colour && !palette) return {png, 24};
  return {png, depth == 1 ? 1 : depth <= 4 ? 4 : 8};
}

// The 15 formats PNG allows, in code order.
inline constexpr std::array<PixelFormatCode, 15> kAcceptedFormats = [] {
  std::array<PixelFormatCode, 15> formats{};
  std::size_t count = 0;
  for (std::uint8_t colourType = 0; colourType <= 6; ++colourType) {
    for (std::uint8_t depth = 1; depth <= 16; ++depth) {
      const PixelFormatCode format = MakePixelFormat(colourType, depth);
      if (IsPngFormat(format) && count < formats.size()) formats[count++] = format;
    }
  }
  return formats;
}();
static_assert(kAcceptedFormats.back() == 0x60010, "all 15 formats, the last RGBA 16");
static_assert(BitsOfFormat(0x20010).png == 48 && BitsOfFormat(0x20010).dib == 24);
static_assert(BitsOfFormat(0x40008).png == 16 && BitsOfFormat(0x40008).dib == 8);
static_assert(BitsOfFormat(0x30002).png == 2 && BitsOfFormat(0x30002).dib == 4);

}  // namespace tavik
