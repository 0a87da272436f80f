// The colour references the tests hold the engine to, written out here from the rules that
// define them: Little CMS's own unoptimised floating-point transform (double samples), H.273's
// signals and SDR transfers, and the tone mapping of PQ and HLG by BT.2100 and BT.2390, in
// double precision. None of it shares code with colour/.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <vector>

#include "colour/spaces.h"
#include "tests/support/colour_fixtures.h"

namespace tavik::test {

// A Little CMS profile held for a scope.
struct Profile {
  cmsHPROFILE handle;
  explicit Profile(cmsHPROFILE h) : handle(h) {}
  explicit Profile(const ProfileBytes& bytes)
      : handle(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()))) {}
  ~Profile() { cmsCloseProfile(handle); }
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;
};

// Little CMS's unoptimised floating-point transform of doubles in [0, 1] (`channels` of `from`:
// 1 grey, 3 R, G, B) to R, G, B doubles of `to`, perceptual.
std::vector<double> FloatTransform(cmsHPROFILE from, cmsHPROFILE to, const std::vector<double>& input, int channels);

// A double in [0, 1] (clipped) as the nearest 8-bit value.
std::uint8_t To8(double v);

// An RGB profile of chromaticities (1/100000) with one curve for all channels (which it frees).
cmsHPROFILE RgbOfChromaticities(const colour::Chromaticities& c, cmsToneCurve* curve);

// ---- H.273 --------------------------------------------------------------------------------------
// The signal in [0, 1] of a code of `bits` bits, full or narrow range.
double Signal(std::uint32_t code, int bits, bool fullRange);
// The linear light of an SDR transfer characteristic's signal (8 linear, 13 sRGB, the BT.709 family).
double SdrLinear(std::uint8_t transfer, double v);
// Linear light in `primaries` to sRGB's linear light (the gamut conversion by Little CMS's float
// transform between two profiles with linear curves).
std::vector<double> LinearToLinearSrgb(const colour::Chromaticities& primaries, const std::vector<double>& rgb);
// sRGB's encoding of linear light, clipped to [0, 1].
std::vector<double> SrgbEncoded(const std::vector<double>& linear);

// ---- High dynamic range: BT.2100 and BT.2390 ------------------------------------------------------
double PqToNits(double e);
double NitsToPq(double nits);
// BT.2390's EETF from `peak` to 203 cd/m², on a luminance.
double Eetf(double nits, double peak);
// HLG's inverse OETF: scene light from a signal.
double HlgToScene(double e);
// R, G, B triples of light (PQ: cd/m²; HLG: scene light) tone-mapped in place to the target's
// linear light, 1 for 203 cd/m²: HLG's OOTF for a 1000 cd/m² display first, then the EETF on the
// largest channel of each pixel (from `peak`; HLG from 1000), its ratios kept.
void ToneMapLight(std::vector<double>& light, bool hlg, double peak);

}  // namespace tavik::test
