// The row routine of a non-interlaced picture, chosen once per decode from its format.
#include <cstdint>
#include <iterator>

#include "decode/drivers.h"
#include "rows/rows.h"

namespace tavik {
namespace {

// The routines of one accepted format, by driver form and bit 0 of UseMmx.
struct RowFormat {
  PixelFormatCode format;
  RowRoutine plain;   // bitmap-prior driver, UseMmx bit 0 clear
  RowRoutine mmx;     // bitmap-prior driver, bit 0 set
  RowRoutine paired;  // paired-buffer driver, bit 0 clear
  RowRoutine pairedMmx;
};

// The Mmx forms of the colour rows where the family is built (TAVIK_MMX_ROUTINES), otherwise
// their integer twins, which give the same bytes.
#if TAVIK_MMX_ROUTINES
constexpr RowRoutine kRgbRowMmx = RgbRowMmx, kRgbRowPairedMmx = RgbRowPairedMmx, kRgb16RowMmx = Rgb16RowMmx,
                     kRgba8RowMmx = Rgba8RowMmx, kRgba16RowMmx = Rgba16RowMmx;
#else
constexpr RowRoutine kRgbRowMmx = RgbRow, kRgbRowPairedMmx = RgbRowPaired, kRgb16RowMmx = Rgb16Row,
                     kRgba8RowMmx = Rgba8Row, kRgba16RowMmx = Rgba16Row;
#endif

// Grey, palette and 2-bit rows never use SIMD; the wide colour rows are the same routine in
// both driver forms.
constexpr RowFormat kRowFormats[] = {
    {0x00001, UnfilterByteRow, UnfilterByteRow, UnfilterByteRowPaired, UnfilterByteRowPaired},
    {0x30001, UnfilterByteRow, UnfilterByteRow, UnfilterByteRowPaired, UnfilterByteRowPaired},
    {0x00004, UnfilterByteRow, UnfilterByteRow, UnfilterByteRowPaired, UnfilterByteRowPaired},
    {0x30004, UnfilterByteRow, UnfilterByteRow, UnfilterByteRowPaired, UnfilterByteRowPaired},
    {0x00008, UnfilterByteRow, UnfilterByteRow, UnfilterByteRowPaired, UnfilterByteRowPaired},
    {0x30008, UnfilterByteRow, UnfilterByteRow, UnfilterByteRowPaired, UnfilterByteRowPaired},
    {0x00002, TwoBitRow, TwoBitRow, TwoBitRowPaired, TwoBitRowPaired},
    {0x30002, TwoBitRow, TwoBitRow, TwoBitRowPaired, TwoBitRowPaired},
    {0x20008, RgbRow, kRgbRowMmx, RgbRowPaired, kRgbRowPairedMmx},
    {0x20010, Rgb16Row, kRgb16RowMmx, Rgb16Row, kRgb16RowMmx},
    {0x60008, Rgba8Row, kRgba8RowMmx, Rgba8Row, kRgba8RowMmx},
    {0x60010, Rgba16Row, kRgba16RowMmx, Rgba16Row, kRgba16RowMmx},
    {0x00010, GreyTwoByteRow, GreyTwoByteRow, GreyTwoByteRow, GreyTwoByteRow},
    {0x40008, GreyTwoByteRow, GreyTwoByteRow, GreyTwoByteRow, GreyTwoByteRow},
    {0x40010, GreyFourByteRow, GreyFourByteRow, GreyFourByteRow, GreyFourByteRow},
};
static_assert(std::size(kRowFormats) == kAcceptedFormats.size(), "a row for every accepted format");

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

constexpr std::uint32_t kMmxRoutines = 1u << 0;

RowChoice Choose(PixelFormatCode format, BitmapInfoBlock& info, RowRoutine RowFormat::*plain,
                 RowRoutine RowFormat::*mmx, std::uint32_t mmxMode) {
  const RowFormat& entry = FindRowFormat(format);
  const FormatBits bits = BitsOfFormat(format);
  const std::int32_t width = info.header.biWidth;
  info.header.biBitCount = static_cast<std::uint16_t>(bits.dib);
  const std::int32_t dibData = RowBytes(width, bits.dib);
  return RowChoice{(mmxMode & kMmxRoutines) ? entry.*mmx : entry.*plain, RowBytes(width, bits.png) + 1,
                   (dibData + 3) & ~3};
}

}  // namespace

RowChoice SelectRowRoutine(PixelFormatCode format, BitmapInfoBlock& info, std::uint32_t mmxMode) {
  return Choose(format, info, &RowFormat::plain, &RowFormat::mmx, mmxMode);
}

RowChoice SelectRowRoutinePaired(PixelFormatCode format, BitmapInfoBlock& info, std::uint32_t mmxMode) {
  return Choose(format, info, &RowFormat::paired, &RowFormat::pairedMmx, mmxMode);
}

}  // namespace tavik
