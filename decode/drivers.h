// The decoding drivers: DispatchDecode chooses one of four by interlacing, bit depth and UseMmx.
// Each returns an SpiResult; on SPI_OK job.infoHandle and job.bitsHandle hold two unlocked
// movable blocks, on any other result nothing of the decode is left.
#pragma once

#include <cstdint>

#include "decode/bitmap.h"
#include "decode/decode.h"
#include "plugin/settings.h"
#include "plugin/spi_types.h"

namespace tavik {

SpiResult DispatchDecode(const PluginSettings& settings, DecodeJob& job, const std::uint8_t* ihdrData);

SpiResult DecodeSequential(const PluginSettings& settings, DecodeJob& job, const std::uint8_t* ihdrData);
SpiResult DecodeSequentialPaired(const PluginSettings& settings, DecodeJob& job,
                                 const std::uint8_t* ihdrData);
SpiResult DecodeInterlaced(const PluginSettings& settings, DecodeJob& job, const std::uint8_t* ihdrData);
SpiResult DecodeInterlacedSubByte(const PluginSettings& settings, DecodeJob& job,
                                  const std::uint8_t* ihdrData);

// The routine for a non-interlaced picture, with the PNG row length (filter byte included) and
// the DIB stride. Writes biBitCount.
struct RowChoice {
  RowRoutine routine;
  std::int32_t rowLength;  // L
  std::int32_t stride;     // S
};
RowChoice SelectRowRoutine(PixelFormatCode format, BitmapInfoBlock& info, std::uint32_t mmxMode);
RowChoice SelectRowRoutinePaired(PixelFormatCode format, BitmapInfoBlock& info, std::uint32_t mmxMode);

void ComputePassGeometry(PassGeometry& geometry, std::int32_t width, std::int32_t height);
// Fill the set, write biBitCount, compute the geometry of biWidth x biHeight with the row bytes
// of every pass. SelectPassSet returns the output bytes per pixel (1 or 3),
// SelectPassSetSubByte the DIB bits per pixel (1 or 4).
int SelectPassSet(PixelFormatCode format, BitmapInfoBlock& info, BytePassSet& set,
                  PassGeometry& geometry, std::uint32_t mmxMode);
int SelectPassSetSubByte(PixelFormatCode format, BitmapInfoBlock& info, SubBytePassSet& set,
                         PassGeometry& geometry);
// The reduction code of a preview: PreviewFlag - 1, or chosen from PreviewScale.
std::uint32_t PreviewReduction(const PluginSettings& settings, std::uint32_t width, std::uint32_t height);

}  // namespace tavik
