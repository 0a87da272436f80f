// Threads of the native backend: giving the processor away, a request's worker threads and their
// wake-up signals (whose start and making tests can fail, and whose raises and sleeps tests can
// change), and the attach routine that test hosts run to start the module as the DLL's entry
// routine would.
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "platform/platform.h"
#include "platform/posix/backend_checks.h"
#include "platform/posix/test_controls.h"

namespace tavik::platform {
namespace {

// Starts and joins worker threads, and lets them sleep on signals that other threads raise.
// StartThread hands a job to a new pthread, and JoinThread waits for its end. A signal remembers a
// raise in its flag until one sleep consumes it. The atomics are shared by all threads: two count
// what is not yet joined or closed, one holds the mode that raises and sleeps consult, and two
// hold the registered routines.
std::atomic<AttachRoutine> gAttachRoutine{nullptr};
std::atomic<DetachRoutine> gDetachRoutine{nullptr};
std::atomic<std::uint64_t> gRunningThreads{0};
std::atomic<std::uint64_t> gOpenWakeSignals{0};
std::atomic<testing::WakeSignalMode> gWakeSignalMode{testing::WakeSignalMode::kAsMade};

}  // namespace

void YieldThread() { sched_yield(); }

namespace {

// Reads the job through the caller's pointer, not a copy, so the job must stay valid until the new
// thread has read it.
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
  ++gRunningThreads;
  static_assert(sizeof(pthread_t) <= sizeof(ThreadHandle), "a pthread_t is an integer here");
  return static_cast<ThreadHandle>(thread);
}

// A finished thread still counts as running until it is joined. Join each handle once; 0, the
// result of a failed start, is ignored.
void JoinThread(ThreadHandle thread) {
  if (thread == 0) return;
  pthread_join(static_cast<pthread_t>(thread), nullptr);
  --gRunningThreads;
}

std::uint32_t AvailableProcessors() {
  cpu_set_t set;
  // The affinity mask comes first, since a process may be confined to fewer processors than are
  // online. The result is never below 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::uint32_t>(count);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::uint32_t>(online) : 1;
}

namespace {

// An auto-reset event: a flag under a mutex, and a condition to sleep on until it is set.
struct WakeSignal {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t raised = PTHREAD_COND_INITIALIZER;
  bool set = false;
};

}  // namespace

WakeHandle CreateWakeSignal() {
  if (posix::CountCallAndCheckFailure(testing::Operation::kWakeSignalCreate)) return 0;
  auto* signal = new (std::nothrow) WakeSignal;
  if (signal != nullptr) ++gOpenWakeSignals;
  return reinterpret_cast<WakeHandle>(signal);
}

void RaiseWakeSignal(WakeHandle handle) {
  if (gWakeSignalMode.load() == testing::WakeSignalMode::kRaisesLost) return;
  auto* signal = reinterpret_cast<WakeSignal*>(handle);
  pthread_mutex_lock(&signal->mutex);
  // The flag outlasts the call, so a raise before the sleep is not lost; two raises before one
  // sleep count as one.
  signal->set = true;
  pthread_cond_signal(&signal->raised);
  pthread_mutex_unlock(&signal->mutex);
}

void SleepOnWakeSignal(WakeHandle handle, std::uint32_t milliseconds) {
  auto* signal = reinterpret_cast<WakeSignal*>(handle);
  timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  // Widened before multiplying, since 32 bits would overflow from 4295 ms. With tv_nsec at
  // 700000000 and 2500 ms the sum is 3200000000: 3 seconds are carried and 200000000 stays, below
  // the one second that tv_nsec must not reach.
  const long long nanoseconds = until.tv_nsec + static_cast<long long>(milliseconds) * 1000000;
  until.tv_sec += static_cast<time_t>(nanoseconds / 1000000000);
  until.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
  const bool timed = gWakeSignalMode.load() != testing::WakeSignalMode::kSleepsUntilRaised;
  pthread_mutex_lock(&signal->mutex);
  // Condition waits can wake without a raise, so the flag decides. The deadline is absolute, so
  // waiting again does not lengthen the sleep.
  while (!signal->set) {
    if (!timed) {
      pthread_cond_wait(&signal->raised, &signal->mutex);
    } else if (pthread_cond_timedwait(&signal->raised, &signal->mutex, &until) != 0) {
      break;  // timed out
    }
  }
  // Cleared under the mutex after a timeout too, so a raise arriving just then is consumed.
  signal->set = false;
  pthread_mutex_unlock(&signal->mutex);
}

// No thread may still be sleeping on or raising the signal, as its memory is freed here.
void CloseWakeSignal(WakeHandle handle) {
  auto* signal = reinterpret_cast<WakeSignal*>(handle);
  if (signal == nullptr) return;
  pthread_cond_destroy(&signal->raised);
  pthread_mutex_destroy(&signal->mutex);
  delete signal;
  --gOpenWakeSignals;
}

void testing::SetWakeSignalMode(WakeSignalMode mode) { gWakeSignalMode.store(mode); }

std::uint64_t testing::RunningThreads() { return gRunningThreads.load(); }
std::uint64_t testing::OpenWakeSignals() { return gOpenWakeSignals.load(); }

void SetAttachRoutine(AttachRoutine routine) { gAttachRoutine.store(routine); }
void SetDetachRoutine(DetachRoutine routine) { gDetachRoutine.store(routine); }

bool testing::RunDetachRoutine() {
  const DetachRoutine routine = gDetachRoutine.load();
  if (routine == nullptr) return false;
  routine();
  return true;
}

bool testing::RunAttachRoutine(ModuleHandle instance) {
  const AttachRoutine routine = gAttachRoutine.load();
  if (routine == nullptr) return false;
  routine(instance);
  return true;
}

}  // namespace tavik::platform
