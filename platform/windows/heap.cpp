// The module heap: the process heap, which serialises its own callers.
#include "platform/platform.h"
#include "platform/windows/win32_api.h"

namespace tavik::platform {
namespace {

HANDLE gModuleHeap = nullptr;  // set once at start-up, read-only after that

}  // namespace

void SetUpModuleHeap() { gModuleHeap = GetProcessHeap(); }

void* AllocateHeap(std::size_t bytes, bool zeroed) {
  return HeapAlloc(gModuleHeap, zeroed ? HEAP_ZERO_MEMORY : 0, bytes);
}

void ReleaseHeap(void* block) {
  if (block != nullptr) HeapFree(gModuleHeap, 0, block);
}

}  // namespace tavik::platform
