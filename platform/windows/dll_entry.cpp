// The DLL entry routine of Tavik.spi.
#include "platform/windows/module_attach.h"
#include "platform/windows/win32_api.h"

// Process attach starts the module (heap, settings, instance handle) through the routine it
// registered; detach and the thread events need nothing, as no block or file outlives a call.
// Always reports success.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) tavik::platform::RunAttachRoutine(instance);
  return TRUE;
}
