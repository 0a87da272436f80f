// The picture information scan: offsets, densities and the text block over memory and file
// input, damaged and hostile chunk sequences, and every allocation, lock, read and seek failure.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/test_controls.h"
#include "plugin/exports.h"
#include "plugin/settings.h"
#include "plugin/spi_types.h"
#include "png/chunks.h"
#include "png/info_scan.h"
#include "png/byte_source.h"
#include "png/info_text.h"
#include "tests/support/libpng_memory_reader.h"
#include "tests/support/pictures.h"
#include "tests/support/png_builder.h"

namespace tavik {
namespace {

namespace pt = platform::testing;
using Bytes = std::vector<std::uint8_t>;

// ---- Chunk sequences -----------------------------------------------------------------------------

using test::operator+;
using test::ToBytes;

// Brings test::Chunk into this namespace under its short name, so that the builders below can
// stack complete chunks with the + from the test support code.
Bytes Chunk(const char* type, const Bytes& data) { return test::Chunk(type, data); }

// A chunk whose length field says `lengthField`, whatever data (and no CRC) follows.
Bytes ChunkHeader(const char* type, std::uint32_t lengthField, const Bytes& data = {}) {
  // The length field and the data are independent here: the field is written as given and the data
  // is appended as it is. ChunkHeader("tEXt", 8, data) with the seven data bytes K, NUL, a, b, c,
  // d, e thus announces one byte more than follows. The type must have at least four characters,
  // since four bytes are copied from it without looking for an end.
  Bytes out;
  test::AppendBigEndian32(out, lengthField);
  out.insert(out.end(), type, type + 4);
  return out + data;
}

Bytes TextChunk(const std::string& keyword, const std::string& text) {
  return Chunk("tEXt", test::TextData(keyword, text));
}

// The data is laid out as keyword, NUL, method byte, stream. Method 0 is deflate, the one method
// PNG defines; another value makes a chunk the scan has to leave out. An empty keyword puts the
// NUL first, which is how the tests build a chunk without a keyword.
Bytes CompressedTextChunk(const std::string& keyword, const Bytes& stream, std::uint8_t method = 0) {
  return Chunk("zTXt", ToBytes(keyword) + Bytes{0, method} + stream);
}

Bytes Zlib(const std::string& text) { return test::Deflate(ToBytes(text)); }

// A zlib stream of one stored (uncompressed) block: the compressed bytes are the text itself,
// so a cut at a chosen count of text bytes is exact.
Bytes StoredZlib(const std::string& text) {
  // A stored block has a 16-bit length, so the text may have at most 65535 bytes; a longer one
  // would get a length field that does not match its data.
  const auto size = static_cast<std::uint16_t>(text.size());
  // Seven bytes come before the text: the zlib header 78 01, the byte 01 for a final stored block,
  // then the length and its complement, low byte first. For 1024 bytes of text the last four are
  // 00 04 FF FB. CompressedTextStreams counts on these seven bytes when it cuts a stream.
  Bytes out{0x78, 0x01, 0x01, static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
            static_cast<std::uint8_t>(~size), static_cast<std::uint8_t>(~size >> 8)};
  out = out + ToBytes(text);
  // The stream ends with the Adler-32 of the uncompressed text, high byte first, unlike the block
  // length above. The checksum starts from 1, as zlib defines it.
  test::AppendBigEndian32(out, static_cast<std::uint32_t>(
                                   adler32(1, reinterpret_cast<const Bytef*>(text.data()),
                                           static_cast<uInt>(text.size()))));
  return out;
}

// oFFs and pHYs share one layout, two 32-bit big-endian numbers and a unit byte, nine bytes in
// all. Values and units are not checked here, so that the tests can write ones the scan must
// refuse.
Bytes PairChunk(const char* type, std::uint32_t x, std::uint32_t y, std::uint8_t unit) {
  Bytes data;
  test::AppendBigEndian32(data, x);
  test::AppendBigEndian32(data, y);
  data.push_back(unit);
  return Chunk(type, data);
}
// The casts keep the bit pattern, so a negative offset is written in two's complement: -5 becomes
// FF FF FF FB, which is how PNG stores the signed numbers of oFFs.
Bytes Offsets(std::int32_t x, std::int32_t y, std::uint8_t unit) {
  return PairChunk("oFFs", static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), unit);
}
Bytes Densities(std::uint32_t x, std::uint32_t y, std::uint8_t unit) {
  return PairChunk("pHYs", x, y, unit);
}

// Two bytes of image data are far fewer than a 3 x 2 picture needs. That does no harm, because the
// scan stops at the header of the IDAT chunk and never inflates what is in it.
Bytes ImageData() { return Chunk("IDAT", test::Deflate(Bytes{0, 0})); }
Bytes End() { return Chunk("IEND", {}); }

// Printable text without NULs, varied enough that it does not shrink to nothing.
std::string SampleText(std::size_t size) {
  // The generator starts from a fixed state, so a given size gives the same text on each call, and
  // a shorter text is the beginning of a longer one. Tests rely on this when they call it once for
  // the chunk and again for the expected text.
  std::string text(size, ' ');
  std::uint32_t state = 12345;
  for (char& c : text) {
    // The upper half of the state is used because the low bits of such a generator repeat after a
    // few steps. The remainder of 0 to 89 gives characters from '!' (33) to 'z' (122), so neither
    // a NUL nor a line feed can appear and be confused with the separators of the text block.
    state = state * 1103515245u + 12345u;
    c = static_cast<char>('!' + (state >> 16) % 90);
  }
  return text;
}

// The signature and IHDR of a 3 x 2 grey picture: the 33 bytes the entry points read first.
Bytes Head() { return test::PngSignature() + Chunk("IHDR", test::IhdrData(3, 2, 8, test::kGrey, 0)); }

// ---- Running the scan ----------------------------------------------------------------------------

enum class Input { kMemory, kFile };

// GoogleTest appends this to the test name, so it has to be unique for each parameter and made of
// letters, digits or underscores.
std::string InputName(const ::testing::TestParamInfo<Input>& info) {
  return info.param == Input::kMemory ? "Memory" : "File";
}

// The host's offset of the PNG inside a file: junk before the head.
constexpr std::size_t kHostOffset = 100;

// The process id keeps test processes that run side by side apart, and the counter keeps the files
// of one process apart.
std::string TempPath() {
  static int counter = 0;
  return ::testing::TempDir() + "tavik_info_scan_" + std::to_string(getpid()) + "_" +
         std::to_string(counter++) + ".png";
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The count is one-based and starts where the counters were last reset: nth 1 fails the first call
// of the operation. An nth of 0 matches no call, which InjectedFailuresClearTheRecord uses to
// count the calls of an undisturbed run.
struct Injection {
  pt::Operation operation;
  std::uint64_t nth;
};

// The host's record unpacked, so that its fields can be compared by reference.
struct Record {
  std::int32_t left, top, width, height;
  std::uint16_t xDensity, yDensity;
  std::int16_t colorDepth;
  platform::BlockHandle textHandle;
};

Record Unpack(const PictureInfo& info) {
  return Record{info.left,     info.top,      info.width,      info.height,
                info.xDensity, info.yDensity, info.colorDepth, info.textHandle};
}

// Everything one scan left behind, copied out before the checks in Scan touch the allocator again.
// The counts are therefore those of the scan alone, and tests can use them as the upper bound of a
// failure loop.
struct Outcome {
  SpiResult code;
  Record info;
  std::optional<std::string> text;  // the block's text before its NUL, when a block came
  std::uint64_t largestRequest;
  std::uint64_t calls[static_cast<int>(pt::Operation::kCount)];
  std::uint64_t Calls(pt::Operation operation) const { return calls[static_cast<int>(operation)]; }
};

// Publishes the module-wide settings with another GetText word.
void SetGetText(std::uint32_t getText) {
  // The remaining settings are carried over unchanged. The change outlasts the call, so a test
  // that uses this has to publish the earlier settings again when it is done.
  PluginSettings settings = TakeSettings();
  settings.GetText = getText;
  PublishSettings(settings);
}

// What GetPictureInfo has stored before it runs the scan.
constexpr PictureInfo kDescribed{0, 0, 3, 2, 0, 0, 8, 0};

// Takes the handed-over block apart: it must be unlocked, total + 11 bytes long, with the NUL
// that ends the text just before the 11 spare bytes, which are zero whatever the new block held
// (the native backend fills new blocks with 0xCD). Frees it.
std::optional<std::string> TakeTextBlock(platform::BlockHandle block) {
  // No block and an empty text are different answers: handle 0 gives nullopt, while a block whose
  // text is empty gives an empty string.
  if (block == 0) return std::nullopt;
  EXPECT_EQ(pt::LockedMovableBlocks(), 0u) << "the text block is handed over unlocked";
  const std::size_t size = platform::MovableSize(block);
  EXPECT_GT(size, kInfoTextSpareBytes);
  const auto* bytes = static_cast<const char*>(platform::LockMovable(block));
  std::string text;
  // The size is tested again although it was expected above, because a failed EXPECT does not stop
  // the function. With a block of 11 bytes or fewer the subtraction below would give zero or wrap
  // to a huge number, and the reads would leave the block.
  if (bytes != nullptr && size > kInfoTextSpareBytes) {
    const std::uint32_t total = size - kInfoTextSpareBytes;
    EXPECT_EQ(bytes[total - 1], '\0') << "the last entry's line feed becomes the NUL";
    EXPECT_EQ(std::string(bytes + total, kInfoTextSpareBytes), std::string(kInfoTextSpareBytes, '\0'))
        << "the spare bytes behind the text";
    // The text is copied by its count and not up to the first NUL, since a tEXt chunk may have
    // NULs inside its text. Of "[Title]Sunset" the block holds 13 characters, the NUL and 11 spare
    // bytes, 25 in all: total is 14 and 13 characters are copied.
    text.assign(bytes, total - 1);
  }
  platform::UnlockMovable(block);
  platform::FreeMovable(block);
  return text;
}

// Runs StartInfoScan over Head() + `chunks` from memory (an exact-size copy, so that a read past
// the end shows under AddressSanitizer) or from a file at kHostOffset, with one failure
// injected if asked. Checks that nothing is left allocated, locked or open.
Outcome Scan(Input input, std::uint32_t getText, const Bytes& chunks,
             std::optional<Injection> injection = std::nullopt, std::uint32_t textForm = 0) {
  // The scan is given what follows the head, as its callers have read the head by then. The head
  // is still put in front, so that in a file the scan begins at a position other than zero and any
  // seek that assumed the start of the file would show.
  const Bytes png = Head() + chunks;
  Outcome outcome{};
  PictureInfo info = kDescribed;
  // The handle starts as 0xBAD, which is no real block, so that a scan that leaves it alone can be
  // told from one that stores 0 for no text.
  PictureDetails details{info.left, info.top, info.xDensity, info.yDensity, 0xBAD};  // the scan sets the handle

  // Levels are taken before the run and compared afterwards, so that blocks held by something
  // outside this scan do not count as leaks.
  const std::uint64_t heapBefore = pt::OutstandingHeapBlocks();
  const std::uint64_t movableBefore = pt::OutstandingMovableBlocks();
  const std::uint64_t filesBefore = pt::OpenFiles();
  auto run = [&](const std::uint8_t* memory, std::int32_t size, platform::FileHandle file) {
    // The reset comes after the input has been prepared and just before the failure is armed.
    // Otherwise the file seek made by this helper would be counted, and the nth call would no
    // longer be the nth of the scan.
    pt::ResetCounters();
    if (injection) pt::FailNth(injection->operation, injection->nth);
    outcome.code = StartInfoScan(InfoRequest{getText, textForm}, memory, size, file, details);
    info.left = details.left;
    info.top = details.top;
    info.xDensity = details.xDensity;
    info.yDensity = details.yDensity;
    info.textHandle = details.textHandle;
    outcome.info = Unpack(info);
    // The figures must be read before the reset below wipes them, and before TakeTextBlock locks
    // the block, which would add a lock that the scan did not make.
    outcome.largestRequest = pt::LargestRequest();
    for (int op = 0; op < static_cast<int>(pt::Operation::kCount); ++op) {
      outcome.calls[op] = pt::CallCount(static_cast<pt::Operation>(op));
    }
    pt::ResetCounters();
  };

  if (input == Input::kMemory) {
    // The buffer begins behind the head and has no byte to spare. With no chunks at all its size
    // is 0, which InputCutAnywhere uses for its first cut.
    const std::size_t size = png.size() - kHeadBytes;
    auto copy = std::make_unique<std::uint8_t[]>(size);
    std::memcpy(copy.get(), png.data() + kHeadBytes, size);
    run(copy.get(), static_cast<std::int32_t>(size), platform::kInvalidFile);
  } else {
    const std::string path = TempPath();
    WriteFile(path, Bytes(kHostOffset, 0xEE) + png);
    const platform::FileHandle file = platform::OpenFileForReading(path.c_str());
    EXPECT_NE(file, platform::kInvalidFile);
    // The scan reads from where the file stands, so the position is set to the first chunk after
    // IHDR, counted from the start of the file: the host's offset plus the head.
    const std::int64_t afterHead = kHostOffset + kHeadBytes;
    EXPECT_EQ(platform::SeekFile(file, afterHead, platform::SeekFrom::kStart), afterHead);
    run(nullptr, 0, file);
    platform::CloseFile(file);
    std::remove(path.c_str());
  }

  // The heap is compared before the text block is looked at, since the nodes and the zlib state
  // have to be gone when the scan returns. Movable blocks are compared at the end, after the text
  // block, which belongs to the caller, has been freed.
  EXPECT_EQ(pt::OutstandingHeapBlocks(), heapBefore) << "nodes, taken blocks, zlib state";
  EXPECT_EQ(pt::LockedMovableBlocks(), 0u);
  EXPECT_EQ(pt::OpenFiles(), filesBefore);
  // With GetText set the scan must store a handle even when it fails. A leftover 0xBAD would be
  // taken for a block by a caller that frees whatever is not 0.
  if (getText != 0 && outcome.code != SPI_OK) {
    EXPECT_EQ(outcome.info.textHandle, 0u) << "no block on failure";
  }
  // With GetText 0 the handle is expected to be still 0xBAD, and that must not be passed on to be
  // locked and freed. In the other cases the block is taken here, which also checks its layout and
  // releases it.
  if (getText != 0 || outcome.info.textHandle != 0xBAD) {
    outcome.text = TakeTextBlock(outcome.info.textHandle);
  }
  EXPECT_EQ(pt::OutstandingMovableBlocks(), movableBefore);
  return outcome;
}

// Each test of this suite runs once from memory and once from a file, so both inputs are held to
// the same codes, values and text.
class InfoScanTest : public ::testing::TestWithParam<Input> {};
INSTANTIATE_TEST_SUITE_P(Inputs, InfoScanTest, ::testing::Values(Input::kMemory, Input::kFile),
                         InputName);

// ---- What a scan reports ------------------------------------------------------------------------

struct ReportCase {
  // The numbers default to 0, which is also what the record holds before the scan. A case that
  // names none of them therefore claims that the chunks did not change them.
  const char* name;
  std::uint32_t getText;
  Bytes chunks;
  SpiResult code;
  std::optional<std::string> text;  // nullopt: no block
  std::int32_t left = 0, top = 0;
  std::uint16_t xDensity = 0, yDensity = 0;
};

// The text is compared on failures too, where it has to be absent. Offsets and densities are
// compared for a success alone; clearing them after a failure is the work of GetPictureInfo and is
// tested there.
void ExpectReport(Input input, const ReportCase& c) {
  SCOPED_TRACE(c.name);
  const Outcome outcome = Scan(input, c.getText, c.chunks);
  EXPECT_EQ(outcome.code, c.code);
  EXPECT_EQ(outcome.text, c.text);
  if (c.code == SPI_OK) {
    EXPECT_EQ(outcome.info.left, c.left);
    EXPECT_EQ(outcome.info.top, c.top);
    EXPECT_EQ(outcome.info.xDensity, c.xDensity);
    EXPECT_EQ(outcome.info.yDensity, c.yDensity);
  }
  // The scan writes only offsets, densities and the handle.
  const Record described = Unpack(kDescribed);
  EXPECT_EQ(outcome.info.width, described.width);
  EXPECT_EQ(outcome.info.height, described.height);
  EXPECT_EQ(outcome.info.colorDepth, described.colorDepth);
}

TEST_P(InfoScanTest, ReportsTextOffsetsAndDensities) {
  const Bytes offsetsAndDensities = Offsets(10, 20, 0) + Densities(3780, 3780, 1);
  // PNG allows keywords of 1 to 79 bytes, so these two lie on either side of the limit: the zTXt
  // chunk with 80 is left out and the one with 79 is kept.
  const std::string kw80(80, 'k'), kw79(79, 'k');
  // An entry is "[", the keyword, "]" and the text, with a line feed after the bracket for zTXt.
  // The "]" stands where the NUL was, so data without a NUL gives "[plain" and an empty chunk
  // gives "[". A zTXt chunk whose keyword or method is unusable is left out and the scan still
  // succeeds. The expected text with a NUL in it is built with its length, 6, because the string
  // would otherwise end at the NUL.
  const ReportCase cases[] = {
      {"the title alone in the default setting", 2,
       offsetsAndDensities + TextChunk("Title", "Sunset") + ImageData(), SPI_OK, "[Title]Sunset"},
      {"two text chunks", 2, TextChunk("A", "x") + TextChunk("B", "y") + ImageData(), SPI_OK,
       "[A]x\n[B]y"},
      {"compressed text", 4, CompressedTextChunk("Comment", Zlib("Hi")) + ImageData(), SPI_OK,
       "[Comment]\nHi"},
      {"both kinds in chunk order", 1,
       TextChunk("A", "x") + CompressedTextChunk("B", Zlib("y")) + TextChunk("C", "z") + ImageData(),
       SPI_OK, "[A]x\n[B]\ny\n[C]z"},
      {"text after the image data", 2,
       TextChunk("A", "x") + ImageData() + TextChunk("B", "y") + End(), SPI_OK, "[A]x"},
      {"only text after the image data", 2, ImageData() + TextChunk("B", "y"), SPI_OK, std::nullopt},
      {"the walk ends at IEND", 2,
       TextChunk("A", "x") + End() + TextChunk("B", "y") + ImageData(), SPI_OK, "[A]x"},
      {"text without a keyword end", 2, Chunk("tEXt", ToBytes("plain")) + ImageData(), SPI_OK,
       "[plain"},
      {"empty text chunk", 2, Chunk("tEXt", {}) + ImageData(), SPI_OK, "["},
      {"only the first NUL ends the keyword", 2,
       Chunk("tEXt", ToBytes("K") + Bytes{0} + ToBytes("a") + Bytes{0} + ToBytes("b")) + ImageData(),
       SPI_OK, std::string("[K]a\0b", 6)},
      {"text bytes as they are", 2, Chunk("tEXt", Bytes{'K', 0, 0xE9, 0xFF, '\n'}) + ImageData(),
       SPI_OK, "[K]\xE9\xFF\n"},
      {"densities", 8, Densities(3780, 3780, 1) + ImageData(), SPI_OK, std::nullopt, 0, 0, 3780, 3780},
      {"densities halved to 16 bits", 8, Densities(100000, 50000, 1) + ImageData(), SPI_OK,
       std::nullopt, 0, 0, 50000, 25000},
      {"density unit 2", 8, Densities(3780, 3780, 2) + ImageData(), SPI_BROKEN_DATA, std::nullopt},
      {"micrometre offsets", 1, Offsets(25400, 0, 1) + Densities(3937, 3937, 1) + ImageData(), SPI_OK,
       std::nullopt, 100, 0, 3937, 3937},
      {"micrometre offsets without a density taken", 0x10,
       Offsets(25400, 0, 1) + Densities(3937, 3937, 1) + ImageData(), SPI_OK, std::nullopt, 0, 0},
      {"the input ends before the image data", 2, TextChunk("A", "x"), SPI_BROKEN_DATA, std::nullopt},
      {"the input ends inside a chunk header", 2, TextChunk("A", "x") + Bytes{0, 0, 0}, SPI_BROKEN_DATA,
       std::nullopt},
      {"compression method 1", 4, CompressedTextChunk("K", Zlib("lost"), 1) + ImageData(), SPI_OK,
       std::nullopt},
      {"keyword of 80 bytes", 4, CompressedTextChunk(kw80, Zlib("lost")) + ImageData(), SPI_OK,
       std::nullopt},
      {"keyword of 79 bytes", 4, CompressedTextChunk(kw79, Zlib("kept")) + ImageData(), SPI_OK,
       "[" + kw79 + "]\nkept"},
      {"a skipped zTXt between text chunks", 1,
       TextChunk("A", "x") + CompressedTextChunk("", Zlib("lost")) + TextChunk("B", "y") + ImageData(),
       SPI_OK, "[A]x\n[B]y"},
  };
  for (const ReportCase& c : cases) ExpectReport(GetParam(), c);
}

TEST_P(InfoScanTest, GetTextBitsChooseTheChunkKinds) {
  // Offsets and densities both have unit 0 here. Pixel offsets need no density to convert them, so
  // the oFFs bit alone can still report 5 and -7; the micrometre case in the test above reports 0
  // under the same bit.
  const Bytes chunks = Offsets(5, -7, 0) + Densities(300, 200, 0) + TextChunk("A", "x") +
                       CompressedTextChunk("B", Zlib("y")) + ImageData();
  const std::string both = "[A]x\n[B]\ny";
  // Bit 0x01 takes all four kinds, and 0x02, 0x04, 0x08 and 0x10 take tEXt, zTXt, pHYs and oFFs
  // one by one, so 0x1E equals 0x01 in effect. 0xFFFFFFE0 is the rest of the word. It reports
  // nothing, but unlike 0 it still walks the chunks and can fail on them.
  const ReportCase cases[] = {
      {"all", 0x01, chunks, SPI_OK, both, 5, -7, 300, 200},
      {"tEXt", 0x02, chunks, SPI_OK, "[A]x"},
      {"zTXt", 0x04, chunks, SPI_OK, "[B]\ny"},
      {"pHYs", 0x08, chunks, SPI_OK, std::nullopt, 0, 0, 300, 200},
      {"oFFs", 0x10, chunks, SPI_OK, std::nullopt, 5, -7},
      {"every kind by its own bit", 0x1E, chunks, SPI_OK, both, 5, -7, 300, 200},
      {"only unknown bits", 0xFFFFFFE0u, chunks, SPI_OK, std::nullopt},
      // Unknown bits still run the walk, which then finds the input cut.
      {"only unknown bits, cut input", 0x20, TextChunk("A", "x"), SPI_BROKEN_DATA, std::nullopt},
  };
  for (const ReportCase& c : cases) ExpectReport(GetParam(), c);
}

// Offsets and densities share this type. The 32-bit fields hold a signed offset as well as the
// largest 16-bit density, 0xFFFF.
struct PairCase {
  const char* name;
  Bytes chunks;
  SpiResult code;
  std::int32_t first = 0, second = 0;  // left and top, or xDensity and yDensity
};

TEST_P(InfoScanTest, OffsetsFollowTheLastChunks) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // Pixels are micrometres times pixels per metre divided by 1,000,000. At 3937 per metre, 25400
  // gives 99.9998 and 25399 gives 99.9959, both rounded to 100.
  const Bytes metre = Densities(3937, 3937, 1);
  // At one pixel per metre the quotient is simply the offset in millions, which puts the rounding
  // cases exactly at a half: 500000 gives 0.5 and becomes 1, while 499999 becomes 0. The most
  // negative offset gives -2147.48 and becomes -2147.
  const Bytes perMetre = Densities(1, 1, 1);
  const Bytes idat = ImageData();
  // Conversion waits for the end of the walk: a density that comes after the offsets still counts,
  // and of several chunks of a kind the last decides. If one of the two conversions does not fit,
  // both offsets become 0: in the case that is too large, the left one alone would be 1 x
  // 1,000,000 / 1,000,000 = 1, yet 0 is expected. Chunks of another length than nine bytes are
  // ignored, while an unknown unit is an error.
  const PairCase cases[] = {
      {"pixel offsets keep their sign", Offsets(-5, kMin, 0) + metre + idat, SPI_OK, -5, kMin},
      {"micrometres round to nearest", Offsets(25400, 25399, 1) + metre + idat, SPI_OK, 100, 100},
      {"halves round away from zero", Offsets(500000, -500000, 1) + perMetre + idat, SPI_OK, 1, -1},
      {"just below a half", Offsets(499999, -499999, 1) + perMetre + idat, SPI_OK, 0, 0},
      {"negative micrometres", Offsets(-25400, 254000, 1) + metre + idat, SPI_OK, -100, 1000},
      {"the most negative micrometre offset", Offsets(kMin, 0, 1) + perMetre + idat, SPI_OK, -2147, 0},
      {"the density after the offsets", perMetre + Offsets(25400, 0, 1) + metre + idat, SPI_OK, 100, 0},
      {"a last density without unit", metre + Offsets(25400, 0, 1) + Densities(3937, 3937, 0) + idat,
       SPI_OK, 0, 0},
      {"a conversion too large for 32 bits", Offsets(1, kMax, 1) + Densities(1000000, kMax, 1) + idat,
       SPI_OK, 0, 0},
      {"a density that is negative as a signed number",
       Offsets(25400, 0, 1) + Densities(0x80000000u, 3937, 1) + idat, SPI_OK, 0, 0},
      {"the last offsets in pixels", Offsets(25400, 0, 1) + Offsets(7, 8, 0) + metre + idat, SPI_OK, 7,
       8},
      {"offsets of another length", Chunk("oFFs", Bytes(8, 1)) + idat, SPI_OK, 0, 0},
      {"offset unit 2", Offsets(1, 1, 2) + idat, SPI_BROKEN_DATA},
      {"offsets cut short", ChunkHeader("oFFs", 9, Bytes(5, 0)), SPI_BROKEN_DATA},
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Bit 0x01 is needed for its densities: with oFFs alone the micrometre cases would have
    // nothing to convert with and would all report 0.
    const Outcome outcome = Scan(GetParam(), 0x11, c.chunks);
    ASSERT_EQ(outcome.code, c.code);
    if (c.code != SPI_OK) continue;
    EXPECT_EQ(outcome.info.left, c.first);
    EXPECT_EQ(outcome.info.top, c.second);
  }
}

TEST_P(InfoScanTest, DensitiesFollowTheLastChunk) {
  const Bytes idat = ImageData();
  // Both numbers are halved together until the larger fits in 16 bits, dropping the remainder.
  // 0xFFFFFFFF needs 16 halvings to become 0xFFFF, and the 3 beside it has become 0 by then.
  // 0x10000 needs one, although it is just one above the limit.
  const PairCase cases[] = {
      {"the last of two densities", Densities(1, 2, 0) + Densities(3, 4, 1) + idat, SPI_OK, 3, 4},
      {"16-bit densities as they are", Densities(0xFFFF, 1, 1) + idat, SPI_OK, 0xFFFF, 1},
      {"both halved until the larger fits", Densities(0x10000, 0x10000, 1) + idat, SPI_OK, 0x8000,
       0x8000},
      {"the ratio kept while halving", Densities(50000, 100000, 1) + idat, SPI_OK, 25000, 50000},
      {"the largest density", Densities(0xFFFFFFFFu, 3, 0) + idat, SPI_OK, 0xFFFF, 0},
      {"densities of another length", Chunk("pHYs", Bytes(10, 1)) + idat, SPI_OK, 0, 0},
      {"density unit 255", Densities(1, 1, 255) + idat, SPI_BROKEN_DATA},
      {"densities cut short", ChunkHeader("pHYs", 9, Bytes(8, 0)), SPI_BROKEN_DATA},
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Scan(GetParam(), 0x08, c.chunks);
    ASSERT_EQ(outcome.code, c.code);
    if (c.code != SPI_OK) continue;
    EXPECT_EQ(outcome.info.xDensity, c.first);
    EXPECT_EQ(outcome.info.yDensity, c.second);
  }
}

TEST_P(InfoScanTest, CompressedTextStreams) {
  const std::string text = SampleText(600);
  Bytes cut = Zlib(text);
  // Twenty bytes are more than the four of the check value, so the cut also takes away compressed
  // data and inflate runs out of input before the end of the stream.
  cut.resize(cut.size() - 20);
  // With keyword "K" the first node takes 1021 - 1 text bytes: a stored stream cut exactly there
  // fills the node and leaves inflate nothing to read.
  const std::string firstNode = SampleText(1020);
  Bytes cutAtNodeEnd = StoredZlib(firstNode + "more");
  // Seven bytes of zlib and block header stand before the text, so this keeps exactly the 1020
  // bytes the node can take. The room and the input end at the same moment, and the scan must
  // still see that the stream has not ended.
  cutAtNodeEnd.resize(7 + firstNode.size());
  Bytes badAdler = Zlib(text);
  // One flipped bit in the last byte of the Adler-32 leaves the text itself whole, so the error
  // appears only after all of it has been inflated.
  badAdler.back() ^= 1;
  // The two bytes of a zlib header, read as one big-endian number, must be a multiple of 31.
  // 0x7800 is 30720, which leaves 30.
  const Bytes badHeader{0x78, 0x00, 0x03, 0x00};
  // The header is right here: 0x789C is 30876, or 31 x 996. In the next byte, 07, the lowest bit
  // marks the final block and the two above it are both set, the block type that deflate reserves.
  const Bytes reservedBlockType{0x78, 0x9C, 0x07, 0x00};
  // 0x78BB is 30907, or 31 x 997, so the header check passes, but bit 0x20 of the second byte asks
  // for a preset dictionary. Its four-byte identifier follows. A zTXt chunk has no way to supply
  // one, so the stream counts as broken.
  const Bytes presetDictionary{0x78, 0xBB, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00};
  const Bytes idat = ImageData();
  // The code tells two kinds of failure apart: a stream that ends too early is SPI_INTERNAL_ERROR,
  // and one that inflate rejects is SPI_BROKEN_DATA. Neither is the same as a chunk without a
  // usable keyword or method byte, which is passed over with a success. In the last case the text
  // gathered from the chunk before is dropped as well.
  const ReportCase cases[] = {
      {"trailing bytes after the stream", 4,
       CompressedTextChunk("K", Zlib("tail") + Bytes{1, 2, 3}) + idat, SPI_OK, "[K]\ntail"},
      {"an empty text", 4, CompressedTextChunk("K", Zlib("")) + idat, SPI_OK, "[K]\n"},
      {"empty keyword", 4, CompressedTextChunk("", Zlib("lost")) + idat, SPI_OK, std::nullopt},
      {"no keyword end", 4, Chunk("zTXt", ToBytes("Keyword")) + idat, SPI_OK, std::nullopt},
      {"no method byte", 4, Chunk("zTXt", ToBytes("K") + Bytes{0}) + idat, SPI_OK, std::nullopt},
      {"a stream cut short", 4, CompressedTextChunk("K", cut) + idat, SPI_INTERNAL_ERROR, std::nullopt},
      {"a stream cut where a node fills", 4, CompressedTextChunk("K", cutAtNodeEnd) + idat,
       SPI_INTERNAL_ERROR, std::nullopt},
      {"no stream at all", 4, CompressedTextChunk("K", {}) + idat, SPI_INTERNAL_ERROR, std::nullopt},
      {"a wrong check value", 4, CompressedTextChunk("K", badAdler) + idat, SPI_BROKEN_DATA,
       std::nullopt},
      {"a wrong header", 4, CompressedTextChunk("K", badHeader) + idat, SPI_BROKEN_DATA, std::nullopt},
      {"a reserved block type", 4, CompressedTextChunk("K", reservedBlockType) + idat, SPI_BROKEN_DATA,
       std::nullopt},
      {"a preset dictionary", 4, CompressedTextChunk("K", presetDictionary) + idat, SPI_BROKEN_DATA,
       std::nullopt},
      {"a bad stream after good text", 1,
       TextChunk("A", "x") + CompressedTextChunk("K", badHeader) + idat, SPI_BROKEN_DATA, std::nullopt},
  };
  for (const ReportCase& c : cases) ExpectReport(GetParam(), c);
}

// Texts around the node boundaries: the first node holds 1021 - (keyword length) text bytes,
// every further node 1024; the closing line feed may fall behind a full node.
TEST_P(InfoScanTest, CompressedTextSpreadsOverNodes) {
  const std::string keyword = "Comment";
  // For "Comment" this is 1021 - 7 = 1014, so the first three sizes, 1013, 1014 and 1015, end just
  // before, at and just behind the end of the first node.
  const std::size_t first = 1021 - keyword.size();
  for (const std::size_t size : {first - 1, first, first + 1, std::size_t{3000}, first + 1024,
                                 first + 2 * 1024 + 1}) {
    // Stored and deflated streams of the same text differ in how inflate meets the end of its
    // output room, so both must give the same text at each size.
    for (const bool stored : {false, true}) {
      SCOPED_TRACE(::testing::Message() << size << " bytes, " << (stored ? "stored" : "deflated"));
      const std::string text = SampleText(size);
      const Bytes stream = stored ? StoredZlib(text) : Zlib(text);
      // GetText 6 is tEXt and zTXt together. The tEXt entry behind the long one shows that its
      // closing line feed was counted and that the next entry starts in the right place.
      const Outcome outcome =
          Scan(GetParam(), 6, CompressedTextChunk(keyword, stream) + TextChunk("After", "it") + ImageData());
      EXPECT_EQ(outcome.code, SPI_OK);
      EXPECT_EQ(outcome.text, "[" + keyword + "]\n" + text + "\n[After]it");
    }
  }
}

// A zTXt chunk whose text would take the text block past kLargestTextTotal is left out as if it
// were absent, and the scan goes on. Inflate stops once the limit is passed: a stream that is
// damaged only behind that point still gives a success.
TEST_P(InfoScanTest, TextPastTheLimitIsLeftOut) {
  // "[K]\n", the text and "\n": five bytes around the text of keyword "K".
  constexpr std::size_t kFrame = 5;
  const std::string fits(kLargestTextTotal - kFrame, 'a');
  const std::string oneTooMany(kLargestTextTotal - kFrame + 1, 'b');
  // Either half fits by itself. Two of them with five bytes of frame each come to more than the
  // limit, so whichever comes second is left out.
  const std::string half(kLargestTextTotal / 2, 'c');
  // The run of 'd' alone passes the limit. The 100,000 varied bytes behind it compress to far more
  // than the 1000 bytes cut off below, so the damage lies well behind the point where inflate
  // stops.
  Bytes damagedBehindTheLimit = Zlib(std::string(kLargestTextTotal + 4096, 'd') + SampleText(100000));
  damagedBehindTheLimit.resize(damagedBehindTheLimit.size() - 1000);
  const Bytes before = TextChunk("A", "x"), after = TextChunk("B", "y"), idat = ImageData();
  // Leaving an entry out must also take back what was already gathered of it: "[B]y" has to follow
  // directly on the last entry that was kept. It also must not close the list, since a later and
  // shorter text may still fit.
  const ReportCase cases[] = {
      {"text that just fits", 4, CompressedTextChunk("K", Zlib(fits)) + idat, SPI_OK,
       "[K]\n" + fits},
      {"one byte more", 1, before + CompressedTextChunk("K", Zlib(oneTooMany)) + after + idat, SPI_OK,
       "[A]x\n[B]y"},
      {"a stream damaged only behind the limit", 1,
       before + CompressedTextChunk("K", damagedBehindTheLimit) + after + idat, SPI_OK, "[A]x\n[B]y"},
      {"the limit bounds the total", 4,
       CompressedTextChunk("K", Zlib(half)) + CompressedTextChunk("L", Zlib(half)) + idat, SPI_OK,
       "[K]\n" + half},
      {"a plain text past the total", 1,
       CompressedTextChunk("K", Zlib(half)) + TextChunk("T", half) + after + idat, SPI_OK,
       "[K]\n" + half + "\n[B]y"},
  };
  for (const ReportCase& c : cases) ExpectReport(GetParam(), c);
}

TEST_P(InfoScanTest, GetTextZeroReadsNothing) {
  // The three loose bytes at the end are too few for a chunk header, and no image data follows.
  // With any bit of GetText set this input would be an error, so the success shows that the walk
  // was not started.
  const Outcome outcome = Scan(GetParam(), 0,
                               Offsets(25400, 0, 1) + Densities(3937, 3937, 1) +
                                   TextChunk("A", "x") + Bytes{1, 2, 3});
  EXPECT_EQ(outcome.code, SPI_OK);
  EXPECT_EQ(outcome.info.textHandle, 0xBADu) << "the record is not touched";
  EXPECT_EQ(outcome.info.left, 0);
  EXPECT_EQ(outcome.info.xDensity, 0);
  // The counts cover all operations the platform layer can report, so neither an allocation nor a
  // lock, read or seek may happen.
  for (int op = 0; op < static_cast<int>(pt::Operation::kCount); ++op) {
    EXPECT_EQ(outcome.calls[op], 0u) << "operation " << op;
  }
}

// ---- Hostile lengths ---------------------------------------------------------------------------

// Nothing the scan allocates for these inputs comes near this: a node holds a few bytes.
constexpr std::uint64_t kSmallRequest = 4096;

TEST_P(InfoScanTest, HostileLengthsEndPromptlyWithoutLargeAllocations) {
  struct Case {
    const char* name;
    Bytes chunks;
  };
  const Bytes tail = ImageData();
  // A chunk takes its length plus 12 bytes. 0xFFFFFFF4 + 12 is 2^32, which is 0 in 32 bits, so a
  // walk with such positions would stay on the same chunk for ever. In the second case the first
  // chunk is 20 + 12 = 32 bytes long and the next one's length leads exactly 32 back. The text
  // cases that are one byte short announce 8 for 7 bytes, and for zTXt one more than the keyword,
  // NUL, method and stream.
  const Case cases[] = {
      // With 32-bit arithmetic this chunk's next position is its own.
      {"a length that wraps to the same chunk", ChunkHeader("abcd", 0xFFFFFFF4u) + tail},
      // ... and these two would lead to each other.
      {"two chunks that wrap to each other",
       Chunk("abcd", Bytes(20, 0)) + ChunkHeader("abce", 0xFFFFFFF4u - 32) + tail},
      {"a length of 2^31", ChunkHeader("abcd", 0x80000000u) + tail},
      {"a length of 2^31 - 1", ChunkHeader("abcd", 0x7FFFFFFFu) + tail},
      {"a text chunk of 2^31 - 1 bytes", ChunkHeader("tEXt", 0x7FFFFFFFu, ToBytes("K")) + tail},
      {"a text chunk of 2^31 bytes", ChunkHeader("tEXt", 0x80000000u, ToBytes("K")) + tail},
      {"a compressed text of 2^30 bytes",
       ChunkHeader("zTXt", 0x40000000u, ToBytes("K") + Bytes{0, 0} + Zlib("x")) + tail},
      {"a text chunk one byte longer than the input",
       ChunkHeader("tEXt", 8, ToBytes("K") + Bytes{0} + ToBytes("abcde"))},
      {"a compressed text one byte longer than the input",
       ChunkHeader("zTXt", 3 + static_cast<std::uint32_t>(Zlib("x").size()) + 1,
                   ToBytes("K") + Bytes{0, 0} + Zlib("x"))},
      {"a text chunk without its check value", ChunkHeader("tEXt", 3, ToBytes("K") + Bytes{0, 'x'})},
      {"a chunk that ends the input", Chunk("abcd", Bytes(4, 0))},
      {"an image-data header with a length of 2^31", ChunkHeader("IDAT", 0x80000000u)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Scan(GetParam(), 1, c.chunks);
    EXPECT_EQ(outcome.code, SPI_BROKEN_DATA);
    // The bound shows that a length is compared with what the input holds before memory is asked
    // for. The error code alone would not show it, as a huge request that fails could end in the
    // same code.
    EXPECT_LT(outcome.largestRequest, kSmallRequest);
  }
}

// The input cut at every byte: before the image-data header is whole the answer is 3, from
// there on the whole report.
TEST_P(InfoScanTest, InputCutAnywhere) {
  const Bytes chunks = Offsets(25400, 0, 1) + Densities(3937, 3937, 1) + TextChunk("A", "x") +
                       CompressedTextChunk("B", Zlib(SampleText(1500)));
  const Bytes whole = chunks + ImageData();
  const std::string text = "[A]x\n[B]\n" + SampleText(1500);
  // The upper end is included, so the last round scans the uncut input.
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    SCOPED_TRACE(::testing::Message() << "cut at " << cut);
    const Outcome outcome = Scan(GetParam(), 1, Bytes(whole.begin(), whole.begin() + cut));
    // Eight bytes are the length and the type of the IDAT chunk. Once these are there the scan has
    // all it needs, so cuts inside the image data or its check value no longer change the answer.
    if (cut < chunks.size() + 8) {
      ASSERT_EQ(outcome.code, SPI_BROKEN_DATA);
    } else {
      ASSERT_EQ(outcome.code, SPI_OK);
      ASSERT_EQ(outcome.text, text);
      ASSERT_EQ(outcome.info.left, 100);
    }
  }
}

// ---- Failures ----------------------------------------------------------------------------------

// oFFs, pHYs, a tEXt and a zTXt whose text inflates in three pieces: the entries share the first
// node, the rest of the text takes three more.
Bytes FailureFixture() {
  return Offsets(25400, 0, 1) + Densities(3937, 3937, 1) + TextChunk("A", "x") +
         CompressedTextChunk("B", Zlib(SampleText(9000))) + ImageData();
}

TEST_P(InfoScanTest, EveryFailureGivesItsCodeAndLeavesNothing) {
  const Bytes chunks = FailureFixture();
  // The undisturbed run gives the number of calls of each operation, which are the bounds of the
  // loops below.
  const Outcome clean = Scan(GetParam(), 1, chunks);
  ASSERT_EQ(clean.code, SPI_OK);

  // Heap requests in order. zlib takes its state in inflateInit_ and its window in the first
  // inflate call; no memory for the state is no memory (the text is not dropped behind a
  // success), a failed window is an inflate error.
  struct HeapStep {
    const char* what;
    SpiResult code;
  };
  // A memory image is inflated from where it lies, but from a file the zTXt data is first copied
  // into a block of its own, which puts one more request second in the order. If that one fails
  // the code is SPI_BROKEN_DATA and not SPI_NO_MEMORY, since the take returns the same null for
  // data that is missing.
  const std::vector<HeapStep> heapSteps =
      GetParam() == Input::kMemory
          ? std::vector<HeapStep>{{"first node", SPI_NO_MEMORY},  {"zlib state", SPI_NO_MEMORY},
                                  {"zlib window", SPI_BROKEN_DATA}, {"second node", SPI_NO_MEMORY},
                                  {"third node", SPI_NO_MEMORY},  {"fourth node", SPI_NO_MEMORY}}
          : std::vector<HeapStep>{{"first node", SPI_NO_MEMORY},    {"zTXt data", SPI_BROKEN_DATA},
                                  {"zlib state", SPI_NO_MEMORY},    {"zlib window", SPI_BROKEN_DATA},
                                  {"second node", SPI_NO_MEMORY},   {"third node", SPI_NO_MEMORY},
                                  {"fourth node", SPI_NO_MEMORY}};
  // The steps are matched to requests by their order alone. A scan with one request more or fewer
  // would be checked against the wrong names and codes, so the test stops here instead.
  ASSERT_EQ(clean.Calls(pt::Operation::kHeapAllocate), heapSteps.size())
      << "the order of the scan's heap requests changed";
  for (std::uint64_t nth = 1; nth <= heapSteps.size(); ++nth) {
    const HeapStep& step = heapSteps[nth - 1];
    SCOPED_TRACE(step.what);
    const Outcome outcome = Scan(GetParam(), 1, chunks, Injection{pt::Operation::kHeapAllocate, nth});
    EXPECT_EQ(outcome.code, step.code);
  }

  struct OtherOperation {
    pt::Operation operation;
    SpiResult code;
  };
  for (const OtherOperation& other : {OtherOperation{pt::Operation::kMovableAllocate, SPI_NO_MEMORY},
                                      OtherOperation{pt::Operation::kMovableLock, SPI_NO_MEMORY},
                                      OtherOperation{pt::Operation::kFileRead, SPI_BROKEN_DATA},
                                      OtherOperation{pt::Operation::kFileSeek, SPI_BROKEN_DATA}}) {
    const std::uint64_t calls = clean.Calls(other.operation);
    // A count of 0 would make the loop below pass without trying anything. From memory there may
    // be no reads or seeks to fail, so the check applies to them for files alone.
    if (GetParam() == Input::kFile || other.operation == pt::Operation::kMovableAllocate ||
        other.operation == pt::Operation::kMovableLock) {
      EXPECT_GT(calls, 0u) << static_cast<int>(other.operation);
    }
    for (std::uint64_t nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE(::testing::Message() << "operation " << static_cast<int>(other.operation)
                                        << ", call " << nth);
      // Besides the code compared here, Scan itself checks after each injected failure that no
      // node, block, lock or file is left.
      const Outcome outcome = Scan(GetParam(), 1, chunks, Injection{other.operation, nth});
      EXPECT_EQ(outcome.code, other.code);
    }
  }
}

// ---- The reader ----------------------------------------------------------------------------------

TEST(ByteSourceTest, MemorySeeksStayAtOrAfterTheStart) {
  const std::uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  ByteSource reader = MakeByteSource(bytes, 10, platform::kInvalidFile);
  using platform::SeekFrom;
  struct Step {
    std::int64_t distance;
    SeekFrom method;
    std::int64_t result;
    std::int64_t position;
  };
  // The steps build on each other, as each starts from the position the one before left. From 15,
  // a distance of -16 would give -1 and the largest 64-bit distance would overflow. Both are
  // refused with -1, and the position stays 15. The same largest distance from the start is
  // accepted, since it needs no addition.
  const Step steps[] = {
      {3, SeekFrom::kStart, 3, 3},
      {4, SeekFrom::kCurrent, 7, 7},
      {-2, SeekFrom::kEnd, 8, 8},
      {5, SeekFrom::kEnd, 15, 15},  // beyond the end is a position too
      {-1, SeekFrom::kStart, -1, 15},
      {-16, SeekFrom::kCurrent, -1, 15},
      {std::numeric_limits<std::int64_t>::max(), SeekFrom::kCurrent, -1, 15},
      {std::numeric_limits<std::int64_t>::max(), SeekFrom::kStart, std::numeric_limits<std::int64_t>::max(),
       std::numeric_limits<std::int64_t>::max()},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << step.distance << " from " << static_cast<int>(step.method));
    EXPECT_EQ(SourceSeek(reader, step.distance, step.method), step.result);
    EXPECT_EQ(SourcePosition(reader), step.position);
  }
  std::uint8_t buffer[16];
  EXPECT_EQ(SourceRead(reader, buffer, 4), 0u) << "far beyond the end";
  // The position is now far behind the end, so end minus position is negative. It has to be
  // reported as 0 and not as a huge unsigned count.
  EXPECT_EQ(SourceBytesLeft(reader), 0u);
  EXPECT_EQ(SourceSeek(reader, 7, SeekFrom::kStart), 7);
  // A read that asks for more than there is gives what is left: from 7 of 10 bytes that is 3.
  EXPECT_EQ(SourceRead(reader, buffer, 16), 3u);
  EXPECT_EQ(buffer[0], 7);
  EXPECT_EQ(SourceRead(reader, buffer, 16), 0u);
}

TEST(ByteSourceTest, MemoryTakeComparesTheCountUnsigned) {
  const std::uint8_t bytes[10] = {};
  ByteSource reader = MakeByteSource(bytes, 10, platform::kInvalidFile);
  // From memory a take copies nothing: it returns the place in the caller's buffer and moves past
  // it.
  EXPECT_EQ(SourceTake(reader, 4), bytes);
  // As a signed number this count is -1, which would pass a signed comparison with the six bytes
  // left.
  EXPECT_EQ(SourceTake(reader, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(SourcePosition(reader), 10) << "a failed take moves to the end";
  // At the very end an empty take still succeeds, with the address just behind the data. Null is
  // kept for failures, so a chunk of length 0 is not taken for one.
  EXPECT_EQ(SourceTake(reader, 0), bytes + 10);
  EXPECT_EQ(SourceTake(reader, 1), nullptr);
}

TEST(ByteSourceTest, FileTakeChecksTheSizeBeforeAllocating) {
  const std::string path = TempPath();
  WriteFile(path, Bytes(1000, 0x5A));
  const platform::FileHandle file = platform::OpenFileForReading(path.c_str());
  ASSERT_NE(file, platform::kInvalidFile);
  // From 900 of 1000 bytes exactly 100 are left, so the takes of 101 and 100 below stand on either
  // side of the limit.
  ASSERT_EQ(platform::SeekFile(file, 900, platform::SeekFrom::kStart), 900);
  ByteSource reader = MakeByteSource(nullptr, 0, file);
  pt::ResetCounters();

  EXPECT_EQ(SourceTake(reader, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(SourceTake(reader, 101), nullptr);
  EXPECT_EQ(pt::LargestRequest(), 0u) << "nothing allocated for data the file does not hold";
  // A refused take leaves a file where it was, while the memory source moves to its end.
  EXPECT_EQ(SourcePosition(reader), 900);

  const std::uint8_t* taken = SourceTake(reader, 100);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(pt::LargestRequest(), 100u + kTakeSpareBytes);
  EXPECT_EQ(taken[0], 0x5A);
  EXPECT_EQ(taken[99], 0x5A);
  // Data taken from a file lies in a heap block of its own, so it has to be handed back to the
  // source; the count below shows that this frees it.
  SourceGiveBack(reader, taken);
  EXPECT_EQ(pt::OutstandingHeapBlocks(), 0u);

  // The successful take moved the file to its end. Without going back, the next take would be
  // refused for its size and never reach the read that is to fail.
  ASSERT_EQ(platform::SeekFile(file, 900, platform::SeekFrom::kStart), 900);
  pt::FailNth(pt::Operation::kFileRead, 1);
  EXPECT_EQ(SourceTake(reader, 100), nullptr);
  EXPECT_EQ(pt::OutstandingHeapBlocks(), 0u) << "a failed read releases the block";
  pt::ResetCounters();
  platform::CloseFile(file);
  std::remove(path.c_str());
}

TEST(TextListTest, TheTotalCannotPassTheTextLimit) {
  TextNode node{};
  TextList list{&node, &node, kLargestTextTotal - 5};
  // The room is larger than the 5 and 6 bytes counted below, so for these the text limit is what
  // decides.
  node.room = 16;
  // Five bytes are left below the limit. Six are refused, and neither the total nor the node may
  // change, or a later entry would be measured against a wrong total.
  EXPECT_FALSE(CountEntryBytes(list, node, 6));
  EXPECT_EQ(list.total, kLargestTextTotal - 5);
  EXPECT_EQ(node.entryBytes, 0u);
  // Added in 32 bits, this count would wrap to one less than the present total and look as if it
  // fitted. It has to be compared with what is left below the limit.
  EXPECT_FALSE(CountEntryBytes(list, node, 0xFFFFFFFFu));
  EXPECT_TRUE(CountEntryBytes(list, node, 5));
  EXPECT_EQ(list.total, kLargestTextTotal);
}

// ---- Through GetPictureInfo --------------------------------------------------------------------

class GetPictureInfoScanTest : public ::testing::TestWithParam<Input> {
 protected:
  // The settings are shared by the whole module, so they are put back after each test of this
  // suite, whatever GetText it published.
  void SetUp() override { saved_ = TakeSettings(); }
  void TearDown() override { PublishSettings(saved_); }

  // GetPictureInfo on Head() + `chunks`, from memory or from a file at kHostOffset.
  std::int32_t Describe(const Bytes& chunks, PictureInfo& info,
                        std::optional<Injection> injection = std::nullopt) {
    const Bytes png = Head() + chunks;
    std::int32_t code;
    if (GetParam() == Input::kMemory) {
      pt::ResetCounters();
      if (injection) pt::FailNth(injection->operation, injection->nth);
      // For a memory image the second argument is its size and the third is 1. For a file, below,
      // the second is the offset of the PNG inside it. In the calls of these tests both 0x10 and 0
      // make the first argument a path.
      code = GetPictureInfo(reinterpret_cast<const char*>(png.data()),
                            static_cast<std::int32_t>(png.size()), 1, &info);
    } else {
      const std::string path = TempPath();
      WriteFile(path, Bytes(kHostOffset, 0xEE) + png);
      // Writing the temporary file comes first, so that the counts and the armed failure begin
      // with the request itself. GetPictureInfo opens the file on its own here, so opening it and
      // reading the head are part of what can fail.
      pt::ResetCounters();
      if (injection) pt::FailNth(injection->operation, injection->nth);
      code = GetPictureInfo(path.c_str(), kHostOffset, 0x10, &info);
      std::remove(path.c_str());
    }
    // Without an injection this counts heap requests. It is read before the reset, and
    // InjectedFailuresClearTheRecord takes it from its first run as the number of calls to fail in
    // turn.
    calls_ = pt::CallCount(injection ? injection->operation : pt::Operation::kHeapAllocate);
    pt::ResetCounters();
    return code;
  }

  PluginSettings saved_;
  std::uint64_t calls_ = 0;
};
INSTANTIATE_TEST_SUITE_P(Inputs, GetPictureInfoScanTest,
                         ::testing::Values(Input::kMemory, Input::kFile), InputName);

// The raw bytes are looked at, so a field that is added to the record later is covered without a
// change here.
bool IsAllZero(const PictureInfo& info) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&info);
  for (std::size_t i = 0; i < sizeof info; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Room for a memory image of at least 64 bytes.
Bytes Padding() { return Chunk("abcd", Bytes(16, 0)); }

TEST_P(GetPictureInfoScanTest, ReportsTheTitle) {
  // GetText 2 takes tEXt alone, so the offsets and densities in the input must be reported as 0
  // although they are there.
  SetGetText(2);
  PictureInfo info;
  // The record starts as 0x55 in each byte, so a field that GetPictureInfo forgets to write cannot
  // pass for a zero.
  std::memset(&info, 0x55, sizeof info);
  ASSERT_EQ(Describe(Offsets(1, 2, 0) + Densities(3780, 3780, 1) + TextChunk("Title", "Sunset") +
                         ImageData() + End(),
                     info),
            SPI_OK);
  const Record record = Unpack(info);
  EXPECT_EQ(record.width, 3);
  EXPECT_EQ(record.height, 2);
  EXPECT_EQ(record.colorDepth, 8);
  EXPECT_EQ(record.left, 0);
  EXPECT_EQ(record.top, 0);
  EXPECT_EQ(record.xDensity, 0);
  EXPECT_EQ(record.yDensity, 0);
  ASSERT_NE(record.textHandle, 0u);
  // "[Title]Sunset" is 13 characters; with the NUL and the 11 spare bytes that makes 25.
  EXPECT_EQ(platform::MovableSize(record.textHandle), 25u);
  EXPECT_EQ(TakeTextBlock(record.textHandle), "[Title]Sunset");
  EXPECT_EQ(pt::OutstandingHeapBlocks(), 0u);
  EXPECT_EQ(pt::OpenFiles(), 0u);
}

TEST_P(GetPictureInfoScanTest, GetTextZeroReportsSizeOnly) {
  SetGetText(0);
  PictureInfo info;
  std::memset(&info, 0x55, sizeof info);
  ASSERT_EQ(Describe(Offsets(1, 2, 0) + Densities(3780, 3780, 1) + TextChunk("Title", "Sunset"), info),
            SPI_OK)
      << "the input ends before any image data, but nothing is read";
  const Record record = Unpack(info);
  EXPECT_EQ(record.width, 3);
  EXPECT_EQ(record.left, 0);
  EXPECT_EQ(record.top, 0);
  EXPECT_EQ(record.xDensity, 0);
  EXPECT_EQ(record.yDensity, 0);
  // StartInfoScan leaves the handle alone when GetText is 0, so this zero has to come from
  // GetPictureInfo itself. The caller would otherwise be left with 0x55555555 as a block to free.
  EXPECT_EQ(record.textHandle, 0u);
}

TEST_P(GetPictureInfoScanTest, AFailedScanClearsTheRecord) {
  struct Case {
    const char* name;
    std::uint32_t getText;
    Bytes chunks;
    SpiResult code;
  };
  // In the density case 0x0A takes tEXt and pHYs, and the text has already been gathered when the
  // unit is refused; it must be freed and not handed over. The last stream is a bare zlib header,
  // which ends before its first block.
  const Case cases[] = {
      {"the input ends before the image data", 2, Padding() + TextChunk("A", "x"), SPI_BROKEN_DATA},
      {"density unit 2", 0x0A, TextChunk("A", "x") + Densities(1, 1, 2) + ImageData(), SPI_BROKEN_DATA},
      {"a stream cut short", 4, Padding() + CompressedTextChunk("K", {0x78, 0x9C}) + ImageData(),
       SPI_INTERNAL_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetGetText(c.getText);
    PictureInfo info;
    std::memset(&info, 0x55, sizeof info);
    EXPECT_EQ(Describe(c.chunks, info), c.code);
    EXPECT_TRUE(IsAllZero(info));
    EXPECT_EQ(pt::OutstandingHeapBlocks(), 0u);
    EXPECT_EQ(pt::OutstandingMovableBlocks(), 0u);
    EXPECT_EQ(pt::OpenFiles(), 0u);
  }
}

// Every allocation, lock, read and seek of the request fails in turn: the record is either the
// whole report or all zero, and nothing is left.
TEST_P(GetPictureInfoScanTest, InjectedFailuresClearTheRecord) {
  SetGetText(1);
  const Bytes chunks = FailureFixture();
  for (int op = 0; op < static_cast<int>(pt::Operation::kCount); ++op) {
    const auto operation = static_cast<pt::Operation>(op);
    PictureInfo info;
    // A count of 0 lets the request run undisturbed while calls_ still counts this operation. The
    // block it returns has to be freed, or the checks for leftover blocks below would see it.
    ASSERT_EQ(Describe(chunks, info, Injection{operation, 0}), SPI_OK);
    TakeTextBlock(info.textHandle);
    const std::uint64_t calls = calls_;
    for (std::uint64_t nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE(::testing::Message() << "operation " << op << ", call " << nth);
      std::memset(&info, 0x55, sizeof info);
      const std::int32_t code = Describe(chunks, info, Injection{operation, nth});
      const Record record = Unpack(info);
      if (code == SPI_READ_ERROR) {  // the head could not be read: only the handle is set
        EXPECT_EQ(record.textHandle, 0u);
      } else if (code == SPI_OK) {
        // A success is accepted even though a call was made to fail, but then the report has to be
        // whole: the size, the converted offset of 100 and a text block.
        EXPECT_EQ(record.width, 3);
        EXPECT_EQ(record.left, 100);
        EXPECT_NE(TakeTextBlock(record.textHandle), std::nullopt);
      } else {
        EXPECT_TRUE(IsAllZero(info));
      }
      EXPECT_EQ(pt::OutstandingHeapBlocks(), 0u);
      EXPECT_EQ(pt::OutstandingMovableBlocks(), 0u);
      EXPECT_EQ(pt::OpenFiles(), 0u);
    }
  }
}

// ---- The test pictures, against libpng -------------------------------------------------------

// What libpng reads before the image data: the text of tEXt and zTXt chunks, laid out as the
// block lays it out, and the pHYs values.
struct LibpngReport {
  std::string text;
  bool hasDensities = false;
  std::uint32_t densityX = 0, densityY = 0;
};

// Used for both errors and warnings. When an error handler returns, libpng jumps to the place set
// by setjmp by itself, so an empty function is enough to turn an error into a plain false.
void Quiet(png_structp, png_const_charp) {}

// False when libpng refuses the head or the chunks before the image data. CRCs are not
// checked, as the scan does not check them.
bool ReadWithLibpng(const std::vector<std::uint8_t>& bytes, LibpngReport* report) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Quiet, Quiet);
  png_infop info = png_create_info_struct(png);
  // The reader is built before setjmp, so it still exists when an error jumps back, and it is
  // destroyed normally by the return.
  test::LibpngMemoryReader reader(bytes);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  reader.Attach(png);
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  // This reads up to the first IDAT chunk and no further, which is also where the scan ends, so
  // text behind the image data appears on neither side.
  png_read_info(png, info);
  png_textp texts = nullptr;
  const int count = png_get_text(png, info, &texts, nullptr);
  for (int i = 0; i < count; ++i) {
    const png_text& t = texts[i];
    if (t.compression != PNG_TEXT_COMPRESSION_NONE && t.compression != PNG_TEXT_COMPRESSION_zTXt) {
      continue;  // iTXt
    }
    // The entry is written as the scan writes it, with a line feed behind the bracket for
    // compressed text. The text is taken by its length, as the scan takes it, and not up to a NUL.
    report->text += std::string("[") + t.key + "]" +
                    (t.compression == PNG_TEXT_COMPRESSION_zTXt ? "\n" : "") +
                    std::string(t.text, t.text_length) + "\n";
  }
  // Each entry was given a closing line feed. In the block the last one is the NUL, which
  // TakeTextBlock leaves out, so it is dropped here as well.
  if (!report->text.empty()) report->text.pop_back();
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  report->hasDensities = png_get_pHYs(png, info, &x, &y, &unit) != 0;
  report->densityX = x;
  report->densityY = y;
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

TEST(InfoScanPicturesTest, TextAndDensitiesMatchLibpng) {
  const PluginSettings saved = TakeSettings();
  SetGetText(1);
  for (const std::string& path : test::PngFilesIn(test::PicturesDir())) {
    if (path.find("crashers") != std::string::npos) continue;  // hostile: see below
    SCOPED_TRACE(path);
    const Bytes bytes = test::ReadWholeFile(path);
    LibpngReport expected;
    // A picture that libpng refuses gives nothing to compare with and is passed over. Where libpng
    // accepts the head and the chunks, the scan has to succeed.
    if (!ReadWithLibpng(bytes, &expected)) continue;
    PictureInfo info;
    ASSERT_EQ(GetPictureInfo(reinterpret_cast<const char*>(bytes.data()),
                             static_cast<std::int32_t>(bytes.size()), 1, &info),
              SPI_OK);
    const Record record = Unpack(info);
    const std::optional<std::string> text = TakeTextBlock(record.textHandle);
    EXPECT_EQ(text.value_or(""), expected.text);
    // Comparing with value_or alone would treat an empty block as no block; this asks that a block
    // comes exactly when there is text.
    EXPECT_EQ(text.has_value(), !expected.text.empty());
    std::uint32_t x = expected.densityX, y = expected.densityY;
    // libpng gives the densities in 32 bits, so they are halved here as the scan halves them:
    // 100000 and 50000 become 50000 and 25000.
    while (std::max(x, y) > 0xFFFF) {
      x >>= 1;
      y >>= 1;
    }
    EXPECT_EQ(record.xDensity, x);
    EXPECT_EQ(record.yDensity, y);
  }
  PublishSettings(saved);
  EXPECT_EQ(pt::OutstandingHeapBlocks(), 0u);
  EXPECT_EQ(pt::OutstandingMovableBlocks(), 0u);
}

// Damaged files that once crashed decoders, many with a chunk of 2^30 - 1 bytes in a file of a
// few dozen: read from the file, as only a file can be that short.
TEST(InfoScanPicturesTest, HostileFilesEndPromptlyWithoutLargeAllocations) {
  const PluginSettings saved = TakeSettings();
  SetGetText(1);
  for (const std::string& path : test::PngFilesIn(test::PicturesDir() + "/testpngs/crashers")) {
    SCOPED_TRACE(path);
    PictureInfo info;
    pt::ResetCounters();
    const std::int32_t code = GetPictureInfo(path.c_str(), 0, 0, &info);
    // The bound is wider than kSmallRequest because a compressed text may be inflated here, and
    // zlib's window alone can take 32 KiB.
    EXPECT_LT(pt::LargestRequest(), 65536u);
    if (code == SPI_OK) {
      TakeTextBlock(Unpack(info).textHandle);
    } else {
      EXPECT_TRUE(code == SPI_NOT_SUPPORTED || code == SPI_BROKEN_DATA) << code;
    }
    // Files with a huge IDAT chunk are left out of this check: the scan ends at the IDAT header
    // and does not ask whether all the image data is there, so such a file may give a success.
    if (path.find("huge_") != std::string::npos && path.find("IDAT") == std::string::npos) {
      EXPECT_EQ(code, SPI_BROKEN_DATA) << "a chunk beyond the end of the file";
    }
    EXPECT_EQ(pt::OutstandingHeapBlocks(), 0u);
    EXPECT_EQ(pt::OutstandingMovableBlocks(), 0u);
    EXPECT_EQ(pt::OpenFiles(), 0u);
  }
  pt::ResetCounters();
  PublishSettings(saved);
}

}  // namespace
}  // namespace tavik
