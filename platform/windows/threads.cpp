// Threads: giving the processor away, and the routine the DLL's entry runs at process attach.
#include "platform/platform.h"
#include "platform/windows/win32_api.h"
#include "platform/windows/module_attach.h"

namespace tavik::platform {
namespace {

AttachRoutine gAttachRoutine = nullptr;  // set during static construction, before the entry runs

}  // namespace

void YieldThread() { SwitchToThread(); }

void SetAttachRoutine(AttachRoutine routine) { gAttachRoutine = routine; }

void RunAttachRoutine(ModuleHandle instance) {
  if (gAttachRoutine != nullptr) gAttachRoutine(instance);
}

}  // namespace tavik::platform
