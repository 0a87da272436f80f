// The one blend of a pixel over the background colour (Transparency 1), shared by the row
// converters and the colour engine's rows.
#pragma once

#include <cstdint>

namespace tavik {

// Channel `colour` with alpha `alpha` over `background`, all at one depth whose largest value is
// `max` (255 or 65535): (a c + (max - a) b + max / 2) / max rounded down, which is round to nearest.
constexpr std::uint32_t Composite(std::uint32_t colour, std::uint32_t alpha, std::uint32_t background,
                                  std::uint32_t max) {
  return (alpha * colour + (max - alpha) * background + max / 2) / max;
}

}  // namespace tavik
