// Chooses the driver of a decode: interlacing and bit depth pick the pass driver's form, bit 1
// of UseMmx the sequential driver's.
#include "decode/drivers.h"
#include "png/header.h"

namespace tavik {

SpiResult DispatchDecode(const PluginSettings& settings, DecodeJob& job, const std::uint8_t* ihdrData) {
  job.mmxMode = settings.UseMmx;
  if (ihdrData[IhdrField::kInterlace] != 0) {
    return BitDepthOf(job.format) < 8 ? DecodeInterlacedSubByte(settings, job, ihdrData)
                                      : DecodeInterlaced(settings, job, ihdrData);
  }
  return (job.mmxMode & 2) != 0 ? DecodeSequentialPaired(settings, job, ihdrData)
                                : DecodeSequential(settings, job, ihdrData);
}

}  // namespace tavik
