// The plug-in's six exports as the tool reaches them. The native tool has the decoder core
// linked in; tavik.exe loads Tavik.spi at run time and looks the exports up by name, exactly as
// an image viewer does.
#pragma once

#include "platform/platform.h"
#include "plugin/exports.h"

namespace tavik::tool {

struct PluginApi {
  decltype(&::GetPluginInfo) GetPluginInfo;
  decltype(&::IsSupported) IsSupported;
  decltype(&::GetPictureInfo) GetPictureInfo;
  decltype(&::GetPicture) GetPicture;
  decltype(&::GetPreview) GetPreview;
  decltype(&::ConfigurationDlg) ConfigurationDlg;
  platform::LibraryHandle library;  // null for the linked core
};

// Starts the plug-in and fills `api`. `libraryPath` names the plug-in file for tavik.exe (null:
// Tavik.spi beside the program); the native tool refuses any path. The registry settings must be
// stored before this call: the plug-in reads them as it starts. False, with a message on
// stderr, when the plug-in cannot be started or lacks an export.
bool OpenPlugin(const char* libraryPath, PluginApi* api);
// Unloads a library that OpenPlugin loaded.
void ClosePlugin(PluginApi* api);
// Whether values written to the registry outlast this process: true for tavik.exe, which writes
// the user's registry; false for the native tool, whose registry is the platform layer's
// in-memory one.
bool RegistryOutlivesProcess();

}  // namespace tavik::tool
