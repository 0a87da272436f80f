/*
 * Turns sample codes into linear light and compresses high dynamic range luminance to the
 * reference white. SignalOfCode yields the clipped signal that the SDR, PQ and HLG decoders
 * accept. ToneMap goes through both PQ functions, because its curve works on PQ signals relative
 * to the picture's peak. Nothing here changes after construction.
 */
#include "colour/transfer.h"

#include <algorithm>
#include <cmath>

#include "colour/spaces.h"

namespace tavik::colour {
namespace {

// BT.2100 PQ's constants.
constexpr double kPqM1 = 2610.0 / 16384, kPqM2 = 2523.0 / 4096 * 128, kPqC1 = 3424.0 / 4096,
                 kPqC2 = 2413.0 / 4096 * 32, kPqC3 = 2392.0 / 4096 * 32, kPqPeakNits = 10000;
// BT.2100 HLG's constants (c = 0.5 - a ln(4a), as BT.2100 rounds it).
constexpr double kHlgA = 0.17883277, kHlgB = 1 - 4 * kHlgA, kHlgC = 0.55991073;
constexpr double kHlgSystemGamma = 1.2;

// BT.709's OETF: V = 4.5 L below L = 0.018, 1.099 L^0.45 - 0.099 above; its inverse meets at
// V = 0.081.
constexpr double kBt709Alpha = 1.099, kBt709Knee = 0.081, kBt709Slope = 4.5, kBt709Exponent = 0.45;

}  // namespace

double SignalOfCode(std::uint32_t code, int bits, bool fullRange) {
  const double scale = static_cast<double>(std::uint32_t{1} << (bits - 8));
  // Narrow 8-bit codes 16 and 235 give 0 and 1; at 16 bits, 4096 and 60160 do. The subtraction is
  // in double, so codes below black go negative and are clipped instead of wrapping.
  const double signal = fullRange ? code / ((std::uint32_t{1} << bits) - 1.0) : (code - 16 * scale) / (219 * scale);
  return std::clamp(signal, 0.0, 1.0);
}

double DecodeSdrSignal(std::uint8_t transfer, double v) {
  switch (transfer) {
    case kTransferLinear: return v;
    case kTransferSrgb: return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    default:  // BT.709's family
      return v < kBt709Knee ? v / kBt709Slope : std::pow((v + kBt709Alpha - 1) / kBt709Alpha, 1 / kBt709Exponent);
  }
}

double PqSignalToNits(double signal) {
  const double p = std::pow(std::clamp(signal, 0.0, 1.0), 1 / kPqM2);
  // Signals near 0 make p less than kPqC1; without the max, pow would get a negative base and
  // return NaN.
  return kPqPeakNits * std::pow(std::max(p - kPqC1, 0.0) / (kPqC2 - kPqC3 * p), 1 / kPqM1);
}

double NitsToPqSignal(double nits) {
  const double y = std::pow(std::clamp(nits / kPqPeakNits, 0.0, 1.0), kPqM1);
  return std::pow((kPqC1 + kPqC2 * y) / (1 + kPqC3 * y), kPqM2);
}

double HlgSignalToScene(double signal) {
  const double v = std::clamp(signal, 0.0, 1.0);
  // Both branches give 1/12 at 0.5.
  return v <= 0.5 ? v * v / 3 : (std::exp((v - kHlgC) / kHlgA) + kHlgB) / 12;
}

double HlgOotfGain(double sceneLuminance) {
  return kHlgDisplayPeakNits * std::pow(std::max(sceneLuminance, 0.0), kHlgSystemGamma - 1);
}

// Each initializer reads members declared before it, so the declaration order matters.
ToneMap::ToneMap(double peakNits)
    : peakNits_(peakNits),
      peakSignal_(NitsToPqSignal(peakNits)),
      maxLum_(NitsToPqSignal(kReferenceWhiteNits) / peakSignal_),
      kneeStart_(1.5 * maxLum_ - 0.5) {}

double ToneMap::Nits(double nits) const {
  // Also keeps the division by 1 - kneeStart_ from being 0/0 at a peak of 203, where the knee is
  // 1.
  if (peakNits_ <= kReferenceWhiteNits) return nits;
  // Luminance above the peak is held at 1, which the spline maps to 203.
  const double e1 = std::min(1.0, NitsToPqSignal(nits) / peakSignal_);
  if (e1 < kneeStart_) return nits;
  // BT.2390's Hermite spline from the knee to (1, maxLum).
  const double t = (e1 - kneeStart_) / (1 - kneeStart_), t2 = t * t, t3 = t2 * t;
  // At t = 0 this equals kneeStart_ with slope 1, joining the untouched range smoothly; at t = 1
  // it flattens out at maxLum_.
  const double e2 = (2 * t3 - 3 * t2 + 1) * kneeStart_ + (t3 - 2 * t2 + t) * (1 - kneeStart_) + (-2 * t3 + 3 * t2) * maxLum_;
  return PqSignalToNits(e2 * peakSignal_);
}

}  // namespace tavik::colour
