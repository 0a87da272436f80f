// The .bmp writer over the plug-in's information blocks, and over hostile ones: every block that
// does not hold what its header claims gets a message, and nothing outside it is read (the blocks
// here are exactly as large as they say, for AddressSanitizer to see any read beyond).
#include "tools/bmp_writer.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dib.h"

namespace tavik::tool {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 256 entries of 4 bytes. The blocks have room for all of them at every bit count, also where
// fewer or none are used.
constexpr std::uint32_t kTableBytes = 1024;
constexpr std::uint32_t kProfileBytes = 200;
constexpr std::int32_t kWidth = 3;
constexpr std::int32_t kHeight = 2;

BitmapInfoHeader InfoHeader(std::uint32_t size, std::uint16_t bits) {
  BitmapInfoHeader header{};
  header.biSize = size;
  header.biWidth = kWidth;
  header.biHeight = kHeight;
  header.biPlanes = 1;
  header.biBitCount = bits;
  // BI_BITFIELDS goes with 32 bits even in the 40-byte header, where DescribeBitmap must refuse
  // it.
  header.biCompression = bits == 32 ? kBiBitfields : kBiRgb;
  return header;
}

// [BITMAPINFOHEADER][colour table], as the plug-in fills it by default.
Bytes ClassicBlock(std::uint16_t bits) {
  Bytes block(sizeof(BitmapInfoHeader) + kTableBytes, 0x5A);
  const BitmapInfoHeader header = InfoHeader(sizeof header, bits);
  std::memcpy(block.data(), &header, sizeof header);
  return block;
}

BitmapV5Header V5Header(std::uint16_t bits, std::uint32_t profileBytes) {
  BitmapV5Header v5{};
  v5.info = InfoHeader(sizeof v5, bits);
  if (bits == 32) {
    v5.bV5RedMask = kBgraRedMask;
    v5.bV5GreenMask = kBgraGreenMask;
    v5.bV5BlueMask = kBgraBlueMask;
    v5.bV5AlphaMask = kBgraAlphaMask;
  }
  v5.bV5CSType = profileBytes != 0 ? kProfileEmbedded : kLcsSrgb;
  if (profileBytes != 0) {
    // The profile follows the full table of 1024 bytes, at 1148, even when the bit count uses
    // fewer entries. The bytes between are then a gap that belongs to neither.
    v5.bV5ProfileData = sizeof v5 + kTableBytes;
    v5.bV5ProfileSize = profileBytes;
  }
  return v5;
}

// [BITMAPV5HEADER][colour table][profile], the header changed by `change`.
Bytes V5Block(std::uint16_t bits, std::uint32_t profileBytes,
              const std::function<void(BitmapV5Header&)>& change = [](BitmapV5Header&) {}) {
  Bytes block(sizeof(BitmapV5Header) + kTableBytes + profileBytes);
  // Since 7 is odd, the pattern takes 256 different values before it repeats, so a table or
  // profile copied from a place a few bytes off does not compare equal.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 3);
  BitmapV5Header v5 = V5Header(bits, profileBytes);
  // The change comes after the block got its size, so a test can make the header claim more than
  // the block holds.
  change(v5);
  std::memcpy(block.data(), &v5, sizeof v5);
  return block;
}

// The same rounding to 32-bit words as in DescribeBitmap: 24 bits give 12 bytes a row and 24 in
// all, 1 bit gives 4 a row and 8 in all.
std::uint32_t RowsBytes(std::uint32_t bits) { return (kWidth * bits + 31) / 32 * 4 * kHeight; }

// Passes a pixel block of exactly the size needed, so that a refusal comes from the information
// block alone.
const char* Describe(const Bytes& block, std::uint32_t bits, BmpLayout* layout) {
  return DescribeBitmap(block, RowsBytes(bits), layout);
}

TEST(BmpWriter, TakesThePluginsBlocks) {
  for (std::uint16_t bits : {1, 4, 8, 24}) {
    BmpLayout layout{};
    ASSERT_EQ(Describe(ClassicBlock(bits), bits, &layout), nullptr) << bits;
    // Only the entries in use count, not the 256 in the block: 1 bit gives 40 + 8 = 48 bytes, 24
    // bits give 40.
    EXPECT_EQ(layout.infoBytes, 40 + 4 * layout.colours) << bits;
    ASSERT_EQ(Describe(V5Block(bits, 0), bits, &layout), nullptr) << bits;
    EXPECT_EQ(layout.infoBytes, 124 + 4 * layout.colours) << bits;
    EXPECT_EQ(layout.csType, kLcsSrgb);
  }
  BmpLayout layout{};
  ASSERT_EQ(Describe(V5Block(32, kProfileBytes), 32, &layout), nullptr);
  EXPECT_EQ(layout.infoBytes, 124u);
  // At 32 bits no table entry is used, yet the profile keeps its place at 1148. The gap of 1024
  // bytes before it is accepted.
  EXPECT_EQ(layout.profileOffset, 124 + kTableBytes);
  EXPECT_EQ(layout.profileBytes, kProfileBytes);
}

// Each block is valid but for the one thing its text names. The test asks for some message, not
// for a particular one, so a case can pass through another check than the one meant.
TEST(BmpWriter, RefusesBlocksThatDoNotHoldWhatTheyClaim) {
  struct Case {
    const char* what;
    Bytes block;
    std::uint32_t bits;
  };
  Bytes cutHeader = V5Block(24, 0);
  // 100 bytes hold the 40-byte part but not all 124, so the block gets as far as the check for a
  // V5 header's length.
  cutHeader.resize(100);
  Bytes cutTable = V5Block(8, 0);
  // 1000 of the 1024 table bytes that 8 bits need. Without a profile, nothing but the check of the
  // table's length stops this block.
  cutTable.resize(124 + 1000);
  Bytes cutProfile = V5Block(24, kProfileBytes);
  // A single byte missing: the profile ends at 1348 and the block at 1347.
  cutProfile.pop_back();
  Bytes classic32 = ClassicBlock(32);
  // 108 is the size of a BITMAPV4HEADER, neither of the two sizes accepted.
  Bytes v4 = V5Block(24, 0, [](BitmapV5Header& v5) { v5.info.biSize = 108; });
  const Case cases[] = {
      {"a V5 header cut short", cutHeader, 24},
      {"a colour table cut short", cutTable, 8},
      {"a profile cut short", cutProfile, 24},
      {"a profile whose end passes 2^32",
       V5Block(24, kProfileBytes, [](BitmapV5Header& v5) { v5.bV5ProfileData = 0xFFFFFFF0; v5.bV5ProfileSize = 0x20; }),
       24},
      {"a profile over the header",
       V5Block(24, kProfileBytes, [](BitmapV5Header& v5) { v5.bV5ProfileData = 100; }), 24},
      {"a profile over the colours used",
       V5Block(8, kProfileBytes, [](BitmapV5Header& v5) { v5.bV5ProfileData = 124 + 1020; }), 8},
      {"an empty embedded profile", V5Block(24, kProfileBytes, [](BitmapV5Header& v5) { v5.bV5ProfileSize = 0; }), 24},
      {"a profile without MBED", V5Block(24, kProfileBytes, [](BitmapV5Header& v5) { v5.bV5CSType = kLcsSrgb; }), 24},
      {"32 bits uncompressed", V5Block(32, 0, [](BitmapV5Header& v5) { v5.info.biCompression = kBiRgb; }), 32},
      {"32 bits without an alpha mask", V5Block(32, 0, [](BitmapV5Header& v5) { v5.bV5AlphaMask = 0; }), 32},
      {"24 bits of bit fields", V5Block(24, 0, [](BitmapV5Header& v5) { v5.info.biCompression = kBiBitfields; }), 24},
      {"16 bits", V5Block(16, 0), 16},
      {"two planes", V5Block(24, 0, [](BitmapV5Header& v5) { v5.info.biPlanes = 2; }), 24},
      {"32 bits in the 40-byte header", classic32, 32},
      {"a V4 header", v4, 24},
  };
  for (const Case& c : cases) {
    BmpLayout layout{};
    EXPECT_NE(Describe(c.block, c.bits, &layout), nullptr) << c.what;
  }
  BmpLayout layout{};
  // Calls DescribeBitmap directly, because Describe always passes enough pixel bytes. Here it is
  // 23 where two rows of 12 need 24.
  EXPECT_NE(DescribeBitmap(V5Block(32, 0), RowsBytes(32) - 1, &layout), nullptr) << "a pixel block cut short";
}

Bytes ReadFile(const std::string& path) {
  Bytes bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  // `c` is an int so that a byte of 0xFF stays distinct from EOF.
  for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
  std::fclose(file);
  return bytes;
}

std::uint32_t LittleEndian32(const Bytes& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{bytes.at(at + i)} << (8 * i);
  return value;
}

// The profile follows the pixels, and the file's bV5ProfileData, counted from the header, finds
// it there; every other byte of the header is the plug-in's.
TEST(BmpWriter, PutsTheProfileBehindThePixels) {
  // 8 bits use the whole table, so the profile starts right at the table's end and header, table
  // and profile fill the block without a gap.
  const Bytes block = V5Block(8, kProfileBytes);
  const Bytes pixels(RowsBytes(8), 0xC3);
  BmpLayout layout{};
  ASSERT_EQ(DescribeBitmap(block, pixels.size(), &layout), nullptr);
  const std::string path = ::testing::TempDir() + "tavik_profile.bmp";
  ASSERT_EQ(WriteBmpFile(path.c_str(), block, pixels, layout), nullptr);
  const Bytes file = ReadFile(path);
  // Removed before the file's content is checked, so a failed check leaves nothing in the
  // temporary folder.
  std::remove(path.c_str());

  const std::uint32_t pixelOffset = 14 + 124 + 256 * 4;
  // Fatal on a mismatch, as the comparisons below index into the file on the strength of this
  // size: 1162 + 8 + 200 = 1370.
  ASSERT_EQ(file.size(), pixelOffset + pixels.size() + kProfileBytes);
  EXPECT_EQ(LittleEndian32(file, 2), file.size());
  EXPECT_EQ(LittleEndian32(file, 10), pixelOffset);
  constexpr std::size_t kProfileField = offsetof(BitmapV5Header, bV5ProfileData);
  const std::uint32_t profileData = LittleEndian32(file, 14 + kProfileField);
  EXPECT_EQ(profileData, pixelOffset - 14 + pixels.size());
  EXPECT_TRUE(std::equal(block.end() - kProfileBytes, block.end(), file.begin() + 14 + profileData));
  EXPECT_TRUE(std::equal(block.begin(), block.begin() + kProfileField, file.begin() + 14));
  // Skips the 4 bytes of bV5ProfileData, the one field that may differ, and goes on through the
  // rest of the header and the whole colour table.
  EXPECT_TRUE(std::equal(block.begin() + kProfileField + 4, block.begin() + 124 + 1024,
                         file.begin() + 14 + kProfileField + 4));
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), file.begin() + pixelOffset));
}

}  // namespace
}  // namespace tavik::tool
