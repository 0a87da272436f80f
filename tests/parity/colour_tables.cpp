// Prints a digest of the kernel tables of a set of transforms, one line each: the tables are
// computed in floating point (and, in the 32-bit builds, on the x87 with another C library's
// pow under Wine), yet every build must compute the same integers, or the same picture would
// convert to other bytes. colour_tables.sh compares a build's lines with the native build's.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "colour/kernel_tables.h"
#include "colour/spaces.h"
#include "colour/transform.h"
#include "platform/platform.h"
#include "tests/support/colour_fixtures.h"

namespace {

using namespace tavik;

// FNV-1a over bytes.
struct Digest {
  // A digest that is given no bytes prints this start value: hdr does so for a transform without
  // HDR tables, and contributions for one that has them.
  std::uint64_t value = 1469598103934665603ull;
  void Add(const void* data, std::size_t bytes) {
    // Each byte is mixed in before the multiply, which wraps modulo 2^64, so the result depends on
    // the order of the bytes and of the Add calls. Reordering the calls in Print changes the
    // digests even when the tables are the same.
    for (std::size_t i = 0; i < bytes; ++i) value = (value ^ static_cast<const std::uint8_t*>(data)[i]) * 1099511628211ull;
  }
};

struct Case {
  std::string name;
  colour::Source source;
  colour::SampleLayout layout;
};

// The peak is passed in nits and stored in units of 1/kLuminanceUnitsPerNit nit; the cases with
// transfers 13 and 1 pass 0, which stays 0.
colour::Source CodePoints(std::uint8_t primaries, std::uint8_t transfer, bool fullRange, std::uint32_t peakNits) {
  colour::Source source;
  source.kind = colour::SourceKind::kCodePoints;
  source.transfer = transfer;
  source.fullRange = fullRange;
  source.peakLuminance = peakNits * colour::kLuminanceUnitsPerNit;
  colour::CodePointChromaticities(primaries, source.chromaticities);
  return source;
}

void Print(const Case& c) {
  const colour::Transform* transform = nullptr;
  if (colour::BuildTransform(c.source, colour::Target{}, colour::kIntentPerceptual, c.layout, &transform) !=
      colour::TransformResult::kConverts) {
    // A case that does not convert still prints its line, so a build that refuses a transform
    // another build accepts shows up as a difference.
    std::printf("%s: no transform\n", c.name.c_str());
    return;
  }
  // The tables are reached through the transform, so every read of them comes before
  // ReleaseTransform at the end.
  const colour::KernelTables* tables = colour::TablesOf(*transform);
  // (Not the profiles' bytes: their headers carry the time they were made.)
  Digest contributions, encode, hdr;
  const int entries = colour::EntriesFor(tables->inputBits);
  // The hdr test does not change within the loop: with HDR tables present no channel is visited,
  // and the tables of the block below are digested instead.
  for (int channel = 0; channel < tables->channels && tables->hdr == nullptr; ++channel) {
    if (tables->inputBits == 8) {
      contributions.Add(tables->contributions[channel], sizeof(colour::Contribution) * colour::kEntries8);
    } else {
      // 16-bit input has a linear table for each channel, and the channel's column of the matrix
      // is added with it, one element from each lane.
      contributions.Add(tables->linear[channel], sizeof(std::uint32_t) * colour::kLinearEntries);
      for (const auto& lane : tables->matrix) contributions.Add(&lane[channel], sizeof lane[channel]);
    }
  }
  for (const std::uint8_t* table : tables->encode) encode.Add(table, colour::kEncodeEntries);
  if (const colour::HdrTables* h = tables->hdr) {
    // The light table has one entry per input code, so its length follows inputBits, unlike the
    // tables with fixed sizes.
    hdr.Add(h->light, sizeof(std::uint32_t) * static_cast<std::size_t>(entries));
    // The gain table runs one entry past gainLastIndex: a last index of 255 would mean 257
    // entries.
    hdr.Add(h->gain, sizeof(std::uint32_t) * (h->gainLastIndex + 2));
    hdr.Add(h->matrix, sizeof h->matrix);
    // The luma weights and OOTF tables are read only when the hlg flag is set, so the PQ lines do
    // not cover them.
    if (h->hlg) {
      hdr.Add(h->lumaWeights, sizeof h->lumaWeights);
      hdr.Add(h->ootfFine, sizeof(std::uint32_t) * colour::kOotfFineLimit);
      hdr.Add(h->ootfCoarse, sizeof(std::uint32_t) * colour::kOotfCoarseEntries);
    }
  }
  std::printf("%s: contributions %016llx encode %016llx hdr %016llx\n", c.name.c_str(),
              static_cast<unsigned long long>(contributions.value),
              static_cast<unsigned long long>(encode.value), static_cast<unsigned long long>(hdr.value));
  colour::ReleaseTransform(transform);
}

}  // namespace

int main() {
  platform::SetUpModuleHeap();  // as the plug-in's start does
  const test::ProfileBytes p3 = test::DisplayP3Profile(), adobe = test::AdobeRgbLikeProfile(),
                           prophoto = test::ProPhotoLikeProfile(), grey = test::GreyGamma18Profile(),
                           tabulated = test::TabulatedCurveProfile(1024);
  colour::Source gamma;
  gamma.kind = colour::SourceKind::kGamma;
  // 0.55556 is 1/1.8, the encoding exponent as a gAMA chunk stores it, times 100000.
  gamma.gammaTimes100000 = 55556;
  // In the order and scale of a cHRM chunk: white (0.3457, 0.3585), then red, green and blue, each
  // x before y.
  gamma.chromaticities = {34570, 35850, 73470, 26530, 15960, 84040, 3660, 100};
  const std::vector<Case> cases = {
      {"Display P3, 8-bit", test::ProfileSourceOf(p3, false), colour::SampleLayout::kRgb8},
      {"Display P3, 16-bit", test::ProfileSourceOf(p3, false), colour::SampleLayout::kRgb16},
      {"Adobe RGB-like, 8-bit", test::ProfileSourceOf(adobe, false), colour::SampleLayout::kRgb8},
      {"ProPhoto-like, 16-bit", test::ProfileSourceOf(prophoto, false), colour::SampleLayout::kRgba16},
      {"grey gamma 1.8, 8-bit", test::ProfileSourceOf(grey, true), colour::SampleLayout::kGrey8},
      {"tabulated curves, 16-bit", test::ProfileSourceOf(tabulated, false), colour::SampleLayout::kRgb16},
      {"gAMA 1.8 ROMM, 8-bit", gamma, colour::SampleLayout::kRgb8},
      {"cICP 12/13, 8-bit", CodePoints(12, 13, true, 0), colour::SampleLayout::kRgb8},
      {"cICP 9/1 narrow, 16-bit", CodePoints(9, 1, false, 0), colour::SampleLayout::kRgb16},
      {"PQ 1000, 16-bit", CodePoints(9, 16, true, 1000), colour::SampleLayout::kRgb16},
      {"PQ 4000, 8-bit", CodePoints(9, 16, true, 4000), colour::SampleLayout::kRgb8},
      {"HLG, 16-bit", CodePoints(9, 18, true, 1000), colour::SampleLayout::kRgb16},
      {"HLG narrow, 8-bit", CodePoints(9, 18, false, 1000), colour::SampleLayout::kRgba8},
  };
  for (const Case& c : cases) Print(c);
  return 0;
}
