// Movable blocks of the native backend. A handle is a key into a table, never the block's
// address, so code that uses a handle as a pointer fails at once; a handle is not given out
// twice, so a stale handle finds nothing. Blocks are exact-size C heap allocations.
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "platform/platform.h"
#include "platform/posix/backend_checks.h"
#include "platform/posix/test_controls.h"

namespace tavik::platform {
namespace {

// Far below any address the C heap hands out. Where handles are 64 bits wide they start above
// 2^32, so that a handle cut to 32 bits on its way finds nothing.
constexpr auto kFirstHandle =
    static_cast<BlockHandle>(sizeof(BlockHandle) > 4 ? std::uint64_t{1} << 32 | 0x100 : 0x100);

struct MovableBlock {
  std::uint8_t* bytes;
  std::size_t size;
  std::uint32_t locks;
};

struct MovableTable {
  std::mutex mutex;
  std::unordered_map<BlockHandle, MovableBlock> blocks;
  BlockHandle nextHandle = kFirstHandle;

  // Handles count up from kFirstHandle. Only after the handle range is used up do they start
  // again, skipping the ones still in use.
  BlockHandle TakeHandle() {
    for (;;) {
      const BlockHandle handle = nextHandle;
      nextHandle = nextHandle == UINTPTR_MAX ? kFirstHandle : nextHandle + 1;
      if (!blocks.contains(handle)) return handle;
    }
  }
};

// Built on first use, so that code running before main can already allocate.
MovableTable& Table() {
  static MovableTable table;
  return table;
}

}  // namespace

BlockHandle AllocateMovable(std::size_t bytes, bool zeroed) {
  const bool admitted = posix::AdmitRequest(bytes);
  if (posix::CountCallAndCheckFailure(testing::Operation::kMovableAllocate) || !admitted) return 0;
  auto* memory = static_cast<std::uint8_t*>(zeroed ? std::calloc(1, bytes) : std::malloc(bytes));
  if (memory == nullptr) return 0;
  if (!zeroed) posix::FillNewBlock(memory, bytes);

  MovableTable& table = Table();
  const std::lock_guard lock(table.mutex);
  const BlockHandle handle = table.TakeHandle();
  table.blocks.emplace(handle, MovableBlock{memory, bytes, 0});
  return handle;
}

void* LockMovable(BlockHandle block) {
  if (posix::CountCallAndCheckFailure(testing::Operation::kMovableLock)) return nullptr;
  MovableTable& table = Table();
  const std::lock_guard lock(table.mutex);
  const auto found = table.blocks.find(block);
  // A block of 0 bytes cannot be locked, as LocalLock refuses a moveable block of size 0.
  if (found == table.blocks.end() || found->second.size == 0) return nullptr;
  ++found->second.locks;
  return found->second.bytes;
}

void UnlockMovable(BlockHandle block) {
  if (block == 0) return;
  MovableTable& table = Table();
  const std::lock_guard lock(table.mutex);
  const auto found = table.blocks.find(block);
  if (found == table.blocks.end()) posix::ReportMisuse("UnlockMovable: no such block", block);
  if (found->second.locks == 0) posix::ReportMisuse("UnlockMovable: block not locked", block);
  --found->second.locks;
}

void FreeMovable(BlockHandle block) {
  if (block == 0) return;
  std::uint8_t* memory = nullptr;
  {
    MovableTable& table = Table();
    const std::lock_guard lock(table.mutex);
    const auto found = table.blocks.find(block);
    if (found == table.blocks.end()) {
      posix::ReportMisuse("FreeMovable: no such block (freed twice?)", block);
    }
    if (found->second.locks != 0) posix::ReportMisuse("FreeMovable: block still locked", block);
    memory = found->second.bytes;
    table.blocks.erase(found);
  }
  std::free(memory);
}

std::size_t MovableSize(BlockHandle block) {
  MovableTable& table = Table();
  const std::lock_guard lock(table.mutex);
  const auto found = table.blocks.find(block);
  return found == table.blocks.end() ? 0 : found->second.size;
}

namespace testing {

std::uint64_t OutstandingMovableBlocks() {
  MovableTable& table = Table();
  const std::lock_guard lock(table.mutex);
  return table.blocks.size();
}

std::uint64_t LockedMovableBlocks() {
  MovableTable& table = Table();
  const std::lock_guard lock(table.mutex);
  std::uint64_t locked = 0;
  for (const auto& entry : table.blocks) locked += entry.second.locks != 0 ? 1 : 0;
  return locked;
}

}  // namespace testing
}  // namespace tavik::platform
