// The DIB colour table of a picture: 256 RGBQUAD entries (blue, green, red, reserved), filled
// from the PLTE chunk of a colour picture or with the grey ramp of a grey one.
#pragma once

#include <cstdint>

#include "core/pixel_format.h"

namespace tavik {

inline constexpr int kColourTableEntries = 256;
inline constexpr int kRgbQuadBytes = 4;
inline constexpr int kColourTableBytes = kColourTableEntries * kRgbQuadBytes;

// Fills the colour table from PLTE data (colour types 2, 3, 6; plte null: false) or with the
// grey ramp of the bit depth (colour types 0, 4; PLTE ignored). A PLTE chunk's entries replace
// the first ones of the table, up to 256; a partial last triple is ignored. False, the table
// unchanged, when there is nothing to fill it from.
bool BuildPalette(std::uint8_t* colourTable, std::uint32_t plteLength, const std::uint8_t* plte,
                  PixelFormatCode format);

}  // namespace tavik
