// Library loading. A library named without a path is looked for only where
// LOAD_LIBRARY_SEARCH_DEFAULT_DIRS searches (the application's directory, System32 and the
// directories added with AddDllDirectory), never in the current directory.
#include <cstring>

#include "platform/platform.h"
#include "platform/windows/win32_api.h"

namespace tavik::platform {
namespace {

// The LOAD_LIBRARY_SEARCH_* flags exist exactly where kernel32 exports AddDllDirectory
// (Windows 8, or Windows 7 and Vista with update KB2533623). Elsewhere LoadLibraryExA would
// refuse the flag, or an older system ignore it and search the current directory.
bool SystemCanRestrictSearch() {
  const HMODULE kernel = GetModuleHandleA("kernel32.dll");
  return kernel != nullptr && GetProcAddress(kernel, "AddDllDirectory") != nullptr;
}

bool IsBareName(const char* name) {
  return *name != '\0' && std::strpbrk(name, "\\/:") == nullptr;
}

}  // namespace

std::uint32_t ModuleFileName(ModuleHandle module, char16_t* buffer, std::uint32_t capacity) {
  if (buffer == nullptr || capacity == 0) return 0;
  const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(module), Wide(buffer), capacity);
  // Windows XP (and Wine) leave a cut name without its NUL; the result is then `capacity`.
  buffer[capacity - 1] = u'\0';
  return length;
}

std::uint32_t FullPathName(const char16_t* path, char16_t* buffer, std::uint32_t capacity,
                           char16_t** fileNamePart) {
  wchar_t* part = nullptr;
  const DWORD length = GetFullPathNameW(Wide(path), capacity, Wide(buffer), &part);
  if (fileNamePart != nullptr) *fileNamePart = reinterpret_cast<char16_t*>(part);
  return length;
}

LibraryHandle LoadLibraryFromPath(const char16_t* fullPath) { return LoadLibraryW(Wide(fullPath)); }

LibraryHandle LoadLibraryFromSafePlaces(const char* name) {
  if (name == nullptr || !IsBareName(name) || !SystemCanRestrictSearch()) return nullptr;
  return LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

void* FindExport(LibraryHandle library, const char* name) {
  if (library == nullptr) return nullptr;
  // FARPROC to void*: Win32 code and data pointers have the same size and representation.
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void FreeLibraryHandle(LibraryHandle library) {
  if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace tavik::platform
