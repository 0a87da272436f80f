// The short lock, the same on every backend over std::atomic; only the wait is the system's.
#include "platform/platform.h"

namespace tavik::platform {

static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "the lock needs no runtime support");

void ShortLock::Acquire() {
  // The exchange that wins takes the lock with acquire order: the section's reads follow it.
  // A waiter watches with plain loads, so that the line is not pulled back and forth.
  while (taken_.exchange(1, std::memory_order_acquire) != 0) {
    while (taken_.load(std::memory_order_relaxed) != 0) YieldThread();
  }
}

void ShortLock::Release() { taken_.store(0, std::memory_order_release); }

}  // namespace tavik::platform
