#include "colour/kernel_build.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>

#include "colour/transfer.h"
#include "core/memory.h"

namespace tavik::colour {
namespace {

constexpr std::uint32_t kLargestCode16 = 65535;

// The code value a table entry stands for; the last 16-bit entry lies one step past 65535 and is
// extrapolated from it (EntryValue).
constexpr std::uint32_t CodeOfEntry(int bits, int entry) {
  return bits == 8 ? static_cast<std::uint32_t>(entry) : static_cast<std::uint32_t>(entry) << kInterpolationBits;
}

double Decode(const Decoding& decoding, std::uint32_t code, int bits) {
  if (decoding.curve != nullptr) {
    const double largest = (std::uint32_t{1} << bits) - 1.0;
    return std::clamp<double>(cmsEvalToneCurveFloat(decoding.curve, static_cast<cmsFloat32Number>(code / largest)), 0, 1);
  }
  return DecodeSdrSignal(decoding.codePoints->transfer, SignalOfCode(code, bits, decoding.codePoints->fullRange));
}

// The value of a table entry of `bits`-bit codes under `rule` (code to value): at its code, but
// for the last 16-bit entry, which continues the line from 65520 through 65535 so that the
// interpolation of 65535 gives the rule's value there.
template <class Rule>
double EntryValue(int bits, int entry, Rule rule) {
  const std::uint32_t code = CodeOfEntry(bits, entry);
  if (code <= kLargestCode16 || bits == 8) return rule(code);
  const std::uint32_t before = code - (1u << kInterpolationBits);
  const double atBefore = rule(before), atLargest = rule(kLargestCode16);
  return atBefore + (atLargest - atBefore) * (code - before) / (kLargestCode16 - before);
}

std::int32_t Rounded(double value) { return static_cast<std::int32_t>(std::lround(value)); }

// ---- One block for all the tables ---------------------------------------------------------------
// The byte counts of every part, 16-byte aligned; Carve hands out the parts in the same order.
constexpr std::size_t Aligned(std::size_t bytes) { return (bytes + 15) & ~std::size_t{15}; }

struct BlockLayout {
  std::size_t bytes = 0;
  template <class T>
  std::size_t Add(std::size_t count) {
    const std::size_t at = bytes;
    bytes += Aligned(count * sizeof(T));
    return at;
  }
};

// The gain table's step: the smallest power of two that covers the light up to `largest` in at
// most 4096 steps.
int GainShiftFor(std::uint32_t largest) {
  int shift = 0;
  while ((largest >> shift) >= 4096) ++shift;
  return shift;
}

// The largest light of a source, 2^20 for 203 cd/m²: PQ's 10000, HLG's display peak.
std::uint32_t LargestLight(bool hlg) {
  const double nits = hlg ? kHlgDisplayPeakNits : 10000.0;
  return static_cast<std::uint32_t>(std::ceil(nits / kReferenceWhiteNits * (1 << kHdrLightBits)));
}

struct Block {
  std::uint8_t* base;
  template <class T>
  T* At(std::size_t offset) const {
    return reinterpret_cast<T*>(base + offset);
  }
};

// 8-bit samples: channel 0's entries carry the half that rounds a pixel's accumulator.
void FillContributions(const KernelPlan& plan, Contribution* entries, int channel) {
  const std::int32_t half = channel == 0 ? kAccumulatorHalf : 0;
  for (int e = 0; e < kEntries8; ++e) {
    const double linear = Decode(plan.decoding[channel], static_cast<std::uint32_t>(e), 8);
    for (int lane = 0; lane < 3; ++lane) {
      entries[e].lane[lane] = Rounded(linear * plan.matrix[lane][channel] * kAccumulatorOne) + half;
    }
    entries[e].lane[3] = 0;
  }
}

// 16-bit samples: the linear light of every code value, kAccumulatorOne for white.
void FillLinear(const Decoding& decoding, std::uint32_t* table) {
  for (std::uint32_t code = 0; code < kLinearEntries; ++code) {
    table[code] = static_cast<std::uint32_t>(Rounded(Decode(decoding, code, 16) * kAccumulatorOne));
  }
}

bool DecodeAlike(const Decoding& a, const Decoding& b) { return a.curve == b.curve && a.codePoints == b.codePoints; }

// Which of `count` items share a table: of[i] the table of item i, first[i] whether i fills it;
// the number of tables.
template <class Same>
int ShareTables(int count, int* of, bool* first, Same same) {
  int tables = 0;
  for (int i = 0; i < count; ++i) {
    first[i] = true;
    for (int earlier = 0; earlier < i && first[i]; ++earlier) {
      if (same(earlier, i)) {
        of[i] = of[earlier];
        first[i] = false;
      }
    }
    if (first[i]) of[i] = tables++;
  }
  return tables;
}

// The indices of an encoding table: from the least to the most target light the matrix can make
// of the lanes it serves (every source light in 0..1), and at least 0..65535. A lane's index
// lies within 2 of the sums of its negative and of its positive coefficients times 65535: 8-bit
// samples add three entries rounded by 1/2 (of 1/256 of an index) and the rounding half; 16-bit
// ones three coefficients rounded by 2^-17, times white at most (1.5 of an index), and the
// sum's rounding (1/2). kReachMargin covers that.
struct Reach {
  std::int32_t lowest = 0, highest = kLinearWhite;
  std::size_t Entries() const { return static_cast<std::size_t>(highest - lowest) + 1; }
};
constexpr std::int32_t kReachMargin = 4;

void Extend(const KernelPlan& plan, int lane, Reach& reach) {
  if (plan.hdr) return;  // the tone-mapping row clips its lanes itself
  double least = 0, most = 0;
  for (int c = 0; c < plan.channels; ++c) (plan.matrix[lane][c] < 0 ? least : most) += plan.matrix[lane][c];
  reach.lowest = std::min(reach.lowest, static_cast<std::int32_t>(std::floor(least * kLinearWhite)) - kReachMargin);
  reach.highest = std::max(reach.highest, static_cast<std::int32_t>(std::ceil(most * kLinearWhite)) + kReachMargin);
}

// `table` at index 0: below it, the value of 0; above 65535, the value of 65535, as if clipped.
void FillEncoding(const cmsToneCurve* curve, const Reach& reach, std::uint8_t* table) {
  for (int v = 0; v < kEncodeEntries; ++v) {
    const double encoded = cmsEvalToneCurveFloat(curve, static_cast<cmsFloat32Number>(v / double{kLinearWhite}));
    table[v] = static_cast<std::uint8_t>(Rounded(std::clamp(encoded, 0.0, 1.0) * 255));
  }
  std::fill(table + reach.lowest, table, table[0]);
  std::fill(table + kEncodeEntries, table + reach.highest + 1, table[kLinearWhite]);
}

void FillHdr(const KernelPlan& plan, const Source& source, HdrTables& hdr, std::uint32_t* light,
             std::uint32_t* ootfFine, std::uint32_t* ootfCoarse, std::uint32_t* gain, int gainEntries) {
  const double lightOne = 1 << kHdrLightBits;
  const int bits = plan.inputBits;
  for (int e = 0; e < EntriesFor(bits); ++e) {
    light[e] = static_cast<std::uint32_t>(std::lround(EntryValue(bits, e, [&](std::uint32_t code) {
      const double signal = SignalOfCode(code, bits, source.fullRange);
      return hdr.hlg ? HlgSignalToScene(signal) : PqSignalToNits(signal) / kReferenceWhiteNits;
    }) * lightOne));
  }
  if (hdr.hlg) {
    const double toRelative = 1.0 / kReferenceWhiteNits * (1 << kOotfGainBits);
    for (std::uint32_t y = 0; y < kOotfFineLimit; ++y) {
      ootfFine[y] = static_cast<std::uint32_t>(std::lround(HlgOotfGain(y / lightOne) * toRelative));
    }
    for (int i = 0; i < kOotfCoarseEntries; ++i) {
      ootfCoarse[i] = static_cast<std::uint32_t>(std::lround(HlgOotfGain((i << kOotfCoarseShift) / lightOne) * toRelative));
    }
    // The weights in 2^16, their sum exact so that white's luminance is white's.
    const double sum = plan.luma[0] + plan.luma[1] + plan.luma[2];
    hdr.lumaWeights[0] = static_cast<std::uint32_t>(std::lround(plan.luma[0] / sum * (1 << kLumaWeightBits)));
    hdr.lumaWeights[2] = static_cast<std::uint32_t>(std::lround(plan.luma[2] / sum * (1 << kLumaWeightBits)));
    hdr.lumaWeights[1] = (1u << kLumaWeightBits) - hdr.lumaWeights[0] - hdr.lumaWeights[2];
  }
  const ToneMap toneMap(plan.peakNits);
  for (int i = 0; i < gainEntries; ++i) {
    const double relative = static_cast<double>(std::uint64_t{static_cast<std::uint32_t>(i)} << hdr.gainShift) / lightOne;
    const double nits = relative * kReferenceWhiteNits;
    const double ratio = nits > 0 ? toneMap.Nits(nits) / nits : 1.0;
    gain[i] = static_cast<std::uint32_t>(std::lround(std::min(ratio, 1.0) * (1 << kHdrGainBits)));
  }
  for (int lane = 0; lane < 3; ++lane) {
    for (int c = 0; c < 3; ++c) hdr.matrix[lane][c] = Rounded(plan.matrix[lane][c] * kLinearWhite);
  }
}

}  // namespace

const KernelTables* BuildKernelTables(const KernelPlan& plan) {
  const int entries = EntriesFor(plan.inputBits);
  const bool hlg = plan.hdr && plan.decoding[0].codePoints->transfer == kTransferHlg;
  const std::uint32_t largestLight = plan.hdr ? LargestLight(hlg) : 0;
  const int gainShift = GainShiftFor(largestLight);
  const int gainEntries = static_cast<int>(largestLight >> gainShift) + 2;

  // The three encoding curves are often one (linked tags), and so are the decoding ones: one
  // table then serves them.
  int encodeOf[3], linearOf[3];
  bool firstOfItsCurve[3], firstOfItsDecoding[3];
  const int encodeTables = ShareTables(3, encodeOf, firstOfItsCurve,
                                       [&](int a, int b) { return plan.encoding[a] == plan.encoding[b]; });
  const bool byMatrix = !plan.hdr && plan.inputBits == 16;
  const int linearTables = ShareTables(plan.channels, linearOf, firstOfItsDecoding, [&](int a, int b) {
    return DecodeAlike(plan.decoding[a], plan.decoding[b]);
  });

  Reach reachOf[3];
  for (int lane = 0; lane < 3; ++lane) Extend(plan, lane, reachOf[encodeOf[lane]]);
  std::size_t encodeStart[3] = {}, encodeBytes = 0;
  for (int t = 0; t < encodeTables; ++t) {
    encodeStart[t] = encodeBytes;
    encodeBytes += reachOf[t].Entries();
  }

  BlockLayout layout;
  const std::size_t tablesAt = layout.Add<KernelTables>(1);
  const std::size_t hdrAt = plan.hdr ? layout.Add<HdrTables>(1) : 0;
  const std::size_t contributionsAt = plan.hdr || byMatrix ? 0 : layout.Add<Contribution>(std::size_t(kEntries8) * plan.channels);
  const std::size_t linearAt = byMatrix ? layout.Add<std::uint32_t>(std::size_t(kLinearEntries) * linearTables) : 0;
  const std::size_t lightAt = plan.hdr ? layout.Add<std::uint32_t>(entries) : 0;
  const std::size_t fineAt = hlg ? layout.Add<std::uint32_t>(kOotfFineLimit) : 0;
  const std::size_t coarseAt = hlg ? layout.Add<std::uint32_t>(kOotfCoarseEntries) : 0;
  const std::size_t gainAt = plan.hdr ? layout.Add<std::uint32_t>(gainEntries) : 0;
  const std::size_t encodeAt = layout.Add<std::uint8_t>(encodeBytes);

  // The heap aligns to 8 bytes (32-bit Windows) or 16; the tables start on 16.
  void* raw = HeapAllocate(layout.bytes + 15);
  if (raw == nullptr) return nullptr;
  const Block block{reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(raw) + 15) & ~std::uintptr_t{15})};
  auto* tables = new (block.At<KernelTables>(tablesAt)) KernelTables{raw, plan.inputBits, plan.channels, {}, {}, {}, {}, nullptr};
  for (int lane = 0; lane < 3; ++lane) {
    const Reach& reach = reachOf[encodeOf[lane]];
    auto* encode = block.At<std::uint8_t>(encodeAt) + encodeStart[encodeOf[lane]] - reach.lowest;
    if (firstOfItsCurve[lane]) FillEncoding(plan.encoding[lane], reach, encode);
    tables->encode[lane] = encode;
  }
  if (byMatrix) {
    for (int c = 0; c < plan.channels; ++c) {
      auto* linear = block.At<std::uint32_t>(linearAt) + std::size_t(kLinearEntries) * linearOf[c];
      if (firstOfItsDecoding[c]) FillLinear(plan.decoding[c], linear);
      tables->linear[c] = linear;
      for (int lane = 0; lane < 3; ++lane) tables->matrix[lane][c] = Rounded(plan.matrix[lane][c] * (1 << kMatrixBits));
    }
    return tables;
  }
  if (!plan.hdr) {
    for (int c = 0; c < plan.channels; ++c) {
      auto* contributions = block.At<Contribution>(contributionsAt) + std::size_t(kEntries8) * c;
      FillContributions(plan, contributions, c);
      tables->contributions[c] = contributions;
    }
    return tables;
  }
  auto* hdr = new (block.At<HdrTables>(hdrAt)) HdrTables{};
  hdr->hlg = hlg;
  hdr->gainShift = gainShift;
  hdr->gainLastIndex = static_cast<std::uint32_t>(gainEntries - 2);
  auto* light = block.At<std::uint32_t>(lightAt);
  auto* fine = hlg ? block.At<std::uint32_t>(fineAt) : nullptr;
  auto* coarse = hlg ? block.At<std::uint32_t>(coarseAt) : nullptr;
  auto* gain = block.At<std::uint32_t>(gainAt);
  FillHdr(plan, *plan.decoding[0].codePoints, *hdr, light, fine, coarse, gain, gainEntries);
  hdr->light = light;
  hdr->ootfFine = fine;
  hdr->ootfCoarse = coarse;
  hdr->gain = gain;
  tables->hdr = hdr;
  return tables;
}

void ReleaseKernelTables(const KernelTables* tables) {
  if (tables != nullptr) HeapRelease(tables->block);
}

}  // namespace tavik::colour
