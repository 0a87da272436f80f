// Threads of the native backend: giving the processor away, a request's worker threads (whose
// start tests can fail), and the attach routine that test hosts run to start the module as the
// DLL's entry routine would.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>

#include "platform/platform.h"
#include "platform/posix/backend_checks.h"
#include "platform/posix/test_controls.h"

namespace tavik::platform {
namespace {

std::atomic<AttachRoutine> gAttachRoutine{nullptr};

}  // namespace

void YieldThread() { sched_yield(); }

namespace {

void* RunThreadJob(void* parameter) {
  const auto* job = static_cast<const ThreadJob*>(parameter);
  job->routine(job->context);
  return nullptr;
}

}  // namespace

ThreadHandle StartThread(ThreadJob* job) {
  if (posix::CountCallAndCheckFailure(testing::Operation::kThreadStart)) return 0;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, RunThreadJob, job) != 0) return 0;
  static_assert(sizeof(pthread_t) <= sizeof(ThreadHandle), "a pthread_t is an integer here");
  return static_cast<ThreadHandle>(thread);
}

void JoinThread(ThreadHandle thread) {
  if (thread != 0) pthread_join(static_cast<pthread_t>(thread), nullptr);
}

std::uint32_t AvailableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::uint32_t>(count);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::uint32_t>(online) : 1;
}

void SetAttachRoutine(AttachRoutine routine) { gAttachRoutine.store(routine); }

bool testing::RunAttachRoutine(ModuleHandle instance) {
  const AttachRoutine routine = gAttachRoutine.load();
  if (routine == nullptr) return false;
  routine(instance);
  return true;
}

}  // namespace tavik::platform
