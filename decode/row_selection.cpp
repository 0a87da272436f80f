// The row routine of a non-interlaced picture, chosen once per decode from its format.
#include <cstdint>

#include "decode/drivers.h"
#include "rows/rows.h"

namespace tavik {
namespace {

// One accepted format and what the sequential driver needs to know about it.
struct RowFormat {
  PixelFormatCode format;
  int dibBits;         // bits per pixel of the DIB row
  int pngBits;         // bits per pixel of the PNG row
  RowRoutine plain;    // bitmap-prior driver, UseMmx bit 0 clear
  RowRoutine simd;     // bitmap-prior driver, bit 0 set
  RowRoutine paired;   // paired-buffer driver, bit 0 clear
  RowRoutine pairedSimd;
};

// The SIMD forms of the colour rows where they are built (TAVIK_MMX_ROUTINES), otherwise their
// integer twins, which give the same bytes.
#if TAVIK_MMX_ROUTINES
constexpr RowRoutine kRgbRowSimd = RgbRowMmx, kRgbRowPairedSimd = RgbRowPairedMmx, kRgb16RowSimd = Rgb16RowMmx,
                     kRgba8RowSimd = Rgba8RowMmx, kRgba16RowSimd = Rgba16RowMmx;
#else
constexpr RowRoutine kRgbRowSimd = RgbRow, kRgbRowPairedSimd = RgbRowPaired, kRgb16RowSimd = Rgb16Row,
                     kRgba8RowSimd = Rgba8Row, kRgba16RowSimd = Rgba16Row;
#endif

// Grey, palette and 2-bit rows never use SIMD; the wide colour rows are the same routine in
// both driver forms.
constexpr RowFormat kRowFormats[] = {
    {0x00001, 1, 1, UnfilterByteRow, UnfilterByteRow, UnfilterByteRowPaired, UnfilterByteRowPaired},
    {0x30001, 1, 1, UnfilterByteRow, UnfilterByteRow, UnfilterByteRowPaired, UnfilterByteRowPaired},
    {0x00004, 4, 4, UnfilterByteRow, UnfilterByteRow, UnfilterByteRowPaired, UnfilterByteRowPaired},
    {0x30004, 4, 4, UnfilterByteRow, UnfilterByteRow, UnfilterByteRowPaired, UnfilterByteRowPaired},
    {0x00008, 8, 8, UnfilterByteRow, UnfilterByteRow, UnfilterByteRowPaired, UnfilterByteRowPaired},
    {0x30008, 8, 8, UnfilterByteRow, UnfilterByteRow, UnfilterByteRowPaired, UnfilterByteRowPaired},
    {0x00002, 4, 2, TwoBitRow, TwoBitRow, TwoBitRowPaired, TwoBitRowPaired},
    {0x30002, 4, 2, TwoBitRow, TwoBitRow, TwoBitRowPaired, TwoBitRowPaired},
    {0x20008, 24, 24, RgbRow, kRgbRowSimd, RgbRowPaired, kRgbRowPairedSimd},
    {0x20010, 24, 48, Rgb16Row, kRgb16RowSimd, Rgb16Row, kRgb16RowSimd},
    {0x60008, 24, 32, Rgba8Row, kRgba8RowSimd, Rgba8Row, kRgba8RowSimd},
    {0x60010, 24, 64, Rgba16Row, kRgba16RowSimd, Rgba16Row, kRgba16RowSimd},
    {0x00010, 8, 16, GreyTwoByteRow, GreyTwoByteRow, GreyTwoByteRow, GreyTwoByteRow},
    {0x40008, 8, 16, GreyTwoByteRow, GreyTwoByteRow, GreyTwoByteRow, GreyTwoByteRow},
    {0x40010, 8, 32, GreyFourByteRow, GreyFourByteRow, GreyFourByteRow, GreyFourByteRow},
};

const RowFormat& FindRowFormat(PixelFormatCode format) {
  for (const RowFormat& entry : kRowFormats) {
    if (entry.format == format) return entry;
  }
  // The header check admits only the formats above.
  return kRowFormats[0];
}

// Bytes for `width` pixels of `bits` each. BuildBitmapInfo has checked that these fit.
std::int32_t RowBytes(std::int32_t width, int bits) {
  return static_cast<std::int32_t>((std::int64_t{width} * bits + 7) / 8);
}

RowChoice Choose(PixelFormatCode format, BitmapInfoBlock& info, RowRoutine RowFormat::*simdOff,
                 RowRoutine RowFormat::*simdOn, std::uint32_t mmxMode) {
  const RowFormat& entry = FindRowFormat(format);
  const std::int32_t width = info.header.biWidth;
  info.header.biBitCount = static_cast<std::uint16_t>(entry.dibBits);
  const std::int32_t dibData = RowBytes(width, entry.dibBits);
  return RowChoice{(mmxMode & 1) ? entry.*simdOn : entry.*simdOff, RowBytes(width, entry.pngBits) + 1,
                   (dibData + 3) & ~3};
}

}  // namespace

RowChoice SelectRowRoutine(PixelFormatCode format, BitmapInfoBlock& info, std::uint32_t mmxMode) {
  return Choose(format, info, &RowFormat::plain, &RowFormat::simd, mmxMode);
}

RowChoice SelectRowRoutinePaired(PixelFormatCode format, BitmapInfoBlock& info, std::uint32_t mmxMode) {
  return Choose(format, info, &RowFormat::paired, &RowFormat::pairedSimd, mmxMode);
}

}  // namespace tavik
