#include "colour/spaces.h"

namespace tavik::colour {
namespace {

// ITU-T H.273's table of colour primaries, in 1/100000 (white x, y, then red, green, blue).
struct CodedPrimaries {
  std::uint8_t code;
  Chromaticities chromaticities;
};
constexpr std::uint32_t kD65x = 31270, kD65y = 32900, kIlluminantCx = 31000, kIlluminantCy = 31600;
constexpr CodedPrimaries kCodedPrimaries[] = {
    {1, {kD65x, kD65y, 64000, 33000, 30000, 60000, 15000, 6000}},                  // BT.709, sRGB
    {4, {kIlluminantCx, kIlluminantCy, 67000, 33000, 21000, 71000, 14000, 8000}},  // BT.470 System M
    {5, {kD65x, kD65y, 64000, 33000, 29000, 60000, 15000, 6000}},                  // BT.601 625 lines
    {6, {kD65x, kD65y, 63000, 34000, 31000, 59500, 15500, 7000}},                  // BT.601 525 lines
    {7, {kD65x, kD65y, 63000, 34000, 31000, 59500, 15500, 7000}},                  // SMPTE 240M
    {8, {kIlluminantCx, kIlluminantCy, 68100, 31900, 24300, 69200, 14500, 4900}},  // generic film
    {9, {kD65x, kD65y, 70800, 29200, 17000, 79700, 13100, 4600}},                  // BT.2020, BT.2100
    {11, {31400, 35100, 68000, 32000, 26500, 69000, 15000, 6000}},                 // DCI-P3 (SMPTE RP 431-2)
    {12, {kD65x, kD65y, 68000, 32000, 26500, 69000, 15000, 6000}},                 // Display P3 (SMPTE EG 432-1)
    {22, {kD65x, kD65y, 63000, 34000, 29500, 60500, 15500, 7700}},                 // EBU Tech. 3213-E
};

}  // namespace

bool CodePointChromaticities(std::uint8_t primaries, Chromaticities& chromaticities) {
  for (const CodedPrimaries& entry : kCodedPrimaries) {
    if (entry.code == primaries) {
      chromaticities = entry.chromaticities;
      return true;
    }
  }
  return false;
}

bool TransferDecoded(std::uint8_t transfer) {
  switch (transfer) {
    case kTransferBt709: case kTransferBt601: case kTransferLinear: case kTransferSrgb:
    case kTransferBt2020Ten: case kTransferBt2020Twelve: case kTransferPq: case kTransferHlg:
      return true;
    default:
      return false;
  }
}

}  // namespace tavik::colour
