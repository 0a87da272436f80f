// The converting rows: the output forms whose DIB bytes are not byte lanes of the PNG row.
// A pixel shown over a background mixes its channels with its alpha; a palette index becomes
// the entry's colour and alpha; a 16-bit tRNS value is compared at 16 bits, and the DIB keeps
// only the high bytes. Such a DIB row cannot serve as the prior row of the next, so these rows
// are unfiltered whole, in place, against the previous unfiltered PNG row (UnfilterPixelRow),
// and then converted into the bitmap (a PixelConverter).
//
//   PNG row (unfiltered)   [ R G B A ][ R G B A ] ...        palette: [ i i i i ] (packed)
//   32-bit BGRA            [ B G R A ][ B G R A ] ...        out, out + step, ...
//   24-bit over background [ B G R ][ B G R ] ...
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "colour/transform.h"
#include "core/blend.h"  // Composite, the blend of the composited form (the tests prove the SIMD forms against it)
#include "rows/rows.h"

namespace tavik {

// ---- Whole-row unfiltering ---------------------------------------------------------------------
// A RowRoutine (rows/rows.h) whose DIB row is the unfiltered PNG row itself, with pixel distance
// z, the bytes of a pixel (1 for pictures of fewer than 8 bits per pixel). prior + 1 is the
// previous unfiltered row of the same length (zeros for the first row of a picture or pass).
// Writes row + 1 .. rowEnd - 1; reads nothing past rowEnd or past the prior row's rowEnd - row
// - 1 bytes. Exists for z = 1, 2, 3, 4, 6, 8.
template <int z>
void UnfilterPixelRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);
extern template void UnfilterPixelRow<1>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
extern template void UnfilterPixelRow<2>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
extern template void UnfilterPixelRow<3>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
extern template void UnfilterPixelRow<4>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
extern template void UnfilterPixelRow<6>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
extern template void UnfilterPixelRow<8>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);

// The same for the data bytes [first, end) of such a row alone: a column strip that threads of
// one decode unfilter side by side. `first` is a multiple of z; the z bytes before it, in this
// row and in the prior row, are already unfiltered (they are read: the pixel to the left and the
// upper left). Reads and writes nothing else of the row, and of the prior row only
// prior + 1 + first - z .. prior + end.
using RangeUnfilter = void (*)(std::uint8_t* row, const std::uint8_t* prior, std::size_t first, std::size_t end);
template <int z>
void UnfilterPixelRange(std::uint8_t* row, const std::uint8_t* prior, std::size_t first, std::size_t end);
extern template void UnfilterPixelRange<1>(std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t);
extern template void UnfilterPixelRange<2>(std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t);
extern template void UnfilterPixelRange<3>(std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t);
extern template void UnfilterPixelRange<4>(std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t);
extern template void UnfilterPixelRange<6>(std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t);
extern template void UnfilterPixelRange<8>(std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t);

// ---- Conversion -------------------------------------------------------------------------------
// What a decode's conversions need besides the row, made once when its colour table is known.
struct ConversionContext {
  // Palette pictures and grey ones of up to 8 bits: entry i as B, G, R and alpha.
  std::array<std::uint8_t, 1024> entries;
  // Grey and RGB pictures of 16 bits, and RGB of 8: the transparent red, green and blue sample
  // values (grey: the grey value three times), at the picture's bit depth.
  std::array<std::uint16_t, 3> key;
  // The background's blue, green and red at 8 and at 16 bits (each 8-bit value times 257).
  std::array<std::uint16_t, 3> background8;
  std::array<std::uint16_t, 3> background16;
  // Pictures whose samples are converted into another colour space: the decode's rows through
  // its transform (chosen once, by layout, form and routine family).
  const colour::ColourRows* colours;
};

// Converts `count` >= 1 unfiltered PNG pixels from `pixels` (a row's first data byte; pixels
// of fewer than 8 bits packed from the most significant bit) to DIB pixels at out, out + step,
// out + 2 * step, ... Reads only the bytes of the `count` pixels; writes exactly the DIB bytes
// of each pixel (3 or 4), nothing between them.
using PixelConverter = void (*)(std::uint8_t* out, const std::uint8_t* pixels, std::int32_t count,
                                std::ptrdiff_t step, const ConversionContext& context);

// ---- Alpha dropped: the classic DIB pixels of an unfiltered row -------------------------------------
// What the byte-lane row routines make, from a whole unfiltered row instead: for the decodes
// whose rows are unfiltered in column strips by several threads. The output is contiguous
// (step is not used); for 1-, 2- and 4-bit pixels `pixels` and `out` start on a byte (the strips
// begin at multiples of 8 pixels), and a last partial byte is written whole.
void CopyPixels1(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);
void CopyPixels4(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);
void CopyPixels8(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);
void WidenPixels2(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);
void Grey16ToGrey(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);
void GreyAlpha8ToGrey(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);
void GreyAlpha16ToGrey(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);
void Rgb8ToBgr(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);
void Rgb16ToBgr(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);
void Rgba8ToBgr(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);
void Rgba16ToBgr(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);

// ---- 32-bit B, G, R, A (straight alpha; 16-bit samples keep their high byte) ----------------------
// Palette and grey pictures of 1, 2, 4, 8 bits: each index looks up its entry.
void IndexedToBgra1(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);
void IndexedToBgra2(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);
void IndexedToBgra4(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);
void IndexedToBgra8(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);
// Samples with a transparent value (grey 16, RGB 8 and 16: alpha 0 exactly at the key, else
// 255) or an alpha channel (grey with alpha, RGBA).
void Grey16ToBgra(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);
void GreyAlpha8ToBgra(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);
void GreyAlpha16ToBgra(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);
void Rgb8ToBgra(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);
void Rgb16ToBgra(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);
void Rgba8ToBgra(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);
void Rgba16ToBgra(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);

// ---- 24-bit B, G, R over the background ------------------------------------------------------------
// Each channel c with alpha a over the background's b, at the sample depth with m = 255 or 65535:
// (a c + (m - a) b + m / 2) / m rounded down, which is round to nearest; 16-bit results keep
// their high byte. A transparent sample value has alpha 0, every other alpha m.
void Grey16OverBackground(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);
void GreyAlpha8OverBackground(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t,
                              const ConversionContext&);
void GreyAlpha16OverBackground(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t,
                               const ConversionContext&);
void Rgb8OverBackground(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);
void Rgb16OverBackground(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);
void Rgba8OverBackground(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);
void Rgba16OverBackground(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);

// ---- Colours converted (ColorConvert) --------------------------------------------------------------
// Every layout and form through the colour engine's rows of context.colours (colour::ConvertRow),
// which composite over the background, or keep alpha, after the conversion.
void ConvertColours(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);

// ---- The Mmx family: SIMD forms (rows/convert_rows_mmx.cpp) ----------------------------------------
// The same bytes as their integer twins, under the same contracts; nothing beyond SSE2 (see
// rows/rows.h). The converters work whole registers where the output pixels are contiguous (step
// 3 or 4) and leave other steps, and a row's last pixels, to their twins.
#if TAVIK_MMX_ROUTINES
template <int z>
void UnfilterPixelRowMmx(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);
extern template void UnfilterPixelRowMmx<3>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
extern template void UnfilterPixelRowMmx<4>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
extern template void UnfilterPixelRowMmx<6>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
extern template void UnfilterPixelRowMmx<8>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
template <int z>
void UnfilterPixelRangeMmx(std::uint8_t* row, const std::uint8_t* prior, std::size_t first, std::size_t end);
extern template void UnfilterPixelRangeMmx<3>(std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t);
extern template void UnfilterPixelRangeMmx<4>(std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t);
extern template void UnfilterPixelRangeMmx<6>(std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t);
extern template void UnfilterPixelRangeMmx<8>(std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t);
void Rgba8ToBgraMmx(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);
void Rgba16ToBgraMmx(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t, const ConversionContext&);
void Rgba8OverBackgroundMmx(std::uint8_t*, const std::uint8_t*, std::int32_t, std::ptrdiff_t,
                            const ConversionContext&);
#endif

}  // namespace tavik
