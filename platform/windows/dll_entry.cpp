// The DLL entry routine of Tavik.spi.
#include "platform/windows/win32_api.h"
#include "plugin/module.h"

// Process attach starts the module (heap, settings, instance handle); detach and the thread
// events need nothing, as no block or file outlives a call. Always reports success.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) tavik::StartModule(instance);
  return TRUE;
}
