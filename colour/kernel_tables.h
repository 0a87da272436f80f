// The tables of the engine's own kernels (colour/kernels.h): everything a matrix-and-curves
// conversion needs, computed once per transform from the rule that defines it, so that a
// pixel costs only lookups, additions and a few multiplications.
//
// The fixed-point scales, and why they suffice:
//   target linear light  v in 0..65535 (65535 its white), the index of the encoding tables: one
//                        step is 1/65535, 0.05 of an 8-bit step where sRGB's curve is steepest
//                        (12.92 x 255 per unit, at black).
//   8-bit samples        accumulator v << 8 (kAccumulatorOne = 65535 << 8 for white): each input
//                        channel's contribution to an output channel is one table entry, the
//                        decoded sample times the matrix coefficient, so the matrix costs no
//                        rounding beyond the entry's own (2^-24 of white). Channel 0's entries
//                        carry the half that rounds the sum to v, so a pixel adds none.
//   16-bit samples       each channel's linear light by its whole code value, in accumulator
//                        units (kAccumulatorOne for white: 65535 for white would lose the dark
//                        end of a pure gamma target, whose 1/65535 is 1.65 8-bit steps at 2.2),
//                        then the matrix at 2^kMatrixBits for 1, its products and their sum in
//                        64 bits: 65536 entries of 4 bytes a channel, where contributions by code
//                        value would take 16.
// |coefficient| <= kLargestCoefficient keeps every contribution below 2^27 and their sum below
// 2^29, and a matrix coefficient below 2^18.
#pragma once

#include <cstdint>

namespace tavik::colour {

inline constexpr std::int32_t kLinearWhite = 65535;
inline constexpr int kAccumulatorShift = 8;
inline constexpr std::int32_t kAccumulatorOne = kLinearWhite << kAccumulatorShift;
inline constexpr std::int32_t kAccumulatorHalf = 1 << (kAccumulatorShift - 1);
inline constexpr int kEncodeEntries = kLinearWhite + 1;
inline constexpr double kLargestCoefficient = 4.0;
inline constexpr int kMatrixBits = 16;
inline constexpr int kLinearEntries = 65536;

// The light of high dynamic range 16-bit samples is indexed by their top 12 bits, the low 4
// interpolating linearly to the next entry: 4097 entries, the last extrapolated so that code
// 65535 lands on its own value.
inline constexpr int kInterpolationBits = 4;
inline constexpr int kEntries16 = (65536 >> kInterpolationBits) + 1;
inline constexpr int kEntries8 = 256;
constexpr int EntriesFor(int bits) { return bits == 8 ? kEntries8 : kEntries16; }

// One input channel's contribution to the output lanes B, G, R (lane 3 zero), in accumulator
// units: a whole SSE2 register, so that a pixel's three contributions add up in two additions.
struct alignas(16) Contribution {
  std::int32_t lane[4];
};

// High dynamic range sources (PQ, HLG): the light is decoded per channel, tone-mapped on the
// largest of the three, then taken through the matrix (which no longer folds into the tables).
//   light   2^20 for 203 cd/m² (PQ: up to 10000 cd/m²) or, for HLG, for scene light 1
//   gain    2^24 for 1: output light = light x gain(largest light), 2^16 for the target's white
//   matrix  65535 for 1
inline constexpr int kHdrLightBits = 20;
inline constexpr int kHdrGainBits = 24;
inline constexpr int kHdrOutputBits = 16;
inline constexpr int kHdrGainEntriesMost = 4096 + 2;
// HLG's OOTF gain 1000 Ys^0.2 / 203 (2^16 for 1) by scene luminance Ys (2^20 for 1): exact steps
// below kOotfFineLimit, where Ys^0.2 is steep; above, steps of 2^kOotfCoarseShift, interpolated.
inline constexpr std::uint32_t kOotfFineLimit = 4096;
inline constexpr int kOotfCoarseShift = 8;
inline constexpr int kOotfCoarseEntries = (1 << (kHdrLightBits - kOotfCoarseShift)) + 1;
inline constexpr int kOotfGainBits = 16;
inline constexpr int kLumaWeightBits = 16;

struct HdrTables {
  bool hlg;
  const std::uint32_t* light;  // by code value, as the contributions are indexed; every channel
  std::uint32_t lumaWeights[3];  // HLG: Ys from R, G, B, 2^16 for 1 (they sum to 2^16)
  const std::uint32_t* ootfFine;
  const std::uint32_t* ootfCoarse;
  const std::uint32_t* gain;  // by the largest light >> gainShift, interpolated
  int gainShift;
  std::uint32_t gainLastIndex;  // the last entry an index may take before interpolating
  std::int32_t matrix[3][3];    // lane B, G, R by channel R, G, B
};

// One heap block holds them all. Display P3 to sRGB: 105 KB for 8-bit samples (the contributions
// 12 KB, one encoding table of 95029 entries for the three lanes) and 349 KB for 16-bit ones (one
// linear table of 256 KB for the three channels). The most, with three curves each way and
// coefficients at kLargestCoefficient: 12 KB or 768 KB, and three encoding tables of at most
// 13 x 65536 + 9 entries (2.5 MB).
struct KernelTables {
  void* block;    // the heap block that holds these tables, for their release
  int inputBits;  // 8 or 16
  int channels;   // input colour channels: 1 (grey) or 3 (R, G, B)
  // SDR 8-bit samples, by input channel: kEntries8 each, channel c's kEntries8 * c after channel 0's.
  const Contribution* contributions[3];
  // SDR 16-bit samples: by input channel, kLinearEntries each (one table for channels that decode
  // alike), and the matrix, lane B, G, R by input channel.
  const std::uint32_t* linear[3];
  std::int32_t matrix[3][3];
  // By output lane B, G, R, at index 0: every index from the least to the most target light the
  // lane's matrix row can make (0..65535 at least; below 0 the value of 0, above 65535 that of
  // 65535), so that the integer rows need no clip. Lanes of one curve share a table.
  const std::uint8_t* encode[3];
  const HdrTables* hdr;                  // null for SDR sources
};

}  // namespace tavik::colour
