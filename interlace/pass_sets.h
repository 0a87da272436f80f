// The seven-slot pass sets that put the rows of each Adam7 pass into the bitmap.
// Slot s places pixel k of a pass row at column x0(s) + k * dx(s) of the row it is given.
#pragma once

#include <cstdint>

#include "decode/decode.h"

namespace tavik {

// ---- Sub-byte sets (1, 2, 4 bits per pixel; 1- or 4-bit bitmap) -----------------------------------
// The first slot to reach a bitmap row stores whole bytes; later slots OR their bits in, which
// relies on the passes being placed in order. Trailing bits of a pass row's last byte land at
// columns at or past the width, within the row's padded length.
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
void PlaceBytePassRow(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step, int z);
void PlaceBytePassRowPreread(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step, int z);
void PlaceBgrPassRow(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step, int z, int c);
void PlaceBgrPassRowPreread(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step, int z, int c);

}  // namespace tavik
