// The requests of a viewer that stop before any decoding: IsSupported on every accepted and
// rejected head in both data forms, and the result codes of GetPictureInfo, GetPicture and
// GetPreview for file and memory input, with what each leaves in the host's record and slots.
#include <array>
#include <cstdio>

#include "tests/wine/png_fixtures.h"
#include "tests/wine/wine_host.h"

using namespace tavik::wine_test;
using tavik::PictureInfo;
using BlockHandle = tavik::platform::BlockHandle;

namespace {

// In the cases below, kReadError stands for file input that cannot be read, kNotSupported for a
// refused head or a memory image that is too short, kInternalError for bad arguments, and
// kNoMemory for sizes that fail the bitmap limits.
constexpr std::int32_t kOk = 0, kNotSupported = 2, kNoMemory = 4, kReadError = 6, kInternalError = 8;
constexpr std::uint32_t kFileInput = 0, kMemoryInput = 1;

// The formats a PNG may declare that the plug-in decodes, with the DIB bit count each becomes.
struct AcceptedFormat {
  std::uint8_t colourType;
  std::uint8_t bitDepth;
  // The alpha channel and the low half of 16-bit samples add nothing here: colour type 6 at 16
  // bits per sample becomes 24, as does type 2 at 8. Depth 2 becomes 4.
  std::int32_t dibBits;
};
constexpr AcceptedFormat kAcceptedFormats[] = {
    {0, 1, 1},  {0, 2, 4},  {0, 4, 4},  {0, 8, 8},  {0, 16, 8},  // grey
    {2, 8, 24}, {2, 16, 24},                                     // truecolour
    {3, 1, 1},  {3, 2, 4},  {3, 4, 4},  {3, 8, 8},               // palette
    {4, 8, 8},  {4, 16, 8},                                      // grey with alpha
    {6, 8, 24}, {6, 16, 24},                                     // truecolour with alpha
};

// The 0 for a pair outside the table doubles as the refusal answer of IsSupported, so the result
// serves directly as the expected value. For example, (2, 16) gives 24 and (3, 16) gives 0.
std::int32_t ExpectedBits(std::uint8_t colourType, std::uint8_t bitDepth) {
  for (const AcceptedFormat& format : kAcceptedFormats) {
    if (format.colourType == colourType && format.bitDepth == bitDepth) return format.dibBits;
  }
  return 0;
}

// One head and the IsSupported answer for it.
struct HeadCase {
  // snprintf cuts a longer name to 47 characters and a terminator. The longest name made below,
  // the one about IHDR data and the CRC, has 40 characters.
  char name[48];
  Bytes head;
  std::int32_t expected;
};

std::vector<HeadCase> HeadCases() {
  std::vector<HeadCase> cases;
  // The name is a printf format even when no values follow, so a literal percent sign in it would
  // have to be doubled.
  auto add = [&cases](const Bytes& head, std::int32_t expected, const char* format, auto... values) {
    HeadCase headCase{{}, head, expected};
    std::snprintf(headCase.name, sizeof headCase.name, format, values...);
    cases.push_back(headCase);
  };
  // Every colour type 0..7 with every plausible bit depth, interlaced or not.
  for (std::uint8_t colourType = 0; colourType < 8; ++colourType) {
    // This makes 8 x 10 x 2 = 160 heads. The 15 accepted pairs occur twice, once per interlace
    // value, so 30 heads expect a bit count and 130 expect 0.
    for (std::uint8_t bitDepth : {0, 1, 2, 3, 4, 5, 8, 12, 16, 32}) {
      for (std::uint8_t interlace : {0, 1}) {
        // The fields stand in the order of the IHDR data: width, height, bit depth, colour type,
        // compression, filter, interlace.
        add(PngHead({7, 5, bitDepth, colourType, 0, 0, interlace}), ExpectedBits(colourType, bitDepth),
            "colour type %d, depth %d, interlace %d", colourType, bitDepth, interlace);
      }
    }
  }
  // Colour type 2 with depth 8 would give 24, so in these three heads the refusal can come only
  // from the one method field that differs.
  add(PngHead({7, 5, 8, 2, 0, 0, 2}), 0, "interlace method 2");
  add(PngHead({7, 5, 8, 2, 1, 0, 0}), 0, "compression method 1");
  add(PngHead({7, 5, 8, 2, 0, 1, 0}), 0, "filter method 1");
  // Sizes do not matter to IsSupported, which answers with the bit count here. GetPictureInfo is
  // stricter: RejectedPictures holds sizes of this kind, and there it must refuse them.
  add(PngHead({0, 0, 8, 0, 0, 0, 0}), 8, "width and height 0 (not examined)");
  add(PngHead({0x80000000u, 1, 8, 0, 0, 0, 0}), 8, "negative width (not examined)");

  // Unaltered, this head would be answered with 24, so a 0 below is due to the single change made
  // to its copy.
  const Bytes good = PngHead({7, 5, 8, 6, 0, 0, 0});
  for (std::size_t i = 0; i < 8; ++i) {
    Bytes head = good;
    // Flipping one bit is sure to change the byte, whatever it holds; in the letters it switches
    // the case, as from P to p.
    head[i] ^= 0x20;
    add(head, 0, "signature byte %d changed", static_cast<int>(i));
  }
  Bytes swapped = good;
  std::swap(swapped[4], swapped[5]);  // carriage return and line feed
  add(swapped, 0, "signature with CR and LF swapped");
  // The CRC follows 8 signature bytes, 4 of length, 4 of type and 13 of data, so it fills bytes 29
  // to 32. Testing its first and last byte shows that the whole field is compared.
  for (std::size_t i : {29u, 32u}) {
    Bytes head = good;
    head[i] ^= 1;
    add(head, 0, "IHDR CRC byte %d changed", static_cast<int>(i));
  }
  Bytes dataChanged = good;
  // The data begins at byte 16, with the width in 16 to 19 and the height in 20 to 23, most
  // significant byte first. The height 5 thus becomes 5 + 2^24 = 16777221, a size that would be
  // accepted if the CRC matched.
  dataChanged[20] ^= 1;  // the height's low byte, under the same CRC
  add(dataChanged, 0, "IHDR data changed after the CRC was made");
  Bytes longer = good;
  // Byte 11 is the low end of the big-endian length, normally 13. A PNG chunk's CRC covers type
  // and data but not the length, so the stored CRC still fits the 13 data bytes and the length has
  // to be tested by itself.
  longer[11] = 14;
  add(longer, 0, "IHDR length 14");
  Bytes notIhdr = PngSignature();
  AppendChunk(notIhdr, "IHDr", IhdrData({7, 5, 8, 6, 0, 0, 0}));
  add(notIhdr, 0, "chunk type IHDr with a correct CRC");
  return cases;
}

// IsSupported with the host's copy of the first bytes, placed right before an inaccessible page
// so that a read past the 33 bytes faults.
TEST_CASE(IsSupportedJudgesEveryHeadInMemory) {
  LoadedPlugin plugin;
  if (!plugin.ok()) return;
  for (const HeadCase& headCase : HeadCases()) {
    Context context("%s", headCase.name);
    const GuardedCopy head(headCase.head);
    // The second argument carries an address here and a file handle in the next case. That case
    // checks that its handle is at most 0xFFFF, a range in which Windows maps no memory for a
    // process, so the two can be told apart.
    CHECK_EQUAL(headCase.expected,
                plugin.IsSupported("picture.png", reinterpret_cast<std::uintptr_t>(head.data())));
  }
}

// IsSupported with an open file handle: the plug-in reads 40 bytes from the handle's position.
TEST_CASE(IsSupportedJudgesEveryHeadThroughAFileHandle) {
  LoadedPlugin plugin;
  if (!plugin.ok()) return;
  for (const HeadCase& headCase : HeadCases()) {
    Context context("%s", headCase.name);
    Bytes file = headCase.head;
    // The head is 33 bytes long; seven zeros bring the file to the 40 bytes that the plug-in
    // reads. Without them even a good head would be refused, as the 39-byte file in the next case
    // shows.
    file.resize(40, 0);
    const TempFile picture("tavik-head.png", file);
    const HANDLE handle = CreateFileA(picture.path(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(handle != INVALID_HANDLE_VALUE && reinterpret_cast<std::uintptr_t>(handle) <= 0xFFFF);
    CHECK_EQUAL(headCase.expected, plugin.IsSupported(picture.path(), reinterpret_cast<std::uintptr_t>(handle)));
    // The handle was opened without FILE_SHARE_DELETE, so the file cannot be deleted while it is
    // open. It is therefore closed before picture leaves its scope.
    CloseHandle(handle);
  }
}

TEST_CASE(IsSupportedRefusesShortFilesAndTheInvalidHandle) {
  LoadedPlugin plugin;
  if (!plugin.ok()) return;
  const Bytes head = PngHead({7, 5, 8, 2, 0, 0, 0});
  // The sizes stand for an empty file, a bare signature, a complete head without the bytes after
  // it, and one byte less than the 40 required. The last two contain a valid head and are still
  // refused.
  for (std::size_t size : {0u, 8u, 33u, 39u}) {
    Context context("a file of %d bytes", static_cast<int>(size));
    Bytes file = head;
    file.resize(size, 0);
    const TempFile picture("tavik-short.png", file);
    const HANDLE handle = CreateFileA(picture.path(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK_EQUAL(0, plugin.IsSupported(picture.path(), reinterpret_cast<std::uintptr_t>(handle)));
    CloseHandle(handle);
  }
  // This value lies above 0xFFFF, as an address would, yet the answer has to be 0 rather than an
  // attempt to read a head there.
  CHECK_EQUAL(0, plugin.IsSupported("picture.png", 0xFFFFFFFFu));
}

// ---- GetPictureInfo ----------------------------------------------------------------------------

// The host's record with guard bytes behind it, to see which of its bytes a call wrote.
constexpr std::uint8_t kUntouched = 0xA5;
struct GuardedRecord {
  // The fill is not zero, so a field that later reads as 0 was really written by the plug-in and
  // not merely left alone.
  GuardedRecord() { bytes.fill(kUntouched); }
  PictureInfo* info() { return reinterpret_cast<PictureInfo*>(bytes.data()); }
  // Bytes [from, to) all hold `value`.
  bool Holds(std::size_t from, std::size_t to, std::uint8_t value) const {
    for (std::size_t i = from; i < to; ++i) {
      if (bytes[i] != value) return false;
    }
    return true;
  }
  bool GuardIntact() const { return Holds(sizeof(PictureInfo), bytes.size(), kUntouched); }
  // The six guard bytes take the 32-bit record from 26 to 32 bytes, the size of the 64-bit one, so
  // writing the larger layout into the smaller record would show up in GuardIntact.
  std::array<std::uint8_t, sizeof(PictureInfo) + 6> bytes;
};
// 26 bytes with the handle at 22 in the 32-bit interface, 32 with it at 24 in the 64-bit one.
static_assert(sizeof(PictureInfo) == (sizeof(void*) == 8 ? 32 : 26));
// In the 64-bit record, bytes 22 and 23 lie before the handle and count as part of the rest: they
// must stay untouched or become zero together with it.
constexpr std::size_t kTextHandleOffset = sizeof(void*) == 8 ? 24 : 22;

// What a failed GetPictureInfo may have written.
enum class RecordAfter { kUntouched, kOnlyTextHandle, kAllZero };

// The three states show how far a failed call got. A null source leaves everything alone; a bad
// input kind, a short image or a failed read comes after the text handle was cleared; a rejected
// head comes after the whole record was cleared.
void CheckRecord(const GuardedRecord& record, RecordAfter expected) {
  CHECK(record.GuardIntact());
  switch (expected) {
    case RecordAfter::kUntouched:
      CHECK(record.Holds(0, sizeof(PictureInfo), kUntouched));
      break;
    case RecordAfter::kOnlyTextHandle:
      CHECK(record.Holds(0, kTextHandleOffset, kUntouched));
      CHECK(record.Holds(kTextHandleOffset, sizeof(PictureInfo), 0));
      break;
    case RecordAfter::kAllZero:
      CHECK(record.Holds(0, sizeof(PictureInfo), 0));
      break;
  }
}

// A 64-byte picture: head, IEND, and bytes to fill.
Bytes SmallestPicture(const IhdrFields& ihdr) {
  Bytes png = PngHead(ihdr);
  AppendChunk(png, "IEND", {});
  // Head and IEND take 33 + 12 = 45 bytes, and 19 zeros fill up to 64, the shortest memory image
  // that gets past the length test. There is no image data, so such a picture can be described but
  // not decoded.
  png.resize(64, 0);
  return png;
}

void CheckDescribed(PictureInfo* info, const IhdrFields& ihdr, std::int32_t bits) {
  CHECK_EQUAL(0, info->left);
  CHECK_EQUAL(0, info->top);
  CHECK_EQUAL(ihdr.width, info->width);
  CHECK_EQUAL(ihdr.height, info->height);
  CHECK_EQUAL(0, info->xDensity);
  CHECK_EQUAL(0, info->yDensity);
  CHECK_EQUAL(bits, info->colorDepth);
  // In the 32-bit record the handle sits at offset 22, which is not a multiple of 4. The copy
  // gives the check an ordinary aligned variable.
  const BlockHandle text = info->textHandle;
  CHECK_EQUAL(0, text);
}

TEST_CASE(GetPictureInfoDescribesMemoryAndFileInput) {
  LoadedPlugin plugin;
  if (!plugin.ok()) return;
  // The width 300 needs two bytes, so a mistake in byte order or field size would show.
  // Sixteen-bit samples with alpha make 64 bits per pixel in the file, but the record must report
  // the 24 of the DIB.
  const IhdrFields ihdr{300, 200, 16, 6, 0, 0, 1};
  const Bytes png = SmallestPicture(ihdr);
  {
    Context context("memory image of exactly 64 bytes, ending at an inaccessible page");
    const GuardedCopy image(png);
    GuardedRecord record;
    // The second argument is the length of the image for memory input; for file input the same
    // argument is the offset of the picture in the file.
    CHECK_EQUAL(kOk, plugin.GetPictureInfo(image.source(), 64, kMemoryInput, record.info()));
    CheckDescribed(record.info(), ihdr, 24);
    CHECK(record.GuardIntact());
  }
  const TempFile picture("tavik-info.png", png);
  // The low three bits are zero in all three values, and that is what selects file input.
  // 0xFFFFFFF8 sets all the other bits to show that they are ignored.
  for (std::uint32_t flags : {0x00u, 0x10u, 0xFFFFFFF8u}) {
    Context context("file input, flags 0x%x", flags);
    GuardedRecord record;
    // The count is taken after the temporary file exists and compared before anything else is
    // opened, so a difference points to a handle the plug-in left open.
    const DWORD handles = OpenHandleCount();
    CHECK_EQUAL(kOk, plugin.GetPictureInfo(picture.path(), 0, flags, record.info()));
    CheckDescribed(record.info(), ihdr, 24);
    CHECK_EQUAL(handles, OpenHandleCount());
  }
  {
    Context context("file input at an offset");
    const TempFile archive("tavik-embedded.bin", AtOffset(1000, png));
    GuardedRecord record;
    CHECK_EQUAL(kOk, plugin.GetPictureInfo(archive.path(), 1000, kFileInput, record.info()));
    CheckDescribed(record.info(), ihdr, 24);
  }
}

TEST_CASE(GetPictureInfoRefusalsLeaveTheRecordAsTheHostExpects) {
  LoadedPlugin plugin;
  if (!plugin.ok()) return;
  const Bytes good = SmallestPicture({7, 5, 8, 2, 0, 0, 0});
  const TempFile picture("tavik-good.png", good);
  // This is one byte short of the 33 that a complete head needs.
  const TempFile stub("tavik-stub.png", Bytes(good.begin(), good.begin() + 32));

  Context outer("memory and argument checks");
  {
    GuardedRecord record;
    CHECK_EQUAL(kInternalError, plugin.GetPictureInfo(nullptr, 64, kMemoryInput, record.info()));
    CheckRecord(record, RecordAfter::kUntouched);
    // With no record to fill, the result code is all that can be checked.
    CHECK_EQUAL(kInternalError, plugin.GetPictureInfo(reinterpret_cast<const char*>(good.data()), 64,
                                                       kMemoryInput, nullptr));
  }
  // Kinds 2 to 7 are the remaining values of the three-bit field whose 0 and 1 mean file and
  // memory.
  for (std::uint32_t kind = 2; kind < 8; ++kind) {
    Context context("input kind %u", kind);
    GuardedRecord record;
    CHECK_EQUAL(kInternalError,
                plugin.GetPictureInfo(reinterpret_cast<const char*>(good.data()), 64, kind, record.info()));
    CheckRecord(record, RecordAfter::kOnlyTextHandle);
  }
  for (std::int32_t length : {63, 33, 0, -1}) {
    Context context("memory image of %d bytes", static_cast<int>(length));
    // A length of -1 yields an empty copy, because an iterator before begin() would be invalid.
    // The plug-in itself still receives -1 and has to refuse it without reading the image.
    const GuardedCopy image(Bytes(good.begin(), good.begin() + (length > 0 ? length : 0)));
    GuardedRecord record;
    CHECK_EQUAL(kNotSupported, plugin.GetPictureInfo(image.source(), length, kMemoryInput, record.info()));
    CheckRecord(record, RecordAfter::kOnlyTextHandle);
  }

  struct FileRow {
    const char* what;
    const char* path;
    std::int32_t offset;
  };
  // The good file has 64 bytes: offset 65 lies past its end, and offset 40 leaves 24 bytes, too
  // few for a head. Short file input counts as a read error, whereas a short memory image is not
  // supported.
  const FileRow fileRows[] = {
      {"missing file", "C:\\tavik\\no such picture.png", 0},
      {"offset beyond the end", picture.path(), 65},
      {"offset leaving fewer than 33 bytes", picture.path(), 40},
      {"negative offset", picture.path(), -1},
      {"file of 32 bytes", stub.path(), 0},
  };
  for (const FileRow& row : fileRows) {
    Context context("%s", row.what);
    GuardedRecord record;
    const DWORD handles = OpenHandleCount();
    CHECK_EQUAL(kReadError, plugin.GetPictureInfo(row.path, row.offset, kFileInput, record.info()));
    CheckRecord(record, RecordAfter::kOnlyTextHandle);
    CHECK_EQUAL(handles, OpenHandleCount());
  }
}

// Heads that fail GetPictureInfo after it has started filling the record (all of it zero),
// and what GetPicture makes of them: a size the head check does not examine fails the bitmap
// limits instead.
struct RejectedPicture {
  const char* what;
  Bytes png;
  // This is for GetPicture and GetPreview only. GetPictureInfo must answer kNotSupported for all
  // of these pictures.
  std::int32_t decodeResult;
};

std::vector<RejectedPicture> RejectedPictures() {
  std::vector<RejectedPicture> rejected;
  Bytes badSignature = SmallestPicture({7, 5, 8, 2, 0, 0, 0});
  badSignature[1] = 'p';
  rejected.push_back({"bad signature", badSignature, kNotSupported});
  Bytes badCrc = SmallestPicture({7, 5, 8, 2, 0, 0, 0});
  badCrc[32] ^= 0xFF;
  rejected.push_back({"bad IHDR CRC", badCrc, kNotSupported});
  Bytes shortIhdr = PngSignature();
  // AppendChunk makes a chunk that is consistent in itself but has 12 data bytes instead of 13, so
  // the fixed length of IHDR is what gets tested.
  AppendChunk(shortIhdr, "IHDR", Bytes(12, 1));
  AppendChunk(shortIhdr, "IEND", {});
  shortIhdr.resize(64, 0);
  rejected.push_back({"IHDR length 12", shortIhdr, kNotSupported});
  rejected.push_back({"colour type 1", SmallestPicture({7, 5, 8, 1, 0, 0, 0}), kNotSupported});
  rejected.push_back({"palette with 16 bits", SmallestPicture({7, 5, 16, 3, 0, 0, 0}), kNotSupported});
  rejected.push_back({"width 0", SmallestPicture({0, 5, 8, 2, 0, 0, 0}), kNoMemory});
  rejected.push_back({"height 0", SmallestPicture({7, 0, 8, 2, 0, 0, 0}), kNoMemory});
  // Read as signed 32-bit numbers, 0x80000000 is -2147483648 and the height 0xFFFFFFFF in the next
  // row is -1.
  rejected.push_back({"negative width", SmallestPicture({0x80000000u, 5, 8, 2, 0, 0, 0}), kNoMemory});
  rejected.push_back({"negative height", SmallestPicture({7, 0xFFFFFFFFu, 8, 2, 0, 0, 0}), kNoMemory});
  return rejected;
}

TEST_CASE(GetPictureInfoRejectedHeadsClearTheRecord) {
  LoadedPlugin plugin;
  if (!plugin.ok()) return;
  for (const auto& [what, png, decodeResult] : RejectedPictures()) {
    {
      Context context("%s, memory", what);
      const GuardedCopy image(png);
      GuardedRecord record;
      CHECK_EQUAL(kNotSupported, plugin.GetPictureInfo(image.source(), 64, kMemoryInput, record.info()));
      // Even where the format was valid and just the size was bad, no width, height or bit depth
      // may remain for the host to act on.
      CheckRecord(record, RecordAfter::kAllZero);
    }
    {
      Context context("%s, file", what);
      const TempFile picture("tavik-rejected.png", png);
      GuardedRecord record;
      const DWORD handles = OpenHandleCount();
      CHECK_EQUAL(kNotSupported, plugin.GetPictureInfo(picture.path(), 0, kFileInput, record.info()));
      CheckRecord(record, RecordAfter::kAllZero);
      CHECK_EQUAL(handles, OpenHandleCount());
    }
  }
}

// ---- GetPicture and GetPreview before decoding -----------------------------------------------

constexpr BlockHandle kSlotUntouched = 0xDEADBEEF;

struct DecodeEntry {
  const char* name;
  // This points to a data member of LoadedPlugin that itself holds a function pointer of
  // GetPicture's type. GetPreview fits the same table because its signature is identical.
  decltype(&::GetPicture) LoadedPlugin::*function;
};
constexpr DecodeEntry kDecodeEntries[] = {{"GetPicture", &LoadedPlugin::GetPicture},
                                          {"GetPreview", &LoadedPlugin::GetPreview}};

TEST_CASE(DecodeRequestsCheckTheirArguments) {
  LoadedPlugin plugin;
  if (!plugin.ok()) return;
  const Bytes good = SmallestPicture({7, 5, 8, 2, 0, 0, 0});
  const auto* source = reinterpret_cast<const char*>(good.data());
  for (const DecodeEntry& entry : kDecodeEntries) {
    Context context("%s", entry.name);
    const auto decode = plugin.*entry.function;
    // The marker differs from 0, so the checks can tell a slot that was cleared from one that was
    // not written. A null source or a null slot must leave the marker in place, while a bad input
    // kind must clear both slots.
    BlockHandle info = kSlotUntouched, bits = kSlotUntouched;
    CHECK_EQUAL(kInternalError, decode(nullptr, 64, kMemoryInput, &info, &bits, nullptr, 0));
    CHECK_EQUAL(kSlotUntouched, info);
    CHECK_EQUAL(kSlotUntouched, bits);
    CHECK_EQUAL(kInternalError, decode(source, 64, kMemoryInput, nullptr, &bits, nullptr, 0));
    CHECK_EQUAL(kSlotUntouched, bits);
    CHECK_EQUAL(kInternalError, decode(source, 64, kMemoryInput, &info, nullptr, nullptr, 0));
    CHECK_EQUAL(kSlotUntouched, info);
    for (std::uint32_t kind = 2; kind < 8; ++kind) {
      Context kindContext("input kind %u", kind);
      // The previous round left zeros in both slots; without the marker put back, the checks for 0
      // would pass even if the call wrote nothing.
      info = bits = kSlotUntouched;
      CHECK_EQUAL(kInternalError, decode(source, 64, kind, &info, &bits, nullptr, 0));
      CHECK_EQUAL(0, info);
      CHECK_EQUAL(0, bits);
    }
  }
}

TEST_CASE(DecodeRequestsRefuseWhatTheyCannotRead) {
  LoadedPlugin plugin;
  if (!plugin.ok()) return;
  const Bytes good = SmallestPicture({7, 5, 8, 2, 0, 0, 0});
  const TempFile picture("tavik-good.png", good);
  for (const DecodeEntry& entry : kDecodeEntries) {
    const auto decode = plugin.*entry.function;
    for (std::int32_t length : {63, 33, 0}) {
      Context context("%s, memory image of %d bytes", entry.name, static_cast<int>(length));
      const GuardedCopy image(Bytes(good.begin(), good.begin() + length));
      BlockHandle info = kSlotUntouched, bits = kSlotUntouched;
      CHECK_EQUAL(kNotSupported, decode(image.source(), length, kMemoryInput, &info, &bits, nullptr, 0));
      CHECK_EQUAL(0, info);
      CHECK_EQUAL(0, bits);
    }
    {
      // 64 bytes pass the length test; the data after the head then decide.
      Context context("%s, memory image of 64 bytes", entry.name);
      const GuardedCopy image(good);
      BlockHandle info = kSlotUntouched, bits = kSlotUntouched;
      const std::int32_t result = decode(image.source(), 64, kMemoryInput, &info, &bits, nullptr, 0);
      // The exact code is left open, since it depends on how decoding fails on a picture without
      // image data. Fixed are that the length test passed, that the call failed, and that both
      // slots are cleared.
      CHECK(result != kNotSupported && result != kOk);
      CHECK_EQUAL(0, info);
      CHECK_EQUAL(0, bits);
    }
    struct FileRow {
      const char* what;
      const char* path;
      std::int32_t offset;
    };
    for (const FileRow& row : {FileRow{"missing file", "C:\\tavik\\no such picture.png", 0},
                               FileRow{"offset beyond the end", picture.path(), 1000},
                               FileRow{"negative offset", picture.path(), -33}}) {
      Context context("%s, %s", entry.name, row.what);
      BlockHandle info = kSlotUntouched, bits = kSlotUntouched;
      const DWORD handles = OpenHandleCount();
      CHECK_EQUAL(kReadError, decode(row.path, row.offset, kFileInput, &info, &bits, nullptr, 0));
      CHECK_EQUAL(0, info);
      CHECK_EQUAL(0, bits);
      CHECK_EQUAL(handles, OpenHandleCount());
    }
    for (const auto& [what, png, expected] : RejectedPictures()) {
      {
        Context context("%s, %s, memory", entry.name, what);
        const GuardedCopy image(png);
        BlockHandle info = kSlotUntouched, bits = kSlotUntouched;
        // Bad sizes give kNoMemory here and the other heads kNotSupported, but both failures must
        // leave the host with two zero slots and nothing to free.
        CHECK_EQUAL(expected, decode(image.source(), 64, kMemoryInput, &info, &bits, nullptr, 0));
        CHECK_EQUAL(0, info);
        CHECK_EQUAL(0, bits);
      }
      {
        Context context("%s, %s, file", entry.name, what);
        const TempFile file("tavik-rejected.png", png);
        BlockHandle info = kSlotUntouched, bits = kSlotUntouched;
        const DWORD handles = OpenHandleCount();
        CHECK_EQUAL(expected, decode(file.path(), 0, kFileInput, &info, &bits, nullptr, 0));
        CHECK_EQUAL(0, info);
        CHECK_EQUAL(0, bits);
        CHECK_EQUAL(handles, OpenHandleCount());
      }
    }
  }
}

// The 64-bit interface's offset of file input is 64 bits wide: a picture may start beyond 4 GiB
// into a file. (The 32-bit interface's offset cannot name such a place.)
TEST_CASE(FileInputReachesPicturesBeyondFourGiB) {
  // Outside a template the untaken branch is still compiled, so this body has to be valid in the
  // 32-bit build too. There the case runs no checks.
  if constexpr (sizeof(void*) == 8) {
    LoadedPlugin plugin;
    if (!plugin.ok()) return;
    const IhdrFields ihdr{7, 5, 8, 2, 0, 0, 0};
    // A complete picture is needed, unlike SmallestPicture, because the decode calls below must
    // succeed.
    const Bytes png = tavik::test::MakePng(tavik::test::MakeRawImage(ihdr.width, ihdr.height, ihdr.bitDepth,
                                                                     ihdr.colourType, 1));
    // The offset is 5 GiB + 7 = 5368709127. Cut to 32 bits it would be 1073741831, a place inside
    // the file but far before the picture, so a truncated offset could not pass unnoticed. The
    // shift is done in 64 bits because 5 << 30 does not fit an int.
    const std::int64_t offset = (std::int64_t{5} << 30) + 7;
    const TempFile archive("tavik-beyond-4-gib.bin", png, offset);
    const auto at = static_cast<std::intptr_t>(offset);
    {
      Context context("GetPictureInfo");
      GuardedRecord record;
      CHECK_EQUAL(kOk, plugin.GetPictureInfo(archive.path(), at, kFileInput, record.info()));
      CheckDescribed(record.info(), ihdr, 24);
    }
    for (const DecodeEntry& entry : kDecodeEntries) {
      Context context("%s", entry.name);
      const auto decode = plugin.*entry.function;
      const DWORD handles = OpenHandleCount();
      BlockHandle info = kSlotUntouched, bits = kSlotUntouched;
      CHECK_EQUAL(kOk, decode(archive.path(), at, kFileInput, &info, &bits, nullptr, 0));
      // After a failed call the slot may hold 0 or the marker, and neither may be passed to
      // LocalLock or LocalFree. After success both blocks belong to the caller, which frees them.
      if (info != 0 && info != kSlotUntouched) {
        const auto* header = static_cast<const BITMAPINFOHEADER*>(LocalLock(reinterpret_cast<HLOCAL>(info)));
        CHECK_EQUAL(7, header->biWidth);
        // A positive height means a DIB whose rows are stored from the bottom up.
        CHECK_EQUAL(5, header->biHeight);
        LocalUnlock(reinterpret_cast<HLOCAL>(info));
        LocalFree(reinterpret_cast<HLOCAL>(info));
      }
      if (bits != 0 && bits != kSlotUntouched) LocalFree(reinterpret_cast<HLOCAL>(bits));
      // One byte too early, the signature no longer lines up. The refusal shows that the offset is
      // used exactly and that the plug-in does not search for a picture nearby.
      CHECK_EQUAL(kNotSupported, decode(archive.path(), at - 1, kFileInput, &info, &bits, nullptr, 0));
      CHECK_EQUAL(handles, OpenHandleCount());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // This must come before the first case, because the plug-in reads its settings when it is loaded
  // and values left in the registry by an earlier program could change the results.
  DeleteSettingsKey();  // the default settings
  return RunTestCases(argc, argv);
}
