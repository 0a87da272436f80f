#include "colour/transform.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "colour/kernel_build.h"
#include "colour/kernel_worker.h"
#include "colour/library.h"
#include "colour/transfer.h"
#include "core/memory.h"

namespace tavik::colour {

struct Transform {
  LibraryContext library;                // open while `lcms` lives
  cmsHTRANSFORM lcms = nullptr;          // the library's transform, or null
  const KernelTables* tables = nullptr;  // the kernels' tables, or null
};

namespace {

using Matrix = double[3][3];

// The inverse of m; false when m is singular (or nearly: no sound profile is).
bool Invert(const Matrix& m, Matrix& inverse) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (!(std::fabs(det) > 1e-9)) return false;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      // The cofactor of (c, r) over the determinant.
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      inverse[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
    }
  }
  return true;
}

// The luminance weights of a source's primaries: the Y row of its matrix to XYZ at its own
// white, found from the chromaticities as H.273 and BT.2100 form them (for BT.2020, 0.2627,
// 0.6780, 0.0593).
bool LuminanceWeights(const Chromaticities& c, double luma[3]) {
  Matrix primaries;
  for (int i = 0; i < 3; ++i) {
    const double x = c[2 + 2 * i] / 100000.0, y = c[3 + 2 * i] / 100000.0;
    primaries[0][i] = x / y;
    primaries[1][i] = 1;
    primaries[2][i] = (1 - x - y) / y;
  }
  const double wx = c[0] / 100000.0, wy = c[1] / 100000.0;
  const double white[3] = {wx / wy, 1, (1 - wx - wy) / wy};
  Matrix inverse;
  if (!Invert(primaries, inverse)) return false;
  for (int i = 0; i < 3; ++i) luma[i] = inverse[i][0] * white[0] + inverse[i][1] * white[1] + inverse[i][2] * white[2];
  return true;
}

// The target's inverse curves by output lane, each distinct curve reversed once (linked tags
// share one).
struct Encodings {
  cmsToneCurve* reversed[3] = {nullptr, nullptr, nullptr};
  const cmsToneCurve* forLane[3] = {nullptr, nullptr, nullptr};  // B, G, R
  Encodings() = default;
  Encodings(const Encodings&) = delete;
  Encodings& operator=(const Encodings&) = delete;
  ~Encodings() {
    for (cmsToneCurve* curve : reversed) {
      if (curve != nullptr) cmsFreeToneCurve(curve);
    }
  }
  // From the target's curves (R, G, B); false when one cannot be reversed.
  bool Reverse(const MatrixShaper& target) {
    for (int lane = 0; lane < 3; ++lane) {
      const cmsToneCurve* curve = target.curves[2 - lane];
      for (int earlier = 0; earlier < lane && forLane[lane] == nullptr; ++earlier) {
        if (target.curves[2 - earlier] == curve) forLane[lane] = forLane[earlier];
      }
      if (forLane[lane] != nullptr) continue;
      reversed[lane] = cmsReverseToneCurve(curve);
      if (reversed[lane] == nullptr) return false;
      forLane[lane] = reversed[lane];
    }
    return true;
  }
};

// The plan of the kernels from the source's and the target's matrix-and-curves readings; false
// when they cannot serve (a singular matrix, a coefficient beyond the kernels' scale, or a high
// dynamic range source without luminance weights).
bool PlanKernels(const Source& source, const MatrixShaper& from, const MatrixShaper& to, const Encodings& encodings,
                 int bits, KernelPlan& plan) {
  plan = KernelPlan{};
  plan.inputBits = bits;
  plan.channels = from.channels;
  Matrix toTarget;
  if (!Invert(to.toXyz, toTarget)) return false;
  for (int lane = 0; lane < 3; ++lane) {
    const int output = 2 - lane;  // lanes B, G, R
    for (int c = 0; c < from.channels; ++c) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += toTarget[output][k] * from.toXyz[k][c];
      if (!(std::fabs(sum) <= kLargestCoefficient)) return false;
      plan.matrix[lane][c] = sum;
    }
    plan.encoding[lane] = encodings.forLane[lane];
  }
  const bool codePoints = source.kind == SourceKind::kCodePoints;
  for (int c = 0; c < from.channels; ++c) {
    plan.decoding[c] = codePoints ? Decoding{nullptr, &source} : Decoding{from.curves[c], nullptr};
  }
  plan.hdr = codePoints && IsHighDynamicRange(source.transfer);
  if (plan.hdr) {
    const double peak = source.transfer == kTransferHlg ? kHlgDisplayPeakNits
                                                        : static_cast<double>(source.peakLuminance) / kLuminanceUnitsPerNit;
    plan.peakNits = std::clamp(peak, 1.0, 10000.0);
    if (!LuminanceWeights(source.chromaticities, plan.luma)) return false;
  }
  return true;
}

// Builds the kernels' tables or the library's transform into `t`, whose context is open.
TransformResult BuildInto(Transform& t, const Source& source, const Target& target, std::uint32_t intent,
                          SampleLayout layout) {
  const int bits = FactsOf(layout).sampleBytes * 8;
  cmsHPROFILE from = OpenSourceProfile(t.library, source, bits);
  cmsHPROFILE to = from != nullptr ? OpenTargetProfile(t.library, target, intent) : nullptr;
  const bool hdr = source.kind == SourceKind::kCodePoints && IsHighDynamicRange(source.transfer);
  if (to != nullptr) {
    MatrixShaper fromShaper, toShaper;
    if (ReadMatrixShaper(from, intent, true, fromShaper) && ReadMatrixShaper(to, intent, false, toShaper) &&
        toShaper.channels == 3) {
      Encodings encodings;
      KernelPlan plan;
      if (encodings.Reverse(toShaper) && PlanKernels(source, fromShaper, toShaper, encodings, bits, plan)) {
        t.tables = BuildKernelTables(plan);
        if (t.tables == nullptr) t.library.outOfMemory = true;
      }
    }
    // No profile describes a high dynamic range source: only the kernels convert it.
    if (t.tables == nullptr && !hdr && !t.library.outOfMemory) t.lcms = CreateLibraryTransform(t.library, from, to, intent, layout);
  }
  if (from != nullptr) cmsCloseProfile(from);
  if (to != nullptr) cmsCloseProfile(to);
  // A library transform made while memory ran out may lack what it could not copy.
  if (t.library.outOfMemory) return TransformResult::kNoMemory;
  if (t.tables != nullptr || t.lcms != nullptr) return TransformResult::kConverts;
  return t.library.outOfMemory ? TransformResult::kNoMemory : TransformResult::kNoTransform;
}

// ---- The library's rows ---------------------------------------------------------------------------
// The library converts a run of pixels into B, G, R on the stack; the worker's WritePixel puts
// them into the output form with the pixels' own alpha.
constexpr std::int32_t kLibraryRun = 256;

template <SampleLayout kLayout, OutputForm kForm>
void LibraryRow(const Transform& t, const RowOptions& options, std::uint8_t* out, const std::uint8_t* pixels,
                std::int32_t count, std::ptrdiff_t step) {
  constexpr int kPixelBytes = FactsOf(kLayout).PixelBytes();
  std::uint8_t bgr[3 * kLibraryRun];
  for (std::int32_t k = 0; k < count; k += kLibraryRun) {
    const std::int32_t run = std::min(kLibraryRun, count - k);
    const std::uint8_t* first = pixels + std::ptrdiff_t{k} * kPixelBytes;
    cmsDoTransform(t.lcms, first, bgr, static_cast<cmsUInt32Number>(run));
    for (std::int32_t i = 0; i < run; ++i) {
      worker::WritePixel<kLayout, kForm>(out + (k + i) * step, bgr + 3 * i, first + i * kPixelBytes, options);
    }
  }
}

template <SampleLayout kLayout, OutputForm kForm>
struct LibraryRowOf {
  static constexpr decltype(ColourRows::library) kFunction = LibraryRow<kLayout, kForm>;
};

}  // namespace

TransformResult BuildTransform(const Source& source, const Target& target, std::uint32_t intent, SampleLayout layout,
                               const Transform** made) {
  *made = nullptr;
  if (source.kind == SourceKind::kSrgb && target.kind == TargetKind::kSrgb) return TransformResult::kNoTransform;
  if (intent > kIntentAbsoluteColorimetric) return TransformResult::kNoTransform;
  void* block = HeapAllocate(sizeof(Transform));
  if (block == nullptr) return TransformResult::kNoMemory;
  auto* t = new (block) Transform{};
  if (!OpenLibraryContext(t->library)) {
    HeapRelease(block);
    return TransformResult::kNoMemory;
  }
  const TransformResult result = BuildInto(*t, source, target, intent, layout);
  if (t->lcms == nullptr) CloseLibraryContext(t->library);  // the kernels need nothing of the library
  if (result != TransformResult::kConverts) {
    ReleaseTransform(t);
    return result;
  }
  *made = t;
  return result;
}

void ReleaseTransform(const Transform* transform) {
  if (transform == nullptr) return;
  auto* t = const_cast<Transform*>(transform);
  if (t->lcms != nullptr) cmsDeleteTransform(t->lcms);
  ReleaseKernelTables(t->tables);
  CloseLibraryContext(t->library);
  t->~Transform();
  HeapRelease(t);
}

bool UsesKernels(const Transform& transform) { return transform.tables != nullptr; }
const KernelTables* TablesOf(const Transform& transform) { return transform.tables; }

ColourRows RowsOf(const Transform& transform, SampleLayout layout, const RowOptions& options, bool simd) {
  ColourRows rows;
  rows.transform = &transform;
  rows.layout = layout;
  rows.options = options;
  if (transform.tables != nullptr) {
    rows.kernel = SelectKernelRow(layout, options.form, transform.tables->hdr != nullptr, simd);
  } else {
    rows.library = worker::LayoutFormTable<decltype(ColourRows::library), LibraryRowOf>::Select(layout, options.form);
  }
  return rows;
}

void ConvertRow(const ColourRows& rows, std::uint8_t* out, const std::uint8_t* pixels, std::int32_t count,
                std::ptrdiff_t step) {
  if (rows.kernel != nullptr) {
    rows.kernel(*rows.transform->tables, rows.options, out, pixels, count, step);
  } else {
    rows.library(*rows.transform, rows.options, out, pixels, count, step);
  }
}

void ConvertColourTable(const ColourRows& rows, std::uint8_t* entries, int count) {
  // The entries as the layout's samples (R, G, B or grey), converted back over themselves.
  constexpr int kLargestTable = 256;
  std::uint8_t samples[3 * kLargestTable];
  count = std::clamp(count, 0, kLargestTable);
  if (count == 0) return;
  const bool grey = FactsOf(rows.layout).channels == 1;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* entry = entries + 4 * i;
    if (grey) {
      samples[i] = entry[1];
    } else {
      samples[3 * i] = entry[2], samples[3 * i + 1] = entry[1], samples[3 * i + 2] = entry[0];
    }
  }
  RowOptions options = rows.options;
  options.form = OutputForm::kDropAlpha;
  // 256 pixels at most: the integer form, whose bytes every form shares.
  const ColourRows table = RowsOf(*rows.transform, rows.layout, options, false);
  // B, G, R with a step of 4 lands on each entry's first three bytes and leaves its alpha.
  ConvertRow(table, entries, samples, count, 4);
}

}  // namespace tavik::colour
