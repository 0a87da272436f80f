// RGB and RGBA rows to 24-bit DIB rows: of every pixel the most significant byte of red, green
// and blue (source offsets 0, c and 2c), stored blue, green, red; alpha and the low bytes of
// 16-bit samples are dropped, nothing else is applied. Only the three kept bytes of a pixel are
// unfiltered: by the byte lanes of PNG filters they depend only on the same bytes of the pixel
// to the left and of the prior row, which the previous DIB row holds, in B, G, R order.
#include <cstdint>

#include "rows/row_worker.h"
#include "rows/rows.h"

namespace tavik {
namespace {

using row_worker::ColourLayout;
using row_worker::UnfilterKeptBytes;
using row_worker::Unrolling;

// RGB 8 keeps every byte of the row, so its loops are unrolled four pixels (12 bytes) at a
// time; the paired-buffer form takes eight pixels per step for None, a plain exchange of red and
// blue.
constexpr Unrolling kRgbUnrolling{4, 4};
constexpr Unrolling kRgbPairedUnrolling{8, 4};

}  // namespace

void RgbRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd) {
  UnfilterKeptBytes<ColourLayout<3, 1>, kRgbUnrolling>(row, prior, rowEnd);
}

void RgbRowPaired(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd) {
  UnfilterKeptBytes<ColourLayout<3, 1>, kRgbPairedUnrolling>(row, prior, rowEnd);
}

template <int z, int c>
void WideColourRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd) {
  UnfilterKeptBytes<ColourLayout<z, c>, row_worker::kOnePixelAtATime>(row, prior, rowEnd);
}
template void WideColourRow<6, 2>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
template void WideColourRow<4, 1>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
template void WideColourRow<8, 2>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);

void Rgb16Row(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd) {
  WideColourRow<6, 2>(row, prior, rowEnd);
}

void Rgba8Row(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd) {
  WideColourRow<4, 1>(row, prior, rowEnd);
}

void Rgba16Row(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd) {
  WideColourRow<8, 2>(row, prior, rowEnd);
}

}  // namespace tavik
