// Chooses the driver of a decode: interlacing and bit depth pick the pass driver's form, bit 1
// of the routine family the sequential driver's.
#include "decode/drivers.h"
#include "png/chunks.h"

namespace tavik {

namespace {
constexpr std::uint32_t kPairedBuffers = 1u << 1;
}  // namespace

SpiResult DispatchDecode(DecodeJob& job, const std::uint8_t* ihdrData) {
  if (ihdrData[IhdrField::kInterlace] != 0) {
    return BitDepthOf(job.format) < 8 ? DecodeInterlacedSubByte(job, ihdrData) : DecodeInterlaced(job, ihdrData);
  }
  return (job.options.mmxMode & kPairedBuffers) != 0 ? DecodeSequentialPaired(job, ihdrData)
                                                     : DecodeSequential(job, ihdrData);
}

}  // namespace tavik
