// The native tool: the exports are the core's own functions.
#include <cstdio>

#include "plugin/module.h"
#include "tools/plugin_api.h"

namespace tavik::tool {

bool OpenPlugin(const char* libraryPath, PluginApi* api) {
  // Refused before the module starts, so a rejected path leaves `api` as the caller passed it.
  if (libraryPath != nullptr) {
    std::fprintf(stderr, "tavik: --plugin is for tavik.exe; this tavik has the plug-in built in\n");
    return false;
  }
  StartModule(nullptr);
  *api = PluginApi{&::GetPluginInfo, &::IsSupported, &::GetPictureInfo, &::GetPicture,
                   &::GetPreview,    &::ConfigurationDlg, nullptr};
  return true;
}

// No library to free here: the table is cleared, and its function pointers are null from then on.
void ClosePlugin(PluginApi* api) { *api = PluginApi{}; }

bool RegistryOutlivesProcess() { return false; }

}  // namespace tavik::tool
