// The SSE2 forms of the colour rows: the same bytes as the integer forms (colour/kernel_worker.h).
// A pixel's three contributions are whole registers of the lanes B, G, R, 0 (kernel_tables.h),
// so the matrix is two additions; 16-bit samples take the integer forms' matrix on their linear
// light, two products at a time. The lanes' target light is clipped to 0..65535 together, and
// only the encoding tables are read lane by lane.
#if TAVIK_MMX_ROUTINES

#include <emmintrin.h>

#include "colour/kernel_worker.h"
#include "colour/kernels.h"

namespace tavik::colour {
namespace {

struct Sse2Colour : worker::TablePointers {
  // 16-bit samples: the matrix of the integer forms (IntegerColour::ConvertByMatrix), whose
  // products SSE2 makes two at a time, unsigned 32 by 32 bits to 64 (pmuludq) in lanes 0 and 2.
  // Each coefficient m is taken as m + 2^18 >= 0 (|m| <= 2^18) and the sum of the lights times
  // 2^18 subtracted again; 2^44 added keeps the sum above 0 (|sum| < 1.5 x 2^43), so that the
  // logical shift gives the index plus 2^20, exactly the integer forms' arithmetic shift.
  static constexpr int kToIndex = kMatrixBits + kAccumulatorShift;
  static constexpr int kUnsignedShift = kMatrixBits + 2;
  static constexpr int kBiasBits = 44;
  __m128i blueGreen[3];  // by channel: lanes 0 and 2 B's and G's m + 2^18
  __m128i red[3];        // lane 0 R's m + 2^18

  explicit Sse2Colour(const KernelTables& t) : TablePointers(t) {
    const auto positive = [&](int lane, int c) { return static_cast<int>(matrix[lane][c] + (std::intptr_t{1} << kUnsignedShift)); };
    for (int c = 0; c < 3; ++c) {
      blueGreen[c] = _mm_setr_epi32(positive(0, c), 0, positive(1, c), 0);
      red[c] = _mm_setr_epi32(positive(2, c), 0, 0, 0);
    }
  }

  static __m128i Load(const Contribution& entry) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(entry.lane)); }

  template <SampleLayout kLayout>
  void Convert(const std::uint8_t* pixel, std::uint8_t* bgr) const {
    using S = worker::Samples<kLayout>;
    if constexpr (S::kFacts.sampleBytes == 2) {
      EncodeLanes(LinearByMatrix<kLayout>(pixel), bgr);
    } else {
      __m128i accumulator = _mm_setzero_si128();
      for (int c = 0; c < S::kFacts.channels; ++c) {
        accumulator = _mm_add_epi32(accumulator, Load(contributions[kEntries8 * c + S::At(pixel, c)]));
      }
      EncodeLanes(_mm_srai_epi32(accumulator, kAccumulatorShift), bgr);
    }
  }

  // The target linear light of lanes B, G, R (lane 3 zero) of 16-bit samples.
  template <SampleLayout kLayout>
  __m128i LinearByMatrix(const std::uint8_t* pixel) const {
    using S = worker::Samples<kLayout>;
    std::uint32_t lights = 0;
    __m128i sumBlueGreen = _mm_setzero_si128(), sumRed = _mm_setzero_si128();
    for (int c = 0; c < S::kFacts.channels; ++c) {
      const std::uint32_t light = linear[c][S::At(pixel, c)];
      lights += light;
      const __m128i both = _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int>(light)), 0);
      sumBlueGreen = _mm_add_epi64(sumBlueGreen, _mm_mul_epu32(both, blueGreen[c]));
      sumRed = _mm_add_epi64(sumRed, _mm_mul_epu32(both, red[c]));
    }
    // 2^44 + the rounding half - the lights' sum times 2^18, in both 64-bit lanes.
    const __m128i bias = _mm_set1_epi64x((std::int64_t{1} << kBiasBits) + (std::int64_t{1} << (kToIndex - 1)));
    const __m128i taken = _mm_slli_epi64(_mm_cvtsi32_si128(static_cast<int>(lights)), kUnsignedShift);
    const __m128i offset = _mm_sub_epi64(bias, _mm_unpacklo_epi64(taken, taken));
    const __m128i blueGreenIndex = _mm_srli_epi64(_mm_add_epi64(sumBlueGreen, offset), kToIndex);
    const __m128i redIndex = _mm_srli_epi64(_mm_add_epi64(sumRed, offset), kToIndex);
    // B, G from lanes 0 and 2, R from lane 0; less the bias's 2^20.
    const __m128i lanes = _mm_unpacklo_epi64(_mm_shuffle_epi32(blueGreenIndex, _MM_SHUFFLE(3, 3, 2, 0)), redIndex);
    return _mm_sub_epi32(lanes, _mm_setr_epi32(1 << (kBiasBits - kToIndex), 1 << (kBiasBits - kToIndex), 1 << (kBiasBits - kToIndex), 0));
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
