// The row routines of the sequential driver, the contract they keep, and the unfiltering rule
// that every row and pass routine follows.
//
// Unfiltering, for data byte i with pixel distance d (a = unfiltered byte i - d of this row,
// b = byte i of the prior row, c = byte i - d of the prior row; a and c are 0 for i < d):
//   0 None x, 1 Sub x + a, 2 Up x + b, 3 Average x + (a + b) / 2 (9-bit sum),
//   4 Paeth x + Paeth(a, b, c); filter-type bytes 5 to 255 are taken as Paeth.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tavik {

// ---- The row contract -----------------------------------------------------------------------------
// A RowRoutine unfilters one PNG row in place and converts it to the DIB layout, which then
// starts at row + 1.
//   row:    the filter-type byte; the data bytes follow, the first on an 8-byte boundary.
//   prior:  one byte before the previous row as the routine itself left it (DIB layout); for the
//           first row, one byte before a zero-filled row.
//   rowEnd: one past the row's last data byte.
// No routine reads past rowEnd or past the prior row's DIB data (each routine's reads and writes
// are given below); the drivers' buffers end with kRowSpareBytes all the same.
using RowRoutine = void (*)(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);

// Spare bytes behind every row buffer and prior row. The sequential driver copies a whole
// stride from the row buffer, up to 3 bytes more than the DIB data (which for 1- and 4-bit rows
// ends at rowEnd), and the pass driver's rows keep their row-end word before them; 32 covers
// these with room for routines that read a little ahead.
inline constexpr std::size_t kRowSpareBytes = 32;

// The row-end word of a row buffer: it lies kRowEndWordBefore bytes before the buffer's
// filter-type byte and holds the row's length from that byte (not its address): pointer-wide,
// as a 64-bit build's rows may pass 4 GiB, and ending at least a byte before the filter-type
// byte where there is room (32 bits from 7 bytes before it). Pass routines take a row's end from it.
using RowEndWord = std::size_t;
inline constexpr std::ptrdiff_t kRowEndWordBytes = sizeof(RowEndWord);
inline constexpr std::ptrdiff_t kRowEndWordBefore = kRowEndWordBytes == 4 ? 7 : 8;
static_assert(kRowEndWordBefore >= kRowEndWordBytes, "the word ends before the filter-type byte");
inline void StoreRowEnd(std::uint8_t* filterByte, const std::uint8_t* rowEnd) {
  const auto length = static_cast<RowEndWord>(rowEnd - filterByte);
  std::memcpy(filterByte - kRowEndWordBefore, &length, sizeof length);
}
inline const std::uint8_t* LoadRowEnd(const std::uint8_t* filterByte) {
  RowEndWord length;
  std::memcpy(&length, filterByte - kRowEndWordBefore, sizeof length);
  return filterByte + length;
}

// ---- The unfiltering rule ------------------------------------------------------------------------
enum FilterType : std::uint8_t { kFilterNone = 0, kFilterSub = 1, kFilterUp = 2, kFilterAverage = 3, kFilterPaeth = 4 };

// A filter type as a compile-time value, so that a routine is specialised for it.
template <FilterType kType>
struct Filter {
  static constexpr FilterType type = kType;
};

// The one reading of a filter-type byte: calls work(Filter<type>{}) with the type it stands
// for, 5 to 255 being taken as Paeth, and returns what work returns. Chosen once per row.
template <typename Work>
inline decltype(auto) WithFilterOf(std::uint8_t filterByte, Work&& work) {
  switch (filterByte) {
    case kFilterNone: return work(Filter<kFilterNone>{});
    case kFilterSub: return work(Filter<kFilterSub>{});
    case kFilterUp: return work(Filter<kFilterUp>{});
    case kFilterAverage: return work(Filter<kFilterAverage>{});
    default: return work(Filter<kFilterPaeth>{});
  }
}

// The Paeth predictor: of a, b, c the nearest to p = a + b - c, ties going to a, then b, then c.
// With |p - a| = |b - c|, |p - b| = |a - c| and |p - c| = |(a - c) + (b - c)|, and selects in
// place of early returns, so that it compiles to conditional moves: the predictor of a row's
// pixels is unpredictable, and a mispredicted branch costs more than the whole computation.
constexpr std::uint8_t Paeth(int a, int b, int c) {
  const int fromA = a - c;
  const int fromB = b - c;
  const int pa = std::abs(fromB);
  const int pb = std::abs(fromA);
  const int pc = std::abs(fromA + fromB);
  const int nearerOfAB = pb < pa ? b : a;
  const int distanceAB = pb < pa ? pb : pa;
  return static_cast<std::uint8_t>(pc < distanceAB ? c : nearerOfAB);
}

// Two 2-bit pixels (first in the upper bits) to one byte: first pixel in the high nibble.
constexpr std::array<std::uint8_t, 16> MakeTwoBitWidenTable() {
  std::array<std::uint8_t, 16> table{};
  for (int i = 0; i < 16; ++i) table[i] = static_cast<std::uint8_t>(((i >> 2) << 4) | (i & 3));
  return table;
}
inline constexpr std::array<std::uint8_t, 16> TwoBitWidenTable = MakeTwoBitWidenTable();

// Every RowRoutine below (the row contract above) takes the row's n data
// bytes at row + 1 .. rowEnd - 1 (n >= 1), unfilters them in place and leaves the DIB row at
// row + 1. It reads nothing before row, nothing past rowEnd - 1, and of the prior row only bytes
// prior + 1 .. prior + (the DIB row's data bytes); it never writes the prior row or row[0]. The
// data need not be aligned. Filter-type bytes above 4 are taken as Paeth; nothing is checked or
// reported.

// ---- Grey, palette and 2-bit rows ----------------------------------------------------------------
// Pixel distance 1, in place: the unfiltered PNG row is the DIB row. prior + 1 is the previous
// unfiltered row of the same length (all zero for the first row of a picture or pass). Writes
// row + 1 .. rowEnd - 1. Also called directly by the 2-bit routines and the sub-byte interlace
// driver.
void UnfilterByteRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);
// The same routine under the paired-buffer driver's name; the same bytes read and written.
void UnfilterByteRowPaired(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);

// Where the 2-bit routines keep a row's unfiltered copy: this many bytes after the filter-type
// byte of a row with n data bytes, past the 2n bytes of the widened row.
constexpr std::ptrdiff_t TwoBitSavedRowOffset(std::ptrdiff_t n) { return 2 * (n + 1) + 1; }
// The bytes a 2-bit row buffer needs from its filter-type byte: up to the saved row's end.
constexpr std::ptrdiff_t TwoBitRowBufferBytes(std::ptrdiff_t n) { return TwoBitSavedRowOffset(n) + n; }

// 2-bit rows to 4-bit DIB rows. The row is unfiltered against the previous row's unfiltered copy
// (TwoBitRow: in this buffer, prior is not used; TwoBitRowPaired: in the other buffer, whose
// filter-type byte is prior), keeps its own copy at row + TwoBitSavedRowOffset(n), and is
// widened to 2n bytes from row + 1. The driver zero-fills both saved rows before the first row.
//   reads:  row .. rowEnd - 1; n bytes of the previous saved row
//   writes: row + 1 .. row + 2n and the n bytes of this buffer's saved row
void TwoBitRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);
void TwoBitRowPaired(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);
// Reads in[0 .. count - 1], writes out[0 .. 2 * count - 1]: out[2k], out[2k + 1] are the widened
// halves of in[k]. The areas do not overlap; count >= 1.
void WidenTwoBitPixels(std::uint8_t* out, const std::uint8_t* in, std::int32_t count);

// Grey rows that keep the first byte of every z-byte pixel: z = 2 (grey 16, grey with alpha 8),
// z = 4 (grey with alpha 16). The DIB row and the prior row hold one byte per pixel, W bytes for
// n = zW. Writes row + 1 .. row + W. The worker PickGreyRow exists for these two z only.
template <int z>
void PickGreyRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);
extern template void PickGreyRow<2>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
extern template void PickGreyRow<4>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
void GreyTwoByteRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);
void GreyFourByteRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);

// ---- Colour rows: 24-bit B, G, R from the most significant byte of R, G, B; alpha dropped ----
// Pixel size z, channel distance c: red at offset 0, green at c, blue at 2c of each PNG pixel.
// The DIB row and the prior row hold 3 bytes per pixel, 3W bytes for n = zW. Writes
// row + 1 .. row + 3W; the rest of the row (z > 3) stays as it was.
// RGB 8 (z = 3, c = 1), four pixels per loop step; the paired form eight for None.
void RgbRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);
void RgbRowPaired(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);
// The worker of the wider layouts, which exists for (z, c) = (6, 2) RGB 16, (4, 1) RGBA 8 and
// (8, 2) RGBA 16 only; the entries below are its names.
template <int z, int c>
void WideColourRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);
extern template void WideColourRow<6, 2>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
extern template void WideColourRow<4, 1>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
extern template void WideColourRow<8, 2>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
void Rgb16Row(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);
void Rgba8Row(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);
void Rgba16Row(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);

// ---- The Mmx family: SIMD forms of the colour rows (rows/colour_rows_mmx.cpp) ---------------------
// Built where the build says so (TAVIK_MMX_ROUTINES, decided in cmake/mmx_routines.cmake: every
// x86 target). Elsewhere they do not exist and the selection takes the integer twins. They use
// nothing beyond SSE2: the UseMmx setting alone chooses them, no processor check.
#ifndef TAVIK_MMX_ROUTINES
#error "the build defines TAVIK_MMX_ROUTINES (cmake/mmx_routines.cmake)"
#endif

#if TAVIK_MMX_ROUTINES
// The same bytes as their integer twins (RgbRow, RgbRowPaired, WideColourRow and its entries),
// under the same contract, reading nothing past the row or the prior row's DIB data either.
// RGB 8 rows filtered with None, Sub or Up are worked 16 pixels at a time, Average and Paeth
// and the other layouts one pixel (its three channels) at a time. SSE2 registers leave no MMX
// state behind, so no EMMS is needed. Writes exactly the DIB row: row + 1 .. row + 3W.
void RgbRowMmx(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);
void RgbRowPairedMmx(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);
template <int z, int c>
void WideColourRowMmx(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);
extern template void WideColourRowMmx<6, 2>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
extern template void WideColourRowMmx<4, 1>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
extern template void WideColourRowMmx<8, 2>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
void Rgb16RowMmx(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);
void Rgba8RowMmx(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);
void Rgba16RowMmx(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);
#endif

}  // namespace tavik
