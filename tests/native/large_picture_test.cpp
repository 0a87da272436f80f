// A picture whose bitmap passes 4 GiB, made on the fly: the 64-bit build decodes it, on one
// thread and on several, every sampled row as the pattern's formula gives it, and stops on the
// host's word with nothing left; the 32-bit build refuses it with 4 before its pixel block.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dib.h"
#include "platform/platform.h"
#include "platform/posix/test_controls.h"
#include "plugin/exports.h"
#include "plugin/settings.h"
#include "plugin/spi_types.h"
#include "tests/support/decode_harness.h"
#include "tests/support/large_png.h"
#include "tests/support/plugin_fixtures.h"
#include "tests/support/progress_recorder.h"

namespace tavik::test {
namespace {

namespace controls = platform::testing;

// 40000 x 35800 RGB 8: rows of 120,000 bytes (a multiple of 4: no padding), 4,296,000,000 bytes of
// bitmap, 2^32 + 1,032,704.
constexpr std::uint32_t kWidth = 40000, kHeight = 35800;
constexpr std::uint64_t kStride = std::uint64_t{kWidth} * 3;
constexpr std::uint64_t kBitmapBytes = kStride * kHeight;
static_assert(kBitmapBytes > (std::uint64_t{1} << 32));

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The memory the system can still give without swapping, from /proc/meminfo; 0 when unknown.
std::uint64_t AvailableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string name;
  std::uint64_t kilobytes = 0;
  std::string unit;
  while (meminfo >> name >> kilobytes >> unit) {
    if (name == "MemAvailable:") return kilobytes * 1024;
  }
  return 0;
}

class LargePicture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    path_ = folder_->path() + "/pattern.png";
    written_ = WritePatternPng(path_, kWidth, kHeight);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  // GetPicture from the file with `threads`, answering the host's stopAt-th report with stop.
  std::int32_t Decode(std::uint32_t threads, ProgressLog& log, platform::BlockHandle* info,
                      platform::BlockHandle* bits) {
    PluginSettings settings = kDefaultSettings;
    settings.Threads = threads;
    const ScopedSettings scoped(settings);
    const RecordingProgress recording(log);
    return GetPicture(path_.c_str(), 0, static_cast<std::uint32_t>(InputKind::kFile), info, bits, RecordProgress, 0);
  }

  static TempFolder* folder_;
  static std::string path_;
  static bool written_;
};

TempFolder* LargePicture::folder_ = nullptr;
std::string LargePicture::path_;
bool LargePicture::written_ = false;

// Rows where the filters change (every 64th row is Sub, Average, Paeth or None, the rest Up),
// the first, the middle and the last.
const std::uint32_t kSampledRows[] = {0, 1, 2, 63, 64, 65, 127, 128, 129, 191, 192, 193, 255, 256, 257,
                                      kHeight / 2, kHeight / 2 + 1, kHeight - 65, kHeight - 64, kHeight - 2, kHeight - 1};

// Row y of the bitmap (bottom-up, B, G, R) against the pattern's samples.
::testing::AssertionResult RowMatches(const std::uint8_t* pixels, std::uint32_t y) {
  const std::uint8_t* row = pixels + (kHeight - 1 - y) * kStride;
  for (std::uint32_t x = 0; x < kWidth; ++x) {
    for (int c = 0; c < 3; ++c) {
      const std::uint8_t expected = PatternSample(x, y, c);
      const std::uint8_t got = row[std::uint64_t{x} * 3 + static_cast<std::uint64_t>(2 - c)];
      if (got != expected) {
        return ::testing::AssertionFailure() << "row " << y << ", pixel " << x << ", channel " << c << ": "
                                             << int{got} << ", expected " << int{expected};
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_F(LargePicture, MoreThanFourGigabytesOfBitmap) {
  ASSERT_TRUE(written_);
  if (sizeof(void*) == 4) {
    // Beyond every 32-bit size limit: refused before the pixel block is asked for.
    controls::ResetCounters();
    ProgressLog log;
    platform::BlockHandle info = 0, bits = 0;
    EXPECT_EQ(Decode(0, log, &info, &bits), SPI_NO_MEMORY);
    EXPECT_EQ(info, 0u);
    EXPECT_EQ(bits, 0u);
    EXPECT_LT(controls::LargestRequest(), 1u << 20);
    EXPECT_TRUE(NothingOutstanding());
    return;
  }
  if (kSanitized) GTEST_SKIP() << "decoded in the trees without sanitizers";
  if (AvailableMemory() < kBitmapBytes + (std::uint64_t{1} << 30)) GTEST_SKIP() << "the machine lacks the memory";
  controls::LeaveBlocksUnfilled();
  for (const std::uint32_t threads : {0u, 1u}) {
    SCOPED_TRACE("Threads " + std::to_string(threads));
    ProgressLog log;
    platform::BlockHandle info = 0, bits = 0;
    ASSERT_EQ(Decode(threads, log, &info, &bits), SPI_OK);
    const auto* header = static_cast<const BitmapInfoHeader*>(platform::LockMovable(info));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->biWidth, static_cast<std::int32_t>(kWidth));
    EXPECT_EQ(header->biHeight, static_cast<std::int32_t>(kHeight));
    EXPECT_EQ(header->biBitCount, 24);
    EXPECT_EQ(header->biSizeImage, 0u) << "the size does not fit in 32 bits";
    platform::UnlockMovable(info);
    ASSERT_EQ(log.reports.size(), 129u) << "(0, 128), 1 to 127, (128, 128)";
    EXPECT_EQ(log.reports.front().done, 0);
    EXPECT_EQ(log.reports.back().done, 128);
    const auto* pixels = static_cast<const std::uint8_t*>(platform::LockMovable(bits));
    ASSERT_NE(pixels, nullptr);
    for (const std::uint32_t y : kSampledRows) EXPECT_TRUE(RowMatches(pixels, y));
    platform::UnlockMovable(bits);
    platform::FreeMovable(info);
    platform::FreeMovable(bits);
  }
  // Stopped halfway: 1, and nothing kept.
  for (const std::uint32_t threads : {0u, 1u}) {
    SCOPED_TRACE("stopped, Threads " + std::to_string(threads));
    ProgressLog log;
    log.stopAt = 65;
    platform::BlockHandle info = 0, bits = 0;
    EXPECT_EQ(Decode(threads, log, &info, &bits), SPI_ABORTED);
    EXPECT_EQ(log.reports.size(), 65u);
    EXPECT_EQ(info, 0u);
    EXPECT_EQ(bits, 0u);
    EXPECT_TRUE(NothingOutstanding());
  }
  controls::SetBlockFill(0xCD);
}

}  // namespace
}  // namespace tavik::test
