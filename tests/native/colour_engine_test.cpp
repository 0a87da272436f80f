// The colour engine (colour/) against independent implementations: the matrix-and-curves
// kernels against Little CMS's own unoptimised floating-point transform of the same pixels
// (double samples, rounded to 8 bits): at most 1 off on every sample and equal on at least 99 %;
// the table-based profiles equal to the library's optimised transform; the tone mapping of PQ
// and HLG against the formulas of BT.2100 and BT.2390 computed here in double precision. The
// SSE2 forms give the integer forms' bytes (all 2^24 RGB 8 pixels for one pair of profiles, and
// every matrix-and-curves fixture at both depths), every output form keeps alpha and composites
// as stated, bad profiles give no transform, and every allocation of a build fails in turn with
// nothing left.
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "colour/kernels.h"
#include "colour/spaces.h"
#include "colour/transform.h"
#include "core/blend.h"
#include "platform/posix/test_controls.h"
#include "tests/support/colour_fixtures.h"
#include "tests/support/colour_reference.h"

namespace tavik::test {
namespace {

namespace controls = platform::testing;
using colour::SampleLayout;
using colour::Source;
using colour::SourceKind;
using colour::Target;
using colour::TransformResult;
using Bytes = std::vector<std::uint8_t>;

// Every pixel format the engine takes: grey and RGB, each with and without alpha, at 8 and at 16
// bits. The SIMD comparison walks this list and skips the pairs of source and layout that differ
// in grey or colour.
constexpr SampleLayout kAllLayouts[] = {SampleLayout::kGrey8,  SampleLayout::kGreyAlpha8,  SampleLayout::kRgb8,
                                        SampleLayout::kRgba8,  SampleLayout::kGrey16,      SampleLayout::kGreyAlpha16,
                                        SampleLayout::kRgb16,  SampleLayout::kRgba16};
constexpr OutputForm kAllForms[] = {OutputForm::kDropAlpha, OutputForm::kOverBackground, OutputForm::kBgra};

// Colour channels only: alpha is counted apart in the layout's facts, so RGBA gives 3 here and
// grey with alpha gives 1. The float references rely on that, because they take no alpha sample.
int Channels(SampleLayout layout) { return colour::FactsOf(layout).channels; }
int Bits(SampleLayout layout) { return colour::FactsOf(layout).sampleBytes * 8; }
// Both values are all ones in binary, so TestPixels can use the result as a bit mask as well as a
// maximum.
std::uint32_t Largest(SampleLayout layout) { return Bits(layout) == 8 ? 255 : 65535; }

// ---- Pixels -------------------------------------------------------------------------------------
// `count` pixels of the layout: ramps through every value of each channel alone and of all
// together (grey), and the cube's corners, so that black, white, the primaries, the secondaries
// and the dark end are always there; then every sample at random.
Bytes TestPixels(SampleLayout layout, std::size_t count, std::uint32_t seed) {
  // `count` is a minimum, not an exact size. The fixed part is written whole: for RGB that is 4
  // ramps of 256 pixels and 8 corners, 1032 pixels, so a request for 1000 gives 1032. Callers must
  // take the number from PixelCount. The same seed gives the same pixels.
  const colour::LayoutFacts facts = colour::FactsOf(layout);
  const int samples = facts.channels + (facts.alpha ? 1 : 0);
  std::mt19937 random(seed);
  std::vector<std::uint32_t> values;
  const std::uint32_t largest = Largest(layout);
  // 257 is 0x0101, so a 16-bit ramp also has 256 steps and ends exactly on 65535 (255 * 257). Each
  // step is the 8-bit value with its byte repeated.
  const std::uint32_t rampStep = largest == 255 ? 1 : 257;
  // Pass -1 lights all channels together and gives the greys; the passes from 0 up light one
  // channel and hold the others at zero. With a single channel both passes give the same ramp.
  for (int lit = -1; lit < facts.channels; ++lit) {
    for (std::uint32_t v = 0; v <= largest; v += rampStep) {
      for (int c = 0; c < facts.channels; ++c) values.push_back(lit < 0 || lit == c ? v : 0);
      // Alpha climbs with the ramp, so fully transparent, fully opaque and partly transparent
      // pixels are all present before the random part starts.
      if (facts.alpha) values.push_back(v);
    }
  }
  // The cube's corners: the secondaries, where a lane's matrix row reaches its least and most.
  for (int corner = 0; corner < 1 << facts.channels; ++corner) {
    // The shift binds tighter than the `&`, so bit c of `corner` decides channel c. For RGB,
    // corner 5 (binary 101) is full red and full blue with no green: magenta.
    for (int c = 0; c < facts.channels; ++c) values.push_back((corner >> c & 1) != 0 ? largest : 0);
    if (facts.alpha) values.push_back(largest);
  }
  while (values.size() < count * static_cast<std::size_t>(samples)) values.push_back(random() & largest);
  Bytes pixels;
  // 16-bit samples are written high byte first, as PNG stores them: 0x1234 becomes 12 34. Every
  // reader of these buffers below puts them together in that order. The values always make up
  // whole pixels, since the fixed part does and the random fill stops at a multiple of the samples
  // per pixel.
  for (const std::uint32_t v : values) {
    if (facts.sampleBytes == 2) pixels.push_back(static_cast<std::uint8_t>(v >> 8));
    pixels.push_back(static_cast<std::uint8_t>(v));
  }
  return pixels;
}

std::size_t PixelCount(SampleLayout layout, const Bytes& pixels) {
  // Whole pixels, alpha included in their size: the 8-byte pixels of 16-bit RGBA make a buffer of
  // 8000 bytes 1000 pixels.
  return pixels.size() / static_cast<std::size_t>(colour::FactsOf(layout).PixelBytes());
}

// The colour samples of every pixel as doubles in [0, 1].
std::vector<double> NormalisedColours(SampleLayout layout, const Bytes& pixels) {
  // Gives `channels` doubles a pixel and steps over alpha, which is the packing FloatTransform is
  // told of through Channels(layout). Grey stays one value here, unlike in LinearOf.
  const colour::LayoutFacts facts = colour::FactsOf(layout);
  std::vector<double> out;
  for (std::size_t k = 0; k < PixelCount(layout, pixels); ++k) {
    const std::uint8_t* pixel = pixels.data() + k * static_cast<std::size_t>(facts.PixelBytes());
    for (int c = 0; c < facts.channels; ++c) {
      // The shift binds tighter than the `|`, so the two bytes form a big-endian number: 80 00 is
      // 32768, which the next line turns into about 0.500008.
      const std::uint32_t v = facts.sampleBytes == 1 ? pixel[c] : std::uint32_t{pixel[2 * c]} << 8 | pixel[2 * c + 1];
      out.push_back(v / double(Largest(layout)));
    }
  }
  return out;
}

// ---- The engine -----------------------------------------------------------------------------------
struct Built {
  // Owns one transform for the length of a scope. The pointer stays null when the build gives
  // none, and the destructor passes it on all the same, so ReleaseTransform has to accept null.
  // Copying is deleted because two owners would release the same transform twice.
  const colour::Transform* transform = nullptr;
  TransformResult result = TransformResult::kNoTransform;
  Built(const Source& source, const Target& target, SampleLayout layout, std::uint32_t intent = colour::kIntentPerceptual) {
    result = colour::BuildTransform(source, target, intent, layout, &transform);
  }
  ~Built() { colour::ReleaseTransform(transform); }
  Built(const Built&) = delete;
  Built& operator=(const Built&) = delete;
};

// The engine's output of `pixels` in a form, `step` bytes apart.
Bytes Convert(const colour::Transform& transform, SampleLayout layout, const Bytes& pixels, bool simd,
              colour::RowOptions options = {}, std::ptrdiff_t step = 0) {
  // Only kBgra writes a fourth byte; the two other forms write B, G, R. A `step` of 0 stands for
  // pixels packed without gaps.
  const int outBytes = options.form == OutputForm::kBgra ? 4 : 3;
  if (step == 0) step = outBytes;
  const auto count = static_cast<std::int32_t>(PixelCount(layout, pixels));
  // The fill makes bytes between pixels visible. With a step of 7, three or four bytes a pixel
  // belong to no output; if one form wrote there and the other did not, a comparison of the whole
  // buffers would fail.
  Bytes out(static_cast<std::size_t>(step) * static_cast<std::size_t>(count), 0xA5);
  // `simd` chooses between the SSE2 and the integer form of the same conversion. A transform that
  // goes through the library must give the same bytes with either value.
  const colour::ColourRows rows = colour::RowsOf(transform, layout, options, simd);
  colour::ConvertRow(rows, out.data(), pixels.data(), count, step);
  return out;
}

// ---- The references -----------------------------------------------------------------------------
// The engine's B, G, R against a reference's R, G, B in [0, 1].
struct Agreement {
  int largestDifference = 0;
  std::size_t samples = 0, equal = 0;
  // Zero samples count as no agreement, so a comparison of nothing fails the 99 % limit instead of
  // passing it.
  double EqualShare() const { return samples == 0 ? 0 : double(equal) / double(samples); }
};

// Expects `bgr` packed at 3 bytes a pixel, which is what Convert returns with default options, and
// `rgb` with three doubles a pixel, grey pictures included. The loop length comes from `rgb`, so
// `bgr` must hold at least as many pixels.
Agreement Compare(const Bytes& bgr, const std::vector<double>& rgb) {
  Agreement agreement;
  for (std::size_t k = 0; k < rgb.size() / 3; ++k) {
    for (int c = 0; c < 3; ++c) {
      // The index `3 * k + 2 - c` turns the order round: c = 0, red, reads the third byte of the
      // engine's pixel. The subtraction is done in int so that a negative difference survives
      // until abs.
      const int difference = std::abs(int{bgr[3 * k + 2 - c]} - int{To8(rgb[3 * k + c])});
      agreement.largestDifference = std::max(agreement.largestDifference, difference);
      agreement.equal += difference == 0;
      ++agreement.samples;
    }
  }
  return agreement;
}

void ExpectExact(const Agreement& agreement, const std::string& what) {
  // The figures are printed on success too, so a drift towards the limits can be seen before it
  // breaks them.
  std::printf("  %-40s largest difference %d, %.3f %% equal (%zu samples)\n", what.c_str(), agreement.largestDifference,
              100 * agreement.EqualShare(), agreement.samples);
  // With kPixels at 60000 a picture gives 180000 samples, so up to 1800 of them may be off by one,
  // and none by two.
  EXPECT_LE(agreement.largestDifference, 1) << what;
  EXPECT_GE(agreement.EqualShare(), 0.99) << what;
}

// Each call creates a new lcms2 handle. The callers give it straight to a Profile and keep no copy
// of their own.
cmsHPROFILE SrgbReference() { return cmsCreate_sRGBProfile(); }

// The 8-bit and 16-bit RGB layouts a colour source takes (grey ones for grey).
std::vector<SampleLayout> LayoutsFor(bool grey) {
  // Layouts with alpha are left out because the references hold colour only; alpha and compositing
  // have their own tests below.
  return grey ? std::vector<SampleLayout>{SampleLayout::kGrey8, SampleLayout::kGrey16}
              : std::vector<SampleLayout>{SampleLayout::kRgb8, SampleLayout::kRgb16};
}

constexpr std::size_t kPixels = 60000;

// ---- Matrix-and-curves profiles ---------------------------------------------------------------------

TEST(ColourEngine, MatrixShaperProfilesAgreeWithTheLibrarysFloatTransform) {
  const Profile srgb(SrgbReference());
  for (const NamedProfile& fixture : MatrixShaperFixtures()) {
    const Profile reference(fixture.bytes);
    for (const SampleLayout layout : LayoutsFor(fixture.grey)) {
      // A default Target is sRGB, which is why the reference transform ends in the library's sRGB
      // profile.
      const Built built(ProfileSourceOf(fixture.bytes, fixture.grey), Target{}, layout);
      ASSERT_EQ(built.result, TransformResult::kConverts) << fixture.name;
      // Checks the route as well as the result: if the engine handed these profiles to the
      // library, the comparison below would no longer say anything about the kernels.
      EXPECT_TRUE(colour::UsesKernels(*built.transform)) << fixture.name;
      const Bytes pixels = TestPixels(layout, kPixels, 7);
      const std::vector<double> expected =
          FloatTransform(reference.handle, srgb.handle, NormalisedColours(layout, pixels), Channels(layout));
      // Only the integer form is held against the floating-point reference. The SSE2 form is tied
      // to it byte for byte in the Simd tests further down, so it inherits these limits.
      ExpectExact(Compare(Convert(*built.transform, layout, pixels, false), expected),
                  fixture.name + " " + std::to_string(Bits(layout)) + "-bit");
    }
  }
}

// A display's own profile as the target: sRGB pictures and a wide-gamut one into it.
TEST(ColourEngine, MatrixShaperTargetsAgreeWithTheLibrarysFloatTransform) {
  const ProfileBytes display = AdobeRgbLikeProfile(), p3 = DisplayP3Profile();
  const Profile to(display), fromP3(p3), fromSrgb(SrgbReference());
  for (const SampleLayout layout : LayoutsFor(false)) {
    const Bytes pixels = TestPixels(layout, kPixels, 11);
    const std::vector<double> input = NormalisedColours(layout, pixels);
    // A default Source stands for sRGB, hence the reference from `fromSrgb`. With a target other
    // than sRGB there is something to convert, so a transform is expected here, unlike for
    // Source{} into Target{}.
    const Built srgb(Source{}, ProfileTargetOf(display), layout);
    const Built wide(ProfileSourceOf(p3, false), ProfileTargetOf(display), layout);
    ASSERT_EQ(srgb.result, TransformResult::kConverts);
    ASSERT_EQ(wide.result, TransformResult::kConverts);
    ExpectExact(Compare(Convert(*srgb.transform, layout, pixels, false), FloatTransform(fromSrgb.handle, to.handle, input, 3)),
                "sRGB to AdobeRgbLike " + std::to_string(Bits(layout)) + "-bit");
    ExpectExact(Compare(Convert(*wide.transform, layout, pixels, false), FloatTransform(fromP3.handle, to.handle, input, 3)),
                "DisplayP3 to AdobeRgbLike " + std::to_string(Bits(layout)) + "-bit");
  }
}

// gAMA with and without cHRM: a pure power curve of exponent 1/gamma and the primaries given.
TEST(ColourEngine, GammaAndChromaticitiesAgreeWithTheLibrarysFloatTransform) {
  struct Case {
    std::string name;
    std::uint32_t gamma;
    colour::Chromaticities chromaticities;
    bool grey;
  };
  // Eight numbers in the units and order of PNG's cHRM, x and y times 100000: white, red, green,
  // blue. 31270, 32900 is a white of 0.3127, 0.3290.
  const colour::Chromaticities p3{31270, 32900, 68000, 32000, 26500, 69000, 15000, 6000};
  const colour::Chromaticities romm{34570, 35850, 73470, 26530, 15960, 84040, 3660, 100};
  const Case cases[] = {
      {"gAMA 45455, Display P3 cHRM", 45455, p3, false},
      {"gAMA 100000 (linear), sRGB primaries", 100000, colour::kSrgbChromaticities, false},
      {"gAMA 55556 (1.8), ROMM cHRM", 55556, romm, false},
      {"gAMA 35000 grey", 35000, colour::kSrgbChromaticities, true},
  };
  const Profile srgb(SrgbReference());
  for (const Case& c : cases) {
    Source source;
    source.kind = SourceKind::kGamma;
    source.grey = c.grey;
    source.gammaTimes100000 = c.gamma;
    source.chromaticities = c.chromaticities;
    // The exponent is the inverse of the stored value: 45455 gives 100000 / 45455, about 2.2, and
    // 100000 gives 1, a straight line. The division must be in floating point, or 2.2 would become
    // 2.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 100000.0 / c.gamma);
    cmsHPROFILE handle = nullptr;
    if (c.grey) {
      const cmsCIExyY white{c.chromaticities[0] / 1e5, c.chromaticities[1] / 1e5, 1};
      handle = cmsCreateGrayProfile(&white, curve);
      // The grey branch frees the curve itself, as lcms2 stores a copy of it in the profile. The
      // other branch hands the curve to RgbOfChromaticities and does not touch it again.
      cmsFreeToneCurve(curve);
    } else {
      handle = RgbOfChromaticities(c.chromaticities, curve);
    }
    const Profile reference(handle);
    for (const SampleLayout layout : LayoutsFor(c.grey)) {
      const Built built(source, Target{}, layout);
      ASSERT_EQ(built.result, TransformResult::kConverts) << c.name;
      EXPECT_TRUE(colour::UsesKernels(*built.transform));
      const Bytes pixels = TestPixels(layout, kPixels, 3);
      ExpectExact(Compare(Convert(*built.transform, layout, pixels, false),
                          FloatTransform(reference.handle, srgb.handle, NormalisedColours(layout, pixels), Channels(layout))),
                  c.name + " " + std::to_string(Bits(layout)) + "-bit");
    }
  }
}

// ---- cICP ------------------------------------------------------------------------------------------
Source CodePointSource(std::uint8_t primaries, std::uint8_t transfer, bool fullRange, bool grey = false) {
  Source source;
  source.kind = SourceKind::kCodePoints;
  source.grey = grey;
  source.transfer = transfer;
  source.fullRange = fullRange;
  // Fills the source's chromaticities through the reference parameter. It is EXPECT and not ASSERT
  // because ASSERT returns without a value, which does not compile in a function that returns a
  // Source.
  EXPECT_TRUE(colour::CodePointChromaticities(primaries, source.chromaticities));
  return source;
}

// The linear light of every pixel's three channels (grey repeated) under a per-sample rule.
template <class Rule>
std::vector<double> LinearOf(SampleLayout layout, const Bytes& pixels, Rule rule) {
  // `rule` receives the raw integer code, not a value in [0, 1], since the limits of a
  // narrow-range signal depend on the bit depth. The result always has three doubles a pixel, as
  // the matrix and tone mapping steps need.
  const colour::LayoutFacts facts = colour::FactsOf(layout);
  std::vector<double> out;
  for (std::size_t k = 0; k < PixelCount(layout, pixels); ++k) {
    const std::uint8_t* pixel = pixels.data() + k * static_cast<std::size_t>(facts.PixelBytes());
    for (int c = 0; c < 3; ++c) {
      // For grey, channels - 1 is 0, so all three turns read the one grey sample. For colour the
      // index is c itself, and alpha, which comes after the channels, is never reached.
      const int i = std::min(c, facts.channels - 1);
      const std::uint32_t v = facts.sampleBytes == 1 ? pixel[i] : std::uint32_t{pixel[2 * i]} << 8 | pixel[2 * i + 1];
      out.push_back(rule(v));
    }
  }
  return out;
}

TEST(ColourEngine, CodePointSdrSourcesFollowH273) {
  struct Case {
    std::uint8_t primaries, transfer;
    bool fullRange, grey;
  };
  // Each row is primaries, transfer, full range, grey. The first, 1/13 at full range, is sRGB as
  // H.273 codes it; given as code points it must still yield a transform, while the default Source
  // into the default Target yields none.
  const Case cases[] = {{1, 13, true, false},  {12, 13, true, false}, {9, 1, false, false}, {1, 8, true, false},
                        {11, 6, true, false},  {9, 14, true, false},  {5, 15, false, false}, {22, 1, true, false},
                        {12, 13, true, true},  {4, 6, false, true}};
  for (const Case& c : cases) {
    const Source source = CodePointSource(c.primaries, c.transfer, c.fullRange, c.grey);
    for (const SampleLayout layout : LayoutsFor(c.grey)) {
      const std::string name = "cICP " + std::to_string(c.primaries) + "/" + std::to_string(c.transfer) +
                               (c.fullRange ? " full" : " narrow") + (c.grey ? " grey " : " ") +
                               std::to_string(Bits(layout)) + "-bit";
      const Built built(source, Target{}, layout);
      ASSERT_EQ(built.result, TransformResult::kConverts) << name;
      EXPECT_TRUE(colour::UsesKernels(*built.transform));
      const Bytes pixels = TestPixels(layout, kPixels, 5);
      const std::vector<double> linear = LinearOf(layout, pixels, [&](std::uint32_t code) {
        return SdrLinear(c.transfer, Signal(code, Bits(layout), c.fullRange));
      });
      // The reference goes the same way as a picture: code to signal, signal to linear light,
      // source primaries to sRGB primaries, then the sRGB curve. Only the final rounding to 8 bits
      // is left to Compare.
      ExpectExact(Compare(Convert(*built.transform, layout, pixels, false),
                          SrgbEncoded(LinearToLinearSrgb(source.chromaticities, linear))),
                  name);
    }
  }
}

// ---- High dynamic range: BT.2100 and BT.2390, in double precision -----------------------------------
// A PQ or HLG picture's pixels as the target's linear light (1 for 203 cd/m²) in its primaries.
std::vector<double> ToneMapped(SampleLayout layout, const Bytes& pixels, const Source& source, double peak) {
  // Transfer 18 is HLG; anything else is taken as PQ, so callers may pass only 16 or 18.
  const bool hlg = source.transfer == 18;
  std::vector<double> light = LinearOf(layout, pixels, [&](std::uint32_t code) {
    const double signal = Signal(code, Bits(layout), source.fullRange);
    return hlg ? HlgToScene(signal) : PqToNits(signal);
  });
  // This step works on the whole array in place, after the per-sample decoding, and is told which
  // of the two kinds of light it holds: scene light for HLG, cd/m² for PQ.
  ToneMapLight(light, hlg, peak);
  return light;
}

TEST(ColourEngine, HighDynamicRangeIsToneMappedByBt2390) {
  struct Case {
    std::string name;
    std::uint8_t transfer;
    std::uint32_t peakNits;  // as the source states it (cLLI, mDCV or the default)
    bool fullRange, grey;
  };
  // The peaks lie on both sides of the 203 cd/m² reference white: 150 is below it, and 10000 is
  // the top of the PQ range. The metadata named in a case is only a label; the source receives
  // just the one peak value.
  const Case cases[] = {{"PQ, peak 1000", 16, 1000, true, false},   {"PQ, MaxCLL 4000", 16, 4000, true, false},
                        {"PQ, mDCV 600", 16, 600, true, false},     {"PQ, peak 150", 16, 150, true, false},
                        {"PQ, peak 10000", 16, 10000, false, false}, {"PQ grey", 16, 1000, true, true},
                        {"HLG", 18, 1000, true, false},             {"HLG narrow", 18, 1000, false, false},
                        {"HLG grey", 18, 1000, true, true}};
  for (const Case& c : cases) {
    Source source = CodePointSource(9, c.transfer, c.fullRange, c.grey);
    // The engine takes the peak in its own units, while the reference below gets plain cd/m². Both
    // come from `peakNits`, so the two sides cannot drift apart.
    source.peakLuminance = c.peakNits * colour::kLuminanceUnitsPerNit;
    for (const SampleLayout layout : LayoutsFor(c.grey)) {
      const std::string name = c.name + " " + std::to_string(Bits(layout)) + "-bit";
      const Built built(source, Target{}, layout);
      ASSERT_EQ(built.result, TransformResult::kConverts) << name;
      const Bytes pixels = TestPixels(layout, kPixels, 13);
      const std::vector<double> expected =
          SrgbEncoded(LinearToLinearSrgb(source.chromaticities, ToneMapped(layout, pixels, source, c.peakNits)));
      ExpectExact(Compare(Convert(*built.transform, layout, pixels, false), expected), name);
    }
  }
}

// With a 1000 cd/m² peak, 203 cd/m² comes out at about 159 (sRGB 229): the operator's own fall.
TEST(ColourEngine, ReferenceWhiteUnderTheDefaultPeak) {
  // The reference formula is checked first, on its own, so that a failure tells whether the helper
  // or the engine moved. 159 / 203 is about 0.783, which the sRGB curve takes to about 0.898, and
  // 0.898 * 255 is 229.
  const double out = Eetf(203, 1000);
  EXPECT_NEAR(out, 159, 1.5);
  const Source source = CodePointSource(9, 16, true);
  const Built built(source, Target{}, SampleLayout::kRgb16);
  ASSERT_EQ(built.result, TransformResult::kConverts);
  // 203 cd/m² is a PQ signal of about 0.58. The 16-bit code is written three times, high byte
  // first, to make one grey RGB pixel.
  const auto code = static_cast<std::uint16_t>(std::lround(NitsToPq(203) * 65535));
  const Bytes grey{static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8),
                   static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
  const Bytes bgr = Convert(*built.transform, SampleLayout::kRgb16, grey, false);
  EXPECT_NEAR(bgr[0], 229, 1);
  // Equal channels in must give equal channels out: grey has to stay neutral through the change of
  // primaries and the tone mapping, exactly and not just within a tolerance.
  EXPECT_EQ(bgr[0], bgr[1]);
  EXPECT_EQ(bgr[1], bgr[2]);
}

// ---- Table-based profiles: the library's own optimised transform ------------------------------------
TEST(ColourEngine, TableBasedProfilesAreTheLibrarysOptimisedTransform) {
  for (const int precision : {1, 2}) {
    const ProfileBytes table = TableBasedProfile(17, precision);
    const Profile from(table), to(SrgbReference());
    for (const SampleLayout layout : {SampleLayout::kRgb8, SampleLayout::kRgba8, SampleLayout::kRgb16, SampleLayout::kRgba16}) {
      const Built built(ProfileSourceOf(table, false), Target{}, layout);
      ASSERT_EQ(built.result, TransformResult::kConverts);
      // These profiles must take the library's route. That is why exact equality is asked for
      // below, where the kernels are allowed a difference of one.
      EXPECT_FALSE(colour::UsesKernels(*built.transform));
      const Bytes pixels = TestPixels(layout, 20000, 17);
      // Indexed by the layout's enum value, so the order here must match the order of
      // SampleLayout. The _SE formats swap the bytes of each sample, which on a little-endian
      // machine reads the big-endian pairs that TestPixels writes.
      const cmsUInt32Number formats[] = {TYPE_GRAY_8, TYPE_GRAYA_8, TYPE_RGB_8, TYPE_RGBA_8,
                                         TYPE_GRAY_16_SE, TYPE_GRAYA_16_SE, TYPE_RGB_16_SE, TYPE_RGBA_16_SE};
      // Flags of 0 leave lcms2's optimisation on, and the intent is the one Built uses by default.
      // A change to either would alter bytes and break the equality. Alpha counts as an extra
      // channel, which lcms2 skips unless asked to copy it.
      cmsHTRANSFORM library = cmsCreateTransform(from.handle, formats[static_cast<int>(layout)], to.handle, TYPE_BGR_8,
                                                 INTENT_PERCEPTUAL, 0);
      ASSERT_NE(library, nullptr);
      Bytes expected(PixelCount(layout, pixels) * 3);
      cmsDoTransform(library, pixels.data(), expected.data(), static_cast<cmsUInt32Number>(PixelCount(layout, pixels)));
      cmsDeleteTransform(library);
      for (const bool simd : {false, true}) EXPECT_EQ(Convert(*built.transform, layout, pixels, simd), expected);
    }
  }
}

// A table-based display profile as the target, for a matrix-and-curves source.
TEST(ColourEngine, TableBasedTargetsTakeTheLibrarysTransform) {
  const ProfileBytes display = TableBasedProfile(9);
  // The temporary profile bytes live until the end of this declaration, and so through the whole
  // build, which runs inside the constructor.
  const Built built(ProfileSourceOf(DisplayP3Profile(), false), ProfileTargetOf(display), SampleLayout::kRgb8);
  ASSERT_EQ(built.result, TransformResult::kConverts);
  EXPECT_FALSE(colour::UsesKernels(*built.transform));
  // High dynamic range sources need a matrix-and-curves target.
  const Built hdr(CodePointSource(9, 16, true), ProfileTargetOf(display), SampleLayout::kRgb8);
  EXPECT_EQ(hdr.result, TransformResult::kNoTransform);
  EXPECT_EQ(hdr.transform, nullptr);
}

// ---- The two forms, the output forms, the colour table ----------------------------------------------
std::vector<Source> KernelSources(const ProfileBytes& p3, const ProfileBytes& grey) {
  // One source for each way into the kernels: a colour and a grey profile, a plain gamma, PQ, HLG
  // and grey PQ. The profiles come in as parameters so that the caller keeps their bytes alive
  // while the sources are in use.
  Source gamma;
  gamma.kind = SourceKind::kGamma;
  gamma.gammaTimes100000 = 55556;
  return {ProfileSourceOf(p3, false), ProfileSourceOf(grey, true), gamma, CodePointSource(9, 16, true),
          CodePointSource(9, 18, false), CodePointSource(12, 16, true, true)};
}

TEST(ColourEngine, SimdFormsGiveTheIntegerFormsBytesInEveryLayoutAndForm) {
  const ProfileBytes p3 = DisplayP3Profile(), grey = GreyGamma18Profile();
  colour::RowOptions options;
  // Three different values, so a form that mixed up the background's channels would not match by
  // chance.
  options.background = {200, 30, 90};
  for (const Source& base : KernelSources(p3, grey)) {
    for (const SampleLayout layout : kAllLayouts) {
      Source source = base;
      const bool greyLayout = Channels(layout) == 1;
      // Gamma and code point sources can describe either kind of picture, so they are made to fit
      // the layout, which also overrides the grey flag set in KernelSources. A profile is bound to
      // its own colour space, and the next line skips the layouts it does not fit.
      if (source.kind != SourceKind::kProfile) source.grey = greyLayout;
      if (source.grey != greyLayout) continue;
      const Built built(source, Target{}, layout);
      ASSERT_EQ(built.result, TransformResult::kConverts);
      const Bytes pixels = TestPixels(layout, 9000, 23);
      for (const OutputForm form : kAllForms) {
        // 0 is the packed case; 7 is an odd distance wider than either pixel size, which leaves
        // gaps and puts pixels at unaligned addresses.
        for (const std::ptrdiff_t step : {0, 7}) {
          options.form = form;
          // A transparent key applies only where there is no alpha channel, as with tRNS in PNG.
          // The key below is black, which TestPixels always contains because each ramp starts at
          // zero, so the key matches some pixels in every run.
          options.hasKey = !colour::FactsOf(layout).alpha;
          options.key = {0, 0, 0};
          EXPECT_EQ(Convert(*built.transform, layout, pixels, true, options, step),
                    Convert(*built.transform, layout, pixels, false, options, step))
              << static_cast<int>(layout) << " " << static_cast<int>(form) << " " << step;
        }
      }
    }
  }
}

// Every fixture's matrix, the wide gamuts' large and negative coefficients among them, takes the
// same bytes through the SSE2 forms' unsigned products of 16-bit samples as through the integer ones.
TEST(ColourEngine, SimdFormsGiveTheIntegerFormsBytesForEveryMatrixShaperProfile) {
  for (const NamedProfile& fixture : MatrixShaperFixtures()) {
    for (const SampleLayout layout : LayoutsFor(fixture.grey)) {
      const Built built(ProfileSourceOf(fixture.bytes, fixture.grey), Target{}, layout);
      ASSERT_EQ(built.result, TransformResult::kConverts) << fixture.name;
      const Bytes pixels = TestPixels(layout, kPixels, 29);
      EXPECT_EQ(Convert(*built.transform, layout, pixels, true), Convert(*built.transform, layout, pixels, false))
          << fixture.name << " " << Bits(layout) << "-bit";
    }
  }
}

TEST(ColourEngine, SimdFormGivesTheIntegerFormsBytesForEveryRgb8Pixel) {
  const ProfileBytes p3 = DisplayP3Profile();
  const Built built(ProfileSourceOf(p3, false), Target{}, SampleLayout::kRgb8);
  ASSERT_EQ(built.result, TransformResult::kConverts);
  // Room for 65536 pixels: all greens and blues for one red. Going through the 256 reds in turn
  // covers all 2^24 colours with about 197 KB of input, where a single buffer would need 50 MB.
  Bytes pixels(3 << 16);
  for (std::uint32_t red = 0; red < 256; ++red) {
    for (std::uint32_t i = 0; i < (1u << 16); ++i) {
      pixels[3 * i] = static_cast<std::uint8_t>(red);
      pixels[3 * i + 1] = static_cast<std::uint8_t>(i >> 8);
      pixels[3 * i + 2] = static_cast<std::uint8_t>(i);
    }
    // ASSERT stops at the first red that differs, so one fault does not lead to hundreds of
    // reports over large buffers.
    ASSERT_EQ(Convert(*built.transform, SampleLayout::kRgb8, pixels, true),
              Convert(*built.transform, SampleLayout::kRgb8, pixels, false))
        << "red " << red;
  }
}

// Alpha is the source's (16-bit by its high byte, tRNS by the key), and compositing blends the
// converted colour with the background at the sample depth.
TEST(ColourEngine, OutputFormsKeepAlphaAndCompositeAfterTheConversion) {
  const ProfileBytes p3 = DisplayP3Profile();
  for (const SampleLayout layout : {SampleLayout::kRgba8, SampleLayout::kRgba16, SampleLayout::kRgb8, SampleLayout::kRgb16}) {
    const Built built(ProfileSourceOf(p3, false), Target{}, layout);
    ASSERT_EQ(built.result, TransformResult::kConverts);
    const Bytes pixels = TestPixels(layout, 5000, 29);
    const colour::LayoutFacts facts = colour::FactsOf(layout);
    // The plain conversion with default options is the base for both checks below: the other two
    // forms may add alpha or blend, but must start from these same colours.
    const Bytes bgr = Convert(*built.transform, layout, pixels, false);
    colour::RowOptions options;
    options.hasKey = !facts.alpha;
    // The key is the first pixel, so at least that one matches. TestPixels begins with zeros,
    // which makes the key black. For 16-bit layouts this sets high bytes only, and the loop below
    // replaces them with whole samples.
    options.key = {pixels[0], pixels[facts.sampleBytes], pixels[2u * facts.sampleBytes]};
    if (facts.sampleBytes == 2) {
      for (int c = 0; c < 3; ++c) options.key[c] = static_cast<std::uint16_t>(pixels[2 * c] << 8 | pixels[2 * c + 1]);
    }
    // Background values are 8-bit and in output order, B, G, R, as the comparison with `over`
    // shows, while the key is in the picture's order, R, G, B, and at its full depth.
    options.background = {10, 250, 128};
    options.form = OutputForm::kBgra;
    const Bytes bgra = Convert(*built.transform, layout, pixels, false, options);
    options.form = OutputForm::kOverBackground;
    const Bytes over = Convert(*built.transform, layout, pixels, false, options);
    // `widen` brings 8-bit colours to the sample depth before blending: 200 * 257 is 51400, or
    // 0xC8C8, and shifting that right by 8 gives 200 again. So an opaque 16-bit pixel comes
    // through compositing unchanged.
    const std::uint32_t largest = Largest(layout), widen = facts.sampleBytes == 1 ? 1 : 257;
    for (std::size_t k = 0; k < PixelCount(layout, pixels); ++k) {
      const std::uint8_t* pixel = pixels.data() + k * static_cast<std::size_t>(facts.PixelBytes());
      const auto sample = [&](int i) {
        return facts.sampleBytes == 1 ? std::uint32_t{pixel[i]} : std::uint32_t{pixel[2 * i]} << 8 | pixel[2 * i + 1];
      };
      // Opaque unless the layout has alpha or the pixel equals the key in all three samples. Alpha
      // is sample 3, which holds because this test uses only RGB layouts.
      std::uint32_t alpha = largest;
      if (facts.alpha) {
        alpha = sample(3);
      } else if (sample(0) == options.key[0] && sample(1) == options.key[1] && sample(2) == options.key[2]) {
        alpha = 0;
      }
      // The shift is 0 for 8-bit samples and 8 for 16-bit ones, so 16-bit alpha is cut and not
      // rounded: 0x12FF gives 0x12.
      ASSERT_EQ(bgra[4 * k + 3], alpha >> (facts.sampleBytes * 8 - 8));
      for (int c = 0; c < 3; ++c) {
        // The colour in the BGRA form is not multiplied by alpha; even a fully transparent pixel
        // keeps its converted colour.
        ASSERT_EQ(bgra[4 * k + c], bgr[3 * k + c]);
        const std::uint32_t blended = Composite(bgr[3 * k + c] * widen, alpha, options.background[c] * widen, largest);
        ASSERT_EQ(over[3 * k + c], blended >> (facts.sampleBytes * 8 - 8)) << k;
      }
    }
  }
}

TEST(ColourEngine, ColourTablesConvertAsPixelsDo) {
  const ProfileBytes p3 = DisplayP3Profile(), grey = GreyGamma18Profile();
  for (const bool isGrey : {false, true}) {
    const SampleLayout layout = isGrey ? SampleLayout::kGrey8 : SampleLayout::kRgb8;
    const Built built(ProfileSourceOf(isGrey ? grey : p3, isGrey), Target{}, layout);
    ASSERT_EQ(built.result, TransformResult::kConverts);
    // The same 256 colours in two shapes: `entries` as a table of B, G, R, alpha, and `pixels` in
    // the layout the transform reads, one sample each for grey.
    Bytes entries(1024), pixels;
    for (int i = 0; i < 256; ++i) {
      // `i * 7` wraps at 256 through the cast, so entry 40 has blue 280 - 256 = 24. The three
      // channels then run differently, and a swap of channels would show.
      const std::uint8_t r = static_cast<std::uint8_t>(i), g = static_cast<std::uint8_t>(isGrey ? i : 255 - i),
                         b = static_cast<std::uint8_t>(isGrey ? i : i * 7);
      entries[4 * i] = b, entries[4 * i + 1] = g, entries[4 * i + 2] = r, entries[4 * i + 3] = static_cast<std::uint8_t>(i / 3);
      if (isGrey) {
        pixels.push_back(g);
      } else {
        pixels.insert(pixels.end(), {r, g, b});
      }
    }
    const Bytes bgr = Convert(*built.transform, layout, pixels, false);
    const colour::ColourRows rows = colour::RowsOf(*built.transform, layout, {}, true);
    // Converts in place, and only the first 200 entries, so the count passed is smaller than the
    // table. The loop below compares colours up to there, and alpha over all 256.
    colour::ConvertColourTable(rows, entries.data(), 200);
    for (int i = 0; i < 256; ++i) {
      for (int c = 0; c < 3; ++c) {
        if (i < 200) {
          EXPECT_EQ(entries[4 * i + c], bgr[3 * i + c]) << i;
        }
      }
      EXPECT_EQ(entries[4 * i + 3], i / 3) << "alpha is left as it is";
    }
  }
}

// ---- Bad input ----------------------------------------------------------------------------------------
class ColourEngineBadInput : public ::testing::Test {
 protected:
  // The counters are shared by the whole process, so they are cleared before and after each test;
  // otherwise one test's counts would carry into the next.
  void SetUp() override { controls::ResetCounters(); }
  void TearDown() override { controls::ResetCounters(); }
};

TEST_F(ColourEngineBadInput, UnusableSourcesGiveNoTransformAndLeaveNothing) {
  const ProfileBytes p3 = DisplayP3Profile();
  struct Case {
    std::string name;
    ProfileBytes bytes;
    bool grey;
  };
  // `grey` says what kind of picture the profile is offered for, and it also picks the layouts
  // tried. So the same good Display P3 bytes become a bad case once they come with a grey picture.
  std::vector<Case> cases = {
      {"empty", {}, false},
      {"CMYK", CmykProfile(), false},
      {"Lab (abstract)", LabProfile(), false},
      {"RGB in a grey picture", p3, true},
      {"GRAY in a colour picture", GreyGamma18Profile(), false},
      {"curves without colorants", CurvesOnlyRgbProfile(), false},
  };
  // The cuts fall around the structure of an ICC file: the header is 128 bytes and the tag count
  // takes the next 4. So 127 breaks the header, 128 leaves just the header, 132 ends before the
  // first tag entry, and the last loses a single byte.
  for (const std::size_t cut : {std::size_t{1}, std::size_t{127}, std::size_t{128}, std::size_t{132}, p3.size() / 2, p3.size() - 1}) {
    cases.push_back({"cut to " + std::to_string(cut), ProfileBytes(p3.begin(), p3.begin() + static_cast<std::ptrdiff_t>(cut)), false});
  }
  std::mt19937 random(41);
  for (int i = 0; i < 40; ++i) {
    // Six writes at random places after the header, which stays whole so that the tags are reached
    // at all. Writes can hit the same byte or put back the value it had, so a damaged profile may
    // well remain usable. The fixed seed makes each case repeatable by its number.
    ProfileBytes damaged = p3;
    // Damage the tag table and the tags: offsets, sizes and types.
    for (int k = 0; k < 6; ++k) damaged[128 + random() % (damaged.size() - 128)] = static_cast<std::uint8_t>(random());
    cases.push_back({"damaged " + std::to_string(i), damaged, false});
  }
  ProfileBytes noise(3000);
  for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>(random());
  cases.push_back({"noise", noise, false});
  for (const Case& c : cases) {
    for (const SampleLayout layout : LayoutsFor(c.grey)) {
      // Taken anew for each layout, so a block left behind is reported against the case and layout
      // that left it.
      const std::uint64_t before = controls::OutstandingHeapBlocks();
      const colour::Transform* made = nullptr;
      const TransformResult result = colour::BuildTransform(ProfileSourceOf(c.bytes, c.grey), Target{},
                                                            colour::kIntentPerceptual, layout, &made);
      // `rfind` with position 0 tests for a prefix. Only the randomly damaged profiles may
      // convert; for every other case a transform is a failure.
      if (c.name.rfind("damaged", 0) == 0 && result == TransformResult::kConverts) {
        // Damage that leaves a readable profile: it must still convert without fault.
        const Bytes pixels = TestPixels(layout, 1000, 1);
        // The output has no expected value and is dropped; what counts is that both forms run to
        // the end over whatever curves and matrix the damaged profile gave.
        Convert(*made, layout, pixels, false);
        Convert(*made, layout, pixels, true);
        colour::ReleaseTransform(made);
      } else {
        EXPECT_EQ(result, TransformResult::kNoTransform) << c.name;
        EXPECT_EQ(made, nullptr);
      }
      EXPECT_EQ(controls::OutstandingHeapBlocks(), before) << c.name;
    }
  }
}

TEST_F(ColourEngineBadInput, UnusableTargetsAndCodesGiveNoTransform) {
  const ProfileBytes p3 = DisplayP3Profile(), cmyk = CmykProfile(), grey = GreyGamma18Profile(), lab = LabProfile();
  for (const ProfileBytes* target : {&cmyk, &grey, &lab}) {
    const Built built(ProfileSourceOf(p3, false), ProfileTargetOf(*target), SampleLayout::kRgb8);
    EXPECT_EQ(built.result, TransformResult::kNoTransform);
  }
  // Starts from a combination that works and changes the transfer alone, so the refusal can only
  // come from that code.
  Source unknown = CodePointSource(1, 13, true);
  unknown.transfer = 2;  // unspecified
  EXPECT_EQ(Built(unknown, Target{}, SampleLayout::kRgb8).result, TransformResult::kNoTransform);
  // sRGB to sRGB: nothing to do.
  EXPECT_EQ(Built(Source{}, Target{}, SampleLayout::kRgb8).result, TransformResult::kNoTransform);
  // ICC defines the rendering intents 0 to 3, so 7 is refused although the profile and the layout
  // are good.
  EXPECT_EQ(Built(ProfileSourceOf(p3, false), Target{}, SampleLayout::kRgb8, 7).result, TransformResult::kNoTransform);
  // The temporaries above are destroyed at the end of their statements and `built` at the end of
  // each turn of the loop, so nothing may be outstanding here.
  EXPECT_EQ(controls::OutstandingHeapBlocks(), 0u);
}

// The largest tables a profile within png/'s 8 MB bound can hold (mAB, 8-bit entries, 138
// points a side): built in bounded memory, and converting.
TEST_F(ColourEngineBadInput, TheLargestTablesTakeBoundedMemory) {
  // 138 points a side with three one-byte outputs take 138 * 138 * 138 * 3 = 7884216 bytes, just
  // under the 8000000 checked below. 139 would need 8056857 and go over.
  const ProfileBytes large = LargestTableProfile(138);
  ASSERT_LE(large.size(), 8000000u);
  const Built built(ProfileSourceOf(large, false), Target{}, SampleLayout::kRgb8);
  ASSERT_EQ(built.result, TransformResult::kConverts);
  // The limit is 64 MiB for any single request since SetUp, not for the sum of them.
  EXPECT_LE(controls::LargestRequest(), std::uint64_t{64} << 20);
  Convert(*built.transform, SampleLayout::kRgb8, TestPixels(SampleLayout::kRgb8, 1000, 2), false);
}

// ---- Every allocation fails in turn -----------------------------------------------------------------
TEST_F(ColourEngineBadInput, EveryFailedAllocationGivesNoMemoryAndLeavesNothing) {
  const ProfileBytes p3 = DisplayP3Profile(), table = TableBasedProfile(9);
  Source gamma;
  gamma.kind = SourceKind::kGamma;
  gamma.gammaTimes100000 = 45455;
  gamma.chromaticities = {31270, 32900, 68000, 32000, 26500, 69000, 15000, 6000};
  struct Case {
    std::string name;
    Source source;
    Target target;
    SampleLayout layout;
  };
  const Case cases[] = {
      {"Display P3, kernels", ProfileSourceOf(p3, false), Target{}, SampleLayout::kRgb8},
      {"gAMA/cHRM, kernels", gamma, Target{}, SampleLayout::kRgba16},
      {"PQ, kernels", CodePointSource(9, 16, true), Target{}, SampleLayout::kRgb16},
      {"HLG, kernels", CodePointSource(9, 18, true), Target{}, SampleLayout::kRgb8},
      {"table-based, library", ProfileSourceOf(table, false), Target{}, SampleLayout::kRgb8},
      {"into a display profile", Source{}, ProfileTargetOf(p3), SampleLayout::kRgb8},
      {"table-based into a version 4 display profile", ProfileSourceOf(table, false), ProfileTargetOf(p3), SampleLayout::kRgba16},
  };
  for (const Case& c : cases) {
    // A first build without failures gives the bytes to compare with. The inner scope releases
    // that transform before the counting starts.
    const Bytes pixels = TestPixels(c.layout, 2000, 3);
    Bytes clean;
    {
      const Built built(c.source, c.target, c.layout);
      ASSERT_EQ(built.result, TransformResult::kConverts) << c.name;
      clean = Convert(*built.transform, c.layout, pixels, false);
    }
    int failures = 0;
    // Fails allocation 1, then 2, and so on, with no fixed end. If a build makes 12 allocations,
    // turns 1 to 12 each lose one, and turn 13 runs undisturbed and ends the loop.
    for (std::uint64_t nth = 1;; ++nth) {
      // Must come before FailNth and the build: `nth` and CallCount both count from here, so a
      // stale count would fail the wrong allocation or end the loop early.
      controls::ResetCounters();
      controls::FailNth(controls::Operation::kHeapAllocate, nth);
      const colour::Transform* made = nullptr;
      const TransformResult result = colour::BuildTransform(c.source, c.target, colour::kIntentPerceptual, c.layout, &made);
      // Read straight after the build, before the conversion below can add allocations of its own
      // and make it look as if the failure had been reached.
      const bool reached = controls::CallCount(controls::Operation::kHeapAllocate) >= nth;
      // Switched off before anything else allocates, or the failure could strike the conversion or
      // the checks instead of the build.
      controls::FailNth(controls::Operation::kHeapAllocate, 0);
      if (result == TransformResult::kConverts) {
        // The library may do without a block it could not have; the transform is then the same.
        EXPECT_EQ(Convert(*made, c.layout, pixels, false), clean) << c.name << " at " << nth;
        colour::ReleaseTransform(made);
      } else {
        // Lack of memory must be told apart from an unusable profile: kNoTransform here would make
        // a passing shortage look like a bad picture.
        EXPECT_EQ(result, TransformResult::kNoMemory) << c.name << " at " << nth;
        EXPECT_EQ(made, nullptr);
        ++failures;
      }
      EXPECT_EQ(controls::OutstandingHeapBlocks(), 0u) << c.name << " at " << nth;
      // Comes after the checks, so the last, undisturbed build is also compared with `clean` and
      // checked for blocks left behind.
      if (!reached) break;
    }
    // Proves that the injected failures reached the build. Without this, a build whose allocations
    // bypassed the counter would pass on the first turn with nothing tried.
    EXPECT_GT(failures, 0) << c.name;
  }
}

}  // namespace
}  // namespace tavik::test
