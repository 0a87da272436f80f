/*
 * Gives tests one way to run a decode and one way to change and restore the state that decode
 * depends on. DecodeWithTavik starts the module, calls the chosen export with memory or a
 * temporary file, records the counters, and only then empties the returned blocks through
 * TakeBlock. SameDib first checks the copied sizes and then hands the raw pointers to the pixel
 * comparison. The settings helpers all go through the module's one published record, so
 * overlapping scopes affect each other and must end in reverse order.
 */
#include "tests/support/decode_harness.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/posix/test_controls.h"
#include "plugin/exports.h"
#include "plugin/module.h"
#include "tests/support/progress_recorder.h"

namespace tavik::test {

namespace {

namespace pt = platform::testing;

}  // namespace

CallCounts CallCountsNow() {
  CallCounts calls{};
  // The index itself is cast to the operation, so slot i holds the count of the operation whose
  // value is i.
  for (std::size_t operation = 0; operation < calls.size(); ++operation) {
    calls[operation] = pt::CallCount(static_cast<pt::Operation>(operation));
  }
  return calls;
}

std::vector<std::uint8_t> TakeBlock(platform::BlockHandle handle) {
  std::vector<std::uint8_t> copy;
  if (handle == 0) return copy;
  // When the lock fails the copy stays empty, but the block is still freed below, so a failed lock
  // leaves no block outstanding.
  if (const void* address = platform::LockMovable(handle)) {
    copy.resize(platform::MovableSize(handle));
    std::memcpy(copy.data(), address, copy.size());
    platform::UnlockMovable(handle);
  }
  platform::FreeMovable(handle);
  return copy;
}

void EnsureModuleStarted() {
  // As the DLL's entry routine does at process attach.
  if (!platform::testing::RunAttachRoutine(nullptr)) ADD_FAILURE() << "the module registered no attach routine";
}

TavikDecode DecodeWithTavik(const std::vector<std::uint8_t>& png, bool fromFile, bool preview,
                            std::size_t stopAtReport) {
  DecodeRequest request;
  request.fromFile = fromFile;
  request.preview = preview;
  request.stopAtReport = stopAtReport;
  return DecodeWithTavik(png, request);
}

TavikDecode DecodeWithTavik(const std::vector<std::uint8_t>& png, const DecodeRequest& request) {
  EnsureModuleStarted();
  TavikDecode decode;
  ProgressLog progress;
  progress.stopAt = request.stopAtReport;
  const RecordingProgress recording(progress);

  auto* call = request.preview ? &GetPreview : &GetPicture;
  const ProgressCallback callback = request.nullCallback ? nullptr : &RecordProgress;
  platform::BlockHandle infoSlot = kSlotSentinel, bitsSlot = kSlotSentinel;
  if (request.fromFile) {
    // With fileOffset 3 and a 100-byte PNG the file has 103 bytes: three of 0xA7, then the PNG.
    // The same 3 goes to the call as the place to start reading.
    std::vector<std::uint8_t> file(request.fileOffset, 0xA7);
    file.insert(file.end(), png.begin(), png.end());
    // Lives to the end of this branch, so the file exists for the whole call and is removed before
    // the results are gathered.
    const TempFile temp(file);
    decode.result = call(temp.path().c_str(), static_cast<std::int32_t>(request.fileOffset),
                         static_cast<std::uint32_t>(InputKind::kFile), &infoSlot, &bitsSlot, callback,
                         kHarnessUserData);
  } else {
    // The second argument is the byte count here, where file input passes the offset.
    decode.result = call(reinterpret_cast<const char*>(png.data()), static_cast<std::int32_t>(png.size()),
                         static_cast<std::uint32_t>(InputKind::kMemory), &infoSlot, &bitsSlot, callback,
                         kHarnessUserData);
  }
  decode.progress = progress.Steps();
  decode.userDataIntact = progress.AllCarried(kHarnessUserData);

  decode.infoHandle = infoSlot;
  decode.bitsHandle = bitsSlot;
  // Has to be read before TakeBlock, which locks, unlocks and frees the blocks and so changes what
  // is being measured.
  decode.lockedBlocksAtReturn = pt::LockedMovableBlocks();
  decode.calls = CallCountsNow();
  // After a failure the slots are only recorded as numbers. One may still hold kSlotSentinel,
  // which names no block and must not reach TakeBlock.
  if (decode.result == SPI_OK) {
    decode.info = TakeBlock(infoSlot);
    decode.bits = TakeBlock(bitsSlot);
  }
  return decode;
}

::testing::AssertionResult SameDib(const DibPicture& expected, const TavikDecode& decode) {
  if (decode.result != SPI_OK) return ::testing::AssertionFailure() << "the decode returned " << decode.result;
  // The header and the 256-entry colour table; a V5 header's block may hold a profile behind them.
  const std::size_t infoBytes = static_cast<std::size_t>(expected.headerSize) + 1024;
  // A 40-byte header needs exactly 40 + 1024 = 1064 bytes; a 124-byte header needs at least 1148.
  if (expected.headerSize == 40 ? decode.info.size() != infoBytes : decode.info.size() < infoBytes) {
    return ::testing::AssertionFailure() << "the information block has " << decode.info.size() << " bytes, not "
                                         << infoBytes;
  }
  // The comparison below takes bare pointers and reads stride bytes for each row, so a short block
  // must be refused here. A stride of 16 and 3 rows need 48 bytes; a larger block passes.
  const std::size_t pixelBytes = static_cast<std::size_t>(expected.stride) * static_cast<std::size_t>(expected.height);
  if (decode.bits.size() < pixelBytes) {
    return ::testing::AssertionFailure() << "the pixel block has " << decode.bits.size() << " bytes, fewer than "
                                         << pixelBytes;
  }
  return SameDib(expected, decode.info.data(), decode.bits.data());
}

void SetSetting(std::uint32_t PluginSettings::*word, std::uint32_t value) {
  // The whole record is read, changed in one word and published again, so the other words keep
  // their current values.
  PluginSettings settings = TakeSettings();
  settings.*word = value;
  PublishSettings(settings);
}

PluginSettings WithInflatePath(PluginSettings settings, InflatePath path) {
  settings.InflatePath = static_cast<std::uint32_t>(path);
  return settings;
}

ScopedInflatePath::ScopedInflatePath(InflatePath path) {
  EnsureModuleStarted();
  saved_ = static_cast<InflatePath>(TakeSettings().InflatePath);
  SetSetting(&PluginSettings::InflatePath, static_cast<std::uint32_t>(path));
}

// Puts back one word only, so other words published during the lifetime stay, whereas
// ScopedSettings restores the whole record.
ScopedInflatePath::~ScopedInflatePath() { SetSetting(&PluginSettings::InflatePath, static_cast<std::uint32_t>(saved_)); }

ScopedSettings::ScopedSettings(const PluginSettings& settings) {
  EnsureModuleStarted();
  // Read after the module has started, so that the record put back later is one the started module
  // held.
  saved_ = TakeSettings();
  PublishSettings(settings);
}

ScopedSettings::~ScopedSettings() { PublishSettings(saved_); }

TempFile::TempFile(const std::vector<std::uint8_t>& bytes) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavik-test-XXXXXX").string();
  // Replaces the X's in place with a unique name and creates the file, which is why the pattern
  // must be writable. The descriptor is closed at once because the stream reopens the file by
  // name.
  const int descriptor = mkstemp(pattern.data());
  if (descriptor < 0) std::abort();  // no temporary directory: nothing can be tested
  close(descriptor);
  path_ = pattern;
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  // The stream closes when the constructor ends, which flushes the bytes before a decode can open
  // the path.
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TempFile::~TempFile() { std::filesystem::remove(path_); }

ResourceBaseline::ResourceBaseline()
    : heap_(pt::OutstandingHeapBlocks()),
      movable_(pt::OutstandingMovableBlocks()),
      locked_(pt::LockedMovableBlocks()),
      files_(pt::OpenFiles()),
      threads_(pt::RunningThreads()),
      signals_(pt::OpenWakeSignals()) {}

::testing::AssertionResult ResourceBaseline::Unchanged() const {
  const std::uint64_t heap = pt::OutstandingHeapBlocks(), movable = pt::OutstandingMovableBlocks(),
                      locked = pt::LockedMovableBlocks(), files = pt::OpenFiles(), threads = pt::RunningThreads(),
                      signals = pt::OpenWakeSignals();
  // Compares for equality, so a count that fell since construction fails the check just as a leak
  // does.
  if (heap == heap_ && movable == movable_ && locked == locked_ && files == files_ && threads == threads_ &&
      signals == signals_) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "outstanding now / before: heap blocks " << heap << "/" << heap_
                                       << ", movable blocks " << movable << "/" << movable_ << ", locked "
                                       << locked << "/" << locked_ << ", open files " << files << "/" << files_
                                       << ", threads " << threads << "/" << threads_ << ", wake-up signals "
                                       << signals << "/" << signals_;
}

}  // namespace tavik::test
