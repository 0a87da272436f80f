/*
 * Turns a bitmap information block and its pixel block into a .bmp file in two steps.
 * DescribeBitmap checks the blocks and derives every size and offset into a BmpLayout;
 * WriteBmpFile then takes its lengths from that layout without checking them again, so it must get
 * the same blocks. The checks run from header kind to colour table to profile to pixels, since
 * later ones build on sizes the earlier ones settled. Failures travel up as pointers to constant
 * text, with null for success.
 */
#include "tools/bmp_writer.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/dib.h"
#include "core/pixel_format.h"

namespace tavik::tool {
namespace {

constexpr std::size_t kFileHeaderBytes = 14;  // BITMAPFILEHEADER: "BM", size, 2 reserved, offset
constexpr std::size_t kInfoHeaderBytes = sizeof(BitmapInfoHeader);
constexpr std::size_t kV5HeaderBytes = sizeof(BitmapV5Header);
// Lets WriteBmpFile patch this one field in the raw header bytes.
constexpr std::size_t kProfileDataField = offsetof(BitmapV5Header, bV5ProfileData);
constexpr std::size_t kColourEntryBytes = 4;  // RGBQUAD
constexpr std::uint64_t kLargestFile = 0xFFFFFFFF;  // bfSize is 32 bits

void PutLittleEndian16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

// Low half first: 0x00000436 is stored as 36 04 00 00.
void PutLittleEndian32(std::uint8_t* p, std::uint32_t value) {
  PutLittleEndian16(p, static_cast<std::uint16_t>(value));
  PutLittleEndian16(p + 2, static_cast<std::uint16_t>(value >> 16));
}

// With a 40-byte header and 8 bits, 14 + 40 + 256 * 4 = 1078.
std::size_t PixelOffset(const BmpLayout& layout) { return kFileHeaderBytes + layout.infoBytes; }

bool IsUncompressedBitCount(std::uint32_t bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24; }

// The 40-byte header: 1, 4, 8 or 24 bits, uncompressed.
const char* CheckInfoHeader(const BitmapInfoHeader& header) {
  if (header.biPlanes != 1 || header.biCompression != kBiRgb) {
    return "the bitmap information block is not an uncompressed BITMAPINFOHEADER";
  }
  return IsUncompressedBitCount(header.biBitCount) ? nullptr : "unexpected bits per pixel";
}

// The V5 header: as the 40-byte one, or 32 bits with the masks the plug-in's BGRA pixels have.
const char* CheckV5Header(const BitmapV5Header& v5) {
  const BitmapInfoHeader& header = v5.info;
  if (header.biPlanes != 1) return "the BITMAPV5HEADER has other than one plane";
  if (header.biBitCount == 32) {
    if (header.biCompression != kBiBitfields) return "a 32-bit BITMAPV5HEADER without BI_BITFIELDS";
    const bool bgra = v5.bV5RedMask == kBgraRedMask && v5.bV5GreenMask == kBgraGreenMask &&
                      v5.bV5BlueMask == kBgraBlueMask && v5.bV5AlphaMask == kBgraAlphaMask;
    return bgra ? nullptr : "the BITMAPV5HEADER's masks are not those of B, G, R, A bytes";
  }
  if (header.biCompression != kBiRgb) return "the BITMAPV5HEADER is compressed";
  return IsUncompressedBitCount(header.biBitCount) ? nullptr : "unexpected bits per pixel";
}

// An embedded profile must lie behind the header and the colour table entries used
// (`tableEnd`) and inside the block; any other colour space locates none.
const char* CheckProfilePlace(const BitmapV5Header& v5, std::uint64_t tableEnd, std::size_t blockBytes) {
  // Requiring both fields to be zero here lets the layout's profile fields stay 0 for these
  // headers.
  if (v5.bV5CSType != kProfileEmbedded) {
    return v5.bV5ProfileData == 0 && v5.bV5ProfileSize == 0
               ? nullptr
               : "the BITMAPV5HEADER locates a profile but does not embed one";
  }
  if (v5.bV5ProfileSize == 0) return "the BITMAPV5HEADER embeds an empty profile";
  if (v5.bV5ProfileData < tableEnd) return "the embedded profile overlaps the header or the colour table";
  // Widening the first operand makes the sum 64-bit. In 32 bits, an offset of 0xFFFFFFFF and a
  // size of 2 would wrap to 1 and pass.
  if (std::uint64_t{v5.bV5ProfileData} + v5.bV5ProfileSize > blockBytes) {
    return "the embedded profile lies beyond the bitmap information block";
  }
  return nullptr;
}

// The header's kind, bit count and colour table, and for a V5 header its colour space and
// profile, into *layout.
const char* DescribeHeader(std::span<const std::uint8_t> info, const BitmapInfoHeader& header, BmpLayout* layout) {
  const std::uint32_t bits = header.biBitCount;
  // The bit count is still unchecked here, so the test also keeps the shift in range. 4 bits give
  // 16 entries, 64 bytes of table.
  const std::uint32_t colours = bits <= 8 ? 1u << bits : 0;
  layout->bitCount = bits;
  layout->colours = colours;
  layout->compression = header.biCompression;
  if (header.biSize == kInfoHeaderBytes) {
    layout->headerBytes = kInfoHeaderBytes;
    layout->infoBytes = static_cast<std::uint32_t>(kInfoHeaderBytes + colours * kColourEntryBytes);
    return CheckInfoHeader(header);
  }
  if (header.biSize != kV5HeaderBytes) {
    return "the bitmap information block starts with neither a BITMAPINFOHEADER nor a BITMAPV5HEADER";
  }
  // DescribeBitmap has only made sure of the 40-byte header, so the longer copy below needs its
  // own check.
  if (info.size() < kV5HeaderBytes) return "the bitmap information block is shorter than its BITMAPV5HEADER";
  BitmapV5Header v5;
  std::memcpy(&v5, info.data(), sizeof v5);
  if (const char* problem = CheckV5Header(v5)) return problem;
  const std::uint32_t tableEnd = static_cast<std::uint32_t>(kV5HeaderBytes + colours * kColourEntryBytes);
  if (const char* problem = CheckProfilePlace(v5, tableEnd, info.size())) return problem;
  layout->headerBytes = kV5HeaderBytes;
  layout->infoBytes = tableEnd;
  layout->csType = v5.bV5CSType;
  if (v5.bV5CSType == kProfileEmbedded) {
    layout->profileOffset = v5.bV5ProfileData;
    layout->profileBytes = v5.bV5ProfileSize;
  }
  return nullptr;
}

}  // namespace

const char* DescribeBitmap(std::span<const std::uint8_t> info, std::size_t pixelBlockSize,
                           BmpLayout* layout) {
  if (info.size() < kInfoHeaderBytes) return "the bitmap information block is too small";
  BitmapInfoHeader header;
  std::memcpy(&header, info.data(), sizeof header);  // both targets are little-endian
  // Filled locally and copied out only at the end: on failure the caller's *layout is untouched.
  BmpLayout described{};
  if (const char* problem = DescribeHeader(info, header, &described)) return problem;
  // A negative height, which marks rows stored top row first, is refused too. The unsigned casts
  // below rely on both sides being positive.
  if (header.biWidth <= 0 || header.biHeight <= 0) return "the bitmap has no pixels";

  // biClrUsed is not consulted: the full table must be there, so 8 bits behind a 40-byte header
  // need 1064 bytes.
  if (info.size() < described.infoBytes) return "the colour table is shorter than the bit count needs";
  // 64-bit arithmetic cannot overflow for 31-bit sides.
  const std::uint64_t stride =
      DibStride(static_cast<std::uint32_t>(header.biWidth), static_cast<int>(described.bitCount));
  // For 5 x 3 pixels of 24 bits, a row's 15 bytes are padded to 16, giving 48 bytes.
  const std::uint64_t pixelBytes = stride * static_cast<std::uint32_t>(header.biHeight);
  if (pixelBytes > pixelBlockSize) return "the pixel block is smaller than the bitmap's rows";
  described.width = header.biWidth;
  described.height = header.biHeight;
  described.stride = static_cast<std::uint32_t>(stride);
  described.pixelBytes = static_cast<std::uint32_t>(pixelBytes);
  // Uses the 64-bit pixelBytes, not the narrowed copy in `described`, so a size that lost bits in
  // the cast above is rejected here.
  if (PixelOffset(described) + pixelBytes + described.profileBytes > kLargestFile) {
    return "the bitmap is too large for a .bmp file";
  }
  *layout = described;
  return nullptr;
}

const char* WriteBmpFile(const char* path, std::span<const std::uint8_t> info,
                         std::span<const std::uint8_t> pixels, const BmpLayout& layout) {
  const std::size_t pixelOffset = PixelOffset(layout);
  const std::size_t profileOffset = pixelOffset + layout.pixelBytes;  // in the file
  // The remaining elements start as zero, which leaves the reserved bytes 6 to 9 correct.
  std::array<std::uint8_t, kFileHeaderBytes> fileHeader{'B', 'M'};
  // DescribeBitmap capped the file size at 0xFFFFFFFF, so neither cast loses bits.
  PutLittleEndian32(&fileHeader[2], static_cast<std::uint32_t>(profileOffset + layout.profileBytes));
  PutLittleEndian32(&fileHeader[10], static_cast<std::uint32_t>(pixelOffset));
  // The header as the plug-in filled it; with a profile, one that locates it behind the pixels.
  std::array<std::uint8_t, kV5HeaderBytes> header{};
  std::memcpy(header.data(), info.data(), layout.headerBytes);
  // Only a V5 header can have a profile, so the patch never lands beyond a 40-byte header.
  if (layout.profileBytes != 0) {
    // The field counts from the information header, not the file's start. For 10 x 10 pixels of 32
    // bits, the profile lies at 14 + 124 + 400 = 538 in the file and the field holds 524.
    PutLittleEndian32(&header[kProfileDataField], static_cast<std::uint32_t>(profileOffset - kFileHeaderBytes));
  }
  const std::span<const std::uint8_t> table = info.subspan(layout.headerBytes, layout.infoBytes - layout.headerBytes);
  // Without a profile both numbers are 0 and the span is empty; writing it returns 0, which equals
  // its size and counts as success.
  const std::span<const std::uint8_t> profile = info.subspan(layout.profileOffset, layout.profileBytes);

  // Opening with "wb" empties an existing file at once, so its old contents are gone even if a
  // later write fails.
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return "cannot create the output file";
  const bool written = std::fwrite(fileHeader.data(), 1, fileHeader.size(), file) == fileHeader.size() &&
                       std::fwrite(header.data(), 1, layout.headerBytes, file) == layout.headerBytes &&
                       std::fwrite(table.data(), 1, table.size(), file) == table.size() &&
                       std::fwrite(pixels.data(), 1, layout.pixelBytes, file) == layout.pixelBytes &&
                       std::fwrite(profile.data(), 1, profile.size(), file) == profile.size();
  // Closed whether or not the writes succeeded, and its result counts: buffered bytes may reach
  // the disk only now, so a full disk can first show here.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    // Leaves no truncated .bmp behind. This comes after fclose because Windows does not normally
    // delete a file that is still open.
    std::remove(path);
    return "cannot write the output file";
  }
  return nullptr;
}

}  // namespace tavik::tool
