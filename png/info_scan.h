// The picture information scan behind GetPictureInfo: offsets (oFFs), densities (pHYs) and the
// text of tEXt, zTXt and iTXt chunks, as the GetText and TextForm bits ask.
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

// What a request asks the scan for: the GetText and TextForm words (core/settings_table.h).
struct InfoRequest {
  std::uint32_t getText;
  std::uint32_t textForm;
};

// Runs the scan over the bytes after the PNG head: the memory image from byte 33 on (`memory`,
// `size`), or the open `file` positioned at byte 33 (memory null). Returns 0 at once, reading and
// writing nothing, when getText is 0; otherwise 0, 3, 4 or 8, having filled `info`. The text
// block holds the entries in file order, in the encoding TextForm names; the chunks behind the
// first IDAT chunk are read only for their text, when TextForm asks for it, and add to the block
// what they can without changing the result.
SpiResult StartInfoScan(InfoRequest request, const std::uint8_t* memory, std::int64_t size,
                        platform::FileHandle file, PictureDetails& info);

}  // namespace tavik
