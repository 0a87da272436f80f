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

template <int z>
void PickGreyRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd) {
  row_worker::UnfilterKeptBytes<row_worker::GreyLayout<z>, row_worker::kOnePixelAtATime>(row, prior, rowEnd);
}
template void PickGreyRow<2>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
template void PickGreyRow<4>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);

void GreyTwoByteRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd) {
  PickGreyRow<2>(row, prior, rowEnd);
}

void GreyFourByteRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd) {
  PickGreyRow<4>(row, prior, rowEnd);
}

}  // namespace tavik
