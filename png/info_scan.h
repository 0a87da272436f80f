// The picture information scan behind GetPictureInfo: offsets (oFFs), densities (pHYs) and the
// text of tEXt and zTXt chunks, as the GetText setting asks.
#pragma once

#include <cstdint>

#include "plugin/settings.h"
#include "plugin/spi_types.h"

namespace tavik {

// Runs the scan over the bytes after the PNG head: the memory image from byte 33 on (`memory`,
// `size`), or the open `file` positioned at byte 33 (memory null). Returns 0 at once, reading
// nothing, when GetText is 0; otherwise 0, 3, 4 or 8, having filled left, top, the densities
// and textHandle of `info`.
SpiResult StartInfoScan(const PluginSettings& settings, const std::uint8_t* memory,
                        std::int32_t size, platform::FileHandle file, PictureInfo& info);

}  // namespace tavik
