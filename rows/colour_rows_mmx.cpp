// The SIMD forms of the colour rows: the same bytes as RgbRow and WideColourRow (colour_rows.cpp),
// with the three channels of a pixel unfiltered at once (rows/sse2_lanes.h) and, for RGB 8
// rows filtered with None, Sub or Up, sixteen pixels per step.
#include "rows/rows.h"

#if TAVIK_MMX_ROUTINES

#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "rows/row_worker.h"
#include "rows/sse2_lanes.h"

namespace tavik {
namespace {

using sse2::PixelStores;

constexpr int kDibPixelBytes = 3;
// In place, DIB pixels 3 bytes apart: the wide stores of SweepPixels apply.
constexpr PixelStores kRowStores{true, false};

template <int z, int c>
std::int32_t KeptPixels(const std::uint8_t* row, const std::uint8_t* rowEnd) {
  return row_worker::ColourLayout<z, c>::PixelsOfRow(row, rowEnd);
}

// Pixels `first` .. `count` - 1 of a row in the DIB layout, the carried values taken from pixel
// first - 1 as already stored (reads 4 bytes of it, one byte into pixel `first`).
template <int z, int c, FilterType kType>
void SweepRowFrom(std::uint8_t* row, const std::uint8_t* prior, std::int32_t first, std::int32_t count) {
  if (first >= count) return;
  sse2::PixelFilter<kType> filter;
  if (first > 0) {
    const std::ptrdiff_t before = std::ptrdiff_t{first - 1} * kDibPixelBytes;
    filter.Start(sse2::LoadWord32(row + 1 + before), sse2::LoadWord32(prior + 1 + before));
  }
  const std::ptrdiff_t at = std::ptrdiff_t{first} * kDibPixelBytes;
  sse2::SweepPixels<z, c, kRowStores>(row + 1 + std::ptrdiff_t{first} * z, row + 1 + at, kDibPixelBytes,
                                      prior + 1 + at, count - first, filter);
}

// ---- RGB 8 in blocks of 48 bytes (16 pixels, three registers) -------------------------------------
//
//   block byte   0  1  2  3  4  5 ... 15 | 16 17 ... | 32 ... 47
//   PNG          R  G  B  R  G  B ...  R |  G  B ... |  ...   B
//   DIB          B  G  R  B  G  R ...  B |  G  R ... |  ...   R
//
// A block holds whole pixels, so the exchange of red and blue never reaches past it; within
// it a pixel may straddle two registers.
constexpr int kBlockRegisters = 3;
constexpr int kRegisterBytes = 16;
constexpr int kBlockBytes = kBlockRegisters * kRegisterBytes;
constexpr int kBlockPixels = kBlockBytes / kDibPixelBytes;
static_assert(kBlockBytes % kDibPixelBytes == 0, "a block holds whole pixels");

// Byte i of register j is the red byte of its PNG pixel (the first) when (16j + i) % 3 == 0.
constexpr std::array<std::array<std::uint8_t, kRegisterBytes>, kBlockRegisters> MakeRedBytes() {
  std::array<std::array<std::uint8_t, kRegisterBytes>, kBlockRegisters> masks{};
  for (int j = 0; j < kBlockRegisters; ++j) {
    for (int i = 0; i < kRegisterBytes; ++i) {
      masks[j][i] = (kRegisterBytes * j + i) % kDibPixelBytes == 0 ? 0xFF : 0x00;
    }
  }
  return masks;
}
constexpr auto kRedBytes = MakeRedBytes();

struct Block {
  __m128i v[kBlockRegisters];
};

Block LoadBlock(const std::uint8_t* at) {
  Block block;
  for (int j = 0; j < kBlockRegisters; ++j) {
    block.v[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + kRegisterBytes * j));
  }
  return block;
}

void StoreBlock(std::uint8_t* at, const Block& block) {
  for (int j = 0; j < kBlockRegisters; ++j) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + kRegisterBytes * j), block.v[j]);
  }
}

// Exchanges the first and third byte of every pixel: t = (red ^ blue) at the red bytes, then
// t is XORed into the red bytes and, two bytes further on, into the blue bytes.
Block ExchangeRedAndBlue(const Block& in) {
  __m128i diff[kBlockRegisters];
  for (int j = 0; j < kBlockRegisters; ++j) {
    __m128i twoOn = _mm_srli_si128(in.v[j], 2);  // byte i: byte i + 2 of the block
    if (j + 1 < kBlockRegisters) twoOn = _mm_or_si128(twoOn, _mm_slli_si128(in.v[j + 1], 14));
    const __m128i red = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRedBytes[j].data()));
    diff[j] = _mm_and_si128(_mm_xor_si128(in.v[j], twoOn), red);
  }
  Block out;
  for (int j = 0; j < kBlockRegisters; ++j) {
    __m128i twoBack = _mm_slli_si128(diff[j], 2);  // byte i: byte i - 2 of diff
    if (j > 0) twoBack = _mm_or_si128(twoBack, _mm_srli_si128(diff[j - 1], 14));
    out.v[j] = _mm_xor_si128(_mm_xor_si128(in.v[j], diff[j]), twoBack);
  }
  return out;
}

// Adds to every byte the bytes 3, 6, 9, ... places before it in the register (Sub with pixel
// distance 3): three shifted additions cover the five earlier pixels a register can hold.
__m128i AddEarlierPixels(__m128i v) {
  v = _mm_add_epi8(v, _mm_slli_si128(v, 3));
  v = _mm_add_epi8(v, _mm_slli_si128(v, 6));
  return _mm_add_epi8(v, _mm_slli_si128(v, 12));
}

// The last three unfiltered bytes of a register, as the left pixel of the next register's
// first three bytes.
__m128i CarryToNextRegister(__m128i v) { return _mm_srli_si128(v, 13); }

// The whole-block forms of None, Sub and Up.
template <FilterType>
struct BlockFilter;
template <>
struct BlockFilter<kFilterNone> {
  void Apply(Block&, const std::uint8_t*) {}
};
template <>
struct BlockFilter<kFilterUp> {
  void Apply(Block& block, const std::uint8_t* above) {
    const Block prior = LoadBlock(above);
    for (int j = 0; j < kBlockRegisters; ++j) block.v[j] = _mm_add_epi8(block.v[j], prior.v[j]);
  }
};
template <>
struct BlockFilter<kFilterSub> {
  __m128i carry = _mm_setzero_si128();
  void Apply(Block& block, const std::uint8_t*) {
    for (int j = 0; j < kBlockRegisters; ++j) {
      block.v[j] = AddEarlierPixels(_mm_add_epi8(block.v[j], carry));
      carry = CarryToNextRegister(block.v[j]);
    }
  }
};

// Whole blocks from the row start, the remaining pixels one at a time. Reads and writes only
// whole pixels of the row and of the prior row.
template <FilterType kType>
void RgbRowInBlocks(std::uint8_t* row, const std::uint8_t* prior, std::int32_t pixels) {
  const std::int32_t blocks = pixels / kBlockPixels;
  BlockFilter<kType> filter;
  for (std::int32_t m = 0; m < blocks; ++m) {
    const std::ptrdiff_t at = std::ptrdiff_t{m} * kBlockBytes;
    Block block = ExchangeRedAndBlue(LoadBlock(row + 1 + at));
    filter.Apply(block, prior + 1 + at);
    StoreBlock(row + 1 + at, block);
  }
  SweepRowFrom<3, 1, kType>(row, prior, blocks * kBlockPixels, pixels);
}

// ---- The routines --------------------------------------------------------------------------------

// RGB 8: None, Sub and Up in whole blocks, Average and Paeth pixel by pixel.
void RgbRowSse2(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd) {
  const std::int32_t pixels = KeptPixels<3, 1>(row, rowEnd);
  WithFilterOf(row[0], [&](auto filter) {
    constexpr FilterType kType = decltype(filter)::type;
    if constexpr (kType == kFilterAverage || kType == kFilterPaeth) {
      SweepRowFrom<3, 1, kType>(row, prior, 0, pixels);
    } else {
      RgbRowInBlocks<kType>(row, prior, pixels);
    }
  });
}

}  // namespace

// The entries are called through pointers from code built for any i686; the stack a host
// hands them may be aligned to 4 bytes only, while spilled SSE registers need 16.
[[gnu::force_align_arg_pointer]] void RgbRowMmx(std::uint8_t* row, const std::uint8_t* prior,
                                                const std::uint8_t* rowEnd) {
  RgbRowSse2(row, prior, rowEnd);
}

// The paired-buffer driver's prior row is the other row buffer, laid out as the DIB row: the
// same routine serves.
[[gnu::force_align_arg_pointer]] void RgbRowPairedMmx(std::uint8_t* row, const std::uint8_t* prior,
                                                      const std::uint8_t* rowEnd) {
  RgbRowSse2(row, prior, rowEnd);
}

template <int z, int c>
[[gnu::force_align_arg_pointer]] void WideColourRowMmx(std::uint8_t* row, const std::uint8_t* prior,
                                                       const std::uint8_t* rowEnd) {
  const std::int32_t pixels = KeptPixels<z, c>(row, rowEnd);
  WithFilterOf(row[0], [&](auto filter) {
    SweepRowFrom<z, c, decltype(filter)::type>(row, prior, 0, pixels);
  });
}
template void WideColourRowMmx<6, 2>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
template void WideColourRowMmx<4, 1>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
template void WideColourRowMmx<8, 2>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);

// The entries: the worker with the layouts of their integer twins.
[[gnu::force_align_arg_pointer]] void Rgb16RowMmx(std::uint8_t* row, const std::uint8_t* prior,
                                                  const std::uint8_t* rowEnd) {
  WideColourRowMmx<6, 2>(row, prior, rowEnd);
}

[[gnu::force_align_arg_pointer]] void Rgba8RowMmx(std::uint8_t* row, const std::uint8_t* prior,
                                                  const std::uint8_t* rowEnd) {
  WideColourRowMmx<4, 1>(row, prior, rowEnd);
}

[[gnu::force_align_arg_pointer]] void Rgba16RowMmx(std::uint8_t* row, const std::uint8_t* prior,
                                                   const std::uint8_t* rowEnd) {
  WideColourRowMmx<8, 2>(row, prior, rowEnd);
}

}  // namespace tavik

#endif  // TAVIK_MMX_ROUTINES
