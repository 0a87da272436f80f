/*
 * Computes the colours that results are compared with. For SDR, a code becomes a signal, then
 * linear light, which Little CMS converts to sRGB's gamut before it is encoded again. For HDR,
 * ToneMapLight takes decoded light and compresses it with Eetf, which works on the PQ scale
 * through NitsToPq and PqToNits. The functions share no state, so callers chain the steps they
 * need.
 */
#include "tests/support/colour_reference.h"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

namespace tavik::test {

// A transform that cannot be made is reported as a test failure, and the result stays all zeros at
// 3 values a pixel, so callers can still index it.
std::vector<double> FloatTransform(cmsHPROFILE from, cmsHPROFILE to, const std::vector<double>& input, int channels) {
  const cmsUInt32Number inFormat = channels == 1 ? TYPE_GRAY_DBL : TYPE_RGB_DBL;
  cmsHTRANSFORM transform =
      cmsCreateTransform(from, inFormat, to, TYPE_RGB_DBL, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
  EXPECT_NE(transform, nullptr);
  const std::size_t pixels = input.size() / static_cast<std::size_t>(channels);
  std::vector<double> output(pixels * 3);
  if (transform != nullptr) cmsDoTransform(transform, input.data(), output.data(), static_cast<cmsUInt32Number>(pixels));
  cmsDeleteTransform(transform);
  return output;
}

std::uint8_t To8(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

// `c` holds x, y pairs in the order white, red, green, blue; 31270 means 0.3127.
cmsHPROFILE RgbOfChromaticities(const colour::Chromaticities& c, cmsToneCurve* curve) {
  const cmsCIExyY white{c[0] / 1e5, c[1] / 1e5, 1};
  const cmsCIExyYTRIPLE primaries{{c[2] / 1e5, c[3] / 1e5, 1}, {c[4] / 1e5, c[5] / 1e5, 1}, {c[6] / 1e5, c[7] / 1e5, 1}};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  return profile;
}

// Narrow range runs from 16 to 235 at 8 bits and scales with depth: at 10 bits it is 64 to 940, so
// code 502 gives 438 / 876 = 0.5. Codes beyond it are clipped.
double Signal(std::uint32_t code, int bits, bool fullRange) {
  if (fullRange) return code / (std::pow(2.0, bits) - 1);
  const double scale = std::pow(2.0, bits - 8);
  return std::clamp((code - 16 * scale) / (219 * scale), 0.0, 1.0);
}

// Any code besides 8 and 13 takes the BT.709 curve.
double SdrLinear(std::uint8_t transfer, double v) {
  if (transfer == 8) return v;
  if (transfer == 13) return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  return v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1 / 0.45);
}

std::vector<double> LinearToLinearSrgb(const colour::Chromaticities& primaries, const std::vector<double>& rgb) {
  const Profile from(RgbOfChromaticities(primaries, cmsBuildGamma(nullptr, 1.0)));
  const Profile to(RgbOfChromaticities(colour::kSrgbChromaticities, cmsBuildGamma(nullptr, 1.0)));
  return FloatTransform(from.handle, to.handle, rgb, 3);
}

std::vector<double> SrgbEncoded(const std::vector<double>& linear) {
  std::vector<double> out;
  for (const double l : linear) {
    const double v = std::clamp(l, 0.0, 1.0);
    out.push_back(v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
  }
  return out;
}

namespace {
// BT.2100's PQ constants.
constexpr double kM1 = 2610.0 / 16384, kM2 = 2523.0 / 4096 * 128, kC1 = 3424.0 / 4096, kC2 = 2413.0 / 4096 * 32,
                 kC3 = 2392.0 / 4096 * 32;
}  // namespace

double PqToNits(double e) {
  const double p = std::pow(e, 1 / kM2);
  // The max turns signals near 0 into 0 nits, where a negative base would make pow return NaN. At
  // e = 1 the fraction is 1, hence 10000.
  return 10000 * std::pow(std::max(p - kC1, 0.0) / (kC2 - kC3 * p), 1 / kM1);
}

double NitsToPq(double nits) {
  const double y = std::pow(std::clamp(nits / 10000, 0.0, 1.0), kM1);
  return std::pow((kC1 + kC2 * y) / (1 + kC3 * y), kM2);
}

double Eetf(double nits, double peak) {
  // Also keeps ks below 1, so the division by 1 - ks further down is never by zero.
  if (peak <= 203) return nits;
  const double e1 = std::min(1.0, NitsToPq(nits) / NitsToPq(peak));
  // For a peak of 1000, maxLum is about 0.5807 / 0.7518 = 0.772 and ks about 0.659. Signals below
  // ks pass unchanged; from there the spline sets off with slope 1 and reaches maxLum at t = 1.
  const double maxLum = NitsToPq(203) / NitsToPq(peak), ks = 1.5 * maxLum - 0.5;
  double e2 = e1;
  if (e1 >= ks) {
    const double t = (e1 - ks) / (1 - ks);
    e2 = (2 * t * t * t - 3 * t * t + 1) * ks + (t * t * t - 2 * t * t + t) * (1 - ks) + (-2 * t * t * t + 3 * t * t) * maxLum;
  }
  return PqToNits(e2 * NitsToPq(peak));
}

double HlgToScene(double e) {
  // These make the branches meet at e = 0.5, where 0.25 / 3 and (4a + b) / 12 both give 1/12.
  const double a = 0.17883277, b = 1 - 4 * a, c = 0.5 - a * std::log(4 * a);
  return e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12;
}

void ToneMapLight(std::vector<double>& light, bool hlg, double peak) {
  for (std::size_t k = 0; k + 2 < light.size(); k += 3) {
    double* rgb = &light[k];
    if (hlg) {
      // The OOTF for a 1000 cd/m² display, system gamma 1.2.
      const double ys = 0.2627 * rgb[0] + 0.6780 * rgb[1] + 0.0593 * rgb[2];
      for (int c = 0; c < 3; ++c) rgb[c] *= 1000 * std::pow(ys, 0.2);
    }
    const double largest = std::max({rgb[0], rgb[1], rgb[2]});
    // With a PQ peak of 1000, (1000, 500, 0) gets the ratio 0.203 and ends as (1, 0.5, 0). Black
    // takes 1 to avoid 0 / 0.
    const double ratio = largest > 0 ? Eetf(largest, hlg ? 1000 : peak) / largest : 1;
    for (int c = 0; c < 3; ++c) rgb[c] = rgb[c] * ratio / 203;
  }
}

}  // namespace tavik::test
