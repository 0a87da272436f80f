// Movable blocks for the host: moveable local memory. A BlockHandle is the HLOCAL itself.
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/windows/win32_api.h"

namespace tavik::platform {
namespace {

static_assert(sizeof(HLOCAL) == sizeof(BlockHandle), "the host passes HLOCALs as 32-bit values");

// Widened through uintptr_t first, so that the integer has a pointer's size before the cast.
HLOCAL AsLocal(BlockHandle block) { return reinterpret_cast<HLOCAL>(std::uintptr_t{block}); }

}  // namespace

// The result is a handle, not an address: LockMovable gives the pointer to the bytes. It is 0 when
// the allocation fails.
BlockHandle AllocateMovable(std::size_t bytes, bool zeroed) {
  const HLOCAL block = LocalAlloc(LMEM_MOVEABLE | (zeroed ? LMEM_ZEROINIT : 0), bytes);
  return static_cast<BlockHandle>(reinterpret_cast<std::uintptr_t>(block));
}

void* LockMovable(BlockHandle block) { return LocalLock(AsLocal(block)); }

void UnlockMovable(BlockHandle block) {
  if (block != 0) LocalUnlock(AsLocal(block));
}

void FreeMovable(BlockHandle block) {
  if (block != 0) LocalFree(AsLocal(block));
}

std::size_t MovableSize(BlockHandle block) {
  // LocalSize may report more than was asked for, so this is not the exact requested length.
  return block == 0 ? 0 : LocalSize(AsLocal(block));
}

}  // namespace tavik::platform
