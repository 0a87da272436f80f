// One sweep over every decoder path: each allocation, lock, file open, seek and read that a
// request makes fails in turn, and the request must give the code that this failure calls for,
// clear the host's handle slots (or the information record) and leave nothing allocated,
// locked or open. zlib takes its memory from the module heap, so its state and window are swept
// with the decoder's own buffers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/test_controls.h"
#include "plugin/exports.h"
#include "plugin/settings.h"
#include "tests/support/decode_harness.h"
#include "tests/support/failure_sweep.h"
#include "tests/support/libpng_oracle.h"
#include "tests/support/plugin_fixtures.h"
#include "tests/support/png_builder.h"

namespace tavik::test {
namespace {

namespace controls = platform::testing;
using controls::Operation;
using Bytes = std::vector<std::uint8_t>;

// ---- The paths ----------------------------------------------------------------------------------

enum class Request { kPicture, kPreview, kInformation };

struct SweepPath {
  std::string name;
  Bytes png;
  Request request;
  bool fromFile;
  std::uint32_t fileOffset;  // junk bytes before the PNG in the file
  PluginSettings settings;
  int level;  // decodes: the reduction level of the bitmap (0: the whole picture)
};

struct Options {
  std::uint32_t useMmx = 0;
  std::uint32_t crcCheck = 1;
  std::uint32_t previewFlag = 0;
  std::uint32_t previewScale = 256;
  std::uint32_t getText = 2;
};

PluginSettings SettingsOf(const Options& options) {
  PluginSettings settings = kDefaultSettings;
  settings.UseMmx = options.useMmx;
  settings.CrcCheck = options.crcCheck;
  settings.PreviewFlag = options.previewFlag;
  settings.PreviewScale = options.previewScale;
  settings.GetText = options.getText;
  return settings;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A 40 x 30 picture with a text chunk and a density before the image data, so that the file
// variants pass over a chunk (a seek without CRC checking, reads with it) and read a pHYs
// chunk; the image data is split into chunks of `idatBytes` (0: one chunk).
Bytes Picture(std::uint8_t bitDepth, std::uint8_t colourType, bool interlaced, std::size_t idatBytes = 0) {
  PngBuilder builder(MakeRawImage(40, 30, bitDepth, colourType, bitDepth * 16u + colourType), interlaced);
  builder.InsertBeforeImageData("tEXt", Text(std::string("Title") + '\0' + "Sweep")).SetPhys(2835, 3780, 1);
  if (idatBytes != 0) builder.SplitImageDataEvery(idatBytes);
  return builder.Build();
}

// A picture of 100 x 60 stored without compression: one IDAT chunk of more than 16,384 bytes,
// which CRC-checked memory input hands to inflate in pieces and file input in several reads.
Bytes LargeChunkPicture() {
  return PngBuilder(MakeRawImage(100, 60, 8, kRgb, 77), false, FilterCycle({0, 1, 2, 3, 4}), 0).Build();
}

// For the information scan: offsets, density, a tEXt chunk and a zTXt chunk whose text is
// longer than one piece of inflate output, so that zlib keeps a window, and than the first
// text node, so that more nodes are needed.
constexpr char kTitleEntry[] = "[Title]Sunset";

std::string CompressedText() {
  std::string text;
  for (int line = 0; text.size() < 5000; ++line) text += "line " + std::to_string(line * 7919 % 1000) + " ";
  return text;
}

std::string AllText() { return std::string(kTitleEntry) + "\n[Comment]\n" + CompressedText(); }

Bytes DescribedPicture() {
  PngBuilder builder(MakeRawImage(12, 9, 8, kRgb, 78));
  Bytes offsets;
  AppendBigEndian32(offsets, 7);
  AppendBigEndian32(offsets, 11);
  offsets.push_back(0);  // pixels
  Bytes compressed = Text(std::string("Comment") + '\0' + '\0');
  const Bytes stream = Deflate(Text(CompressedText()));
  compressed.insert(compressed.end(), stream.begin(), stream.end());
  builder.InsertBeforeImageData("oFFs", offsets)
      .SetPhys(3780, 3780, 1)
      .InsertBeforeImageData("tEXt", Text(std::string("Title") + '\0' + "Sunset"))
      .InsertBeforeImageData("zTXt", compressed);
  return builder.Build();
}

SweepPath Decode(std::string name, Bytes png, bool fromFile, std::uint32_t offset, const Options& options) {
  return {std::move(name), std::move(png), Request::kPicture, fromFile, offset, SettingsOf(options), 0};
}

SweepPath Preview(std::string name, Bytes png, bool fromFile, std::uint32_t offset, const Options& options,
                  int level) {
  return {std::move(name), std::move(png), Request::kPreview, fromFile, offset, SettingsOf(options), level};
}

// Both sequential forms (UseMmx bit 1 clear: the bitmap-prior driver; set: the paired one),
// both interlaced forms (sub-byte and byte depths), previews at every level, chosen by
// PreviewFlag and by PreviewScale, memory and file input, with and without CRC checking, and
// the information scan. 40 x 30 pictures: PreviewScale 30 halves them, 15 quarters them, 8
// divides them by eight.
std::vector<SweepPath> SweepPaths() {
  const bool kMemory = false, kFile = true;
  return {
      Decode("sequential RGB 8, memory, CRCs", Picture(8, kRgb, false), kMemory, 0, {.useMmx = 0}),
      Decode("sequential RGB 8 SIMD, file at an offset, CRCs", Picture(8, kRgb, false, 700), kFile, 9,
             {.useMmx = 1}),
      Decode("sequential palette 2, file, no CRCs", Picture(2, kPalette, false), kFile, 0,
             {.useMmx = 0, .crcCheck = 0}),
      Decode("sequential RGBA 16, memory, no CRCs", Picture(16, kRgba, false, 500), kMemory, 0,
             {.useMmx = 0, .crcCheck = 0}),
      Decode("paired grey 2, memory, CRCs", Picture(2, kGrey, false), kMemory, 0, {.useMmx = 2}),
      Decode("paired RGB 8 SIMD, file, CRCs, small chunks", Picture(8, kRgb, false, 300), kFile, 0,
             {.useMmx = 3}),
      Decode("paired grey 16, file at an offset, no CRCs", Picture(16, kGrey, false), kFile, 5,
             {.useMmx = 2, .crcCheck = 0}),
      Decode("paired RGB 8, memory, CRCs, a chunk in pieces", LargeChunkPicture(), kMemory, 0, {.useMmx = 2}),
      Decode("sequential RGB 8, file, CRCs, a chunk over several reads", LargeChunkPicture(), kFile, 0,
             {.useMmx = 0}),
      Decode("interlaced grey 1, memory, CRCs", Picture(1, kGrey, true), kMemory, 0, {}),
      Decode("interlaced palette 2, file, no CRCs", Picture(2, kPalette, true, 200), kFile, 0,
             {.crcCheck = 0}),
      Decode("interlaced grey 4, file at an offset, CRCs", Picture(4, kGrey, true), kFile, 3, {}),
      Decode("interlaced RGB 8 SIMD, memory, CRCs", Picture(8, kRgb, true), kMemory, 0, {.useMmx = 1}),
      Decode("interlaced RGBA 16 pre-read SIMD, file, CRCs", Picture(16, kRgba, true, 900), kFile, 0,
             {.useMmx = 3}),
      Decode("interlaced grey-alpha 16 pre-read, memory, no CRCs", Picture(16, kGreyAlpha, true), kMemory, 0,
             {.useMmx = 2, .crcCheck = 0}),
      Preview("non-interlaced preview, file, no CRCs for previews", Picture(8, kPalette, false), kFile, 0,
              {.crcCheck = 3}, 0),
      Preview("whole preview (flag 1), grey 8, memory", Picture(8, kGrey, true), kMemory, 0,
              {.previewFlag = 1}, 0),
      Preview("half preview (flag 2), grey 2, file", Picture(2, kGrey, true), kFile, 0, {.previewFlag = 2}, 1),
      Preview("half preview (scale 30), RGB 8, memory", Picture(8, kRgb, true), kMemory, 0,
              {.useMmx = 2, .previewScale = 30}, 1),
      Preview("quarter preview (flag 4), palette 4, memory", Picture(4, kPalette, true), kMemory, 0,
              {.previewFlag = 4}, 2),
      Preview("quarter preview (scale 15), RGB 16, file", Picture(16, kRgb, true, 400), kFile, 0,
              {.useMmx = 1, .previewScale = 15}, 2),
      Preview("eighth preview (flag 6), grey 4, file at an offset", Picture(4, kGrey, true), kFile, 4,
              {.previewFlag = 6}, 3),
      Preview("eighth preview (scale 8), grey-alpha 8, memory, no CRCs", Picture(8, kGreyAlpha, true), kMemory,
              0, {.useMmx = 3, .crcCheck = 2, .previewScale = 8}, 3),
      {"information with text, memory", DescribedPicture(), Request::kInformation, kMemory, 0,
       SettingsOf({.getText = 1}), 0},
      {"information with text, file at an offset", DescribedPicture(), Request::kInformation, kFile, 6,
       SettingsOf({.getText = 1}), 0},
  };
}

// ---- The code each failure gives ----------------------------------------------------------------

// The code that the failure of each call of an operation gives, in call order: `calls` for the
// calls a clean request is known to make one by one, `later` (when set) for any number of
// calls after them.
struct CallCodes {
  std::vector<SpiResult> calls;
  std::optional<SpiResult> later;
  // No code at all for a call that is not known.
  ResultSet CodeOf(std::uint64_t nth) const {
    if (nth <= calls.size()) return {calls[nth - 1]};
    return later ? ResultSet{*later} : ResultSet{};
  }
};

// Opening the file, moving to the host's offset and reading the head give 6; every later seek
// and read belongs to the chunk walk of a decode or to the information scan, which report any
// failure of theirs as broken data.
CallCodes FileCodes(const SweepPath& path, Operation operation) {
  if (!path.fromFile) return {};
  switch (operation) {
    case Operation::kFileOpen: return {{SPI_READ_ERROR}};
    case Operation::kFileSeek:
      return path.fileOffset != 0 ? CallCodes{{SPI_READ_ERROR}, SPI_BROKEN_DATA} : CallCodes{{}, SPI_BROKEN_DATA};
    case Operation::kFileRead: return {{SPI_READ_ERROR}, SPI_BROKEN_DATA};
    default: return {};
  }
}

CallCodes DecodeCodes(const SweepPath& path, Operation operation) {
  switch (operation) {
    case Operation::kHeapAllocate:
      // The file variants' read buffer (a failed begin: 3), the row buffers (4), zlib's state in
      // inflateInit_ (Z_MEM_ERROR: 4) and its window in the first inflate call (an inflate
      // error other than the end of the stream: 8).
      if (path.fromFile) return {{SPI_BROKEN_DATA, SPI_NO_MEMORY, SPI_NO_MEMORY, SPI_INTERNAL_ERROR}};
      return {{SPI_NO_MEMORY, SPI_NO_MEMORY, SPI_INTERNAL_ERROR}};
    case Operation::kMovableAllocate:
    case Operation::kMovableLock:
      return {{SPI_NO_MEMORY, SPI_NO_MEMORY}};  // the information block, then the pixel block
    default: return FileCodes(path, operation);
  }
}

CallCodes InformationCodes(const SweepPath& path, Operation operation) {
  switch (operation) {
    case Operation::kHeapAllocate:
      // The first text node, which the tEXt entry and the head of the zTXt entry share (4);
      // file input: the zTXt data taken from the file (a chunk that cannot be read whole: 3);
      // zlib's state in inflateInit_ (Z_MEM_ERROR: 4); zlib's window, taken when the first
      // inflate call ends before the stream does (an inflate error: 3); the second and third
      // nodes (4).
      if (path.fromFile) {
        return {{SPI_NO_MEMORY, SPI_BROKEN_DATA, SPI_NO_MEMORY, SPI_BROKEN_DATA, SPI_NO_MEMORY, SPI_NO_MEMORY}};
      }
      return {{SPI_NO_MEMORY, SPI_NO_MEMORY, SPI_BROKEN_DATA, SPI_NO_MEMORY, SPI_NO_MEMORY}};
    case Operation::kMovableAllocate:
    case Operation::kMovableLock:
      return {{SPI_NO_MEMORY}};  // the text block
    default: return FileCodes(path, operation);
  }
}

// With the whole-stream path first, a decode of the whole picture takes its chunk walk, the image
// data, the inflated rows, libdeflate's state and the row buffers in that path; a failure of any
// of them, and of any read or seek of its walk, gives way to the streaming path, which then
// succeeds. Only the output blocks and the file's opening, offset and head keep their codes.
CallCodes WholeStreamCodes(const SweepPath& path, Operation operation) {
  switch (operation) {
    case Operation::kHeapAllocate: return {{SPI_OK, SPI_OK, SPI_OK}, SPI_OK};
    case Operation::kMovableAllocate:
    case Operation::kMovableLock: return DecodeCodes(path, operation);
    case Operation::kFileOpen: return FileCodes(path, operation);
    case Operation::kFileSeek:
    case Operation::kFileRead: {
      CallCodes codes = FileCodes(path, operation);
      if (codes.later) codes.later = SPI_OK;
      return codes;
    }
    default: return {};
  }
}

CallCodes SweepCodes(const SweepPath& path, Operation operation, InflatePath inflatePath) {
  if (path.request == Request::kInformation) return InformationCodes(path, operation);
  // Reduced previews of interlaced pictures read the first passes alone, by the streaming path.
  if (inflatePath == InflatePath::kWholeStreamFirst && path.level == 0) return WholeStreamCodes(path, operation);
  return DecodeCodes(path, operation);
}

constexpr std::array<Operation, 6> kSweptOperations{Operation::kHeapAllocate, Operation::kMovableAllocate,
                                                    Operation::kMovableLock,  Operation::kFileOpen,
                                                    Operation::kFileSeek,     Operation::kFileRead};

// ---- Running a request ----------------------------------------------------------------------------

// What the host must get when the request succeeds.
struct Reference {
  DibPicture picture;     // decodes
  PictureInfo record{};   // information: the clean request's record
};

DecodeRequest DecodeRequestOf(const SweepPath& path) {
  DecodeRequest request;
  request.fromFile = path.fromFile;
  request.fileOffset = path.fileOffset;
  request.preview = path.request == Request::kPreview;
  return request;
}

// The text of a handed-over block (freed here), or nullopt when there is none.
std::optional<std::string> TakeText(platform::BlockHandle block) {
  if (block == 0) return std::nullopt;
  const std::vector<std::uint8_t> bytes = TakeBlock(block);
  const auto* text = reinterpret_cast<const char*>(bytes.data());
  return std::string(text, strnlen(text, bytes.size()));
}

constexpr std::uint8_t kHostsBytes = 0x55;

bool RecordHoldsOnly(const PictureInfo& record, std::uint8_t value) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
  for (std::size_t i = 0; i < offsetof(PictureInfo, textHandle); ++i) {
    if (bytes[i] != value) return false;
  }
  return true;
}

bool SameRecordBesidesText(const PictureInfo& a, const PictureInfo& b) {
  return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height &&
         a.xDensity == b.xDensity && a.yDensity == b.yDensity && a.colorDepth == b.colorDepth;
}

// GetPictureInfo as a host calls it. A record the host had filled with its own bytes keeps
// them when the file cannot be read (only the text handle is cleared), is all zero after any
// other failure, and on success holds the clean request's fields and text, or only the tEXt
// entry when zlib could not start on the zTXt chunk.
RequestRun RunInformation(const SweepPath& path, const Reference& reference) {
  EnsureModuleStarted();
  PictureInfo record;
  std::memset(&record, kHostsBytes, sizeof record);
  RequestRun run{};
  if (path.fromFile) {
    Bytes file(path.fileOffset, 0xA7);
    file.insert(file.end(), path.png.begin(), path.png.end());
    const TempFile temp(file);
    run.code = GetPictureInfo(temp.path().c_str(), static_cast<std::int32_t>(path.fileOffset),
                              static_cast<std::uint32_t>(InputKind::kFile), &record);
  } else {
    run.code = GetPictureInfo(reinterpret_cast<const char*>(path.png.data()),
                              static_cast<std::int32_t>(path.png.size()),
                              static_cast<std::uint32_t>(InputKind::kMemory), &record);
  }
  run.calls = CallCountsNow();
  EXPECT_EQ(controls::LockedMovableBlocks(), 0u) << "the text block is handed over unlocked";
  const std::optional<std::string> text = TakeText(record.textHandle);
  if (run.code == SPI_OK) {
    EXPECT_TRUE(SameRecordBesidesText(record, reference.record));
    EXPECT_EQ(text, AllText());
  } else {
    EXPECT_EQ(text, std::nullopt);
    EXPECT_TRUE(RecordHoldsOnly(record, run.code == SPI_READ_ERROR ? kHostsBytes : 0));
  }
  return run;
}

// The information scan's record against the fields it must report (the text is checked on its
// own); a decode's bitmap against libpng's.
Reference ReferenceOf(const SweepPath& path) {
  Reference reference;
  if (path.request == Request::kInformation) {
    reference.record = PictureInfo{7, 11, 12, 9, 3780, 3780, 24, 0};
  } else {
    EXPECT_TRUE(DecodeWithLibpng(path.png, &reference.picture, path.level));
  }
  return reference;
}

// Runs the path's request clean, then with each of its calls failing; returns the clean
// request's calls.
CallCounts SweepOnePath(const SweepPath& path, const Reference& reference, const ExpectedCodes& codes) {
  if (path.request != Request::kInformation) {
    const TavikDecode clean = SweepDecode(path.png, DecodeRequestOf(path), codes);
    EXPECT_TRUE(SameDib(reference.picture, clean));
    return clean.calls;
  }
  return SweepRequest([&path, &reference] { return RunInformation(path, reference); }, codes);
}

// ---- The sweep -------------------------------------------------------------------------------------

class FailureSweep : public ::testing::TestWithParam<InflatePath> {};

TEST_P(FailureSweep, EveryFailingCallGivesItsCodeAndLeavesNothing) {
  std::array<std::uint64_t, kSweptOperations.size()> injected{};
  for (const SweepPath& path : SweepPaths()) {
    SCOPED_TRACE(path.name);
    const ScopedSettings settings(WithInflatePath(path.settings, GetParam()));
    const CallCounts calls = SweepOnePath(path, ReferenceOf(path), [&path](Operation operation, std::uint64_t nth) {
      return SweepCodes(path, operation, GetParam()).CodeOf(nth);
    });
    for (std::size_t i = 0; i < kSweptOperations.size(); ++i) {
      const Operation operation = kSweptOperations[i];
      const CallCodes codes = SweepCodes(path, operation, GetParam());
      const std::uint64_t made = calls[static_cast<std::size_t>(operation)];
      // The known calls must all happen; without `later` there must be no others.
      EXPECT_GE(made, codes.calls.size()) << NameOf(operation) << ": fewer calls than known";
      if (!codes.later) {
        EXPECT_EQ(made, codes.calls.size()) << NameOf(operation) << ": calls not known";
      }
      injected[i] += made;
    }
  }
  // Every operation failed somewhere in the sweep.
  for (std::size_t i = 0; i < kSweptOperations.size(); ++i) {
    EXPECT_GT(injected[i], 0u) << NameOf(kSweptOperations[i]);
    ::testing::Test::RecordProperty(NameOf(kSweptOperations[i]), std::to_string(injected[i]));
  }
}

INSTANTIATE_TEST_SUITE_P(BothInflatePaths, FailureSweep, ::testing::ValuesIn(kBothInflatePaths),
                         [](const ::testing::TestParamInfo<InflatePath>& info) {
                           return info.param == InflatePath::kStreamingOnly ? "StreamingOnly" : "WholeStreamFirst";
                         });

}  // namespace
}  // namespace tavik::test
