// The SIMD forms of the converting rows (rows/convert.h): the same bytes as their integer twins
// in convert_rows.cpp. Whole-row unfiltering works one pixel at a time with its bytes in the
// lanes of a register (rows/sse2_lanes.h) for Sub, Average and Paeth, and sixteen bytes at a time
// for Up; the converters of RGBA rows work four pixels (8-bit samples) or two (16-bit) at a
// time. Nothing beyond SSE2.
#include "rows/convert.h"

#if TAVIK_MMX_ROUTINES

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rows/row_worker.h"
#include "rows/sse2_lanes.h"

namespace tavik {
namespace {

// ---- Whole-row unfiltering ----------------------------------------------------------------------
// A pixel of z bytes (z = 3, 4, 6, 8) in the low bytes of a register. Every pixel but the last of
// a range is fetched with one 4- or 8-byte load (one or two bytes into the next pixel, inside the
// range); the last is read as exactly its own bytes, so that nothing past the range is read, and
// a strip never reads its neighbour's bytes.
template <int z>
__m128i LoadPixel(const std::uint8_t* pixel, bool last) {
  if constexpr (z == 4) {
    return sse2::LoadWord32(pixel);
  } else if constexpr (z == 8) {
    return sse2::LoadWord64(pixel);
  } else if constexpr (z == 3) {
    return last ? sse2::ThreeBytes(pixel[0], pixel[1], pixel[2]) : sse2::LoadWord32(pixel);
  } else {
    if (!last) return sse2::LoadWord64(pixel);
    std::uint16_t high;
    std::memcpy(&high, pixel + 4, sizeof high);
    return _mm_unpacklo_epi32(sse2::LoadWord32(pixel), _mm_cvtsi32_si128(high));
  }
}

// Stores a pixel. Every pixel but the last of a range is stored whole with one 4- or 8-byte
// store, its spare lanes landing on the next pixel's first bytes, which that pixel's own store
// writes again (its source bytes are fetched before); the last is stored as exactly z bytes.
template <int z>
void StorePixel(std::uint8_t* at, __m128i bytes, bool last) {
  if constexpr (z == 4) {
    sse2::StoreWord32(at, bytes);
  } else if constexpr (z == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), bytes);
  } else if constexpr (z == 3) {
    if (last) {
      sse2::StoreThreeBytes(at, bytes);
    } else {
      sse2::StoreWord32(at, bytes);
    }
  } else {
    if (!last) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(at), bytes);
      return;
    }
    sse2::StoreWord32(at, bytes);
    const auto high = static_cast<std::uint16_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4)));
    std::memcpy(at + 4, &high, sizeof high);
  }
}

// Sub, Average and Paeth, pixel by pixel: the filter carries the pixel to the left (and the
// upper left) in its lanes. The next pixel is fetched before this one is stored over its own
// source, which is all that in place needs.
// A strip that starts inside a row (`carried`) takes the pixel to the left and the upper left
// from the bytes before its first pixel, already unfiltered.
template <int z, FilterType kType>
void UnfilterPixels(std::uint8_t* data, const std::uint8_t* above, std::int32_t pixels, bool carried) {
  sse2::PixelFilter<kType> filter;
  if (carried) filter.Start(LoadPixel<z>(data - z, true), LoadPixel<z>(above - z, true));
  const __m128i zero = _mm_setzero_si128();
  __m128i x = LoadPixel<z>(data, pixels == 1);
  for (std::int32_t k = 0; k < pixels; ++k) {
    const bool last = k + 1 == pixels;
    const __m128i b = LoadPixel<z>(above, last);
    const __m128i bytes = filter.Step(_mm_unpacklo_epi8(x, zero), b);
    if (!last) x = LoadPixel<z>(data + z, k + 2 == pixels);
    StorePixel<z>(data, bytes, last);
    data += z;
    above += z;
  }
}

// Up: sixteen bytes at a time, the rest one at a time.
void UnfilterUp(std::uint8_t* data, const std::uint8_t* above, std::ptrdiff_t bytes) {
  std::ptrdiff_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data + i), _mm_add_epi8(x, b));
  }
  for (; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(data[i] + above[i]);
}

// Data bytes [first, end) of the row, first a multiple of z.
template <int z>
void UnfilterRangeSse2(std::uint8_t* row, const std::uint8_t* prior, std::size_t first, std::size_t end) {
  const auto bytes = static_cast<std::ptrdiff_t>(end - first);
  const auto pixels = static_cast<std::int32_t>(bytes / z);
  WithFilterOf(row[0], [&](auto filter) {
    constexpr FilterType kType = decltype(filter)::type;
    if constexpr (kType == kFilterUp) {
      UnfilterUp(row + 1 + first, prior + 1 + first, bytes);
    } else if constexpr (kType != kFilterNone) {
      if (pixels > 0) UnfilterPixels<z, kType>(row + 1 + first, prior + 1 + first, pixels, first != 0);
    }
  });
}

// ---- RGBA to B, G, R, A ---------------------------------------------------------------------------
// Four 8-bit pixels in a register, each a 32-bit lane A B G R (little-endian): red and blue
// change places, green and alpha stay.
__m128i SwapRedAndBlue(__m128i rgba) {
  const __m128i greenAlpha = _mm_and_si128(rgba, _mm_set1_epi32(static_cast<int>(0xFF00FF00u)));
  const __m128i red = _mm_slli_epi32(_mm_and_si128(rgba, _mm_set1_epi32(0xFF)), 16);
  const __m128i blue = _mm_and_si128(_mm_srli_epi32(rgba, 16), _mm_set1_epi32(0xFF));
  return _mm_or_si128(greenAlpha, _mm_or_si128(red, blue));
}

// Two 16-bit pixels (R, G, B, A, most significant byte first) to two B, G, R, A pixels of their
// high bytes: the high byte is the low byte of each little-endian 16-bit lane.
__m128i HighBytesBgra(__m128i twoPixels) {
  __m128i high = _mm_and_si128(twoPixels, _mm_set1_epi16(0x00FF));
  high = _mm_shufflelo_epi16(high, _MM_SHUFFLE(3, 0, 1, 2));
  return _mm_shufflehi_epi16(high, _MM_SHUFFLE(3, 0, 1, 2));  // 16-bit lanes B, G, R, A twice
}

}  // namespace

template <int z>
[[gnu::force_align_arg_pointer]] void UnfilterPixelRowMmx(std::uint8_t* row, const std::uint8_t* prior,
                                                          const std::uint8_t* rowEnd) {
  UnfilterRangeSse2<z>(row, prior, 0, static_cast<std::size_t>(rowEnd - row - 1));
}

template <int z>
[[gnu::force_align_arg_pointer]] void UnfilterPixelRangeMmx(std::uint8_t* row, const std::uint8_t* prior,
                                                            std::size_t first, std::size_t end) {
  UnfilterRangeSse2<z>(row, prior, first, end);
}
template void UnfilterPixelRangeMmx<3>(std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t);
template void UnfilterPixelRangeMmx<4>(std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t);
template void UnfilterPixelRangeMmx<6>(std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t);
template void UnfilterPixelRangeMmx<8>(std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t);
template void UnfilterPixelRowMmx<3>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
template void UnfilterPixelRowMmx<4>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
template void UnfilterPixelRowMmx<6>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
template void UnfilterPixelRowMmx<8>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);

[[gnu::force_align_arg_pointer]] void Rgba8ToBgraMmx(std::uint8_t* out, const std::uint8_t* pixels,
                                                     std::int32_t count, std::ptrdiff_t step,
                                                     const ConversionContext& context) {
  std::ptrdiff_t k = 0;  // offsets of 64-bit rows may pass 2^31
  if (step != 4) {
    // Pass rows scatter their pixels: four swapped in one register, then stored a lane at a time.
    for (; k + 4 <= count; k += 4) {
      __m128i bgra = SwapRedAndBlue(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 4 * k)));
      for (int lane = 0; lane < 4; ++lane, out += step) {
        sse2::StoreWord32(out, bgra);
        bgra = _mm_srli_si128(bgra, 4);
      }
    }
    for (; k < count; ++k, out += step) sse2::StoreWord32(out, SwapRedAndBlue(sse2::LoadWord32(pixels + 4 * k)));
    return;
  }
  for (; k + 4 <= count; k += 4) {
    const __m128i rgba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 4 * k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k), SwapRedAndBlue(rgba));
  }
  if (k < count) Rgba8ToBgra(out + 4 * k, pixels + 4 * k, static_cast<std::int32_t>(count - k), step, context);
}

[[gnu::force_align_arg_pointer]] void Rgba16ToBgraMmx(std::uint8_t* out, const std::uint8_t* pixels,
                                                      std::int32_t count, std::ptrdiff_t step,
                                                      const ConversionContext& context) {
  if (step != 4) return Rgba16ToBgra(out, pixels, count, step, context);
  std::ptrdiff_t k = 0;  // offsets of 64-bit rows may pass 2^31
  for (; k + 4 <= count; k += 4) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 8 * k));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 8 * k + 16));
    const __m128i bgra = _mm_packus_epi16(HighBytesBgra(first), HighBytesBgra(second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k), bgra);
  }
  if (k < count) Rgba16ToBgra(out + 4 * k, pixels + 8 * k, static_cast<std::int32_t>(count - k), step, context);
}

namespace {

// ---- RGBA 8 over the background ---------------------------------------------------------------------
// floor(t / 255) for 0 <= t < 65536 - 255: (t + 1 + (t >> 8)) >> 8, checked for every t below.
constexpr std::uint32_t DivideBy255(std::uint32_t t) { return (t + 1 + (t >> 8)) >> 8; }
constexpr bool DivideBy255Exact() {
  for (std::uint32_t t = 0; t <= 255 * 255 + 127; ++t) {
    if (DivideBy255(t) != t / 255) return false;
  }
  return true;
}
static_assert(DivideBy255Exact(), "the division of the blend, for every sum it can meet");

// Two RGBA 8 pixels as 16-bit lanes R, G, B, A, R, G, B, A blended over the background lanes
// (bg: R, G, B, 0 twice): (a c + (255 - a) b + 127) / 255 in every lane; the sums stay below
// 2^16, so unsigned 16-bit lanes hold them.
__m128i BlendTwoPixels(__m128i rgba, __m128i background) {
  const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(rgba, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
  const __m128i inverse = _mm_sub_epi16(_mm_set1_epi16(255), alpha);
  __m128i t = _mm_add_epi16(_mm_mullo_epi16(rgba, alpha), _mm_mullo_epi16(background, inverse));
  t = _mm_add_epi16(t, _mm_set1_epi16(127));
  // (t + 1 + (t >> 8)) >> 8, in unsigned lanes.
  const __m128i quotient = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_set1_epi16(1)), _mm_srli_epi16(t, 8)), 8);
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(quotient, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
}

}  // namespace

[[gnu::force_align_arg_pointer]] void Rgba8OverBackgroundMmx(std::uint8_t* out, const std::uint8_t* pixels,
                                                             std::int32_t count, std::ptrdiff_t step,
                                                             const ConversionContext& context) {
  if (step != 3) return Rgba8OverBackground(out, pixels, count, step, context);
  const auto& bgr = context.background8;
  // R, G, B, 0 in the lanes of each pixel.
  const __m128i background = _mm_setr_epi16(static_cast<short>(bgr[2]), static_cast<short>(bgr[1]),
                                            static_cast<short>(bgr[0]), 0, static_cast<short>(bgr[2]),
                                            static_cast<short>(bgr[1]), static_cast<short>(bgr[0]), 0);
  const __m128i zero = _mm_setzero_si128();
  std::ptrdiff_t k = 0;  // offsets of 64-bit rows may pass 2^31
  // Four pixels a step, each stored as 4 bytes whose fourth the next pixel's store writes
  // again; the row's last pixel goes to the integer form, which stores exactly 3 bytes.
  for (; k + 5 <= count; k += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 4 * k));
    const __m128i low = BlendTwoPixels(_mm_unpacklo_epi8(four, zero), background);
    const __m128i high = BlendTwoPixels(_mm_unpackhi_epi8(four, zero), background);
    const __m128i bgrx = _mm_packus_epi16(low, high);  // B, G, R, x per pixel
    std::uint8_t* at = out + 3 * k;
    alignas(16) std::uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), bgrx);
    for (int i = 0; i < 4; ++i) std::memcpy(at + 3 * i, bytes + 4 * i, 4);
  }
  if (k < count) Rgba8OverBackground(out + 3 * k, pixels + 4 * k, static_cast<std::int32_t>(count - k), step, context);
}

}  // namespace tavik

#endif  // TAVIK_MMX_ROUTINES
