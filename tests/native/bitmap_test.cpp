// The output blocks: the bitmap information block and its size limits, the pixel block, the
// colour table, and the clean-up of both blocks. Also checks that the libpng reference the other
// tests compare with lays pictures out as the DIB rules say.
#include "decode/bitmap.h"
#include "core/results.h"
#include "png/colour_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "platform/posix/test_controls.h"
#include "tests/support/decode_harness.h"
#include "tests/support/libpng_oracle.h"
#include "tests/support/png_builder.h"

namespace tavik {
namespace {

namespace pt = platform::testing;
using test::ResourceBaseline;

class BitmapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureModuleStarted();
    pt::ResetCounters();
  }
  void TearDown() override { pt::ResetCounters(); }
};

struct Picture {
  std::uint32_t width, height;
  std::uint8_t bitDepth, colourType;
};

std::vector<std::uint8_t> Ihdr(const Picture& p) {
  return test::IhdrData(p.width, p.height, p.bitDepth, p.colourType, 0);
}

std::string Describe(const Picture& p) {
  return std::to_string(p.width) + " x " + std::to_string(p.height) + ", depth " +
         std::to_string(p.bitDepth) + ", colour type " + std::to_string(p.colourType);
}

// Every format the header check accepts.
constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 15> kFormats{{
    {1, 0}, {2, 0}, {4, 0}, {8, 0}, {16, 0}, {8, 2}, {16, 2}, {1, 3}, {2, 3}, {4, 3}, {8, 3},
    {8, 4}, {16, 4}, {8, 6}, {16, 6}}};

// ---- BuildBitmapInfo --------------------------------------------------------------------------------

// The 40-byte header, no colour space.
const BitmapHeaderForm kClassicHeader{};

TEST_F(BitmapTest, InformationBlockHoldsTheHeaderAndNothingElse) {
  const std::vector<std::uint8_t> ihdr = test::IhdrData(300, 7, 8, test::kRgb, 0);
  const ResourceBaseline baseline;
  platform::BlockHandle slot = 0;
  const BitmapInfo built = BuildBitmapInfo(&slot, ParsePictureHeader(ihdr.data()), kClassicHeader);
  ASSERT_NE(built.header, nullptr);
  const auto* info = reinterpret_cast<const BitmapInfoBlock*>(built.header);
  EXPECT_EQ(built.colourTable, info->colourTable);
  ASSERT_NE(slot, 0u);
  EXPECT_EQ(platform::MovableSize(slot), 1064u);
  EXPECT_EQ(pt::LockedMovableBlocks(), 1u) << "handed back locked";

  BitmapInfoHeader expected{};
  expected.biSize = 40;
  expected.biWidth = 300;
  expected.biHeight = 7;
  expected.biPlanes = 1;
  expected.biBitCount = 24;
  EXPECT_EQ(std::memcmp(&info->header, &expected, sizeof expected), 0);
  const std::array<std::uint8_t, sizeof info->colourTable> zeros{};
  EXPECT_EQ(std::memcmp(info->colourTable, zeros.data(), zeros.size()), 0) << "colour table not zeroed";

  DecodeJob job{};
  job.infoHandle = slot;
  FinishOutputBlocks(job, false);
  EXPECT_TRUE(baseline.Unchanged());
}

// Sizes inside the limits, on the fast path (both sides 1..2654) and just off it, and the largest
// sizes each check lets through. Nothing is allocated for the pixels, so huge sizes are cheap.
TEST_F(BitmapTest, SizesWithinTheLimitsAreAccepted) {
  std::vector<Picture> cases;
  for (const auto& [depth, type] : kFormats) {
    for (const auto& [w, h] : {std::pair{1u, 1u}, {2654u, 2654u}, {2655u, 1u}, {1u, 2655u}, {2655u, 2655u},
                               {1u, 2654u}, {5000u, 3000u}}) {
      cases.push_back({w, h, depth, type});
    }
  }
  cases.push_back({2147483640u, 1, 1, test::kGrey});   // bits + 7 is exactly 2^31 - 1
  cases.push_back({65536, 32766, 8, test::kGrey});     // stride x (height + 1) = 2^31 - 65536
  cases.push_back({4, 536870894, 8, test::kGrey});     // stride x (height + 1) + 64 = 2^31 - 4
  cases.push_back({536870910, 1, 2, test::kPalette});  // 2-bit: 4 bits per pixel, a work byte each
  cases.push_back({89478485, 1, 8, test::kRgb});       // width x 24 = 2^31 - 9

  for (const Picture& p : cases) {
    SCOPED_TRACE(Describe(p));
    const ResourceBaseline baseline;
    DecodeJob job{};
    const std::vector<std::uint8_t> ihdr = Ihdr(p);
    const BitmapInfo info = BuildBitmapInfo(&job.infoHandle, ParsePictureHeader(ihdr.data()), kClassicHeader);
    ASSERT_NE(info.header, nullptr);
    EXPECT_EQ(info.header->biWidth, static_cast<std::int32_t>(p.width));
    EXPECT_EQ(info.header->biHeight, static_cast<std::int32_t>(p.height));
    FinishOutputBlocks(job, false);
    EXPECT_TRUE(baseline.Unchanged());
  }
}

// A 32-bit build keeps every size within signed 32 bits; a 64-bit one refuses only what its
// address space cannot hold.
constexpr bool kThirtyTwoBitLimits = sizeof(void*) == 4;

// Refused by the 32-bit build's limits; taken by the 64-bit build.
const Picture kBeyondThirtyTwoBits[] = {
    {100000, 100000, 16, test::kRgba},        // width x height does not fit
    {65536, 32768, 1, test::kGrey},           // width x height = 2^31
    {2147483641u, 1, 1, test::kGrey},         // bits + 7 passes 2^31 - 1
    {89478486, 1, 8, test::kRgb},             // width x 24 does not fit
    {536870912, 1, 4, test::kGrey},           // width x 4 = 2^31
    {65536, 32767, 8, test::kGrey},           // stride x (height + 1) = 2^31
    {4, 536870910, 8, test::kGrey},           // stride x (height + 1) + 64 passes 2^31 - 1
};

TEST_F(BitmapTest, SizesBeyondTheLimitsFailAndKeepNothing) {
  std::vector<Picture> cases = {
      {0, 1, 8, test::kGrey},                   // width 0
      {1, 0, 8, test::kGrey},                   // height 0
      {0x80000000u, 1, 8, test::kGrey},         // width with the top bit set: negative
      {1, 0xFFFFFFFFu, 8, test::kRgb},          // height -1
      {0x80000000u, 0x80000000u, 1, test::kGrey},
      {0x7FFFFFFF, 0x7FFFFFFF, 16, test::kRgba},  // stride x (height + 1) passes 2^63
  };
  if (kThirtyTwoBitLimits) cases.insert(cases.end(), std::begin(kBeyondThirtyTwoBits), std::end(kBeyondThirtyTwoBits));
  for (const Picture& p : cases) {
    SCOPED_TRACE(Describe(p));
    const ResourceBaseline baseline;
    platform::BlockHandle slot = 0x1234;
    const std::vector<std::uint8_t> ihdr = Ihdr(p);
    EXPECT_EQ(BuildBitmapInfo(&slot, ParsePictureHeader(ihdr.data()), kClassicHeader).header, nullptr);
    EXPECT_EQ(slot, 0u) << "the slot must not name a freed block";
    EXPECT_TRUE(baseline.Unchanged());
  }
}

// The 64-bit build's information block for the sizes the 32-bit build refuses: the drivers then
// ask for blocks that a 64-bit address space can hold.
TEST_F(BitmapTest, TheSixtyFourBitBuildTakesWhatThirtyTwoBitsCannotHold) {
  if (kThirtyTwoBitLimits) GTEST_SKIP() << "the 32-bit build refuses these (SizesBeyondTheLimitsFailAndKeepNothing)";
  for (const Picture& p : kBeyondThirtyTwoBits) {
    SCOPED_TRACE(Describe(p));
    const ResourceBaseline baseline;
    DecodeJob job{};
    const std::vector<std::uint8_t> ihdr = Ihdr(p);
    EXPECT_NE(BuildBitmapInfo(&job.infoHandle, ParsePictureHeader(ihdr.data()), kClassicHeader).header, nullptr);
    FinishOutputBlocks(job, false);
    EXPECT_TRUE(baseline.Unchanged());
  }
}

TEST_F(BitmapTest, FailedAllocationOrLockLeavesNothing) {
  const std::vector<std::uint8_t> ihdr = test::IhdrData(20, 20, 8, test::kPalette, 0);
  for (pt::Operation operation : {pt::Operation::kMovableAllocate, pt::Operation::kMovableLock}) {
    SCOPED_TRACE(static_cast<int>(operation));
    const ResourceBaseline baseline;
    pt::FailNth(operation, 1);
    platform::BlockHandle slot = 0x1234;
    EXPECT_EQ(BuildBitmapInfo(&slot, ParsePictureHeader(ihdr.data()), kClassicHeader).header, nullptr);
    EXPECT_EQ(slot, 0u);
    EXPECT_TRUE(baseline.Unchanged());
    pt::ResetCounters();
  }
}

// Through the exported entry points: the limits give code 4 and the host gets nothing; so does
// a picture whose pixel block cannot be had (80 GB, refused here as a host without the memory
// would refuse it).
TEST_F(BitmapTest, PicturesBeyondTheLimitsDecodeToNoMemory) {
  const Picture cases[] = {
      {0, 5, 8, test::kRgb},
      {5, 0, 8, test::kGrey},
      {0x80000000u, 5, 8, test::kPalette},
      {100000, 100000, 16, test::kRgba},
  };
  pt::LimitRequests(std::uint64_t{64} << 20);  // an eighth of 100000 x 100000 is 469 MB
  const std::vector<std::uint8_t> someData = test::Deflate(std::vector<std::uint8_t>(64, 0));
  for (const Picture& p : cases) {
    for (std::uint8_t interlace : {0, 1}) {
      test::PngBuilder builder(p.width, p.height, p.bitDepth, p.colourType, interlace);
      builder.SetImageData(someData).InsertBeforeImageData("PLTE", test::DefaultPalette(8));
      const std::vector<std::uint8_t> png = builder.Build();
      for (bool fromFile : {false, true}) {
        for (bool preview : {false, true}) {
          SCOPED_TRACE(Describe(p) + (interlace ? ", interlaced" : "") + (fromFile ? ", file" : ", memory") +
                       (preview ? ", preview" : ""));
          const ResourceBaseline baseline;
          const test::TavikDecode decode = test::DecodeWithTavik(png, fromFile, preview);
          EXPECT_EQ(decode.result, SPI_NO_MEMORY);
          EXPECT_EQ(decode.infoHandle, 0u);
          EXPECT_EQ(decode.bitsHandle, 0u);
          EXPECT_TRUE(baseline.Unchanged());
        }
      }
    }
  }
  pt::LimitRequests(0);
}

// ---- AllocPixelBlock -----------------------------------------------------------------------------

TEST_F(BitmapTest, PixelBlockIsLockedAtTheRequestedSize) {
  const ResourceBaseline baseline;
  platform::BlockHandle slot = 0;
  std::uint8_t* bits = AllocPixelBlock(&slot, 4133);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(platform::MovableSize(slot), 4133u);
  EXPECT_EQ(pt::LockedMovableBlocks(), 1u);
  std::memset(bits, 0x5A, 4133);  // the whole block is writable
  DecodeJob job{};
  job.bitsHandle = slot;
  FinishOutputBlocks(job, false);
  EXPECT_TRUE(baseline.Unchanged());
}

TEST_F(BitmapTest, PixelBlockFailuresLeaveNothing) {
  struct Case {
    const char* name;
    pt::Operation fail;
    std::uint32_t bytes;
  };
  const Case cases[] = {
      {"allocation fails", pt::Operation::kMovableAllocate, 100},
      {"lock fails", pt::Operation::kMovableLock, 100},
      {"a block of 0 bytes cannot be locked", pt::Operation::kCount, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ResourceBaseline baseline;
    if (c.fail != pt::Operation::kCount) pt::FailNth(c.fail, 1);
    platform::BlockHandle slot = 0x1234;
    EXPECT_EQ(AllocPixelBlock(&slot, c.bytes), nullptr);
    EXPECT_EQ(slot, 0u);
    EXPECT_TRUE(baseline.Unchanged());
    pt::ResetCounters();
  }
}

// ---- FinishOutputBlocks ---------------------------------------------------------------------------

TEST_F(BitmapTest, FinishingUnlocksOnSuccessAndFreesOnFailure) {
  const std::vector<std::uint8_t> ihdr = test::IhdrData(9, 9, 8, test::kGrey, 0);
  for (bool withPixels : {true, false}) {
    for (bool success : {true, false}) {
      SCOPED_TRACE(std::string(withPixels ? "both blocks" : "information block only") +
                   (success ? ", success" : ", failure"));
      const ResourceBaseline baseline;
      DecodeJob job{};
      ASSERT_NE(BuildBitmapInfo(&job.infoHandle, ParsePictureHeader(ihdr.data()), kClassicHeader).header, nullptr);
      if (withPixels) {
        ASSERT_NE(AllocPixelBlock(&job.bitsHandle, 128), nullptr);
      }
      const platform::BlockHandle info = job.infoHandle, bits = job.bitsHandle;

      FinishOutputBlocks(job, success);
      EXPECT_EQ(pt::LockedMovableBlocks(), 0u);
      if (success) {
        EXPECT_EQ(job.infoHandle, info);
        EXPECT_EQ(job.bitsHandle, bits);
        EXPECT_EQ(pt::OutstandingMovableBlocks(), withPixels ? 2u : 1u);
        platform::FreeMovable(info);  // the host's part
        platform::FreeMovable(bits);
      } else {
        EXPECT_EQ(job.infoHandle, 0u);
        EXPECT_EQ(job.bitsHandle, 0u);
      }
      EXPECT_TRUE(baseline.Unchanged());
    }
  }
}

// ---- BuildPalette ---------------------------------------------------------------------------------

constexpr std::uint8_t kUntouched = 0xEE;

using ColourTable = std::array<std::uint8_t, kColourTableEntries * 4>;

ColourTable UntouchedTable() {
  ColourTable table;
  table.fill(kUntouched);
  return table;
}

std::vector<std::uint8_t> PlteBytes(std::size_t count) {
  std::vector<std::uint8_t> plte(count);
  for (std::size_t i = 0; i < count; ++i) plte[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return plte;
}

PixelFormatCode Format(std::uint8_t colourType, std::uint8_t bitDepth) {
  return (PixelFormatCode{colourType} << 16) | bitDepth;
}

TEST_F(BitmapTest, PaletteEntriesComeFromPlte) {
  struct Case {
    std::size_t plteBytes;
    std::size_t entries;
  };
  const Case cases[] = {{7, 2}, {900, 256}, {2, 0}, {768, 256}, {3, 1}, {48, 16}};
  for (std::uint8_t type : {test::kPalette, test::kRgb, test::kRgba}) {
    for (const Case& c : cases) {
      SCOPED_TRACE("colour type " + std::to_string(type) + ", PLTE of " + std::to_string(c.plteBytes));
      const std::vector<std::uint8_t> plte = PlteBytes(c.plteBytes);
      ColourTable table = UntouchedTable();
      ASSERT_EQ(BuildPalette(table.data(), static_cast<std::uint32_t>(plte.size()), plte.data(),
                             Format(type, 8)),
                1);
      for (std::size_t i = 0; i < kColourTableEntries; ++i) {
        const std::uint8_t* entry = &table[i * 4];
        if (i < c.entries) {
          EXPECT_EQ(entry[0], plte[3 * i + 2]) << "blue of entry " << i;
          EXPECT_EQ(entry[1], plte[3 * i + 1]) << "green of entry " << i;
          EXPECT_EQ(entry[2], plte[3 * i]) << "red of entry " << i;
          EXPECT_EQ(entry[3], kUntouched) << "reserved byte of entry " << i << " is left as it was";
        } else {
          EXPECT_EQ(std::memcmp(entry, &UntouchedTable()[i * 4], 4), 0) << "entry " << i << " past the PLTE";
        }
      }
    }
  }
}

TEST_F(BitmapTest, ColourPicturesWithoutPlteFail) {
  for (const auto& [depth, type] : kFormats) {
    if (!(Format(type, depth) & kFormatColourBit)) continue;
    SCOPED_TRACE(Describe({0, 0, depth, type}));
    ColourTable table = UntouchedTable();
    EXPECT_EQ(BuildPalette(table.data(), 0, nullptr, Format(type, depth)), 0);
    EXPECT_EQ(table, UntouchedTable());
  }
}

// Grey level i of a depth-d ramp is i * 255 / (2^d - 1); 16-bit pictures share the 8-bit ramp.
// The entries past the ramp are not written: a 2-bit picture's 4-bit table keeps 12 more.
TEST_F(BitmapTest, GreyPicturesGetTheRampOfTheirDepth) {
  for (std::uint8_t type : {test::kGrey, test::kGreyAlpha}) {
    for (std::uint8_t depth : {1, 2, 4, 8, 16}) {
      if (type == test::kGreyAlpha && depth < 8) continue;
      for (bool withPlte : {false, true}) {
        SCOPED_TRACE(Describe({0, 0, depth, type}) + (withPlte ? ", PLTE ignored" : ""));
        const std::vector<std::uint8_t> plte = PlteBytes(30);
        ColourTable table = UntouchedTable();
        ASSERT_EQ(BuildPalette(table.data(), withPlte ? 30 : 0, withPlte ? plte.data() : nullptr,
                               Format(type, depth)),
                  1);
        const std::size_t levels = std::size_t{1} << (depth == 16 ? 8 : depth);
        for (std::size_t i = 0; i < kColourTableEntries; ++i) {
          const std::uint8_t* entry = &table[i * 4];
          if (i < levels) {
            const auto grey = static_cast<std::uint8_t>(i * 255 / (levels - 1));
            const std::array<std::uint8_t, 4> want{grey, grey, grey, 0};
            EXPECT_EQ(std::memcmp(entry, want.data(), 4), 0) << "entry " << i;
          } else {
            EXPECT_EQ(std::memcmp(entry, &UntouchedTable()[i * 4], 4), 0) << "entry " << i << " past the ramp";
          }
        }
      }
    }
  }
}

TEST_F(BitmapTest, GreyDepthWithoutARampFails) {
  for (std::uint8_t depth : {0, 3, 5, 7, 9, 12, 32}) {
    ColourTable table = UntouchedTable();
    EXPECT_EQ(BuildPalette(table.data(), 0, nullptr, Format(test::kGrey, depth)), 0) << int{depth};
  }
}

// ---- The libpng reference --------------------------------------------------------------------------
// The DIB of a picture computed straight from its samples: rows bottom-up, most significant byte
// of every 16-bit sample, alpha dropped, B, G, R, and 2-bit values as 4-bit values. libpng must
// give exactly this for every format, or comparisons with it would prove nothing.
std::vector<std::uint8_t> DibFromSamples(const test::RawImage& image, int bitCount, int stride) {
  std::vector<std::uint8_t> dib(static_cast<std::size_t>(stride) * image.height, 0);
  const int channels = test::ChannelsOf(image.colourType);
  const int sampleBytes = image.bitDepth == 16 ? 2 : 1;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::vector<std::uint8_t>& row = image.rows[y];
    std::uint8_t* out = &dib[(image.height - 1 - y) * static_cast<std::size_t>(stride)];
    for (std::uint32_t x = 0; x < image.width; ++x) {
      if (image.bitDepth < 8) {
        const std::uint32_t bit = x * image.bitDepth;
        const int value = (row[bit / 8] >> (8 - image.bitDepth - bit % 8)) & ((1 << image.bitDepth) - 1);
        if (bitCount == 1) out[x / 8] = static_cast<std::uint8_t>(out[x / 8] | value << (7 - x % 8));
        if (bitCount == 4) out[x / 2] = static_cast<std::uint8_t>(out[x / 2] | value << (x % 2 ? 0 : 4));
        continue;
      }
      const std::uint8_t* pixel = &row[x * static_cast<std::size_t>(channels * sampleBytes)];
      if (bitCount == 8) {
        out[x] = pixel[0];
      } else {
        for (int c = 0; c < 3; ++c) out[x * 3 + static_cast<std::size_t>(c)] = pixel[(2 - c) * sampleBytes];
      }
    }
  }
  return dib;
}

TEST_F(BitmapTest, ReferenceDecoderLaysOutEveryFormatAsTheDibRulesSay) {
  for (const auto& [depth, type] : kFormats) {
    for (bool interlaced : {false, true}) {
      for (std::uint32_t width : {1u, 5u, 19u}) {
        SCOPED_TRACE(Describe({width, 11, depth, type}) + (interlaced ? ", interlaced" : ""));
        const test::RawImage image = test::MakeRawImage(width, 11, depth, type, width * 31 + depth);
        const std::vector<std::uint8_t> png =
            test::PngBuilder(image, interlaced, test::FilterCycle({0, 1, 2, 3, 4, 5, 255})).Build();
        test::DibPicture dib;
        ASSERT_TRUE(test::DecodeWithLibpng(png, &dib));
        EXPECT_EQ(dib.bits, DibFromSamples(image, dib.bitCount, dib.stride));
      }
    }
  }
}

TEST_F(BitmapTest, ReferenceDecoderReducesByKeepingEveryNthPixel) {
  const test::RawImage image = test::MakeRawImage(21, 10, 8, test::kRgb, 5);
  const std::vector<std::uint8_t> png = test::PngBuilder(image, true).Build();
  test::DibPicture full, eighth;
  ASSERT_TRUE(test::DecodeWithLibpng(png, &full));
  ASSERT_TRUE(test::DecodeWithLibpng(png, &eighth, 3));
  ASSERT_EQ(eighth.width, 3);
  ASSERT_EQ(eighth.height, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      const std::uint8_t* want = &full.bits[static_cast<std::size_t>((9 - 8 * y) * full.stride + 8 * x * 3)];
      const std::uint8_t* got = &eighth.bits[static_cast<std::size_t>((1 - y) * eighth.stride + x * 3)];
      EXPECT_EQ(std::memcmp(want, got, 3), 0) << "pixel " << x << ", " << y;
    }
  }
}

}  // namespace
}  // namespace tavik
