// Threads of the native backend: giving the processor away, and the attach routine that test
// hosts run to start the module as the DLL's entry routine would.
#include <sched.h>

#include <atomic>

#include "platform/platform.h"
#include "platform/posix/test_controls.h"

namespace tavik::platform {
namespace {

std::atomic<AttachRoutine> gAttachRoutine{nullptr};

}  // namespace

void YieldThread() { sched_yield(); }

void SetAttachRoutine(AttachRoutine routine) { gAttachRoutine.store(routine); }

bool testing::RunAttachRoutine(ModuleHandle instance) {
  const AttachRoutine routine = gAttachRoutine.load();
  if (routine == nullptr) return false;
  routine(instance);
  return true;
}

}  // namespace tavik::platform
