// What the Wine test hosts share: the real plug-in loaded as a viewer loads it (LoadLibraryA,
// exports looked up by name), the plug-in's registry key, files in the Windows temporary folder,
// memory that ends at an inaccessible page, and the progress callback the tests' programs share
// (tests/support/progress_recorder.h).
//
// These hosts stand where a viewer stands, so they use the Win32 API directly rather than the
// plug-in's own platform layer: a fault there must not be hidden by the same code on both sides.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/exports.h"
#include "tests/support/progress_recorder.h"
#include "tests/wine/check.h"

namespace tavik::wine_test {

using test::ProgressLog;
using test::ProgressReport;
using test::RecordingProgress;
using test::RecordProgress;

// The key and value names as a viewer's user finds them in the registry.
inline constexpr char kSettingsKey[] = "Software\\Quenmora\\Susie\\Plug-in\\Tavik";

class LoadedPlugin {
 public:
  // Loads the plug-in under test (or the copy at `path`); a missing library or export fails the
  // current case.
  explicit LoadedPlugin(const char* path = PluginPath()) { Start(LoadLibraryA(path), path); }
  // The copy at a UTF-16 path, loaded with LoadLibraryW.
  explicit LoadedPlugin(const wchar_t* path) { Start(LoadLibraryW(path), "a UTF-16 path"); }
  ~LoadedPlugin() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  bool ok() const { return ok_; }
  HMODULE module() const { return module_; }

  decltype(&::GetPluginInfo) GetPluginInfo = nullptr;
  decltype(&::IsSupported) IsSupported = nullptr;
  decltype(&::GetPictureInfo) GetPictureInfo = nullptr;
  decltype(&::GetPicture) GetPicture = nullptr;
  decltype(&::GetPreview) GetPreview = nullptr;
  decltype(&::ConfigurationDlg) ConfigurationDlg = nullptr;
  decltype(&::GetPluginInfoW) GetPluginInfoW = nullptr;
  decltype(&::IsSupportedW) IsSupportedW = nullptr;
  decltype(&::GetPictureInfoW) GetPictureInfoW = nullptr;
  decltype(&::GetPictureW) GetPictureW = nullptr;
  decltype(&::GetPreviewW) GetPreviewW = nullptr;

 private:
  void Start(HMODULE module, const char* what) {
    module_ = module;
    if (module_ == nullptr) {
      Fail(__FILE__, __LINE__, "loading the plug-in from %s failed, error %lu", what, GetLastError());
      return;
    }
    ok_ = Bind("GetPluginInfo", &GetPluginInfo) && Bind("IsSupported", &IsSupported) &&
          Bind("GetPictureInfo", &GetPictureInfo) && Bind("GetPicture", &GetPicture) &&
          Bind("GetPreview", &GetPreview) && Bind("ConfigurationDlg", &ConfigurationDlg) &&
          Bind("GetPluginInfoW", &GetPluginInfoW) && Bind("IsSupportedW", &IsSupportedW) &&
          Bind("GetPictureInfoW", &GetPictureInfoW) && Bind("GetPictureW", &GetPictureW) &&
          Bind("GetPreviewW", &GetPreviewW);
  }

  template <typename Function>
  bool Bind(const char* name, Function* slot) {
    const FARPROC address = GetProcAddress(module_, name);
    if (address == nullptr) {
      Fail(__FILE__, __LINE__, "the plug-in has no export %s", name);
      return false;
    }
    *slot = reinterpret_cast<Function>(reinterpret_cast<void*>(address));
    return true;
  }

  HMODULE module_ = nullptr;
  bool ok_ = false;
};

// ---- The settings key ------------------------------------------------------------------------
inline void DeleteSettingsKey() { RegDeleteKeyA(HKEY_CURRENT_USER, kSettingsKey); }

inline bool SettingsKeyExists() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Stores a value of any type and size, as a user or another program might.
inline void StoreSettingsValue(const char* name, DWORD type, const void* data, DWORD size) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    Fail(__FILE__, __LINE__, "cannot create the settings key");
    return;
  }
  if (RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size) != ERROR_SUCCESS) {
    Fail(__FILE__, __LINE__, "cannot store the value %s", name);
  }
  RegCloseKey(key);
}

inline void StoreSettingsDword(const char* name, DWORD value) {
  StoreSettingsValue(name, REG_DWORD, &value, sizeof value);
}

// True and the value when `name` is a REG_DWORD of 4 bytes.
inline bool ReadSettingsDword(const char* name, DWORD* value) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = sizeof *value;
  const LONG status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof *value;
}

// ---- Files -----------------------------------------------------------------------------------
// Writes all of `bytes` to `file` (just created; INVALID_HANDLE_VALUE fails) and closes it.
inline bool WriteAndClose(HANDLE file, const std::vector<std::uint8_t>& bytes) {
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(file);
  return ok;
}

// The path of `name` in the Windows temporary folder.
inline std::string TempPath(const char* name) {
  char folder[MAX_PATH];
  const DWORD length = GetTempPathA(MAX_PATH, folder);
  return std::string(folder, length) + name;
}

// A file in the Windows temporary folder holding the given bytes, after `offset` bytes that read
// as zeros (sparse where the file system allows); deleted with the object.
class TempFile {
 public:
  TempFile(const char* name, const std::vector<std::uint8_t>& bytes, std::int64_t offset = 0)
      : path_(TempPath(name)) {
    const HANDLE file =
        CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    const bool placed =
        offset == 0 || (file != INVALID_HANDLE_VALUE && SetFilePointerEx(file, distance, nullptr, FILE_BEGIN));
    if (!WriteAndClose(file, bytes) || !placed) Fail(__FILE__, __LINE__, "cannot write %s", path_.c_str());
  }
  ~TempFile() { DeleteFileA(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// Open handles of the process, to show that a call closed the file it opened.
inline DWORD OpenHandleCount() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
}

// ---- Memory ending at an inaccessible page ----------------------------------------------------
// A copy of `bytes` whose last byte is the last one before a page without access, so that a
// read past the end faults at once.
class GuardedCopy {
 public:
  explicit GuardedCopy(const std::vector<std::uint8_t>& bytes) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const SIZE_T page = system.dwPageSize;
    const SIZE_T dataPages = (bytes.size() + page - 1) / page;
    base_ = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, (dataPages + 1) * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD previous;
    if (base_ == nullptr || !VirtualProtect(base_ + dataPages * page, page, PAGE_NOACCESS, &previous)) {
      Fail(__FILE__, __LINE__, "cannot set up guarded memory");
      return;
    }
    data_ = base_ + dataPages * page - bytes.size();
    std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~GuardedCopy() {
    if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
  }
  GuardedCopy(const GuardedCopy&) = delete;
  GuardedCopy& operator=(const GuardedCopy&) = delete;

  const std::uint8_t* data() const { return data_; }
  const char* source() const { return reinterpret_cast<const char*>(data_); }

 private:
  std::uint8_t* base_ = nullptr;
  std::uint8_t* data_ = nullptr;
};

}  // namespace tavik::wine_test
