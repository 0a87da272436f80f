// The sequential row routines against the PNG filter rules written out plainly
// (tests/support/row_reference) and against libpng. Every row is run in buffers laid out as the
// drivers lay them out (data on an 8-byte boundary, the prior row being the routine's own
// previous output, the 2-bit saved rows), each allocated to exactly the bytes the routine may
// touch, so that AddressSanitizer stops at the first byte read or written beyond its contract.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "rows/rows.h"
#include "tests/support/exact_block.h"
#include "tests/support/libpng_oracle.h"
#include "tests/support/png_builder.h"
#include "tests/support/random_rows.h"
#include "tests/support/row_reference.h"

namespace tavik {
namespace {

using test::ExactBlock;
using test::kGrey;
using test::kGreyAlpha;
using test::kPalette;
using test::kRgb;
using test::kRgba;

using test::FilteredRows;
using test::RandomRows;

using Bytes = std::vector<std::uint8_t>;

// How a caller lays out the row and the prior row.
enum class Layout {
  kBitmapPrior,  // one row buffer, data on an 8-byte boundary; the prior row is the previous DIB row
  kUnaligned,    // the same with the filter-type byte first in its block: data on an odd address
  kPaired,       // two zero-filled row blocks used in turn, each the other's prior row
};

struct PngFormat {
  const char* label;
  std::uint8_t bitDepth;
  std::uint8_t colourType;
};
constexpr PngFormat kGrey1{"Grey1", 1, kGrey}, kGrey2{"Grey2", 2, kGrey}, kGrey4{"Grey4", 4, kGrey},
    kGrey8{"Grey8", 8, kGrey}, kPalette1{"Palette1", 1, kPalette}, kPalette2{"Palette2", 2, kPalette},
    kPalette4{"Palette4", 4, kPalette}, kPalette8{"Palette8", 8, kPalette}, kGrey16{"Grey16", 16, kGrey},
    kGreyAlpha8{"GreyAlpha8", 8, kGreyAlpha}, kGreyAlpha16{"GreyAlpha16", 16, kGreyAlpha},
    kRgb8{"Rgb8", 8, kRgb}, kRgb16{"Rgb16", 16, kRgb}, kRgba8{"Rgba8", 8, kRgba}, kRgba16{"Rgba16", 16, kRgba};

struct RoutineCase {
  std::string name;
  RowRoutine routine;
  Layout layout;
  PngFormat format;
};
void PrintTo(const RoutineCase& rc, std::ostream* os) { *os << rc.name; }

// The routine of each driver form for some formats.
struct RoutineFamily {
  const char* bitmapPriorName;
  RowRoutine bitmapPrior;
  const char* pairedName;
  RowRoutine paired;
  std::vector<PngFormat> formats;
};

const std::vector<RoutineFamily>& Families() {
  static const std::vector<RoutineFamily> families = {
      {"UnfilterByteRow", UnfilterByteRow, "UnfilterByteRowPaired", UnfilterByteRowPaired,
       {kGrey1, kGrey4, kGrey8, kPalette1, kPalette4, kPalette8}},
      {"TwoBitRow", TwoBitRow, "TwoBitRowPaired", TwoBitRowPaired, {kGrey2, kPalette2}},
      {"GreyTwoByteRow", GreyTwoByteRow, "GreyTwoByteRow", GreyTwoByteRow, {kGrey16, kGreyAlpha8}},
      {"GreyFourByteRow", GreyFourByteRow, "GreyFourByteRow", GreyFourByteRow, {kGreyAlpha16}},
      {"PickGreyRow2", PickGreyRow<2>, "PickGreyRow2", PickGreyRow<2>, {kGrey16, kGreyAlpha8}},
      {"PickGreyRow4", PickGreyRow<4>, "PickGreyRow4", PickGreyRow<4>, {kGreyAlpha16}},
      {"RgbRow", RgbRow, "RgbRowPaired", RgbRowPaired, {kRgb8}},
      {"Rgb16Row", Rgb16Row, "Rgb16Row", Rgb16Row, {kRgb16}},
      {"Rgba8Row", Rgba8Row, "Rgba8Row", Rgba8Row, {kRgba8}},
      {"Rgba16Row", Rgba16Row, "Rgba16Row", Rgba16Row, {kRgba16}},
      {"WideColourRow62", WideColourRow<6, 2>, "WideColourRow62", WideColourRow<6, 2>, {kRgb16}},
      {"WideColourRow41", WideColourRow<4, 1>, "WideColourRow41", WideColourRow<4, 1>, {kRgba8}},
      {"WideColourRow82", WideColourRow<8, 2>, "WideColourRow82", WideColourRow<8, 2>, {kRgba16}},
  };
  return families;
}

std::vector<RoutineCase> AllCases() {
  std::vector<RoutineCase> cases;
  for (const RoutineFamily& family : Families()) {
    for (const PngFormat& format : family.formats) {
      const std::string bitmapPrior = std::string(family.bitmapPriorName) + "_" + format.label;
      cases.push_back({bitmapPrior + "_BitmapPrior", family.bitmapPrior, Layout::kBitmapPrior, format});
      cases.push_back({bitmapPrior + "_Unaligned", family.bitmapPrior, Layout::kUnaligned, format});
      cases.push_back({std::string(family.pairedName) + "_" + format.label + "_Paired", family.paired,
                       Layout::kPaired, format});
    }
  }
  return cases;
}

std::size_t DataBytes(const PngFormat& format, std::uint32_t width) {
  return test::RowBytes(width, format.bitDepth, format.colourType);
}

// The bytes a routine leaves at row + 1: the DIB row, and for 2-bit rows every widened field.
std::size_t OutputBytes(const PngFormat& format, std::uint32_t width) {
  const Bytes zeros(DataBytes(format, width), 0);
  return test::ConvertRowToDib(zeros, width, format.bitDepth, format.colourType).size();
}

// A row buffer: `lead` bytes before the filter-type byte (7 puts the data on an 8-byte
// boundary, the blocks being 16-byte aligned), then exactly the bytes the routine may touch.
class RowBlock {
 public:
  static constexpr std::uint8_t kLeadFill = 0x5C;
  RowBlock(std::size_t lead, std::size_t fromFilterByte, std::uint8_t fill)
      : block_(lead + fromFilterByte, fill), lead_(lead) {
    std::memset(block_.data(), kLeadFill, lead);
  }
  std::uint8_t* filterByte() { return block_.data() + lead_; }
  bool LeadUntouched() {
    for (std::size_t i = 0; i < lead_; ++i) {
      if (block_.data()[i] != kLeadFill) return false;
    }
    return true;
  }
  Bytes Contents() const { return block_.Contents(); }

 private:
  ExactBlock block_;
  std::size_t lead_;
};

constexpr std::size_t kAligningLead = 7;

// Runs the routine over the rows as the case's driver would, and returns what it left at
// row + 1 for each row (OutputBytes). Fails the test when the routine changes the filter-type
// byte, a byte before it, the prior row, or (rows that shrink) the source bytes past the DIB row.
std::vector<Bytes> RunRoutine(const RoutineCase& rc, std::uint32_t width, const FilteredRows& rows) {
  const auto n = static_cast<std::ptrdiff_t>(rows.front().size() - 1);
  const std::size_t outputBytes = OutputBytes(rc.format, width);
  const bool twoBit = rc.format.bitDepth == 2;
  const bool paired = rc.layout == Layout::kPaired;
  const auto fromFilterByte = static_cast<std::size_t>(twoBit ? TwoBitRowBufferBytes(n) : 1 + n);
  const std::size_t lead = rc.layout == Layout::kUnaligned ? 0 : kAligningLead;
  // The 2-bit buffers and the paired blocks start zero-filled; the one row buffer of the other
  // formats is not cleared.
  const std::uint8_t fill = (twoBit || paired) ? 0 : 0xA5;
  std::vector<std::unique_ptr<RowBlock>> blocks;
  for (int b = 0; b < (paired ? 2 : 1); ++b) blocks.push_back(std::make_unique<RowBlock>(lead, fromFilterByte, fill));
  if (lead == kAligningLead) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks[0]->filterByte() + 1) % 8, 0u) << "data not aligned";
  }
  // The bitmap-prior form's prior row: the previous DIB row, exactly the bytes the routine may
  // read of it (none for 2-bit rows, which unfilter against their saved row).
  const std::size_t priorBytes = twoBit ? 0 : outputBytes;
  auto bitmapPrior = std::make_unique<ExactBlock>(priorBytes, 0);

  std::vector<Bytes> outputs;
  for (std::size_t y = 0; y < rows.size(); ++y) {
    RowBlock& current = *blocks[y % blocks.size()];
    std::uint8_t* row = current.filterByte();
    std::memcpy(row, rows[y].data(), rows[y].size());
    RowBlock* other = paired ? blocks[(y + 1) % 2].get() : nullptr;
    const std::uint8_t* prior = paired ? other->filterByte() : bitmapPrior->data() - 1;
    const Bytes priorBefore = paired ? other->Contents() : bitmapPrior->Contents();

    rc.routine(row, prior, row + 1 + n);

    EXPECT_EQ(priorBefore, paired ? other->Contents() : bitmapPrior->Contents())
        << "row " << y << ": the prior row was written";
    EXPECT_EQ(row[0], rows[y][0]) << "row " << y << ": the filter-type byte was written";
    for (const auto& block : blocks) {
      EXPECT_TRUE(block->LeadUntouched()) << "row " << y << ": a byte before the filter-type byte was written";
    }
    if (!twoBit) {
      const auto kept = static_cast<std::ptrdiff_t>(outputBytes);
      EXPECT_EQ(Bytes(row + 1 + kept, row + 1 + n), Bytes(rows[y].begin() + 1 + kept, rows[y].end()))
          << "row " << y << ": source bytes past the DIB row were written";
    }
    outputs.emplace_back(row + 1, row + 1 + outputBytes);
    if (!paired) {
      bitmapPrior = std::make_unique<ExactBlock>(priorBytes, 0);
      std::memcpy(bitmapPrior->data(), row + 1, priorBytes);
    }
  }
  return outputs;
}

// What the routine must leave, by the textbook rules.
std::vector<Bytes> ReferenceOutputs(const PngFormat& format, std::uint32_t width, const FilteredRows& rows) {
  const int d = test::PixelDistance(format.bitDepth, format.colourType);
  Bytes previous(rows.front().size() - 1, 0);
  std::vector<Bytes> outputs;
  for (const Bytes& row : rows) {
    const Bytes unfiltered = test::UnfilterRow(row[0], std::span(row).subspan(1), previous, d);
    outputs.push_back(test::ConvertRowToDib(unfiltered, width, format.bitDepth, format.colourType));
    previous = unfiltered;
  }
  return outputs;
}

::testing::AssertionResult SameRows(const std::vector<Bytes>& expected, const std::vector<Bytes>& actual) {
  if (expected.size() != actual.size()) return ::testing::AssertionFailure() << "row counts differ";
  for (std::size_t y = 0; y < expected.size(); ++y) {
    if (expected[y].size() != actual[y].size()) {
      return ::testing::AssertionFailure() << "row " << y << ": " << actual[y].size() << " bytes, expected "
                                           << expected[y].size();
    }
    for (std::size_t i = 0; i < expected[y].size(); ++i) {
      if (expected[y][i] != actual[y][i]) {
        return ::testing::AssertionFailure() << "row " << y << " byte " << i << ": " << int{actual[y][i]}
                                             << ", expected " << int{expected[y][i]};
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// 1 to 17 covers every remainder of the unrolled steps of 4 pixels and 8 bytes; the large odd
// widths run the steps many times over.
std::vector<std::uint32_t> TestWidths() {
  std::vector<std::uint32_t> widths;
  for (std::uint32_t w = 1; w <= 17; ++w) widths.push_back(w);
  for (const std::uint32_t w : {255u, 1001u, 3001u}) widths.push_back(w);
  return widths;
}

// The five filter types and two of the bytes above 4, which are taken as Paeth.
const Bytes kFilterTypes = {0, 1, 2, 3, 4, 5, 255};

class RowRoutineTest : public ::testing::TestWithParam<RoutineCase> {};

// Three rows of one filter type: the first against the zero row, the later ones against the
// routine's previous output.
TEST_P(RowRoutineTest, MatchesTheTextbookRuleForEveryFilterTypeAndWidth) {
  const RoutineCase& rc = GetParam();
  for (const std::uint32_t width : TestWidths()) {
    for (const std::uint8_t filter : kFilterTypes) {
      const FilteredRows rows = RandomRows(DataBytes(rc.format, width), {filter, filter, filter}, width * 256 + filter);
      EXPECT_TRUE(SameRows(ReferenceOutputs(rc.format, width, rows), RunRoutine(rc, width, rows)))
          << "width " << width << ", filter type " << int{filter};
    }
  }
}

TEST_P(RowRoutineTest, MatchesTheTextbookRuleWithFilterTypesMixed) {
  const RoutineCase& rc = GetParam();
  for (const std::uint32_t width : TestWidths()) {
    const FilteredRows rows = RandomRows(DataBytes(rc.format, width), {4, 1, 3, 0, 2, 255, 3, 4, 2, 1, 5, 3}, width);
    EXPECT_TRUE(SameRows(ReferenceOutputs(rc.format, width, rows), RunRoutine(rc, width, rows))) << "width " << width;
  }
}

// The DIB bytes of the first `width` pixels; bits past the width are not compared.
::testing::AssertionResult SamePixels(const std::uint8_t* expected, const std::uint8_t* actual, std::uint32_t width,
                                      int bitCount) {
  const std::size_t bits = static_cast<std::size_t>(width) * static_cast<std::size_t>(bitCount);
  for (std::size_t i = 0; i < (bits + 7) / 8; ++i) {
    const unsigned usedBits = (i + 1) * 8 <= bits ? 8 : static_cast<unsigned>(bits % 8);
    const auto mask = static_cast<std::uint8_t>(0xFF00u >> usedBits);
    if ((expected[i] & mask) != (actual[i] & mask)) {
      return ::testing::AssertionFailure() << "byte " << i << ": " << int{actual[i]} << ", libpng gives "
                                           << int{expected[i]};
    }
  }
  return ::testing::AssertionSuccess();
}

// Pictures with content that gives every filter type work to do, filtered by the test's
// encoder, decoded by libpng with the same conversion.
TEST_P(RowRoutineTest, MatchesLibpng) {
  const RoutineCase& rc = GetParam();
  const test::FilterChooser filters = test::FilterCycle({0, 1, 2, 3, 4, 5, 255});
  for (const std::uint32_t width : {1u, 2u, 3u, 5u, 8u, 9u, 13u, 31u, 64u, 101u}) {
    constexpr std::uint32_t kHeight = 9;
    const test::RawImage image =
        test::MakeRawImage(width, kHeight, rc.format.bitDepth, rc.format.colourType, width * 31 + rc.format.bitDepth);
    test::DibPicture expected;
    ASSERT_TRUE(test::DecodeWithLibpng(test::PngBuilder(image, false, filters).Build(), &expected));

    const Bytes data = test::FilterImageData(image, false, filters);
    const std::size_t rowLength = 1 + DataBytes(rc.format, width);
    ASSERT_EQ(data.size(), rowLength * kHeight);
    FilteredRows rows;
    for (auto at = data.begin(); at != data.end(); at += static_cast<std::ptrdiff_t>(rowLength)) {
      rows.emplace_back(at, at + static_cast<std::ptrdiff_t>(rowLength));
    }

    const std::vector<Bytes> outputs = RunRoutine(rc, width, rows);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      const std::uint8_t* libpngRow = expected.bits.data() + static_cast<std::size_t>(kHeight - 1 - y) * expected.stride;
      EXPECT_TRUE(SamePixels(libpngRow, outputs[y].data(), width, expected.bitCount)) << "width " << width << ", row " << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Routines, RowRoutineTest, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<RoutineCase>& info) { return info.param.name; });

// Both driver forms make the same bitmap of the same rows.
TEST(RowFormsTest, BitmapPriorAndPairedFormsGiveIdenticalRows) {
  for (const RoutineFamily& family : Families()) {
    for (const PngFormat& format : family.formats) {
      const RoutineCase bitmapPrior{family.bitmapPriorName, family.bitmapPrior, Layout::kBitmapPrior, format};
      const RoutineCase paired{family.pairedName, family.paired, Layout::kPaired, format};
      for (const std::uint32_t width : TestWidths()) {
        const FilteredRows rows = RandomRows(DataBytes(format, width), {3, 4, 1, 2, 0, 4, 3, 255}, width + 7);
        EXPECT_TRUE(SameRows(RunRoutine(bitmapPrior, width, rows), RunRoutine(paired, width, rows)))
            << family.bitmapPriorName << " and " << family.pairedName << ", " << format.label << ", width " << width;
      }
    }
  }
}

// Small pictures whose last DIB row is worked out by hand from the rules.
struct EdgeCase {
  const char* reason;
  PngFormat format;
  std::uint32_t width;
  FilteredRows rows;
  Bytes lastRow;  // every byte the routine leaves at row + 1 (2-bit: all widened fields)
};

const std::vector<EdgeCase>& EdgeCases() {
  static const std::vector<EdgeCase> cases = {
      {"Average of a = 255 and b = 255 adds 255: the sum is not cut to 8 bits", kGrey8, 2,
       {{0, 255, 255}, {3, 128, 0}}, {255, 255}},
      {"Average of a = 1 and b = 0 adds 0", kGrey8, 2, {{0, 0, 0}, {3, 1, 5}}, {1, 5}},
      {"Up on the first row gives the raw bytes", kGrey8, 3, {{2, 7, 8, 9}}, {7, 8, 9}},
      {"Average on the first row adds half the left byte", kGrey8, 3, {{3, 10, 20, 30}}, {10, 25, 42}},
      {"Paeth on the first row is Sub", kGrey8, 3, {{4, 1, 2, 3}}, {1, 3, 6}},
      {"Paeth of a = 0, b = 3, c = 2 predicts a, not c", kGrey8, 2, {{0, 2, 3}, {4, 254, 7}}, {0, 7}},
      {"filter type 5 is Paeth", kGrey8, 2, {{0, 2, 3}, {5, 254, 7}}, {0, 7}},
      {"filter type 255 is Paeth", kGrey8, 2, {{0, 2, 3}, {255, 254, 7}}, {0, 7}},
      {"Paeth of a = 3, b = 0, c = 2 predicts b, not c", kGrey8, 2, {{0, 2, 0}, {4, 1, 9}}, {3, 9}},
      {"Paeth of a = 10, b = 20, c = 30 predicts a (p = 0)", kGrey8, 2, {{0, 30, 20}, {4, 236, 1}}, {10, 11}},
      {"a 1-bit row of width 1 is its one byte, unused bits as they came", kGrey1, 1, {{0, 0xA5}}, {0xA5}},
      {"a 1-bit row of width 1 filtered with Up", kGrey1, 1, {{0, 0x80}, {2, 0x41}}, {0xC1}},
      {"2-bit 0x1B (pixels 0, 1, 2, 3) widens to 0x01 0x23", kGrey2, 4, {{0, 0x1B}}, {0x01, 0x23}},
      {"2-bit width 5: two PNG bytes widen to four, the unused fields as they came", kGrey2, 5,
       {{0, 0x1B, 0xC6}}, {0x01, 0x23, 0x30, 0x12}},
      {"2-bit Up adds the saved 2-bit row, not the 4-bit DIB row", kGrey2, 4, {{0, 0x1B}, {2, 0x11}}, {0x02, 0x30}},
      {"16-bit grey keeps the high byte: 0x12FF is 0x12, 0xFF00 is 0xFF", kGrey16, 2,
       {{0, 0x12, 0xFF, 0xFF, 0x00}}, {0x12, 0xFF}},
      {"16-bit grey with Sub: the high bytes of the standard samples", kGrey16, 2,
       {{1, 0x12, 0xFF, 0x01, 0x02}}, {0x12, 0x13}},
      {"16-bit grey with Average: the high bytes of the standard samples", kGrey16, 2,
       {{0, 0x80, 0xFF, 0x40, 0x01}, {3, 0x01, 0x01, 0x03, 0x00}}, {0x41, 0x43}},
      {"grey with alpha (0x80, 0x00) keeps its grey byte", kGreyAlpha8, 1, {{0, 0x80, 0x00}}, {0x80}},
      {"16-bit grey with alpha keeps the grey sample's high byte", kGreyAlpha16, 1,
       {{0, 0xAB, 0xCD, 0x12, 0x34}}, {0xAB}},
      {"RGB 8 0x10 0x20 0x30 with None is B, G, R", kRgb8, 1, {{0, 0x10, 0x20, 0x30}}, {0x30, 0x20, 0x10}},
      {"RGB 8 with Sub adds the left pixel per channel", kRgb8, 2, {{1, 10, 20, 30, 1, 2, 3}},
       {30, 20, 10, 33, 22, 11}},
      {"RGB 8 with Up adds to red the prior pixel's third byte, to blue its first", kRgb8, 1,
       {{0, 1, 2, 3}, {2, 10, 20, 30}}, {33, 22, 11}},
      {"Paeth's first pixel adds the pixel above, as Up", kRgb8, 1, {{0, 1, 2, 3}, {4, 10, 20, 30}}, {33, 22, 11}},
      {"RGB 16 0x1234 0x5678 0x9ABC is 0x9A 0x56 0x12", kRgb16, 1, {{0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}},
       {0x9A, 0x56, 0x12}},
      {"RGBA 8 of alpha 0 keeps its colour", kRgba8, 1, {{0, 0x10, 0x20, 0x30, 0x00}}, {0x30, 0x20, 0x10}},
      {"RGBA 16 drops alpha and the low bytes", kRgba16, 1, {{0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
       {0x55, 0x33, 0x11}},
  };
  return cases;
}

TEST(RowEdgeCaseTest, EveryRoutineOfTheFormatGivesTheWorkedOutRow) {
  const std::vector<RoutineCase> routines = AllCases();
  for (const EdgeCase& edge : EdgeCases()) {
    SCOPED_TRACE(edge.reason);
    // The worked-out values are the textbook rule's.
    EXPECT_EQ(ReferenceOutputs(edge.format, edge.width, edge.rows).back(), edge.lastRow);
    int routinesRun = 0;
    for (const RoutineCase& rc : routines) {
      if (rc.format.bitDepth != edge.format.bitDepth || rc.format.colourType != edge.format.colourType) continue;
      EXPECT_EQ(RunRoutine(rc, edge.width, edge.rows).back(), edge.lastRow) << rc.name;
      ++routinesRun;
    }
    EXPECT_GT(routinesRun, 0);
  }
}

// Every pair (a, b) of left and prior byte under Average, through the byte routines: byte 2k
// of the second row is made to unfilter to a, and byte 2k + 1 sees a on its left and b above.
TEST(RowEdgeCaseTest, AverageOfEveryPairOfNeighbours) {
  constexpr std::size_t kPairs = 256 * 256;
  constexpr std::size_t n = 2 * kPairs;
  Bytes first(1 + n, 0);  // filter type None: the prior row as it stands
  Bytes second(1 + n, 0);
  second[0] = kFilterAverage;
  int left = 0;
  for (std::size_t pair = 0; pair < kPairs; ++pair) {
    const int a = static_cast<int>(pair >> 8);
    const int b = static_cast<int>(pair & 255);
    second[1 + 2 * pair] = static_cast<std::uint8_t>(a - left / 2);  // the prior byte above it is 0
    first[2 + 2 * pair] = static_cast<std::uint8_t>(b);
    second[2 + 2 * pair] = static_cast<std::uint8_t>(pair * 7);
    left = static_cast<std::uint8_t>(second[2 + 2 * pair] + (a + b) / 2);
  }
  const FilteredRows rows = {first, second};
  const std::vector<Bytes> expected = ReferenceOutputs(kGrey8, static_cast<std::uint32_t>(n), rows);
  for (std::size_t pair = 0; pair < kPairs; ++pair) {
    ASSERT_EQ(expected[1][2 * pair], pair >> 8) << "the fixture does not set up a";
  }
  for (const RoutineCase& rc : AllCases()) {
    if (rc.format.bitDepth != 8 || rc.format.colourType != kGrey) continue;
    EXPECT_TRUE(SameRows(expected, RunRoutine(rc, static_cast<std::uint32_t>(n), rows))) << rc.name;
  }
}

TEST(PaethTest, AgreesWithTheTextbookPredictorForEveryInput) {
  std::uint64_t mismatches = 0;
  std::string first;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      for (int c = 0; c < 256; ++c) {
        if (Paeth(a, b, c) == test::TextbookPaeth(a, b, c)) continue;
        if (mismatches++ == 0) first = std::to_string(a) + ", " + std::to_string(b) + ", " + std::to_string(c);
      }
    }
  }
  EXPECT_EQ(mismatches, 0u) << "first at (a, b, c) = (" << first << ")";
}

// The ties that matter are a or b against c; a tie of a and b alone means a = b. (4, 8, 6):
// p = 6 = c.
TEST(PaethTest, TiesGoToAThenBThenC) {
  struct Tie {
    int a, b, c, predicted;
  };
  for (const Tie& tie : {Tie{0, 3, 2, 0}, Tie{3, 0, 2, 0}, Tie{10, 20, 30, 10}, Tie{5, 5, 5, 5}, Tie{4, 8, 6, 6}}) {
    EXPECT_EQ(Paeth(tie.a, tie.b, tie.c), tie.predicted) << tie.a << ", " << tie.b << ", " << tie.c;
  }
}

TEST(WidenTwoBitPixelsTest, WidensEveryByteValueIntoTwoNibblePairs) {
  constexpr std::int32_t kValues = 256;
  ExactBlock in(kValues, 0);
  for (int v = 0; v < kValues; ++v) in.data()[v] = static_cast<std::uint8_t>(v);
  ExactBlock out(2 * kValues, 0xEE);
  WidenTwoBitPixels(out.data(), in.data(), kValues);
  const Bytes allValues = in.Contents();
  EXPECT_EQ(out.Contents(), test::ConvertRowToDib(allValues, 4 * kValues, 2, kGrey));
}

TEST(WidenTwoBitPixelsTest, OneByteWritesTwo) {
  ExactBlock in(1, 0x1B);
  ExactBlock out(2, 0xEE);
  WidenTwoBitPixels(out.data(), in.data(), 1);
  EXPECT_EQ(out.Contents(), (Bytes{0x01, 0x23}));
}

}  // namespace
}  // namespace tavik
