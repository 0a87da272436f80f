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

// `png` behind `offset` bytes of something else, as in an archive or a file with a header.
inline Bytes AtOffset(std::size_t offset, const Bytes& png) {
  Bytes file(offset + png.size(), 0xEE);
  std::copy(png.begin(), png.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
  return file;
}

}  // namespace tavik::wine_test
