// Writing the output of GetPicture or GetPreview as a standard .bmp file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavik::tool {

// What a .bmp file of the plug-in's bitmap consists of.
struct BmpLayout {
  std::int32_t width;
  std::int32_t height;         // positive: the rows are stored bottom row first
  std::uint32_t bitCount;      // 1, 4, 8 or 24; 32 in a V5 header only
  std::uint32_t colours;       // colour table entries written: 2^bitCount up to 8 bits, else 0
  std::uint32_t stride;        // bytes per row, padded to 4
  std::uint32_t pixelBytes;    // stride * height
  std::uint32_t headerBytes;   // 40 (BITMAPINFOHEADER) or 124 (BITMAPV5HEADER)
  std::uint32_t compression;   // kBiRgb, or kBiBitfields for 32 bits
  std::uint32_t csType;        // a V5 header's bV5CSType; 0 for the 40-byte header
  // What the file holds before the pixels: the header and the colour table entries used.
  std::uint32_t infoBytes;
  // An embedded ICC profile (V5 headers only): where it lies in the information block
  // (bV5ProfileData, counted from the header's first byte) and its size; 0 bytes for none.
  std::uint32_t profileOffset;
  std::uint32_t profileBytes;
};

// Checks the bitmap-information block against its own size and the pixel block's size and
// describes the file. The block holds a BITMAPINFOHEADER (1, 4, 8 or 24 bits, uncompressed) or
// a BITMAPV5HEADER (the same, or 32 bits of BI_BITFIELDS with the masks of B, G, R, A bytes,
// and perhaps an embedded profile), then the colour table. Returns null and fills *layout, or a
// text saying what is wrong; nothing outside `info` is read.
const char* DescribeBitmap(std::span<const std::uint8_t> info, std::size_t pixelBlockSize,
                           BmpLayout* layout);

// Writes BITMAPFILEHEADER, the first layout.infoBytes bytes of `info` (the header and the
// colour table entries used) exactly as the plug-in filled them, the first layout.pixelBytes
// bytes of `pixels` exactly as they are, and then an embedded profile. The profile follows the
// pixels, as it usually does in .bmp files (ImageMagick refuses one that lies before them), so
// the file's bV5ProfileData is the one field that differs from the plug-in's block: it says
// where the profile lies in the file, counted from the header's first byte. `info` and `pixels`
// must have passed DescribeBitmap with this layout. Returns null, or a text saying what failed.
const char* WriteBmpFile(const char* path, std::span<const std::uint8_t> info,
                         std::span<const std::uint8_t> pixels, const BmpLayout& layout);

}  // namespace tavik::tool
