// The SIMD cores of the 24-bit pass sets (the Mmx family): the same bytes as PlaceBgrPassRow and
// its pre-read form (pass_cores.cpp), with the three channels of a pixel unfiltered at once
// (rows/sse2_lanes.h). The prior row is the bitmap, as for the integer cores: PNG filters work
// on each byte position separately, so the bitmap row of the pass's previous row holds every
// byte the kept bytes depend on.
#include "interlace/pass_sets.h"

#if TAVIK_MMX_ROUTINES

#include <cstddef>
#include <cstdint>

#include "rows/row_worker.h"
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

template <int z, int c, bool kPreread>
void PlacePassRowSse2(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step) {
  const std::int32_t count = row_worker::ColourLayout<z, c>::PixelsOfRow(row, LoadRowEnd(row));
  WithFilterOf(row[0], [&](auto filter) {
    sse2::PixelFilter<decltype(filter)::type> pixelFilter;
    if (step == kContiguousStep) {
      sse2::SweepPixels<z, c, PixelStores{true, kPreread}>(row + 1, out, step, prior, count, pixelFilter);
    } else {
      sse2::SweepPixels<z, c, PixelStores{false, kPreread}>(row + 1, out, step, prior, count, pixelFilter);
    }
  });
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
template <int z, int c>
[[gnu::force_align_arg_pointer]] void PlaceBgrPassRowMmx(std::uint8_t* out, const std::uint8_t* row,
                                                         const std::uint8_t* prior, int step) {
  PlacePassRowSse2<z, c, false>(out, row, prior, step);
}
template <int z, int c>
[[gnu::force_align_arg_pointer]] void PlaceBgrPassRowMmxPreread(std::uint8_t* out, const std::uint8_t* row,
                                                                const std::uint8_t* prior, int step) {
  PlacePassRowSse2<z, c, true>(out, row, prior, step);
}

// RGB 16, RGBA 8, RGBA 16.
template void PlaceBgrPassRowMmx<6, 2>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int);
template void PlaceBgrPassRowMmx<4, 1>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int);
template void PlaceBgrPassRowMmx<8, 2>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int);
template void PlaceBgrPassRowMmxPreread<6, 2>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int);
template void PlaceBgrPassRowMmxPreread<4, 1>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int);
template void PlaceBgrPassRowMmxPreread<8, 2>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int);

}  // namespace tavik

#endif  // TAVIK_MMX_ROUTINES
