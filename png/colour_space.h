// The colour space a BITMAPV5HEADER tells of a picture, from its colour-space chunks, by PNG's
// order of precedence: cICP first, which such a header cannot tell (the next rule applies);
// then an ICC profile (iCCP), embedded whole; then sRGB with its rendering intent; then gAMA,
// with the primaries of cHRM or, without it, those of sRGB; and with none of them, sRGB.
#pragma once

#include <array>
#include <cstdint>

#include "colour/spaces.h"
#include "core/dib.h"
#include "core/results.h"
#include "png/byte_source.h"
#include "png/chunk_facts.h"
#include "png/header.h"

namespace tavik {

// The colour-space fields of the header.
struct HeaderColourSpace {
  std::uint32_t csType;              // kLcsSrgb, kLcsCalibratedRgb or kProfileEmbedded
  CieXyzTriple endpoints;            // kLcsCalibratedRgb: red, green, blue in 2.30 fixed point
  std::array<std::uint32_t, 3> gamma;  // kLcsCalibratedRgb: the decoding exponent in 16.16
  std::uint32_t intent;              // a kLcsGm value
};

// The space the chunks tell once the profile is left aside (no iCCP, or one that cannot be
// embedded): sRGB, gAMA and cHRM, or sRGB. A cHRM chunk whose endpoints cannot be formed (the
// chromaticities outside 0 to 1, primaries on one line, an endpoint beyond 2.30's range) is
// taken as absent.
HeaderColourSpace ColourSpaceOfChunks(const ColourChunkFacts& colour);

// The space of a picture with the embedded profile `profile` (its bytes as IccProfile holds them).
HeaderColourSpace ColourSpaceOfProfile(const std::uint8_t* profile);

// The most bytes an embedded profile may have, as much as the text of the picture information:
// a compressed profile of a megabyte may inflate to gigabytes.
inline constexpr std::uint32_t kLargestProfileBytes = 8000000;

// An inflated ICC profile in a block of the module heap.
struct IccProfile {
  std::uint8_t* bytes = nullptr;
  std::uint32_t size = 0;
};

// Inflates the iCCP profile that `colour` locates in `input` (a copy: a file is put back where
// it was) into `profile`, and checks it as PNG's reference decoder does: the size its header
// declares, 132 bytes or more and at most kLargestProfileBytes, inflates whole (what the stream
// holds beyond it is ignored); a multiple of 4 bytes from version 4 on; the 'acsp' signature; a data colour space of 'RGB ' for colour pictures
// and 'GRAY' for grey ones; a profile connection space of 'XYZ ' or 'Lab '; neither an abstract
// nor a device-link class; a tag table that lies within the profile. SPI_OK with the profile, or
// with none (nothing allocated) when there is no iCCP chunk or it fails any of that; SPI_NO_MEMORY
// (nothing allocated) when memory for it cannot be had. The caller releases the profile with
// ReleaseProfile.
SpiResult InflateProfile(const ByteSource& input, const PictureHeader& picture, const ColourChunkFacts& colour,
                         IccProfile& profile);
void ReleaseProfile(IccProfile& profile);

// The colour space the colour engine converts a picture's samples from, by the PNG third
// edition's precedence: cICP (matrix 0, a range flag of 0 or 1, primaries and a transfer the
// engine knows; otherwise the next rule), then the ICC profile of iCCP (`profile`, inflated and
// checked by InflateProfile, or none), then sRGB, then gAMA with cHRM, and sRGB without any.
//   gAMA: a pure power curve of exponent 1/gamma with the primaries and white of cHRM, or sRGB's
//   where cHRM is absent or cannot form endpoints. It counts as sRGB (the bytes stay) when the
//   gamma lies in libpng's insignificant band (its product with 2.2 within 0.95 to 1.05) and
//   the primaries are sRGB's: no cHRM, or one equal to sRGB's within 0.001 in every value; so
//   the many files that write gAMA 45455 and sRGB's cHRM for sRGB keep their bytes. A gamma in
//   the band with other primaries is converted with them, and sRGB's primaries with a gamma
//   outside the band (1.0, 1.8) with that gamma.
//   cICP with PQ: the peak is cLLI's MaxCLL, else mDCV's largest luminance, else 1000 cd/m².
// The source's profile pointer is profile.bytes: it must outlive the transform's creation.
colour::Source ColourSourceOf(const ColourChunkFacts& colour, const IccProfile& profile, const PictureHeader& picture);

}  // namespace tavik
