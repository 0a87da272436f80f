// Fuzz target: every entry point over one input. The last four bytes choose the settings, so
// the fuzzer explores CRC checking, every routine family, every preview reduction and every
// information bit along with the picture; the rest is the PNG file.
//
// After each input nothing may be left allocated or open: a leak aborts like a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "platform/posix/test_controls.h"
#include "plugin/exports.h"
#include "plugin/module.h"
#include "plugin/settings.h"

namespace {

using tavik::platform::BlockHandle;

struct FuzzSettings {
  tavik::PluginSettings settings;
  bool viaFile;
};

// Settings from the last four bytes: CrcCheck, UseMmx, PreviewFlag, PreviewScale, GetText and
// the input kind.
FuzzSettings TakeSettings(const std::uint8_t* tail) {
  FuzzSettings chosen{tavik::kDefaultSettings, false};
  chosen.settings.CrcCheck = tail[0] & 3;
  chosen.settings.UseMmx = (tail[0] >> 2) & 3;
  chosen.settings.PreviewFlag = (tail[0] >> 4) & 7;
  chosen.viaFile = (tail[0] & 0x80) != 0;
  chosen.settings.PreviewScale = std::uint32_t{tail[1]} * 4;
  chosen.settings.GetText = tail[2] & 0x1F;
  return chosen;
}

void ReleaseBlocks(BlockHandle info, BlockHandle bits) {
  if (info != 0) tavik::platform::FreeMovable(info);
  if (bits != 0) tavik::platform::FreeMovable(bits);
}

// Writes the input to a file once per input, for the file-handle and file-name forms.
const char* WriteInputFile(const std::uint8_t* data, std::size_t size) {
  static char path[64];
  std::snprintf(path, sizeof path, "/tmp/tavik-fuzz-%d.png", static_cast<int>(getpid()));
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return nullptr;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  return path;
}

void RunEntryPoints(const std::uint8_t* data, std::size_t size, bool viaFile) {
  const auto* image = reinterpret_cast<const char*>(data);
  const auto length = static_cast<std::int32_t>(size);
  const char* path = viaFile ? WriteInputFile(data, size) : nullptr;
  const char* source = viaFile ? path : image;
  const std::uint32_t flags = viaFile ? 0 : 1;
  const std::int32_t lengthArgument = viaFile ? 0 : length;
  if (viaFile && path == nullptr) return;

  if (size >= 33) IsSupported(nullptr, reinterpret_cast<std::uintptr_t>(data));

  tavik::PictureInfo info{};
  if (GetPictureInfo(source, lengthArgument, flags, &info) == 0 && info.textHandle != 0) {
    tavik::platform::FreeMovable(info.textHandle);
  }
  for (const auto decode : {GetPicture, GetPreview}) {
    BlockHandle infoBlock = 0;
    BlockHandle bitsBlock = 0;
    if (decode(source, lengthArgument, flags, &infoBlock, &bitsBlock, nullptr, 0) == 0) {
      ReleaseBlocks(infoBlock, bitsBlock);
    } else if (infoBlock != 0 || bitsBlock != 0) {
      std::fprintf(stderr, "a failed decode handed out blocks\n");
      std::abort();
    }
  }
  if (path != nullptr) std::remove(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = (tavik::StartModule(nullptr), true);
  (void)started;
  if (size < 4) return 0;
  const FuzzSettings chosen = TakeSettings(data + size - 4);
  tavik::gSettings = chosen.settings;
  RunEntryPoints(data, size - 4, chosen.viaFile);

  namespace t = tavik::platform::testing;
  if (t::OutstandingHeapBlocks() != 0 || t::OutstandingMovableBlocks() != 0 || t::OpenFiles() != 0) {
    std::fprintf(stderr, "left behind: %llu heap blocks, %llu movable blocks, %llu files\n",
                 static_cast<unsigned long long>(t::OutstandingHeapBlocks()),
                 static_cast<unsigned long long>(t::OutstandingMovableBlocks()),
                 static_cast<unsigned long long>(t::OpenFiles()));
    std::abort();
  }
  return 0;
}
