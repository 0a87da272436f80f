// Rows with pixel distance 1 (grey and palette pictures of 1, 2, 4 and 8 bits), unfiltered in
// place: for these pictures the unfiltered PNG row is the DIB row, bit for bit, pixels in the
// same order and packing, the unused low bits of the last byte as they came.
#include <cstdint>

#include "rows/row_worker.h"
#include "rows/rows.h"

namespace tavik {
namespace {

// Sub and Average carry a value from each byte to the next; eight bytes per loop step keep it
// in a register through an unrolled body (on i686 this nearly halves the time of Sub). Up has
// no carried value and is left to the compiler, which widens its loop by itself.
constexpr row_worker::Unrolling kByteUnrolling{1, 8};

}  // namespace

void UnfilterByteRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd) {
  row_worker::UnfilterKeptBytes<row_worker::ByteLayout, kByteUnrolling>(row, prior, rowEnd);
}

// The paired-buffer driver's prior row is the other row buffer, which holds the previous
// unfiltered row just as the bitmap row does: the same routine serves.
void UnfilterByteRowPaired(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd) {
  UnfilterByteRow(row, prior, rowEnd);
}

}  // namespace tavik
