// Sizes at and beyond the bitmap limits through whole decodes, and image data that holds far
// more than the picture needs. A picture too large for the drivers' 32-bit buffer arithmetic
// is refused before its pixel block is asked for; one just inside is asked for and then fails
// only as its memory or data does; the decoders stop at the last row they need and never read
// what follows it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <string>
#include <span>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/results.h"
#include "platform/posix/test_controls.h"
#include "plugin/settings.h"
#include "tests/support/decode_harness.h"
#include "tests/support/libpng_oracle.h"
#include "tests/support/plugin_fixtures.h"
#include "tests/support/png_builder.h"

namespace tavik::test {
namespace {

namespace controls = platform::testing;
using controls::Operation;
using Bytes = std::vector<std::uint8_t>;

// One thread: these are the one-thread drivers' blocks (the many-core driver's are in
// strips_test).
PluginSettings Settings(std::uint32_t useMmx, std::uint32_t crcCheck = 1, std::uint32_t previewFlag = 0) {
  PluginSettings settings = kDefaultSettings;
  settings.Threads = 1;
  settings.UseMmx = useMmx;
  settings.CrcCheck = crcCheck;
  settings.PreviewFlag = previewFlag;
  return settings;
}

struct Size {
  std::uint32_t width, height;
  std::uint8_t bitDepth, colourType;
  const char* why;
};

std::string Describe(const Size& size) {
  return std::to_string(size.width) + " x " + std::to_string(size.height) + ", depth " +
         std::to_string(size.bitDepth) + ", colour type " + std::to_string(size.colourType) + ": " + size.why;
}

// Image data far too short for any of these pictures.
Bytes TinyPicture(const Size& size, bool interlaced) {
  PngBuilder builder(size.width, size.height, size.bitDepth, size.colourType, interlaced ? 1 : 0);
  builder.SetImageData(Deflate(Bytes(64, 0)));
  if (size.colourType == kPalette) builder.SetPalette(DefaultPalette(size.bitDepth));
  return builder.Build();
}

constexpr std::uint64_t kInformationBlockBytes = 1064;

// The four drivers: sequential (UseMmx bit 1 clear: bitmap-prior, set: paired) and interlaced.
struct Driver {
  bool interlaced;
  std::uint32_t useMmx;
};
constexpr Driver kDrivers[] = {{false, 0}, {false, 2}, {true, 0}, {true, 2}};

std::string Describe(const Driver& driver) {
  return std::string(driver.interlaced ? ", interlaced" : ", sequential") + ", UseMmx " + std::to_string(driver.useMmx);
}

// Decodes the picture of `size` with its few bytes of image data: the request must fail with
// `code`, leave the host nothing and have asked for `largest` bytes at the most. The call
// counts stay for the caller to look at. The streaming path alone: these are the drivers' own
// blocks (the whole-stream path, which may take a block of all the rows first, has its tests in
// inflate_paths_test).
void ExpectTinyDecodeFails(const Size& size, const Driver& driver, SpiResult code, std::uint64_t largest,
                           bool fromFile = false, bool preview = false) {
  const ScopedSettings settings(WithInflatePath(Settings(driver.useMmx), InflatePath::kStreamingOnly));
  controls::ResetCounters();
  const TavikDecode decode = DecodeWithTavik(TinyPicture(size, driver.interlaced), fromFile, preview);
  EXPECT_EQ(decode.result, code);
  EXPECT_EQ(decode.infoHandle, 0u);
  EXPECT_EQ(decode.bitsHandle, 0u);
  EXPECT_EQ(controls::LargestRequest(), largest);
  EXPECT_TRUE(NothingOutstanding());
}

// ---- Beyond the limits -------------------------------------------------------------------------

// A 32-bit build keeps every size its drivers form within signed 32 bits; a 64-bit build refuses
// only the sizes no block of its address space can hold: those of the 32-bit build's limits that
// its own pass are among the pictures just inside its limits below.
constexpr bool kThirtyTwoBitLimits = sizeof(void*) == 4;

// Each size fails one of the checks of the information block, with data of a few bytes: the
// request gives 4 having asked for nothing but the 1064-byte information block.
const Size kBeyondThirtyTwoBitLimits[] = {
    {100000, 100000, 16, kRgba, "width x height does not fit"},
    {0x7FFFFFFF, 0x7FFFFFFF, 8, kPalette, "width x height does not fit"},
    {0x7FFFFFFF, 1, 1, kGrey, "bits + 7 passes 2^31 - 1"},
    {2147483641, 1, 1, kGrey, "bits + 7 passes 2^31 - 1 by one"},
    {0x7FFFFFFF, 1, 8, kRgb, "width x 24 does not fit"},
    {89478486, 1, 8, kRgb, "width x 24 does not fit by 17"},
    {536870911, 1, 2, kPalette, "4 bits a pixel: bits + 7 passes 2^31 - 1"},
    {65536, 32767, 8, kGrey, "stride x (height + 1) is 2^31"},
    {21846, 32765, 8, kRgb, "stride x (height + 1) + 64 passes 2^31 - 1"},
    {1, 536870895, 16, kRgba, "stride x (height + 1) + 64 is 2^31"},
    {1, 536870895, 1, kGrey, "stride x (height + 1) + 64 is 2^31"},
    {268435448, 1, 16, kGreyAlpha, "twice the work row + 66 passes 2^31 - 1"},
};
const Size kBeyondSixtyFourBitLimits[] = {
    {0x7FFFFFFF, 0x7FFFFFFF, 16, kRgba, "stride x (height + 1) passes 2^63"},
    {0x7FFFFFFF, 0x7FFFFFFF, 8, kRgb, "stride x (height + 1) passes 2^63"},
};
const std::span<const Size> kBeyondTheLimits =
    kThirtyTwoBitLimits ? std::span<const Size>(kBeyondThirtyTwoBitLimits) : std::span<const Size>(kBeyondSixtyFourBitLimits);

TEST(SizeLimits, PicturesBeyondTheLimitsFailBeforeThePixelBlock) {
  for (const Size& size : kBeyondTheLimits) {
    for (const Driver& driver : kDrivers) {
      for (const bool fromFile : {false, true}) {
        for (const bool preview : {false, true}) {
          SCOPED_TRACE(Describe(size) + Describe(driver) + (fromFile ? ", file" : ", memory") +
                       (preview ? ", preview" : ""));
          ExpectTinyDecodeFails(size, driver, SPI_NO_MEMORY, kInformationBlockBytes, fromFile, preview);
          EXPECT_EQ(controls::CallCount(Operation::kMovableAllocate), 1u) << "only the information block";
          EXPECT_EQ(controls::CallCount(Operation::kHeapAllocate), 0u);
        }
      }
    }
  }
}

// ---- Just inside the limits --------------------------------------------------------------------

// Each size passes every check by the smallest margin: one pixel more on the side named fails
// (the entry beside it in kBeyondTheLimits).
constexpr Size kLongRows{65536, 32766, 8, kGrey, "stride x (height + 1) is 2^31 - 65536"};
constexpr Size kTallColumn{1, 536870894, 1, kGrey, "stride x (height + 1) + 64 is 2^31 - 4"};
constexpr Size kWidestWorkRow{268435447, 1, 16, kGreyAlpha, "twice the work row + 66 is 2^31 - 6"};
const Size kJustInsideThirtyTwoBitLimits[] = {
    {2147483640, 1, 1, kGrey, "bits + 7 is 2^31 - 1"},
    {89478485, 1, 8, kRgb, "width x 24 + 7 is 2^31 - 1"},
    {536870910, 1, 2, kPalette, "4 bits a pixel: bits + 7 is 2^31 - 1"},
    kLongRows,
    {21846, 32764, 8, kRgb, "stride x (height + 1) + 64 is 2^31 - 65483"},
    {1, 536870894, 16, kRgba, "stride x (height + 1) + 64 is 2^31 - 4"},
    kTallColumn,
    kWidestWorkRow,
};
// The 64-bit build takes what the 32-bit one refuses (but for overflows of its own): the pixel
// block is asked for, and refused here, so no memory is taken.
const Size kJustInsideSixtyFourBitLimits[] = {
    {100000, 100000, 16, kRgba, "80 GB of pixels"},
    {0x7FFFFFFF, 1, 8, kRgb, "width x 24 passes 2^31"},
    {65536, 32767, 8, kGrey, "stride x (height + 1) is 2^31"},
    {1, 536870895, 16, kRgba, "stride x (height + 1) + 64 is 2^31"},
    {0x7FFFFFFF, 0x7FFFFFFF, 4, kGrey, "2^61 bytes of pixels"},
};
const std::span<const Size> kJustInside = kThirtyTwoBitLimits ? std::span<const Size>(kJustInsideThirtyTwoBitLimits)
                                                             : std::span<const Size>(kJustInsideSixtyFourBitLimits);

// The pixel block each driver asks for, S being the DIB stride: the bitmap-prior driver keeps
// a spare row and 32 slack bytes, the paired driver one byte, the pass drivers 32 bytes.
std::uint64_t PixelBlockBytes(const Size& size, const Driver& driver) {
  const std::uint64_t bits = std::uint64_t{size.width} * static_cast<std::uint64_t>(DibBitCount(size.bitDepth, size.colourType));
  const std::uint64_t stride = (bits + 31) / 32 * 4;
  if (driver.interlaced) return stride * size.height + 32;
  if (driver.useMmx & 2) return stride * size.height + 1;
  return stride * size.height + stride + 32;
}

// A 32-bit host whose address space has no free hole of 64 MiB left: every pixel block of
// these pictures is refused when it is asked for.
constexpr std::uint64_t kLargestHole = 64u << 20;

// Refuses larger requests for the object's lifetime.
class ScopedRequestLimit {
 public:
  explicit ScopedRequestLimit(std::uint64_t bytes) { controls::LimitRequests(bytes); }
  ScopedRequestLimit(const ScopedRequestLimit&) = delete;
  ScopedRequestLimit& operator=(const ScopedRequestLimit&) = delete;
  ~ScopedRequestLimit() { controls::LimitRequests(0); }
};

// Leaves new blocks unfilled for the object's lifetime, then fills them with the usual byte.
class ScopedUnfilledBlocks {
 public:
  ScopedUnfilledBlocks() { controls::LeaveBlocksUnfilled(); }
  ScopedUnfilledBlocks(const ScopedUnfilledBlocks&) = delete;
  ScopedUnfilledBlocks& operator=(const ScopedUnfilledBlocks&) = delete;
  ~ScopedUnfilledBlocks() { controls::SetBlockFill(kUsualFill); }

 private:
  static constexpr std::uint8_t kUsualFill = 0xCD;
};

TEST(SizeLimits, PicturesJustInsideTheLimitsAskForTheirPixelBlock) {
  const ScopedRequestLimit limit(kLargestHole);
  for (const Size& size : kJustInside) {
    for (const Driver& driver : kDrivers) {
      SCOPED_TRACE(Describe(size) + Describe(driver));
      ExpectTinyDecodeFails(size, driver, SPI_NO_MEMORY, PixelBlockBytes(size, driver));
      EXPECT_EQ(controls::CallCount(Operation::kMovableAllocate), 2u) << "the pixel block was asked for";
    }
  }
}

// Allowed, the blocks of the pictures that are large only in their pixel block (a narrow row)
// are taken for real, and the decode fails as the data runs out. The blocks are left unfilled,
// as Windows leaves them, so that only the pages a decode touches are ever used.
TEST(SizeLimits, PicturesJustInsideTheLimitsFailOnTheirDataWhenTheMemoryIsThere) {
  const ScopedUnfilledBlocks unfilled;
  for (const Size& size : {kLongRows, kTallColumn}) {
    for (const Driver& driver : kDrivers) {
      SCOPED_TRACE(Describe(size) + Describe(driver));
      ExpectTinyDecodeFails(size, driver, SPI_BROKEN_DATA, PixelBlockBytes(size, driver));
    }
  }
}

// The widest rows the limits allow: a grey-alpha 16-bit row of 268,435,447 pixels takes
// 1,073,741,789 bytes before conversion, and the work rows that hold it are the largest request
// of the decode. Refused while the pixel block is granted, they fail the decode with 4.
TEST(SizeLimits, TheWidestWorkRowsAreAskedForWhole) {
  const std::uint64_t pngRow = std::uint64_t{kWidestWorkRow.width} * 4 + 1;  // filter byte and 4 bytes a pixel
  struct WorkRows {
    Driver driver;
    std::uint64_t bytes;  // the driver's row buffer allocation
  };
  const WorkRows cases[] = {
      {{false, 0}, pngRow + 32},        // one row and its slack
      {{false, 2}, 2 * (pngRow + 32)},  // two row blocks
      {{true, 0}, 2 * pngRow + 40},     // the pass row and the zero row
  };
  const ScopedUnfilledBlocks unfilled;
  for (const WorkRows& rows : cases) {
    SCOPED_TRACE(Describe(kWidestWorkRow) + Describe(rows.driver));
    const ScopedRequestLimit limit(PixelBlockBytes(kWidestWorkRow, rows.driver));
    ExpectTinyDecodeFails(kWidestWorkRow, rows.driver, SPI_NO_MEMORY, rows.bytes);
  }
}

// ---- The fast path ------------------------------------------------------------------------------

// Pictures with both sides up to 2654 skip the size checks; one side of 2655 takes them and
// passes. Every format decodes at both sides of the bound as libpng decodes it.
TEST(SizeLimits, PicturesAtTheFastPathBoundDecodeWhole) {
  const std::pair<std::uint8_t, std::uint8_t> formats[] = {{1, kGrey}, {2, kGrey}, {4, kGrey}, {8, kGrey},
                                                           {16, kGrey}, {8, kRgb}, {16, kRgb}, {1, kPalette},
                                                           {2, kPalette}, {4, kPalette}, {8, kPalette},
                                                           {8, kGreyAlpha}, {16, kGreyAlpha}, {8, kRgba},
                                                           {16, kRgba}};
  struct Sides {
    std::uint32_t width, height;
  };
  std::vector<Size> sizes;
  for (const auto& [depth, type] : formats) {
    for (const Sides sides : {Sides{2654, 1}, Sides{2655, 1}, Sides{1, 2655}, Sides{2655, 3}}) {
      sizes.push_back({sides.width, sides.height, depth, type, "one row or column"});
    }
  }
  sizes.push_back({2654, 2654, 1, kGrey, "the largest square of the fast path"});
  sizes.push_back({2655, 2655, 1, kGrey, "the smallest square outside it"});
  for (const Size& size : sizes) {
    const RawImage image = MakeRawImage(size.width, size.height, size.bitDepth, size.colourType, size.width);
    for (const bool interlaced : {false, true}) {
      const Bytes png = MakePng(image, interlaced);
      DibPicture expected;
      ASSERT_TRUE(DecodeWithLibpng(png, &expected));
      for (const std::uint32_t useMmx : {0u, 3u}) {
        SCOPED_TRACE(Describe(size) + (interlaced ? ", interlaced" : "") + ", UseMmx " + std::to_string(useMmx));
        const ScopedSettings settings(Settings(useMmx));
        EXPECT_TRUE(SameDib(expected, DecodeWithTavik(png, false, false)));
        EXPECT_TRUE(NothingOutstanding());
      }
    }
  }
}

// ---- Image data beyond the last row -------------------------------------------------------------

Bytes RandomBytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes(count);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

// A zlib stream of `needed` then `excess`, flushed to a byte boundary between the two, so that
// every byte the picture needs lies before that boundary; the stream is finished (last block
// and checksum) or left open. Gives the stream and the offset of the boundary.
std::pair<Bytes, std::size_t> DeflateWithBoundary(const Bytes& needed, const Bytes& excess, bool finish) {
  z_stream stream{};
  deflateInit(&stream, 6);
  Bytes out(compressBound(static_cast<uLong>(needed.size() + excess.size())) + 64);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const auto feed = [&](const Bytes& part, int flush) {
    stream.next_in = const_cast<Bytef*>(part.data());
    stream.avail_in = static_cast<uInt>(part.size());
    deflate(&stream, flush);
  };
  feed(needed, Z_SYNC_FLUSH);
  const std::size_t boundary = out.size() - stream.avail_out;
  feed(excess, finish ? Z_FINISH : Z_SYNC_FLUSH);
  out.resize(out.size() - stream.avail_out);
  deflateEnd(&stream);
  return {out, boundary};
}

// Rows of each Adam7 pass: x0, dx, y0, dy.
constexpr int kAdam7[7][4] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                              {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};

std::uint32_t Positions(std::uint32_t extent, int start, int step) {
  return extent > std::uint32_t(start) ? (extent - start + step - 1) / step : 0;
}

// The bytes of filtered image data that passes 1 to `passes` of an interlaced picture take.
std::size_t BytesOfFirstPasses(const RawImage& image, int passes) {
  std::size_t bytes = 0;
  for (int p = 0; p < passes; ++p) {
    const std::uint32_t columns = Positions(image.width, kAdam7[p][0], kAdam7[p][1]);
    const std::uint32_t rows = Positions(image.height, kAdam7[p][2], kAdam7[p][3]);
    if (columns != 0 && rows != 0) bytes += rows * (RowBytes(columns, image.bitDepth, image.colourType) + 1);
  }
  return bytes;
}

// What follows the last needed row inside the image data.
enum class Excess {
  kExtraRows,       // more rows of the same width (non-interlaced pictures)
  kDataAfterRows,   // the passes a preview leaves out, then random data, the stream finished
  kStreamGoesOn,    // the same, the stream never finished
  kBytesAfterEnd,   // the stream ends with the needed data; random bytes follow it in the chunks
};

const char* NameOf(Excess excess) {
  switch (excess) {
    case Excess::kExtraRows: return "extra rows";
    case Excess::kDataAfterRows: return "data after the last row";
    case Excess::kStreamGoesOn: return "a stream that goes on";
    case Excess::kBytesAfterEnd: return "bytes after the stream";
  }
  return "";
}

// More than the file variants read ahead of what inflate needs (one 16,384-byte input).
constexpr std::size_t kExcessBytes = 48 * 1024;
constexpr std::size_t kBeyondReadAhead = 16384 + 4096;

// The image data of `image` whose needed part (every row, or passes 1 to `passes`) is followed
// by `excess`: the stream and where the needed part ends in it.
std::pair<Bytes, std::size_t> StreamWithExcess(const RawImage& image, bool interlaced, int passes, Excess excess) {
  const Bytes filtered = FilterImageData(image, interlaced, FilterCycle({0, 1, 2, 3, 4}));
  const std::size_t neededBytes = interlaced ? BytesOfFirstPasses(image, passes) : filtered.size();
  const Bytes needed(filtered.begin(), filtered.begin() + static_cast<std::ptrdiff_t>(neededBytes));
  Bytes rest(filtered.begin() + static_cast<std::ptrdiff_t>(neededBytes), filtered.end());
  const Bytes random = RandomBytes(kExcessBytes, image.width * 31 + passes);
  switch (excess) {
    case Excess::kExtraRows: {
      RawImage taller = image;
      const std::size_t rowBytes = RowBytes(image.width, image.bitDepth, image.colourType);
      for (std::size_t row = 0; row * rowBytes < kExcessBytes; ++row) {
        taller.rows.push_back(RandomBytes(rowBytes, static_cast<std::uint32_t>(row)));
        ++taller.height;
      }
      const Bytes all = FilterImageData(taller, false, FilterCycle({0, 1, 2, 3, 4}));
      return DeflateWithBoundary(needed, Bytes(all.begin() + static_cast<std::ptrdiff_t>(needed.size()), all.end()),
                                 true);
    }
    case Excess::kDataAfterRows:
    case Excess::kStreamGoesOn:
      rest.insert(rest.end(), random.begin(), random.end());
      return DeflateWithBoundary(needed, rest, excess == Excess::kDataAfterRows);
    case Excess::kBytesAfterEnd: {
      Bytes stream = Deflate(needed);
      const std::size_t end = stream.size();
      stream.insert(stream.end(), random.begin(), random.end());
      return {stream, end};
    }
  }
  return {};
}

// The picture's IDAT chunks: the first holds the stream up to the end of the needed part and
// 1024 bytes more, the rest follows in chunks of 4096 bytes (or, `damageAtOnce`, is left out),
// and then comes an IDAT chunk whose length runs far past the end of the file: any decoder
// that asked for it would fail. File input reads up to one 16,384-byte input ahead, so for it
// the damage must lie further on.
Bytes PngWithExcess(const RawImage& image, bool interlaced, const std::pair<Bytes, std::size_t>& stream,
                    bool damageAtOnce) {
  const auto& [bytes, neededEnd] = stream;
  EXPECT_GE(bytes.size() - neededEnd, kBeyondReadAhead) << "too little excess to show anything";
  const std::size_t first = std::min(bytes.size(), neededEnd + 1024);
  std::vector<std::size_t> sizes{first};
  for (std::size_t at = first; !damageAtOnce && at + 4096 < bytes.size(); at += 4096) sizes.push_back(4096);
  const Bytes kept(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(damageAtOnce ? first : bytes.size()));
  PngBuilder builder(image.width, image.height, image.bitDepth, image.colourType, interlaced ? 1 : 0);
  builder.SetImageData(kept, damageAtOnce ? std::vector<std::size_t>{} : sizes);
  const std::size_t damaged = builder.IdatIndices().back() + 1;
  builder.Insert(damaged, "IDAT", Bytes(16, 0)).SetLengthField(damaged, 0x7FFFFFF0);
  return builder.Build();
}

struct ExcessPicture {
  RawImage image;
  bool interlaced;
  std::vector<std::uint32_t> useMmx;
};

TEST(SizeLimits, ImageDataBeyondTheLastRowIsNeverRead) {
  const ExcessPicture pictures[] = {
      {MakeRawImage(64, 40, 8, kRgb, 41), false, {0, 1, 2, 3}},
      {MakeRawImage(64, 40, 2, kGrey, 42), false, {0, 2}},
      {MakeRawImage(64, 40, 8, kRgba, 43), true, {0, 3}},
      {MakeRawImage(64, 40, 4, kGrey, 44), true, {0}},
  };
  // GetPicture, and GetPreview at every level (a non-interlaced preview is the whole picture).
  struct Request {
    const char* name;
    bool preview;
    std::uint32_t previewFlag;
    int level;
  };
  const Request requests[] = {{"picture", false, 0, 0},
                              {"half preview", true, 2, 1},
                              {"quarter preview", true, 3, 2},
                              {"eighth preview", true, 5, 3}};
  constexpr int kPassesAtLevel[] = {7, 5, 3, 1};
  for (const ExcessPicture& picture : pictures) {
    for (const Request& request : requests) {
      if (!picture.interlaced && request.previewFlag > 2) continue;  // the same whole picture again
      const int level = picture.interlaced ? request.level : 0;
      DibPicture expected;
      ASSERT_TRUE(DecodeWithLibpng(MakePng(picture.image, picture.interlaced), &expected, level));
      for (const Excess excess : {Excess::kExtraRows, Excess::kDataAfterRows, Excess::kStreamGoesOn,
                                  Excess::kBytesAfterEnd}) {
        if (excess == Excess::kExtraRows && picture.interlaced) continue;
        const auto stream = StreamWithExcess(picture.image, picture.interlaced, kPassesAtLevel[level], excess);
        for (const bool damageAtOnce : {true, false}) {
          const Bytes png = PngWithExcess(picture.image, picture.interlaced, stream, damageAtOnce);
          for (const bool fromFile : {false, true}) {
            if (fromFile && damageAtOnce) continue;  // the file variants read ahead into it
            for (const std::uint32_t useMmx : picture.useMmx) {
              for (const std::uint32_t crcCheck : {0u, 1u}) {
                SCOPED_TRACE(::testing::Message()
                             << picture.image.width << " x " << picture.image.height << " depth "
                             << int{picture.image.bitDepth} << (picture.interlaced ? " interlaced" : "")
                             << ", " << request.name << ", "
                             << NameOf(excess) << (damageAtOnce ? ", damage at once" : ", damage later")
                             << (fromFile ? ", file" : ", memory") << ", UseMmx " << useMmx << ", CrcCheck "
                             << crcCheck);
                const ScopedSettings settings(Settings(useMmx, crcCheck, request.previewFlag));
                EXPECT_TRUE(SameDib(expected, DecodeWithTavik(png, fromFile, request.preview)));
                EXPECT_TRUE(NothingOutstanding());
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tavik::test
