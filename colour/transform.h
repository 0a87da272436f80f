// A colour transform, built once per (source, target, intent, sample layout): the engine's own
// kernels where the source and the target are both matrix-and-curves spaces (RGB and GRAY
// matrix/TRC profiles, gAMA/cHRM, sRGB, cICP, and the tone mapping of PQ and HLG), Little CMS's
// transform for every other pair it can link (table-based profiles); or no transform at all.
// A transform is immutable once built and may be used by any number of threads at once.
// Decodes take transforms from the cache (colour/transform_cache.h), not from here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "colour/kernels.h"
#include "colour/spaces.h"

namespace tavik::colour {

enum class TransformResult : std::uint8_t {
  kConverts,     // the transform is built
  kNoTransform,  // the pixels stay as they are: nothing to do (the source is the target), or
                 // no conversion applies (a damaged profile, a colour space that is not the
                 // samples', a pair the library cannot link, cICP codes it does not know)
  kNoMemory,     // memory for it could not be had
};

struct Transform;

// Builds the transform from `source` to `target` for samples in `layout`. kConverts with
// *made set, or another answer with *made null and nothing allocated. Reads the profile bytes
// of source and target only during the call.
TransformResult BuildTransform(const Source& source, const Target& target, std::uint32_t intent, SampleLayout layout,
                               const Transform** made);
void ReleaseTransform(const Transform* transform);  // null is ignored

// The version of Little CMS compiled in, as "2.14": for the about box.
const char* LibraryVersionText();

// Whether the engine's kernels do the transform (rather than the library): for tests and the
// benchmark.
bool UsesKernels(const Transform& transform);
// The kernels' tables (null for a library transform): for tests and the benchmark.
const KernelTables* TablesOf(const Transform& transform);

// One decode's rows through a transform: the row routine chosen once, by layout, form and
// routine family (`simd`: the SSE2 forms of the kernels; every choice gives the same bytes).
struct ColourRows {
  const Transform* transform = nullptr;
  SampleLayout layout = SampleLayout::kRgb8;
  RowOptions options;
  KernelRow kernel = nullptr;  // the engine's kernels; null for a library transform
  void (*library)(const Transform&, const RowOptions&, std::uint8_t*, const std::uint8_t*, std::int32_t,
                  std::ptrdiff_t) = nullptr;
};
ColourRows RowsOf(const Transform& transform, SampleLayout layout, const RowOptions& options, bool simd);

// Converts `count` >= 1 pixels as a KernelRow does (colour/kernels.h): from the unfiltered
// samples at `pixels` to out, out + step, ...; exactly 3 or 4 bytes a pixel.
void ConvertRow(const ColourRows& rows, std::uint8_t* out, const std::uint8_t* pixels, std::int32_t count,
                std::ptrdiff_t step);

// Converts a colour table in place: `count` (at most 256) entries of B, G, R, A (the DIB's
// RGBQUAD order), alpha left as it is. The rows' layout is kRgb8 (palette pictures) or kGrey8
// (grey ones, whose entries are grey: the green byte is read).
void ConvertColourTable(const ColourRows& rows, std::uint8_t* entries, int count);

}  // namespace tavik::colour
