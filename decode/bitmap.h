// The two output blocks: the bitmap information block and the pixel block (DIB rows, bottom
// row first, each padded to 4 bytes).
//
//   information block   [ BITMAPINFOHEADER (40) ][ colour table: 256 RGBQUAD (1024) ]
//                  or   [ BITMAPV5HEADER (124)  ][ colour table (1024) ][ ICC profile ]
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/dib.h"
#include "decode/decode_job.h"
#include "platform/platform.h"
#include "png/colour_table.h"
#include "png/header.h"

namespace tavik {

// The classic block: the header and the colour table, as most hosts know it.
struct BitmapInfoBlock {
  BitmapInfoHeader header;
  std::uint8_t colourTable[kColourTableBytes];  // RGBQUAD: blue, green, red, reserved
};
static_assert(sizeof(BitmapInfoBlock) == 1064);

// The bytes of a block with a V5 header and the colour table, before any profile.
inline constexpr std::uint32_t kV5InfoBlockBytes = sizeof(BitmapV5Header) + kColourTableBytes;

// A locked information block as the decode fills it.
struct BitmapInfo {
  BitmapInfoHeader* header;   // the block's first 40 bytes, in either header; null: no block
  std::uint8_t* colourTable;  // kColourTableBytes behind the header
};

// Both sides at most this large skip the overflow checks: every buffer of the drivers stays
// far inside 32 bits.
inline constexpr std::int32_t kFastPathSide = 2654;

// A new zero-filled, locked information block of `picture` with its handle in *slot: the header
// `form` asks for with size, planes, bit count, compression, and in a V5 header the masks, the
// colour space and the profile behind the colour table. The header is null (nothing kept) when
// allocation, locking or the size limits fail.
BitmapInfo BuildBitmapInfo(platform::BlockHandle* slot, const PictureHeader& picture, const BitmapHeaderForm& form);
// Gives the header another size (a reduced preview's), with the image size that goes with it.
void ResizeBitmap(BitmapInfoHeader& header, std::int32_t width, std::int32_t height);
// A new locked pixel block of `bytes` bytes (not zeroed) with its handle in *slot, or null.
std::uint8_t* AllocPixelBlock(platform::BlockHandle* slot, std::size_t bytes);
// Zeroes every bit of a decoded pixel block of `blockBytes` bytes that no pixel defines: in each
// row the bits behind the last pixel (the rest of a partly used byte and the padding up to the
// stride) and the spare bytes behind the last row. The host may save or send the block whole;
// without this those bits would carry a file's padding bits or whatever the heap held before.
void ClearUndefinedBits(std::uint8_t* pixels, std::size_t blockBytes, const BitmapInfoHeader& header);

// Unlocks both blocks (success) or unlocks and frees them (failure), and clears the handles of
// freed blocks.
void FinishOutputBlocks(DecodeJob& job, bool success);

}  // namespace tavik
