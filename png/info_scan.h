// The picture information scan behind GetPictureInfo: offsets (oFFs), densities (pHYs) and the
// text of tEXt and zTXt chunks, as the GetText bits ask.
#pragma once

#include <cstdint>

#include "core/results.h"
#include "platform/platform.h"

namespace tavik {

// What the scan reports. The caller starts it at zero; the scan writes what the chunks give.
struct PictureDetails {
  std::int32_t left;
  std::int32_t top;
  std::uint16_t xDensity;
  std::uint16_t yDensity;
  platform::BlockHandle textHandle;  // the InfoText block, 0 when there is no text
};

// Runs the scan (what it reports: the GetText bits of core/settings_table.h) over the bytes after
// the PNG head: the memory image from byte 33 on (`memory`,
// `size`), or the open `file` positioned at byte 33 (memory null). Returns 0 at once, reading and
// writing nothing, when getText is 0; otherwise 0, 3, 4 or 8, having filled `info`.
SpiResult StartInfoScan(std::uint32_t getText, const std::uint8_t* memory, std::int64_t size,
                        platform::FileHandle file, PictureDetails& info);

}  // namespace tavik
