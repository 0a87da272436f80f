// tavik.exe: loads Tavik.spi (Tavik.sph in the 64-bit build) with the system loader and looks up
// the six exports by their undecorated names. It finds and loads the plug-in with the ANSI API,
// as most viewers do.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "tavik_version.h"
#include "tools/plugin_api.h"

namespace tavik::tool {
namespace {

constexpr char kPluginFileName[] = TAVIK_PLUGIN_FILE_TEXT;
constexpr std::uint32_t kPathCapacity = 1024;

// The full path of the plug-in in the folder of this program, or false.
bool PluginBesideProgram(char (&path)[kPathCapacity]) {
  const DWORD length = GetModuleFileNameA(nullptr, path, kPathCapacity);
  if (length == 0 || length >= kPathCapacity - 1) return false;
  char* folderEnd = path + length;
  while (folderEnd > path && folderEnd[-1] != '\\' && folderEnd[-1] != '/') --folderEnd;
  const std::size_t folderLength = static_cast<std::size_t>(folderEnd - path);
  if (folderLength + sizeof kPluginFileName > kPathCapacity) return false;
  std::memcpy(folderEnd, kPluginFileName, sizeof kPluginFileName);
  return true;
}

bool ExpandPath(const char* given, char (&path)[kPathCapacity]) {
  const DWORD length = GetFullPathNameA(given, kPathCapacity, path, nullptr);
  return length > 0 && length < kPathCapacity;
}

template <typename Function>
bool Bind(platform::LibraryHandle library, const char* path, const char* name, Function* slot) {
  void* address = platform::FindExport(library, name);
  if (address == nullptr) {
    std::fprintf(stderr, "tavik: %s has no export %s\n", path, name);
    return false;
  }
  *slot = reinterpret_cast<Function>(address);
  return true;
}

}  // namespace

bool OpenPlugin(const char* libraryPath, PluginApi* api) {
  *api = PluginApi{};
  char path[kPathCapacity];
  const bool found = libraryPath == nullptr ? PluginBesideProgram(path) : ExpandPath(libraryPath, path);
  if (!found) {
    std::fprintf(stderr, "tavik: cannot form the path of the plug-in\n");
    return false;
  }
  api->library = LoadLibraryA(path);
  if (api->library == nullptr) {
    std::fprintf(stderr, "tavik: cannot load %s\n", path);
    return false;
  }
  const bool bound = Bind(api->library, path, "GetPluginInfo", &api->GetPluginInfo) &&
                     Bind(api->library, path, "IsSupported", &api->IsSupported) &&
                     Bind(api->library, path, "GetPictureInfo", &api->GetPictureInfo) &&
                     Bind(api->library, path, "GetPicture", &api->GetPicture) &&
                     Bind(api->library, path, "GetPreview", &api->GetPreview) &&
                     Bind(api->library, path, "ConfigurationDlg", &api->ConfigurationDlg);
  if (!bound) ClosePlugin(api);
  return bound;
}

void ClosePlugin(PluginApi* api) {
  if (api->library != nullptr) platform::FreeLibraryHandle(api->library);
  *api = PluginApi{};
}

bool RegistryOutlivesProcess() { return true; }

}  // namespace tavik::tool
