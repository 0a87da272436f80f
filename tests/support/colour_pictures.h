// Pictures in a colour space for the tests, the parity fixtures and the fuzz seeds: a picture of
// the tests' encoder with the colour-space chunks PNG has (cICP, cLLI, mDCV, iCCP, sRGB, gAMA,
// cHRM) and, where asked, tRNS.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "colour/spaces.h"
#include "tests/support/png_builder.h"

namespace tavik::test {

// ---- Pictures in a colour space ----------------------------------------------------------------------
// The colour-space chunks of a picture (each written only when set).
struct ColourChunks {
  std::vector<std::uint8_t> profile;                      // iCCP
  std::uint32_t gamma = 0;                                // gAMA
  std::optional<colour::Chromaticities> chromaticities;  // cHRM
  bool cicp = false;                                      // cICP: primaries, transfer, matrix 0, range
  std::uint8_t primaries = 0, transfer = 0;
  bool fullRange = true;
  std::uint32_t lightLevelNits = 0;  // cLLI: MaxCLL (MaxFALL a quarter of it)
  std::uint32_t masteringNits = 0;   // mDCV: the largest luminance (BT.2020's primaries, D65, 0.005 cd/m² black)
  bool srgb = false;                 // sRGB, perceptual
};

// cICP's codes (matrix 0), with cLLI's MaxCLL and mDCV's largest luminance where not 0.
ColourChunks CodePointChunks(std::uint8_t primaries, std::uint8_t transfer, bool fullRange,
                             std::uint32_t lightLevelNits = 0, std::uint32_t masteringNits = 0);
// gAMA, with cHRM where given.
ColourChunks GammaChunks(std::uint32_t gamma, std::optional<colour::Chromaticities> chromaticities = std::nullopt);

// `image` as a PNG with `chunks` straight after IHDR (before PLTE, where they count) and, where
// `transparent`, a tRNS chunk: the first pixel's value for grey and RGB pictures, an alpha of
// 37 i (mod 256) for every palette entry i.
std::vector<std::uint8_t> ColourPicture(const ColourChunks& chunks, const RawImage& image, bool interlaced,
                                        bool transparent);

}  // namespace tavik::test
