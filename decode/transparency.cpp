/*
 * Carries transparency and the background colour into one of two places. When the pixels need no
 * conversion, the colour table itself is composited in place and `context` stays untouched.
 * Otherwise the table stays as it was, and its colours go uncomposited into `context` with their
 * alphas, the transparent key and the background at 8 and 16 bits.
 */
#include "decode/transparency.h"

#include "png/colour_table.h"

namespace tavik {
namespace {

// Palette and grey pictures of up to 8 bits look their pixels up: the tRNS alphas belong to
// the entries (for grey, the one entry of the transparent value).
void EntryAlphas(const DecodeJob& job, std::array<std::uint8_t, kColourTableEntries>& alpha) {
  alpha = job.facts.transparency.alpha;
  if (job.picture.colourType != 0 || !job.facts.transparency.present) return;
  // A transparent value beyond the bit depth's range matches no sample.
  const std::uint32_t key = job.facts.transparency.key[0];
  // The depth test comes first: it skips 16-bit grey and keeps the shift and the index small. At
  // depth 4, key 15 clears entry 15, while key 16 clears none.
  if (job.picture.bitDepth <= 8 && key < (1u << job.picture.bitDepth)) alpha[key] = 0;
}

void CompositeColourTable(std::uint8_t* colourTable, const std::array<std::uint8_t, kColourTableEntries>& alpha,
                          const std::array<std::uint16_t, 3>& background) {
  for (int i = 0; i < kColourTableEntries; ++i) {
    std::uint8_t* entry = colourTable + kRgbQuadBytes * i;
    for (int channel = 0; channel < 3; ++channel) {
      // Table and background are both in blue, green, red order; the entry's fourth byte is left
      // alone.
      entry[channel] = static_cast<std::uint8_t>(Composite(entry[channel], alpha[i], background[channel], 0xFF));
    }
  }
}

}  // namespace

std::array<std::uint8_t, 3> BackgroundOf(std::uint32_t colorRef) {
  // 0x00FF8040 gives {0xFF, 0x80, 0x40}.
  return {static_cast<std::uint8_t>(colorRef >> 16 & 0xFF), static_cast<std::uint8_t>(colorRef >> 8 & 0xFF),
          static_cast<std::uint8_t>(colorRef & 0xFF)};
}

void ApplyTransparency(const DecodeJob& job, std::uint8_t* colourTable, ConversionContext& context) {
  if (job.picture.form == OutputForm::kDropAlpha) return;
  const std::array<std::uint8_t, 3> background8 = BackgroundOf(job.options.background);
  const std::array<std::uint16_t, 3> background{background8[0], background8[1], background8[2]};
  std::array<std::uint8_t, kColourTableEntries> alpha;
  EntryAlphas(job, alpha);
  if (!ConvertsPixels(job.picture.format, job.picture.form)) {
    CompositeColourTable(colourTable, alpha, background);
    return;
  }
  for (int i = 0; i < kColourTableEntries; ++i) {
    for (int channel = 0; channel < 3; ++channel) {
      context.entries[4 * i + channel] = colourTable[kRgbQuadBytes * i + channel];
    }
    context.entries[4 * i + 3] = alpha[i];
  }
  const auto& key = job.facts.transparency.key;
  // Grey has a single key sample, so it is repeated for all three channels.
  context.key = job.picture.colourType == 0 ? std::array<std::uint16_t, 3>{key[0], key[0], key[0]} : key;
  context.background8 = background;
  for (int channel = 0; channel < 3; ++channel) {
    // Multiplying by 257 repeats the byte, so 0x80 becomes 0x8080 and 0xFF the full 0xFFFF.
    context.background16[channel] = static_cast<std::uint16_t>(background[channel] * 257);
  }
}

}  // namespace tavik
