// Reading the integers of a PNG file: every one is stored big-endian and converted where it is
// read.
#pragma once

#include <cstdint>

namespace tavik {

// The big-endian 32-bit integer at p (4 bytes, any alignment).
constexpr std::uint32_t ReadBigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

}  // namespace tavik
