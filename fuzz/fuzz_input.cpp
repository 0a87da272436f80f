#include "fuzz/fuzz_input.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "colour/transform_cache.h"
#include "decode/bitmap.h"
#include "png/info_text.h"
#include "platform/posix/test_controls.h"
#include "plugin/exports.h"
#include "plugin/module.h"
#include "plugin/settings.h"

namespace tavik::fuzz {

namespace {

namespace controls = platform::testing;

// The filler before the PNG in the input file: any byte that a PNG signature does not start with.
constexpr std::uint8_t kFillerByte = 0x5A;

// What a slot holds before a call, so that a failure that does not clear it shows.
constexpr platform::BlockHandle kUnsetSlot = 0xBAD0BAD0;

void StartOnce() {
  static const bool started = [] {
    StartModule(nullptr);
    controls::LimitRequests(kRequestLimitBytes);
    return true;
  }();
  (void)started;
}

PluginSettings SettingsOfTail(const std::uint8_t* tail) {
  PluginSettings settings = kDefaultSettings;
  settings.CrcCheck = tail[0] & 0x3;
  settings.UseMmx = (tail[0] >> 2) & 0x3;
  settings.PreviewFlag = (tail[0] >> 4) & 0x7;
  settings.ColorConvert = (tail[0] >> 7) & 0x1;
  settings.PreviewScale = std::uint32_t{tail[1]} * 4;
  settings.GetText = tail[2] & 0x1F;
  settings.TextForm = tail[3] & 0xF;
  settings.Transparency = tail[4] & 0x3;
  settings.ColorSpace = (tail[4] >> 2) & 0x1;
  // 32 backgrounds spread over the colour cube, every channel's extremes among them.
  const std::uint32_t pick = tail[4] >> 3;
  settings.Background = (pick * 0x08u & 0xFF) | ((pick * 0x2Fu & 0xFF) << 8) | ((0xFFu - pick * 0x08u) << 16);
  return settings;
}

// fwrite may not be given a null pointer, which an empty span or vector holds.
bool WriteBytes(FILE* file, std::span<const std::uint8_t> bytes) {
  return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz target: %s\n", what);
  std::abort();
}

// The host's progress callback: the user data is the call, counted from 1 in each decode, at
// which it asks to stop (0: never).
std::int32_t gProgressCalls = 0;
std::int32_t SPI_CALL StopAtNthProgress(std::int32_t, std::int32_t, tavik::HostUserData stopAt) {
  return ++gProgressCalls == stopAt;
}

// Every bit of the pixel block that no pixel defines (row padding, the bits behind a row's last
// pixel, the bytes behind the last row) must be zero: new blocks hold the backend's fill
// pattern, so leftover memory would show.
void RequireUndefinedBitsZero(const std::uint8_t* pixels, std::uint64_t blockBytes, std::uint64_t rowBits,
                              std::uint64_t stride, std::uint64_t height) {
  const std::uint64_t usedBytes = (rowBits + 7) / 8;
  const auto unusedBits = static_cast<std::uint8_t>(0xFFu >> (rowBits % 8 == 0 ? 8 : rowBits % 8));
  for (std::uint64_t row = 0; row < height; ++row) {
    const std::uint8_t* rowStart = pixels + row * stride;
    if ((rowStart[usedBytes - 1] & unusedBits) != 0) Fail("bits behind a row's last pixel are set");
    for (std::uint64_t i = usedBytes; i < stride; ++i) {
      if (rowStart[i] != 0) Fail("row padding is not zero");
    }
  }
  for (std::uint64_t i = height * stride; i < blockBytes; ++i) {
    if (pixels[i] != 0) Fail("the bytes behind the last row are not zero");
  }
}

// A V5 header's profile lies inside the block, behind the colour table, and is all of it.
void RequireProfileInside(const std::uint8_t* block, std::size_t blockBytes) {
  BitmapV5Header v5;
  std::memcpy(&v5, block, sizeof v5);
  if (v5.bV5CSType != kProfileEmbedded) {
    if (v5.bV5ProfileData != 0 || v5.bV5ProfileSize != 0 || blockBytes != kV5InfoBlockBytes) {
      Fail("a V5 block without a profile holds more than its header and colour table");
    }
    return;
  }
  if (v5.bV5ProfileData != kV5InfoBlockBytes || v5.bV5ProfileSize == 0 ||
      blockBytes != std::uint64_t{v5.bV5ProfileData} + v5.bV5ProfileSize) {
    Fail("the embedded profile is not the rest of the block");
  }
}

// The blocks of a successful decode must describe a bitmap that the host can read whole: a
// full information block with a positive size and one of the five depths (32 only with bit
// fields in a V5 header), and a pixel block that holds every row at its padded stride, with
// nothing but zeros where no pixel is.
void RequireReadableBitmap(platform::BlockHandle infoBlock, platform::BlockHandle bitsBlock) {
  const std::size_t infoBytes = platform::MovableSize(infoBlock);
  if (infoBytes < sizeof(BitmapInfoBlock)) Fail("the information block is short");
  const auto* info = static_cast<const std::uint8_t*>(platform::LockMovable(infoBlock));
  BitmapInfoHeader header;
  std::memcpy(&header, info, sizeof header);
  const bool v5 = header.biSize == sizeof(BitmapV5Header);
  if (!v5 && (header.biSize != sizeof(BitmapInfoHeader) || infoBytes != sizeof(BitmapInfoBlock))) {
    Fail("the information block is neither header's");
  }
  if (v5 && infoBytes < kV5InfoBlockBytes) Fail("the V5 information block is short");
  if (v5) RequireProfileInside(info, infoBytes);
  platform::UnlockMovable(infoBlock);
  const int bits = header.biBitCount;
  const bool bitFields = bits == 32 && v5 && header.biCompression == kBiBitfields;
  if (header.biWidth <= 0 || header.biHeight <= 0 ||
      (bits != 1 && bits != 4 && bits != 8 && bits != 24 && !bitFields)) {
    Fail("the information block describes no bitmap");
  }
  const std::uint64_t rowBits = std::uint64_t{static_cast<std::uint32_t>(header.biWidth)} * bits;
  const std::uint64_t stride = (rowBits + 31) / 32 * 4;
  const auto height = static_cast<std::uint32_t>(header.biHeight);
  const std::size_t blockBytes = platform::MovableSize(bitsBlock);
  if (blockBytes < stride * height) Fail("the pixel block is smaller than the bitmap its header describes");
  const auto* pixels = static_cast<const std::uint8_t*>(platform::LockMovable(bitsBlock));
  RequireUndefinedBitsZero(pixels, blockBytes, rowBits, stride, height);
  platform::UnlockMovable(bitsBlock);
}

// A text block is the text, its NUL and kInfoTextSpareBytes zero bytes: nothing of what the
// new block held.
void RequireTextEndsInZeros(platform::BlockHandle textBlock) {
  const std::size_t size = platform::MovableSize(textBlock);
  if (size <= kInfoTextSpareBytes) Fail("the text block holds no text");
  const auto* text = static_cast<const std::uint8_t*>(platform::LockMovable(textBlock));
  const std::uint8_t* end = text + size - kInfoTextSpareBytes - 1;  // the NUL that ends the text
  const bool zeros = std::all_of(end, text + size, [](std::uint8_t byte) { return byte == 0; });
  platform::UnlockMovable(textBlock);
  if (!zeros) Fail("the text block does not end in a NUL and zero bytes");
}

}  // namespace

bool TakeFuzzInput(const std::uint8_t* data, std::size_t size, FuzzInput* input) {
  StartOnce();
  controls::ResetCounters();
  if (size <= kTailBytes) return false;
  const std::uint8_t* tail = data + size - kTailBytes;
  PublishSettings(SettingsOfTail(tail));
  input->png.assign(data, tail);
  input->fileOffset = tail[3];
  input->stopAtProgress = tail[2] >> 5;
  return true;
}

std::string WriteInputFile(const FuzzInput& input) {
  const char* directory = std::getenv("TMPDIR");
  std::string path = std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") +
                     "/tavik-fuzz-" + std::to_string(getpid()) + ".png";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return {};
  const std::vector<std::uint8_t> filler(input.fileOffset, kFillerByte);
  const bool written = WriteBytes(file, filler) && WriteBytes(file, input.png);
  if (std::fclose(file) != 0 || !written) {
    std::remove(path.c_str());
    return {};
  }
  return path;
}

void RemoveInputFile(const std::string& path) { std::remove(path.c_str()); }

const char* MemorySource(const FuzzInput& input) {
  return reinterpret_cast<const char*>(input.png.data());
}

std::int32_t MemoryLength(const FuzzInput& input) { return static_cast<std::int32_t>(input.png.size()); }

void RunDecode(DecodeEntry decode, const FuzzInput& input, const char* source, std::int32_t length,
               std::uint32_t flags) {
  platform::BlockHandle infoSlot = kUnsetSlot, bitsSlot = kUnsetSlot;
  gProgressCalls = 0;
  const std::int32_t result = decode(source, length, flags, &infoSlot, &bitsSlot, StopAtNthProgress,
                                     static_cast<std::int32_t>(input.stopAtProgress));
  if (result == 0) {
    if (infoSlot == 0 || bitsSlot == 0) Fail("a successful decode handed out no block");
    RequireReadableBitmap(infoSlot, bitsSlot);
    platform::FreeMovable(infoSlot);
    platform::FreeMovable(bitsSlot);
  } else if (infoSlot != 0 || bitsSlot != 0) {
    Fail("a failed decode left a handle slot set");
  }
}

void FuzzMemoryDecode(DecodeEntry decode, const std::uint8_t* data, std::size_t size) {
  FuzzInput input;
  if (!TakeFuzzInput(data, size, &input)) return;
  RunDecode(decode, input, MemorySource(input), MemoryLength(input), kMemoryInput);
  RequireNothingLeft();
}

void RunPictureInfo(const char* source, std::int32_t length, std::uint32_t flags) {
  PictureInfo info{};
  info.textHandle = kUnsetSlot;
  const std::int32_t result = GetPictureInfo(source, length, flags, &info);
  if (result == 0) {
    if (info.textHandle != 0) {
      RequireTextEndsInZeros(info.textHandle);
      platform::FreeMovable(info.textHandle);
    }
    return;
  }
  // The record started all zero but textHandle: a failure either clears it whole or sets only
  // textHandle to 0.
  const PictureInfo cleared{};
  if (std::memcmp(&info, &cleared, sizeof info) != 0) Fail("a failed GetPictureInfo left the record set");
}

namespace {

std::vector<std::uint8_t> TakeBlock(platform::BlockHandle block) {
  if (block == 0) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(platform::LockMovable(block));
  std::vector<std::uint8_t> copy(bytes, bytes + platform::MovableSize(block));
  platform::UnlockMovable(block);
  platform::FreeMovable(block);
  return copy;
}

}  // namespace

Answer DecodeForAnswer(DecodeEntry decode, const FuzzInput& input, const char* source, std::int32_t length,
                       std::uint32_t flags, const SettingsChange& change) {
  PluginSettings settings = TakeSettings();  // as the input's tail set them
  const PluginSettings tail = settings;
  change(settings);
  PublishSettings(settings);
  Answer answer;
  test::ProgressLog progress;
  progress.stopAt = input.stopAtProgress;
  {
    const test::RecordingProgress recording(progress);
    platform::BlockHandle info = 0, bits = 0;
    answer.result = decode(source, length, flags, &info, &bits, test::RecordProgress, 0);
    answer.info = TakeBlock(info);
    answer.bits = TakeBlock(bits);
  }
  answer.progress = std::move(progress.reports);
  PublishSettings(tail);
  return answer;
}

void RequireNothingLeft() {
  // The transforms the input's decodes cached are given up (the next input builds its own).
  colour::EmptyTransformCache();
  const auto heap = controls::OutstandingHeapBlocks(), movable = controls::OutstandingMovableBlocks(),
             locked = controls::LockedMovableBlocks(), files = controls::OpenFiles(),
             threads = controls::RunningThreads(), signals = controls::OpenWakeSignals();
  if (heap == 0 && movable == 0 && locked == 0 && files == 0 && threads == 0 && signals == 0) return;
  std::fprintf(stderr,
               "left behind: %llu heap blocks, %llu movable blocks (%llu locked), %llu files, %llu threads, "
               "%llu wake-up signals\n",
               static_cast<unsigned long long>(heap), static_cast<unsigned long long>(movable),
               static_cast<unsigned long long>(locked), static_cast<unsigned long long>(files),
               static_cast<unsigned long long>(threads), static_cast<unsigned long long>(signals));
  std::abort();
}

}  // namespace tavik::fuzz
