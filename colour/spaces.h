// What the colour engine is told: the colour space a picture's samples are in (the source), the
// space the bitmap is to be in (the target), the layout of the samples and what becomes of alpha.
// These are plain data: png/ fills in the source from the chunks, the decode layer chooses the
// target, and colour/transform.h turns the four into a transform.
#pragma once

#include <array>
#include <cstdint>

namespace tavik::colour {

// Chromaticities in units of 1/100000, cHRM's own: white x, y; red x, y; green x, y; blue x, y.
using Chromaticities = std::array<std::uint32_t, 8>;

inline constexpr Chromaticities kSrgbChromaticities{31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};

enum class SourceKind : std::uint8_t {
  kSrgb,        // IEC 61966-2-1
  kProfile,     // an ICC profile (iCCP): its bytes
  kGamma,       // gAMA with cHRM's primaries (or sRGB's): a pure power curve
  kCodePoints,  // cICP: ITU-T H.273 colour primaries and transfer characteristics, matrix 0
};

// ITU-T H.273 transfer characteristics that the engine decodes.
inline constexpr std::uint8_t kTransferBt709 = 1, kTransferBt601 = 6, kTransferLinear = 8, kTransferSrgb = 13,
                              kTransferBt2020Ten = 14, kTransferBt2020Twelve = 15, kTransferPq = 16,
                              kTransferHlg = 18;

constexpr bool IsHighDynamicRange(std::uint8_t transfer) { return transfer == kTransferPq || transfer == kTransferHlg; }

// BT.2408's reference white, the luminance that becomes the target's white; and the peak a PQ
// picture is taken to have when it does not say (cLLI, mDCV).
inline constexpr std::uint32_t kReferenceWhiteNits = 203;
inline constexpr std::uint32_t kDefaultPeakNits = 1000;
// cLLI and mDCV give luminance in units of 0.0001 cd/m².
inline constexpr std::uint32_t kLuminanceUnitsPerNit = 10000;

struct Source {
  SourceKind kind = SourceKind::kSrgb;
  bool grey = false;  // the samples are grey levels (colour types 0 and 4), not R, G, B
  // kProfile: the profile's bytes (not owned: they must outlive the transform's creation).
  const std::uint8_t* profile = nullptr;
  std::uint32_t profileBytes = 0;
  // kGamma: the encoding gamma times 100000 (45455 for 1/2.2) and the chromaticities.
  std::uint32_t gammaTimes100000 = 0;
  Chromaticities chromaticities = kSrgbChromaticities;
  // kCodePoints: H.273's ColourPrimaries and TransferCharacteristics, and VideoFullRangeFlag.
  // The chromaticities above hold the primaries' (CodePointChromaticities fills them in).
  std::uint8_t transfer = 0;
  bool fullRange = true;
  // kCodePoints with PQ: the peak luminance the picture reaches, in 0.0001 cd/m² units.
  std::uint32_t peakLuminance = kDefaultPeakNits * kLuminanceUnitsPerNit;
};

enum class TargetKind : std::uint8_t {
  kSrgb,
  kProfile,  // an RGB output or display profile: its bytes (not owned, as above)
};

struct Target {
  TargetKind kind = TargetKind::kSrgb;
  const std::uint8_t* profile = nullptr;
  std::uint32_t profileBytes = 0;
};

// ICC rendering intents as the profiles and the sRGB chunk number them.
inline constexpr std::uint32_t kIntentPerceptual = 0, kIntentRelativeColorimetric = 1, kIntentSaturation = 2,
                               kIntentAbsoluteColorimetric = 3;

// The layouts of unfiltered PNG samples the engine reads: grey (and alpha) or R, G, B (and
// alpha), 8 bits or 16 bits a sample (stored most significant byte first).
enum class SampleLayout : std::uint8_t { kGrey8, kGreyAlpha8, kRgb8, kRgba8, kGrey16, kGreyAlpha16, kRgb16, kRgba16 };

struct LayoutFacts {
  int channels;     // colour samples: 1 grey, 3 R, G, B
  bool alpha;       // an alpha sample follows them
  int sampleBytes;  // 1 or 2
  constexpr int PixelBytes() const { return (channels + (alpha ? 1 : 0)) * sampleBytes; }
};

constexpr LayoutFacts FactsOf(SampleLayout layout) {
  const auto code = static_cast<int>(layout);
  return LayoutFacts{(code & 2) ? 3 : 1, (code & 1) != 0, (code & 4) ? 2 : 1};
}
static_assert(FactsOf(SampleLayout::kRgba16).PixelBytes() == 8 && FactsOf(SampleLayout::kGreyAlpha8).PixelBytes() == 2);

// The ITU-T H.273 colour primaries that give a white point and three primaries the engine can
// use (1, 4 to 9, 11, 12, 22): true with `chromaticities` filled in; false for any other code.
bool CodePointChromaticities(std::uint8_t primaries, Chromaticities& chromaticities);

// Whether the engine decodes an H.273 transfer characteristic (the k*Transfer* codes above).
bool TransferDecoded(std::uint8_t transfer);

}  // namespace tavik::colour
