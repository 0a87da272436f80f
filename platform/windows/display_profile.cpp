// The display's profile: GetICMProfileW on a device context of the screen. GDI32 is loaded here,
// from the system folder by its full path, and freed again: the plug-in keeps importing only
// KERNEL32, ADVAPI32 and MSVCRT, and a host that never asks never loads it.
#include "platform/platform.h"
#include "platform/windows/win32_api.h"

namespace tavik::platform {
namespace {

using CreateDcW = HDC(WINAPI*)(LPCWSTR, LPCWSTR, LPCWSTR, const DEVMODEW*);
using DeleteDc = BOOL(WINAPI*)(HDC);
using GetIcmProfileW = BOOL(WINAPI*)(HDC, LPDWORD, LPWSTR);

// GDI32 from the system folder, never from the host's folders; null when it cannot be loaded.
HMODULE LoadGdi() {
  static const wchar_t kName[] = L"\\gdi32.dll";
  wchar_t path[MAX_PATH + sizeof kName / sizeof kName[0]];
  const UINT length = GetSystemDirectoryW(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  for (std::size_t i = 0; i < sizeof kName / sizeof kName[0]; ++i) path[length + i] = kName[i];
  return LoadLibraryW(path);
}

template <class Function>
Function ExportOf(HMODULE library, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

}  // namespace

std::uint32_t DisplayProfilePath(char16_t* buffer, std::uint32_t capacity) {
  HMODULE gdi = LoadGdi();
  if (gdi == nullptr) return 0;
  const auto createDc = ExportOf<CreateDcW>(gdi, "CreateDCW");
  const auto deleteDc = ExportOf<DeleteDc>(gdi, "DeleteDC");
  const auto getIcmProfile = ExportOf<GetIcmProfileW>(gdi, "GetICMProfileW");
  std::uint32_t length = 0;
  if (createDc != nullptr && deleteDc != nullptr && getIcmProfile != nullptr && capacity > 1) {
    // The screen as a whole: the primary display's device context.
    HDC screen = createDc(L"DISPLAY", nullptr, nullptr, nullptr);
    if (screen != nullptr) {
      DWORD units = capacity;
      if (getIcmProfile(screen, &units, Wide(buffer))) {
        buffer[capacity - 1] = u'\0';
        while (length < capacity - 1 && buffer[length] != u'\0') ++length;
      }
      deleteDc(screen);
    }
  }
  FreeLibrary(gdi);
  return length;
}

}  // namespace tavik::platform
