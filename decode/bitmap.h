// The two output blocks: the bitmap information block (BITMAPINFOHEADER and a 256-entry colour
// table) and the pixel block (DIB rows, bottom row first, each padded to 4 bytes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode/decode_job.h"
#include "platform/platform.h"
#include "png/colour_table.h"

namespace tavik {

struct BitmapInfoHeader {  // BITMAPINFOHEADER, little-endian as the host reads it
  std::uint32_t biSize;
  std::int32_t biWidth;
  std::int32_t biHeight;
  std::uint16_t biPlanes;
  std::uint16_t biBitCount;
  std::uint32_t biCompression;
  std::uint32_t biSizeImage;
  std::int32_t biXPelsPerMeter;
  std::int32_t biYPelsPerMeter;
  std::uint32_t biClrUsed;
  std::uint32_t biClrImportant;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

struct BitmapInfoBlock {
  BitmapInfoHeader header;
  std::uint8_t colourTable[kColourTableBytes];  // RGBQUAD: blue, green, red, reserved
};
static_assert(sizeof(BitmapInfoBlock) == 1064);

// Both sides at most this large skip the overflow checks: every buffer of the drivers stays
// far inside 32 bits.
inline constexpr std::int32_t kFastPathSide = 2654;

// A new zero-filled, locked BitmapInfoBlock with its handle in *slot, or null (nothing kept)
// when allocation, locking or the size limits fail.
BitmapInfoBlock* BuildBitmapInfo(platform::BlockHandle* slot, const std::uint8_t* ihdrData);
// A new locked pixel block of `bytes` bytes (not zeroed) with its handle in *slot, or null.
std::uint8_t* AllocPixelBlock(platform::BlockHandle* slot, std::uint32_t bytes);
// Zeroes every bit of a decoded pixel block of `blockBytes` bytes that no pixel defines: in each
// row the bits behind the last pixel (the rest of a partly used byte and the padding up to the
// stride) and the spare bytes behind the last row. The host may save or send the block whole;
// without this those bits would carry a file's padding bits or whatever the heap held before.
void ClearUndefinedBits(std::uint8_t* pixels, std::size_t blockBytes, const BitmapInfoHeader& header);

// Unlocks both blocks (success) or unlocks and frees them (failure), and clears the handles of
// freed blocks.
void FinishOutputBlocks(DecodeJob& job, bool success);

}  // namespace tavik
