// The sequential driver's row routines (RowRoutine contract in decode/decode.h) and the
// unfiltering rule they all follow.
//
// Unfiltering, for data byte i with pixel distance d (a = unfiltered byte i - d of this row,
// b = byte i of the prior row, c = byte i - d of the prior row; a and c are 0 for i < d):
//   0 None x, 1 Sub x + a, 2 Up x + b, 3 Average x + (a + b) / 2 (9-bit sum),
//   4 Paeth x + Paeth(a, b, c); filter-type bytes 5 to 255 are taken as Paeth.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>

namespace tavik {

enum FilterType : std::uint8_t { kFilterNone = 0, kFilterSub = 1, kFilterUp = 2, kFilterAverage = 3, kFilterPaeth = 4 };

// The Paeth predictor: the nearest of a, b, c to a + b - c, ties going to a, then b, then c.
constexpr std::uint8_t Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Two 2-bit pixels (first in the upper bits) to one byte: first pixel in the high nibble.
constexpr std::array<std::uint8_t, 16> MakeTwoBitWidenTable() {
  std::array<std::uint8_t, 16> table{};
  for (int i = 0; i < 16; ++i) table[i] = static_cast<std::uint8_t>(((i >> 2) << 4) | (i & 3));
  return table;
}
inline constexpr std::array<std::uint8_t, 16> TwoBitWidenTable = MakeTwoBitWidenTable();

// ---- Grey, palette and 2-bit rows ----------------------------------------------------------------
// d = 1, in place. Reads up to 4 bytes past rowEnd and past the prior row's end.
// Called directly (2-bit routines, sub-byte interlace driver) the data need not be aligned.
void UnfilterByteRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);
// The same bytes as UnfilterByteRow, for the paired-buffer driver; reads one byte ahead.
void UnfilterByteRowPaired(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);
// 2-bit rows to 4-bit DIB rows. With n data bytes, the unfiltered 2-bit row is kept at
// row + 2(n + 1) + 1 for the next row (the driver zero-fills that area first); the widened row
// takes 2n bytes from row + 1.
void TwoBitRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);
void TwoBitRowPaired(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);
// out[2k], out[2k + 1] = the two widened halves of in[k]; count >= 1.
void WidenTwoBitPixels(std::uint8_t* out, const std::uint8_t* in, std::int32_t count);
// Grey rows that keep the first byte of every z-byte pixel (grey 16, grey with alpha 8 and 16).
void PickGreyRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd, int z);
void GreyTwoByteRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);
void GreyFourByteRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);

// ---- Colour rows: 24-bit B, G, R from the most significant byte of R, G, B; alpha dropped ----
// RGB 8. Reads up to 3 bytes past rowEnd and 1 past the prior row.
void RgbRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);
void RgbRowPaired(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);
// Pixel size z, channel distance c (R at 0, G at c, B at 2c). Reads nothing past either row.
void WideColourRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd, int z, int c);
void Rgb16Row(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);
void Rgba8Row(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);
void Rgba16Row(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);

}  // namespace tavik
