// What the DLL's entry routine (dll_entry.cpp) calls at process attach and when the library is
// unloaded: the routines the module registered with SetAttachRoutine and SetDetachRoutine. Only
// platform/windows includes this file.
#pragma once

#include "platform/platform.h"

namespace tavik::platform {

void RunAttachRoutine(ModuleHandle instance);
void RunDetachRoutine();

}  // namespace tavik::platform
