// A picture whose bitmap passes 4 GiB, made on the fly (tests/support/large_png.h), through the
// real plug-in: Tavik.sph decodes it from its file on one thread and on several, the header as
// the Windows rules have it for a bitmap of more than 32 bits of size (biSizeImage 0), every
// sampled row as the pattern's formula gives it, and an abort halfway gives 1 with no block;
// Tavik.spi refuses it with 4.
#include <cstdint>
#include <string>

#include "tests/support/large_png.h"
#include "tests/wine/wine_host.h"

using namespace tavik::wine_test;
using BlockHandle = tavik::platform::BlockHandle;
using tavik::test::PatternSample;

namespace {

constexpr std::int32_t kOk = 0, kAborted = 1, kNoMemory = 4;
constexpr std::uint32_t kFileInput = 0;
constexpr std::uint32_t kWidth = 40000, kHeight = 35800;  // 4,296,000,000 bytes of bitmap
constexpr std::uint64_t kStride = std::uint64_t{kWidth} * 3;
constexpr std::uint64_t kBitmapBytes = kStride * kHeight;

HLOCAL AsLocal(BlockHandle block) { return reinterpret_cast<HLOCAL>(static_cast<std::uintptr_t>(block)); }

// The picture, written once for every case.
const std::string& PicturePath() {
  static const std::string path = [] {
    const std::string file = TempPath("tavik-large-pattern.png");
    if (!tavik::test::WritePatternPng(file, kWidth, kHeight)) Fail(__FILE__, __LINE__, "cannot write %s", file.c_str());
    return file;
  }();
  return path;
}

struct Decoded {
  std::int32_t result = -1;
  BlockHandle info = 0, bits = 0;
  ProgressLog log;
};

// The plug-in loaded with Threads `threads` (it reads its settings when it is loaded), one
// GetPicture from the file; the blocks are the caller's.
Decoded DecodeWithThreads(DWORD threads, std::size_t stopAt = 0) {
  DeleteSettingsKey();
  StoreSettingsDword("Threads", threads);
  Decoded decoded;
  decoded.log.stopAt = stopAt;
  const LoadedPlugin plugin;
  if (plugin.ok()) {
    const RecordingProgress recording(decoded.log);
    decoded.result =
        plugin.GetPicture(PicturePath().c_str(), 0, kFileInput, &decoded.info, &decoded.bits, RecordProgress, 0);
  }
  DeleteSettingsKey();
  return decoded;
}

const std::uint32_t kSampledRows[] = {0, 1, 63, 64, 65, 127, 128, 129, 191, 192, 255, 256,
                                      kHeight / 2, kHeight - 64, kHeight - 1};

// Row y of the bitmap (bottom-up, B, G, R) against the pattern; counts every wrong byte.
void CheckRow(const std::uint8_t* pixels, std::uint32_t y) {
  Context context("row %u", y);
  const std::uint8_t* row = pixels + (kHeight - 1 - y) * kStride;
  std::uint64_t wrong = 0;
  for (std::uint32_t x = 0; x < kWidth; ++x) {
    for (int c = 0; c < 3; ++c) {
      if (row[std::uint64_t{x} * 3 + static_cast<std::uint64_t>(2 - c)] != PatternSample(x, y, c)) ++wrong;
    }
  }
  CHECK_EQUAL(0, wrong);
}

bool EnoughMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) && status.ullAvailPhys >= kBitmapBytes + (std::uint64_t{1} << 30);
}

}  // namespace

TEST_CASE(MoreThanFourGigabytesOfBitmap) {
  if (sizeof(void*) == 4) {
    const Decoded decoded = DecodeWithThreads(0);
    CHECK_EQUAL(kNoMemory, decoded.result);
    CHECK_EQUAL(0, decoded.info);
    CHECK_EQUAL(0, decoded.bits);
    return;
  }
  if (!EnoughMemory()) {
    std::printf("MoreThanFourGigabytesOfBitmap: the machine lacks the memory; not decoded\n");
    return;
  }
  for (const DWORD threads : {0u, 1u}) {
    Context context("Threads %lu", threads);
    Decoded decoded = DecodeWithThreads(threads);
    CHECK_EQUAL(kOk, decoded.result);
    CHECK_EQUAL(129, decoded.log.reports.size());
    if (decoded.info == 0 || decoded.bits == 0) continue;
    const auto* header = static_cast<const BITMAPINFOHEADER*>(LocalLock(AsLocal(decoded.info)));
    const auto* pixels = static_cast<const std::uint8_t*>(LocalLock(AsLocal(decoded.bits)));
    CHECK(header != nullptr && pixels != nullptr);
    if (header != nullptr && pixels != nullptr) {
      CHECK_EQUAL(kWidth, header->biWidth);
      CHECK_EQUAL(kHeight, header->biHeight);
      CHECK_EQUAL(24, header->biBitCount);
      CHECK_EQUAL(0, header->biSizeImage);
      CHECK(LocalSize(AsLocal(decoded.bits)) >= kBitmapBytes);
      for (const std::uint32_t y : kSampledRows) CheckRow(pixels, y);
    }
    LocalUnlock(AsLocal(decoded.info));
    LocalUnlock(AsLocal(decoded.bits));
    CHECK(LocalFree(AsLocal(decoded.info)) == nullptr);
    CHECK(LocalFree(AsLocal(decoded.bits)) == nullptr);
  }
}

TEST_CASE(StoppedHalfwayLeavesNoBlock) {
  if (sizeof(void*) == 4 || !EnoughMemory()) return;  // refused before any report, or not decoded
  for (const DWORD threads : {0u, 1u}) {
    Context context("Threads %lu", threads);
    const Decoded decoded = DecodeWithThreads(threads, 65);
    CHECK_EQUAL(kAborted, decoded.result);
    CHECK_EQUAL(65, decoded.log.reports.size());
    CHECK_EQUAL(0, decoded.info);
    CHECK_EQUAL(0, decoded.bits);
  }
}

int main(int argc, char** argv) {
  const int status = RunTestCases(argc, argv);
  DeleteFileA(PicturePath().c_str());
  return status;
}
