// What the DLL's entry routine (dll_entry.cpp) calls at process attach: the routine the module
// registered with SetAttachRoutine. Only platform/windows includes this file.
#pragma once

#include "platform/platform.h"

namespace tavik::platform {

void RunAttachRoutine(ModuleHandle instance);

}  // namespace tavik::platform
