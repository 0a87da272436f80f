// Pictures of any size for tests and the benchmark, written row by row straight to a file (a few
// rows in memory, however large the picture), with samples a test can compute on its own.
#pragma once

#include <cstdint>
#include <string>

namespace tavik::test {

// Channel c (0 red, 1 green, 2 blue) of pixel (x, y) of the pattern picture, RGB 8:
// (x * (c + 1) + y + 85 * c) mod 256. Every row is the one above plus 1 in every sample.
constexpr std::uint8_t PatternSample(std::uint32_t x, std::uint32_t y, int channel) {
  const auto c = static_cast<std::uint32_t>(channel);
  return static_cast<std::uint8_t>(x * (c + 1) + y + 85 * c);
}

// Writes the width x height pattern picture (non-interlaced) to `path`. Rows are filtered with
// Up, which makes each a run of ones that deflate takes in a few bytes, and every 64th row in
// turn with Sub, Average, Paeth and None, so that the image data stays small and every filter
// meets the whole width; deflated at level 1 as runs, in IDAT chunks of at most 1 MiB. False when the
// file cannot be written.
bool WritePatternPng(const std::string& path, std::uint32_t width, std::uint32_t height);

}  // namespace tavik::test
