// The seven-slot pass sets that put the rows of each Adam7 pass into the bitmap.
// Slot s places pixel k of a pass row at column x0(s) + k * dx(s) of the row it is given.
#pragma once

#include <cstdint>

#include "decode/decode.h"
#include "rows/rows.h"

namespace tavik {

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

// The cores. `out` and `prior` are already advanced by the slot's offset; `step` is the byte
// distance between output pixels; z the source pixel size, c the channel distance.
// `row` is the filter-type byte; the row end comes from the row-end word, and the row holds at
// least one pixel. For each of its pixels a core reads the pixel's kept bytes and, at the
// pixel's place in `prior`, its 1 or 3 bytes (B, G, R), and writes exactly those bytes of
// `out`; it reads nothing past the row end or the last pixel's place and never writes `prior`.
// The pre-read forms read the destination byte (24-bit: its third byte) just before storing.
void PlaceBytePassRow(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step, int z);
void PlaceBytePassRowPreread(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step, int z);
void PlaceBgrPassRow(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step, int z, int c);
void PlaceBgrPassRowPreread(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step, int z, int c);

#if TAVIK_MMX_ROUTINES
// The SIMD cores (interlace/pass_cores_mmx.cpp; TAVIK_MMX_ROUTINES in rows/rows.h): the same
// bytes as PlaceBgrPassRow and PlaceBgrPassRowPreread, the three channels of a pixel unfiltered
// at once. PlaceRgb8PassRowMmx has z = 3, c = 1 built in; PlaceBgrPassRowMmx takes (6, 2),
// (4, 1) or (8, 2) and places nothing for another layout. They read and write exactly what the
// integer cores read and write, and between a row's pixels a few bytes more of the same rows.
void PlaceRgb8PassRowMmx(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step);
void PlaceRgb8PassRowMmxPreread(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step);
void PlaceBgrPassRowMmx(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step, int z, int c);
void PlaceBgrPassRowMmxPreread(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step,
                               int z, int c);
#endif

}  // namespace tavik
