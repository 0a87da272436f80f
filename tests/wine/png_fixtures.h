// PNG files for the Wine test hosts, made with the tests' one encoder (tests/support/png_builder.h,
// built for Windows beside the hosts), and a picture placed behind other bytes in a file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/png_builder.h"

namespace tavik::wine_test {

using Bytes = std::vector<std::uint8_t>;

using test::AppendChunk;
using test::IhdrData;
using test::IhdrFields;
using test::PngHead;
using test::PngSignature;

// A sample of pixel (x, y) that differs from its neighbours' in every channel, below `top`.
inline std::uint32_t MixedSample(std::uint32_t x, std::uint32_t y, int channel, std::uint32_t top) {
  const std::uint32_t mixed = x * 2654435761u ^ y * 40503u ^ static_cast<std::uint32_t>(channel) * 977u;
  return (mixed ^ (mixed >> 13)) % top;
}

// The encoder set up for a picture of `ihdr`'s size, format and interlacing whose every sample
// `sampleAt` gives (filtered with the five filter types in turn); chunks may still be added.
inline test::PngBuilder BuilderOfSamples(const IhdrFields& ihdr, const test::SampleSource& sampleAt) {
  const test::RawImage image =
      test::MakeRawImageOfSamples(ihdr.width, ihdr.height, ihdr.bitDepth, ihdr.colourType, sampleAt);
  return test::PngBuilder(image, ihdr.interlace == 1);
}

// `png` behind `offset` bytes of something else, as in an archive or a file with a header.
inline Bytes AtOffset(std::size_t offset, const Bytes& png) {
  Bytes file(offset + png.size(), 0xEE);
  std::copy(png.begin(), png.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
  return file;
}

}  // namespace tavik::wine_test
