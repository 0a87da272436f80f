// The Mmx pass sets (SIMD) against the integer sets they stand for, slot by slot, and whole decodes
// with every UseMmx value against UseMmx 0: the test pictures and generated truecolour pictures of
// widths around the SIMD routines' steps, interlaced and not, as pictures and previews.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "interlace/pass_sets.h"
#include "plugin/settings.h"
#include "tests/support/pictures.h"
#include "tests/support/decode_harness.h"
#include "tests/support/png_builder.h"

namespace tavik {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- Slots of the Mmx sets against the integer sets -------------------------------------------------

struct SetPair {
  const char* name;
  const BytePassSet* mmx;
  const BytePassSet* integer;
  int z;
};
const SetPair kSetPairs[] = {
    {"Rgb8Mmx", &PassSetRgb8Mmx, &PassSetRgb8, 3},
    {"Rgb16Mmx", &PassSetRgb16Mmx, &PassSetRgb16, 6},
    {"Rgba8Mmx", &PassSetRgba8Mmx, &PassSetRgba8, 4},
    {"Rgba16Mmx", &PassSetRgba16Mmx, &PassSetRgba16, 8},
    {"Rgb8MmxPreread", &PassSetRgb8MmxPreread, &PassSetRgb8Preread, 3},
    {"Rgb16MmxPreread", &PassSetRgb16MmxPreread, &PassSetRgb16Preread, 6},
    {"Rgba8MmxPreread", &PassSetRgba8MmxPreread, &PassSetRgba8Preread, 4},
    {"Rgba16MmxPreread", &PassSetRgba16MmxPreread, &PassSetRgba16Preread, 8},
};

// What the pass driver guarantees (decode/interlaced.cpp): the row buffer and the zero area each
// end at least 8 bytes after the longest pass row; a prior row in the bitmap is followed by the
// next bitmap row or by the pixel block's 32 slack bytes.
constexpr std::size_t kRowBufferSpare = 8;
constexpr std::size_t kZeroAreaSpare = 8;
constexpr std::size_t kBitmapSlack = 32;
constexpr std::size_t kRowEndWordLead = kRowEndWordBefore;  // the row-end word before the filter-type byte

std::unique_ptr<std::uint8_t[]> RandomBlock(std::size_t size, std::mt19937& random) {
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size]);
  for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<std::uint8_t>(random());
  return block;
}

// One slot routine on one pass row of `count` pixels, with the prior row either the zero area or
// a bitmap row; returns the whole output row (of a bitmap just wide enough) afterwards.
Bytes PlaceOneRow(const BytePassSet& set, int slot, int z, std::uint8_t filter, std::int32_t count, bool bitmapPrior,
                  std::uint32_t seed) {
  std::mt19937 random(seed);
  const Adam7Step& columns = kAdam7[slot - 1];
  const std::size_t outBytes = 3 * static_cast<std::size_t>(columns.x0 + (count - 1) * columns.dx + 1);
  const std::size_t sourceBytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(z);
  auto rowBuffer = RandomBlock(kRowEndWordLead + 1 + sourceBytes + kRowBufferSpare, random);
  std::uint8_t* filterByte = rowBuffer.get() + kRowEndWordLead;
  filterByte[0] = filter;
  StoreRowEnd(filterByte, filterByte + 1 + sourceBytes);
  // The zero area holds the longest row of the decode (here: this one) and its filter byte.
  const std::size_t priorBytes = bitmapPrior ? outBytes + kBitmapSlack : outBytes + 1 + kZeroAreaSpare;
  auto prior = RandomBlock(priorBytes, random);
  if (!bitmapPrior) std::memset(prior.get(), 0, outBytes + 1);
  auto out = RandomBlock(outBytes, random);
  set.Slot(slot)(out.get(), filterByte, prior.get());
  return Bytes(out.get(), out.get() + outBytes);
}

class MmxPassSetTest : public ::testing::TestWithParam<SetPair> {};

// Every slot, filter type and pixel count (1, 7, 8, 9, 16, 17 and large odd counts), against
// the bitmap and against the zero area: the same bytes in the whole output row, so that the
// SIMD set writes no byte the integer set leaves alone.
TEST_P(MmxPassSetTest, PlacesExactlyTheBytesOfTheIntegerSet) {
  const SetPair& pair = GetParam();
  for (int slot = 1; slot <= kPassCount; ++slot) {
    for (const std::int32_t count : {1, 2, 7, 8, 9, 16, 17, 255, 1001}) {
      for (const std::uint8_t filter : {0, 1, 2, 3, 4, 5, 255}) {
        for (const bool bitmapPrior : {false, true}) {
          const std::uint32_t seed = static_cast<std::uint32_t>(slot * 100003 + count * 257 + filter);
          EXPECT_EQ(PlaceOneRow(*pair.integer, slot, pair.z, filter, count, bitmapPrior, seed),
                    PlaceOneRow(*pair.mmx, slot, pair.z, filter, count, bitmapPrior, seed))
              << "slot " << slot << ", " << count << " pixels, filter type " << int{filter}
              << (bitmapPrior ? ", prior row in the bitmap" : ", zero area");
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, MmxPassSetTest, ::testing::ValuesIn(kSetPairs),
                         [](const ::testing::TestParamInfo<SetPair>& info) { return std::string(info.param.name); });

// ---- Whole decodes ------------------------------------------------------------------------------------

// The pixel rows of a decode, each cut to the bytes inside the width (padding and the bytes past
// the DIB data are not part of the bitmap).
std::vector<Bytes> PixelRows(const test::TavikDecode& decode) {
  std::int32_t width, height;
  std::uint16_t bitCount;
  std::memcpy(&width, decode.info.data() + 4, sizeof width);
  std::memcpy(&height, decode.info.data() + 8, sizeof height);
  std::memcpy(&bitCount, decode.info.data() + 14, sizeof bitCount);
  const std::size_t used = (static_cast<std::size_t>(width) * bitCount + 7) / 8;
  const std::size_t stride = (used + 3) & ~std::size_t{3};
  std::vector<Bytes> rows;
  for (std::int32_t y = 0; y < height; ++y) {
    const auto start = decode.bits.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * stride);
    rows.emplace_back(start, start + static_cast<std::ptrdiff_t>(used));
  }
  // The unused low bits of a sub-byte row's last byte are not pixels either.
  const unsigned usedBits = static_cast<unsigned>((static_cast<std::size_t>(width) * bitCount) % 8);
  if (usedBits != 0) {
    for (Bytes& row : rows) row.back() &= static_cast<std::uint8_t>(0xFF00u >> usedBits);
  }
  return rows;
}

test::TavikDecode DecodeWithMode(const Bytes& png, std::uint32_t useMmx, std::uint32_t previewFlag) {
  PluginSettings settings = kDefaultSettings;
  settings.UseMmx = useMmx;
  settings.PreviewFlag = previewFlag;
  test::ScopedSettings scoped(settings);
  return test::DecodeWithTavik(png, /*fromFile=*/false, /*preview=*/previewFlag != 0);
}

// UseMmx 1, 2 and 3 give the same info block and pixels as UseMmx 0, or fail alike.
void ExpectEveryModeAlike(const Bytes& png, const std::string& what, std::uint32_t previewFlag = 0) {
  const test::TavikDecode reference = DecodeWithMode(png, 0, previewFlag);
  for (std::uint32_t useMmx = 1; useMmx < 4; ++useMmx) {
    const test::TavikDecode decode = DecodeWithMode(png, useMmx, previewFlag);
    ASSERT_EQ(decode.result, reference.result) << what << ", UseMmx " << useMmx;
    if (reference.result != 0) continue;
    EXPECT_EQ(decode.info, reference.info) << what << ", UseMmx " << useMmx;
    EXPECT_TRUE(PixelRows(decode) == PixelRows(reference)) << what << ", UseMmx " << useMmx << ": pixels differ";
  }
}

TEST(MmxDecodeTest, EveryTestPictureDecodesAlikeWithEveryUseMmxValue) {
  std::vector<std::string> files = test::PngFilesIn(test::PicturesDir());
  ASSERT_GT(files.size(), 100u);
  for (const std::string& file : files) {
    const Bytes png = test::ReadWholeFile(file);
    ExpectEveryModeAlike(png, file);
    ExpectEveryModeAlike(png, file + " (1/8 preview)", 6);
  }
}

// Truecolour pictures of widths around 16 pixels and odd large ones, with rows of every filter
// type, interlaced and not.
TEST(MmxDecodeTest, GeneratedTruecolourPicturesDecodeAlikeWithEveryUseMmxValue) {
  struct Format {
    std::uint8_t bitDepth, colourType;
  };
  for (const Format format : {Format{8, test::kRgb}, Format{16, test::kRgb}, Format{8, test::kRgba}, Format{16, test::kRgba}}) {
    for (const std::uint32_t width : {1u, 7u, 8u, 9u, 16u, 17u, 33u, 255u, 1001u}) {
      const test::RawImage image = test::MakeRawImage(width, 19, format.bitDepth, format.colourType, width * 7 + format.bitDepth);
      for (const bool interlaced : {false, true}) {
        const Bytes png = test::PngBuilder(image, interlaced, test::FilterCycle({4, 3, 1, 2, 0, 5, 255, 4})).Build();
        const std::string what = "colour type " + std::to_string(format.colourType) + ", " +
                                 std::to_string(format.bitDepth) + " bits, width " + std::to_string(width) +
                                 (interlaced ? ", interlaced" : "");
        ExpectEveryModeAlike(png, what);
        if (interlaced) ExpectEveryModeAlike(png, what + " (1/2 preview)", 2);
      }
    }
  }
}

}  // namespace
}  // namespace tavik
