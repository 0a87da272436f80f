// The seven-slot pass sets that put the rows of each Adam7 pass into the bitmap.
// Slot s places pixel k of a pass row at column x0(s) + k * dx(s) of the row it is given.
#pragma once

#include <array>
#include <cstdint>

#include "interlace/adam7.h"
#include "rows/convert.h"
#include "rows/rows.h"

namespace tavik {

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

// ---- Sub-byte sets (1, 2, 4 bits per pixel; 1- or 4-bit bitmap) -----------------------------------
// The first slot to reach a bitmap row stores whole bytes; later slots OR their bits in, which
// relies on the passes being placed in order. Trailing bits of a pass row's last byte land at
// columns at or past the width, within the row's padded length.
// A slot given `count` pixels reads ceil(count * bits / 8) bytes of the pass row and writes only
// within the first ceil(W * dibBits / 8) bytes, rounded up to 4, of the output row, W being any
// bitmap width that holds the slot's columns x0 + k * dx for k < count. Lookup tables and the
// scatters they share: interlace/sub_byte_units.h.
extern const SubBytePassSet PassSet1Bit;
extern const SubBytePassSet PassSet2Bit;
extern const SubBytePassSet PassSet4Bit;

// ---- Byte sets (8 and 16 bits per sample; 8- or 24-bit bitmap) ------------------------------------
// Each slot unfilters and places in one sweep against the prior row in output layout.
extern const BytePassSet PassSetByte1, PassSetByte2, PassSetByte4;
extern const BytePassSet PassSetByte1Preread, PassSetByte2Preread, PassSetByte4Preread;
extern const BytePassSet PassSetRgb8, PassSetRgb16, PassSetRgba8, PassSetRgba16;
extern const BytePassSet PassSetRgb8Preread, PassSetRgb16Preread, PassSetRgba8Preread,
    PassSetRgba16Preread;
extern const BytePassSet PassSetRgb8Mmx, PassSetRgb16Mmx, PassSetRgba8Mmx, PassSetRgba16Mmx;
extern const BytePassSet PassSetRgb8MmxPreread, PassSetRgb16MmxPreread, PassSetRgba8MmxPreread,
    PassSetRgba16MmxPreread;

// ---- Converting sets (the converting forms, rows/convert.h) ---------------------------------------
// Slot s converts the `count` pixels of an unfiltered pass row (its first data byte at
// `pixels`) into columns x0(s), x0(s) + dx(s), ... of the output row `out`.
struct ConvertingSlot {
  PixelConverter convert;
  std::ptrdiff_t offset;  // x0 times the DIB pixel's bytes
  std::ptrdiff_t step;    // dx times the DIB pixel's bytes
  const ConversionContext* context;
  void operator()(std::uint8_t* out, const std::uint8_t* pixels, std::int32_t count) const {
    convert(out + offset, pixels, count, step, *context);
  }
};
using ConvertingPassSet = PassRoutineSet<ConvertingSlot>;
// The seven slots of `convert` for DIB pixels of `pixelBytes` bytes.
ConvertingPassSet MakeConvertingPassSet(PixelConverter convert, int pixelBytes, const ConversionContext& context);

// The cores. `out` and `prior` are already advanced by the slot's offset; `step` is the byte
// distance between output pixels; z is the source pixel size and c the channel distance, fixed
// per core. `row` is the filter-type byte; the row end comes from the row-end word, and the row
// holds at least one pixel. For each of its pixels a core reads the pixel's kept bytes and, at
// the pixel's place in `prior`, its 1 or 3 bytes (B, G, R), and writes exactly those bytes of
// `out`; it reads nothing past the row end or the last pixel's place and never writes `prior`.
// The pre-read forms read the destination byte (24-bit: its third byte) just before storing.
// Each exists for the layouts of the sets above only.
using PassCore = void (*)(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step);
template <int z>
void PlaceBytePassRow(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step);
template <int z>
void PlaceBytePassRowPreread(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step);
template <int z, int c>
void PlaceBgrPassRow(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step);
template <int z, int c>
void PlaceBgrPassRowPreread(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step);

#if TAVIK_MMX_ROUTINES
// The SIMD cores of the Mmx family (interlace/pass_cores_mmx.cpp): the same bytes as
// PlaceBgrPassRow and PlaceBgrPassRowPreread, the three channels of a pixel unfiltered at once;
// PlaceRgb8PassRowMmx is RGB 8's, PlaceBgrPassRowMmx serves RGB 16, RGBA 8 and RGBA 16. They
// read and write exactly what the integer cores read and write, and between a row's pixels a
// few bytes more of the same rows.
void PlaceRgb8PassRowMmx(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step);
void PlaceRgb8PassRowMmxPreread(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step);
template <int z, int c>
void PlaceBgrPassRowMmx(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step);
template <int z, int c>
void PlaceBgrPassRowMmxPreread(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step);
#endif

}  // namespace tavik
