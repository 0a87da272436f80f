// The transfer functions of ITU-T H.273 that cICP names, and the tone mapping of high dynamic
// range pictures to the target's white, in double precision: the rules the kernels' tables are
// computed from (colour/kernel_tables.cpp).
#pragma once

#include <cstdint>

namespace tavik::colour {

// The signal E' in [0, 1] of a code value of `bits` bits: full range code / (2^bits - 1); narrow
// range (H.273: (D - 16 * 2^(bits-8)) / (219 * 2^(bits-8))) clipped to [0, 1].
double SignalOfCode(std::uint32_t code, int bits, bool fullRange);

// The linear light in [0, 1] of an SDR signal under one of the SDR transfer characteristics
// TransferDecoded admits: sRGB's curve (13), linear (8), or BT.709's family (1, 6, 14, 15),
// decoded by the inverse of its OETF.
double DecodeSdrSignal(std::uint8_t transfer, double signal);

// BT.2100 PQ: the EOTF (signal to cd/m², 0 to 10000) and its inverse.
double PqSignalToNits(double signal);
double NitsToPqSignal(double nits);

// BT.2100 HLG: the inverse OETF (signal to scene light, 0 to 1), and the OOTF's gain for a
// 1000 cd/m² display (system gamma 1.2): the display light of scene light E with scene
// luminance Ys is 1000 * Ys^0.2 * E cd/m².
inline constexpr double kHlgDisplayPeakNits = 1000;
double HlgSignalToScene(double signal);
double HlgOotfGain(double sceneLuminance);  // 1000 * Ys^0.2
// BT.2100's luminance weights of HLG's scene light (BT.2020 primaries).
inline constexpr double kBt2020LumaRed = 0.2627, kBt2020LumaGreen = 0.6780, kBt2020LumaBlue = 0.0593;

// The BT.2390 EETF in PQ space from a picture's peak (cd/m²) down to BT.2408's reference white
// (203 cd/m²): the luminance that `nits` becomes. A peak of at most 203 compresses nothing.
class ToneMap {
 public:
  explicit ToneMap(double peakNits);
  double Nits(double nits) const;

 private:
  double peakNits_;
  double peakSignal_;  // PQ^-1(peak)
  double maxLum_;      // PQ^-1(203) / PQ^-1(peak)
  double kneeStart_;   // KS = 1.5 maxLum - 0.5
};

}  // namespace tavik::colour
