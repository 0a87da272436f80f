#include "decode/bitmap.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

namespace tavik {

namespace {

constexpr std::uint32_t kBitmapInfoHeaderSize = sizeof(BitmapInfoHeader);

// ---- Size limits ------------------------------------------------------------------------------
// The drivers size their buffers from these sums: the pixel block takes up to one stride times
// (height + 1) plus 32 bytes, the work rows twice the PNG row bytes plus 33. The checks below
// refuse every picture for which one of these sums, or a step towards it, would not be a
// positive number up to kLargestSize; the margins (64, 66) cover the sums with room to spare.
// A 32-bit build keeps every size within signed 32 bits; a 64-bit build refuses only what no
// block of its address space can hold, and leaves the rest to the allocations, which fail with
// SPI_NO_MEMORY where the memory is not there.
#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr std::int64_t kLargestSize = std::numeric_limits<std::ptrdiff_t>::max();
#else
constexpr std::int64_t kLargestSize = std::numeric_limits<std::int32_t>::max();
#endif
constexpr std::int64_t kPixelBlockMargin = 64;
constexpr std::int64_t kWorkRowMargin = 66;

// a * b when the product is positive and at most kLargestSize (overflow checked).
constexpr std::optional<std::int64_t> PositiveProduct(std::int64_t a, std::int64_t b) {
  std::int64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product) || product <= 0 || product > kLargestSize) return std::nullopt;
  return product;
}
static_assert(!PositiveProduct(-1, 5) && !PositiveProduct(0, 5));
static_assert(!PositiveProduct(std::int64_t{1} << 34, std::int64_t{1} << 31), "2^65 overflows");
#if UINTPTR_MAX <= 0xFFFFFFFFu
static_assert(!PositiveProduct(65536, 32768));
static_assert(PositiveProduct(65535, 32768) == 2147450880);
#endif

constexpr bool StaysPositive(std::int64_t value) { return value > 0 && value <= kLargestSize; }

// Bytes per PNG pixel of the work rows; 0 for 1- and 4-bit pictures, whose rows are shorter
// than their pixels, and 1 for 2-bit ones, widened to 4 bits through a byte per pixel.
std::int64_t WorkRowPixelBytes(const PictureHeader& picture) {
  if (picture.bitDepth == 1 || picture.bitDepth == 4) return 0;
  if (picture.bitDepth == 2) return 1;
  return BitsOfFormat(picture.format).png / 8;
}

// The checks of a picture outside the fast path, in the order they are made.
bool SizesFit(std::int32_t width, std::int32_t height, const PictureHeader& picture) {
  if (width <= 0 || height <= 0) return false;
  if (!PositiveProduct(width, height)) return false;

  const std::optional<std::int64_t> bits = PositiveProduct(width, picture.dibBits);
  if (!bits || !StaysPositive(*bits + 7)) return false;

  // Below 2^34 (2^31 pixels of 32 bits), so it fits its signed 64 bits.
  const auto stride = static_cast<std::int64_t>(DibStride(static_cast<std::uint32_t>(width), picture.dibBits));
  const std::optional<std::int64_t> pixelBlock = PositiveProduct(stride, std::int64_t{height} + 1);
  if (!pixelBlock || !StaysPositive(*pixelBlock + kPixelBlockMargin)) return false;

  if (const std::int64_t pixelBytes = WorkRowPixelBytes(picture); pixelBytes != 0) {
    const std::optional<std::int64_t> rowBytes = PositiveProduct(width, pixelBytes);
    if (!rowBytes || !StaysPositive(2 * *rowBytes + kWorkRowMargin)) return false;
  }
  return true;
}

constexpr bool OnFastPath(std::int32_t width, std::int32_t height) {
  return width >= 1 && width <= kFastPathSide && height >= 1 && height <= kFastPathSide;
}

// A movable block allocated and locked, its handle in *slot; null and *slot 0 when either
// step fails (a block that does not lock is freed, so the slot never names a dead block).
void* AllocateLockedBlock(platform::BlockHandle* slot, std::size_t bytes, bool zeroed) {
  *slot = platform::AllocateMovable(bytes, zeroed);
  if (*slot == 0) return nullptr;
  void* address = platform::LockMovable(*slot);
  if (address == nullptr) {
    platform::FreeMovable(*slot);
    *slot = 0;
  }
  return address;
}

// The V5 header of `header`: with the masks of B, G, R, A pixels when `pixels` is kBgra, the
// colour space `form` names and, with an embedded profile, its place behind the colour table.
BitmapV5Header V5HeaderOf(const BitmapInfoHeader& header, OutputForm pixels, const BitmapHeaderForm& form) {
  BitmapV5Header v5{};
  v5.info = header;
  if (pixels == OutputForm::kBgra) {
    v5.bV5RedMask = kBgraRedMask;
    v5.bV5GreenMask = kBgraGreenMask;
    v5.bV5BlueMask = kBgraBlueMask;
    v5.bV5AlphaMask = kBgraAlphaMask;
  }
  v5.bV5CSType = form.colourSpace.csType;
  v5.bV5Endpoints = form.colourSpace.endpoints;
  v5.bV5GammaRed = form.colourSpace.gamma[0];
  v5.bV5GammaGreen = form.colourSpace.gamma[1];
  v5.bV5GammaBlue = form.colourSpace.gamma[2];
  v5.bV5Intent = form.colourSpace.intent;
  if (form.profile.size != 0) {
    v5.bV5ProfileData = kV5InfoBlockBytes;
    v5.bV5ProfileSize = form.profile.size;
  }
  return v5;
}

void ReleaseBlock(platform::BlockHandle* slot) {
  platform::UnlockMovable(*slot);
  platform::FreeMovable(*slot);
  *slot = 0;
}

}  // namespace

BitmapInfo BuildBitmapInfo(platform::BlockHandle* slot, const PictureHeader& picture, const BitmapHeaderForm& form) {
  const std::uint32_t headerBytes = form.v5 ? sizeof(BitmapV5Header) : kBitmapInfoHeaderSize;
  const std::uint32_t blockBytes = headerBytes + kColourTableBytes + form.profile.size;
  auto* block = static_cast<std::uint8_t*>(AllocateLockedBlock(slot, blockBytes, true));
  if (block == nullptr) return BitmapInfo{nullptr, nullptr};

  // Stored sizes of 2^31 and above read as negative here, and fail the checks.
  const auto width = static_cast<std::int32_t>(picture.width);
  const auto height = static_cast<std::int32_t>(picture.height);
  if (!OnFastPath(width, height) && !SizesFit(width, height, picture)) {
    ReleaseBlock(slot);
    return BitmapInfo{nullptr, nullptr};
  }

  BitmapInfoHeader header{};
  header.biSize = headerBytes;
  header.biPlanes = 1;
  header.biBitCount = static_cast<std::uint16_t>(picture.dibBits);
  if (picture.form == OutputForm::kBgra) header.biCompression = kBiBitfields;
  ResizeBitmap(header, width, height);
  if (form.v5) {
    const BitmapV5Header v5 = V5HeaderOf(header, picture.form, form);
    std::memcpy(block, &v5, sizeof v5);
    if (v5.bV5ProfileSize != 0) std::memcpy(block + v5.bV5ProfileData, form.profile.bytes, v5.bV5ProfileSize);
  } else {
    std::memcpy(block, &header, sizeof header);
  }
  return BitmapInfo{reinterpret_cast<BitmapInfoHeader*>(block), block + headerBytes};
}

void ResizeBitmap(BitmapInfoHeader& header, std::int32_t width, std::int32_t height) {
  header.biWidth = width;
  header.biHeight = height;  // positive: bottom-up rows
  // Uncompressed bitmaps may leave the image size 0, as every host computes it from the rows;
  // bit fields get it where it fits its 32 bits (a 64-bit build's bitmaps may pass 4 GiB, and
  // leave it 0 too).
  if (header.biCompression == kBiBitfields) {
    const std::uint64_t imageBytes = DibStride(static_cast<std::uint32_t>(width), header.biBitCount) *
                                     static_cast<std::uint32_t>(height);
    header.biSizeImage = imageBytes <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(imageBytes) : 0;
  }
}

std::uint8_t* AllocPixelBlock(platform::BlockHandle* slot, std::size_t bytes) {
  return static_cast<std::uint8_t*>(AllocateLockedBlock(slot, bytes, false));
}

void ClearUndefinedBits(std::uint8_t* pixels, std::size_t blockBytes, const BitmapInfoHeader& header) {
  const std::size_t rowBits = std::size_t(header.biWidth) * header.biBitCount;
  const auto stride = static_cast<std::size_t>(DibStride(static_cast<std::uint32_t>(header.biWidth), header.biBitCount));
  const std::size_t usedBytes = (rowBits + 7) / 8;
  const auto height = static_cast<std::size_t>(header.biHeight);
  const unsigned partialBits = rowBits % 8;
  // DIB rows are packed from the most significant bit: a partly used byte keeps its high bits.
  const auto keep = static_cast<std::uint8_t>(0xFF00u >> partialBits);
  if (partialBits != 0 || usedBytes != stride) {
    for (std::uint8_t* row = pixels; row != pixels + height * stride; row += stride) {
      if (partialBits != 0) row[usedBytes - 1] &= keep;
      for (std::size_t i = usedBytes; i != stride; ++i) row[i] = 0;  // at most 3 padding bytes
    }
  }
  std::memset(pixels + height * stride, 0, blockBytes - height * stride);
}

void FinishOutputBlocks(DecodeJob& job, bool success) {
  for (platform::BlockHandle* slot : {&job.infoHandle, &job.bitsHandle}) {
    if (*slot == 0) continue;
    if (success) {
      platform::UnlockMovable(*slot);
    } else {
      ReleaseBlock(slot);
    }
  }
}

}  // namespace tavik
