// The integer cores of the byte pass sets: the row worker (rows/row_worker.h) unfilters a pass
// row of 8- or 16-bit samples and places its kept bytes in the bitmap in one sweep, with the
// slot's byte step between the output pixels.
//
// Why the prior row can be the bitmap: PNG filters work on each byte position separately, with
// the byte one whole pixel to the left as neighbour. A kept byte (the first byte of a grey or
// palette pixel, the most significant byte of R, G or B) therefore depends only on the same
// kept byte of the pixel to its left and of the pixel above it in the same pass, and the bitmap
// row where the pass's previous row was placed holds exactly those bytes. Low sample bytes and
// alpha are neither unfiltered nor read.
#include <cstring>
#include <type_traits>

#include "interlace/pass_sets.h"
#include "rows/row_worker.h"
#include "rows/rows.h"

namespace tavik {
namespace {

using row_worker::ByteLayout;

template <class Layout, bool kPreread>
void PlaceKeptPassRow(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step) {
  const std::int32_t pixels = Layout::PixelsOfRow(row, LoadRowEnd(row));
  WithFilterOf(row[0], [&](auto filter) {
    constexpr FilterType kType = decltype(filter)::type;
    // Contiguous 1-byte pixels (slot 7 of the 8-bit sets) filtered with None are the pass row
    // itself.
    if (kType == kFilterNone && std::is_same_v<Layout, ByteLayout> && step == 1) {
      std::memcpy(out, row + 1, static_cast<std::size_t>(pixels));
      return;
    }
    row_worker::SweepKeptPixels<Layout, kType, 1, kPreread>(row + 1, out, prior, step, pixels);
  });
}

}  // namespace

template <int z>
void PlaceBytePassRow(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step) {
  PlaceKeptPassRow<row_worker::GreyLayout<z>, false>(out, row, prior, step);
}
template <int z>
void PlaceBytePassRowPreread(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step) {
  PlaceKeptPassRow<row_worker::GreyLayout<z>, true>(out, row, prior, step);
}
template <int z, int c>
void PlaceBgrPassRow(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step) {
  PlaceKeptPassRow<row_worker::ColourLayout<z, c>, false>(out, row, prior, step);
}
template <int z, int c>
void PlaceBgrPassRowPreread(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step) {
  PlaceKeptPassRow<row_worker::ColourLayout<z, c>, true>(out, row, prior, step);
}

// The layouts of the sets: grey 8 and palette 8; grey 16 and grey with alpha 8; grey with
// alpha 16; RGB 8, RGB 16, RGBA 8, RGBA 16.
template void PlaceBytePassRow<1>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int);
template void PlaceBytePassRow<2>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int);
template void PlaceBytePassRow<4>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int);
template void PlaceBytePassRowPreread<1>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int);
template void PlaceBytePassRowPreread<2>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int);
template void PlaceBytePassRowPreread<4>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int);
template void PlaceBgrPassRow<3, 1>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int);
template void PlaceBgrPassRow<6, 2>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int);
template void PlaceBgrPassRow<4, 1>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int);
template void PlaceBgrPassRow<8, 2>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int);
template void PlaceBgrPassRowPreread<3, 1>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int);
template void PlaceBgrPassRowPreread<6, 2>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int);
template void PlaceBgrPassRowPreread<4, 1>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int);
template void PlaceBgrPassRowPreread<8, 2>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int);

}  // namespace tavik
