// Grey rows that keep one byte of every z-byte pixel: the most significant byte of a 16-bit
// grey sample (z = 2), the grey byte of an 8-bit grey-with-alpha pixel (z = 2) or the most
// significant grey byte of a 16-bit one (z = 4). Alpha is dropped, never combined with a
// background. Only the kept byte of each pixel is unfiltered: by the byte lanes of PNG filters
// it depends only on the kept bytes to its left and above, which the previous 8-bit DIB row
// holds one per pixel.
#include <cstdint>

#include "rows/row_worker.h"
#include "rows/rows.h"

namespace tavik {
namespace {

template <int z>
void KeepFirstByteRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd) {
  row_worker::UnfilterKeptBytes<z, 1, 1, row_worker::kOnePixelSteps>(row, prior, rowEnd);
}

}  // namespace

void PickGreyRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd, int z) {
  switch (z) {
    case 2:
      return KeepFirstByteRow<2>(row, prior, rowEnd);
    case 4:
      return KeepFirstByteRow<4>(row, prior, rowEnd);
    default:
      return;
  }
}

// The entries: one switch per row, resolved at compile time where the worker is inlined.
void GreyTwoByteRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd) {
  PickGreyRow(row, prior, rowEnd, 2);
}

void GreyFourByteRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd) {
  PickGreyRow(row, prior, rowEnd, 4);
}

}  // namespace tavik
