// Decoding through the exported GetPicture and GetPreview as a host does it, with the results
// copied out of the host's blocks, and the resource bookkeeping that failure tests need.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/posix/test_controls.h"
#include "decode/decode_job.h"
#include "plugin/settings.h"
#include "tests/support/libpng_oracle.h"

namespace tavik::test {

// The calls of each operation the native backend can fail (platform::testing::Operation), by
// operation.
using CallCounts = std::array<std::uint64_t, static_cast<std::size_t>(platform::testing::Operation::kCount)>;
// The calls of each operation since the last ResetCounters.
CallCounts CallCountsNow();

// What one GetPicture or GetPreview call gave the host.
struct TavikDecode {
  std::int32_t result = 0;
  std::vector<std::uint8_t> info;  // the whole bitmap information block (success only)
  std::vector<std::uint8_t> bits;  // the whole pixel block (success only)
  std::vector<std::pair<int, int>> progress;  // every (done, total) the callback saw
  // The host's two handle slots after the call (they start as kSlotSentinel).
  platform::BlockHandle infoHandle = 0, bitsHandle = 0;
  // Movable blocks still locked when the call returned (the host must get them unlocked).
  std::uint64_t lockedBlocksAtReturn = 0;
  // The calls of each operation since the last ResetCounters when the call returned: the
  // harness's own locks of the blocks it copies out afterwards not counted.
  CallCounts calls{};
  // False when the callback ever received another user-data value than the one passed in.
  bool userDataIntact = true;
};

// The value the harness puts in both handle slots before the call, to see that they are written.
inline constexpr platform::BlockHandle kSlotSentinel = 0xDEADu;
// The user data the harness passes, to see that it comes back unchanged.
inline constexpr std::int32_t kHarnessUserData = 0x5EED;

struct DecodeRequest {
  bool fromFile = false;     // file input through a temporary file; memory input otherwise
  bool preview = false;      // GetPreview instead of GetPicture
  std::uint32_t fileOffset = 0;  // file input: this many junk bytes stand before the PNG
  // The progress report, counted from 1, that the harness's callback answers with a request to
  // stop; 0: it answers 0 to every report.
  std::size_t stopAtReport = 0;
  bool nullCallback = false;  // pass no callback at all (the plug-in's default stands in)
};

// Runs GetPicture or GetPreview on `png`, copies both blocks out and frees them as the host
// would (unlocked blocks, FreeMovable), and removes the temporary file.
TavikDecode DecodeWithTavik(const std::vector<std::uint8_t>& png, bool fromFile, bool preview,
                            std::size_t stopAtReport = 0);
TavikDecode DecodeWithTavik(const std::vector<std::uint8_t>& png, const DecodeRequest& request);

// Copies a block the host received (0: none, an empty copy), then frees it as the host does
// (it arrives unlocked).
std::vector<std::uint8_t> TakeBlock(platform::BlockHandle handle);

// SameDib on the copied blocks, after checking that the call succeeded and that the blocks are
// large enough for the expected picture.
::testing::AssertionResult SameDib(const DibPicture& expected, const TavikDecode& decode);

// Starts the module once per process (heap, settings from the in-memory registry) through the
// attach routine it registered, as the host's loading of the library would. Every harness call
// does it; tests that publish settings first call it before they do.
void EnsureModuleStarted();

// Publishes the module-wide settings with one word changed.
void SetSetting(std::uint32_t PluginSettings::*word, std::uint32_t value);

// Publishes `settings` for the lifetime of the object and puts the old record back afterwards.
class ScopedSettings {
 public:
  explicit ScopedSettings(const PluginSettings& settings);
  ScopedSettings(const ScopedSettings&) = delete;
  ScopedSettings& operator=(const ScopedSettings&) = delete;
  ~ScopedSettings();

 private:
  PluginSettings saved_;
};

// `settings` with its InflatePath word set to `path`.
PluginSettings WithInflatePath(PluginSettings settings, InflatePath path);

// Makes the module inflate with `path` for the lifetime of the object: the InflatePath word of
// the published record is set, and put back afterwards. Settings published inside its lifetime
// replace the word too (WithInflatePath keeps it).
class ScopedInflatePath {
 public:
  explicit ScopedInflatePath(InflatePath path);
  ScopedInflatePath(const ScopedInflatePath&) = delete;
  ScopedInflatePath& operator=(const ScopedInflatePath&) = delete;
  ~ScopedInflatePath();

 private:
  InflatePath saved_;
};

// The two paths a decode can take, for tests that run on both.
inline constexpr InflatePath kBothInflatePaths[] = {InflatePath::kStreamingOnly, InflatePath::kWholeStreamFirst};
inline const char* NameOf(InflatePath path) {
  switch (path) {
    case InflatePath::kWholeStreamFirst: return "whole stream first";
    case InflatePath::kStreamingOnly: return "streaming only";
    case InflatePath::kWholeStreamOnly: return "whole stream only";
  }
  return "?";
}

// A temporary file holding `bytes`, removed when the object goes.
class TempFile {
 public:
  explicit TempFile(const std::vector<std::uint8_t>& bytes);
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The native backend's counts of outstanding heap blocks, movable blocks, open files, running
// threads and wake-up signals at construction; Unchanged() tells whether they are the same now.
class ResourceBaseline {
 public:
  ResourceBaseline();
  ::testing::AssertionResult Unchanged() const;

 private:
  std::uint64_t heap_, movable_, locked_, files_, threads_, signals_;
};

}  // namespace tavik::test
