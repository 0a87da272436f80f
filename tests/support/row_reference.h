// The PNG row rules written out plainly from the PNG standard, as an independent reference for
// the row and pass routines: unfilter a whole PNG row with its pixel distance, then convert it
// to the DIB row the decoder makes of it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tavik::test {

// The Paeth predictor as the standard states it: p = a + b - c; of a, b, c the one nearest to
// p, ties going to a, then b.
int TextbookPaeth(int a, int b, int c);

// Bytes per complete pixel, at least 1: the distance of a and c in the filter definitions.
int PixelDistance(std::uint8_t bitDepth, std::uint8_t colourType);

// Unfilters the data bytes of one PNG row (filter-type byte not included) against the previous
// row's unfiltered bytes (the same length; zeros for the first row). Filter types 5 to 255 are
// reconstructed as Paeth, as the decoder takes them.
std::vector<std::uint8_t> UnfilterRow(std::uint8_t filterType, std::span<const std::uint8_t> filtered,
                                      std::span<const std::uint8_t> previous, int pixelDistance);

// The DIB bytes made of one unfiltered PNG row of `width` pixels:
//   1, 4 and 8 bits: the row itself;
//   2 bits: every 2-bit field of the row's bytes (the last byte's unused ones too) as a nibble,
//           two per byte, first in the high nibble: 2 bytes per PNG byte;
//   grey 16, grey with alpha: one byte per pixel, the grey sample's most significant byte;
//   RGB and RGBA: blue, green, red per pixel, each its sample's most significant byte.
std::vector<std::uint8_t> ConvertRowToDib(std::span<const std::uint8_t> unfiltered, std::uint32_t width,
                                          std::uint8_t bitDepth, std::uint8_t colourType);

}  // namespace tavik::test
