// The one worker behind every integer row routine: unfilter the bytes a DIB row keeps of each
// PNG pixel and store them in DIB order, in place. Private to rows/.
//
// Byte lanes: with pixel distance z, byte i of a row depends only on bytes i - z, i - 2z, ... of
// the same row and i, i - z, ... of the prior row. A routine that keeps some byte positions of
// each pixel can therefore unfilter just those, against a prior row that holds the same
// positions in its own packing: its own previous DIB row.
//
//   PNG pixel k (z bytes)      source + k*z:  [ s0 ][ .. ][ s1 ][ .. ][ s2 ][ .. ]
//                                               0          c          2c
//   DIB pixel k (kept bytes)   dib + k*kept:  [ s2 ][ s1 ][ s0 ]      (kept = 3: R,G,B to B,G,R)
//                                             [ s0 ]                  (kept = 1: grey)
#pragma once

#include <array>
#include <cstdint>

#include "rows/rows.h"

namespace tavik::row_worker {

// What each filter type adds to the filtered byte x, from a (left), b (above), c (upper left).
struct PredictNone {
  static constexpr int Of(int, int, int) { return 0; }
};
struct PredictSub {
  static constexpr int Of(int a, int, int) { return a; }
};
struct PredictUp {
  static constexpr int Of(int, int b, int) { return b; }
};
// floor((a + b) / 2) of the 9-bit sum.
struct PredictAverage {
  static constexpr int Of(int a, int b, int) { return (a + b) >> 1; }
};
struct PredictPaeth {
  static constexpr int Of(int a, int b, int c) { return Paeth(a, b, c); }
};

// Calls body() `count` times: `step` calls per loop step while that many remain (an unrolled
// body, its running values staying in registers), then one at a time.
template <int step, typename Body>
inline void ForEachStepped(std::int32_t count, Body&& body) {
  static_assert(step >= 1);
  for (; count >= step; count -= step) {
    for (int j = 0; j < step; ++j) body();
  }
  for (; count > 0; --count) body();
}

// A DIB row that keeps `kept` bytes of every z-byte PNG pixel, at source offsets 0, c, 2c, ...,
// and stores them in reverse order.
template <int z, int c, int kept>
struct KeptLayout {
  static_assert(kept >= 1 && c >= 1);
  // The kept bytes lie inside their pixel.
  static_assert((kept - 1) * c < z);
  // DIB pixel k ends no later than PNG pixel k: writing it never overwrites a later pixel.
  static_assert(kept <= z);

  static constexpr int kLastKeptOffset = (kept - 1) * c;

  // The pixels whose kept bytes all lie among n data bytes: W for a row of W whole pixels.
  static constexpr std::int32_t Pixels(std::int32_t n) {
    return n > kLastKeptOffset ? (n - kLastKeptOffset + z - 1) / z : 0;
  }
};

// Unfilters `pixels` pixels of the row at `row` (its filter-type byte) with the predictor of
// one filter type and stores their kept bytes as DIB pixels from row + 1.
//   reads:  the kept bytes of the pixels, and bytes prior + 1 .. prior + pixels * kept
//   writes: row + 1 .. row + pixels * kept
// Each pixel's kept bytes are read before any of its DIB bytes is stored (KeptLayout: the DIB
// pixel ends no later than the PNG pixel), so the work is done in place in one sweep.
template <int z, int c, int kept, int step, typename Predict>
inline void SweepKeptPixels(std::uint8_t* row, const std::uint8_t* prior, std::int32_t pixels) {
  const std::uint8_t* source = row + 1;
  std::uint8_t* dib = row + 1;
  const std::uint8_t* above = prior + 1;
  std::array<int, kept> left{};       // a: this row's DIB pixel k - 1
  std::array<int, kept> upperLeft{};  // c: the prior row's DIB pixel k - 1
  ForEachStepped<step>(pixels, [&] {
    std::array<int, kept> x;
    std::array<int, kept> b;
    for (int j = 0; j < kept; ++j) {
      x[j] = source[j * c];
      b[j] = above[kept - 1 - j];
    }
    for (int j = 0; j < kept; ++j) {
      left[j] = static_cast<std::uint8_t>(x[j] + Predict::Of(left[j], b[j], upperLeft[j]));
      upperLeft[j] = b[j];
    }
    for (int j = 0; j < kept; ++j) dib[kept - 1 - j] = static_cast<std::uint8_t>(left[j]);
    source += z;
    dib += kept;
    above += kept;
  });
}

// Pixels per loop step: for filter type None, and for Sub, Up and Average. Paeth, whose
// predictor is long, always goes one pixel at a time.
struct PixelSteps {
  int none;
  int subUpAverage;
};
inline constexpr PixelSteps kOnePixelSteps{1, 1};

// A RowRoutine for the layout: chooses the predictor once per row, filter-type bytes above 4
// being taken as Paeth. Reads nothing past rowEnd or past the prior row's DIB data; writes only
// the DIB row (row + 1 .. row + pixels * kept). With z = 1 the DIB row is the PNG row itself, and
// None returns at once.
template <int z, int c, int kept, PixelSteps steps>
void UnfilterKeptBytes(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd) {
  const std::int32_t pixels = KeptLayout<z, c, kept>::Pixels(static_cast<std::int32_t>(rowEnd - row - 1));
  switch (row[0]) {
    case kFilterNone:
      if constexpr (z > 1) SweepKeptPixels<z, c, kept, steps.none, PredictNone>(row, prior, pixels);
      return;
    case kFilterSub:
      return SweepKeptPixels<z, c, kept, steps.subUpAverage, PredictSub>(row, prior, pixels);
    case kFilterUp:
      return SweepKeptPixels<z, c, kept, steps.subUpAverage, PredictUp>(row, prior, pixels);
    case kFilterAverage:
      return SweepKeptPixels<z, c, kept, steps.subUpAverage, PredictAverage>(row, prior, pixels);
    default:
      return SweepKeptPixels<z, c, kept, 1, PredictPaeth>(row, prior, pixels);
  }
}

}  // namespace tavik::row_worker
