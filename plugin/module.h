// Module start-up and unloading, and the module-wide values: instance handle, heap, settings.
#pragma once

#include "platform/platform.h"

namespace tavik {

// The module instance handle kept at process attach (null in the native build unless a test
// sets one).
extern platform::ModuleHandle gModuleInstance;

// Process attach: the first time only, set up the module heap (for zlib and libdeflate too) and
// ResetSettings; then keep the instance handle. The Windows entry
// routine and the native hosts call it.
void StartModule(platform::ModuleHandle instance);

// The host unloads the library: the cached colour transforms, the one thing the module keeps
// between calls, are given back to the heap (those a decode still holds stay with it).
void StopModule();

}  // namespace tavik
