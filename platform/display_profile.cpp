// Reading the display's profile, the same on every backend over the layer's own files; only
// where the profile lies is the system's (DisplayProfilePath).
#include "platform/platform.h"

namespace tavik::platform {
namespace {

// Windows paths reach 32767 units with the long-path prefix.
constexpr std::uint32_t kLongestPath = 32768;

}  // namespace

DisplayProfileRead ReadDisplayProfile(std::uint8_t** bytes, std::uint32_t* size) {
  *bytes = nullptr;
  *size = 0;
  auto* path = static_cast<char16_t*>(AllocateHeap(kLongestPath * sizeof(char16_t), false));
  if (path == nullptr) return DisplayProfileRead::kNoMemory;
  FileHandle file = kInvalidFile;
  if (DisplayProfilePath(path, kLongestPath) != 0) file = OpenFileForReadingWide(path);
  ReleaseHeap(path);
  if (file == kInvalidFile) return DisplayProfileRead::kNone;

  const std::uint64_t length = BytesLeftInFile(file);
  DisplayProfileRead result = DisplayProfileRead::kNone;
  if (length >= kSmallestDisplayProfileBytes && length <= kLargestDisplayProfileBytes) {
    const auto count = static_cast<std::uint32_t>(length);
    auto* block = static_cast<std::uint8_t*>(AllocateHeap(count, false));
    std::uint32_t delivered = 0;
    if (block == nullptr) {
      result = DisplayProfileRead::kNoMemory;
    } else if (ReadFromFile(file, block, count, &delivered) && delivered == count) {
      *bytes = block;
      *size = count;
      result = DisplayProfileRead::kRead;
    } else {
      ReleaseHeap(block);
    }
  }
  CloseFile(file);
  return result;
}

}  // namespace tavik::platform
