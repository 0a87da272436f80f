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

using row_worker::PixelSteps;
using row_worker::UnfilterKeptBytes;

constexpr int kDibPixelBytes = 3;

// RGB 8 keeps every byte of the row, so its loops are unrolled four pixels (12 bytes) at a
// time; the paired-buffer form takes eight pixels per step for None, a plain exchange of red and
// blue.
constexpr PixelSteps kRgbSteps{4, 4};
constexpr PixelSteps kRgbPairedSteps{8, 4};

template <int z, int c>
void WideColourRowOf(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd) {
  UnfilterKeptBytes<z, c, kDibPixelBytes, row_worker::kOnePixelSteps>(row, prior, rowEnd);
}

}  // namespace

void RgbRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd) {
  UnfilterKeptBytes<3, 1, kDibPixelBytes, kRgbSteps>(row, prior, rowEnd);
}

void RgbRowPaired(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd) {
  UnfilterKeptBytes<3, 1, kDibPixelBytes, kRgbPairedSteps>(row, prior, rowEnd);
}

void WideColourRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd, int z, int c) {
  if (z == 6 && c == 2) return WideColourRowOf<6, 2>(row, prior, rowEnd);
  if (z == 4 && c == 1) return WideColourRowOf<4, 1>(row, prior, rowEnd);
  if (z == 8 && c == 2) return WideColourRowOf<8, 2>(row, prior, rowEnd);
}

// The entries: the worker with their layout, one choice per row.
void Rgb16Row(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd) {
  WideColourRow(row, prior, rowEnd, 6, 2);
}

void Rgba8Row(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd) {
  WideColourRow(row, prior, rowEnd, 4, 1);
}

void Rgba16Row(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd) {
  WideColourRow(row, prior, rowEnd, 8, 2);
}

}  // namespace tavik
