#include <cstring>

#include "plugin/helpers.h"
#include "plugin/settings.h"

namespace tavik {

namespace {

// Both path buffers hold this many UTF-16 units; a path must leave room for its NUL and one
// character more, so that a truncated answer of the system (which fills the whole buffer) is
// never taken for a whole path.
constexpr std::uint32_t kPathBufferChars = 1003;
constexpr std::uint32_t kLongestPath = kPathBufferChars - 2;
constexpr std::size_t kLongestLibraryName = 1000;

constexpr bool UsablePathLength(std::uint32_t length) { return length >= 1 && length <= kLongestPath; }

// The full path of `libraryName` in the directory of the plug-in's own file, in `path`; false
// when it cannot be formed within the buffer. The paths are UTF-16, so a folder named outside
// the ANSI code page works.
bool PathNextToModule(const char* libraryName, platform::ModuleHandle module,
                      char16_t (&path)[kPathBufferChars]) {
  char16_t moduleFile[kPathBufferChars];
  if (!UsablePathLength(platform::ModuleFileName(module, moduleFile, kPathBufferChars))) return false;

  char16_t* fileNamePart = nullptr;
  const std::uint32_t fullLength =
      platform::FullPathName(moduleFile, path, kPathBufferChars, &fileNamePart);
  if (!UsablePathLength(fullLength) || fileNamePart == nullptr) return false;

  const std::size_t directoryChars = static_cast<std::size_t>(fileNamePart - path);
  if (directoryChars + std::strlen(libraryName) + 1 > kPathBufferChars) return false;
  CopyString(fileNamePart, libraryName);
  return true;
}

}  // namespace

platform::LibraryHandle LoadDialogLibrary(const char* libraryName, platform::ModuleHandle module) {
  char16_t path[kPathBufferChars];
  if (module != nullptr && std::strlen(libraryName) <= kLongestLibraryName &&
      PathNextToModule(libraryName, module, path)) {
    if (platform::LibraryHandle library = platform::LoadLibraryFromPath(path)) return library;
  }
  // Never by the plain search order: it includes the current directory, which is often the
  // folder of a downloaded picture, where anyone could have left a library of this name.
  return platform::LoadLibraryFromSafePlaces(libraryName);
}

}  // namespace tavik
