// The SSE2 pixel lanes shared by the SIMD row routines (rows/colour_rows_mmx.cpp) and pass
// cores (interlace/pass_cores_mmx.cpp): one pixel's blue, green and red unfiltered at once.
// Include it only from files compiled for SSE2 (*_mmx.cpp) and from tests of the lanes.
//
// A pixel register holds B, G, R in its lanes 0, 1, 2 (bytes, or 16-bit words where the
// arithmetic needs room); the lanes above are spare: they compute whatever their inputs give,
// stay within 0..255, and never reach a stored byte that the next pixel's store does not cover
// again (PixelStores). Nothing here goes beyond SSE2: no processor check is made before these
// routines run, the setting alone chooses them.
#pragma once

#if !defined(__SSE2__)
#error "rows/sse2_lanes.h belongs to files compiled for SSE2"
#endif

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rows/row_worker.h"
#include "rows/rows.h"

namespace tavik::sse2 {

inline __m128i LoadWord32(const std::uint8_t* at) {
  std::int32_t word;
  std::memcpy(&word, at, sizeof word);
  return _mm_cvtsi32_si128(word);
}
inline __m128i LoadWord64(const std::uint8_t* at) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)); }
inline void StoreWord32(std::uint8_t* at, __m128i v) {
  const std::int32_t word = _mm_cvtsi128_si32(v);
  std::memcpy(at, &word, sizeof word);
}
// Exactly three bytes: blue and green as one 16-bit store, red as one byte.
inline void StoreThreeBytes(std::uint8_t* at, __m128i v) {
  const auto word = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
  const auto blueGreen = static_cast<std::uint16_t>(word);
  std::memcpy(at, &blueGreen, sizeof blueGreen);
  at[2] = static_cast<std::uint8_t>(word >> 16);
}

// ---- Source pixels ----------------------------------------------------------------------------
// The kept bytes of a PNG pixel with channel distance c (R at 0, G at c, B at 2c) as 16-bit
// lanes B, G, R, spare. Reads 4 bytes from the pixel's start for c = 1 and 8 for c = 2: one
// byte past an RGB 8 pixel, two past an RGB 16 pixel, none past RGBA pixels; so it serves every
// pixel of a row but the last.
template <int c>
inline __m128i LoadSourcePixel(const std::uint8_t* pixel) {
  static_assert(c == 1 || c == 2);
  __m128i rgb;
  if constexpr (c == 1) {
    rgb = _mm_unpacklo_epi8(LoadWord32(pixel), _mm_setzero_si128());
  } else {
    // Samples are stored most significant byte first: the low byte of each little-endian word.
    rgb = _mm_and_si128(LoadWord64(pixel), _mm_set1_epi16(0x00FF));
  }
  return _mm_shufflelo_epi16(rgb, _MM_SHUFFLE(3, 0, 1, 2));  // R, G, B to B, G, R
}

// A prior-row pixel, already B, G, R: 4 bytes from its start, one past the pixel.
inline __m128i LoadPriorPixel(const std::uint8_t* pixel) { return LoadWord32(pixel); }

// The same for the last pixel of a row, reading only the pixel's own kept bytes, so that no
// sweep reads past a row or a prior row.
inline __m128i ThreeBytes(std::uint32_t first, std::uint32_t second, std::uint32_t third) {
  return _mm_cvtsi32_si128(static_cast<std::int32_t>(first | second << 8 | third << 16));
}
template <int c>
inline __m128i LoadLastSourcePixel(const std::uint8_t* pixel) {
  const __m128i bgr = ThreeBytes(pixel[2 * c], pixel[c], pixel[0]);
  return _mm_unpacklo_epi8(bgr, _mm_setzero_si128());
}
inline __m128i LoadLastPriorPixel(const std::uint8_t* pixel) { return ThreeBytes(pixel[0], pixel[1], pixel[2]); }

// ---- Filters, one pixel per step -----------------------------------------------------------------
// PixelFilter<type> keeps what it carries from one pixel to the next (a, the values just stored;
// c, the prior pixel just read) and turns the filtered source lanes x (16-bit) and the prior
// pixel b (bytes) into the pixel's bytes. Start() gives the carried values of the pixel before
// the first one swept (zero at the row start).
template <FilterType>
struct PixelFilter;

template <>
struct PixelFilter<kFilterNone> {
  void Start(__m128i, __m128i) {}
  __m128i Step(__m128i x, __m128i) { return _mm_packus_epi16(x, x); }
};

template <>
struct PixelFilter<kFilterSub> {
  __m128i a = _mm_setzero_si128();
  void Start(__m128i left, __m128i) { a = left; }
  __m128i Step(__m128i x, __m128i) {
    a = _mm_add_epi8(_mm_packus_epi16(x, x), a);
    return a;
  }
};

template <>
struct PixelFilter<kFilterUp> {
  void Start(__m128i, __m128i) {}
  __m128i Step(__m128i x, __m128i b) { return _mm_add_epi8(_mm_packus_epi16(x, x), b); }
};

// floor((a + b) / 2) in byte lanes: pavgb rounds up, so its carry-out of the lowest bit,
// (a ^ b) & 1, is taken off again. x is added while that bit is formed, which leaves three
// operations on the path from one pixel's a to the next.
template <>
struct PixelFilter<kFilterAverage> {
  __m128i a = _mm_setzero_si128();
  void Start(__m128i left, __m128i) { a = left; }
  __m128i Step(__m128i x, __m128i b) {
    const __m128i roundedUp = _mm_add_epi8(_mm_packus_epi16(x, x), _mm_avg_epu8(a, b));
    const __m128i oddSum = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1));
    a = _mm_sub_epi8(roundedUp, oddSum);
    return a;
  }
};

// Paeth in 16-bit lanes, with a, b, c in 0..255 and every difference within -510..510:
//   pa = |b - c|, pb = |a - c|, pc = |a - (2c - b)| = |(a - c) + (b - c)|;
//   the predictor is c where pc < min(pa, pb), else b where pb < pa, else a: ties go to a, then
//   b, then c. |v| is max(v, -v), both formed from a directly.
// The three candidate sums x + a, x + b, x + c are chosen between instead of the predictor, so
// that x + b and x + c are formed off the path that carries a from pixel to pixel.
template <>
struct PixelFilter<kFilterPaeth> {
  __m128i a = _mm_setzero_si128();  // 16-bit lanes
  __m128i c = _mm_setzero_si128();  // 16-bit lanes
  void Start(__m128i left, __m128i upperLeft) {
    a = _mm_unpacklo_epi8(left, _mm_setzero_si128());
    c = _mm_unpacklo_epi8(upperLeft, _mm_setzero_si128());
  }
  __m128i Step(__m128i x, __m128i above) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    const __m128i b = _mm_unpacklo_epi8(above, _mm_setzero_si128());
    const __m128i pa = _mm_max_epi16(_mm_sub_epi16(b, c), _mm_sub_epi16(c, b));
    const __m128i twoCMinusB = _mm_sub_epi16(_mm_add_epi16(c, c), b);
    const __m128i withB = _mm_and_si128(_mm_add_epi16(x, b), low);
    const __m128i withC = _mm_and_si128(_mm_add_epi16(x, c), low);
    // From here on the lanes depend on a.
    const __m128i pb = _mm_max_epi16(_mm_sub_epi16(a, c), _mm_sub_epi16(c, a));
    const __m128i pc = _mm_max_epi16(_mm_sub_epi16(a, twoCMinusB), _mm_sub_epi16(twoCMinusB, a));
    const __m128i withA = _mm_and_si128(_mm_add_epi16(x, a), low);
    const __m128i takeB = _mm_cmpgt_epi16(pa, pb);
    const __m128i takeC = _mm_cmpgt_epi16(_mm_min_epi16(pa, pb), pc);
    const __m128i aOrB = _mm_or_si128(_mm_and_si128(takeB, withB), _mm_andnot_si128(takeB, withA));
    a = _mm_or_si128(_mm_and_si128(takeC, withC), _mm_andnot_si128(takeC, aOrB));
    c = b;
    return _mm_packus_epi16(a, a);
  }
};

// ---- The pixel sweep ----------------------------------------------------------------------------
// How a sweep stores its pixels. kWideStores: 4-byte stores, the fourth byte landing on the
// next pixel's first byte, which that pixel's own store writes again; the last pixel is stored
// as exactly three bytes. This needs output pixels 3 bytes apart, and, when the output lies
// over the source (in place), the next pixel's source fetched before the store (SweepPixels
// does so). kPreread reads the third byte of each destination pixel before storing, and drops
// the value.
struct PixelStores {
  bool wide;
  bool preread;
};

// Unfilters `count` pixels (count >= 1) and stores their B, G, R bytes.
//   source:  pixel k at source + k * z
//   output:  pixel k at out + k * step; in place (out == source) only with z >= 3 and step 3
//   prior:   pixel k at prior + k * step, B, G, R
//   filter:  its carried values those of the pixel before pixel 0 (Start), zero at a row start
// Reads the kept bytes of every source pixel and the 3 bytes of every prior pixel, and in
// between a few more bytes of the same rows (the 4- or 8-byte fetches of all pixels but the
// last, which is read byte by byte): nothing past the last source pixel or the last prior pixel.
// Writes exactly 3 bytes per pixel, plus (wide stores) the next pixel's first byte before that
// pixel's store writes it again: nothing past out + (count - 1) * step + 2.
template <int z, int c, PixelStores kStores, class PixelStep>
inline void SweepPixels(const std::uint8_t* source, std::uint8_t* out, std::ptrdiff_t step,
                        const std::uint8_t* prior, std::int32_t count, PixelStep filter) {
  // Stores pixel k, whose bytes are computed, once pixel k + 1's source is in `x`: a store may
  // overwrite the first byte of that source.
  const auto store = [&](__m128i bytes, bool last) {
    if constexpr (kStores.preread) row_worker::TouchByte(out + 2);
    if (kStores.wide && !last) {
      StoreWord32(out, bytes);
    } else {
      StoreThreeBytes(out, bytes);
    }
    out += step;
    prior += step;
  };
  const std::uint8_t* lastSource = source + std::ptrdiff_t{count - 1} * z;
  __m128i x = count > 1 ? LoadSourcePixel<c>(source) : LoadLastSourcePixel<c>(source);
  for (std::int32_t k = 1; k < count - 1; ++k) {
    const __m128i bytes = filter.Step(x, LoadPriorPixel(prior));
    source += z;
    x = LoadSourcePixel<c>(source);
    store(bytes, false);
  }
  if (count > 1) {
    const __m128i bytes = filter.Step(x, LoadPriorPixel(prior));
    x = LoadLastSourcePixel<c>(lastSource);
    store(bytes, false);
  }
  store(filter.Step(x, LoadLastPriorPixel(prior)), true);
}

}  // namespace tavik::sse2
