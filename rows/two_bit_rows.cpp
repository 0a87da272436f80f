// 2-bit grey and palette rows to 4-bit DIB rows. A 4-bit row does not hold the 2-bit row in its
// packing, so it cannot serve as the next row's prior row: each row keeps its unfiltered copy in
// the row buffer behind the room of the widened row.
//
//   row:  [f][ n data bytes ... widened to 2n bytes ....][ ][ ][ saved row, n bytes ]
//          0  1                                      2n    2n+2  TwoBitSavedRowOffset(n)
#include <cstdint>
#include <cstring>

#include "rows/rows.h"

namespace tavik {
namespace {

// Unfilters the row against the unfiltered previous row at `savedPrior`, keeps its own copy at
// its saved-row place, and widens it into the 4-bit DIB row. savedPrior may be that same place.
void UnfilterKeepAndWiden(std::uint8_t* row, const std::uint8_t* savedPrior, const std::uint8_t* rowEnd) {
  const auto n = static_cast<std::int32_t>(rowEnd - row - 1);
  std::uint8_t* const saved = row + TwoBitSavedRowOffset(n);
  UnfilterByteRow(row, savedPrior - 1, rowEnd);
  std::memcpy(saved, row + 1, static_cast<std::size_t>(n));
  WidenTwoBitPixels(row + 1, saved, n);
}

}  // namespace

// The bitmap-prior form: the one row buffer's saved row is the previous row.
void TwoBitRow(std::uint8_t* row, const std::uint8_t*, const std::uint8_t* rowEnd) {
  UnfilterKeepAndWiden(row, row + TwoBitSavedRowOffset(rowEnd - row - 1), rowEnd);
}

// The paired-buffer form: `prior` is the other buffer's filter-type byte, and its saved row the
// previous row.
void TwoBitRowPaired(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd) {
  UnfilterKeepAndWiden(row, prior + TwoBitSavedRowOffset(rowEnd - row - 1), rowEnd);
}

void WidenTwoBitPixels(std::uint8_t* out, const std::uint8_t* in, std::int32_t count) {
  for (; count > 0; --count) {
    const unsigned pixels = *in++;
    *out++ = TwoBitWidenTable[pixels >> 4];
    *out++ = TwoBitWidenTable[pixels & 15];
  }
}

}  // namespace tavik
