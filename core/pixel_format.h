// The pixel format of a picture: its PNG colour type and bit depth in one code, and the bits
// per pixel of its PNG rows and of the DIB rows it decodes to.
//
//   code = colour type << 16 | bit depth        0x20008: colour type 2 (RGB), 8 bits a sample
//
// The bit counts follow from PNG's rule and the output form the host asked for, written once here:
//   PNG pixel: bit depth x samples (grey 1, grey and alpha 2, RGB 3, palette 1, RGBA 4)
//   DIB pixel, alpha dropped (kDropAlpha): 1-bit samples stay 1 bit, 2- and 4-bit ones become 4
//              bits, 8- and 16-bit ones 8 bits; colour without a palette is 24-bit B, G, R;
//   over the background (kOverBackground): palette pictures and grey ones of up to 8 bits keep
//              those bits (their colour table is composited), every other picture is 24-bit;
//   with alpha (kBgra): 32-bit B, G, R, A;
//   colours converted (ColorConvert): the pictures whose colours live in the colour table
//              (ColoursInTable) keep their bits, every other one is 24-bit B, G, R (32 with
//              alpha), its samples converted from their own depth: so 16-bit grey becomes 24-bit.
#pragma once

#include <array>
#include <cstdint>

#include "core/settings_table.h"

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

// What the host gets for the pixels of a picture. A picture without transparency (no alpha
// channel, no tRNS chunk) always gets kDropAlpha, whatever the host asked for.
enum class OutputForm : std::uint8_t {
  kDropAlpha,       // 1, 4, 8 or 24 bits; alpha and tRNS ignored
  kOverBackground,  // every pixel as its alpha shows it over a background colour
  kBgra,            // 32-bit B, G, R and straight alpha
};

struct FormatBits {
  int png;  // bits of one pixel of a PNG row
  int dib;  // bits of one pixel of the DIB row: 1, 4, 8, 24 or 32
};

// Whether a picture's colours, once converted to another colour space, are those of its colour
// table, converted once, rather than of its samples, converted pixel by pixel: palette pictures
// and grey ones of up to 8 bits, in every form (their 32-bit pixels look their entries up); grey
// ones with 8-bit alpha when the alpha is dropped (their grey byte indexes the grey ramp).
constexpr bool ColoursInTable(PixelFormatCode format, OutputForm form) {
  const bool palette = format & kFormatPaletteBit, colour = format & kFormatColourBit,
             alpha = format & kFormatAlphaBit;
  return palette || (!colour && BitDepthOf(format) <= 8 && (!alpha || form == OutputForm::kDropAlpha));
}

// The bits per pixel of a format in an output form, its colours converted or not; {0, 0} for a
// code PNG does not allow.
constexpr FormatBits BitsOfFormat(PixelFormatCode format, OutputForm form = OutputForm::kDropAlpha,
                                  bool coloursConverted = false) {
  if (!IsPngFormat(format)) return {0, 0};
  const std::uint32_t depth = BitDepthOf(format);
  const bool palette = format & kFormatPaletteBit, colour = format & kFormatColourBit,
             alpha = format & kFormatAlphaBit;
  const int samples = palette ? 1 : (colour ? 3 : 1) + (alpha ? 1 : 0);
  const int png = static_cast<int>(depth) * samples;
  if (form == OutputForm::kBgra) return {png, 32};
  if (coloursConverted && !ColoursInTable(format, form)) return {png, 24};
  const bool keepsTable = palette || (!colour && !alpha && depth <= 8);
  if ((colour && !palette) || (form == OutputForm::kOverBackground && !keepsTable)) return {png, 24};
  return {png, depth == 1 ? 1 : depth <= 4 ? 4 : 8};
}

// The form a picture decodes to when the host asks for `mode`: with an alpha channel or a tRNS
// chunk that applies (`hasTrns`) the form asked for, without transparency kDropAlpha.
constexpr OutputForm FormFor(PixelFormatCode format, TransparencyMode mode, bool hasTrns) {
  const bool transparent = (format & kFormatAlphaBit) != 0 || hasTrns;
  if (!transparent) return OutputForm::kDropAlpha;
  switch (mode) {
    case TransparencyMode::kComposite: return OutputForm::kOverBackground;
    case TransparencyMode::kAlpha: return OutputForm::kBgra;
    default: return OutputForm::kDropAlpha;
  }
}

// Whether the DIB pixels of a form are converted from whole unfiltered rows (rows/convert.h).
// Otherwise they are bytes of the PNG pixels, unfiltered in the DIB's own layout: the form
// kDropAlpha, and kOverBackground of palette and grey pictures of up to 8 bits, whose colour
// table alone is composited; and, with their colours converted, those whose colours live in the
// colour table (ColoursInTable).
constexpr bool ConvertsPixels(PixelFormatCode format, OutputForm form, bool coloursConverted = false) {
  if (coloursConverted && !ColoursInTable(format, form)) return true;
  return form == OutputForm::kBgra || (form == OutputForm::kOverBackground && BitsOfFormat(format, form).dib == 24);
}
static_assert(ConvertsPixels(0x20008, OutputForm::kOverBackground) && !ConvertsPixels(0x30008, OutputForm::kOverBackground) &&
              ConvertsPixels(0x30008, OutputForm::kBgra) && !ConvertsPixels(0x60008, OutputForm::kDropAlpha));
static_assert(ConvertsPixels(0x20008, OutputForm::kDropAlpha, true) && ConvertsPixels(0x00010, OutputForm::kDropAlpha, true) &&
              !ConvertsPixels(0x40008, OutputForm::kDropAlpha, true) && !ConvertsPixels(0x30008, OutputForm::kOverBackground, true) &&
              ConvertsPixels(0x40008, OutputForm::kOverBackground, true));
static_assert(BitsOfFormat(0x00010, OutputForm::kDropAlpha, true).dib == 24 &&
              BitsOfFormat(0x40010, OutputForm::kDropAlpha, true).dib == 24 &&
              BitsOfFormat(0x40008, OutputForm::kDropAlpha, true).dib == 8 &&
              BitsOfFormat(0x00004, OutputForm::kOverBackground, true).dib == 4 &&
              BitsOfFormat(0x00008, OutputForm::kBgra, true).dib == 32);

// The data bytes of a PNG row of `width` pixels (its filter-type byte not counted), formed in
// 64 bits: the bits of a row may pass 2^32.
constexpr std::uint64_t PngRowBytes(std::uint32_t width, PixelFormatCode format) {
  return (std::uint64_t{width} * static_cast<std::uint32_t>(BitsOfFormat(format).png) + 7) / 8;
}

// The bytes of a DIB row of `width` pixels of `bits` each, padded to 4 bytes. 64-bit, so that
// it is exact for any width; the size checks keep the rows of a decode far below that.
constexpr std::uint64_t DibStride(std::uint32_t width, int bits) {
  return (std::uint64_t{width} * static_cast<std::uint32_t>(bits) + 31) / 32 * 4;
}
static_assert(DibStride(1, 1) == 4 && DibStride(33, 1) == 8 && DibStride(3, 24) == 12 && DibStride(5, 24) == 16);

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
static_assert(BitsOfFormat(0x30002, OutputForm::kBgra).dib == 32);
static_assert(BitsOfFormat(0x30004, OutputForm::kOverBackground).dib == 4 &&
              BitsOfFormat(0x00008, OutputForm::kOverBackground).dib == 8 &&
              BitsOfFormat(0x00010, OutputForm::kOverBackground).dib == 24 &&
              BitsOfFormat(0x40008, OutputForm::kOverBackground).dib == 24);

}  // namespace tavik
