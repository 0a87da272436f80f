// Writing the output of GetPicture or GetPreview as a standard .bmp file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavik::tool {

// What a .bmp file of the plug-in's bitmap consists of.
struct BmpLayout {
  std::int32_t width;
  std::int32_t height;       // positive: the rows are stored bottom row first
  std::uint32_t bitCount;    // 1, 4, 8 or 24
  std::uint32_t colours;     // colour table entries written: 2^bitCount up to 8 bits, else 0
  std::uint32_t stride;      // bytes per row, padded to 4
  std::uint32_t pixelBytes;  // stride * height
};

// Checks the bitmap-information block (BITMAPINFOHEADER and the colour table) against the
// pixel block's size and describes the file. Returns null and fills *layout, or a text saying
// what is wrong.
const char* DescribeBitmap(std::span<const std::uint8_t> info, std::size_t pixelBlockSize,
                           BmpLayout* layout);

// Writes BITMAPFILEHEADER, the BITMAPINFOHEADER as the plug-in filled it, layout.colours
// colour table entries, and the first layout.pixelBytes bytes of `pixels` exactly as they are.
// `info` and `pixels` must have passed DescribeBitmap with this layout. Returns null, or a text
// saying what failed.
const char* WriteBmpFile(const char* path, std::span<const std::uint8_t> info,
                         std::span<const std::uint8_t> pixels, const BmpLayout& layout);

}  // namespace tavik::tool
