// What the chunks before the image data say about a picture's transparency (tRNS) and colour
// space (cICP, iCCP, sRGB, gAMA, cHRM, and the luminance of cLLI and mDCV), gathered before a decode that needs them chooses the
// form of its bitmap. The chunk stream walks the same chunks again afterwards for the colour
// table and the density; this walk takes only the facts below and passes over everything else.
//
// A chunk counts as PNG's reference decoder counts it: the first of its kind; the colour-space
// chunks (cLLI and mDCV with them) before PLTE; tRNS after PLTE for a palette picture, with 1 to N entries (N the entries
// of PLTE the bit depth can index), with 2 bytes for grey and 6 for RGB, never for pictures with
// an alpha channel. A chunk that does not count is ignored whole.
#pragma once

#include <array>
#include <cstdint>

#include "core/results.h"
#include "png/byte_source.h"
#include "png/header.h"

namespace tavik {

struct TransparencyFacts {
  bool present;  // a tRNS chunk that counts
  // Palette pictures: the alpha of every entry, 255 beyond the chunk's entries.
  std::array<std::uint8_t, 256> alpha;
  // Grey and RGB pictures: the sample values (grey; or red, green, blue) that are transparent,
  // at the picture's own bit depth as the chunk stores them.
  std::array<std::uint16_t, 3> key;
};

struct ColourChunkFacts {
  bool cicp;                 // a cICP chunk: it outranks the rest, but a bitmap header cannot tell it
  // cICP's four bytes: H.273's colour primaries, transfer characteristics, matrix coefficients
  // and video full range flag.
  std::uint8_t cicpPrimaries, cicpTransfer, cicpMatrix, cicpFullRange;
  bool profile;              // an iCCP chunk with a keyword and compression method 0
  std::int64_t profileAt;    // its compressed profile: the position in the byte source
  std::uint32_t profileBytes;
  bool srgb;
  std::uint8_t srgbIntent;   // 0 perceptual, 1 relative colorimetric, 2 saturation, 3 absolute
  bool gamma;                // a gAMA chunk of a nonzero value
  std::uint32_t gammaTimes100000;  // the encoding gamma (1/2.2 is stored as 45455)
  bool chromaticities;
  // cHRM in units of 1/100000: white x, y; red x, y; green x, y; blue x, y.
  std::array<std::uint32_t, 8> chromaticity;
  // cLLI: the content's largest light level and largest frame-average light level, in units of
  // 0.0001 cd/m².
  bool lightLevel;
  std::uint32_t maxContentLightLevel, maxFrameAverageLightLevel;
  // mDCV: the mastering display's largest and smallest luminance, in units of 0.0001 cd/m²
  // (its primaries and white are not used).
  bool masteringDisplay;
  std::uint32_t masteringMaxLuminance, masteringMinLuminance;
};

struct ChunkFacts {
  TransparencyFacts transparency;
  ColourChunkFacts colour;
};

// Walks the chunks after the head of `input` (a copy: the caller's position is its own; a file
// is put back where the walk started) up to the first IDAT chunk, with the framing the chunk
// stream uses, and fills `facts` (every field, whatever is found). SPI_OK once the image data
// is reached; SPI_BROKEN_DATA when it cannot be: the chunks before it are damaged, cut short or
// cannot be read, an unknown critical chunk or IEND comes first, or the file cannot be put back.
SpiResult GatherChunkFacts(const ByteSource& input, const PictureHeader& picture, ChunkFacts& facts);

}  // namespace tavik
