// The six exports up to the decoding drivers: information texts, IsSupported in both data
// forms, GetPictureInfo and GetPicture/GetPreview for file and memory input with every result
// code of the head checks, and the DecodeJob handed to the drivers.
#include "plugin/exports.h"

#include <array>
#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/test_controls.h"
#include "plugin/module.h"
#include "plugin/requests.h"
#include "plugin/settings.h"
#include "tests/support/decode_harness.h"
#include "tests/support/plugin_fixtures.h"
#include "tests/support/png_builder.h"
#include "tavik_version.h"

namespace tavik {
namespace {

namespace controls = platform::testing;
using controls::Operation;
using test::Head;
using test::IhdrFields;
using test::MakeHead;

// The input kind is the low three bits of the flags argument. Only these two values are served;
// the tests below pass others, such as 2 and 7, and expect SPI_INTERNAL_ERROR. Higher bits may be
// set without effect.
constexpr std::uint32_t kFile = 0, kMemory = 1;

// The copy is exactly as long as the head, so a read beyond the head also leaves the vector's
// elements and a memory checker can notice it.
std::vector<std::uint8_t> Bytes(const Head& head) { return {head.begin(), head.end()}; }

// A whole PNG of the format (3 x 2 unless given), so that everything after the head is sound.
std::vector<std::uint8_t> Picture(std::uint8_t bitDepth = 8, std::uint8_t colourType = test::kGrey,
                                  std::uint32_t width = 3, std::uint32_t height = 2) {
  return test::MakePng(test::MakeRawImage(width, height, bitDepth, colourType, 7));
}

// A picture whose head is replaced by `head` (its IDAT then may not fit: only the head matters).
std::vector<std::uint8_t> WithHead(std::vector<std::uint8_t> png, const Head& head) {
  // The copy overwrites the picture's first bytes in place, so `png` must be at least as long as a
  // head and its length stays the same. The parameter is taken by value, which keeps the caller's
  // picture as it was.
  std::copy(head.begin(), head.end(), png.begin());
  return png;
}

// The picture behind `junk` filler bytes, so `junk` is the offset at which file input must find
// it. The filler is 0x89, the first byte of the PNG signature: a head read at a wrong offset
// passes a test of its first byte and is refused only at the second, which should be 0x50.
std::vector<std::uint8_t> Prefixed(std::size_t junk, const std::vector<std::uint8_t>& png) {
  std::vector<std::uint8_t> bytes(junk, 0x89);
  bytes.insert(bytes.end(), png.begin(), png.end());
  return bytes;
}

// The fixture that gives each test a module started on an empty registry, with the default
// settings published and no failure armed. A test must free each block it was handed before it
// ends, because TearDown expects nothing outstanding.
class EntryPointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry is emptied before the module starts, so that the start cannot meet values that
    // an earlier test stored.
    controls::ClearRegistry();
    StartModule(&moduleMarker_);
    PublishSettings(kDefaultSettings);
    // The counters are reset last, so that the calls made by the set-up itself are not counted
    // when a test asks for the nth call to fail.
    controls::ResetCounters();
  }
  void TearDown() override {
    // Resetting also disarms a failure that a test armed and never reached; otherwise it could
    // strike a call of the next test.
    controls::ResetCounters();
    PublishSettings(kDefaultSettings);
    EXPECT_TRUE(test::NothingOutstanding());
  }

  // Only the address matters here: it is what StartModule is given, and it stays valid as long as
  // the fixture.
  int moduleMarker_ = 0;
  test::TempFolder folder_;
};

// ---- GetPluginInfo ----------------------------------------------------------------------------------

struct InfoCase {
  // The length counts the terminating zero, while the expected result counts only the characters
  // before it. Length 5 therefore gives all four characters of "00IN" and the answer 4, and length
  // 3 gives "00" and 2.
  std::int32_t index;
  std::int32_t length;
  std::int32_t expected;
  const char* text;  // null: nothing may be written
};
// Three kinds of empty answer are kept apart. Length 1 leaves room for the terminator alone, so
// the text is "" and the result 0. An unknown index with room also writes "". A length of 0 or
// below writes nothing, even for a valid index. INT_MIN is among the lengths because length - 1
// would overflow there.
const InfoCase kInfoCases[] = {
    {0, 5, 4, "00IN"},     {0, 3, 2, "00"},          {0, 4, 3, "00I"},      {0, 100, 4, "00IN"},
    {2, 6, 5, "*.PNG"},    {2, 5, 4, "*.PN"},        {3, 9, 8, "PNG FILE"}, {3, 8, 7, "PNG FIL"},
    {3, 1, 0, ""},         {4, 10, 0, ""},           {-1, 10, 0, ""},       {INT_MIN, 10, 0, ""},
    {INT_MAX, 10, 0, ""},  {0, 0, 0, nullptr},       {0, -5, 0, nullptr},   {3, INT_MIN, 0, nullptr},
};

TEST_F(EntryPointsTest, GetPluginInfoTextsAndBounds) {
  for (const InfoCase& c : kInfoCases) {
    // The buffer must be longer than the largest length in the table, at present 100, or the call
    // would be given room that does not exist.
    std::array<char, 128> buffer;
    // The fill shows whether anything was written: an untouched buffer still begins with '#',
    // while an empty text begins with a zero. It also exposes a missing terminator, since the
    // comparison would then run on into the '#' characters.
    buffer.fill('#');
    EXPECT_EQ(GetPluginInfo(c.index, buffer.data(), c.length), c.expected)
        << "index " << c.index << ", length " << c.length;
    if (c.text == nullptr) {
      EXPECT_EQ(buffer[0], '#') << "index " << c.index << ", length " << c.length;
    } else {
      EXPECT_STREQ(buffer.data(), c.text) << "index " << c.index << ", length " << c.length;
    }
  }
  // The length leaves room for the whole text, so the null buffer alone must bring the result 0.
  EXPECT_EQ(GetPluginInfo(0, nullptr, 5), 0);
}

TEST_F(EntryPointsTest, GetPluginInfoNamesTavikAndItsVersionOnOneLine) {
  std::array<char, 256> buffer{};
  const std::int32_t copied = GetPluginInfo(1, buffer.data(), static_cast<std::int32_t>(buffer.size()));
  const std::string text(buffer.data());
  // The result has to equal the length found by looking for the terminator, so a text with a zero
  // inside it or a count that includes the terminator fails here.
  EXPECT_EQ(copied, static_cast<std::int32_t>(text.size()));
  EXPECT_NE(text.find("Tavik"), std::string::npos) << text;
  EXPECT_NE(text.find(TAVIK_VERSION_TEXT), std::string::npos) << text;
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  // Cut to fit a small buffer like every other text.
  std::array<char, 6> small;
  // The array is left unset, so the string built from it below ends properly only if the call
  // writes the zero itself: five characters and then the terminator in small[5].
  EXPECT_EQ(GetPluginInfo(1, small.data(), 6), 5);
  EXPECT_EQ(std::string(small.data()), text.substr(0, 5));
}

// ---- IsSupported ------------------------------------------------------------------------------------

struct HeadCase {
  // A head together with the answer expected for it. The depth does double duty: RefusedHeads
  // gathers the cases whose depth is 0, so a new refused head added to HeadCases is also run
  // through GetPictureInfo and the decoding entries.
  const char* what;
  Head head;
  int depth;  // IsSupported's answer
};

Head Edited(IhdrFields fields) { return MakeHead(fields); }
Head WithBadCrc() {
  Head head = MakeHead({});
  // The CRC is stored with its highest byte first, so this flips the lowest bit of the whole
  // value. The fields stay valid, which leaves the CRC as the only reason to refuse the head.
  head[test::kHeadCrcAt + 3] ^= 1;
  return head;
}
// A PNG chunk's CRC covers its type and data but not the file signature, so the head's CRC stays
// right and only the signature check can refuse the result.
Head WithSignatureByte(int at, std::uint8_t value) {
  Head head = MakeHead({});
  head[at] = value;
  return head;
}
Head WithIhdrLength(std::uint8_t length) {
  Head head = MakeHead({});
  // The length is four bytes, highest first, so offset 3 is its low byte: 12 here stands for a
  // length of 12 where an IHDR must have 13. The CRC does not cover the length field and needs no
  // change.
  head[test::kHeadLengthAt + 3] = length;
  return head;
}
// Fields not set here keep the defaults of IhdrFields, so the cases built from this differ only in
// format and interlacing.
IhdrFields Format(std::uint8_t bitDepth, std::uint8_t colourType, std::uint8_t interlace = 0) {
  IhdrFields fields;
  fields.bitDepth = bitDepth;
  fields.colourType = colourType;
  fields.interlace = interlace;
  return fields;
}

// The depth is that of the picture handed to the host, not that of the file: 16-bit samples come
// down to 8, so 16-bit RGBA gives 24 without its alpha, and 2-bit grey goes up to 4. The formats
// answered with 0 are combinations that the PNG standard does not define, and their heads are
// otherwise well formed.
std::vector<HeadCase> HeadCases() {
  return {
      {"RGBA 16-bit", Edited(Format(16, 6)), 24},
      {"RGB 8-bit", Edited(Format(8, 2)), 24},
      {"grey 1-bit", Edited(Format(1, 0)), 1},
      {"grey 2-bit", Edited(Format(2, 0)), 4},
      {"grey 16-bit", Edited(Format(16, 0)), 8},
      {"palette 8-bit", Edited(Format(8, 3)), 8},
      {"grey with alpha 8-bit, interlaced", Edited(Format(8, 4, 1)), 8},
      {"palette 16-bit", Edited(Format(16, 3)), 0},
      {"colour type 1", Edited(Format(8, 1)), 0},
      {"colour type 5", Edited(Format(8, 5)), 0},
      {"interlace method 2", Edited(Format(8, 0, 2)), 0},
      {"wrong IHDR CRC", WithBadCrc(), 0},
      {"carriage return and line feed swapped", [] {
         // Bytes 4 and 5 of the signature are 0x0D and 0x0A. Swapped, the signature still holds
         // the same eight values, so only a comparison position by position finds the damage.
         Head head = MakeHead({});
         std::swap(head[4], head[5]);
         return head;
       }(), 0},
      {"first signature byte", WithSignatureByte(0, 0x88), 0},
      {"last signature byte", WithSignatureByte(7, 0x0D), 0},
      {"IHDR length 12", WithIhdrLength(12), 0},
  };
}

TEST_F(EntryPointsTest, IsSupportedOnTheHostsFirstBytes) {
  // These values change whether the decoder verifies CRCs, as the job tests below show: 0 turns it
  // off and 3 turns it off for previews. The head's own CRC is not covered by that setting, so the
  // damaged head must be refused under each of them.
  for (const std::uint32_t crcCheck : {0u, 1u, 3u}) {
    test::SetSetting(&PluginSettings::CrcCheck, crcCheck);
    for (const HeadCase& c : HeadCases()) {
      // Exactly the head on the heap: nothing past byte 33 may be read.
      const std::vector<std::uint8_t> bytes = Bytes(c.head);
      // The second argument carries either an address or a file handle in the same integer. Here
      // it is the address of the vector's bytes.
      EXPECT_EQ(IsSupported("picture.png", reinterpret_cast<std::uintptr_t>(bytes.data())), c.depth)
          << c.what << ", CrcCheck " << crcCheck;
    }
  }
}

TEST_F(EntryPointsTest, IsSupportedReadsFortyBytesFromAFileHandle) {
  for (const HeadCase& c : HeadCases()) {
    std::vector<std::uint8_t> bytes = Bytes(c.head);
    // A handle has to deliver 40 bytes although the head takes only 33 of them; the seven zeros
    // fill the rest and have no part in the answer.
    bytes.resize(40, 0);
    const std::string path = folder_.Write("forty.png", bytes);
    const platform::FileHandle file = platform::OpenFileForReading(path.c_str());
    ASSERT_NE(file, platform::kInvalidFile);
    // IsSupported has nothing but the value to tell a handle from an address, so the handle must
    // lie in the low range kept for handles. The test stops here otherwise, since a larger value
    // would be followed as a pointer.
    ASSERT_LE(static_cast<std::uintptr_t>(file), 0xFFFFu);
    EXPECT_EQ(IsSupported(path.c_str(), static_cast<std::uintptr_t>(file)), c.depth) << c.what;
    // A move by 0 from the current place reports the position. 40 means that the call read exactly
    // its 40 bytes, did not go back, and left the handle open for its owner, and this holds for
    // refused heads too.
    EXPECT_EQ(platform::SeekFile(file, 0, platform::SeekFrom::kCurrent), 40) << "position kept";
    platform::CloseFile(file);
  }
}

TEST_F(EntryPointsTest, IsSupportedRefusesAHandleThatDeliversFewerThanFortyBytes) {
  const Head head = MakeHead({});
  struct Case {
    const char* what;
    std::size_t fileBytes;
    std::size_t position;
    bool failRead;
  };
  // Each case falls short in its own way. A 39-byte file lacks one byte, and a 40-byte file read
  // from byte 1 has 40 - 1 = 39 left. The third file is long enough at 100 bytes, so only the
  // failed read can bring the refusal.
  const Case cases[] = {
      {"39-byte file", 39, 0, false},
      {"40 bytes, read from byte 1", 40, 1, false},
      {"failed read", 100, 0, true},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = Bytes(head);
    bytes.resize(c.fileBytes, 0);
    const std::string path = folder_.Write("short.png", bytes);
    const platform::FileHandle file = platform::OpenFileForReading(path.c_str());
    ASSERT_NE(file, platform::kInvalidFile);
    platform::SeekFile(file, static_cast<std::int64_t>(c.position), platform::SeekFrom::kStart);
    // Armed after the file is opened and positioned, so it hits the first read, which is the one
    // inside IsSupported.
    if (c.failRead) controls::FailNth(Operation::kFileRead, 1);
    EXPECT_EQ(IsSupported(path.c_str(), static_cast<std::uintptr_t>(file)), 0) << c.what;
    // The failure is disarmed before the file is closed and before the next case begins.
    controls::ResetCounters();
    platform::CloseFile(file);
  }
}

TEST_F(EntryPointsTest, IsSupportedRefusesTheInvalidHandleAndHandlesThatAreNotOpen) {
  // None of these may be taken for an address.
  for (const std::uintptr_t data : {std::uintptr_t{0xFFFFFFFF}, ~std::uintptr_t{0}, std::uintptr_t{0},
                                    std::uintptr_t{0xFFFF}}) {
    // The name is null as well, so the refusal has to come from the value alone. The values are
    // all bits set in 32 bits and in the full pointer width, which are the same number on a 32-bit
    // build, then zero, and the largest 16-bit value, for which no file is open.
    EXPECT_EQ(IsSupported(nullptr, data), 0) << std::hex << data;
  }
}

// ---- GetPictureInfo ---------------------------------------------------------------------------------

using Record = std::array<std::uint8_t, sizeof(PictureInfo)>;
// A fill that is not zero lets a test tell three outcomes apart: a record left as it was, one with
// only its text handle cleared, and one cleared whole.
constexpr std::uint8_t kHostFill = 0xAB;

// The result and the raw bytes of the record, so that a comparison covers each byte and not just
// the fields a test thinks of.
struct InfoCall {
  std::int32_t result;
  Record record;
};

// For file input `source` is the path and `length` the offset of the picture in the file; for
// memory input they are the image's address and its size. Tests that pass a null record call the
// entry directly instead.
InfoCall CallGetPictureInfo(const char* source, HostLength length, std::uint32_t flags) {
  PictureInfo info;
  std::memset(&info, kHostFill, sizeof info);
  InfoCall call;
  call.result = GetPictureInfo(source, length, flags, &info);
  std::memcpy(call.record.data(), &info, sizeof info);
  return call;
}
InfoCall InfoOfMemory(const std::vector<std::uint8_t>& image) {
  return CallGetPictureInfo(reinterpret_cast<const char*>(image.data()),
                            static_cast<std::int32_t>(image.size()), kMemory);
}

// What is left when a call fails before any head has been judged: an unknown input kind, a memory
// image that is too short or a file that cannot be read. The text handle is cleared, so the host
// has nothing to free, and the host's other bytes stay.
Record HostRecordWithTextHandleCleared() {
  Record record;
  record.fill(kHostFill);
  // textHandle: at offset 22 in the 32-bit record, at 24 in the 64-bit one.
  const auto handle = record.begin() + offsetof(PictureInfo, textHandle);
  std::fill(handle, handle + sizeof(platform::BlockHandle), 0);
  return record;
}
// What is left once a head was read and refused, or once the scan behind it failed: the whole
// record is cleared, unlike in the earlier failures above.
constexpr Record kZeroRecord{};

// The record's fields, copied out of the packed layout (binding gtest's references to its
// unaligned fields would be undefined).
struct Reported {
  std::int32_t left, top, width, height;
  std::uint16_t xDensity, yDensity;
  std::int16_t colorDepth;
  platform::BlockHandle textHandle;
};
Reported InfoOf(const Record& record) {
  PictureInfo info;
  std::memcpy(&info, record.data(), sizeof info);
  return {info.left,     info.top,      info.width,      info.height,
          info.xDensity, info.yDensity, info.colorDepth, info.textHandle};
}

TEST_F(EntryPointsTest, GetPictureInfoWithoutSourceOrRecordWritesNothing) {
  const std::vector<std::uint8_t> png = Picture();
  // A missing source is found before the record is touched, so here even the text handle keeps the
  // host's bytes.
  const InfoCall call = CallGetPictureInfo(nullptr, 100, kMemory);
  EXPECT_EQ(call.result, SPI_INTERNAL_ERROR);
  Record untouched;
  untouched.fill(kHostFill);
  EXPECT_EQ(call.record, untouched);
  EXPECT_EQ(GetPictureInfo(reinterpret_cast<const char*>(png.data()),
                           static_cast<std::int32_t>(png.size()), kMemory, nullptr),
            SPI_INTERNAL_ERROR);
  EXPECT_EQ(GetPictureInfo(nullptr, 0, kFile, nullptr), SPI_INTERNAL_ERROR);
}

TEST_F(EntryPointsTest, GetPictureInfoReportsSizeAndDepth) {
  struct Case {
    std::uint8_t bitDepth, colourType;
    std::uint32_t width, height;
    int depth;
  };
  // The expected depths follow the rule of the head cases: 2-bit grey becomes 4 and 16-bit grey
  // with alpha becomes 8. The sides differ in most cases, so swapped width and height would show.
  const Case cases[] = {{8, test::kRgb, 5, 3, 24}, {2, test::kGrey, 17, 1, 4},
                        {1, test::kPalette, 1, 9, 1}, {16, test::kGreyAlpha, 2, 2, 8}};
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> png = Picture(c.bitDepth, c.colourType, c.width, c.height);
    const std::string path = folder_.Write("info.png", Prefixed(100, png));
    // The same picture goes through both kinds of input, at offset 100 in the file, and must give
    // the same report.
    const InfoCall calls[] = {InfoOfMemory(png), CallGetPictureInfo(path.c_str(), 100, kFile)};
    for (const InfoCall& call : calls) {
      ASSERT_EQ(call.result, SPI_OK);
      const Reported info = InfoOf(call.record);
      EXPECT_EQ(info.left, 0);
      EXPECT_EQ(info.top, 0);
      EXPECT_EQ(info.width, static_cast<std::int32_t>(c.width));
      EXPECT_EQ(info.height, static_cast<std::int32_t>(c.height));
      EXPECT_EQ(info.xDensity, 0);
      EXPECT_EQ(info.yDensity, 0);
      EXPECT_EQ(info.colorDepth, c.depth);
      EXPECT_EQ(info.textHandle, 0u);
    }
  }
}

TEST_F(EntryPointsTest, GetPictureInfoInputKinds) {
  const std::vector<std::uint8_t> png = Picture();
  const std::string path = folder_.Write("kind.png", png);
  // The low three bits choose; the rest are ignored.
  EXPECT_EQ(CallGetPictureInfo(path.c_str(), 0, 0x10).result, SPI_OK);
  // 0xFFFFFFF8 has its low three bits clear, so it is file input just like 0x10; 0x11 further down
  // leaves 1 and is memory input.
  EXPECT_EQ(CallGetPictureInfo(path.c_str(), 0, 0xFFFFFFF8).result, SPI_OK);
  EXPECT_EQ(InfoOfMemory(png).result, SPI_OK);
  const std::vector<std::uint8_t> viaFlags = png;
  EXPECT_EQ(CallGetPictureInfo(reinterpret_cast<const char*>(viaFlags.data()),
                               static_cast<std::int32_t>(viaFlags.size()), 0x11).result, SPI_OK);
  // The last two values show the mask on the refusing side: 0x12 and 0xFFFFFFFA both leave 2 in
  // the low three bits, which is no input kind.
  for (const std::uint32_t flags : {2u, 3u, 7u, 0x12u, 0xFFFFFFFAu}) {
    const InfoCall call = CallGetPictureInfo(reinterpret_cast<const char*>(png.data()),
                                             static_cast<std::int32_t>(png.size()), flags);
    EXPECT_EQ(call.result, SPI_INTERNAL_ERROR) << flags;
    EXPECT_EQ(call.record, HostRecordWithTextHandleCleared()) << flags;
  }
}

TEST_F(EntryPointsTest, GetPictureInfoOnShortMemoryImages) {
  test::SetSetting(&PluginSettings::GetText, 0);  // the image past the head is cut short: only the length test counts
  const std::vector<std::uint8_t> png = Picture();
  ASSERT_GT(png.size(), 64u);
  // 63 is one byte below the least size accepted. 33 would hold a complete head, and IsSupported
  // is content with that, but memory input here still needs 64. The negative lengths catch a
  // comparison made in unsigned numbers, where -1 would be a huge size.
  for (const std::int32_t length : {63, 33, 0, -1, INT_MIN}) {
    const std::vector<std::uint8_t> image(png.begin(), png.begin() + std::max(length, 0));
    // The address is that of the complete picture and only the stated length is short, so the
    // refusal can rest on nothing but the length.
    const InfoCall call = CallGetPictureInfo(reinterpret_cast<const char*>(png.data()), length, kMemory);
    EXPECT_EQ(call.result, SPI_NOT_SUPPORTED) << length;
    EXPECT_EQ(call.record, HostRecordWithTextHandleCleared()) << length;
  }
  // 64 bytes are enough although the picture is cut off there, because with GetText at 0 the
  // report needs no more than the head.
  const std::vector<std::uint8_t> sixtyFour(png.begin(), png.begin() + 64);
  EXPECT_EQ(InfoOfMemory(sixtyFour).result, SPI_OK);
}

TEST_F(EntryPointsTest, GetPictureInfoWhenTheFileCannotBeRead) {
  const std::vector<std::uint8_t> png = Picture();
  const std::string path = folder_.Write("read.png", Prefixed(10, png));
  struct Case {
    const char* what;
    std::string file;
    std::int32_t offset;
    // Operation::kCount stands for no armed failure: those cases fail by their file name or offset
    // alone.
    Operation failing;
  };
  // The file is png.size() + 10 bytes long. Starting at png.size() - 22 leaves 10 + 22 = 32 bytes,
  // one fewer than a head. The cases with an armed failure use offset 10, where the picture really
  // starts, because an offset of 0 involves no seek that could fail.
  const Case cases[] = {
      {"missing file", folder_.path() + "/missing.png", 10, Operation::kCount},
      {"empty file name", "", 0, Operation::kCount},
      {"a folder", folder_.path(), 0, Operation::kCount},
      {"offset beyond the end", path, static_cast<std::int32_t>(png.size()) + 100, Operation::kCount},
      {"fewer than 33 bytes after the offset", path, static_cast<std::int32_t>(png.size()) - 22,
       Operation::kCount},
      {"negative offset", path, -1, Operation::kCount},
      {"open fails", path, 10, Operation::kFileOpen},
      {"seek fails", path, 10, Operation::kFileSeek},
      {"read fails", path, 10, Operation::kFileRead},
  };
  for (const Case& c : cases) {
    // The reset makes the next open, seek or read the first one again and drops the failure armed
    // for the case before.
    controls::ResetCounters();
    if (c.failing != Operation::kCount) controls::FailNth(c.failing, 1);
    const InfoCall call = CallGetPictureInfo(c.file.c_str(), c.offset, kFile);
    EXPECT_EQ(call.result, SPI_READ_ERROR) << c.what;
    EXPECT_EQ(call.record, HostRecordWithTextHandleCleared()) << c.what;
    // Where the open succeeded and a later step failed, the file must have been closed on the way
    // out.
    EXPECT_EQ(controls::OpenFiles(), 0u) << c.what;
  }
}

TEST_F(EntryPointsTest, GetPictureInfoReadsTheHeadAtTheOffset) {
  const std::vector<std::uint8_t> png = Picture();
  const std::string behindJunk = folder_.Write("junk.png", Prefixed(1000, png));
  EXPECT_EQ(CallGetPictureInfo(behindJunk.c_str(), 1000, kFile).result, SPI_OK);
  // The picture is expected exactly at the offset and is not searched for. At 0 and 999 the head
  // begins with filler, and at 1001 it begins with the second byte of the signature. The reads
  // succeed, so the result is SPI_NOT_SUPPORTED with a cleared record and not a read error.
  for (const std::int32_t offset : {0, 999, 1001}) {
    const InfoCall call = CallGetPictureInfo(behindJunk.c_str(), offset, kFile);
    EXPECT_EQ(call.result, SPI_NOT_SUPPORTED) << offset;
    EXPECT_EQ(call.record, kZeroRecord) << offset;
  }
}

TEST_F(EntryPointsTest, OpenSourceFileMovesOnlyForANonzeroOffset) {
  const std::vector<std::uint8_t> png = Picture();
  const std::string path = folder_.Write("start.png", Prefixed(40, png));
  Head head{};
  // With the first seek set to fail, a successful open at offset 0 already shows that none was
  // tried; the count below confirms it.
  controls::FailNth(Operation::kFileSeek, 1);
  platform::FileHandle file = OpenSourceFile(path.c_str(), 0, head.data());
  ASSERT_NE(file, platform::kInvalidFile);
  EXPECT_EQ(controls::CallCount(Operation::kFileSeek), 0u);
  platform::CloseFile(file);
  // OpenSourceFile only delivers the bytes and does not judge them: the head here is filler and
  // the call still succeeds.
  EXPECT_TRUE(std::equal(head.begin(), head.end(), std::vector<std::uint8_t>(40, 0x89).begin()));

  // The seek failure from above is still armed because no seek took place. Without this reset it
  // would strike the open at offset 40, which does have to move.
  controls::ResetCounters();
  file = OpenSourceFile(path.c_str(), 40, head.data());
  ASSERT_NE(file, platform::kInvalidFile);
  // The file is left just behind the head, at 40 + 33 = 73, where the chunk after IHDR begins. The
  // caller owns the handle and closes it.
  EXPECT_EQ(platform::SeekFile(file, 0, platform::SeekFrom::kCurrent), 40 + 33);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), png.begin()));
  platform::CloseFile(file);
}

// Heads that the checks refuse, and sizes that GetPictureInfo refuses after them.
std::vector<std::pair<const char*, Head>> RefusedHeads() {
  std::vector<std::pair<const char*, Head>> heads;
  for (const HeadCase& c : HeadCases()) {
    // Depth 0 marks the refused heads. The cases appended afterwards are seen only by the users of
    // this list and not by the IsSupported tests.
    if (c.depth == 0) heads.emplace_back(c.what, c.head);
  }
  heads.emplace_back("IHDR length 14", [] {
    Head head = WithIhdrLength(14);
    test::StoreHeadCrc(head);
    return head;
  }());
  heads.emplace_back("IHDR length 2^31 - 1", [] {
    Head head = MakeHead({});
    // 0x7F followed by three bytes of 0xFF is 2^31 - 1, the largest chunk length that PNG allows.
    // It is the extreme value for any sum of an offset and a length.
    head[test::kHeadLengthAt] = 0x7F;
    std::fill_n(&head[test::kHeadLengthAt + 1], 3, 0xFF);
    return head;
  }());
  heads.emplace_back("compression method 1", [] {
    IhdrFields fields;
    // PNG defines only compression method 0. The head is made with this value in place, so its
    // other fields stay at their defaults.
    fields.compression = 1;
    return MakeHead(fields);
  }());
  return heads;
}

std::vector<std::pair<const char*, Head>> BadSizeHeads() {
  // The last two pairs have a side whose top bit is set: read as signed 32-bit numbers, 0x80000000
  // is the lowest value and 0xFFFFFFFF is -1. These heads are kept apart from RefusedHeads because
  // the decoding entries answer them with a different code.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
      {0, 2}, {3, 0}, {0, 0}, {0x80000000, 2}, {3, 0xFFFFFFFF}};
  std::vector<std::pair<const char*, Head>> heads;
  for (const auto& [width, height] : sizes) {
    IhdrFields fields;
    fields.width = width;
    fields.height = height;
    heads.emplace_back(width == 0 || height == 0 ? "a side of 0" : "a negative side", MakeHead(fields));
  }
  return heads;
}

TEST_F(EntryPointsTest, GetPictureInfoClearsTheRecordWhenTheHeadIsRefused) {
  std::vector<std::pair<const char*, Head>> heads = RefusedHeads();
  // For GetPictureInfo both groups end alike, in SPI_NOT_SUPPORTED and a cleared record, so one
  // loop serves them.
  for (const auto& head : BadSizeHeads()) heads.push_back(head);
  for (const auto& [what, head] : heads) {
    const std::vector<std::uint8_t> png = WithHead(Picture(), head);
    const std::string path = folder_.Write("refused.png", Prefixed(5, png));
    const InfoCall calls[] = {InfoOfMemory(png), CallGetPictureInfo(path.c_str(), 5, kFile)};
    for (const InfoCall& call : calls) {
      EXPECT_EQ(call.result, SPI_NOT_SUPPORTED) << what;
      EXPECT_EQ(call.record, kZeroRecord) << what;
    }
  }
}

TEST_F(EntryPointsTest, GetPictureInfoWithGetTextZeroReportsNoChunks) {
  test::PngBuilder builder(test::MakeRawImage(4, 4, 8, test::kRgb, 3));
  // Each chunk would change a field if it were reported: oFFs gives the position 5, 6 in pixels,
  // pHYs gives 2835 pixels per metre, about 72 per inch, and tEXt gives a text that needs a
  // handle. The zeros expected below therefore show that the chunks were passed over.
  builder.InsertBeforeImageData("oFFs", {0, 0, 0, 5, 0, 0, 0, 6, 0});
  builder.SetPhys(2835, 2835, 1);
  builder.InsertBeforeImageData("tEXt", {'T', 'i', 't', 'l', 'e', 0, 'x'});
  const std::vector<std::uint8_t> png = builder.Build();
  test::SetSetting(&PluginSettings::GetText, 0);
  const InfoCall call = InfoOfMemory(png);
  ASSERT_EQ(call.result, SPI_OK);
  const Reported info = InfoOf(call.record);
  EXPECT_EQ(info.left, 0);
  EXPECT_EQ(info.top, 0);
  EXPECT_EQ(info.xDensity, 0);
  EXPECT_EQ(info.yDensity, 0);
  EXPECT_EQ(info.textHandle, 0u);
  EXPECT_EQ(info.width, 4);
}

TEST_F(EntryPointsTest, GetPictureInfoClearsTheRecordWhenTheScanFails) {
  test::PngBuilder builder(test::MakeRawImage(4, 4, 8, test::kRgb, 3));
  builder.InsertBeforeImageData("tEXt", {'T', 'i', 't', 'l', 'e', 0, 'x'});
  const std::vector<std::uint8_t> png = builder.Build();
  // Text reading is switched on so that the call has to allocate and lock a block for the text,
  // which gives the failures below something to hit.
  test::SetSetting(&PluginSettings::GetText, 1);
  const std::string path = folder_.Write("text.png", png);
  for (const bool fromFile : {false, true}) {
    for (const Operation failing : {Operation::kHeapAllocate, Operation::kMovableAllocate,
                                    Operation::kMovableLock}) {
      // Fails the first call of the operation, then the second, and so on, until a run ends before
      // reaching the nth. If an operation is called twice, runs 1 and 2 must fail, and run 3 sees
      // a count of 2, succeeds and ends the loop.
      for (std::uint64_t nth = 1;; ++nth) {
        controls::ResetCounters();
        controls::FailNth(failing, nth);
        const InfoCall call = fromFile ? CallGetPictureInfo(path.c_str(), 0, kFile) : InfoOfMemory(png);
        // A count of at least nth means that the armed call was made and did fail. It is read
        // straight after the entry returns, before the test makes platform calls of its own.
        const bool failed = controls::CallCount(failing) >= nth;
        if (call.result == SPI_OK) {
          EXPECT_FALSE(failed) << "allocation " << nth << " failed, yet the call succeeded";
          const Reported info = InfoOf(call.record);
          EXPECT_NE(info.textHandle, 0u);
          // On success the text block belongs to the caller. It has to be freed before the check
          // for outstanding blocks below, or the good run would look like a leak.
          platform::FreeMovable(info.textHandle);
        } else {
          // A failure late in the scan must not leave fields that were already filled, above all
          // not the handle of a block that has been freed.
          EXPECT_EQ(call.record, kZeroRecord) << "result " << call.result;
        }
        EXPECT_EQ(controls::OpenFiles(), 0u);
        EXPECT_EQ(controls::OutstandingHeapBlocks(), 0u);
        EXPECT_EQ(controls::OutstandingMovableBlocks(), 0u);
        if (!failed) break;
      }
    }
  }
}

// ---- GetPicture and GetPreview ------------------------------------------------------------------------

using DecodeEntry = decltype(&::GetPicture);  // GetPicture and GetPreview alike
// The two entries share one signature, so one pointer type serves both and each test below runs
// the same checks on the two.
struct Entry {
  const char* name;
  DecodeEntry call;
};
const Entry kDecodeEntries[] = {{"GetPicture", GetPicture}, {"GetPreview", GetPreview}};

// A value other than 0, so that a slot that was cleared can be told from one that was never
// written.
constexpr platform::BlockHandle kSlotFill = 0xBEEF;

// The handles are kept only to be compared. After a successful Decode their blocks are already
// freed, so they must not be used to reach memory.
struct DecodeCall {
  std::int32_t result;
  platform::BlockHandle info = kSlotFill, bits = kSlotFill;
};

// Calls the entry and frees whatever it handed over.
DecodeCall Decode(const Entry& entry, const char* source, HostLength length, std::uint32_t flags) {
  DecodeCall call;
  // No progress callback is given, so the entry has to manage with its own.
  call.result = entry.call(source, length, flags, &call.info, &call.bits, nullptr, 0);
  if (call.result == SPI_OK) {
    // The host receives movable blocks and locks them itself, so a lock still held by the decoder
    // would be left over. This must be checked before the blocks are freed.
    EXPECT_EQ(controls::LockedMovableBlocks(), 0u) << "blocks handed over locked";
    if (call.info != 0) platform::FreeMovable(call.info);
    if (call.bits != 0) platform::FreeMovable(call.bits);
  }
  return call;
}
DecodeCall DecodeMemory(const Entry& entry, const std::vector<std::uint8_t>& image) {
  return Decode(entry, reinterpret_cast<const char*>(image.data()),
                static_cast<std::int32_t>(image.size()), kMemory);
}

::testing::AssertionResult SlotsCleared(const DecodeCall& call) {
  if (call.info == 0 && call.bits == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "slots " << call.info << ", " << call.bits;
}

TEST_F(EntryPointsTest, DecodeWithoutSourceOrSlotsWritesNothing) {
  const std::vector<std::uint8_t> png = Picture();
  const char* source = reinterpret_cast<const char*>(png.data());
  const auto length = static_cast<std::int32_t>(png.size());
  for (const Entry& entry : kDecodeEntries) {
    // One pair of slots serves the four calls. Even when only one slot pointer is missing, the
    // other slot must keep its fill, so all three pointers have to be checked before anything is
    // written.
    platform::BlockHandle info = kSlotFill, bits = kSlotFill;
    EXPECT_EQ(entry.call(nullptr, length, kMemory, &info, &bits, nullptr, 0), SPI_INTERNAL_ERROR);
    EXPECT_EQ(entry.call(source, length, kMemory, nullptr, &bits, nullptr, 0), SPI_INTERNAL_ERROR);
    EXPECT_EQ(entry.call(source, length, kMemory, &info, nullptr, nullptr, 0), SPI_INTERNAL_ERROR);
    EXPECT_EQ(entry.call(source, length, kMemory, nullptr, nullptr, nullptr, 0), SPI_INTERNAL_ERROR);
    EXPECT_EQ(info, kSlotFill) << entry.name;
    EXPECT_EQ(bits, kSlotFill) << entry.name;
  }
}

TEST_F(EntryPointsTest, DecodeRefusesUnknownInputKinds) {
  const std::vector<std::uint8_t> png = Picture();
  for (const Entry& entry : kDecodeEntries) {
    // Here the pointers are sound and only the kind is wrong, and the slots are cleared, unlike in
    // the test above. 0xFFFFFFFE leaves 6 in its low three bits.
    for (const std::uint32_t flags : {2u, 4u, 7u, 0xFFFFFFFEu}) {
      const DecodeCall call = Decode(entry, reinterpret_cast<const char*>(png.data()),
                                     static_cast<std::int32_t>(png.size()), flags);
      EXPECT_EQ(call.result, SPI_INTERNAL_ERROR) << entry.name << " flags " << flags;
      EXPECT_TRUE(SlotsCleared(call)) << entry.name;
    }
  }
}

TEST_F(EntryPointsTest, DecodeRefusesMemoryImagesShorterThanSixtyFourBytes) {
  const std::vector<std::uint8_t> png = Picture();
  for (const Entry& entry : kDecodeEntries) {
    // The same limits as for GetPictureInfo. The whole picture stands behind the address, so the
    // length alone decides.
    for (const std::int32_t length : {63, 33, 0, -1, INT_MIN}) {
      const DecodeCall call = Decode(entry, reinterpret_cast<const char*>(png.data()), length, kMemory);
      EXPECT_EQ(call.result, SPI_NOT_SUPPORTED) << entry.name << " length " << length;
      EXPECT_TRUE(SlotsCleared(call)) << entry.name;
    }
    const std::vector<std::uint8_t> sixtyFour(png.begin(), png.begin() + 64);
    // 64 bytes pass the length and head checks. The picture behind them is cut off, so the test
    // asks only that the refusal is not this one and leaves the result of the later stages open.
    EXPECT_NE(DecodeMemory(entry, sixtyFour).result, SPI_NOT_SUPPORTED) << entry.name;
  }
}

// In the 64-bit interface the offset of file input is 64 bits wide: a picture may start beyond
// 4 GiB into a file (an archive, a disk image). The file here is sparse.
TEST_F(EntryPointsTest, FileInputReachesPicturesBeyondFourGiB) {
  if (sizeof(HostLength) < 8) GTEST_SKIP() << "the 32-bit interface's offset is 32 bits wide";
  // 5 GiB + 7. Cut to 32 bits the offset would be 1 GiB + 7, which lies in the unwritten part of
  // the file and reads as zeros, so a lost upper half ends in a refusal and not in a lucky hit.
  const std::int64_t offset = (std::int64_t{5} << 30) + 7;
  const std::vector<std::uint8_t> png = Picture(8, test::kRgb, 40, 30);
  const std::string path = folder_.path() + "/archive.bin";
  {
    // The inner block ends the stream's life, so everything is written out before the entries open
    // the file by its path.
    std::ofstream file(path, std::ios::binary);
    file.seekp(offset);
    file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    ASSERT_TRUE(file.good()) << "cannot write a sparse file in " << folder_.path();
  }
  const auto at = static_cast<HostLength>(offset);
  EXPECT_EQ(CallGetPictureInfo(path.c_str(), at, kFile).record, InfoOfMemory(png).record);
  for (const Entry& entry : kDecodeEntries) {
    EXPECT_EQ(Decode(entry, path.c_str(), at, kFile).result, SPI_OK) << entry.name;
    // One byte further on the signature no longer fits, which shows that the low bits of the large
    // offset count as well.
    EXPECT_EQ(Decode(entry, path.c_str(), at + 1, kFile).result, SPI_NOT_SUPPORTED) << entry.name;
  }
  EXPECT_EQ(controls::OpenFiles(), 0u);
}

TEST_F(EntryPointsTest, DecodeWhenTheFileCannotBeRead) {
  const std::vector<std::uint8_t> png = Picture();
  const std::string path = folder_.Write("read.png", Prefixed(10, png));
  struct Case {
    const char* what;
    std::string file;
    std::int32_t offset;
    Operation failing;
  };
  // These failures come before the drivers are reached, so both entries must give the same code
  // with both slots cleared. The offset of 10 in the last three cases is needed for the seek to
  // happen at all.
  const Case cases[] = {
      {"missing file", folder_.path() + "/missing.png", 0, Operation::kCount},
      {"offset beyond the end", path, 100000, Operation::kCount},
      {"negative offset", path, INT_MIN, Operation::kCount},
      {"open fails", path, 10, Operation::kFileOpen},
      {"seek fails", path, 10, Operation::kFileSeek},
      {"read fails", path, 10, Operation::kFileRead},
  };
  for (const Entry& entry : kDecodeEntries) {
    for (const Case& c : cases) {
      controls::ResetCounters();
      if (c.failing != Operation::kCount) controls::FailNth(c.failing, 1);
      const DecodeCall call = Decode(entry, c.file.c_str(), c.offset, kFile);
      EXPECT_EQ(call.result, SPI_READ_ERROR) << entry.name << ": " << c.what;
      EXPECT_TRUE(SlotsCleared(call)) << entry.name << ": " << c.what;
      EXPECT_EQ(controls::OpenFiles(), 0u) << entry.name << ": " << c.what;
    }
  }
}

TEST_F(EntryPointsTest, DecodeRefusesHeadsThatFailTheChecks) {
  for (const Entry& entry : kDecodeEntries) {
    for (const auto& [what, head] : RefusedHeads()) {
      const std::vector<std::uint8_t> png = WithHead(Picture(), head);
      const std::string path = folder_.Write("refused.png", Prefixed(3, png));
      // The file holds the same damaged picture at offset 3, so the head checks are shown to be
      // the same for both kinds of input.
      const DecodeCall calls[] = {DecodeMemory(entry, png), Decode(entry, path.c_str(), 3, kFile)};
      for (const DecodeCall& call : calls) {
        EXPECT_EQ(call.result, SPI_NOT_SUPPORTED) << entry.name << ": " << what;
        EXPECT_TRUE(SlotsCleared(call)) << entry.name << ": " << what;
      }
      EXPECT_EQ(controls::OpenFiles(), 0u);
    }
  }
}

TEST_F(EntryPointsTest, DecodeLeavesTheSizesToTheDrivers) {
  // GetPictureInfo refuses a side of 0 or a negative one; the decode passes the head on to
  // the drivers, whose size limits refuse it.
  for (const Entry& entry : kDecodeEntries) {
    for (const auto& [what, head] : BadSizeHeads()) {
      const DecodeCall call = DecodeMemory(entry, WithHead(Picture(), head));
      // The code differs from the SPI_NOT_SUPPORTED that GetPictureInfo gives for the same heads.
      // A size check moved forward into the head checks would change this answer.
      EXPECT_EQ(call.result, SPI_NO_MEMORY) << entry.name << ": " << what;
      EXPECT_TRUE(SlotsCleared(call)) << entry.name << ": " << what;
    }
  }
}

TEST_F(EntryPointsTest, DecodeHandsTheTwoBlocksOver) {
  const std::vector<std::uint8_t> png = Picture(8, test::kRgb, 5, 4);
  const std::string path = folder_.Write("whole.png", Prefixed(77, png));
  for (const Entry& entry : kDecodeEntries) {
    // Both results come back with their blocks already freed by Decode; the handles are only
    // compared from here on.
    const DecodeCall calls[] = {DecodeMemory(entry, png), Decode(entry, path.c_str(), 77, kFile)};
    for (const DecodeCall& call : calls) {
      EXPECT_EQ(call.result, SPI_OK) << entry.name;
      EXPECT_NE(call.info, 0u) << entry.name;
      EXPECT_NE(call.bits, 0u) << entry.name;
      // The slots must hold something other than the fill, since an entry that reported success
      // without writing them would also pass the test against 0.
      EXPECT_NE(call.info, kSlotFill) << entry.name;
      EXPECT_NE(call.bits, kSlotFill) << entry.name;
    }
  }
}

// ---- The DecodeJob ----------------------------------------------------------------------------------

// What a stand-in for DispatchDecode saw, and what it answers.
struct SeenJob {
  // Kept apart from the job, because a job full of zeros could also be one that was really handed
  // over. A test that expects no call looks at this flag.
  bool called = false;
  DecodeJob job{};
  std::vector<std::uint8_t> fileBytes;  // file input: what follows the position handed over
  std::int64_t filePosition = -1;
  // -1 means that the callback was never asked, which neither 0 nor 1 could express.
  int progressAnswer = -1;       // what job.progress answered, 0 or 1
  std::int32_t hostUserData = 0;  // what the host's callback received
};
// The dispatcher and the callback are plain functions that carry no state of their own, so what
// they see and what they answer goes through these globals. DecodeJobTest sets them back before
// each test, and a test that loops clears gSeen itself.
SeenJob gSeen;
SpiResult gAnswer = SPI_OK;
bool gMakeBlocks = false;

// Takes note of the job; with gMakeBlocks it allocates the two blocks as a driver would and
// keeps them on success, frees them otherwise.
SpiResult RecordingDispatch(DecodeJob& job) {
  gSeen.called = true;
  gSeen.progressAnswer = job.progress(0, 1) ? 1 : 0;
  if (IsFileInput(job.input)) {
    // The position is taken before the read below, which moves it.
    gSeen.filePosition = platform::SeekFile(job.input.file, 0, platform::SeekFrom::kCurrent);
    std::array<std::uint8_t, 8> next{};
    std::uint32_t delivered = 0;
    platform::ReadFromFile(job.input.file, next.data(), next.size(), &delivered);
    // Only the bytes really delivered are kept, so a file that ends early shows up as a shorter
    // vector and not as padding zeros.
    gSeen.fileBytes.assign(next.begin(), next.begin() + delivered);
  }
  if (gMakeBlocks) {
    // The two sizes differ so that a test can tell from the size which block ended up in which
    // slot.
    job.infoHandle = platform::AllocateMovable(1064, true);
    job.bitsHandle = platform::AllocateMovable(64, true);
    // On failure the blocks are freed but the job keeps their old handles. The caller therefore
    // has to go by the result and must neither pass these handles to the host nor free them again.
    if (gAnswer != SPI_OK) {
      platform::FreeMovable(job.infoHandle);
      platform::FreeMovable(job.bitsHandle);
    }
  }
  // Copied last, so that the copy includes the handles set above. For file input the handle in the
  // copy is no longer open once DecodePicture has returned.
  gSeen.job = job;
  return gAnswer;
}

std::int32_t SPI_CALL HostProgress(std::int32_t, std::int32_t, tavik::HostUserData userData) {
  gSeen.hostUserData = userData;
  // The answer 5 is neither 0 nor 1, so that any value other than 0 has to count as a wish to
  // stop. It is given only for 77, so the user data must arrive unchanged for the stop to be seen.
  return userData == 77 ? 5 : 0;
}

// The job's picture is the IHDR of `png` (its data bytes start at byte 16), in today's form.
void ExpectPictureOf(const DecodeJob& job, const std::vector<std::uint8_t>& png) {
  // Eight bytes of signature, four of chunk length and four of chunk type come first: 8 + 4 + 4 =
  // 16. Inside the data, width and height take four bytes each and the bit depth follows at 8.
  const std::uint8_t* ihdr = png.data() + 16;
  EXPECT_EQ(job.picture.width, ReadBigEndian32(ihdr));
  EXPECT_EQ(job.picture.height, ReadBigEndian32(ihdr + 4));
  EXPECT_EQ(job.picture.bitDepth, ihdr[8]);
  EXPECT_EQ(job.picture.colourType, ihdr[9]);
  EXPECT_EQ(job.picture.interlaced, ihdr[12] != 0);
  // The colour type stands in the upper half and the bit depth in the lower: 16-bit RGBA, type 6,
  // gives 0x60010, and a 4-bit palette, type 3, gives 0x30004.
  EXPECT_EQ(job.picture.format, std::uint32_t{ihdr[9]} << 16 | ihdr[8]);
  EXPECT_EQ(job.picture.form, OutputForm::kDropAlpha);
}

// The options a job must carry; each field's default is what the default settings give.
struct ExpectedOptions {
  // A row of the settings table names only the option it changes. The others keep these defaults
  // and are compared too, so each row also shows that its setting touches nothing else. A changed
  // default setting has to be followed here.
  bool verifyCrc = true;
  std::uint32_t mmxMode = 0;
  int previewLevel = 0;
  InflatePath inflatePath = InflatePath::kWholeStreamFirst;
  TransparencyMode transparency = TransparencyMode::kIgnore;
  std::uint32_t background = 0x00FFFFFF;
  bool colourSpaceHeader = false;
  ThreadPolicy threading{0, 3u << 20, 256};  // automatic; pictures of 3 MiB of rows and up; strips of 256 pixels
  ColorConvertMode colourConversion = ColorConvertMode::kNone;
};

void ExpectOptions(const DecodeOptions& options, const ExpectedOptions& expected) {
  EXPECT_EQ(options.verifyCrc, expected.verifyCrc);
  EXPECT_EQ(options.mmxMode, expected.mmxMode);
  EXPECT_EQ(options.previewLevel, expected.previewLevel);
  // The enumerations are compared as numbers so that a failed comparison prints readable values.
  EXPECT_EQ(static_cast<std::uint32_t>(options.inflatePath), static_cast<std::uint32_t>(expected.inflatePath));
  EXPECT_EQ(static_cast<std::uint32_t>(options.transparency), static_cast<std::uint32_t>(expected.transparency));
  EXPECT_EQ(options.background, expected.background);
  EXPECT_EQ(options.colourSpaceHeader, expected.colourSpaceHeader);
  EXPECT_EQ(options.threading.threads, expected.threading.threads);
  EXPECT_EQ(options.threading.minimumBytes, expected.threading.minimumBytes);
  EXPECT_EQ(options.threading.smallestStrip, expected.threading.smallestStrip);
  EXPECT_EQ(static_cast<std::uint32_t>(options.colourConversion), static_cast<std::uint32_t>(expected.colourConversion));
}

class DecodeJobTest : public EntryPointsTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, as it starts the module and publishes the default settings that
    // the expected options rest on.
    EntryPointsTest::SetUp();
    gSeen = SeenJob{};
    gAnswer = SPI_OK;
    gMakeBlocks = false;
  }
};

TEST_F(DecodeJobTest, MemoryInput) {
  const std::vector<std::uint8_t> png = Picture(16, test::kRgba);
  for (const bool preview : {false, true}) {
    // Cleared for each round, so that the second cannot pass on what the first one left.
    gSeen = SeenJob{};
    platform::BlockHandle info = kSlotFill, bits = kSlotFill;
    EXPECT_EQ(DecodePicture(reinterpret_cast<const char*>(png.data()), static_cast<std::int32_t>(png.size()),
                            kMemory, &info, &bits, HostProgress, 77, preview, RecordingDispatch),
              SPI_OK);
    const DecodeJob& job = gSeen.job;
    EXPECT_TRUE(gSeen.called);
    // The job points into the caller's own image just behind the head, without a copy, so the
    // image has to outlive the decode. The size shrinks by the same 33 bytes.
    EXPECT_EQ(job.input.base, png.data() + 33);
    EXPECT_EQ(job.input.size, static_cast<std::int64_t>(png.size()) - 33);
    EXPECT_EQ(job.input.position, 0);
    EXPECT_EQ(job.picture.format, 0x60010u);
    EXPECT_FALSE(IsFileInput(job.input));
    ExpectPictureOf(job, png);
    ExpectOptions(job.options, {});
    EXPECT_EQ(gSeen.progressAnswer, 1) << "the host's callback answered 5";
    EXPECT_EQ(gSeen.hostUserData, 77);
    EXPECT_EQ(job.infoHandle, 0u);
    EXPECT_EQ(job.bitsHandle, 0u);
  }
}

TEST_F(DecodeJobTest, FileInput) {
  const std::vector<std::uint8_t> png = Picture(4, test::kPalette);
  const std::string path = folder_.Write("job.png", Prefixed(321, png));
  for (const bool preview : {false, true}) {
    gSeen = SeenJob{};
    platform::BlockHandle info = kSlotFill, bits = kSlotFill;
    EXPECT_EQ(DecodePicture(path.c_str(), 321, 0x20 | kFile, &info, &bits, nullptr, -9, preview,
                            RecordingDispatch),
              SPI_OK);
    const DecodeJob& job = gSeen.job;
    EXPECT_EQ(job.picture.format, 0x30004u);
    EXPECT_TRUE(IsFileInput(job.input));
    ExpectPictureOf(job, png);
    ExpectOptions(job.options, {});
    EXPECT_EQ(gSeen.progressAnswer, 0) << "DefaultProgress never stops";
    // The drivers take over at 321 + 33 = 354, behind the head that was already read, so they must
    // not expect to see the signature or IHDR again.
    EXPECT_EQ(gSeen.filePosition, 321 + 33);
    // These eight bytes are the length and type of the chunk that follows IHDR, so a position
    // wrong by even one byte shows.
    EXPECT_EQ(gSeen.fileBytes, std::vector<std::uint8_t>(png.begin() + 33, png.begin() + 41));
    EXPECT_EQ(controls::OpenFiles(), 0u) << "the file stays open after the call";
  }
}

// Every stored setting, its values, masked bits and values out of range among them, as the
// options of a job: the registry value is loaded with its mask, and the request takes the
// options from the record. The picture is 40 x 30; the previews are of its interlaced form.
TEST_F(DecodeJobTest, EveryStoredSettingGivesItsOptions) {
  // The order must match that of the names below, because the trace message uses the request as an
  // index into them.
  enum Request { kPicture, kPreview, kInterlacedPicture, kInterlacedPreview };
  constexpr const char* kRequestNames[] = {"GetPicture", "GetPreview", "GetPicture, interlaced", "GetPreview, interlaced"};
  // One stored registry value, the request made with it, and the options the drivers must then
  // receive.
  struct Case {
    const char* value;
    std::uint32_t stored;
    Request request;
    ExpectedOptions expected;
  };
  // The mask is applied before the range is checked: Transparency 5 becomes 1 and is valid, while
  // 0xFFFFFFFF becomes 3 and falls back to the default. CrcCheck verifies when bit 0 is set,
  // except for a preview with bit 1 set too. PreviewScale halves the larger side until it is below
  // the scale, three times at most: for 20, neither 40 nor 20 is below it but 10 is, so the level
  // is 2. Threads 0x104 is 4 threads with bit 8 set.
  const Case cases[] = {
      {"CrcCheck", 0, kPicture, {.verifyCrc = false}},
      {"CrcCheck", 0, kPreview, {.verifyCrc = false}},
      {"CrcCheck", 1, kPicture, {.verifyCrc = true}},
      {"CrcCheck", 1, kPreview, {.verifyCrc = true}},
      {"CrcCheck", 2, kPicture, {.verifyCrc = false}},  // bit 1 alone waives nothing
      {"CrcCheck", 2, kPreview, {.verifyCrc = false}},
      {"CrcCheck", 3, kPicture, {.verifyCrc = true}},
      {"CrcCheck", 3, kPreview, {.verifyCrc = false}},
      {"CrcCheck", 3, kInterlacedPreview, {.verifyCrc = false}},
      {"CrcCheck", 0xFFFFFFFF, kPicture, {.verifyCrc = true}},  // masked to 3
      {"CrcCheck", 0xFFFFFFFF, kPreview, {.verifyCrc = false}},
      {"CrcCheck", 0xFFFFFFFD, kPreview, {.verifyCrc = true}},  // masked to 1
      {"CrcCheck", 4, kPicture, {.verifyCrc = false}},          // masked to 0
      {"UseMmx", 1, kPicture, {.mmxMode = 1}},
      {"UseMmx", 2, kPreview, {.mmxMode = 2}},
      {"UseMmx", 3, kPicture, {.mmxMode = 3}},
      {"UseMmx", 4, kPicture, {.mmxMode = 0}},  // masked
      {"UseMmx", 6, kPicture, {.mmxMode = 2}},
      {"UseMmx", 0xFFFFFFFF, kInterlacedPreview, {.mmxMode = 3}},
      // PreviewFlag: 0 automatic, then the reduction code + 1: full, 1/2, 1/4 (3 and 4), 1/8 (5 to 7).
      {"PreviewFlag", 0, kInterlacedPreview, {.previewLevel = 0}},  // automatic: 40 is below 256
      {"PreviewFlag", 1, kInterlacedPreview, {.previewLevel = 0}},
      {"PreviewFlag", 2, kInterlacedPreview, {.previewLevel = 1}},
      {"PreviewFlag", 3, kInterlacedPreview, {.previewLevel = 2}},
      {"PreviewFlag", 4, kInterlacedPreview, {.previewLevel = 2}},
      {"PreviewFlag", 5, kInterlacedPreview, {.previewLevel = 3}},
      {"PreviewFlag", 6, kInterlacedPreview, {.previewLevel = 3}},
      {"PreviewFlag", 7, kInterlacedPreview, {.previewLevel = 3}},
      {"PreviewFlag", 8, kInterlacedPreview, {.previewLevel = 0}},   // masked to 0
      {"PreviewFlag", 10, kInterlacedPreview, {.previewLevel = 1}},  // masked to 2
      {"PreviewFlag", 0xFFFFFFFF, kInterlacedPreview, {.previewLevel = 3}},
      {"PreviewFlag", 7, kPreview, {.previewLevel = 0}},  // only interlaced pictures are reduced
      {"PreviewFlag", 7, kInterlacedPicture, {.previewLevel = 0}},
      // PreviewScale: the larger side 40, halved 20, quartered 10, each below the scale or not.
      {"PreviewScale", 41, kInterlacedPreview, {.previewLevel = 0}},
      {"PreviewScale", 40, kInterlacedPreview, {.previewLevel = 1}},
      {"PreviewScale", 21, kInterlacedPreview, {.previewLevel = 1}},
      {"PreviewScale", 20, kInterlacedPreview, {.previewLevel = 2}},
      {"PreviewScale", 11, kInterlacedPreview, {.previewLevel = 2}},
      {"PreviewScale", 10, kInterlacedPreview, {.previewLevel = 3}},
      {"PreviewScale", 0, kInterlacedPreview, {.previewLevel = 3}},
      {"PreviewScale", 0xFFFFFFFF, kInterlacedPreview, {.previewLevel = 0}},
      {"PreviewScale", 10, kPreview, {.previewLevel = 0}},
      {"PreviewScale", 10, kInterlacedPicture, {.previewLevel = 0}},
      {"GetText", 0x1F, kPicture, {}},  // the information scan's alone
      {"GetText", 0, kPreview, {}},
      {"Transparency", 0, kPicture, {.transparency = TransparencyMode::kIgnore}},
      {"Transparency", 1, kPicture, {.transparency = TransparencyMode::kComposite}},
      {"Transparency", 2, kPreview, {.transparency = TransparencyMode::kAlpha}},
      {"Transparency", 3, kPicture, {.transparency = TransparencyMode::kIgnore}},  // out of range
      {"Transparency", 5, kPicture, {.transparency = TransparencyMode::kComposite}},  // masked to 1
      {"Transparency", 6, kPicture, {.transparency = TransparencyMode::kAlpha}},      // masked to 2
      {"Transparency", 0xFFFFFFFF, kPicture, {.transparency = TransparencyMode::kIgnore}},  // masked to 3
      {"Background", 0x00336699, kPicture, {.background = 0x00336699}},
      {"Background", 0, kPreview, {.background = 0}},
      {"Background", 0xFF123456, kPicture, {.background = 0x00123456}},  // masked
      {"ColorSpace", 0, kPicture, {.colourSpaceHeader = false}},
      {"ColorSpace", 1, kPicture, {.colourSpaceHeader = true}},
      {"ColorSpace", 1, kInterlacedPreview, {.colourSpaceHeader = true}},
      {"ColorSpace", 2, kPicture, {.colourSpaceHeader = false}},  // masked to 0
      {"ColorSpace", 3, kPicture, {.colourSpaceHeader = true}},   // masked to 1
      {"InflatePath", 0, kPicture, {.inflatePath = InflatePath::kWholeStreamFirst}},
      {"InflatePath", 1, kPicture, {.inflatePath = InflatePath::kStreamingOnly}},
      {"InflatePath", 2, kPreview, {.inflatePath = InflatePath::kWholeStreamOnly}},
      {"InflatePath", 3, kPicture, {.inflatePath = InflatePath::kWholeStreamFirst}},  // out of range
      {"InflatePath", 5, kPicture, {.inflatePath = InflatePath::kStreamingOnly}},     // masked to 1
      {"InflatePath", 0xFFFFFFFE, kPicture, {.inflatePath = InflatePath::kWholeStreamOnly}},  // masked to 2
      {"Threads", 0, kPicture, {.threading = {0, 3u << 20, 256}}},
      {"Threads", 1, kPicture, {.threading = {1, 3u << 20, 256}}},
      {"Threads", 4, kPreview, {.threading = {4, 3u << 20, 256}}},
      {"Threads", 16, kPicture, {.threading = {16, 3u << 20, 256}}},
      {"Threads", 255, kPicture, {.threading = {255, 3u << 20, 256}}},  // the decoders cap it
      // Bit 8: every picture, however small, in strips down to 16 pixels.
      {"Threads", 0x100, kPicture, {.threading = {0, 0, 16}}},
      {"Threads", 0x104, kPicture, {.threading = {4, 0, 16}}},
      {"Threads", 0x1FF, kPicture, {.threading = {255, 0, 16}}},
      {"Threads", 0x200, kPicture, {.threading = {0, 3u << 20, 256}}},  // masked to 0
      {"Threads", 0xFFFFFFFF, kPicture, {.threading = {255, 0, 16}}},   // masked to 0x1FF
      {"ColorConvert", 0, kPicture, {.colourConversion = ColorConvertMode::kNone}},
      {"ColorConvert", 1, kPicture, {.colourConversion = ColorConvertMode::kSrgb}},
      {"ColorConvert", 2, kInterlacedPreview, {.colourConversion = ColorConvertMode::kDisplay}},
      {"ColorConvert", 3, kPicture, {.colourConversion = ColorConvertMode::kNone}},     // out of range
      {"ColorConvert", 5, kPicture, {.colourConversion = ColorConvertMode::kSrgb}},     // masked to 1
      {"ColorConvert", 0xFFFFFFFE, kPreview, {.colourConversion = ColorConvertMode::kDisplay}},  // masked to 2
  };
  // Both pictures are made from the same raw image and differ only in interlacing, so a different
  // preview level in the table comes from the interlacing and the request.
  const std::vector<std::uint8_t> plain = test::MakePng(test::MakeRawImage(40, 30, 8, test::kRgb, 5));
  const std::vector<std::uint8_t> interlaced = test::MakePng(test::MakeRawImage(40, 30, 8, test::kRgb, 5), true);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " " + std::to_string(c.stored) + ", " + kRequestNames[c.request]);
    // Emptied for each row, so that exactly one value is stored and the other settings come from
    // their defaults.
    controls::ClearRegistry();
    controls::StoreValue(kSettingsKeyPath, c.value, platform::ValueType::kDword, &c.stored, sizeof c.stored);
    PluginSettings settings;
    // In spite of its name this call also takes in the stored values, so it has to come after
    // StoreValue. DecodePicture works from the published record and would not see the new value
    // without the publishing below.
    ResetSettings(settings);
    PublishSettings(settings);
    const std::vector<std::uint8_t>& png = c.request == kPicture || c.request == kPreview ? plain : interlaced;
    const bool preview = c.request == kPreview || c.request == kInterlacedPreview;
    gSeen = SeenJob{};
    platform::BlockHandle info = kSlotFill, bits = kSlotFill;
    ASSERT_EQ(DecodePicture(reinterpret_cast<const char*>(png.data()), static_cast<std::int32_t>(png.size()), kMemory,
                            &info, &bits, nullptr, 0, preview, RecordingDispatch),
              SPI_OK);
    ASSERT_TRUE(gSeen.called);
    ExpectOptions(gSeen.job.options, c.expected);
  }
}

TEST_F(DecodeJobTest, TheDriversBlocksGoToTheHostOnlyOnSuccess) {
  gMakeBlocks = true;
  const std::vector<std::uint8_t> png = Picture();
  const std::string path = folder_.Write("blocks.png", png);
  // One success and four failures. Both kinds of input are tried because file input also has to
  // close its file after the dispatcher has failed.
  for (const SpiResult answer : {SPI_OK, SPI_ABORTED, SPI_BROKEN_DATA, SPI_NO_MEMORY, SPI_INTERNAL_ERROR}) {
    for (const bool fromFile : {false, true}) {
      gAnswer = answer;
      platform::BlockHandle info = kSlotFill, bits = kSlotFill;
      const char* source = fromFile ? path.c_str() : reinterpret_cast<const char*>(png.data());
      // For file input this is the offset, and the picture starts at the beginning of the file.
      const std::int32_t length = fromFile ? 0 : static_cast<std::int32_t>(png.size());
      EXPECT_EQ(DecodePicture(source, length, fromFile ? kFile : kMemory, &info, &bits, nullptr, 0,
                              false, RecordingDispatch),
                answer);
      if (answer == SPI_OK) {
        EXPECT_EQ(info, gSeen.job.infoHandle);
        EXPECT_EQ(bits, gSeen.job.bitsHandle);
        // The sizes show that the blocks are still alive and that each went into its proper slot.
        EXPECT_EQ(platform::MovableSize(info), 1064u);
        EXPECT_EQ(platform::MovableSize(bits), 64u);
        // On success the blocks belong to the caller; without these calls TearDown would find them
        // outstanding.
        platform::FreeMovable(info);
        platform::FreeMovable(bits);
      } else {
        EXPECT_EQ(info, 0u) << answer;
        EXPECT_EQ(bits, 0u) << answer;
      }
      EXPECT_EQ(controls::OpenFiles(), 0u);
    }
  }
}

TEST_F(DecodeJobTest, HeadChecksComeBeforeTheDrivers) {
  for (const auto& [what, head] : RefusedHeads()) {
    gSeen = SeenJob{};
    const std::vector<std::uint8_t> png = WithHead(Picture(), head);
    platform::BlockHandle info = kSlotFill, bits = kSlotFill;
    EXPECT_EQ(DecodePicture(reinterpret_cast<const char*>(png.data()), static_cast<std::int32_t>(png.size()),
                            kMemory, &info, &bits, nullptr, 0, false, RecordingDispatch),
              SPI_NOT_SUPPORTED)
        << what;
    // The result alone would not show this, since a dispatcher could have been called and its
    // answer replaced.
    EXPECT_FALSE(gSeen.called) << what << ": the driver was called";
  }
}

TEST_F(DecodeJobTest, DefaultProgressNeverStops) {
  // The values include a total of 0, a negative total and 77, the user data for which HostProgress
  // asks to stop. The answer must be 0, which means go on, whatever the arguments are.
  for (const auto& [done, total, user] : {std::array<std::int32_t, 3>{0, 0, 0}, {5, 128, -1},
                                          {INT_MAX, INT_MIN, 77}}) {
    EXPECT_EQ(DefaultProgress(done, total, user), 0);
  }
}

}  // namespace
}  // namespace tavik
