// Library loading of the native backend over dlopen. There is no plug-in module here: the
// module file name is the running executable, or what a test set.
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

std::uint32_t ModuleFileName(ModuleHandle, char* buffer, std::uint32_t capacity) {
  const std::string name = CurrentModuleFileName();
  if (name.empty() || buffer == nullptr || capacity == 0) return 0;
  // Like GetModuleFileNameA: a name that does not fit is cut to capacity - 1 characters and
  // the result is `capacity`, which a caller recognises as "too long".
  const std::size_t copied = std::min<std::size_t>(name.size(), capacity - 1);
  std::memcpy(buffer, name.data(), copied);
  buffer[copied] = '\0';
  return name.size() < capacity ? static_cast<std::uint32_t>(name.size()) : capacity;
}

std::uint32_t FullPathName(const char* path, char* buffer, std::uint32_t capacity,
                           char** fileNamePart) {
  if (fileNamePart != nullptr) *fileNamePart = nullptr;
  if (path == nullptr || *path == '\0') return 0;
  std::string full = path;
  if (full.front() != '/') {
    const std::string directory = CurrentDirectory();
    if (directory.empty()) return 0;
    full = directory + (directory.back() == '/' ? "" : "/") + full;
  }
  if (full.size() >= UINT32_MAX) return 0;
  const auto length = static_cast<std::uint32_t>(full.size());
  if (buffer == nullptr || length >= capacity) return length + 1;  // the size needed, NUL included
  std::memcpy(buffer, full.c_str(), length + 1);
  const std::size_t nameStart = full.rfind('/') + 1;
  if (fileNamePart != nullptr && nameStart < full.size()) *fileNamePart = buffer + nameStart;
  return length;
}

LibraryHandle LoadLibraryFromPath(const char* fullPath) {
  return fullPath == nullptr ? nullptr : Open(fullPath);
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
