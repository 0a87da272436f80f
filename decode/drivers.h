// The decoding drivers: DispatchDecode chooses one of four by interlacing, bit depth and the
// routine family. Each returns an SpiResult; on SPI_OK job.infoHandle and job.bitsHandle hold
// two unlocked movable blocks, on any other result nothing of the decode is left.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/results.h"
#include "decode/bitmap.h"
#include "decode/decode_job.h"
#include "interlace/adam7.h"
#include "interlace/pass_sets.h"
#include "rows/convert.h"
#include "rows/rows.h"

namespace tavik {

// The job's picture header is parsed and its size checked by the driver (BuildBitmapInfo).
SpiResult DispatchDecode(DecodeJob& job);

// The forms whose pixels are bytes of the PNG pixels (ConvertsPixels false):
SpiResult DecodeSequential(DecodeJob& job);
SpiResult DecodeSequentialPaired(DecodeJob& job);
SpiResult DecodeInterlaced(DecodeJob& job);
SpiResult DecodeInterlacedSubByte(DecodeJob& job);
// The converting forms (rows/convert.h), every routine family:
SpiResult DecodeSequentialConverted(DecodeJob& job);
SpiResult DecodeInterlacedConverted(DecodeJob& job);

// The routine for a non-interlaced picture, with the PNG row length (filter byte included).
struct RowChoice {
  RowRoutine routine;
  std::size_t rowLength;  // L
  bool widens;            // 2-bit rows: the routine widens them and keeps their copy behind
};
RowChoice SelectRowRoutine(const PictureHeader& picture, std::uint32_t mmxMode);
RowChoice SelectRowRoutinePaired(const PictureHeader& picture, std::uint32_t mmxMode);

// The routines of a converting form: the whole-row unfiltering of the picture's pixel distance
// and the converter of its format and form.
struct Conversion {
  RowRoutine unfilter;
  PixelConverter convert;
};
Conversion SelectConversion(const PictureHeader& picture, std::uint32_t mmxMode);

// The PNG row length of a picture or pass row of `width` pixels, its filter-type byte included.
std::size_t PngRowLength(const PictureHeader& picture, std::uint32_t width);

// Fill the set and compute the geometry of the picture with the row bytes of every pass.
void SelectPassSet(const PictureHeader& picture, BytePassSet& set, PassGeometry& geometry, std::uint32_t mmxMode);
void SelectPassSetSubByte(const PictureHeader& picture, SubBytePassSet& set, PassGeometry& geometry);
// The converting forms: the set of the picture's converter over `context`; returns the whole-row
// unfiltering its pass rows need.
RowRoutine SelectConvertingPassSet(const PictureHeader& picture, std::uint32_t mmxMode,
                                   const ConversionContext& context, ConvertingPassSet& set, PassGeometry& geometry);
// The pass geometry of the picture, with the bytes of every pass row.
void ComputePassRowBytes(const PictureHeader& picture, PassGeometry& geometry);

}  // namespace tavik
