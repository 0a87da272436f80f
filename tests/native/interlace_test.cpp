// The Adam7 pass sets, against a reference written plainly here: deterministic random pictures
// are cut into passes, each pass row is filtered with the textbook filters (byte sets) or packed
// as it would come out of unfiltering (sub-byte sets), and the rows are placed the way the pass
// driver places them, in exactly sized buffers laid out like the driver's. The bitmap must then
// be the picture itself (at a reduced level: sampled every 2^L-th column and row), converted to
// the bitmap's layout, whatever the bitmap and the row buffers held before.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "interlace/pass_sets.h"
#include "interlace/sub_byte_units.h"

namespace tavik {
namespace {

// ---- The reference -----------------------------------------------------------------------------------
// Adam7 (PNG standard): pass p takes columns x0 + i * dx and rows y0 + j * dy.
struct PassGrid {
  int x0, dx, y0, dy;
};
constexpr PassGrid kGrid[7] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                               {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};

// How many of 0 .. size - 1 are first, first + step, ...
int CountFrom(int size, int first, int step) { return size > first ? (size - first + step - 1) / step : 0; }

// Reduction level L: the first N passes make a picture of 1 / 2^L of the size.
struct Level {
  int shift;   // L
  int passes;  // N
};
constexpr Level kLevels[] = {{0, 7}, {1, 5}, {2, 3}, {3, 1}};

int Reduced(int size, int shift) { return (size + (1 << shift) - 1) >> shift; }

int PaethPredictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

// The textbook filter of one row with pixel distance d; types above 4 filter as Paeth.
std::vector<std::uint8_t> FilterRow(int type, const std::vector<std::uint8_t>& raw,
                                    const std::vector<std::uint8_t>& previous, int d) {
  std::vector<std::uint8_t> out(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const int a = i >= static_cast<std::size_t>(d) ? raw[i - d] : 0;
    const int b = previous[i];
    const int c = i >= static_cast<std::size_t>(d) ? previous[i - d] : 0;
    int predicted = 0;
    switch (type) {
      case 0: predicted = 0; break;
      case 1: predicted = a; break;
      case 2: predicted = b; break;
      case 3: predicted = (a + b) / 2; break;
      default: predicted = PaethPredictor(a, b, c); break;
    }
    out[i] = static_cast<std::uint8_t>(raw[i] - predicted);
  }
  return out;
}

// Filter-type bytes of a case: one for every row, or a mix that changes from row to row.
constexpr int kMixedFilters = -1;
constexpr int kFilterCases[] = {0, 1, 2, 3, 4, 5, 255, kMixedFilters};
int FilterTypeOf(int filterCase, int pass, int row) {
  constexpr int kMix[] = {0, 1, 2, 3, 4, 5, 255};
  return filterCase == kMixedFilters ? kMix[(pass + 2 * row) % 7] : filterCase;
}

// Picture sizes: every size up to 17 x 17 (all of Adam7's partial blocks) and a few odd ones.
std::vector<std::pair<int, int>> PictureSizes() {
  std::vector<std::pair<int, int>> sizes;
  for (int h = 1; h <= 17; ++h)
    for (int w = 1; w <= 17; ++w) sizes.emplace_back(w, h);
  for (auto size : {std::pair{33, 3}, {3, 33}, {40, 9}, {67, 5}, {100, 2}, {2, 100}}) sizes.push_back(size);
  return sizes;
}

// A buffer of exactly `size` bytes, so that AddressSanitizer catches any access past it.
using Buffer = std::unique_ptr<std::uint8_t[]>;
Buffer RandomBuffer(std::size_t size, std::mt19937& random) {
  Buffer buffer(new std::uint8_t[size]);
  for (std::size_t i = 0; i < size; ++i) buffer[i] = static_cast<std::uint8_t>(random());
  return buffer;
}

// The pixel block's spare bytes behind the last row; no routine may touch them.
constexpr std::size_t kBitmapSpare = 32;

std::size_t RoundUp4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

std::string Describe(int width, int height, const Level& level) {
  return std::to_string(width) + "x" + std::to_string(height) + ", level " + std::to_string(level.shift);
}
std::string DescribeFilter(int filterCase) {
  return filterCase == kMixedFilters ? std::string("mixed filters") : "filter " + std::to_string(filterCase);
}

// ---- Byte sets -------------------------------------------------------------------------------------
struct ByteSetCase {
  const char* name;
  const BytePassSet* set;
  int z;         // PNG bytes per pixel
  int c;         // channel distance of R, G, B (24-bit output); 0 for 8-bit output
  int outBytes;  // 1 or 3
};

const ByteSetCase kByteSets[] = {
    {"Byte1", &PassSetByte1, 1, 0, 1},
    {"Byte2", &PassSetByte2, 2, 0, 1},
    {"Byte4", &PassSetByte4, 4, 0, 1},
    {"Byte1Preread", &PassSetByte1Preread, 1, 0, 1},
    {"Byte2Preread", &PassSetByte2Preread, 2, 0, 1},
    {"Byte4Preread", &PassSetByte4Preread, 4, 0, 1},
    {"Rgb8", &PassSetRgb8, 3, 1, 3},
    {"Rgb16", &PassSetRgb16, 6, 2, 3},
    {"Rgba8", &PassSetRgba8, 4, 1, 3},
    {"Rgba16", &PassSetRgba16, 8, 2, 3},
    {"Rgb8Preread", &PassSetRgb8Preread, 3, 1, 3},
    {"Rgb16Preread", &PassSetRgb16Preread, 6, 2, 3},
    {"Rgba8Preread", &PassSetRgba8Preread, 4, 1, 3},
    {"Rgba16Preread", &PassSetRgba16Preread, 8, 2, 3},
    {"Rgb8Mmx", &PassSetRgb8Mmx, 3, 1, 3},
    {"Rgb16Mmx", &PassSetRgb16Mmx, 6, 2, 3},
    {"Rgba8Mmx", &PassSetRgba8Mmx, 4, 1, 3},
    {"Rgba16Mmx", &PassSetRgba16Mmx, 8, 2, 3},
    {"Rgb8MmxPreread", &PassSetRgb8MmxPreread, 3, 1, 3},
    {"Rgb16MmxPreread", &PassSetRgb16MmxPreread, 6, 2, 3},
    {"Rgba8MmxPreread", &PassSetRgba8MmxPreread, 4, 1, 3},
    {"Rgba16MmxPreread", &PassSetRgba16MmxPreread, 8, 2, 3},
};

void PrintTo(const ByteSetCase& set, std::ostream* os) { *os << set.name; }

// The bitmap byte j of a pixel: the grey or palette byte (the most significant byte of a
// 16-bit sample), or B, G, R from the pixel's R at 0, G at c, B at 2c. Alpha is dropped.
std::uint8_t KeptByte(const ByteSetCase& set, const std::uint8_t* pixel, int j) {
  return set.outBytes == 1 ? pixel[0] : pixel[(2 - j) * set.c];
}

struct BytePicture {
  int width, height, z;
  std::vector<std::uint8_t> bytes;
  const std::uint8_t* Pixel(int x, int y) const { return &bytes[(static_cast<std::size_t>(y) * width + x) * z]; }
};

BytePicture RandomBytePicture(int width, int height, int z, std::mt19937& random) {
  BytePicture picture{width, height, z, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * z)};
  for (auto& byte : picture.bytes) byte = static_cast<std::uint8_t>(random());
  return picture;
}

// Places the first N passes of `picture` as the byte driver does and compares the bitmap.
testing::AssertionResult PlaceBytePicture(const ByteSetCase& set, const BytePicture& picture, int filterCase,
                                          const Level& level, std::mt19937& random) {
  const int width = Reduced(picture.width, level.shift);
  const int height = Reduced(picture.height, level.shift);
  const std::size_t stride = static_cast<std::size_t>(set.outBytes * width + 3) & ~std::size_t{3};
  const std::size_t pixelBytes = stride * height;
  Buffer bitmap = RandomBuffer(pixelBytes + kBitmapSpare, random);
  const std::vector<std::uint8_t> spare(bitmap.get() + pixelBytes, bitmap.get() + pixelBytes + kBitmapSpare);

  // The driver's row buffer: row-end word at 0, the filter-type byte behind it, zero area behind.
  const PassGrid& last = kGrid[level.passes - 1];
  const std::size_t longest = static_cast<std::size_t>(CountFrom(picture.width, last.x0, last.dx)) * set.z + 1;
  Buffer work = RandomBuffer(2 * longest + 32, random);
  std::uint8_t* const filterByte = work.get() + kRowEndWordBefore;
  std::uint8_t* const zero = filterByte + 1 + ((longest + 16) & ~std::size_t{7});
  std::fill(zero, zero + longest, 0);

  for (int pass = 1; pass <= level.passes; ++pass) {
    const PassGrid& grid = kGrid[pass - 1];
    const int columns = CountFrom(picture.width, grid.x0, grid.dx);
    const int rows = CountFrom(picture.height, grid.y0, grid.dy);
    if (columns == 0 || rows == 0) continue;
    const BytePassRoutine place = set.set->Slot(kPassCount - level.passes + pass);
    const std::uint8_t* prior = zero;
    std::vector<std::uint8_t> previous(static_cast<std::size_t>(columns) * set.z, 0);
    for (int j = 0; j < rows; ++j) {
      std::vector<std::uint8_t> raw;
      for (int i = 0; i < columns; ++i) {
        const std::uint8_t* pixel = picture.Pixel(grid.x0 + i * grid.dx, grid.y0 + j * grid.dy);
        raw.insert(raw.end(), pixel, pixel + set.z);
      }
      const int type = FilterTypeOf(filterCase, pass, j);
      const std::vector<std::uint8_t> filtered = FilterRow(type, raw, previous, set.z);
      filterByte[0] = static_cast<std::uint8_t>(type);
      std::copy(filtered.begin(), filtered.end(), filterByte + 1);
      StoreRowEnd(filterByte, filterByte + 1 + filtered.size());
      const int y = (grid.y0 + j * grid.dy) >> level.shift;
      std::uint8_t* out = bitmap.get() + (height - 1 - y) * stride;
      place(out, filterByte, prior);
      prior = out;
      previous = raw;
    }
  }

  if (std::any_of(zero, zero + longest, [](std::uint8_t b) { return b != 0; }))
    return testing::AssertionFailure() << "the zero area was written";
  if (!std::equal(spare.begin(), spare.end(), bitmap.get() + pixelBytes))
    return testing::AssertionFailure() << "the spare bytes behind the bitmap were written";
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = bitmap.get() + (height - 1 - y) * stride;
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* pixel = picture.Pixel(x << level.shift, y << level.shift);
      for (int j = 0; j < set.outBytes; ++j) {
        const int expected = KeptByte(set, pixel, j);
        const int got = row[x * set.outBytes + j];
        if (got != expected)
          return testing::AssertionFailure() << "pixel (" << x << ", " << y << ") byte " << j << ": expected "
                                             << expected << ", got " << got;
      }
    }
  }
  return testing::AssertionSuccess();
}

class BytePassSetTest : public testing::TestWithParam<ByteSetCase> {};

TEST_P(BytePassSetTest, PlacesThePictureAtEveryLevelAndFilter) {
  const ByteSetCase& set = GetParam();
  std::mt19937 random(12345u + static_cast<unsigned>(set.z * 16 + set.c));
  for (const auto& [width, height] : PictureSizes()) {
    const BytePicture picture = RandomBytePicture(width, height, set.z, random);
    for (int filterCase : kFilterCases) {
      for (const Level& level : kLevels) {
        ASSERT_TRUE(PlaceBytePicture(set, picture, filterCase, level, random))
            << Describe(width, height, level) << ", " << DescribeFilter(filterCase);
      }
    }
  }
}

// One slot routine alone, for every pixel count on the narrowest row that holds it: the row
// buffer, the prior row and the output row end right after what the slot may touch, and every
// output byte outside the slot's pixels (other passes' pixels, the bytes past the last one)
// must keep its value.
TEST_P(BytePassSetTest, SlotsTouchOnlyTheirPixels) {
  const ByteSetCase& set = GetParam();
  std::mt19937 random(777u);
  constexpr std::size_t kGuard = 16;
  for (int slot = 1; slot <= kPassCount; ++slot) {
    const PassGrid& grid = kGrid[slot - 1];
    for (int count = 1; count <= 12; ++count) {
      for (int type : {0, 1, 2, 3, 4, 255}) {
        const int width = grid.x0 + (count - 1) * grid.dx + 1;
        const std::size_t rowBytes = static_cast<std::size_t>(width) * set.outBytes;
        const std::size_t sourceBytes = static_cast<std::size_t>(count) * set.z;
        constexpr std::size_t kFilterAt = kRowEndWordBefore;  // the row-end word before it
        Buffer rowBuffer = RandomBuffer(kFilterAt + 1 + sourceBytes, random);
        rowBuffer[kFilterAt] = static_cast<std::uint8_t>(type);
        StoreRowEnd(rowBuffer.get() + kFilterAt, rowBuffer.get() + kFilterAt + 1 + sourceBytes);
        Buffer prior = RandomBuffer(rowBytes, random);
        Buffer out = RandomBuffer(rowBytes + kGuard, random);
        const std::vector<std::uint8_t> before(out.get(), out.get() + rowBytes + kGuard);

        set.set->Slot(slot)(out.get(), rowBuffer.get() + kFilterAt, prior.get());

        for (std::size_t i = 0; i < rowBytes + kGuard; ++i) {
          const std::size_t column = i / set.outBytes;
          const bool ownPixel = i < rowBytes && static_cast<int>(column) >= grid.x0 &&
                                (static_cast<int>(column) - grid.x0) % grid.dx == 0;
          ASSERT_TRUE(ownPixel || out[i] == before[i])
              << "slot " << slot << ", " << count << " pixels, filter " << type << ": byte " << i << " changed";
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllSets, BytePassSetTest, testing::ValuesIn(kByteSets),
                         [](const testing::TestParamInfo<ByteSetCase>& info) { return std::string(info.param.name); });

// ---- Sub-byte sets ---------------------------------------------------------------------------------
struct SubByteSetCase {
  const char* name;
  const SubBytePassSet* set;
  int bits;     // of a PNG pixel: 1, 2 or 4
  int dibBits;  // of a bitmap pixel: 1 or 4
};

const SubByteSetCase kSubByteSets[] = {
    {"OneBit", &PassSet1Bit, 1, 1},
    {"TwoBit", &PassSet2Bit, 2, 4},
    {"FourBit", &PassSet4Bit, 4, 4},
};

void PrintTo(const SubByteSetCase& set, std::ostream* os) { *os << set.name; }

std::size_t PackedBytes(int count, int bits) { return (static_cast<std::size_t>(count) * bits + 7) / 8; }
std::size_t SubByteStride(int width, int dibBits) { return RoundUp4(PackedBytes(width, dibBits)); }

// Packs the values most significant bits first over bytes that already hold random bits, so
// the bits after the last pixel stay random.
void PackPixels(std::uint8_t* out, const std::vector<int>& values, int bits) {
  for (std::size_t k = 0; k < values.size(); ++k) {
    const std::size_t bit = k * bits;
    const int shift = 8 - bits - static_cast<int>(bit % 8);
    const int mask = ((1 << bits) - 1) << shift;
    out[bit / 8] = static_cast<std::uint8_t>((out[bit / 8] & ~mask) | (values[k] << shift));
  }
}

int BitmapPixel(const std::uint8_t* row, int x, int dibBits) {
  const int bit = x * dibBits;
  return (row[bit / 8] >> (8 - dibBits - bit % 8)) & ((1 << dibBits) - 1);
}

struct SubBytePicture {
  int width, height;
  std::vector<int> values;
  int At(int x, int y) const { return values[static_cast<std::size_t>(y) * width + x]; }
};

// Places the first N passes of `picture` as the sub-byte driver does and compares the bitmap.
testing::AssertionResult PlaceSubBytePicture(const SubByteSetCase& set, const SubBytePicture& picture,
                                             const Level& level, std::mt19937& random) {
  const int width = Reduced(picture.width, level.shift);
  const int height = Reduced(picture.height, level.shift);
  const std::size_t stride = SubByteStride(width, set.dibBits);
  const std::size_t pixelBytes = stride * height;
  Buffer bitmap = RandomBuffer(pixelBytes + kBitmapSpare, random);
  const std::vector<std::uint8_t> spare(bitmap.get() + pixelBytes, bitmap.get() + pixelBytes + kBitmapSpare);

  // The driver's two row buffers, used in turn: data at 4 and at M + 20.
  const PassGrid& last = kGrid[level.passes - 1];
  const std::size_t m = RoundUp4(PackedBytes(CountFrom(picture.width, last.x0, last.dx), set.bits));
  Buffer work = RandomBuffer(2 * m + 32, random);
  std::uint8_t* data[2] = {work.get() + 4, work.get() + m + 20};

  int current = 0;
  for (int pass = 1; pass <= level.passes; ++pass) {
    const PassGrid& grid = kGrid[pass - 1];
    const int columns = CountFrom(picture.width, grid.x0, grid.dx);
    const int rows = CountFrom(picture.height, grid.y0, grid.dy);
    if (columns == 0 || rows == 0) continue;
    const SubBytePassRoutine place = set.set->Slot(kPassCount - level.passes + pass);
    for (int j = 0; j < rows; ++j) {
      std::vector<int> values;
      for (int i = 0; i < columns; ++i) values.push_back(picture.At(grid.x0 + i * grid.dx, grid.y0 + j * grid.dy));
      std::uint8_t* pixels = data[current];
      const std::size_t packed = PackedBytes(columns, set.bits);
      for (std::size_t i = 0; i < packed; ++i) pixels[i] = static_cast<std::uint8_t>(random());
      PackPixels(pixels, values, set.bits);
      const int y = (grid.y0 + j * grid.dy) >> level.shift;
      place(bitmap.get() + (height - 1 - y) * stride, pixels, columns);
      current ^= 1;
    }
  }

  if (!std::equal(spare.begin(), spare.end(), bitmap.get() + pixelBytes))
    return testing::AssertionFailure() << "the spare bytes behind the bitmap were written";
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = bitmap.get() + (height - 1 - y) * stride;
    for (int x = 0; x < width; ++x) {
      const int expected = picture.At(x << level.shift, y << level.shift);
      const int got = BitmapPixel(row, x, set.dibBits);
      if (got != expected)
        return testing::AssertionFailure() << "pixel (" << x << ", " << y << "): expected " << expected << ", got "
                                           << got;
    }
  }
  return testing::AssertionSuccess();
}

class SubBytePassSetTest : public testing::TestWithParam<SubByteSetCase> {};

TEST_P(SubBytePassSetTest, PlacesThePictureAtEveryLevel) {
  const SubByteSetCase& set = GetParam();
  std::mt19937 random(54321u + static_cast<unsigned>(set.bits));
  for (const auto& [width, height] : PictureSizes()) {
    SubBytePicture picture{width, height, {}};
    for (int i = 0; i < width * height; ++i) picture.values.push_back(static_cast<int>(random() % (1u << set.bits)));
    for (const Level& level : kLevels) {
      ASSERT_TRUE(PlaceSubBytePicture(set, picture, level, random)) << Describe(width, height, level);
    }
  }
}

// One slot routine alone, for every pixel count on the narrowest row that holds it: the pass
// row is exactly as long as its packed pixels, and nothing past the row's padded length (the
// stride) is written.
TEST_P(SubBytePassSetTest, SlotsStayWithinThePaddedRow) {
  const SubByteSetCase& set = GetParam();
  std::mt19937 random(999u);
  constexpr std::size_t kGuard = 16;
  for (int slot = 1; slot <= kPassCount; ++slot) {
    const PassGrid& grid = kGrid[slot - 1];
    for (int count = 1; count <= 40; ++count) {
      const int width = grid.x0 + (count - 1) * grid.dx + 1;
      const std::size_t stride = SubByteStride(width, set.dibBits);
      Buffer pixels = RandomBuffer(PackedBytes(count, set.bits), random);
      Buffer out = RandomBuffer(stride + kGuard, random);
      const std::vector<std::uint8_t> guard(out.get() + stride, out.get() + stride + kGuard);

      set.set->Slot(slot)(out.get(), pixels.get(), count);

      ASSERT_TRUE(std::equal(guard.begin(), guard.end(), out.get() + stride))
          << "slot " << slot << ", " << count << " pixels: written past the stride of " << stride;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllSets, SubBytePassSetTest, testing::ValuesIn(kSubByteSets),
                         [](const testing::TestParamInfo<SubByteSetCase>& info) { return std::string(info.param.name); });

// ---- The spread tables -------------------------------------------------------------------------------
// Sample entries, bytes in memory order.
template <typename Word>
std::vector<int> EntryBytes(const std::array<Word, 16>& table, int index) {
  std::uint8_t bytes[sizeof(Word)];
  std::memcpy(bytes, &table[index], sizeof bytes);
  return {bytes, bytes + sizeof bytes};
}

TEST(SpreadTables, SampleEntries) {
  struct Case {
    const char* table;
    std::vector<int> got;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"BitSpreadTable8[1]", EntryBytes(BitSpreadTable8, 1), {0x00, 0x00, 0x00, 0x80}},
      {"BitSpreadTable8[8]", EntryBytes(BitSpreadTable8, 8), {0x80, 0x00, 0x00, 0x00}},
      {"BitSpreadTable8[15]", EntryBytes(BitSpreadTable8, 15), {0x80, 0x80, 0x80, 0x80}},
      {"BitSpreadTable4[1]", EntryBytes(BitSpreadTable4, 1), {0x00, 0x08}},
      {"BitSpreadTable4[6]", EntryBytes(BitSpreadTable4, 6), {0x08, 0x80}},
      {"BitSpreadTable4[15]", EntryBytes(BitSpreadTable4, 15), {0x88, 0x88}},
      {"BitSpreadTable4Odd[1]", EntryBytes(BitSpreadTable4Odd, 1), {0x00, 0x02}},
      {"BitSpreadTable4Odd[15]", EntryBytes(BitSpreadTable4Odd, 15), {0x22, 0x22}},
      {"BitSpreadTable2[1]", EntryBytes(BitSpreadTable2, 1), {0x02}},
      {"BitSpreadTable2[8]", EntryBytes(BitSpreadTable2, 8), {0x80}},
      {"BitSpreadTable2[15]", EntryBytes(BitSpreadTable2, 15), {0xAA}},
      {"BitSpreadTable2Odd[1]", EntryBytes(BitSpreadTable2Odd, 1), {0x01}},
      {"BitSpreadTable2Odd[8]", EntryBytes(BitSpreadTable2Odd, 8), {0x40}},
      {"BitSpreadTable2Odd[15]", EntryBytes(BitSpreadTable2Odd, 15), {0x55}},
      {"TwoBitHighNibbleTable[1]", EntryBytes(TwoBitHighNibbleTable, 1), {0x00, 0x10}},
      {"TwoBitHighNibbleTable[4]", EntryBytes(TwoBitHighNibbleTable, 4), {0x10, 0x00}},
      {"TwoBitHighNibbleTable[15]", EntryBytes(TwoBitHighNibbleTable, 15), {0x30, 0x30}},
      {"TwoBitLowNibbleTable[1]", EntryBytes(TwoBitLowNibbleTable, 1), {0x00, 0x01}},
      {"TwoBitLowNibbleTable[15]", EntryBytes(TwoBitLowNibbleTable, 15), {0x03, 0x03}},
      {"TwoBitWidenTable[1]", EntryBytes(TwoBitWidenTable, 1), {0x01}},
      {"TwoBitWidenTable[6]", EntryBytes(TwoBitWidenTable, 6), {0x12}},
      {"TwoBitWidenTable[15]", EntryBytes(TwoBitWidenTable, 15), {0x33}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.table;
}

}  // namespace
}  // namespace tavik
