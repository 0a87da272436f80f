// The DLL entry routine of Tavik.spi.
#include "platform/windows/module_attach.h"
#include "platform/windows/win32_api.h"

// Process attach starts the module (heap, settings, instance handle) through the routine it
// registered; the host's unloading of the library (FreeLibrary: no `reserved`) lets it give back
// what it keeps between calls (the cached colour transforms), while at the process's end
// (`reserved` set) the system takes everything back. The thread events need nothing. Always
// reports success.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) tavik::platform::RunAttachRoutine(instance);
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) tavik::platform::RunDetachRoutine();
  return TRUE;
}
