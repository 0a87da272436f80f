#include "png/colour_table.h"

#include <cstdint>

namespace tavik {
namespace {

constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr int kPlteEntryBytes = 3;

// The grey ramp of a bit depth runs from black to white in 2^depth - 1 equal steps; 16-bit
// samples are cut to 8 bits and share the 8-bit ramp. 0 for a depth without a ramp.
constexpr std::uint32_t GreyStep(std::uint32_t bitDepth) {
  if (bitDepth == 16) bitDepth = 8;
  if (bitDepth != 1 && bitDepth != 2 && bitDepth != 4 && bitDepth != 8) return 0;
  return kWhite / ((1u << bitDepth) - 1);
}
static_assert(GreyStep(1) == 0xFFFFFF && GreyStep(2) == 0x555555 && GreyStep(4) == 0x111111 &&
              GreyStep(8) == 0x010101 && GreyStep(16) == 0x010101 && GreyStep(3) == 0);

void StoreEntry(std::uint8_t* entry, std::uint32_t value) {  // little-endian: blue first
  entry[0] = static_cast<std::uint8_t>(value);
  entry[1] = static_cast<std::uint8_t>(value >> 8);
  entry[2] = static_cast<std::uint8_t>(value >> 16);
  entry[3] = 0;
}

void FillGreyRamp(std::uint8_t* colourTable, std::uint32_t step) {
  std::uint8_t* entry = colourTable;
  for (std::uint32_t value = 0; value <= kWhite; value += step, entry += kRgbQuadBytes) {
    StoreEntry(entry, value);
  }
}

// PLTE holds red, green, blue; RGBQUAD wants blue, green, red and keeps its reserved byte.
void CopyPlte(std::uint8_t* colourTable, std::uint32_t plteLength, const std::uint8_t* plte) {
  std::uint32_t entries = plteLength / kPlteEntryBytes;  // a trailing partial triple is ignored
  if (entries > kColourTableEntries) entries = kColourTableEntries;
  for (std::uint32_t i = 0; i < entries; ++i) {
    std::uint8_t* entry = colourTable + i * kRgbQuadBytes;
    const std::uint8_t* rgb = plte + i * kPlteEntryBytes;
    entry[0] = rgb[2];
    entry[1] = rgb[1];
    entry[2] = rgb[0];
  }
}

}  // namespace

bool BuildPalette(std::uint8_t* colourTable, std::uint32_t plteLength, const std::uint8_t* plte,
                  PixelFormatCode format) {
  if (format & kFormatColourBit) {
    if (plte == nullptr) return false;
    CopyPlte(colourTable, plteLength, plte);
    return true;
  }
  const std::uint32_t step = GreyStep(BitDepthOf(format));
  if (step == 0) return false;
  FillGreyRamp(colourTable, step);
  return true;
}

}  // namespace tavik
