// The SSE2 forms of the colour rows: the same bytes as the integer forms (colour/kernel_worker.h).
// A pixel's three contributions are whole registers of the lanes B, G, R, 0 (kernel_tables.h),
// so the matrix is two additions; the lanes' accumulators are shifted and clipped to 0..65535
// together, and only the encoding tables are read lane by lane. 16-bit samples take the integer
// forms' path (TablePointers::ConvertByMatrix): SSE2 has no 64-bit products of signed lanes,
// and the encoding tables' reach leaves nothing to clip.
#if TAVIK_MMX_ROUTINES

#include <emmintrin.h>

#include "colour/kernel_worker.h"
#include "colour/kernels.h"

namespace tavik::colour {
namespace {

struct Sse2Colour : worker::TablePointers {
  using TablePointers::TablePointers;

  static __m128i Load(const Contribution& entry) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(entry.lane)); }

  template <SampleLayout kLayout>
  void Convert(const std::uint8_t* pixel, std::uint8_t* bgr) const {
    using S = worker::Samples<kLayout>;
    if constexpr (S::kFacts.sampleBytes == 2) {
      ConvertByMatrix<kLayout>(pixel, bgr);
    } else {
      __m128i accumulator = _mm_setzero_si128();
      for (int c = 0; c < S::kFacts.channels; ++c) {
        accumulator = _mm_add_epi32(accumulator, Load(contributions[kEntries8 * c + S::At(pixel, c)]));
      }
      EncodeLanes(_mm_srai_epi32(accumulator, kAccumulatorShift), bgr);
    }
  }

  // The target linear light of lanes B, G, R, clipped to 0..65535 and encoded.
  void EncodeLanes(__m128i linear, std::uint8_t* bgr) const {
    // Clipping to 0..65535: shifted down by 32768, signed saturation clips to -32768..32767,
    // and flipping the top bit shifts the 16-bit lanes back up.
    const __m128i shifted = _mm_sub_epi32(linear, _mm_set1_epi32(32768));
    const __m128i index = _mm_xor_si128(_mm_packs_epi32(shifted, shifted), _mm_set1_epi16(static_cast<short>(0x8000)));
    bgr[0] = encode[0][_mm_extract_epi16(index, 0)];
    bgr[1] = encode[1][_mm_extract_epi16(index, 1)];
    bgr[2] = encode[2][_mm_extract_epi16(index, 2)];
  }
};

}  // namespace

KernelRow SelectKernelRowMmx(SampleLayout layout, OutputForm form) {
  return worker::KernelRows<Sse2Colour>::Select(layout, form);
}

}  // namespace tavik::colour

#endif  // TAVIK_MMX_ROUTINES
