#include "png/info_scan.h"

namespace tavik {

// Placeholder until the scan is written: reports nothing.
SpiResult StartInfoScan(const PluginSettings& settings, const std::uint8_t* memory, std::int32_t size,
                        platform::FileHandle file, PictureInfo& info) {
  (void)settings;
  (void)memory;
  (void)size;
  (void)file;
  (void)info;
  return SPI_OK;
}

}  // namespace tavik
