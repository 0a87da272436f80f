// The row routines of a non-interlaced picture, chosen once per decode: by its format for the
// forms whose pixels are bytes of the PNG pixels, by its format and form for the converting
// forms (whose converters the pass sets share).
#include <cstdint>
#include <iterator>

#include "decode/drivers.h"
#include "rows/convert.h"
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

RowChoice Choose(const PictureHeader& picture, RowRoutine RowFormat::*plain, RowRoutine RowFormat::*mmx,
                 std::uint32_t mmxMode) {
  const RowFormat& entry = FindRowFormat(picture.format);
  return RowChoice{(mmxMode & kSimdRoutines) ? entry.*mmx : entry.*plain, PngRowLength(picture, picture.width),
                   picture.bitDepth == 2};
}

// ---- The converting forms ----------------------------------------------------------------------
// The Mmx forms where the family is built (TAVIK_MMX_ROUTINES), otherwise their integer twins.
#if TAVIK_MMX_ROUTINES
constexpr PixelConverter kRgba8ToBgraMmx = Rgba8ToBgraMmx, kRgba16ToBgraMmx = Rgba16ToBgraMmx,
                         kRgba8OverBackgroundMmx = Rgba8OverBackgroundMmx;
constexpr RowRoutine kUnfilter3Mmx = UnfilterPixelRowMmx<3>, kUnfilter4Mmx = UnfilterPixelRowMmx<4>,
                     kUnfilter6Mmx = UnfilterPixelRowMmx<6>, kUnfilter8Mmx = UnfilterPixelRowMmx<8>;
constexpr RangeUnfilter kUnfilterRange3Mmx = UnfilterPixelRangeMmx<3>, kUnfilterRange4Mmx = UnfilterPixelRangeMmx<4>,
                        kUnfilterRange6Mmx = UnfilterPixelRangeMmx<6>, kUnfilterRange8Mmx = UnfilterPixelRangeMmx<8>;
#else
constexpr PixelConverter kRgba8ToBgraMmx = Rgba8ToBgra, kRgba16ToBgraMmx = Rgba16ToBgra,
                         kRgba8OverBackgroundMmx = Rgba8OverBackground;
constexpr RowRoutine kUnfilter3Mmx = UnfilterPixelRow<3>, kUnfilter4Mmx = UnfilterPixelRow<4>,
                     kUnfilter6Mmx = UnfilterPixelRow<6>, kUnfilter8Mmx = UnfilterPixelRow<8>;
constexpr RangeUnfilter kUnfilterRange3Mmx = UnfilterPixelRange<3>, kUnfilterRange4Mmx = UnfilterPixelRange<4>,
                        kUnfilterRange6Mmx = UnfilterPixelRange<6>, kUnfilterRange8Mmx = UnfilterPixelRange<8>;
#endif

// The converters of one format in one form, by bit 0 of UseMmx.
struct ConversionFormat {
  PixelFormatCode format;
  OutputForm form;
  PixelConverter plain;
  PixelConverter mmx;
};

constexpr OutputForm kBgra = OutputForm::kBgra, kOver = OutputForm::kOverBackground,
                     kDrop = OutputForm::kDropAlpha;
constexpr ConversionFormat kConversionFormats[] = {
    // The classic pixels, for the decodes that unfilter whole rows in column strips.
    {0x00001, kDrop, CopyPixels1, CopyPixels1},
    {0x30001, kDrop, CopyPixels1, CopyPixels1},
    {0x00002, kDrop, WidenPixels2, WidenPixels2},
    {0x30002, kDrop, WidenPixels2, WidenPixels2},
    {0x00004, kDrop, CopyPixels4, CopyPixels4},
    {0x30004, kDrop, CopyPixels4, CopyPixels4},
    {0x00008, kDrop, CopyPixels8, CopyPixels8},
    {0x30008, kDrop, CopyPixels8, CopyPixels8},
    {0x00010, kDrop, Grey16ToGrey, Grey16ToGrey},
    {0x40008, kDrop, GreyAlpha8ToGrey, GreyAlpha8ToGrey},
    {0x40010, kDrop, GreyAlpha16ToGrey, GreyAlpha16ToGrey},
    {0x20008, kDrop, Rgb8ToBgr, Rgb8ToBgr},
    {0x20010, kDrop, Rgb16ToBgr, Rgb16ToBgr},
    {0x60008, kDrop, Rgba8ToBgr, Rgba8ToBgr},
    {0x60010, kDrop, Rgba16ToBgr, Rgba16ToBgr},
    {0x00001, kBgra, IndexedToBgra1, IndexedToBgra1},
    {0x30001, kBgra, IndexedToBgra1, IndexedToBgra1},
    {0x00002, kBgra, IndexedToBgra2, IndexedToBgra2},
    {0x30002, kBgra, IndexedToBgra2, IndexedToBgra2},
    {0x00004, kBgra, IndexedToBgra4, IndexedToBgra4},
    {0x30004, kBgra, IndexedToBgra4, IndexedToBgra4},
    {0x00008, kBgra, IndexedToBgra8, IndexedToBgra8},
    {0x30008, kBgra, IndexedToBgra8, IndexedToBgra8},
    {0x00010, kBgra, Grey16ToBgra, Grey16ToBgra},
    {0x40008, kBgra, GreyAlpha8ToBgra, GreyAlpha8ToBgra},
    {0x40010, kBgra, GreyAlpha16ToBgra, GreyAlpha16ToBgra},
    {0x20008, kBgra, Rgb8ToBgra, Rgb8ToBgra},
    {0x20010, kBgra, Rgb16ToBgra, Rgb16ToBgra},
    {0x60008, kBgra, Rgba8ToBgra, kRgba8ToBgraMmx},
    {0x60010, kBgra, Rgba16ToBgra, kRgba16ToBgraMmx},
    {0x00010, kOver, Grey16OverBackground, Grey16OverBackground},
    {0x40008, kOver, GreyAlpha8OverBackground, GreyAlpha8OverBackground},
    {0x40010, kOver, GreyAlpha16OverBackground, GreyAlpha16OverBackground},
    {0x20008, kOver, Rgb8OverBackground, Rgb8OverBackground},
    {0x20010, kOver, Rgb16OverBackground, Rgb16OverBackground},
    {0x60008, kOver, Rgba8OverBackground, kRgba8OverBackgroundMmx},
    {0x60010, kOver, Rgba16OverBackground, Rgba16OverBackground},
};

constexpr bool EveryConvertingFormHasARow() {
  for (const PixelFormatCode format : kAcceptedFormats) {
    for (const OutputForm form : {kBgra, kOver, kDrop}) {
      if (form != kDrop && !ConvertsPixels(format, form)) continue;
      int rows = 0;
      for (const ConversionFormat& entry : kConversionFormats) rows += entry.format == format && entry.form == form;
      if (rows != 1) return false;
    }
  }
  return true;
}
static_assert(EveryConvertingFormHasARow(),
              "one row for every format and form that converts its pixels, and for the classic pixels");

const ConversionFormat& FindConversionFormat(PixelFormatCode format, OutputForm form) {
  for (const ConversionFormat& entry : kConversionFormats) {
    if (entry.format == format && entry.form == form) return entry;
  }
  return kConversionFormats[0];  // the dispatcher sends only the pairs above
}


// Whole-row unfiltering by the pixel distance z (the bytes of a pixel, 1 below 8 bits), of whole
// rows and of column strips, by bit 0 of UseMmx. One- and two-byte pixels keep the integer form:
// their bytes fill no register.
struct WholeRowUnfilter {
  int z;
  RowRoutine row;
  RowRoutine rowMmx;
  RangeUnfilter range;
  RangeUnfilter rangeMmx;
};
constexpr WholeRowUnfilter kWholeRowUnfilters[] = {
    {1, UnfilterPixelRow<1>, UnfilterPixelRow<1>, UnfilterPixelRange<1>, UnfilterPixelRange<1>},
    {2, UnfilterPixelRow<2>, UnfilterPixelRow<2>, UnfilterPixelRange<2>, UnfilterPixelRange<2>},
    {3, UnfilterPixelRow<3>, kUnfilter3Mmx, UnfilterPixelRange<3>, kUnfilterRange3Mmx},
    {4, UnfilterPixelRow<4>, kUnfilter4Mmx, UnfilterPixelRange<4>, kUnfilterRange4Mmx},
    {6, UnfilterPixelRow<6>, kUnfilter6Mmx, UnfilterPixelRange<6>, kUnfilterRange6Mmx},
    {8, UnfilterPixelRow<8>, kUnfilter8Mmx, UnfilterPixelRange<8>, kUnfilterRange8Mmx},
};

const WholeRowUnfilter& UnfilterOf(int z) {
  for (const WholeRowUnfilter& entry : kWholeRowUnfilters) {
    if (entry.z == z) return entry;
  }
  return kWholeRowUnfilters[0];  // every PNG pixel distance is above
}

}  // namespace

std::size_t PngRowLength(const PictureHeader& picture, std::uint32_t width) {
  // BuildBitmapInfo has checked that the bytes fit.
  return static_cast<std::size_t>(PngRowBytes(width, picture.format)) + 1;
}

Conversion SelectConversion(const PictureHeader& picture, std::uint32_t mmxMode) {
  // Palette and grey pictures over the background keep the classic pixels (their colour table
  // is composited).
  const OutputForm pixels = ConvertsPixels(picture.format, picture.form) ? picture.form : kDrop;
  const ConversionFormat& entry = FindConversionFormat(picture.format, pixels);
  const int pixelBits = BitsOfFormat(picture.format).png;
  const WholeRowUnfilter& unfilter = UnfilterOf(pixelBits < 8 ? 1 : pixelBits / 8);
  const bool simd = (mmxMode & kSimdRoutines) != 0;
  // Samples converted into another colour space go through the colour engine's rows, which it
  // chose once for the decode by layout, form and routine family (colour::RowsOf); colours that
  // live in the colour table keep the converters above.
  const bool coloursOfSamples = picture.coloursConverted && !ColoursInTable(picture.format, picture.form);
  const PixelConverter convert = coloursOfSamples ? ConvertColours : simd ? entry.mmx : entry.plain;
  return Conversion{simd ? unfilter.rowMmx : unfilter.row, simd ? unfilter.rangeMmx : unfilter.range, convert};
}

RowChoice SelectRowRoutine(const PictureHeader& picture, std::uint32_t mmxMode) {
  return Choose(picture, &RowFormat::plain, &RowFormat::mmx, mmxMode);
}

RowChoice SelectRowRoutinePaired(const PictureHeader& picture, std::uint32_t mmxMode) {
  return Choose(picture, &RowFormat::paired, &RowFormat::pairedMmx, mmxMode);
}

}  // namespace tavik
