// The SSE2 forms of the colour rows: the same bytes as the integer forms (colour/kernel_worker.h).
// A pixel's three contributions are whole registers of the lanes B, G, R, 0 (kernel_tables.h),
// so the matrix is two additions; the lanes' accumulators are rounded, shifted and clipped to
// 0..65535 together, and only the encoding tables are read lane by lane.
#if TAVIK_MMX_ROUTINES

#include <emmintrin.h>

#include "colour/kernel_worker.h"
#include "colour/kernels.h"

namespace tavik::colour {
namespace {

struct Sse2Colour : worker::TablePointers {
  using TablePointers::TablePointers;

  static __m128i Load(const Contribution& entry) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(entry.lane)); }

  // at + ((next - at) * fraction + 8) >> 4 in each 32-bit lane. SSE2 multiplies 16-bit lanes
  // only: with d = hi * 2^16 + lo, d * f = lo * f + (hi * f) << 16 (mod 2^32), whose low and
  // high halves mullo gives and whose carry from lo * f mulhi gives. d * f fits 32 bits
  // (kernel_tables.h), so the sum is exact.
  static __m128i Interpolate(const Contribution& at, const Contribution& next, std::uint32_t fraction) {
    const __m128i a = Load(at);
    const __m128i d = _mm_sub_epi32(Load(next), a);
    const __m128i f = _mm_set1_epi16(static_cast<short>(fraction));
    const __m128i product = _mm_add_epi32(_mm_mullo_epi16(d, f), _mm_slli_epi32(_mm_mulhi_epu16(d, f), 16));
    const __m128i rounded = _mm_add_epi32(product, _mm_set1_epi32(1 << (kInterpolationBits - 1)));
    return _mm_add_epi32(a, _mm_srai_epi32(rounded, kInterpolationBits));
  }

  template <SampleLayout kLayout>
  void Convert(const std::uint8_t* pixel, std::uint8_t* bgr) const {
    using S = worker::Samples<kLayout>;
    __m128i accumulator = _mm_setzero_si128();
    for (int c = 0; c < S::kFacts.channels; ++c) {
      const std::uint32_t sample = S::At(pixel, c);
      const Contribution* entries = contributions[c];
      if constexpr (S::kFacts.sampleBytes == 1) {
        accumulator = _mm_add_epi32(accumulator, Load(entries[sample]));
      } else {
        const std::uint32_t index = sample >> kInterpolationBits;
        accumulator = _mm_add_epi32(accumulator, Interpolate(entries[index], entries[index + 1],
                                                             sample & ((1u << kInterpolationBits) - 1)));
      }
    }
    const __m128i rounded = _mm_add_epi32(accumulator, _mm_set1_epi32(1 << (kAccumulatorShift - 1)));
    const __m128i linear = _mm_srai_epi32(rounded, kAccumulatorShift);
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
