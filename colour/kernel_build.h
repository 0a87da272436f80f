// Computing a transform's kernel tables (colour/kernel_tables.h) from its plan: how each input
// channel is decoded, the matrix from the source's linear light to the target's, how the target
// encodes each output channel, and for high dynamic range sources the tone mapping.
#pragma once

#include "colour/kernel_tables.h"
#include "colour/library.h"
#include "colour/spaces.h"

namespace tavik::colour {

// How code values become linear light: through a profile's curve, or, for cICP sources, by the
// H.273 rule of their transfer and range.
struct Decoding {
  const cmsToneCurve* curve;  // null for cICP
  const Source* codePoints;   // cICP: its transfer and range
};

struct KernelPlan {
  int inputBits;
  int channels;
  Decoding decoding[3];              // by input channel
  double matrix[3][3];               // lane B, G, R by input channel: target linear from source linear
  const cmsToneCurve* encoding[3];   // by lane: the target's inverse curves
  // High dynamic range cICP sources.
  bool hdr;
  double peakNits;                   // PQ: the picture's peak; HLG: its display's
  double luma[3];                    // HLG: the source primaries' luminance weights
};

// The tables in one block of the module heap; null when it cannot be had.
const KernelTables* BuildKernelTables(const KernelPlan& plan);
void ReleaseKernelTables(const KernelTables* tables);  // null is ignored

}  // namespace tavik::colour
