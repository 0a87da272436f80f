// The engine's own row kernels: matrix-and-curves conversions (and the tone mapping of PQ and
// HLG pictures) from unfiltered PNG samples to 8-bit DIB pixels, by the tables of one transform.
// An integer form and an SSE2 form (colour/kernels_mmx.cpp) give the same bytes; each is one
// worker (colour/kernel_worker.h) instantiated per sample layout and output form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "colour/kernel_tables.h"
#include "colour/spaces.h"
#include "core/pixel_format.h"

namespace tavik::colour {

// What a decode's rows need besides the transform: chosen once per decode.
struct RowOptions {
  OutputForm form = OutputForm::kDropAlpha;
  // kOverBackground: the background's blue, green and red, taken as being in the target's space.
  std::array<std::uint8_t, 3> background{};
  // Layouts without an alpha sample in the forms with alpha: the tRNS key (grey: the first
  // value; R, G, B), at the sample depth. A pixel whose samples all equal it has alpha 0.
  bool hasKey = false;
  std::array<std::uint16_t, 3> key{};
};

// Converts `count` >= 1 pixels from `pixels` (the layout's samples, 16-bit ones most significant
// byte first) to the output form at out, out + step, out + 2 * step, ...: B, G, R (kDropAlpha,
// kOverBackground) or B, G, R, A (kBgra, alpha straight, 16-bit alpha by its high byte). Reads
// only the `count` pixels; writes exactly 3 or 4 bytes per pixel, nothing between them.
using KernelRow = void (*)(const KernelTables& tables, const RowOptions& options, std::uint8_t* out,
                           const std::uint8_t* pixels, std::int32_t count, std::ptrdiff_t step);

// The kernel of a layout and form: the SSE2 form where `simd` is set and the Mmx family is built,
// the integer one otherwise; tables with tone mapping (tables.hdr) take the tone-mapping row,
// whose one form serves both (its per-pixel work is the tone curve's lookups and 64-bit
// products, which SSE2 has no lanes for).
KernelRow SelectKernelRow(SampleLayout layout, OutputForm form, bool hdr, bool simd);

#if TAVIK_MMX_ROUTINES
// The SSE2 forms (colour/kernels_mmx.cpp), by layout and form.
KernelRow SelectKernelRowMmx(SampleLayout layout, OutputForm form);
#endif

}  // namespace tavik::colour
