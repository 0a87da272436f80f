// Fuzz target: the colour engine on its own: a profile's bytes as the source or the target, or
// cICP codes, and a few pixels through the transform the cache gives, every layout and output
// form, both routine families, and the colour table; afterwards, the cache emptied, nothing may
// be left allocated. The input:
//   bytes 0 .. n-4   the profile, its first four bytes replaced by its size (as png/ and the
//                    display profile's reader require a profile to declare); the pixels are the
//                    last bytes of the same span (zeros where it is shorter)
//   tail[0]          bits 0-2 the sample layout, bits 3-4 the output form (3: alpha dropped),
//                    bit 5 SSE2, bit 6 the profile is the target (the source sRGB), bit 7 a tRNS key
//   tail[1]          pixels - 1 (up to 256)
//   tail[2]          nonzero: a cICP source of these colour primaries instead of the profile
//   tail[3]          cICP: bits 0-6 the transfer characteristics, bit 7 full range
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "colour/spaces.h"
#include "colour/transform.h"
#include "colour/transform_cache.h"
#include "fuzz/fuzz_input.h"
#include "platform/posix/test_controls.h"

namespace {

using namespace tavik;
constexpr std::size_t kTail = 4;

colour::Source SourceOf(const std::vector<std::uint8_t>& profile, const std::uint8_t* tail, bool grey) {
  colour::Source source;
  source.grey = grey;
  if (tail[2] != 0) {
    source.kind = colour::SourceKind::kCodePoints;
    source.transfer = tail[3] & 0x7F;
    source.fullRange = (tail[3] & 0x80) != 0;
    source.peakLuminance = (std::uint32_t{tail[1]} + 1) * 400000;  // 40 to 10240 cd/m²
    if (!colour::CodePointChromaticities(tail[2], source.chromaticities)) source.chromaticities[0] = 0;
  } else if ((tail[0] & 0x40) == 0) {
    source.kind = colour::SourceKind::kProfile;
    source.profile = profile.data();
    source.profileBytes = static_cast<std::uint32_t>(profile.size());
  }
  return source;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kTail) return 0;
  namespace controls = platform::testing;
  controls::ResetCounters();
  controls::LimitRequests(fuzz::kRequestLimitBytes);
  const std::uint8_t* tail = data + size - kTail;
  std::vector<std::uint8_t> profile(data, tail);
  if (profile.size() >= 4) {
    const auto bytes = static_cast<std::uint32_t>(profile.size());
    for (int i = 0; i < 4; ++i) profile[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bytes >> (24 - 8 * i));
  }
  const auto layout = static_cast<colour::SampleLayout>(tail[0] & 7);
  const colour::LayoutFacts facts = colour::FactsOf(layout);
  const int formBits = (tail[0] >> 3) & 3;
  colour::RowOptions options;
  options.form = formBits == 3 ? OutputForm::kDropAlpha : static_cast<OutputForm>(formBits);
  options.hasKey = (tail[0] & 0x80) != 0;
  options.background = {tail[1], tail[2], tail[3]};
  const bool simd = (tail[0] & 0x20) != 0;
  const colour::Source source = SourceOf(profile, tail, facts.channels == 1);
  colour::Target target;
  if (tail[2] == 0 && (tail[0] & 0x40) != 0) {
    target.kind = colour::TargetKind::kProfile;
    target.profile = profile.data();
    target.profileBytes = static_cast<std::uint32_t>(profile.size());
  }

  const int count = tail[1] + 1;
  const std::size_t pixelBytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(facts.PixelBytes());
  std::vector<std::uint8_t> pixels(pixelBytes, 0);
  for (std::size_t i = 0; i < pixelBytes && i < profile.size(); ++i) pixels[pixelBytes - 1 - i] = profile[profile.size() - 1 - i];
  if (options.hasKey && pixelBytes >= 6) {
    for (int c = 0; c < 3; ++c) options.key[c] = static_cast<std::uint16_t>(pixels[2 * c] << 8 | pixels[2 * c + 1]);
  }

  // Twice, so that the second finds the first's transform in the cache.
  for (int pass = 0; pass < 2; ++pass) {
    colour::TransformLease lease;
    if (colour::AcquireTransform(source, target, colour::kIntentPerceptual, layout, lease) != colour::TransformResult::kConverts) {
      break;
    }
    const colour::ColourRows rows = colour::RowsOf(*lease.transform, layout, options, simd);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count) * 4);
    colour::ConvertRow(rows, out.data(), pixels.data(), count, options.form == OutputForm::kBgra ? 4 : 3);
    if (layout == colour::SampleLayout::kRgb8 || layout == colour::SampleLayout::kGrey8) {
      std::vector<std::uint8_t> table(1024, 0x80);
      colour::ConvertColourTable(rows, table.data(), count);
    }
    colour::ReturnTransform(lease);
  }
  colour::EmptyTransformCache();
  fuzz::RequireNothingLeft();
  return 0;
}
