#include "decode/drivers.h"

namespace tavik {

// The drivers are not wired in yet.
SpiResult DispatchDecode(const PluginSettings& settings, DecodeJob& job, const std::uint8_t* ihdrData) {
  (void)settings;
  (void)ihdrData;
  job.mmxMode = settings.UseMmx;
  return SPI_INTERNAL_ERROR;
}

}  // namespace tavik
