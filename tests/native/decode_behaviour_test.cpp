// The decoding drivers' behaviour around the pixels: progress reports, aborts, reduced previews,
// damaged and truncated streams, CRC rules, and failure of every allocation, lock and read.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/posix/test_controls.h"
#include "plugin/settings.h"
#include "tests/support/decode_harness.h"
#include "tests/support/failure_sweep.h"
#include "tests/support/libpng_oracle.h"
#include "tests/support/png_builder.h"

namespace tavik::test {
namespace {

namespace controls = platform::testing;
using Progress = std::vector<std::pair<int, int>>;

// Starts from kDefaultSettings, so fields not named here keep their defaults, but all four named
// fields are overwritten on each call. Settings(2) therefore also pins CrcCheck 1, PreviewFlag 0
// and PreviewScale 256, whatever the defaults hold.
PluginSettings Settings(std::uint32_t useMmx = 0, std::uint32_t crcCheck = 1, std::uint32_t previewFlag = 0,
                        std::uint32_t previewScale = 256) {
  PluginSettings settings = kDefaultSettings;
  settings.UseMmx = useMmx;
  settings.CrcCheck = crcCheck;
  settings.PreviewFlag = previewFlag;
  settings.PreviewScale = previewScale;
  return settings;
}

// ---- Progress -----------------------------------------------------------------------------------

// The reports of a non-interlaced decode of `height` rows: value k after the first row r below
// the height with r >= floor(k * height / 128), then (T, T).
Progress ExpectedRowProgress(int height) {
  // Below 128 rows the scale is the height itself, so each row boundary gets its own value.
  const int total = std::min(height, 128);
  Progress expected{{0, total}};
  // k is the next value to report and moves by at most one per row. It stops at total - 1 inside
  // the loop: from 128 rows up, the threshold for k = 128 is the height itself, which no row
  // reaches.
  int k = 1;
  for (int row = 1; row < height; ++row) {
    // For height 1000 the first threshold is floor(7.8) = 7 and the second floor(15.6) = 15, so
    // rows 7 and 15 give values 1 and 2. The product is formed in 64 bits so that a large height
    // cannot overflow it.
    if (row >= static_cast<long long>(k) * height / 128) expected.emplace_back(k++, total);
  }
  // The closing report comes after the last row and not from the loop, so a picture of one row
  // still gets (0, 1) and (1, 1).
  expected.emplace_back(total, total);
  return expected;
}

// The reports of an interlaced decode at `level`: inside pass p the values after its end value
// m(p-1) up to m(p) - 1, the j-th after the first row r below the pass's rows with
// r >= floor(j * rows / 2^s); after the pass m(p) = 2^(s0 + p - 1).
Progress ExpectedPassProgress(std::uint32_t width, std::uint32_t height, int level) {
  // Each level halves the picture by leaving out two more Adam7 passes. The first shifts are
  // matched to that, so the last pass ends exactly on the total: 2^(1 + 7 - 1) = 128 for level 0,
  // and 2^(1 + 5 - 1) = 2^(3 + 3 - 1) = 2^(5 + 1 - 1) = 32 for the others.
  constexpr int kPasses[] = {7, 5, 3, 1};
  constexpr int kFirstShift[] = {1, 1, 3, 5};
  const int passes = kPasses[level];
  const int total = level == 0 ? 128 : 32;
  // Rows of each Adam7 pass (row start and step), and whether it has any columns.
  constexpr int kY0[] = {0, 0, 4, 0, 2, 0, 1}, kDy[] = {8, 8, 8, 4, 4, 2, 2};
  constexpr int kX0[] = {0, 4, 0, 2, 0, 1, 0};
  Progress expected{{0, total}};
  int passEnd = 0;
  for (int p = 1; p <= passes; ++p) {
    // 2^shift is the number of values the pass owns. Passes 1 and 2 own equally many and each
    // later one twice as many as the pass before: at level 0 the passes end at 2, 4, 8, 16 and so
    // on, owning 2, 2, 4 and 8 values.
    const int shift = kFirstShift[level] + std::max(0, p - 2);
    const int first = passEnd + 1;
    passEnd = 1 << (kFirstShift[level] + p - 1);
    // Ceiling division counts the rows from the pass's start row on. For height 10, pass 3 (start
    // 4, step 8) has (10 - 4 + 7) / 8 = 1 row. The comparison comes first because the subtraction
    // is unsigned and would wrap for a height below the start row.
    const long long rows = height > std::uint32_t(kY0[p - 1]) ? (height - kY0[p - 1] + kDy[p - 1] - 1) / kDy[p - 1] : 0;
    const bool hasColumns = width > std::uint32_t(kX0[p - 1]);
    // A pass lacking either rows or columns has no data to advance through, so it contributes its
    // end value alone.
    if (rows > 0 && hasColumns) {
      int value = first;
      // Stopping below passEnd reserves the end value for the report after the pass. With height
      // 300 at level 0, pass 1 has 38 rows and two values: row 19 gives 1, the loop ends, and 2
      // follows behind it.
      for (long long row = 1, j = 1; row < rows && value < passEnd; ++row) {
        if (row >= j * rows / (1LL << shift)) {
          expected.emplace_back(value++, total);
          ++j;
        }
      }
    }
    // Reported even when the rows were too few to reach the values before it, so the sequence may
    // jump but still arrives at each pass's end.
    expected.emplace_back(passEnd, total);
  }
  return expected;
}

// The heights straddle 128, where the rule changes from one report per row to fewer reports than
// rows. At 129 rows, rows 1 to 127 report and row 128 does not; the closing report follows. Both
// UseMmx values must give the same sequence, since the expectation does not depend on the setting.
TEST(DecodeProgress, RowsReportAtMost128StepsEvenlySpread) {
  for (const int height : {1, 2, 10, 127, 128, 129, 1000}) {
    const RawImage image = MakeRawImage(3, height, 8, kRgb, 1);
    for (const std::uint32_t useMmx : {0u, 2u}) {
      ScopedSettings settings(Settings(useMmx));
      const TavikDecode decode = DecodeWithTavik(MakePng(image), false, false);
      ASSERT_EQ(decode.result, 0);
      EXPECT_EQ(decode.progress, ExpectedRowProgress(height)) << "height " << height;
      EXPECT_TRUE(decode.userDataIntact);
    }
  }
}

// Spells the sequences out instead of calling ExpectedRowProgress, so an error shared by that
// helper and the decoder would show here.
TEST(DecodeProgress, ExamplesOfTheRowRule) {
  const auto progressOf = [](int height) {
    return DecodeWithTavik(MakePng(MakeRawImage(1, height, 8, kGrey, 2)), false, false).progress;
  };
  EXPECT_EQ(progressOf(1), (Progress{{0, 1}, {1, 1}}));
  Progress ten{{0, 10}};
  for (int k = 1; k <= 10; ++k) ten.emplace_back(k, 10);
  EXPECT_EQ(progressOf(10), ten);
  Progress thousand{{0, 128}};
  for (int k = 1; k <= 128; ++k) thousand.emplace_back(k, 128);
  EXPECT_EQ(progressOf(1000), thousand);
}

// Checks a sequence written out by hand first, then compares a table of sizes and levels with
// ExpectedPassProgress.
TEST(DecodeProgress, PassesReportInProportionToTheirPixels) {
  // 1 x 1: only pass 1 has data, every later pass still reports its end value.
  const TavikDecode single = DecodeWithTavik(MakePng(MakeRawImage(1, 1, 8, kRgb, 3), true), false, false);
  ASSERT_EQ(single.result, 0);
  EXPECT_EQ(single.progress,
            (Progress{{0, 128}, {2, 128}, {4, 128}, {8, 128}, {16, 128}, {32, 128}, {64, 128}, {128, 128}}));

  // The level is stated beside the flag that selects it, independently of ExpectedLevel: flag 2
  // gives level 1, flags 3 and 4 level 2, flags 5 and 6 level 3.
  struct Case {
    std::uint32_t width, height, previewFlag;
    int level;
  };
  const Case cases[] = {{1, 1, 0, 0},     {2, 1, 0, 0},     {8, 8, 0, 0},     {33, 17, 0, 0},
                        {300, 300, 0, 0}, {300, 300, 2, 1}, {300, 300, 3, 2}, {300, 300, 5, 3},
                        {9, 70, 2, 1},    {70, 9, 4, 2},    {17, 400, 6, 3}};
  for (const Case& c : cases) {
    // The expectation takes no depth, so packed 1-bit rows and whole-byte rows have to report
    // alike.
    for (const std::uint8_t depth : {1, 8}) {
      ScopedSettings settings(Settings(0, 1, c.previewFlag & 7));
      const std::vector<std::uint8_t> png = MakePng(MakeRawImage(c.width, c.height, depth, kGrey, 4), true);
      // Only a preview request brings the reduction into play; cases with flag 0 are decoded as
      // full pictures and expect the 128-step scale.
      const TavikDecode decode = DecodeWithTavik(png, false, /*preview=*/c.previewFlag != 0);
      ASSERT_EQ(decode.result, 0);
      EXPECT_EQ(decode.progress, ExpectedPassProgress(c.width, c.height, c.level))
          << c.width << "x" << c.height << " level " << c.level << " depth " << int{depth};
    }
  }
}

// The first report, (0, total), comes after the info block is allocated but before the pixel
// block. Stopping there must give result 1, no handles and exactly one movable allocation.
TEST(DecodeProgress, AbortAtTheFirstReportAllocatesNoPixelBlock) {
  for (const bool interlaced : {false, true}) {
    const std::vector<std::uint8_t> png = MakePng(MakeRawImage(20, 20, 8, kRgb, 5), interlaced);
    ResourceBaseline baseline;
    // Reset after the PNG is built and directly before the decode, so the count checked below
    // belongs to this decode.
    controls::ResetCounters();
    const TavikDecode decode = DecodeWithTavik(png, false, false, /*stopAtReport=*/1);
    EXPECT_EQ(decode.result, 1);
    EXPECT_EQ(decode.infoHandle, 0u);
    EXPECT_EQ(decode.bitsHandle, 0u);
    EXPECT_EQ(controls::CallCount(controls::Operation::kMovableAllocate), 1u);  // the info block only
    EXPECT_TRUE(baseline.Unchanged());
  }
}

TEST(DecodeProgress, AbortAtAnyLaterReportStopsTheDecode) {
  for (const bool interlaced : {false, true}) {
    for (const std::uint32_t useMmx : {0u, 2u}) {
      ScopedSettings settings(Settings(useMmx));
      const std::vector<std::uint8_t> png = MakePng(MakeRawImage(40, 40, 8, kRgba, 6), interlaced);
      // A complete run under the same settings supplies the number of reports. For the sequential
      // picture of 40 rows that is 41: the opening one, 39 between rows and the closing one.
      const std::size_t reports = DecodeWithTavik(png, false, false).progress.size();
      // The last report's answer is ignored; every earlier one stops the decode.
      for (std::size_t stopAt = 1; stopAt + 1 < reports; ++stopAt) {
        ResourceBaseline baseline;
        const TavikDecode decode = DecodeWithTavik(png, true, false, /*stopAtReport=*/stopAt + 1);
        EXPECT_EQ(decode.result, 1) << "stop at report " << stopAt;
        // The number of reports received equals the number of the stopping one, which proves that
        // the callback is not called again after it asked to stop.
        EXPECT_EQ(decode.progress.size(), stopAt + 1);
        EXPECT_TRUE(baseline.Unchanged());
      }
      // Asking to stop at the closing report comes too late: the bitmap is complete and the result
      // stays 0.
      EXPECT_EQ(DecodeWithTavik(png, false, false, /*stopAtReport=*/reports).result, 0);
    }
  }
}

// Without a callback there is no progress to compare, so the pixels are checked against libpng
// instead. Nine 4-bit pixels take four and a half bytes, which brings a partly used last byte into
// the full-width rows.
TEST(DecodeProgress, NoCallbackDecodesAsWell) {
  DecodeRequest request;
  request.nullCallback = true;
  for (const bool interlaced : {false, true}) {
    const std::vector<std::uint8_t> png = MakePng(MakeRawImage(9, 9, 4, kPalette, 7), interlaced);
    DibPicture expected;
    ASSERT_TRUE(DecodeWithLibpng(png, &expected));
    EXPECT_TRUE(SameDib(expected, DecodeWithTavik(png, request)));
  }
}

// ---- Previews -------------------------------------------------------------------------------------

// The reduction level the settings ask for, worked out from their documented meaning.
int ExpectedLevel(std::uint32_t previewFlag, std::uint32_t previewScale, std::uint32_t width, std::uint32_t height) {
  // A non-zero flag decides alone, without regard to scale or size. It indexes the table below
  // directly and so must lie in 0 to 7.
  if (previewFlag != 0) {
    constexpr int kLevelOfFlag[] = {0, 0, 1, 2, 2, 3, 3, 3};
    return kLevelOfFlag[previewFlag];
  }
  const std::uint32_t larger = std::max(width, height);
  // Goes from no reduction upwards and takes the first level whose larger side is strictly below
  // the scale. For 7 pixels and scale 4, level 1 leaves (7 + 1) >> 1 = 4, which is not below 4, so
  // level 2 with 2 pixels is chosen.
  for (int level = 0; level < 3; ++level) {
    // Level L keeps ceil(larger / 2^L) pixels on the larger side.
    if (((larger + (1u << level) - 1) >> level) < previewScale) return level;
  }
  // Reached when even level 2 is not small enough, and for scale 0 whatever the size, since no
  // unsigned value is below zero.
  return 3;
}

TEST(DecodePreview, ReducedPreviewIsThePictureSampledEvery2LColumnsAndRows) {
  struct Size {
    std::uint32_t width, height;
  };
  // The narrow sizes leave passes empty: 1 x 1 has data in pass 1 only, 64 x 3 has no rows for
  // pass 3 (start row 4), and 2 x 130 has no columns for passes 2 and 4 (start columns 4 and 2).
  const Size sizes[] = {{1, 1}, {7, 7}, {37, 29}, {64, 3}, {2, 130}};
  const std::uint8_t formats[][2] = {{kGrey, 1}, {kPalette, 2}, {kGrey, 4}, {kGrey, 8}, {kRgb, 8}, {kRgba, 16},
                                     {kGreyAlpha, 16}};
  for (const Size& size : sizes) {
    for (const auto& format : formats) {
      const std::vector<std::uint8_t> png =
          MakePng(MakeRawImage(size.width, size.height, format[1], format[0], 8), true);
      for (std::uint32_t flag = 0; flag < 8; ++flag) {
        // With flag 0 the scales reach from one that no size is below (0) to one that all these
        // sizes are below (100000), so both ends of the automatic choice are covered.
        for (const std::uint32_t scale : {0u, 4u, 20u, 256u, 100000u}) {
          if (flag != 0 && scale != 256) continue;  // a fixed reduction ignores the scale
          for (const std::uint32_t useMmx : {0u, 1u, 2u, 3u}) {
            ScopedSettings settings(Settings(useMmx, 1, flag, scale));
            const int level = ExpectedLevel(flag, scale, size.width, size.height);
            DibPicture reduced, full;
            ASSERT_TRUE(DecodeWithLibpng(png, &reduced, level));
            // The same settings are also applied to a full decode from a file, which must ignore
            // the preview fields and return level 0.
            ASSERT_TRUE(DecodeWithLibpng(png, &full, 0));
            const std::string what = std::to_string(size.width) + "x" + std::to_string(size.height) + " type " +
                                     std::to_string(format[0]) + " depth " + std::to_string(format[1]) +
                                     " flag " + std::to_string(flag) + " scale " + std::to_string(scale) +
                                     " UseMmx " + std::to_string(useMmx);
            EXPECT_TRUE(SameDib(reduced, DecodeWithTavik(png, false, true))) << what;
            EXPECT_TRUE(SameDib(full, DecodeWithTavik(png, true, false))) << what << " (GetPicture)";
          }
        }
      }
    }
  }
}

// Fixes the automatic choice with literal numbers. For a larger side of 1000, scale 256 rejects
// 1000 and 500 and accepts 250; scale 1001 accepts 1000 at once; scale 0 falls through to 125.
TEST(DecodePreview, SizesOfTheAutomaticReduction) {
  const std::vector<std::uint8_t> png = MakePng(MakeRawImage(1000, 600, 8, kRgb, 9), true);
  struct Case {
    std::uint32_t scale;
    int width, height, total;
  };
  for (const Case& c : {Case{256, 250, 150, 32}, Case{1001, 1000, 600, 128}, Case{0, 125, 75, 32}}) {
    ScopedSettings settings(Settings(0, 1, 0, c.scale));
    const TavikDecode decode = DecodeWithTavik(png, false, true);
    ASSERT_EQ(decode.result, 0);
    DibPicture expected;
    ASSERT_TRUE(DecodeWithLibpng(png, &expected, ExpectedLevel(0, c.scale, 1000, 600)));
    // Testing the libpng picture against the literal size also checks ExpectedLevel, which chose
    // its level.
    EXPECT_EQ(expected.width, c.width);
    EXPECT_EQ(expected.height, c.height);
    EXPECT_TRUE(SameDib(expected, decode));
    // The total shows which scale was used: 128 at level 0, 32 once passes are left out.
    EXPECT_EQ(decode.progress.back(), std::make_pair(c.total, c.total));
  }
}

TEST(DecodePreview, NonInterlacedPreviewIsTheFullPicture) {
  const std::vector<std::uint8_t> png = MakePng(MakeRawImage(600, 40, 8, kRgb, 10));
  DibPicture expected;
  ASSERT_TRUE(DecodeWithLibpng(png, &expected));
  // Both settings ask for the strongest reduction, flag 0 through scale 0 and flag 5 directly, yet
  // without Adam7 passes there is nothing to leave out and the full picture is expected.
  for (const std::uint32_t flag : {0u, 5u}) {
    ScopedSettings settings(Settings(0, 1, flag, 0));
    EXPECT_TRUE(SameDib(expected, DecodeWithTavik(png, false, true)));
  }
}

// The image data of `image` deflated so that it ends after the first `passes` passes.
std::vector<std::uint8_t> PngEndingAfterPass(const RawImage& image, int passes) {
  // The whole picture is filtered first and the tail cut off afterwards. This works because the
  // passes lie one after the other in the data, so the kept ones form a prefix.
  const std::vector<std::uint8_t> filtered = FilterImageData(image, true, FilterCycle({0, 1, 2, 3, 4}));
  // Bytes of the passes that are cut off: rows x (row bytes + 1) of each.
  constexpr int kX0[] = {0, 4, 0, 2, 0, 1, 0}, kDx[] = {8, 8, 4, 4, 2, 2, 1};
  constexpr int kY0[] = {0, 0, 4, 0, 2, 0, 1}, kDy[] = {8, 8, 8, 4, 4, 2, 2};
  std::size_t cut = 0;
  // p counts from zero, so starting at `passes` adds up the passes after the last one kept. For 30
  // x 22 at 8-bit grey and five passes kept, pass 6 has 11 rows of 16 bytes and pass 7 has 11 rows
  // of 31, which cuts 176 + 341 = 517 bytes.
  for (int p = passes; p < 7; ++p) {
    const std::uint32_t columns = image.width > std::uint32_t(kX0[p]) ? (image.width - kX0[p] + kDx[p] - 1) / kDx[p] : 0;
    const std::uint32_t rows = image.height > std::uint32_t(kY0[p]) ? (image.height - kY0[p] + kDy[p] - 1) / kDy[p] : 0;
    // An empty pass has no bytes at all, not even filter-type bytes. Without the test, a pass with
    // rows but no columns would add one byte per row and the cut would reach into data that must
    // stay.
    if (columns != 0 && rows != 0) cut += rows * (RowBytes(columns, image.bitDepth, image.colourType) + 1);
  }
  const std::vector<std::uint8_t> kept(filtered.begin(), filtered.end() - static_cast<std::ptrdiff_t>(cut));
  // The header keeps the full size and the interlace method, so a full decode still expects all
  // seven passes.
  PngBuilder builder(image.width, image.height, image.bitDepth, image.colourType, 1);
  return builder.SetImageData(Deflate(kept)).Build();
}

TEST(DecodePreview, StreamEndingAfterPassFiveStillGivesTheHalfPreview) {
  for (const std::uint8_t depth : {2, 8}) {
    const RawImage image = MakeRawImage(30, 22, depth, kGrey, 11);
    const std::vector<std::uint8_t> cut = PngEndingAfterPass(image, 5);
    // Flag 2 selects level 1, which needs passes 1 to 5 and no more: exactly what the cut stream
    // holds.
    ScopedSettings settings(Settings(0, 1, 2));
    // The full picture misses passes 6 and 7 and fails with 3, although the preview below succeeds
    // from the same bytes.
    EXPECT_EQ(DecodeWithTavik(cut, false, false).result, 3);
    DibPicture expected;
    // The reference comes from the complete PNG, so the cut must leave no trace in the preview.
    ASSERT_TRUE(DecodeWithLibpng(MakePng(image, true), &expected, 1));
    EXPECT_TRUE(SameDib(expected, DecodeWithTavik(cut, true, true)));
  }
}

// ---- Damaged and unusual streams ------------------------------------------------------------------

// A zlib stream of the first `intact` bytes, flushed to a byte boundary and followed by a block
// header of the reserved type 3, which inflate rejects as damaged data.
std::vector<std::uint8_t> DeflateThenDamage(const std::vector<std::uint8_t>& data, std::size_t intact) {
  // Value initialisation leaves the allocator fields null, which makes zlib use its own allocation
  // functions.
  z_stream stream{};
  deflateInit(&stream, 6);
  // The extra 64 bytes beyond the bound leave room for the flush marker, so a single deflate call
  // can put out everything.
  std::vector<std::uint8_t> out(compressBound(static_cast<uLong>(intact)) + 64);
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(intact);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  // A full flush writes out all pending input and ends on a byte boundary without a final block.
  // The next byte is therefore read as a new block header; finishing the stream here would end it
  // before the damage.
  deflate(&stream, Z_FULL_FLUSH);
  out.resize(out.size() - stream.avail_out);
  deflateEnd(&stream);
  // The low three bits of 0xFF are the final-block flag and the two type bits, all set, which
  // makes the reserved type.
  out.insert(out.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  return out;
}

// Bytes that inflate rejects give result 8, whereas data that merely ends early gives 3 (see
// ShortAndLongStreams). Both hold for memory and file input.
TEST(DecodeDamage, DamagedDeflateDataIsAnInternalErrorNotBrokenData) {
  for (const bool interlaced : {false, true}) {
    const RawImage image = MakeRawImage(16, 16, 8, kRgb, 12);
    const std::vector<std::uint8_t> data = FilterImageData(image, interlaced, FilterAll(1));
    // For the interlaced picture the damage lies inside pass 7 (its 8 rows of 49 bytes).
    const std::size_t intact = interlaced ? data.size() - 8 * 49 + 20 : data.size() / 2;
    PngBuilder builder(16, 16, 8, kRgb, interlaced ? 1 : 0);
    const std::vector<std::uint8_t> png = builder.SetImageData(DeflateThenDamage(data, intact)).Build();
    for (const std::uint32_t useMmx : {0u, 2u}) {
      ScopedSettings settings(Settings(useMmx));
      ResourceBaseline baseline;
      EXPECT_EQ(DecodeWithTavik(png, false, false).result, 8);
      EXPECT_EQ(DecodeWithTavik(png, true, false).result, 8);
      EXPECT_TRUE(baseline.Unchanged());
    }
  }
}

TEST(DecodeDamage, ShortAndLongStreams) {
  for (const bool interlaced : {false, true}) {
    const RawImage image = MakeRawImage(12, 10, 8, kGreyAlpha, 13);
    RawImage shorter = image, longer = image;
    // Rows and height change together, so FilterImageData sees a consistent picture. In the
    // interlaced form the missing row 9 costs pass 7 its last row and leaves the other passes as
    // they were.
    shorter.rows.pop_back();
    shorter.height -= 1;
    longer.rows.push_back(image.rows.front());
    longer.rows.push_back(image.rows.back());
    longer.height += 2;
    // Combines the header of `image` with the data of another height, so the size announced and
    // the data present disagree.
    const auto withHeaderOf = [&](const RawImage& content) {
      PngBuilder builder(image.width, image.height, image.bitDepth, image.colourType, interlaced ? 1 : 0);
      return builder.SetImageData(Deflate(FilterImageData(content, interlaced, FilterCycle({0, 1, 2, 3, 4}))))
          .Build();
    };
    for (const std::uint32_t useMmx : {0u, 2u}) {
      ScopedSettings settings(Settings(useMmx));
      EXPECT_EQ(DecodeWithTavik(withHeaderOf(shorter), false, false).result, 3);
      // Only sequential data can carry surplus rows at its end. Interlaced, height 12 instead of
      // 10 gives pass 5 a third row, which shifts all bytes of the passes behind it and so yields
      // a different picture.
      if (!interlaced) {
        // Rows beyond the height are never inflated.
        DibPicture expected;
        ASSERT_TRUE(DecodeWithLibpng(MakePng(image), &expected));
        EXPECT_TRUE(SameDib(expected, DecodeWithTavik(withHeaderOf(longer), false, false)));
      }
    }
  }
}

TEST(DecodeDamage, ChunkSequenceFailures) {
  const RawImage image = MakeRawImage(20, 20, 8, kRgb, 14);
  PngBuilder base(image);
  // The split has to leave at least two IDAT chunks, because a case below inserts text in front of
  // the second one.
  base.SplitImageData({300});
  struct Case {
    std::string what;
    std::vector<std::uint8_t> png;
    std::int32_t result;
  };
  // Each case edits its own copy of `base`, so the cases do not affect one another and the indices
  // taken from `base` stay valid.
  std::vector<Case> cases;
  // (With a text chunk, so that the memory image is long enough to be looked at.)
  cases.push_back({"no IDAT", PngBuilder(base).Remove("IDAT").InsertBeforeImageData("tEXt", std::vector<std::uint8_t>(40, 'x')).Build(), 3});
  cases.push_back({"text between IDATs",
                   PngBuilder(base).Insert(base.IdatIndices()[1], "tEXt", {'a', 0, 'b'}).Build(), 3});
  cases.push_back({"IEND before IDAT", PngBuilder(base).Insert(base.Find("IDAT"), "IEND", {}).Build(), 3});
  cases.push_back({"unknown critical chunk", PngBuilder(base).InsertBeforeImageData("CRIT", {1}).Build(), 3});
  cases.push_back({"unknown ancillary chunk", PngBuilder(base).InsertBeforeImageData("anCL", {1, 2}).Build(), 0});
  cases.push_back({"text after IDAT", PngBuilder(base).InsertAfterImageData("tEXt", {'k', 0, 'v'}).Build(), 0});
  cases.push_back({"empty IDATs", PngBuilder(base).SplitImageData({0, 1, 0, 7, 0}).Build(), 0});
  cases.push_back({"one-byte IDATs", PngBuilder(base).SplitImageDataEvery(1).Build(), 0});
  // Compare with the next case: with nothing behind the last IDAT the decode fails, but eight
  // further bytes, the size of a chunk's length and type, are enough even though they form no real
  // chunk.
  cases.push_back({"ends right after the last IDAT", PngBuilder(base).OmitIend().Build(), 3});
  cases.push_back({"8 bytes after the last IDAT",
                   PngBuilder(base).OmitIend().AppendJunk({1, 2, 3, 4, 5, 6, 7, 8}).Build(), 0});
  for (const Case& c : cases) {
    for (const bool fromFile : {false, true}) {
      // These outcomes come from the order and presence of chunks, so they must be the same with
      // CRC checking off and on.
      for (const std::uint32_t crcCheck : {0u, 1u}) {
        ScopedSettings settings(Settings(0, crcCheck));
        ResourceBaseline baseline;
        const TavikDecode decode = DecodeWithTavik(c.png, fromFile, false);
        EXPECT_EQ(decode.result, c.result) << c.what << (fromFile ? ", file" : ", memory") << ", CrcCheck " << crcCheck;
        EXPECT_TRUE(baseline.Unchanged()) << c.what;
      }
    }
  }
}

TEST(DecodeDamage, CrcRulesForPicturesAndPreviews) {
  const RawImage image = MakeRawImage(20, 20, 8, kRgb, 15);
  PngBuilder base(image);
  base.SplitImageData({200});
  const std::vector<std::uint8_t> badIdat = PngBuilder(base).CorruptCrc(base.IdatIndices()[1]).Build();
  // Kept as a named builder because the index for CorruptCrc must be looked up in the sequence
  // that already contains the text chunk.
  PngBuilder withText(base);
  withText.InsertBeforeImageData("tEXt", {'k', 0, 'v'});
  const std::vector<std::uint8_t> badTextBefore = PngBuilder(withText).CorruptCrc(withText.Find("tEXt")).Build();
  PngBuilder textAfter(base);
  textAfter.InsertAfterImageData("tEXt", {'k', 0, 'v'});
  const std::vector<std::uint8_t> badTextAfter = PngBuilder(textAfter).CorruptCrc(textAfter.Find("tEXt")).Build();

  // CrcCheck -> (picture verifies, preview verifies).
  const bool verifies[4][2] = {{false, false}, {true, true}, {false, false}, {true, false}};
  for (std::uint32_t crcCheck = 0; crcCheck < 4; ++crcCheck) {
    for (const bool fromFile : {false, true}) {
      for (const bool preview : {false, true}) {
        ScopedSettings settings(Settings(0, crcCheck));
        // `preview` picks the column: 0 for a picture, 1 for a preview. With CrcCheck 3 a picture
        // therefore fails with 3 while the preview of the same bytes succeeds; with 1 both fail,
        // with 0 and 2 neither does.
        const int expected = verifies[crcCheck][preview] ? 3 : 0;
        const std::string what = "CrcCheck " + std::to_string(crcCheck) + (preview ? " preview" : " picture") +
                                 (fromFile ? " file" : " memory");
        EXPECT_EQ(DecodeWithTavik(badIdat, fromFile, preview).result, expected) << what << ", IDAT";
        EXPECT_EQ(DecodeWithTavik(badTextBefore, fromFile, preview).result, expected) << what << ", text before";
        // Expected to succeed in all modes: a bad CRC behind the image data does not affect the
        // result.
        EXPECT_EQ(DecodeWithTavik(badTextAfter, fromFile, preview).result, 0) << what << ", text after";
      }
    }
  }
}

TEST(DecodeDamage, TruncationAtEveryOffsetFailsCleanly) {
  for (const bool interlaced : {false, true}) {
    const std::vector<std::uint8_t> png = MakePng(MakeRawImage(6, 5, 8, kRgba, 16), interlaced);
    // The last 12 bytes are the IEND chunk (length, type and CRC). The longest cut, size - 13,
    // therefore still lacks the final byte of the last IDAT's CRC, so every length tried leaves
    // the image data incomplete.
    for (std::size_t length = 1; length + 12 < png.size(); ++length) {
      const std::vector<std::uint8_t> cut(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(length));
      for (const bool fromFile : {false, true}) {
        // Taken anew for each decode, so a leak is tied to one length and one kind of input.
        ResourceBaseline baseline;
        const TavikDecode decode = DecodeWithTavik(cut, fromFile, false);
        // Too short for the head (2 in memory, 6 from a file), or the image data is missing.
        EXPECT_NE(decode.result, 0) << "length " << length;
        EXPECT_TRUE(decode.result == 2 || decode.result == 3 || decode.result == 6) << decode.result;
        EXPECT_EQ(decode.infoHandle, 0u);
        EXPECT_EQ(decode.bitsHandle, 0u);
        EXPECT_TRUE(baseline.Unchanged());
      }
    }
  }
}

// ---- Failure of every allocation, lock, open, seek and read ---------------------------------------

// Sequential and interlaced pictures, both driver forms, memory and file input, both inflate
// paths: every failing call gives the code of its kind (or, with the whole-stream path first,
// where that path gives way to the streaming one, the clean bitmap) and leaves nothing.
TEST(DecodeFailures, EveryFailedOperationGivesItsCodeAndLeavesNothing) {
  using controls::Operation;
  struct Picture {
    std::string what;
    std::vector<std::uint8_t> png;
  };
  const std::vector<Picture> pictures = {
      {"rgb", MakePng(MakeRawImage(40, 30, 8, kRgb, 17))},
      {"2-bit", MakePng(MakeRawImage(40, 30, 2, kGrey, 18))},
      {"interlaced rgba", MakePng(MakeRawImage(40, 30, 16, kRgba, 19), true)},
      {"interlaced 1-bit", MakePng(MakeRawImage(40, 30, 1, kPalette, 20), true)},
  };
  for (const InflatePath inflatePath : kBothInflatePaths) {
    for (const Picture& picture : pictures) {
      for (const std::uint32_t useMmx : {0u, 2u}) {
        // The inflate path is laid over the settings built here, so each combination of path,
        // picture, UseMmx and input source gets a sweep of its own.
        ScopedSettings settings(WithInflatePath(Settings(useMmx), inflatePath));
        for (const bool fromFile : {false, true}) {
          SCOPED_TRACE(picture.what + ", UseMmx " + std::to_string(useMmx) + ", " + NameOf(inflatePath) +
                       (fromFile ? ", file" : ", memory"));
          DecodeRequest request;
          request.fromFile = fromFile;
          // A non-zero offset puts the picture away from the start of the file, so a driver that
          // read from byte 0 would not find it.
          request.fileOffset = fromFile ? 5 : 0;
          // The returned decode also carries the number of calls per kind of operation, which the
          // checks below use to show that the sweep had something to fail.
          const TavikDecode clean = SweepDecode(picture.png, request);
          // Every kind of call is made, and so failed: the heap's and the blocks' always, the
          // file's for file input alone.
          const auto calls = [&clean](Operation operation) { return clean.calls[static_cast<std::size_t>(operation)]; };
          for (const Operation operation : {Operation::kHeapAllocate, Operation::kMovableAllocate, Operation::kMovableLock}) {
            EXPECT_GT(calls(operation), 0u) << NameOf(operation);
          }
          for (const Operation operation : {Operation::kFileOpen, Operation::kFileSeek, Operation::kFileRead}) {
            // Comparing with fromFile tests both directions: file input must open, seek and read,
            // and memory input must do none of these.
            EXPECT_EQ(calls(operation) > 0, fromFile) << NameOf(operation);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tavik::test
