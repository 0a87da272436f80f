/*
 * Assembles PNG files whose colour-space chunks the caller chooses. CodePointChunks and
 * GammaChunks fill in a ColourChunks description; ColourPicture turns its set fields into chunk
 * data, inserts them one after another into a PngBuilder made from the raw image, and returns the
 * built file. A field left unset, such as a gamma of 0 or an empty profile, adds no chunk.
 */
#include "tests/support/colour_pictures.h"

#include <string>

namespace tavik::test {
namespace {

std::vector<std::uint8_t> Big16(std::uint32_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }
std::vector<std::uint8_t> Big32(std::uint32_t v) {
  std::vector<std::uint8_t> out;
  AppendBigEndian32(out, v);
  return out;
}

// The tRNS chunk's data of `image`.
std::vector<std::uint8_t> TransparencyOf(const RawImage& image) {
  std::vector<std::uint8_t> trns;
  if (image.colourType == kPalette) {
    // One alpha for each index the depth allows: at depth 4, entry 6 gets 222 and entry 7 gets 259
    // - 256 = 3.
    for (int i = 0; i < 1 << image.bitDepth; ++i) trns.push_back(static_cast<std::uint8_t>(i * 37));
    return trns;
  }
  // Needs at least one row. Below 8 bits the first pixel sits in the top bits of the first byte:
  // 0xB4 at depth 2 gives 0xB4 >> 6 = 2. Each sample is written as two bytes whatever the depth.
  const std::vector<std::uint8_t>& row = image.rows[0];
  const int samples = image.colourType == kRgb ? 3 : 1;
  for (std::size_t i = 0; i < static_cast<std::size_t>(samples); ++i) {
    const std::uint32_t v = image.bitDepth == 16 ? std::uint32_t{row[2 * i]} << 8 | row[2 * i + 1]
                            : image.bitDepth == 8 ? row[i]
                                                  : static_cast<std::uint32_t>(row[0] >> (8 - image.bitDepth));
    const std::vector<std::uint8_t> value = Big16(v);
    trns.insert(trns.end(), value.begin(), value.end());
  }
  return trns;
}

}  // namespace

ColourChunks CodePointChunks(std::uint8_t primaries, std::uint8_t transfer, bool fullRange, std::uint32_t lightLevelNits,
                             std::uint32_t masteringNits) {
  ColourChunks chunks;
  chunks.cicp = true;
  chunks.primaries = primaries;
  chunks.transfer = transfer;
  chunks.fullRange = fullRange;
  chunks.lightLevelNits = lightLevelNits;
  chunks.masteringNits = masteringNits;
  return chunks;
}

ColourChunks GammaChunks(std::uint32_t gamma, std::optional<colour::Chromaticities> chromaticities) {
  ColourChunks chunks;
  chunks.gamma = gamma;
  chunks.chromaticities = chromaticities;
  return chunks;
}

std::vector<std::uint8_t> ColourPicture(const ColourChunks& chunks, const RawImage& image, bool interlaced,
                                        bool transparent) {
  PngBuilder builder(image, interlaced);
  // Starts past IHDR at position 0; counting up keeps the chunks in the order of the calls below.
  std::size_t at = 1;
  const auto add = [&](const std::string& type, const std::vector<std::uint8_t>& data) { builder.Insert(at++, type, data); };
  if (chunks.cicp) add("cICP", {chunks.primaries, chunks.transfer, 0, static_cast<std::uint8_t>(chunks.fullRange ? 1 : 0)});
  // Units of 0.0001 cd/m²: 1000 nits gives 10000000 and 2500000. Above 429496 nits the product no
  // longer fits in 32 bits.
  if (chunks.lightLevelNits != 0) add("cLLI", Big32(chunks.lightLevelNits * 10000) + Big32(chunks.lightLevelNits * 2500));
  if (chunks.masteringNits != 0) {
    std::vector<std::uint8_t> mdcv;
    // Chromaticities in steps of 0.00002, red, green, blue, then white: 35400 is 0.708 and 15635
    // is 0.3127.
    for (const std::uint32_t v : {35400u, 14600u, 8500u, 39850u, 6550u, 2300u, 15635u, 16450u}) mdcv = mdcv + Big16(v);
    add("mDCV", mdcv + Big32(chunks.masteringNits * 10000) + Big32(50));
  }
  if (!chunks.profile.empty()) add("iCCP", IccpData(chunks.profile));
  if (chunks.srgb) add("sRGB", {0});
  if (chunks.gamma != 0) add("gAMA", Big32(chunks.gamma));
  if (chunks.chromaticities) {
    std::vector<std::uint8_t> chrm;
    for (const std::uint32_t v : *chunks.chromaticities) chrm = chrm + Big32(v);
    add("cHRM", chrm);
  }
  // PNG wants tRNS after PLTE, so it cannot go in with the chunks above.
  if (transparent) builder.InsertBeforeImageData("tRNS", TransparencyOf(image));
  return builder.Build();
}

}  // namespace tavik::test
