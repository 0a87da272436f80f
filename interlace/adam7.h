// The Adam7 geometry: which columns and rows of the picture each of the seven passes holds, and
// the size of every pass of a picture.
//
//   pass   1 6 4 6 2 6 4 6
//          7 7 7 7 7 7 7 7
//          5 6 5 6 5 6 5 6
//          7 7 7 7 7 7 7 7
//          3 6 4 6 3 6 4 6
//          7 7 7 7 7 7 7 7
//          5 6 5 6 5 6 5 6
//          7 7 7 7 7 7 7 7
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavik {

inline constexpr int kPassCount = 7;

// Column and row geometry of Adam7 pass (and slot) s, s = 1..7: columns x0, x0 + dx, ... and
// rows y0, y0 + dy, ...
struct Adam7Step {
  int x0, dx, y0, dy;
};
inline constexpr std::array<Adam7Step, kPassCount> kAdam7{{
    {0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4}, {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}}};

struct PassSize {
  std::size_t rowBytes;  // bytes of one filtered pass row, filter-type byte not counted (a 64-bit
                         // build's rows may pass 2^31)
  std::int32_t rows;
  std::int32_t columns;
};

struct PassGeometry {
  std::int32_t width;
  std::int32_t height;
  std::array<PassSize, kPassCount> pass;  // pass[p - 1] is pass p
};

// The columns and rows of every pass of a width x height picture; rowBytes is set to the
// columns, for the caller to scale by its bytes per pixel.
void ComputePassGeometry(PassGeometry& geometry, std::int32_t width, std::int32_t height);

}  // namespace tavik
