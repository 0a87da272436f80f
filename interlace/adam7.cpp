#include "interlace/adam7.h"

namespace tavik {

void ComputePassGeometry(PassGeometry& geometry, std::int32_t width, std::int32_t height) {
  geometry.width = width;
  geometry.height = height;
  // Pass p covers columns x0, x0 + dx, ... below the width: ceil((W - x0) / dx) of them, and
  // likewise for rows; formed in 64 bits from W + dx - 1 - x0, which cannot overflow for any
  // positive 32-bit width.
  const auto count = [](std::int32_t size, int first, int distance) {
    const std::int64_t span = std::int64_t{size} + distance - 1 - first;
    return static_cast<std::int32_t>(span > 0 ? span / distance : 0);
  };
  for (int p = 0; p < kPassCount; ++p) {
    const Adam7Step& step = kAdam7[p];
    const std::int32_t columns = count(width, step.x0, step.dx);
    geometry.pass[p] = PassSize{static_cast<std::size_t>(columns), count(height, step.y0, step.dy), columns};
  }
}

}  // namespace tavik
