// Library loading of the native backend over dlopen. There is no plug-in module here: the
// module file name is the running executable, or what a test set (UTF-8, as the file system
// names it; the UTF-16 paths of the interface are converted on the way in and out).
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/posix/backend_checks.h"
#include "platform/posix/test_controls.h"
#include "platform/posix/utf16.h"

namespace tavik::platform {
namespace {

constexpr int kLoadMode = RTLD_NOW | RTLD_LOCAL;

struct LibraryState {
  std::mutex mutex;
  std::optional<std::string> moduleFileName;  // empty optional: the running executable
  std::map<void*, std::uint64_t> loads;       // dlopen handle -> loads not yet freed
};

LibraryState& State() {
  static LibraryState state;
  return state;
}

std::string ExecutablePath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) == sizeof path) return {};
  return std::string(path, static_cast<std::size_t>(length));
}

std::string CurrentModuleFileName() {
  LibraryState& state = State();
  const std::lock_guard lock(state.mutex);
  return state.moduleFileName ? *state.moduleFileName : ExecutablePath();
}

std::string CurrentDirectory() {
  char path[PATH_MAX];
  return getcwd(path, sizeof path) != nullptr ? std::string(path) : std::string();
}

LibraryHandle Open(const char* file) {
  void* library = dlopen(file, kLoadMode);
  if (library != nullptr) {
    LibraryState& state = State();
    const std::lock_guard lock(state.mutex);
    ++state.loads[library];
  }
  return library;
}

}  // namespace

std::uint32_t ModuleFileName(ModuleHandle, char16_t* buffer, std::uint32_t capacity) {
  std::u16string name;
  if (!posix::Utf8ToUtf16(CurrentModuleFileName(), name) || name.empty() || buffer == nullptr ||
      capacity == 0) {
    return 0;
  }
  // Like GetModuleFileNameW: a name that does not fit is cut to capacity - 1 units and the
  // result is `capacity`, which a caller recognises as "too long".
  const std::size_t copied = std::min<std::size_t>(name.size(), capacity - 1);
  std::copy_n(name.data(), copied, buffer);
  buffer[copied] = u'\0';
  return name.size() < capacity ? static_cast<std::uint32_t>(name.size()) : capacity;
}

std::uint32_t FullPathName(const char16_t* path, char16_t* buffer, std::uint32_t capacity,
                           char16_t** fileNamePart) {
  if (fileNamePart != nullptr) *fileNamePart = nullptr;
  if (path == nullptr || *path == u'\0') return 0;
  std::u16string full = path;
  if (full.front() != u'/') {
    std::u16string directory;
    if (!posix::Utf8ToUtf16(CurrentDirectory(), directory) || directory.empty()) return 0;
    full = directory + (directory.back() == u'/' ? u"" : u"/") + full;
  }
  if (full.size() >= UINT32_MAX) return 0;
  const auto length = static_cast<std::uint32_t>(full.size());
  if (buffer == nullptr || length >= capacity) return length + 1;  // the size needed, NUL included
  std::copy_n(full.c_str(), length + 1, buffer);
  const std::size_t nameStart = full.rfind(u'/') + 1;
  if (fileNamePart != nullptr && nameStart < full.size()) *fileNamePart = buffer + nameStart;
  return length;
}

LibraryHandle LoadLibraryFromPath(const char16_t* fullPath) {
  std::string utf8;
  return fullPath == nullptr || !posix::Utf16ToUtf8(fullPath, utf8) ? nullptr : Open(utf8.c_str());
}

LibraryHandle LoadLibraryFromSafePlaces(const char* name) {
  // A bare name makes dlopen search only the system's library path; a name with a slash
  // would be opened as a path, relative to the current directory.
  if (name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr) return nullptr;
  return Open(name);
}

void* FindExport(LibraryHandle library, const char* name) {
  return library == nullptr || name == nullptr ? nullptr : dlsym(library, name);
}

void FreeLibraryHandle(LibraryHandle library) {
  if (library == nullptr) return;
  {
    LibraryState& state = State();
    const std::lock_guard lock(state.mutex);
    const auto found = state.loads.find(library);
    if (found == state.loads.end()) {
      posix::ReportMisuse("FreeLibraryHandle: library not loaded",
                          reinterpret_cast<std::uintptr_t>(library));
    }
    if (--found->second == 0) state.loads.erase(found);
  }
  dlclose(library);
}

namespace testing {

std::uint64_t LoadedLibraries() {
  LibraryState& state = State();
  const std::lock_guard lock(state.mutex);
  std::uint64_t loads = 0;
  for (const auto& entry : state.loads) loads += entry.second;
  return loads;
}

void SetModuleFileName(const std::string& path) {
  LibraryState& state = State();
  const std::lock_guard lock(state.mutex);
  state.moduleFileName = path;
}

}  // namespace testing
}  // namespace tavik::platform
