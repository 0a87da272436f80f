/*
 * Computes expected row bytes in two stages: UnfilterRow undoes the filter using the offset from
 * PixelDistance, and ConvertRowToDib rearranges its result. No state is kept between calls, so the
 * caller passes each unfiltered row back as `previous` for the next.
 */
#include "tests/support/row_reference.h"

#include <cstdlib>

#include "tests/support/png_builder.h"

namespace tavik::test {

int TextbookPaeth(int a, int b, int c) {
  // Needs a signed type wider than a byte: p runs from -255 to 510. With a=50, b=60, c=40, p is
  // 70, the distances are 20, 10, 30, and b wins.
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

int PixelDistance(std::uint8_t bitDepth, std::uint8_t colourType) {
  const int bytes = BitsPerPixel(bitDepth, colourType) / 8;
  return bytes < 1 ? 1 : bytes;
}

std::vector<std::uint8_t> UnfilterRow(std::uint8_t filterType, std::span<const std::uint8_t> filtered,
                                      std::span<const std::uint8_t> previous, int pixelDistance) {
  const std::size_t d = static_cast<std::size_t>(pixelDistance);
  std::vector<std::uint8_t> out(filtered.size());
  for (std::size_t i = 0; i < filtered.size(); ++i) {
    const int x = filtered[i];
    // Reads `out`, not `filtered`: the left neighbour must already be reconstructed, hence the
    // left-to-right order.
    const int a = i >= d ? out[i - d] : 0;
    const int b = previous[i];
    const int c = i >= d ? previous[i - d] : 0;
    int value;
    switch (filterType) {
      case 0: value = x; break;
      case 1: value = x + a; break;
      case 2: value = x + b; break;
      // The int sum keeps its ninth bit: 255 and 255 average to 255.
      case 3: value = x + (a + b) / 2; break;
      default: value = x + TextbookPaeth(a, b, c); break;
    }
    out[i] = static_cast<std::uint8_t>(value % 256);
  }
  return out;
}

std::vector<std::uint8_t> ConvertRowToDib(std::span<const std::uint8_t> unfiltered, std::uint32_t width,
                                          std::uint8_t bitDepth, std::uint8_t colourType) {
  std::vector<std::uint8_t> dib;
  const int channels = ChannelsOf(colourType);
  if (bitDepth == 2) {
    for (const std::uint8_t byte : unfiltered) {
      // For example, 0x1B holds 0, 1, 2, 3 and becomes 0x01, 0x23.
      const int p0 = (byte >> 6) & 3, p1 = (byte >> 4) & 3, p2 = (byte >> 2) & 3, p3 = byte & 3;
      dib.push_back(static_cast<std::uint8_t>(p0 * 16 + p1));
      dib.push_back(static_cast<std::uint8_t>(p2 * 16 + p3));
    }
    return dib;
  }
  if (bitDepth < 8 || (bitDepth == 8 && channels == 1)) return {unfiltered.begin(), unfiltered.end()};
  const std::size_t sampleBytes = bitDepth / 8;
  const std::size_t pixelBytes = sampleBytes * static_cast<std::size_t>(channels);
  for (std::size_t k = 0; k < width; ++k) {
    const std::uint8_t* pixel = unfiltered.data() + k * pixelBytes;
    if (colourType == kGrey || colourType == kGreyAlpha) {
      dib.push_back(pixel[0]);
    } else {
      // Samples are big-endian, so 16-bit RGBA reads offsets 4, 2, 0 and skips alpha.
      dib.push_back(pixel[2 * sampleBytes]);  // blue
      dib.push_back(pixel[sampleBytes]);      // green
      dib.push_back(pixel[0]);                // red
    }
  }
  return dib;
}

}  // namespace tavik::test
