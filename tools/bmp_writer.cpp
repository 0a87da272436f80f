#include "tools/bmp_writer.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "core/dib.h"

namespace tavik::tool {
namespace {

constexpr std::size_t kFileHeaderBytes = 14;  // BITMAPFILEHEADER: "BM", size, 2 reserved, offset
constexpr std::size_t kInfoHeaderBytes = sizeof(BitmapInfoHeader);
constexpr std::size_t kColourEntryBytes = 4;  // RGBQUAD
constexpr std::uint64_t kLargestFile = 0xFFFFFFFF;  // bfSize is 32 bits

void PutLittleEndian16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutLittleEndian32(std::uint8_t* p, std::uint32_t value) {
  PutLittleEndian16(p, static_cast<std::uint16_t>(value));
  PutLittleEndian16(p + 2, static_cast<std::uint16_t>(value >> 16));
}

std::size_t PixelOffset(const BmpLayout& layout) {
  return kFileHeaderBytes + kInfoHeaderBytes + layout.colours * kColourEntryBytes;
}

}  // namespace

const char* DescribeBitmap(std::span<const std::uint8_t> info, std::size_t pixelBlockSize,
                           BmpLayout* layout) {
  if (info.size() < kInfoHeaderBytes) return "the bitmap information block is too small";
  BitmapInfoHeader header;
  std::memcpy(&header, info.data(), sizeof header);  // both targets are little-endian
  if (header.biSize != kInfoHeaderBytes || header.biPlanes != 1 || header.biCompression != 0) {
    return "the bitmap information block is not an uncompressed BITMAPINFOHEADER";
  }
  const std::uint32_t bits = header.biBitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return "unexpected bits per pixel";
  if (header.biWidth <= 0 || header.biHeight <= 0) return "the bitmap has no pixels";

  const std::uint32_t colours = bits <= 8 ? 1u << bits : 0;
  if (info.size() < kInfoHeaderBytes + colours * kColourEntryBytes) {
    return "the colour table is shorter than the bit count needs";
  }
  // Rows of whole 32-bit words; 64-bit arithmetic cannot overflow for 31-bit sides.
  const std::uint64_t stride =
      (std::uint64_t{static_cast<std::uint32_t>(header.biWidth)} * bits + 31) / 32 * 4;
  const std::uint64_t pixelBytes = stride * static_cast<std::uint32_t>(header.biHeight);
  if (pixelBytes > pixelBlockSize) return "the pixel block is smaller than the bitmap's rows";
  const BmpLayout described{header.biWidth, header.biHeight, bits, colours,
                            static_cast<std::uint32_t>(stride), static_cast<std::uint32_t>(pixelBytes)};
  if (PixelOffset(described) + pixelBytes > kLargestFile) {
    return "the bitmap is too large for a .bmp file";
  }
  *layout = described;
  return nullptr;
}

const char* WriteBmpFile(const char* path, std::span<const std::uint8_t> info,
                         std::span<const std::uint8_t> pixels, const BmpLayout& layout) {
  const std::size_t pixelOffset = PixelOffset(layout);
  std::array<std::uint8_t, kFileHeaderBytes> fileHeader{'B', 'M'};
  PutLittleEndian32(&fileHeader[2], static_cast<std::uint32_t>(pixelOffset + layout.pixelBytes));
  PutLittleEndian32(&fileHeader[10], static_cast<std::uint32_t>(pixelOffset));

  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return "cannot create the output file";
  const std::size_t infoBytes = pixelOffset - kFileHeaderBytes;
  const bool written = std::fwrite(fileHeader.data(), 1, fileHeader.size(), file) == fileHeader.size() &&
                       std::fwrite(info.data(), 1, infoBytes, file) == infoBytes &&
                       std::fwrite(pixels.data(), 1, layout.pixelBytes, file) == layout.pixelBytes;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::remove(path);
    return "cannot write the output file";
  }
  return nullptr;
}

}  // namespace tavik::tool
