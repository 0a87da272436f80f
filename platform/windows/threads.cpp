// Threads: giving the processor away, a request's worker threads and their wake-up signals
// (auto-reset events), and the routines the DLL's entry runs at process attach and at unloading.
#include "platform/platform.h"
#include "platform/windows/win32_api.h"
#include "platform/windows/module_attach.h"

namespace tavik::platform {
namespace {

AttachRoutine gAttachRoutine = nullptr;  // set during static construction, before the entry runs
DetachRoutine gDetachRoutine = nullptr;

}  // namespace

void YieldThread() { SwitchToThread(); }

namespace {

DWORD WINAPI RunThreadJob(LPVOID parameter) {
  const auto* job = static_cast<const ThreadJob*>(parameter);
  job->routine(job->context);
  return 0;
}

}  // namespace

ThreadHandle StartThread(ThreadJob* job) {
  const HANDLE thread = CreateThread(nullptr, 0, RunThreadJob, job, 0, nullptr);
  return reinterpret_cast<ThreadHandle>(thread);  // null when it failed
}

void JoinThread(ThreadHandle thread) {
  if (thread == 0) return;
  const auto handle = reinterpret_cast<HANDLE>(thread);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
}

std::uint32_t AvailableProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0 || process == 0) return 1;
  std::uint32_t count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count;
}

WakeHandle CreateWakeSignal() {
  const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset, not raised
  return reinterpret_cast<WakeHandle>(event);
}

void RaiseWakeSignal(WakeHandle signal) { SetEvent(reinterpret_cast<HANDLE>(signal)); }

void SleepOnWakeSignal(WakeHandle signal, std::uint32_t milliseconds) {
  WaitForSingleObject(reinterpret_cast<HANDLE>(signal), milliseconds);
}

void CloseWakeSignal(WakeHandle signal) {
  if (signal != 0) CloseHandle(reinterpret_cast<HANDLE>(signal));
}

void SetAttachRoutine(AttachRoutine routine) { gAttachRoutine = routine; }

void RunAttachRoutine(ModuleHandle instance) {
  if (gAttachRoutine != nullptr) gAttachRoutine(instance);
}

void SetDetachRoutine(DetachRoutine routine) { gDetachRoutine = routine; }

void RunDetachRoutine() {
  if (gDetachRoutine != nullptr) gDetachRoutine();
}

}  // namespace tavik::platform
