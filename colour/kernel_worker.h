// The one worker of the colour rows: read a pixel's samples, let a colour policy make its B, G,
// R, write them in the output form with the pixel's alpha. The policies: IntegerColour and
// ToneMappedColour here, Sse2Colour in colour/kernels_mmx.cpp. Included by those two files only.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "colour/kernel_tables.h"
#include "colour/kernels.h"
#include "colour/spaces.h"
#include "core/blend.h"
#include "core/pixel_format.h"

namespace tavik::colour::worker {

template <SampleLayout kLayout>
struct Samples {
  static constexpr LayoutFacts kFacts = FactsOf(kLayout);
  static constexpr std::uint32_t kMax = kFacts.sampleBytes == 1 ? 0xFF : 0xFFFF;
  // Sample i of a pixel (the colour samples, then alpha at kFacts.channels).
  static std::uint32_t At(const std::uint8_t* pixel, int i) {
    if constexpr (kFacts.sampleBytes == 1) {
      return pixel[i];
    } else {
      return std::uint32_t{pixel[2 * i]} << 8 | pixel[2 * i + 1];
    }
  }
  // The pixel's alpha at the sample depth: its alpha sample, or from the tRNS key, or opaque.
  static std::uint32_t Alpha(const std::uint8_t* pixel, const RowOptions& options) {
    if constexpr (kFacts.alpha) {
      return At(pixel, kFacts.channels);
    } else {
      if (!options.hasKey) return kMax;
      for (int c = 0; c < kFacts.channels; ++c) {
        if (At(pixel, c) != options.key[c]) return kMax;
      }
      return 0;
    }
  }
};

// Writes a converted pixel `bgr` in the output form, with the alpha of the source `pixel`.
template <SampleLayout kLayout, OutputForm kForm>
inline void WritePixel(std::uint8_t* out, const std::uint8_t* bgr, const std::uint8_t* pixel, const RowOptions& options) {
  using S = Samples<kLayout>;
  if constexpr (kForm == OutputForm::kDropAlpha) {
    out[0] = bgr[0], out[1] = bgr[1], out[2] = bgr[2];
  } else if constexpr (kForm == OutputForm::kBgra) {
    out[0] = bgr[0], out[1] = bgr[1], out[2] = bgr[2];
    out[3] = static_cast<std::uint8_t>(S::Alpha(pixel, options) >> (8 * (S::kFacts.sampleBytes - 1)));
  } else {
    // At the sample depth: an 8-bit colour c stands for c * 257 at 16 bits, and the result
    // keeps its high byte, as the composited form of unconverted 16-bit pictures does.
    constexpr std::uint32_t kWiden = S::kFacts.sampleBytes == 1 ? 1 : 257;
    const std::uint32_t alpha = S::Alpha(pixel, options);
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t blended = Composite(bgr[i] * kWiden, alpha, options.background[i] * kWiden, S::kMax);
      out[i] = static_cast<std::uint8_t>(blended >> (8 * (S::kFacts.sampleBytes - 1)));
    }
  }
}

// The rows of one layout and form for a colour policy: Colour(tables) and
// colour.Convert<kLayout>(pixel, bgr).
// force_align_arg_pointer: a 32-bit host may call with a stack of 4-byte alignment, and the
// SSE2 policy keeps registers on it.
template <SampleLayout kLayout, OutputForm kForm, class Colour>
[[gnu::force_align_arg_pointer]] void ConvertRow(const KernelTables& tables, const RowOptions& options, std::uint8_t* out, const std::uint8_t* pixels,
                std::int32_t count, std::ptrdiff_t step) {
  constexpr int kPixelBytes = FactsOf(kLayout).PixelBytes();
  const Colour colour(tables);
  for (std::int32_t k = 0; k < count; ++k, out += step, pixels += kPixelBytes) {
    std::uint8_t bgr[3];
    colour.template Convert<kLayout>(pixels, bgr);
    WritePixel<kLayout, kForm>(out, bgr, pixels, options);
  }
}

// An accumulator (target linear light << 8) as the encoding tables' index, clipped to the
// target's gamut per channel.
inline std::uint32_t LinearIndex(std::int32_t accumulator) {
  const std::int32_t v = (accumulator + kAccumulatorHalf) >> kAccumulatorShift;
  return static_cast<std::uint32_t>(std::clamp(v, 0, kLinearWhite));
}

// The tables of the SDR policies, copied once per row: the rows store through byte pointers,
// which may alias anything, so pointers read through the tables would be read again after every
// pixel.
struct TablePointers {
  const Contribution* contributions;  // channel c's kEntries8 * c further on
  const std::uint32_t* linear[3];
  const std::uint8_t* encode[3];
  // The 16-bit samples' matrix in the machine's word, as the integer form takes the lights:
  // 64-bit code multiplies words to 64 bits, 32-bit code widens 32 by 32 bits to 64 in one
  // multiplication (the coefficients at most 2^18, the lights 2^24, kernel_tables.h).
  std::intptr_t matrix[3][3];
  explicit TablePointers(const KernelTables& t)
      : contributions(t.contributions[0]), linear{t.linear[0], t.linear[1], t.linear[2]},
        encode{t.encode[0], t.encode[1], t.encode[2]},
        matrix{{t.matrix[0][0], t.matrix[0][1], t.matrix[0][2]},
               {t.matrix[1][0], t.matrix[1][1], t.matrix[1][2]},
               {t.matrix[2][0], t.matrix[2][1], t.matrix[2][2]}} {}
};

// ---- The integer form -------------------------------------------------------------------------
struct IntegerColour : TablePointers {
  using TablePointers::TablePointers;

  template <SampleLayout kLayout>
  void Convert(const std::uint8_t* pixel, std::uint8_t* bgr) const {
    using S = Samples<kLayout>;
    if constexpr (S::kFacts.sampleBytes == 2) {
      ConvertByMatrix<kLayout>(pixel, bgr);
    } else {
      std::int32_t accumulator[3] = {0, 0, 0};
      for (int c = 0; c < S::kFacts.channels; ++c) {
        const Contribution& entry = contributions[kEntries8 * c + S::At(pixel, c)];
        for (int lane = 0; lane < 3; ++lane) accumulator[lane] += entry.lane[lane];
      }
      for (std::int32_t& a : accumulator) a >>= kAccumulatorShift;
      Encode(accumulator, bgr);
    }
  }

  // 16-bit samples: each channel's linear light (accumulator units) through the matrix in 64
  // bits, rounded to the index.
  template <SampleLayout kLayout>
  void ConvertByMatrix(const std::uint8_t* pixel, std::uint8_t* bgr) const {
    using S = Samples<kLayout>;
    static_assert(S::kFacts.sampleBytes == 2);
    std::intptr_t light[3];
    for (int c = 0; c < S::kFacts.channels; ++c) light[c] = static_cast<std::intptr_t>(linear[c][S::At(pixel, c)]);
    std::int32_t target[3];
    for (int lane = 0; lane < 3; ++lane) {
      constexpr int kToIndex = kMatrixBits + kAccumulatorShift;
      std::int64_t sum = std::int64_t{1} << (kToIndex - 1);
      for (int c = 0; c < S::kFacts.channels; ++c) sum += std::int64_t{light[c]} * matrix[lane][c];
      // |sum| < 12 x kAccumulatorOne << kMatrixBits: shifted to the index, it fits 32 bits.
      target[lane] = static_cast<std::int32_t>(sum >> kToIndex);
    }
    Encode(target, bgr);
  }

  // A pixel's target linear light by lane, encoded: the tables reach as far as the matrix does,
  // with the values of the gamut's ends beyond it, which clips each lane without a test.
  void Encode(const std::int32_t (&linear)[3], std::uint8_t* bgr) const {
    for (int lane = 0; lane < 3; ++lane) bgr[lane] = encode[lane][linear[lane]];
  }
};

// ---- Tone mapping (PQ, HLG) ----------------------------------------------------------------------
// Per pixel: each channel's light (2^20 for 203 cd/m², or HLG's scene light), HLG's OOTF on the
// scene luminance, the gain of the tone curve at the largest of the three (so the ratios, and the
// hue, stay), then the matrix in 64 bits. Grey samples stand for R = G = B.
struct ToneMappedColour {
  const KernelTables& tables;
  const HdrTables& hdr;
  explicit ToneMappedColour(const KernelTables& t) : tables(t), hdr(*t.hdr) {}

  template <SampleLayout kLayout>
  std::uint64_t Light(const std::uint8_t* pixel, int c) const {
    using S = Samples<kLayout>;
    const std::uint32_t sample = S::At(pixel, std::min(c, S::kFacts.channels - 1));
    if constexpr (S::kFacts.sampleBytes == 1) {
      return hdr.light[sample];
    } else {
      const std::uint32_t index = sample >> kInterpolationBits, fraction = sample & ((1u << kInterpolationBits) - 1);
      const std::int64_t at = hdr.light[index], next = hdr.light[index + 1];
      return static_cast<std::uint64_t>(at + (((next - at) * fraction + (1 << (kInterpolationBits - 1))) >> kInterpolationBits));
    }
  }

  // 1000 Ys^0.2 / 203, 2^16 for 1, for the scene luminance Ys (2^20 for 1).
  std::uint64_t OotfGain(std::uint64_t luminance) const {
    if (luminance < kOotfFineLimit) return hdr.ootfFine[luminance];
    constexpr std::uint64_t kLastIndex = kOotfCoarseEntries - 2;
    const std::uint64_t index = std::min(luminance >> kOotfCoarseShift, kLastIndex);
    const std::int64_t fraction = static_cast<std::int64_t>(luminance - (index << kOotfCoarseShift));
    const std::int64_t at = hdr.ootfCoarse[index], next = hdr.ootfCoarse[index + 1];
    return static_cast<std::uint64_t>(at + (((next - at) * fraction + (1 << (kOotfCoarseShift - 1))) >> kOotfCoarseShift));
  }

  // The tone curve's gain (2^24 for 1) at the largest light, interpolated between its entries.
  std::uint64_t Gain(std::uint64_t largest) const {
    const std::uint64_t top = std::uint64_t{hdr.gainLastIndex + 1} << hdr.gainShift;
    const std::uint64_t light = std::min(largest, top);
    const std::uint64_t index = std::min<std::uint64_t>(light >> hdr.gainShift, hdr.gainLastIndex);
    const std::int64_t fraction = static_cast<std::int64_t>(light - (index << hdr.gainShift));
    const std::int64_t at = hdr.gain[index], next = hdr.gain[index + 1];
    const std::int64_t half = std::int64_t{1} << hdr.gainShift >> 1;
    return static_cast<std::uint64_t>(at + (((next - at) * fraction + half) >> hdr.gainShift));
  }

  template <SampleLayout kLayout>
  void Convert(const std::uint8_t* pixel, std::uint8_t* bgr) const {
    std::uint64_t light[3];
    for (int c = 0; c < 3; ++c) light[c] = Light<kLayout>(pixel, c);
    if (hdr.hlg) {
      const std::uint64_t luminance = (hdr.lumaWeights[0] * light[0] + hdr.lumaWeights[1] * light[1] +
                                       hdr.lumaWeights[2] * light[2] + (1u << (kLumaWeightBits - 1))) >> kLumaWeightBits;
      const std::uint64_t ootf = OotfGain(luminance);
      for (std::uint64_t& l : light) l = (l * ootf + (1u << (kOotfGainBits - 1))) >> kOotfGainBits;
    }
    const std::uint64_t gain = Gain(std::max({light[0], light[1], light[2]}));
    constexpr int kToOutput = kHdrLightBits + kHdrGainBits - kHdrOutputBits;
    std::int64_t output[3];
    for (int c = 0; c < 3; ++c) output[c] = static_cast<std::int64_t>((light[c] * gain + (std::uint64_t{1} << (kToOutput - 1))) >> kToOutput);
    // Output light (2^16 for white) times the matrix (65535 for 1) is the accumulator << 8.
    constexpr int kToAccumulator = kHdrOutputBits - kAccumulatorShift;
    for (int lane = 0; lane < 3; ++lane) {
      const std::int64_t sum = hdr.matrix[lane][0] * output[0] + hdr.matrix[lane][1] * output[1] + hdr.matrix[lane][2] * output[2];
      const std::int64_t accumulator = (sum + (1 << (kToAccumulator - 1))) >> kToAccumulator;
      // Into 32 bits before the common clip to the gamut: far beyond white is white all the same.
      const std::int64_t clipped = std::clamp<std::int64_t>(accumulator, -kAccumulatorOne, 2 * std::int64_t{kAccumulatorOne});
      bgr[lane] = tables.encode[lane][LinearIndex(static_cast<std::int32_t>(clipped))];
    }
  }
};

// The rows of every layout and form in one table, by SampleLayout's and OutputForm's order:
// Row<kLayout, kForm>::kFunction for each, of the pointer type RowFunction.
template <class RowFunction, template <SampleLayout, OutputForm> class Row>
struct LayoutFormTable {
  template <SampleLayout kLayout>
  static constexpr std::array<RowFunction, 3> Forms() {
    return {Row<kLayout, OutputForm::kDropAlpha>::kFunction, Row<kLayout, OutputForm::kOverBackground>::kFunction,
            Row<kLayout, OutputForm::kBgra>::kFunction};
  }
  static constexpr std::array<std::array<RowFunction, 3>, 8> kRows = {
      Forms<SampleLayout::kGrey8>(), Forms<SampleLayout::kGreyAlpha8>(), Forms<SampleLayout::kRgb8>(),
      Forms<SampleLayout::kRgba8>(), Forms<SampleLayout::kGrey16>(), Forms<SampleLayout::kGreyAlpha16>(),
      Forms<SampleLayout::kRgb16>(), Forms<SampleLayout::kRgba16>()};
  static RowFunction Select(SampleLayout layout, OutputForm form) {
    return kRows[static_cast<std::size_t>(layout)][static_cast<std::size_t>(form)];
  }
};
static_assert(static_cast<int>(OutputForm::kDropAlpha) == 0 && static_cast<int>(OutputForm::kOverBackground) == 1 &&
              static_cast<int>(OutputForm::kBgra) == 2);
static_assert(static_cast<int>(SampleLayout::kRgba16) == 7);

// The kernel rows of a colour policy.
template <class Colour>
struct KernelRows {
  template <SampleLayout kLayout, OutputForm kForm>
  struct Row {
    static constexpr KernelRow kFunction = ConvertRow<kLayout, kForm, Colour>;
  };
  static KernelRow Select(SampleLayout layout, OutputForm form) { return LayoutFormTable<KernelRow, Row>::Select(layout, form); }
};

}  // namespace tavik::colour::worker
