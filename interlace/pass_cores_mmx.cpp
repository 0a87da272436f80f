// The SIMD cores of the 24-bit pass sets: the same bytes as PlaceBgrPassRow and its pre-read
// form (pass_cores.cpp), with the three channels of a pixel unfiltered at once
// (rows/sse2_lanes.h). The prior row is the bitmap, as for the integer cores: PNG filters work
// on each byte position separately, so the bitmap row of the pass's previous row holds every
// byte the kept bytes depend on.
#include "interlace/pass_sets.h"

#if TAVIK_MMX_ROUTINES

#include <cstddef>
#include <cstdint>

#include "rows/rows.h"
#include "rows/sse2_lanes.h"

namespace tavik {
namespace {

using sse2::PixelStores;

// Output pixels of one pass row lie `step` bytes apart; between them are the pixels of other
// passes, so each pixel is stored as exactly three bytes. Only where they are contiguous
// (step 3, slot 7: half of every picture) may a store reach into the next pixel, which this row
// stores next.
constexpr std::ptrdiff_t kContiguousStep = 3;

// The pixels whose first byte lies before the row end; at least one (the driver never passes
// an empty row).
std::int32_t PassRowPixels(const std::uint8_t* row, int z) {
  const std::int32_t dataBytes = static_cast<std::int32_t>(LoadRowEnd(row) - (row + 1));
  return dataBytes > z ? (dataBytes + z - 1) / z : 1;
}

template <int z, int c, bool kPreread, class Filter>
void SweepPassRow(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step) {
  const std::int32_t count = PassRowPixels(row, z);
  if (step == kContiguousStep) {
    sse2::SweepPixels<z, c, PixelStores{true, kPreread}>(row + 1, out, step, prior, count, Filter{});
  } else {
    sse2::SweepPixels<z, c, PixelStores{false, kPreread}>(row + 1, out, step, prior, count, Filter{});
  }
}

template <int z, int c, bool kPreread>
void PlacePassRowSse2(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step) {
  switch (row[0]) {
    case kFilterNone:
      return SweepPassRow<z, c, kPreread, sse2::FilterNone>(out, row, prior, step);
    case kFilterSub:
      return SweepPassRow<z, c, kPreread, sse2::FilterSub>(out, row, prior, step);
    case kFilterUp:
      return SweepPassRow<z, c, kPreread, sse2::FilterUp>(out, row, prior, step);
    case kFilterAverage:
      return SweepPassRow<z, c, kPreread, sse2::FilterAverage>(out, row, prior, step);
    default:  // Paeth, and every filter-type byte above 4
      return SweepPassRow<z, c, kPreread, sse2::FilterPaeth>(out, row, prior, step);
  }
}

template <bool kPreread>
void PlaceWidePassRowSse2(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step, int z,
                          int c) {
  if (z == 6 && c == 2) return PlacePassRowSse2<6, 2, kPreread>(out, row, prior, step);
  if (z == 4 && c == 1) return PlacePassRowSse2<4, 1, kPreread>(out, row, prior, step);
  if (z == 8 && c == 2) return PlacePassRowSse2<8, 2, kPreread>(out, row, prior, step);
  // RGB 8 has a core of its own (PlaceRgb8PassRowMmx); other layouts place nothing.
}

}  // namespace

// Called through the pass sets from code built for any i686, whose stack may be aligned to 4
// bytes only; spilled SSE registers need 16.
[[gnu::force_align_arg_pointer]] void PlaceRgb8PassRowMmx(std::uint8_t* out, const std::uint8_t* row,
                                                          const std::uint8_t* prior, int step) {
  PlacePassRowSse2<3, 1, false>(out, row, prior, step);
}
[[gnu::force_align_arg_pointer]] void PlaceRgb8PassRowMmxPreread(std::uint8_t* out, const std::uint8_t* row,
                                                                 const std::uint8_t* prior, int step) {
  PlacePassRowSse2<3, 1, true>(out, row, prior, step);
}
[[gnu::force_align_arg_pointer]] void PlaceBgrPassRowMmx(std::uint8_t* out, const std::uint8_t* row,
                                                         const std::uint8_t* prior, int step, int z, int c) {
  PlaceWidePassRowSse2<false>(out, row, prior, step, z, c);
}
[[gnu::force_align_arg_pointer]] void PlaceBgrPassRowMmxPreread(std::uint8_t* out, const std::uint8_t* row,
                                                                const std::uint8_t* prior, int step, int z,
                                                                int c) {
  PlaceWidePassRowSse2<true>(out, row, prior, step, z, c);
}

}  // namespace tavik

#endif  // TAVIK_MMX_ROUTINES
