// The image-data chunk stream, driven directly as a decoding driver drives it: begin, then next
// whenever the input is used up, recording every input that would reach inflate.
#include "png/chunk_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/results.h"
#include "core/zlib_inflate.h"
#include "decode/bitmap.h"
#include "platform/posix/test_controls.h"
#include "plugin/requests.h"
#include "png/chunks.h"
#include "tests/support/decode_harness.h"
#include "tests/support/png_builder.h"

namespace tavik {
namespace {

namespace pt = platform::testing;
using test::PngBuilder;
using test::ResourceBaseline;

struct Variant {
  const char* name;
  bool fromFile;
  bool verifiesCrc;
};
constexpr std::array<Variant, 4> kVariants{{
    {"MemoryChunks", false, false},
    {"MemoryChunksCrc", false, true},
    {"FileChunks", true, false},
    {"FileChunksCrc", true, true},
}};

// What the source handed to inflate.
struct Delivery {
  bool began = false;
  std::vector<std::uint32_t> inputs;  // avail_in of every input, in order
  std::vector<std::uint8_t> bytes;    // their bytes, concatenated
  std::size_t emptyInputs = 0;        // inputs of 0 bytes (there must be none)
  std::size_t inputsOutsideImage = 0; // memory input: inputs not lying in the image itself
  bool hooksSet = false;              // zalloc/zfree are the module heap's, opaque null
  BitmapInfoBlock info{};
};

// Bytes that look like nothing in particular: the source never inflates them.
std::vector<std::uint8_t> Bytes(std::size_t count, std::uint32_t seed = 1) {
  std::vector<std::uint8_t> bytes(count);
  std::uint32_t state = seed * 2654435761u + 12345u;
  for (auto& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

PixelFormatCode FormatOf(const std::vector<std::uint8_t>& png) {
  return (PixelFormatCode{png[25]} << 16) | png[24];  // IHDR data bytes 9 and 8
}

// One decode's chunk source over `png` (memory, or a temporary file positioned after IHDR), with
// the CRC policy a request with that CrcCheck word takes for a picture or a preview.
class SourceRun {
 public:
  SourceRun(const std::vector<std::uint8_t>& png, bool fromFile, std::uint32_t crcCheck, bool preview)
      : png_(png), file_(png) {
    test::EnsureModuleStarted();
    PluginSettings settings = kDefaultSettings;
    settings.CrcCheck = crcCheck;
    verifyCrc_ = DecodeOptionsFor(settings, preview, ParsePictureHeader(png_.data() + kHeadIhdrDataOffset)).verifyCrc;
    format_ = FormatOf(png);
    if (fromFile) {
      handle_ = platform::OpenFileForReading(file_.path().c_str());
      platform::SeekFile(handle_, kHeadBytes, platform::SeekFrom::kStart);
      input_ = MakeByteSource(nullptr, 0, handle_);
    } else {
      input_ = MakeByteSource(png_.data() + kHeadBytes, static_cast<std::int64_t>(png_.size()) - kHeadBytes,
                              platform::kInvalidFile);
    }
  }
  SourceRun(const std::vector<std::uint8_t>& png, const Variant& v) : SourceRun(png, v.fromFile, v.verifiesCrc, false) {}
  SourceRun(const SourceRun&) = delete;
  SourceRun& operator=(const SourceRun&) = delete;
  ~SourceRun() {
    if (handle_ != platform::kInvalidFile) platform::CloseFile(handle_);
  }

  const ByteSource& input() const { return input_; }
  bool verifyCrc() const { return verifyCrc_; }
  ChunkSource& source() { return source_; }

  // begin, then next after every input until next fails (at the latest when the IDAT chunks
  // end), then end after a successful begin, as the drivers do. Whatever the outcome, nothing
  // may be left allocated or open afterwards.
  Delivery Drain() {
    const ResourceBaseline baseline;
    Delivery d = DrainWithoutCheck();
    EXPECT_TRUE(baseline.Unchanged());
    return d;
  }

 private:
  Delivery DrainWithoutCheck() {
    Delivery d;
    SetUpChunkSource(input_, verifyCrc_, source_);
    z_stream stream{};
    ChunkFindings findings{d.info.colourTable, d.info.header.biXPelsPerMeter, d.info.header.biYPelsPerMeter};
    d.began = source_.begin(source_, stream, findings, format_);
    d.info.header.biXPelsPerMeter = findings.xPelsPerMeter;
    d.info.header.biYPelsPerMeter = findings.yPelsPerMeter;
    if (!d.began) return d;
    d.hooksSet = stream.zalloc == ZlibAllocate && stream.zfree == ZlibRelease && stream.opaque == nullptr;
    constexpr int kMostInputs = 100000;  // far more than any test picture has
    for (int i = 0; i < kMostInputs; ++i) {
      Record(stream, d);
      stream.next_in += stream.avail_in;  // inflate has used it all
      stream.avail_in = 0;
      if (!source_.next(source_, stream)) break;
    }
    source_.end(source_);
    return d;
  }

  void Record(const z_stream& stream, Delivery& d) const {
    d.inputs.push_back(stream.avail_in);
    if (stream.avail_in == 0) ++d.emptyInputs;
    if (stream.avail_in == 0) return;
    d.bytes.insert(d.bytes.end(), stream.next_in, stream.next_in + stream.avail_in);
    const std::uint8_t* first = stream.next_in;
    if (IsFileInput(input_)) return;
    if (first < png_.data() || first + stream.avail_in > png_.data() + png_.size()) ++d.inputsOutsideImage;
  }

  std::vector<std::uint8_t> png_;
  test::TempFile file_;
  platform::FileHandle handle_ = platform::kInvalidFile;
  ByteSource input_{};
  bool verifyCrc_ = false;
  PixelFormatCode format_ = 0;
  ChunkSource source_{};
};

// A grey picture whose image data is `stream` split into IDAT chunks of `sizes`.
PngBuilder Picture(const std::vector<std::uint8_t>& stream, const std::vector<std::size_t>& sizes,
                   std::uint8_t colourType = test::kGrey) {
  PngBuilder builder(16, 16, 8, colourType, 0);
  builder.SetImageData(stream, sizes);
  return builder;
}

std::vector<std::uint8_t> Prefix(const std::vector<std::uint8_t>& bytes, std::size_t count) {
  return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count)};
}

class ChunkSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureModuleStarted();
    pt::ResetCounters();
  }
  void TearDown() override { pt::ResetCounters(); }
};

// ---- Set-up ---------------------------------------------------------------------------------------

TEST_F(ChunkSourceTest, SetUpTakesTheCursorOrTheFileFromTheInput) {
  const std::vector<std::uint8_t> png = Picture(Bytes(50), {}).Build();
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    SourceRun run(png, v);
    EXPECT_EQ(run.verifyCrc(), v.verifiesCrc);
    SetUpChunkSource(run.input(), run.verifyCrc(), run.source());
    const ChunkSource& s = run.source();
    ASSERT_NE(s.begin, nullptr);
    ASSERT_NE(s.next, nullptr);
    ASSERT_NE(s.end, nullptr);
    EXPECT_EQ(s.bytes.file, run.input().file);
    if (!v.fromFile) {
      EXPECT_EQ(MemoryCursor(s.bytes), run.input().base);
      EXPECT_EQ(MemoryBytesLeft(s.bytes), static_cast<std::int64_t>(png.size()) - kHeadBytes);
      EXPECT_EQ(s.bytes.file, platform::kInvalidFile);
    }
  }
}

// Bit 0 of CrcCheck turns verification on; bit 1 turns it off again for previews only. A wrong
// CRC on the second of two IDAT chunks then stops the data before that chunk.
TEST_F(ChunkSourceTest, CrcCheckDecidesForPicturesAndPreviews) {
  const std::vector<std::uint8_t> stream = Bytes(300);
  PngBuilder builder = Picture(stream, {100});
  builder.CorruptCrc(builder.IdatIndices()[1]);
  const std::vector<std::uint8_t> png = builder.Build();
  struct Case {
    std::uint32_t crcCheck;
    bool forPicture, forPreview;
  };
  const Case cases[] = {{0, false, false}, {1, true, true}, {2, false, false}, {3, true, false}};
  for (const Case& c : cases) {
    for (bool preview : {false, true}) {
      for (bool fromFile : {false, true}) {
        SCOPED_TRACE("CrcCheck " + std::to_string(c.crcCheck) + (preview ? ", preview" : ", picture") +
                     (fromFile ? ", file" : ", memory"));
        const bool verifies = preview ? c.forPreview : c.forPicture;
        SourceRun run(png, fromFile, c.crcCheck, preview);
        const Delivery d = run.Drain();
        if (verifies && fromFile) {
          EXPECT_FALSE(d.began) << "the first fill reads both chunks and meets the bad CRC";
        } else {
          ASSERT_TRUE(d.began);
          EXPECT_EQ(d.bytes, verifies ? Prefix(stream, 100) : stream);
        }
      }
    }
  }
}

// ---- How the IDAT data reaches inflate ------------------------------------------------------------

TEST_F(ChunkSourceTest, InputsFollowTheVariantsRules) {
  struct Case {
    const char* name;
    std::vector<std::size_t> idatSizes;
    std::vector<std::uint32_t> memory, memoryCrc, file;  // the inputs each variant hands over
  };
  const std::vector<Case> cases = {
      {"one chunk of 40,000", {40000}, {40000}, {16384, 16384, 7232}, {16384, 16384, 7232}},
      {"three chunks of 100", {100, 100, 100}, {100, 100, 100}, {100, 100, 100}, {300}},
      {"five chunks of 10,000", {10000, 10000, 10000, 10000, 10000},
       {10000, 10000, 10000, 10000, 10000}, {10000, 10000, 10000, 10000, 10000},
       {16384, 16384, 16384, 848}},
      {"exactly one piece", {16384, 16384}, {16384, 16384}, {16384, 16384}, {16384, 16384}},
      {"one byte more than a piece", {16385}, {16385}, {16384, 1}, {16384, 1}},
      {"one-byte chunks", std::vector<std::size_t>(40, 1), std::vector<std::uint32_t>(40, 1),
       std::vector<std::uint32_t>(40, 1), {40}},
      {"a piece filled across chunks", {16000, 16000}, {16000, 16000}, {16000, 16000}, {16384, 15616}},
  };
  for (const Case& c : cases) {
    std::size_t total = 0;
    for (std::size_t size : c.idatSizes) total += size;
    const std::vector<std::uint8_t> stream = Bytes(total);
    const std::vector<std::uint8_t> png = Picture(stream, c.idatSizes).Build();
    for (const Variant& v : kVariants) {
      SCOPED_TRACE(std::string(c.name) + ", " + v.name);
      SourceRun run(png, v);
      const Delivery d = run.Drain();
      ASSERT_TRUE(d.began);
      EXPECT_TRUE(d.hooksSet);
      EXPECT_EQ(d.inputs, v.fromFile ? c.file : (v.verifiesCrc ? c.memoryCrc : c.memory));
      EXPECT_EQ(d.bytes, stream);
      EXPECT_EQ(d.inputsOutsideImage, 0u) << "memory input is handed over in place";
    }
  }
}

// A chunk's last data bytes, its CRC and the next chunk's header come in one read; FileChunks
// seeks past the chunks it does not need, FileChunksCrc reads them through to check them.
TEST_F(ChunkSourceTest, FileInputReadsEachChunkEndInOneCall) {
  PngBuilder builder = Picture(Bytes(300), {100, 100}, test::kPalette);
  builder.SetPalette(Bytes(30)).SetPhys(2835, 2835, 1).InsertBeforeImageData("tEXt", Bytes(40));
  const std::vector<std::uint8_t> png = builder.Build();
  for (const Variant& v : kVariants) {
    if (!v.fromFile) continue;
    SCOPED_TRACE(v.name);
    SourceRun run(png, v);
    pt::ResetCounters();
    const Delivery d = run.Drain();
    ASSERT_TRUE(d.began);
    // The first header; PLTE, pHYs and the text chunk with the header after each (the text chunk
    // after a seek past it in FileChunks); then the three IDAT chunks, gathered into one input.
    EXPECT_EQ(pt::CallCount(pt::Operation::kFileRead), 1u + 3u + 3u);
    EXPECT_EQ(pt::CallCount(pt::Operation::kFileSeek), v.verifiesCrc ? 0u : 1u);
    EXPECT_EQ(d.inputs, std::vector<std::uint32_t>{300});
  }
}

TEST_F(ChunkSourceTest, EmptyIdatChunksArePassedOver) {
  const std::vector<std::vector<std::size_t>> splits = {
      {0, 100},           // first
      {50, 0, 50},        // between
      {100, 0},           // last
      {0, 0, 30, 0, 0, 20, 0, 50, 0},
      {0, 20000, 0, 0, 20000, 0},
  };
  for (const auto& sizes : splits) {
    std::size_t total = 0;
    for (std::size_t size : sizes) total += size;
    const std::vector<std::uint8_t> stream = Bytes(total, 3);
    const std::vector<std::uint8_t> png = Picture(stream, sizes).Build();
    for (const Variant& v : kVariants) {
      SCOPED_TRACE(std::string(v.name) + ", " + std::to_string(sizes.size()) + " chunks");
      SourceRun run(png, v);
      const Delivery d = run.Drain();
      ASSERT_TRUE(d.began);
      EXPECT_EQ(d.emptyInputs, 0u);
      EXPECT_EQ(d.bytes, stream);
    }
  }
}

TEST_F(ChunkSourceTest, OnlyEmptyIdatChunksGiveNoInput) {
  const std::vector<std::uint8_t> png = Picture({}, {0, 0, 0}).Build();
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    SourceRun run(png, v);
    EXPECT_FALSE(run.Drain().began);
  }
}

// Once a chunk other than IDAT follows, the image data has ended; later IDAT chunks are not
// looked at.
TEST_F(ChunkSourceTest, AChunkBetweenIdatChunksEndsTheImageData) {
  const std::vector<std::uint8_t> stream = Bytes(600);
  for (const char* between : {"tEXt", "IEND", "PLTE", "pHYs"}) {
    PngBuilder builder = Picture(stream, {200, 200});
    builder.Insert(builder.IdatIndices()[1], between, Bytes(9));
    const std::vector<std::uint8_t> png = builder.Build();
    for (const Variant& v : kVariants) {
      SCOPED_TRACE(std::string(v.name) + ", " + between + " after the first IDAT");
      SourceRun run(png, v);
      const Delivery d = run.Drain();
      ASSERT_TRUE(d.began);
      EXPECT_EQ(d.bytes, Prefix(stream, 200));
      EXPECT_EQ(d.info.header.biXPelsPerMeter, 0) << "nothing after the first IDAT is taken";
    }
  }
}

// The chunk after each IDAT chunk must show its length and type: an image that stops right
// after the last IDAT chunk's CRC fails before that chunk is handed over; eight bytes suffice.
TEST_F(ChunkSourceTest, TheLastIdatChunkNeedsEightBytesAfterIt) {
  const std::vector<std::uint8_t> stream = Bytes(300);
  struct Case {
    std::size_t junk;
    bool lastChunkTaken;
  };
  for (const Case& c : {Case{0, false}, Case{4, false}, Case{7, false}, Case{8, true}, Case{20, true}}) {
    for (const std::vector<std::size_t>& sizes : {std::vector<std::size_t>{300}, {100, 100, 100}}) {
      PngBuilder builder = Picture(stream, sizes);
      builder.OmitIend().AppendJunk(Bytes(c.junk, 9));
      const std::vector<std::uint8_t> png = builder.Build();
      for (const Variant& v : kVariants) {
        SCOPED_TRACE(std::string(v.name) + ", " + std::to_string(sizes.size()) + " IDAT chunks, " +
                     std::to_string(c.junk) + " bytes after");
        SourceRun run(png, v);
        const Delivery d = run.Drain();
        if (c.lastChunkTaken) {
          ASSERT_TRUE(d.began);
          EXPECT_EQ(d.bytes, stream);
        } else if (sizes.size() == 1 || v.fromFile) {
          EXPECT_FALSE(d.began);  // the file variants gather all three chunks in the first fill
        } else {
          ASSERT_TRUE(d.began);
          EXPECT_EQ(d.bytes, Prefix(stream, 200));
        }
      }
    }
  }
}

// ---- The chunks before the image data --------------------------------------------------------------

TEST_F(ChunkSourceTest, ChunksBeforeTheImageDataByKind) {
  struct Case {
    const char* name;
    const char* type;
    std::size_t length;
    bool passes;
  };
  const Case cases[] = {
      {"ancillary unknown", "zzZz", 40, true},
      {"text", "tEXt", 17, true},
      {"empty ancillary", "zzZz", 0, true},
      {"large ancillary", "zTXt", 40000, true},
      {"critical unknown", "CRIT", 10, false},
      {"critical with the safe-to-copy bit", "CRiT", 10, false},
      {"image end before the data", "IEND", 0, false},
      {"header again", "IHDR", 13, false},
  };
  const std::vector<std::uint8_t> stream = Bytes(500);
  for (const Case& c : cases) {
    PngBuilder builder = Picture(stream, {});
    builder.InsertBeforeImageData(c.type, Bytes(c.length, 5));
    const std::vector<std::uint8_t> png = builder.Build();
    for (const Variant& v : kVariants) {
      SCOPED_TRACE(std::string(c.name) + ", " + v.name);
      SourceRun run(png, v);
      const Delivery d = run.Drain();
      if (c.passes) {
        ASSERT_TRUE(d.began);
        EXPECT_EQ(d.bytes, stream);
      } else {
        EXPECT_FALSE(d.began);
      }
    }
  }
}

TEST_F(ChunkSourceTest, DensityIsTakenFromPhysInMetresOnly) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    std::int32_t x, y;
  };
  auto phys = [](std::uint32_t x, std::uint32_t y, std::uint8_t unit) {
    std::vector<std::uint8_t> data;
    test::AppendBigEndian32(data, x);
    test::AppendBigEndian32(data, y);
    data.push_back(unit);
    return data;
  };
  std::vector<std::uint8_t> tenBytes = phys(2835, 2835, 1);
  tenBytes.push_back(0);
  const Case cases[] = {
      {"2835 per metre", phys(2835, 2835, 1), 2835, 2835},
      {"different x and y", phys(3780, 1, 1), 3780, 1},
      {"unit 0 (aspect ratio only)", phys(2835, 2835, 0), 0, 0},
      {"unit 2", phys(2835, 2835, 2), 0, 0},
      {"length 10", tenBytes, 0, 0},
      {"length 8", Prefix(phys(2835, 2835, 1), 8), 0, 0},
      {"top bit set", phys(0x80000001u, 0xFFFFFFFFu, 1), static_cast<std::int32_t>(0x80000001u), -1},
  };
  const std::vector<std::uint8_t> stream = Bytes(100);
  for (const Case& c : cases) {
    PngBuilder builder = Picture(stream, {});
    builder.InsertBeforeImageData("pHYs", c.data);
    const std::vector<std::uint8_t> png = builder.Build();
    for (const Variant& v : kVariants) {
      SCOPED_TRACE(std::string(c.name) + ", " + v.name);
      SourceRun run(png, v);
      const Delivery d = run.Drain();
      ASSERT_TRUE(d.began);
      EXPECT_EQ(d.info.header.biXPelsPerMeter, c.x);
      EXPECT_EQ(d.info.header.biYPelsPerMeter, c.y);
      EXPECT_EQ(d.bytes, stream);
    }
  }
}

TEST_F(ChunkSourceTest, ColourTableFromPlteOrRamp) {
  const std::vector<std::uint8_t> plte = Bytes(12, 7);  // four entries
  struct Case {
    const char* name;
    std::uint8_t colourType;
    bool plteBefore, plteAfter;
    bool ramp;          // the 8-bit grey ramp
    bool plteEntries;   // the four PLTE entries, the rest zero
  };
  const Case cases[] = {
      {"palette with PLTE", test::kPalette, true, false, false, true},
      {"palette without PLTE", test::kPalette, false, false, false, false},
      {"palette with PLTE only after the data", test::kPalette, false, true, false, false},
      {"grey with PLTE", test::kGrey, true, false, true, false},
      {"grey without PLTE", test::kGrey, false, false, true, false},
      {"truecolour with a suggested PLTE", test::kRgb, true, false, false, true},
      {"truecolour without PLTE", test::kRgba, false, false, false, false},
  };
  const std::vector<std::uint8_t> stream = Bytes(100);
  for (const Case& c : cases) {
    PngBuilder builder = Picture(stream, {}, c.colourType);
    if (c.plteBefore) builder.SetPalette(plte);
    if (c.plteAfter) builder.InsertAfterImageData("PLTE", plte);
    const std::vector<std::uint8_t> png = builder.Build();
    for (const Variant& v : kVariants) {
      SCOPED_TRACE(std::string(c.name) + ", " + v.name);
      SourceRun run(png, v);
      const Delivery d = run.Drain();
      ASSERT_TRUE(d.began);
      for (int i = 0; i < kColourTableEntries; ++i) {
        std::array<std::uint8_t, 4> want{};
        if (c.ramp) want = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), 0};
        if (c.plteEntries && i < 4) want = {plte[3 * i + 2], plte[3 * i + 1], plte[3 * i], 0};
        ASSERT_EQ(std::memcmp(&d.info.colourTable[i * 4], want.data(), 4), 0) << "entry " << i;
      }
    }
  }
}

// Through the exported entry points: what the walk took reaches the host's information block,
// and the pixels are libpng's.
TEST_F(ChunkSourceTest, DensityAndColourTableReachTheHost) {
  const test::RawImage image = test::MakeRawImage(23, 9, 4, test::kPalette, 4);
  PngBuilder builder(image);
  builder.SetPhys(2835, 3780, 1).InsertBeforeImageData("tEXt", {'a', 0, 'b'});
  builder.SplitImageData({10, 0, 20});
  const std::vector<std::uint8_t> png = builder.Build();
  test::DibPicture expected;
  ASSERT_TRUE(test::DecodeWithLibpng(png, &expected));
  ASSERT_EQ(expected.xPelsPerMeter, 2835);
  for (std::uint32_t crcCheck : {0u, 1u}) {
    for (bool fromFile : {false, true}) {
      SCOPED_TRACE(std::string(fromFile ? "file" : "memory") + ", CrcCheck " + std::to_string(crcCheck));
      PluginSettings settings = kDefaultSettings;
      settings.CrcCheck = crcCheck;
      const test::ScopedSettings scoped(settings);
      EXPECT_TRUE(test::SameDib(expected, test::DecodeWithTavik(png, fromFile, false)));
    }
  }
}

TEST_F(ChunkSourceTest, PalettePictureWithoutPlteDecodesWithAZeroTable) {
  const std::vector<std::uint8_t> png = PngBuilder(test::MakeRawImage(8, 8, 8, test::kPalette, 6)).Remove("PLTE").Build();
  for (bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "file" : "memory");
    const test::TavikDecode decode = test::DecodeWithTavik(png, fromFile, false);
    ASSERT_EQ(decode.result, SPI_OK);
    ASSERT_EQ(decode.info.size(), sizeof(BitmapInfoBlock));
    EXPECT_TRUE(std::all_of(decode.info.begin() + sizeof(BitmapInfoHeader), decode.info.end(),
                            [](std::uint8_t b) { return b == 0; }));
  }
}

// The file variants read a PLTE chunk whole, with the 12 bytes after it, into the read buffer.
TEST_F(ChunkSourceTest, FileInputRefusesAPlteLargerThanAPiece) {
  const std::vector<std::uint8_t> stream = Bytes(100);
  for (std::size_t length : {768u, 16372u, 16373u, 20000u}) {
    PngBuilder builder = Picture(stream, {}, test::kPalette);
    builder.SetPalette(Bytes(length, 2));
    const std::vector<std::uint8_t> png = builder.Build();
    for (const Variant& v : kVariants) {
      SCOPED_TRACE(std::string(v.name) + ", PLTE of " + std::to_string(length));
      SourceRun run(png, v);
      EXPECT_EQ(run.Drain().began, !(v.fromFile && length > 16372));
    }
  }
}

// ---- CRCs --------------------------------------------------------------------------------------------

TEST_F(ChunkSourceTest, WrongCrcsAreFoundWhereTheyAreChecked) {
  struct Case {
    const char* name;
    std::vector<std::size_t> idatSizes;  // of 40,000 bytes of data
    const char* damaged;                 // the type of the damaged chunk
    int nth;                             // which one of that type
    std::size_t memoryCrcBytes;          // what MemoryChunksCrc hands over (-1: begin fails)
    std::size_t fileCrcBytes;            // what FileChunksCrc hands over
  };
  constexpr std::size_t kBeginFails = static_cast<std::size_t>(-1);
  const Case cases[] = {
      {"text before the data", {}, "tEXt", 0, kBeginFails, kBeginFails},
      {"large text before the data", {}, "zTXt", 0, kBeginFails, kBeginFails},
      {"PLTE", {}, "PLTE", 0, kBeginFails, kBeginFails},
      {"pHYs", {}, "pHYs", 0, kBeginFails, kBeginFails},
      {"the only IDAT, in pieces", {}, "IDAT", 0, 32768, 32768},
      {"a small IDAT", {10000, 10000, 10000}, "IDAT", 1, 10000, 16384},
      {"the first IDAT", {300}, "IDAT", 0, kBeginFails, kBeginFails},
      {"IEND after the data", {}, "IEND", 0, 40000, 40000},
      {"text after the data", {}, "tEXt", 1, 40000, 40000},
  };
  const std::vector<std::uint8_t> stream = Bytes(40000);
  for (const Case& c : cases) {
    PngBuilder builder = Picture(stream, c.idatSizes, test::kPalette);
    builder.SetPalette(Bytes(30));
    builder.SetPhys(2835, 2835, 1);
    builder.InsertBeforeImageData("tEXt", Bytes(20));
    builder.InsertBeforeImageData("zTXt", Bytes(20000));
    builder.InsertAfterImageData("tEXt", Bytes(20));
    builder.CorruptCrc(builder.Find(c.damaged, c.nth));
    const std::vector<std::uint8_t> png = builder.Build();
    for (const Variant& v : kVariants) {
      SCOPED_TRACE(std::string(c.name) + ", " + v.name);
      SourceRun run(png, v);
      const Delivery d = run.Drain();
      const std::size_t expected = !v.verifiesCrc ? stream.size() : (v.fromFile ? c.fileCrcBytes : c.memoryCrcBytes);
      if (expected == kBeginFails) {
        EXPECT_FALSE(d.began);
      } else {
        ASSERT_TRUE(d.began);
        EXPECT_EQ(d.bytes, Prefix(stream, expected));
      }
    }
  }
}

// ---- Length fields ------------------------------------------------------------------------------------
// Lengths of 2^31 and more end the walk with failure; lengths just below cannot fit in the
// image. No sum formed from them may wrap round to a small number: 0xFFFFFFF4 + 12 and
// 0xFFFFFFF8 + 20 are 0 and 12 in 32 bits, 0xFFFFFFFC + 4 is 0, 0x7FFFFFFF + 4 is negative as
// a signed 32-bit seek distance.
TEST_F(ChunkSourceTest, HugeLengthFieldsFailWithoutWrapping) {
  const std::uint32_t lengths[] = {0x7FFFFFF0u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u,
                                   0xFFFFFFF0u, 0xFFFFFFF4u, 0xFFFFFFF8u, 0xFFFFFFFCu, 0xFFFFFFFFu};
  enum class Where { kAncillaryBefore, kFirstIdat, kSecondIdat, kAfterData };
  const std::vector<std::uint8_t> stream = Bytes(600);
  for (std::uint32_t length : lengths) {
    for (Where where : {Where::kAncillaryBefore, Where::kFirstIdat, Where::kSecondIdat, Where::kAfterData}) {
      PngBuilder builder = Picture(stream, {300});
      // The lying chunk's data holds a whole valid-looking IDAT chunk and IEND, which a wrapped
      // sum would walk into.
      std::vector<std::uint8_t> decoy = test::Chunk("IDAT", Bytes(40, 8));
      const std::vector<std::uint8_t> iend = test::Chunk("IEND", {});
      decoy.insert(decoy.end(), iend.begin(), iend.end());
      std::size_t lying = 0;
      switch (where) {
        case Where::kAncillaryBefore:
          builder.InsertBeforeImageData("juNk", decoy);
          lying = builder.Find("juNk");
          break;
        case Where::kFirstIdat: lying = builder.IdatIndices()[0]; break;
        case Where::kSecondIdat: lying = builder.IdatIndices()[1]; break;
        case Where::kAfterData:
          builder.InsertAfterImageData("juNk", decoy);
          lying = builder.Find("juNk");
          break;
      }
      builder.SetLengthField(lying, length);
      const std::vector<std::uint8_t> png = builder.Build();
      for (const Variant& v : kVariants) {
        SCOPED_TRACE(std::string(v.name) + ", length " + std::to_string(length) + " at " +
                     std::to_string(static_cast<int>(where)));
        SourceRun run(png, v);
        const Delivery d = run.Drain();
        switch (where) {
          case Where::kAncillaryBefore:
          case Where::kFirstIdat: EXPECT_FALSE(d.began); break;
          case Where::kSecondIdat:
            // Memory input hands over the first chunk; file input gathers both and fails.
            if (v.fromFile) {
              EXPECT_FALSE(d.began);
            } else {
              ASSERT_TRUE(d.began);
              EXPECT_EQ(d.bytes, Prefix(stream, 300));
            }
            break;
          case Where::kAfterData:
            ASSERT_TRUE(d.began);  // the data has ended before the lying chunk
            EXPECT_EQ(d.bytes, stream);
            break;
        }
      }
    }
  }
}

// In memory the whole chunk and the header after it must lie inside the image: a length one
// too large fails, in every place.
TEST_F(ChunkSourceTest, MemoryChunksMustLieInsideTheImage) {
  const std::vector<std::uint8_t> stream = Bytes(300);
  for (const Variant& v : kVariants) {
    if (v.fromFile) continue;
    for (int grow : {1, 2, 8}) {
      SCOPED_TRACE(std::string(v.name) + ", length " + std::to_string(grow) + " too large");
      PngBuilder builder = Picture(stream, {});
      builder.OmitIend().AppendJunk(Bytes(8));
      builder.SetLengthField(builder.IdatIndices()[0], 300 + static_cast<std::uint32_t>(grow));
      SourceRun run(builder.Build(), v);
      EXPECT_FALSE(run.Drain().began);
    }
  }
}

// ---- Failures of the operating system -----------------------------------------------------------------
// Every heap allocation, file read and seek of a decode is made to fail in turn: begin or next
// reports -1 (never a crash or a wrong input), and nothing stays allocated or open.
TEST_F(ChunkSourceTest, EveryFailedAllocationReadOrSeekFailsCleanly) {
  const std::vector<std::uint8_t> stream = Bytes(50000);
  PngBuilder builder = Picture(stream, {100, 0, 30000}, test::kPalette);
  builder.SetPalette(Bytes(48));
  builder.SetPhys(2835, 2835, 1);
  builder.InsertBeforeImageData("tEXt", Bytes(70));
  builder.InsertBeforeImageData("zTXt", Bytes(17000));
  const std::vector<std::uint8_t> png = builder.Build();

  for (const Variant& v : kVariants) {
    for (pt::Operation operation : {pt::Operation::kHeapAllocate, pt::Operation::kFileRead, pt::Operation::kFileSeek}) {
      std::uint64_t calls = 0;
      {
        SourceRun run(png, v);
        pt::ResetCounters();
        const Delivery d = run.Drain();
        ASSERT_TRUE(d.began);
        ASSERT_EQ(d.bytes, stream);
        calls = pt::CallCount(operation);
        EXPECT_EQ(pt::CallCount(pt::Operation::kFileOpen), 0u) << v.name << " opens no file";
      }
      if (!v.fromFile) {
        EXPECT_EQ(calls, 0u) << v.name << " needs no memory and no file";
      }
      for (std::uint64_t nth = 1; nth <= calls; ++nth) {
        SCOPED_TRACE(std::string(v.name) + ", operation " + std::to_string(static_cast<int>(operation)) +
                     ", call " + std::to_string(nth) + " of " + std::to_string(calls));
        SourceRun run(png, v);
        pt::ResetCounters();
        pt::FailNth(operation, nth);
        const Delivery d = run.Drain();  // checks that nothing is left
        pt::ResetCounters();
        if (d.began) {
          EXPECT_LT(d.bytes.size(), stream.size());
          EXPECT_EQ(d.bytes, Prefix(stream, d.bytes.size())) << "only correct data before the failure";
        }
      }
    }
  }
}

}  // namespace
}  // namespace tavik
