// The contracts between the decoding drivers and the row and pass routines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavik {

// ---- Sequential rows ------------------------------------------------------------------------------
// A RowRoutine unfilters one PNG row in place and converts it to the DIB layout, which then
// starts at row + 1.
//   row:    the filter-type byte; the data bytes follow, the first on an 8-byte boundary.
//   prior:  one byte before the previous row as the routine itself left it (DIB layout); for the
//           first row, one byte before a zero-filled row.
//   rowEnd: one past the row's last data byte.
// No routine reads past rowEnd or past the prior row's DIB data (rows/rows.h gives each
// routine's reads and writes); the drivers' buffers end with kRowSpareBytes all the same.
using RowRoutine = void (*)(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd);

// Spare bytes behind every row buffer and prior row. The sequential driver copies a whole
// stride from the row buffer, up to 3 bytes more than the DIB data (which for 1- and 4-bit rows
// ends at rowEnd), and the paired blocks keep their row-end word behind the row before them;
// 32 covers these with room for routines that read a little ahead.
inline constexpr std::size_t kRowSpareBytes = 32;

// ---- Adam7 passes ---------------------------------------------------------------------------------
inline constexpr int kPassCount = 7;

struct PassSize {
  std::int32_t rowBytes;  // bytes of one filtered pass row, filter-type byte not counted
  std::int32_t rows;
  std::int32_t columns;
};

struct PassGeometry {
  std::int32_t width;
  std::int32_t height;
  std::array<PassSize, kPassCount> pass;  // pass[p - 1] is pass p
};

// Column and row geometry of Adam7 pass (and slot) s, s = 1..7.
struct Adam7Step {
  int x0, dx, y0, dy;
};
inline constexpr std::array<Adam7Step, kPassCount> kAdam7{{
    {0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4}, {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}}};

// Byte sets (bit depths 8 and 16): unfilter the pass row at `row` (its filter-type byte) against
// `prior` (the output row of the previous row of the same pass, or the zero area) and place it
// in the output row `out`. The row end is in the row-end word (LoadRowEnd).
using BytePassRoutine = void (*)(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior);
// Sub-byte sets (bit depths 1, 2, 4): place the `count` pixels of the unfiltered pass row whose
// first data byte is `pixels` into the output row `out`.
using SubBytePassRoutine = void (*)(std::uint8_t* out, const std::uint8_t* pixels, std::int32_t count);

// Seven routines; slot s places pixels with the column geometry of Adam7 pass s.
template <typename Routine>
struct PassRoutineSet {
  std::array<Routine, kPassCount> slots;
  Routine Slot(int s) const { return slots[s - 1]; }
};
using BytePassSet = PassRoutineSet<BytePassRoutine>;
using SubBytePassSet = PassRoutineSet<SubBytePassRoutine>;

// The row-end word lies 7 bytes before a row buffer's filter-type byte. It holds the row's
// length from the filter-type byte (not its address), so it fits 32 bits on every target.
inline void StoreRowEnd(std::uint8_t* filterByte, const std::uint8_t* rowEnd) {
  const std::uint32_t length = static_cast<std::uint32_t>(rowEnd - filterByte);
  std::memcpy(filterByte - 7, &length, sizeof length);
}
inline const std::uint8_t* LoadRowEnd(const std::uint8_t* filterByte) {
  std::uint32_t length;
  std::memcpy(&length, filterByte - 7, sizeof length);
  return filterByte + length;
}

}  // namespace tavik
