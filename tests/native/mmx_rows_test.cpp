// The Mmx colour rows (SIMD) against their integer twins, byte for byte, and the SIMD lanes against the
// filter rules for every input. Every row runs in buffers sized to exactly what its driver
// guarantees (the data, then the driver's spare bytes), so that AddressSanitizer stops at the
// first read past that, and everything outside the DIB row is checked to be left as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "rows/rows.h"
#include "tests/support/exact_block.h"
#include "tests/support/random_rows.h"
#include "tests/support/row_reference.h"

#if TAVIK_MMX_ROUTINES
#include "rows/sse2_lanes.h"

namespace tavik {
namespace {

using test::ExactBlock;
using test::FilteredRows;
using test::RandomRows;

using Bytes = std::vector<std::uint8_t>;

// ---- The lanes, exhaustively ----------------------------------------------------------------------

__m128i LoadLanes(const std::uint8_t* bytes) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)); }
__m128i Widen(const std::uint8_t* bytes) { return _mm_unpacklo_epi8(LoadLanes(bytes), _mm_setzero_si128()); }

// The Paeth lanes for all 2^24 (a, b, c), eight at a time: with x = 0 the stored byte is the
// predictor itself.
TEST(Sse2LanesTest, PaethLanesGiveThePredictorForEveryAbc) {
  constexpr int kLanes = 8;
  std::uint64_t mismatches = 0;
  std::string first;
  alignas(16) std::uint8_t a[16] = {}, b[16] = {}, c[16] = {}, zero[16] = {}, out[16];
  for (std::uint32_t start = 0; start < (1u << 24); start += kLanes) {
    for (int lane = 0; lane < kLanes; ++lane) {
      const std::uint32_t abc = start + static_cast<std::uint32_t>(lane);
      a[lane] = static_cast<std::uint8_t>(abc >> 16);
      b[lane] = static_cast<std::uint8_t>(abc >> 8);
      c[lane] = static_cast<std::uint8_t>(abc);
    }
    sse2::PixelFilter<kFilterPaeth> paeth;
    paeth.Start(LoadLanes(a), LoadLanes(c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), paeth.Step(Widen(zero), LoadLanes(b)));
    for (int lane = 0; lane < kLanes; ++lane) {
      if (out[lane] == test::TextbookPaeth(a[lane], b[lane], c[lane])) continue;
      if (mismatches++ == 0) {
        first = std::to_string(a[lane]) + ", " + std::to_string(b[lane]) + ", " + std::to_string(c[lane]);
      }
    }
  }
  EXPECT_EQ(mismatches, 0u) << "first at (a, b, c) = (" << first << ")";
}

// x + floor((a + b) / 2) modulo 256 for all 2^24 (x, a, b), sixteen at a time.
TEST(Sse2LanesTest, AverageLanesAddTheFloorOfTheNineBitMeanForEveryXab) {
  constexpr int kLanes = 8;  // x arrives in 16-bit lanes
  std::uint64_t mismatches = 0;
  std::string first;
  alignas(16) std::uint8_t x[16] = {}, a[16] = {}, b[16] = {}, out[16];
  for (std::uint32_t start = 0; start < (1u << 24); start += kLanes) {
    for (int lane = 0; lane < kLanes; ++lane) {
      const std::uint32_t xab = start + static_cast<std::uint32_t>(lane);
      x[lane] = static_cast<std::uint8_t>(xab >> 16);
      a[lane] = static_cast<std::uint8_t>(xab >> 8);
      b[lane] = static_cast<std::uint8_t>(xab);
    }
    sse2::PixelFilter<kFilterAverage> average;
    average.Start(LoadLanes(a), _mm_setzero_si128());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), average.Step(Widen(x), LoadLanes(b)));
    for (int lane = 0; lane < kLanes; ++lane) {
      const int expected = (x[lane] + (a[lane] + b[lane]) / 2) & 0xFF;
      if (out[lane] == expected) continue;
      if (mismatches++ == 0) {
        first = std::to_string(x[lane]) + ", " + std::to_string(a[lane]) + ", " + std::to_string(b[lane]);
      }
    }
  }
  EXPECT_EQ(mismatches, 0u) << "first at (x, a, b) = (" << first << ")";
}

// ---- Rows in the drivers' buffers -------------------------------------------------------------------

// What each driver form guarantees behind a row and behind the prior row (decode/sequential.cpp):
// the bitmap-prior row buffer ends at least 25 bytes after the row, its prior row (a bitmap row)
// is followed by the next row or by the spare row and 32 slack bytes; the paired blocks leave 8
// bytes after each row, the prior row being the other block.
struct DriverForm {
  const char* name;
  bool paired;
  std::size_t rowSpare;
  std::size_t priorSpare;
};
constexpr DriverForm kBitmapPrior{"bitmap-prior", false, 25, 32};
constexpr DriverForm kPaired{"paired", true, 8, 8};
// The routines promise more than the drivers need: nothing read past either row.
constexpr DriverForm kNoSpare{"no spare bytes", false, 0, 0};

struct RowPair {
  const char* name;
  RowRoutine mmx;
  RowRoutine integer;
  int pixelBytes;  // z
  DriverForm form;
};

void PrintTo(const RowPair& pair, std::ostream* os) { *os << pair.name << " (" << pair.form.name << ")"; }

std::vector<RowPair> AllPairs() {
  std::vector<RowPair> pairs;
  for (const DriverForm& form : {kBitmapPrior, kPaired, kNoSpare}) {
    pairs.push_back({"RgbRowMmx", RgbRowMmx, RgbRow, 3, form});
    pairs.push_back({"Rgb16RowMmx", Rgb16RowMmx, Rgb16Row, 6, form});
    pairs.push_back({"Rgba8RowMmx", Rgba8RowMmx, Rgba8Row, 4, form});
    pairs.push_back({"Rgba16RowMmx", Rgba16RowMmx, Rgba16Row, 8, form});
    pairs.push_back({"WideColourRowMmx62", WideColourRowMmx<6, 2>, Rgb16Row, 6, form});
    pairs.push_back({"WideColourRowMmx41", WideColourRowMmx<4, 1>, Rgba8Row, 4, form});
    pairs.push_back({"WideColourRowMmx82", WideColourRowMmx<8, 2>, Rgba16Row, 8, form});
  }
  pairs.push_back({"RgbRowPairedMmx", RgbRowPairedMmx, RgbRowPaired, 3, kPaired});
  return pairs;
}

constexpr std::uint8_t kSpareFill = 0xE7;
// 7 bytes before the filter-type byte (the paired blocks' row-end word) put the data on an 8-byte
// boundary of the 16-byte aligned block.
constexpr std::size_t kLead = 7;

// One row buffer: lead, filter-type byte, n data bytes, then exactly `spare` bytes.
struct RowBuffer {
  RowBuffer(std::size_t n, std::size_t spare) : block(kLead + 1 + n + spare, kSpareFill) {}
  std::uint8_t* filterByte() { return block.data() + kLead; }
  ExactBlock block;
};

// Runs `routine` over `rows` as the form's driver would and returns each row buffer's whole
// contents after the call (the DIB row, the untouched source bytes past it, the spare bytes).
// Fails the test when the prior row changes.
std::vector<Bytes> RunRows(RowRoutine routine, const DriverForm& form, const FilteredRows& rows,
                           std::size_t dibBytes) {
  const std::size_t n = rows.front().size() - 1;
  std::vector<std::unique_ptr<RowBuffer>> buffers;
  for (int b = 0; b < (form.paired ? 2 : 1); ++b) {
    buffers.push_back(std::make_unique<RowBuffer>(n, form.rowSpare));
    if (form.paired) std::memset(buffers.back()->filterByte(), 0, 1 + n);  // both blocks start zeroed
  }
  // The bitmap-prior form's prior row: the previous DIB row, then the spare bytes.
  auto bitmapRow = std::make_unique<ExactBlock>(dibBytes + form.priorSpare, kSpareFill);
  std::memset(bitmapRow->data(), 0, dibBytes);
  std::vector<Bytes> results;
  for (std::size_t y = 0; y < rows.size(); ++y) {
    RowBuffer& current = *buffers[y % buffers.size()];
    RowBuffer* other = form.paired ? buffers[(y + 1) % 2].get() : nullptr;
    std::memcpy(current.filterByte(), rows[y].data(), rows[y].size());
    const std::uint8_t* prior = form.paired ? other->filterByte() : bitmapRow->data() - 1;
    const Bytes priorBefore = form.paired ? other->block.Contents() : bitmapRow->Contents();
    routine(current.filterByte(), prior, current.filterByte() + 1 + n);
    EXPECT_EQ(priorBefore, form.paired ? other->block.Contents() : bitmapRow->Contents())
        << "row " << y << ": the prior row was written";
    results.push_back(current.block.Contents());
    if (!form.paired) std::memcpy(bitmapRow->data(), current.filterByte() + 1, dibBytes);
  }
  return results;
}

::testing::AssertionResult SameBuffers(const std::vector<Bytes>& expected, const std::vector<Bytes>& actual) {
  for (std::size_t y = 0; y < expected.size(); ++y) {
    for (std::size_t i = 0; i < expected[y].size(); ++i) {
      if (expected[y][i] != actual[y][i]) {
        const long offset = static_cast<long>(i) - static_cast<long>(kLead) - 1;
        return ::testing::AssertionFailure() << "row " << y << ", byte " << offset << " from the data start: "
                                             << int{actual[y][i]} << ", the integer twin leaves "
                                             << int{expected[y][i]};
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Widths around the 16-pixel blocks of RGB 8 and large odd widths; 1, 7, 8, 9, 16 and 17 among
// them.
const std::vector<std::uint32_t>& Widths() {
  static const std::vector<std::uint32_t> widths = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 49, 255, 1001, 3001};
  return widths;
}

// The five filter types and two bytes above 4, taken as Paeth.
const Bytes kFilterTypes = {0, 1, 2, 3, 4, 5, 255};

class MmxRowTest : public ::testing::TestWithParam<RowPair> {};

// Each filter type on its own (the first row against the zero row, the later ones against the
// routine's own previous output), then all of them mixed.
TEST_P(MmxRowTest, LeavesExactlyTheBytesOfItsIntegerTwin) {
  const RowPair& pair = GetParam();
  std::vector<Bytes> filterRuns;
  for (const std::uint8_t filter : kFilterTypes) filterRuns.push_back({filter, filter, filter});
  filterRuns.push_back({4, 1, 3, 0, 2, 255, 3, 4, 2, 1, 5, 3, 4, 4});
  for (const std::uint32_t width : Widths()) {
    const std::size_t n = std::size_t{width} * static_cast<std::size_t>(pair.pixelBytes);
    for (const Bytes& filters : filterRuns) {
      const FilteredRows rows = RandomRows(n, filters, width * 131 + filters[0]);
      EXPECT_TRUE(SameBuffers(RunRows(pair.integer, pair.form, rows, 3 * std::size_t{width}),
                              RunRows(pair.mmx, pair.form, rows, 3 * std::size_t{width})))
          << "width " << width << ", filter types from " << int{filters[0]} << " (" << filters.size() << " rows)";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Routines, MmxRowTest, ::testing::ValuesIn(AllPairs()),
                         [](const ::testing::TestParamInfo<RowPair>& info) {
                           const DriverForm& form = info.param.form;
                           return std::string(info.param.name) + "_" +
                                  (form.paired ? "Paired" : form.rowSpare == 0 ? "NoSpare" : "BitmapPrior");
                         });

// The extreme lane values: rows of only 0 and 255 bytes, where a sum or difference would first
// leave its lane.
TEST(MmxRowEdgeTest, RowsOfExtremeBytesMatchTheIntegerTwins) {
  for (const RowPair& pair : AllPairs()) {
    for (const std::uint8_t value : {std::uint8_t{0}, std::uint8_t{255}}) {
      constexpr std::uint32_t kWidth = 37;
      const std::size_t n = kWidth * static_cast<std::size_t>(pair.pixelBytes);
      FilteredRows rows;
      for (const std::uint8_t filter : kFilterTypes) {
        Bytes row(1 + n, value);
        row[0] = filter;
        rows.push_back(row);
      }
      EXPECT_TRUE(SameBuffers(RunRows(pair.integer, pair.form, rows, 3 * kWidth),
                              RunRows(pair.mmx, pair.form, rows, 3 * kWidth)))
          << pair.name << " (" << pair.form.name << "), every byte " << int{value};
    }
  }
}

// The x87 unit works as before after the SIMD rows: they must leave no MMX state behind.
TEST(MmxRowEdgeTest, FloatingPointWorksAfterAverageAndPaethRows) {
  for (const std::uint8_t filter : {kFilterAverage, kFilterPaeth}) {
    const FilteredRows rows = RandomRows(3 * 20, {filter, filter}, 7);
    RunRows(RgbRowMmx, kBitmapPrior, rows, 60);
    volatile long double one = 1.0L;
    const long double third = one / 3.0L;
    EXPECT_EQ(static_cast<double>(third * 3.0L), 1.0) << "filter type " << int{filter};
  }
}

}  // namespace
}  // namespace tavik

#endif  // TAVIK_MMX_ROUTINES
