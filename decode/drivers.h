// The decoding drivers: DispatchDecode chooses one of four by interlacing, bit depth and the
// routine family. Each returns an SpiResult; on SPI_OK job.infoHandle and job.bitsHandle hold
// two unlocked movable blocks, on any other result nothing of the decode is left.
#pragma once

#include <cstdint>

#include "core/results.h"
#include "decode/bitmap.h"
#include "decode/decode_job.h"
#include "interlace/adam7.h"
#include "interlace/pass_sets.h"
#include "rows/rows.h"

namespace tavik {

// `ihdrData`: the 13 IHDR data bytes, already validated.
SpiResult DispatchDecode(DecodeJob& job, const std::uint8_t* ihdrData);

SpiResult DecodeSequential(DecodeJob& job, const std::uint8_t* ihdrData);
SpiResult DecodeSequentialPaired(DecodeJob& job, const std::uint8_t* ihdrData);
SpiResult DecodeInterlaced(DecodeJob& job, const std::uint8_t* ihdrData);
SpiResult DecodeInterlacedSubByte(DecodeJob& job, const std::uint8_t* ihdrData);

// The routine for a non-interlaced picture, with the PNG row length (filter byte included) and
// the DIB stride. Writes biBitCount.
struct RowChoice {
  RowRoutine routine;
  std::int32_t rowLength;  // L
  std::int32_t stride;     // S
};
RowChoice SelectRowRoutine(PixelFormatCode format, BitmapInfoBlock& info, std::uint32_t mmxMode);
RowChoice SelectRowRoutinePaired(PixelFormatCode format, BitmapInfoBlock& info, std::uint32_t mmxMode);

// Fill the set, write biBitCount, compute the geometry of biWidth x biHeight with the row bytes
// of every pass. SelectPassSet returns the output bytes per pixel (1 or 3),
// SelectPassSetSubByte the DIB bits per pixel (1 or 4).
int SelectPassSet(PixelFormatCode format, BitmapInfoBlock& info, BytePassSet& set,
                  PassGeometry& geometry, std::uint32_t mmxMode);
int SelectPassSetSubByte(PixelFormatCode format, BitmapInfoBlock& info, SubBytePassSet& set,
                         PassGeometry& geometry);

}  // namespace tavik
