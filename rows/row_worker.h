// The one integer worker behind every row routine and every integer pass core: unfilter the
// bytes a DIB row keeps of each PNG pixel and store them in DIB order. Shared by rows/ and
// interlace/.
//
// Byte lanes: with pixel distance z, byte i of a row depends only on bytes i - z, i - 2z, ... of
// the same row and i, i - z, ... of the prior row. A routine that keeps some byte positions of
// each pixel can therefore unfilter just those, against a prior row that holds the same
// positions in its own packing: its own previous DIB row, or the bitmap row where the previous
// row of the same Adam7 pass was placed.
//
//   PNG pixel k (z bytes)      source + k*z:  [ s0 ][ .. ][ s1 ][ .. ][ s2 ][ .. ]
//                                               0          c          2c
//   DIB pixel k (kept bytes)   out + k*step:  [ s2 ][ s1 ][ s0 ]      (kept = 3: R,G,B to B,G,R)
//                                             [ s0 ]                  (kept = 1: grey)
//   or, in stored order:                      [ s0 ][ s1 ][ s2 ]...   (every byte: the PNG row)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "rows/rows.h"

namespace tavik::row_worker {

// What each filter type adds to the filtered byte x, from a (left), b (above), c (upper left).
template <FilterType>
struct Predictor;
template <>
struct Predictor<kFilterNone> {
  static constexpr int Of(int, int, int) { return 0; }
};
template <>
struct Predictor<kFilterSub> {
  static constexpr int Of(int a, int, int) { return a; }
};
template <>
struct Predictor<kFilterUp> {
  static constexpr int Of(int, int b, int) { return b; }
};
// floor((a + b) / 2) of the 9-bit sum.
template <>
struct Predictor<kFilterAverage> {
  static constexpr int Of(int a, int b, int) { return (a + b) >> 1; }
};
template <>
struct Predictor<kFilterPaeth> {
  static constexpr int Of(int a, int b, int c) { return Paeth(a, b, c); }
};

// Reads a destination byte and drops the value, for the pre-read placement forms, which touch
// each destination just before they store to it; volatile keeps the read in the code.
inline void TouchByte(const std::uint8_t* at) {
  const volatile std::uint8_t* touched = at;
  static_cast<void>(*touched);
}

// Calls body() `count` times: kUnroll calls per loop step while that many remain (an unrolled
// body, its running values staying in registers), then one at a time.
template <int kUnroll, typename Body>
inline void ForEachUnrolled(std::int32_t count, Body&& body) {
  static_assert(kUnroll >= 1);
  for (; count >= kUnroll; count -= kUnroll) {
    for (int j = 0; j < kUnroll; ++j) body();
  }
  for (; count > 0; --count) body();
}

// The order a DIB pixel holds its kept bytes in.
enum class KeptOrder : std::uint8_t {
  kReversed,  // the last kept byte first: R, G, B become B, G, R
  kAsStored,  // as the PNG pixel holds them
};

// The bytes a DIB pixel keeps of a z-byte PNG pixel: `kept` of them, at source offsets 0, c,
// 2c, ..., stored in `order`. The layouts of the decoder are named below.
template <int z_, int c_, int kept_, KeptOrder order_ = KeptOrder::kReversed>
struct KeptLayout {
  static constexpr int z = z_, c = c_, kept = kept_;
  static constexpr KeptOrder order = order_;
  // Where kept byte j goes in the DIB pixel.
  static constexpr int StoredAt(int j) { return order == KeptOrder::kReversed ? kept - 1 - j : j; }
  static_assert(kept >= 1 && c >= 1);
  // The kept bytes lie inside their pixel.
  static_assert((kept - 1) * c < z);
  // DIB pixel k ends no later than PNG pixel k: in place, storing it never overwrites a later
  // pixel.
  static_assert(kept <= z);

  static constexpr int kLastKeptOffset = (kept - 1) * c;
  // The DIB pixel is the PNG pixel: every byte, as stored.
  static constexpr bool kIsPngPixel = c == 1 && kept == z && (order == KeptOrder::kAsStored || kept == 1);

  // The pixels whose kept bytes all lie among n data bytes: W for a row of W whole pixels, and
  // the columns of a pass row. A row's bytes may pass 2^31 in a 64-bit build; its pixels never.
  static constexpr std::int32_t Pixels(std::ptrdiff_t n) {
    return static_cast<std::int32_t>(n > kLastKeptOffset ? (n - kLastKeptOffset + z - 1) / z : 0);
  }
  static constexpr std::int32_t PixelsOfRow(const std::uint8_t* row, const std::uint8_t* rowEnd) {
    return Pixels(rowEnd - row - 1);
  }
};
using ByteLayout = KeptLayout<1, 1, 1>;  // grey and palette of 1 to 8 bits: the row is the DIB row
template <int z>
using GreyLayout = KeptLayout<z, 1, 1>;  // the first byte of a grey (and alpha) pixel
template <int z, int c>
using ColourLayout = KeptLayout<z, c, 3>;  // the most significant bytes of R, G, B
template <int z>
using WholePixelLayout = KeptLayout<z, 1, z, KeptOrder::kAsStored>;  // every byte: the PNG row

// Unfilters `pixels` pixels of the kept bytes at `source` with the predictor of one filter type
// and stores them as DIB pixels.
//   source:  PNG pixel k at source + k * z
//   out:     DIB pixel k at out + k * step; in place (out == source) only with step = kept
//   above:   the prior row's DIB pixel k at above + k * step
//   reads:   the kept bytes of the pixels, and kept bytes of every prior pixel; writes exactly
//            `kept` bytes of every DIB pixel (kPreread: reads the last of them first)
// Each pixel's kept bytes are read before any of its DIB bytes is stored (KeptLayout: the DIB
// pixel ends no later than the PNG pixel), so in place the work is done in one sweep.
// A sweep that starts inside a row (a column strip of it) takes the carried values from the DIB
// pixel before its first one, already done: `carried` true reads out[-step] and above[-step]
// for the filters that use them (not None and Up, whose neighbour may not be done yet).
template <class Layout, FilterType kType, int kUnroll = 1, bool kPreread = false>
inline void SweepKeptPixels(const std::uint8_t* source, std::uint8_t* out, const std::uint8_t* above,
                            std::ptrdiff_t step, std::int32_t pixels, bool carried = false) {
  constexpr int z = Layout::z, c = Layout::c, kept = Layout::kept;
  using Predict = Predictor<kType>;
  std::array<int, kept> left{};       // a: this row's DIB pixel k - 1
  std::array<int, kept> upperLeft{};  // c: the prior row's DIB pixel k - 1
  if (carried && kType != kFilterNone && kType != kFilterUp) {
    for (int j = 0; j < kept; ++j) {
      left[j] = out[Layout::StoredAt(j) - step];
      upperLeft[j] = above[Layout::StoredAt(j) - step];
    }
  }
  ForEachUnrolled<kUnroll>(pixels, [&] {
    std::array<int, kept> x;
    std::array<int, kept> b;
    for (int j = 0; j < kept; ++j) {
      x[j] = source[j * c];
      b[j] = above[Layout::StoredAt(j)];
    }
    for (int j = 0; j < kept; ++j) {
      left[j] = static_cast<std::uint8_t>(x[j] + Predict::Of(left[j], b[j], upperLeft[j]));
      upperLeft[j] = b[j];
    }
    if constexpr (kPreread) TouchByte(out + kept - 1);
    for (int j = 0; j < kept; ++j) out[Layout::StoredAt(j)] = static_cast<std::uint8_t>(left[j]);
    source += z;
    out += step;
    above += step;
  });
}

// Pixels per loop step: for filter type None, and for Sub, Up and Average. Paeth, whose
// predictor is long, always goes one pixel at a time.
struct Unrolling {
  int none;
  int subUpAverage;
};
inline constexpr Unrolling kOnePixelAtATime{1, 1};

template <FilterType kType, Unrolling kUnrolling>
inline constexpr int kUnrollOf = kType == kFilterNone    ? kUnrolling.none
                                 : kType == kFilterPaeth ? 1
                                                         : kUnrolling.subUpAverage;

// A RowRoutine for the layout, in place: the predictor is chosen once per row. Reads nothing
// past rowEnd or past the prior row's DIB data; writes only the DIB row (row + 1 ..
// row + pixels * kept). Where the DIB pixel is the PNG pixel, None returns at once.
template <class Layout, Unrolling kUnrolling>
void UnfilterKeptBytes(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd) {
  const std::int32_t pixels = Layout::PixelsOfRow(row, rowEnd);
  WithFilterOf(row[0], [&](auto filter) {
    constexpr FilterType kType = decltype(filter)::type;
    if constexpr (kType != kFilterNone || !Layout::kIsPngPixel) {
      SweepKeptPixels<Layout, kType, kUnrollOf<kType, kUnrolling>>(row + 1, row + 1, prior + 1,
                                                                  Layout::kept, pixels);
    }
  });
}

}  // namespace tavik::row_worker
