// The whole-stream path against the streaming path: the same pictures and damaged pictures,
// decoded with the whole-stream path first and with the streaming path alone, must give the same
// result code, the same bytes in both blocks and the same progress reports, with every routine
// family, from memory and from files, as pictures and previews. The whole-stream path alone must
// also succeed on every sound picture, so that the comparison is not made against a fallback.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/decode_job.h"
#include "platform/posix/test_controls.h"
#include "plugin/settings.h"
#include "tests/support/decode_harness.h"
#include "tests/support/libpng_oracle.h"
#include "tests/support/pictures.h"
#include "tests/support/png_builder.h"

namespace tavik::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Case {
  std::string name;
  Bytes png;
  bool sound;  // decodes whole, so the whole-stream path must take it
};

// Every format, plain and interlaced, with its IDAT data in one chunk, in small chunks and in
// chunks larger than a 16 KiB piece.
std::vector<Case> SoundPictures() {
  struct Format {
    std::uint8_t depth, colourType;
  };
  const Format formats[] = {{1, kGrey},  {2, kGrey},   {4, kGrey},      {8, kGrey},       {16, kGrey},
                            {8, kRgb},   {16, kRgb},   {1, kPalette},   {2, kPalette},    {4, kPalette},
                            {8, kPalette}, {8, kGreyAlpha}, {16, kGreyAlpha}, {8, kRgba}, {16, kRgba}};
  std::vector<Case> cases;
  std::uint32_t seed = 1;
  for (const Format& format : formats) {
    for (const bool interlaced : {false, true}) {
      const RawImage image = MakeRawImage(37 + seed % 5, 29 + seed % 3, format.depth, format.colourType, seed);
      const std::string name = std::to_string(format.depth) + "-bit type " + std::to_string(format.colourType) +
                               (interlaced ? " interlaced" : "");
      cases.push_back({name + ", one IDAT", MakePng(image, interlaced), true});
      PngBuilder split(image, interlaced);
      split.SplitImageDataEvery(61);
      cases.push_back({name + ", IDAT of 61 bytes", split.Build(), true});
      ++seed;
    }
  }
  // Larger than a piece of the chunk stream, in one chunk and in several.
  const RawImage large = MakeRawImage(300, 200, 8, kRgba, 99);
  cases.push_back({"RGBA 8 300 x 200, one IDAT", MakePng(large, false), true});
  PngBuilder largeSplit(large, true);
  largeSplit.SplitImageDataEvery(20000);
  cases.push_back({"RGBA 8 300 x 200 interlaced, IDAT of 20000 bytes", largeSplit.Build(), true});
  return cases;
}

// Damage of every kind the two paths must answer alike: some of these the streaming path
// decodes (it never reads past the last row), others it refuses.
std::vector<Case> DamagedPictures() {
  std::vector<Case> cases;
  const RawImage image = MakeRawImage(45, 33, 8, kRgb, 7);
  for (const bool interlaced : {false, true}) {
    const std::string kind = interlaced ? ", interlaced" : "";
    const Bytes stream = Deflate(FilterImageData(image, interlaced, FilterCycle({0, 1, 2, 3, 4})));
    for (const std::size_t keep : {std::size_t{10}, stream.size() / 2, stream.size() - 5, stream.size() - 4,
                                   stream.size() - 1}) {
      PngBuilder cut(image.width, image.height, image.bitDepth, image.colourType, interlaced);
      cut.SetImageData(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(keep)), {});
      cases.push_back({"stream cut to " + std::to_string(keep) + " bytes" + kind, cut.Build(), false});
    }
    Bytes badAdler = stream;
    badAdler.back() ^= 1;
    PngBuilder adler(image.width, image.height, image.bitDepth, image.colourType, interlaced);
    adler.SetImageData(badAdler, {});
    cases.push_back({"wrong Adler-32" + kind, adler.Build(), false});

    Bytes extra = stream;
    extra.insert(extra.end(), {1, 2, 3, 4, 5});
    PngBuilder trailing(image.width, image.height, image.bitDepth, image.colourType, interlaced);
    trailing.SetImageData(extra, {});
    cases.push_back({"bytes after the stream" + kind, trailing.Build(), false});

    RawImage taller = image;
    taller.height += 3;
    taller.rows.resize(taller.height, image.rows.back());
    PngBuilder more(image.width, image.height, image.bitDepth, image.colourType, interlaced);
    more.SetImageData(Deflate(FilterImageData(taller, false, FilterAll(1))), {});
    cases.push_back({"more data than the rows need" + kind, more.Build(), false});

    PngBuilder crc(image, interlaced);
    crc.SplitImageDataEvery(300);
    crc.CorruptCrc(crc.IdatIndices().back());
    cases.push_back({"a wrong CRC on the last IDAT" + kind, crc.Build(), false});
    PngBuilder firstCrc(image, interlaced);
    firstCrc.SplitImageDataEvery(300);
    firstCrc.CorruptCrc(firstCrc.IdatIndices().front());
    cases.push_back({"a wrong CRC on the first IDAT" + kind, firstCrc.Build(), false});

    PngBuilder between(image, interlaced);
    between.SplitImageDataEvery(300);
    between.Insert(between.IdatIndices()[1], "tEXt", {'K', 0, 'x'});
    cases.push_back({"a chunk between the IDAT chunks" + kind, between.Build(), false});

    PngBuilder header(image, interlaced);
    Bytes dictionary = stream;
    dictionary[1] = 0xBB;  // the check bits right, a preset dictionary asked for
    header.SetImageData(dictionary, {});
    cases.push_back({"a preset dictionary" + kind, header.Build(), false});
  }
  return cases;
}

struct Request {
  bool preview;
  bool fromFile;
  std::uint32_t useMmx;
  std::uint32_t crcCheck;
};

std::string Describe(const Case& c, const Request& r) {
  return c.name + (r.preview ? ", preview" : ", picture") + (r.fromFile ? ", file" : ", memory") + ", UseMmx " +
         std::to_string(r.useMmx) + ", CrcCheck " + std::to_string(r.crcCheck);
}

TavikDecode DecodeWith(InflatePath path, const Case& c, const Request& r) {
  const ScopedInflatePath scoped(path);
  DecodeRequest request;
  request.fromFile = r.fromFile;
  request.fileOffset = r.fromFile ? 3 : 0;
  request.preview = r.preview;
  return DecodeWithTavik(c.png, request);
}

void ExpectBothPathsAlike(const std::vector<Case>& cases, const std::vector<std::uint32_t>& useMmxValues,
                          const std::vector<std::uint32_t>& crcChecks) {
  for (const Case& c : cases) {
    for (const bool preview : {false, true}) {
      for (const bool fromFile : {false, true}) {
        for (const std::uint32_t useMmx : useMmxValues) {
          for (const std::uint32_t crcCheck : crcChecks) {
            const Request r{preview, fromFile, useMmx, crcCheck};
            SCOPED_TRACE(Describe(c, r));
            PluginSettings settings = kDefaultSettings;
            settings.UseMmx = useMmx;
            settings.CrcCheck = crcCheck;
            settings.PreviewFlag = 1;  // full-size previews of interlaced pictures too
            const ScopedSettings scoped(settings);
            const ResourceBaseline baseline;
            const TavikDecode streaming = DecodeWith(InflatePath::kStreamingOnly, c, r);
            const TavikDecode whole = DecodeWith(InflatePath::kWholeStreamFirst, c, r);
            EXPECT_EQ(whole.result, streaming.result);
            EXPECT_EQ(whole.info, streaming.info);
            EXPECT_EQ(whole.bits, streaming.bits);
            EXPECT_EQ(whole.progress, streaming.progress);
            if (c.sound) {
              const TavikDecode only = DecodeWith(InflatePath::kWholeStreamOnly, c, r);
              EXPECT_EQ(only.result, 0) << "the whole-stream path took a sound picture";
              EXPECT_EQ(only.bits, streaming.bits);
            }
            EXPECT_TRUE(baseline.Unchanged());
          }
        }
      }
    }
  }
}

TEST(InflatePaths, SoundPicturesDecodeAlikeAndTakeTheWholeStreamPath) {
  ExpectBothPathsAlike(SoundPictures(), {0, 1, 2, 3}, {0, 1});
}

TEST(InflatePaths, DamagedPicturesGetTheStreamingPathsAnswer) {
  ExpectBothPathsAlike(DamagedPictures(), {0, 1, 2, 3}, {0, 1});
}

// The test pictures, crashers included: both driver forms and both routine families.
TEST(InflatePaths, EveryTestPictureDecodesAlike) {
  std::vector<Case> cases;
  for (const std::string& file : PngFilesIn(PicturesDir())) cases.push_back({file, ReadWholeFile(file), false});
  ExpectBothPathsAlike(cases, {0, 3}, {1});
}

// A reduced preview of an interlaced picture reads the first passes alone: only the streaming
// path decodes it, whatever the inflate path asks.
TEST(InflatePaths, ReducedPreviewsKeepTheStreamingPath) {
  PluginSettings settings = kDefaultSettings;
  settings.PreviewFlag = 3;
  const ScopedSettings scoped(settings);
  const Case c{"interlaced RGB 8", MakePng(MakeRawImage(64, 48, 8, kRgb, 5), true), true};
  const Request r{true, false, 0, 1};
  const TavikDecode streaming = DecodeWith(InflatePath::kStreamingOnly, c, r);
  ASSERT_EQ(streaming.result, 0);
  const TavikDecode only = DecodeWith(InflatePath::kWholeStreamOnly, c, r);
  EXPECT_EQ(only.result, 0);
  EXPECT_EQ(only.bits, streaming.bits);
  EXPECT_EQ(only.progress, streaming.progress);
}

// Image data that has to be copied (from several chunks, or from a file) goes into the pixel
// block, which the driver fills only afterwards, when it fits there: the decode then takes no
// more heap blocks than one of a single chunk in memory, which is inflated where it lies (a file
// adds the read buffer of its chunk source).
// 16-bit samples make image data larger than the 8-bit bitmap: it takes a block of its own, of
// the counted size for a memory image, and for a file, whose image data is not counted first,
// the most a sound encoder's stream of the rows can take: one block either way, never one that
// grows by copying.
TEST(InflatePaths, CopiedImageDataGoesIntoThePixelBlockWhereItFits) {
  const auto heapBlocksOf = [](const Bytes& png, bool fromFile) {
    const ScopedInflatePath scoped(InflatePath::kWholeStreamOnly);
    DecodeRequest request;
    request.fromFile = fromFile;
    const std::uint64_t before = platform::testing::CallCount(platform::testing::Operation::kHeapAllocate);
    EXPECT_EQ(DecodeWithTavik(png, request).result, 0);
    return platform::testing::CallCount(platform::testing::Operation::kHeapAllocate) - before;
  };
  struct Picture {
    std::uint32_t width, height;
    std::uint8_t depth;
  };
  // 1000 x 700 RGB 16: about 3.5 MB of image data, more than a block that starts small holds.
  for (const Picture& picture : {Picture{120, 90, 8}, Picture{120, 90, 16}, Picture{1000, 700, 16}}) {
    SCOPED_TRACE(std::to_string(picture.width) + " x " + std::to_string(picture.height) + ", " +
                 std::to_string(picture.depth) + "-bit RGB");
    const RawImage image = MakeRawImage(picture.width, picture.height, picture.depth, kRgb, 3);
    PngBuilder split(image, false);
    split.SplitImageDataEvery(500);
    const std::uint64_t inPlace = heapBlocksOf(MakePng(image, false), false);
    const std::uint64_t extra = picture.depth == 8 ? 0 : 1;
    EXPECT_EQ(heapBlocksOf(split.Build(), false), inPlace + extra) << "several chunks in memory";
    constexpr std::uint64_t kFileReadBuffer = 1;
    EXPECT_EQ(heapBlocksOf(MakePng(image, false), true), inPlace + kFileReadBuffer + extra) << "a file";
  }
}

// A zlib stream longer than any sound encoder writes (here padded with empty stored blocks to
// about 1,000 bytes more than zlib's compressBound of the rows) passes the first block a file's
// image data is gathered into: the block doubles once, and the whole-stream path decodes it as
// the streaming path does.
TEST(InflatePaths, AFilesImageDataLongerThanZlibsBoundGrowsItsBlock) {
  const RawImage image = MakeRawImage(120, 90, 16, kRgb, 5);
  const Bytes stream = Deflate(FilterImageData(image, false, FilterCycle({0, 1, 2, 3, 4})));
  const std::size_t filteredBytes = (120 * 6 + 1) * 90;
  const std::size_t bound = compressBound(filteredBytes);
  ASSERT_LT(stream.size(), bound);
  Bytes padded(stream.begin(), stream.begin() + 2);  // the zlib header
  constexpr std::uint8_t kEmptyStoredBlock[] = {0x00, 0x00, 0x00, 0xFF, 0xFF};
  for (std::size_t i = 0; i < (bound - stream.size() + 1000) / sizeof kEmptyStoredBlock; ++i) padded.insert(padded.end(), std::begin(kEmptyStoredBlock), std::end(kEmptyStoredBlock));
  padded.insert(padded.end(), stream.begin() + 2, stream.end());
  PngBuilder builder(image.width, image.height, image.bitDepth, image.colourType, false);
  builder.SetImageData(padded, {});
  const Bytes png = builder.Build();

  const auto decode = [](const Bytes& picture, InflatePath path, std::uint64_t* heapBlocks) {
    const ScopedInflatePath scoped(path);
    DecodeRequest request;
    request.fromFile = true;
    const std::uint64_t before = platform::testing::CallCount(platform::testing::Operation::kHeapAllocate);
    TavikDecode decoded = DecodeWithTavik(picture, request);
    *heapBlocks = platform::testing::CallCount(platform::testing::Operation::kHeapAllocate) - before;
    return decoded;
  };
  std::uint64_t soundBlocks = 0, paddedBlocks = 0, streamingBlocks = 0;
  ASSERT_EQ(decode(MakePng(image, false), InflatePath::kWholeStreamOnly, &soundBlocks).result, 0);
  const TavikDecode whole = decode(png, InflatePath::kWholeStreamOnly, &paddedBlocks);
  ASSERT_EQ(whole.result, 0);
  EXPECT_EQ(whole.bits, decode(png, InflatePath::kStreamingOnly, &streamingBlocks).bits);
  EXPECT_EQ(paddedBlocks, soundBlocks + 1) << "the first block and the one it doubles into";
}

// Random bytes, filtered None, among a share of zero bytes: zlib codes them as literals (a
// little shorter than the rows), or, with no zeros, keeps them in stored blocks (a little longer).
RawImage RandomAmongZeros(std::uint32_t width, std::uint32_t height, std::uint8_t colourType, std::uint32_t zeroPercent) {
  return MakeRawImageOfSamples(width, height, 8, colourType, [zeroPercent](std::uint32_t x, std::uint32_t y, int channel) {
    std::uint32_t h = (x * 0x9E3779B1u) ^ (y * 0x85EBCA77u) ^ (static_cast<std::uint32_t>(channel) * 0xC2B2AE3Du);
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 13;
    return h % 100 < zeroPercent ? 0u : (h >> 8) & 0xFF;
  });
}

// Image data that barely compresses takes the whole-stream path (whose block of rows is the one
// request of the decode larger than the filtered rows) only where it is shorter than the rows
// and its copy fits in the pixel block; stored blocks, and data that would need a block of its
// own, are left to the streaming path. Each decode gives the streaming path's bitmap.
TEST(InflatePaths, BarelyCompressingDataTakesTheWholeStreamOnlyWhereItFitsThePixelBlock) {
  struct Picture {
    std::uint8_t colourType;
    std::uint32_t zeroPercent;
    bool wholeStream;
    const char* what;
  };
  // 200 x 2000: a little above the 1 MiB of rows from which the rule applies; tall, so that the
  // rows' filter-type bytes make the filtered rows larger than the RGB 8 pixel block.
  constexpr std::uint32_t kWidth = 200, kHeight = 2000;
  for (const Picture& picture : {Picture{kRgb, 0, false, "RGB 8, stored blocks"},
                                 Picture{kRgb, 5, true, "RGB 8, literals that fit in the pixel block"},
                                 Picture{kRgba, 10, false, "RGBA 8, literals longer than the 24-bit pixel block"},
                                 Picture{kRgba, 45, true, "RGBA 8, compressed to less than 7/8 of the rows"}}) {
    SCOPED_TRACE(picture.what);
    const RawImage image = RandomAmongZeros(kWidth, kHeight, picture.colourType, picture.zeroPercent);
    PngBuilder builder(image, false, FilterAll(0));
    builder.SplitImageDataEvery(32768);
    const Bytes png = builder.Build();
    const std::size_t filteredBytes = kHeight * (1 + RowBytes(kWidth, 8, picture.colourType));
    platform::testing::ResetCounters();
    const TavikDecode decoded = DecodeWithTavik(png, DecodeRequest{});
    ASSERT_EQ(decoded.result, 0);
    EXPECT_EQ(platform::testing::LargestRequest() > filteredBytes, picture.wholeStream);
    const ScopedInflatePath streamingOnly(InflatePath::kStreamingOnly);
    EXPECT_EQ(decoded.bits, DecodeWithTavik(png, DecodeRequest{}).bits);
  }
}

}  // namespace
}  // namespace tavik::test
