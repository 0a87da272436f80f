// Reading the display's profile, the same on every backend over the layer's own files; only
// where the profile lies is the system's (DisplayProfilePath).
#include "platform/platform.h"

namespace tavik::platform {
namespace {

// Windows paths reach 32767 units with the long-path prefix.
constexpr std::uint32_t kLongestPath = 32768;

}  // namespace

bool ReadDisplayProfile(std::uint8_t** bytes, std::uint32_t* size) {
  *bytes = nullptr;
  *size = 0;
  auto* path = static_cast<char16_t*>(AllocateHeap(kLongestPath * sizeof(char16_t), false));
  if (path == nullptr) return false;
  FileHandle file = kInvalidFile;
  if (DisplayProfilePath(path, kLongestPath) != 0) file = OpenFileForReadingWide(path);
  ReleaseHeap(path);
  if (file == kInvalidFile) return false;

  const std::uint64_t length = BytesLeftInFile(file);
  std::uint8_t* block = nullptr;
  bool read = false;
  if (length >= kSmallestDisplayProfileBytes && length <= kLargestDisplayProfileBytes) {
    const auto count = static_cast<std::uint32_t>(length);
    block = static_cast<std::uint8_t*>(AllocateHeap(count, false));
    std::uint32_t delivered = 0;
    read = block != nullptr && ReadFromFile(file, block, count, &delivered) && delivered == count;
    if (read) {
      *bytes = block;
      *size = count;
    } else {
      ReleaseHeap(block);
    }
  }
  CloseFile(file);
  return read;
}

}  // namespace tavik::platform
