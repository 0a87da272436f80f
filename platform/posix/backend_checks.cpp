// Call counts and failure injection of the native backend.
#include "platform/posix/backend_checks.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavik::platform::posix {
namespace {

using testing::Operation;

// Keeps one call counter per operation, plus the size limit, the largest request and the fill
// byte, in process-wide atomics, so no lock is taken. Backend functions report each call here
// before doing the work and fail it when told to. The testing functions set and read the same
// atomics from the outside, so a control affects calls on every thread.
constexpr std::size_t kOperationCount = static_cast<std::size_t>(Operation::kCount);

struct OperationCounter {
  std::atomic<std::uint64_t> calls{0};
  std::atomic<std::uint64_t> failAt{0};  // the call number that fails; 0 = none
};

std::array<OperationCounter, kOperationCount> gCounters;
std::atomic<std::uint64_t> gLargestRequest{0};
std::atomic<std::uint64_t> gRequestLimit{0};  // 0: no limit
constexpr std::uint8_t kDefaultFill = 0xCD;
std::atomic<std::uint8_t> gFill{kDefaultFill};
std::atomic<bool> gFilling{true};

// Null for a value outside the enumeration, which the controls then ignore.
OperationCounter* CounterOf(Operation operation) {
  const auto index = static_cast<std::size_t>(operation);
  return index < kOperationCount ? &gCounters[index] : nullptr;
}

}  // namespace

bool CountCallAndCheckFailure(Operation operation) {
  OperationCounter& counter = *CounterOf(operation);
  // fetch_add returns the old count, so concurrent callers get distinct numbers starting at 1; 0
  // stays free to mean no failure.
  const std::uint64_t call = counter.calls.fetch_add(1) + 1;
  return call == counter.failAt.load();
}

bool AdmitRequest(std::uint64_t bytes) {
  std::uint64_t largest = gLargestRequest.load();
  // A failed exchange reloads `largest`, so the loop ends once another thread has recorded at
  // least as much. Refused requests are recorded too.
  while (bytes > largest && !gLargestRequest.compare_exchange_weak(largest, bytes)) {
  }
  const std::uint64_t limit = gRequestLimit.load();
  return limit == 0 || bytes <= limit;
}

void FillNewBlock(void* block, std::size_t bytes) {
  if (gFilling.load()) std::memset(block, gFill.load(), bytes);
}

void ReportMisuse(const char* what, std::uintptr_t handle) {
  std::fprintf(stderr, "tavik native platform: %s (handle 0x%jx)\n", what,
               static_cast<std::uintmax_t>(handle));
  std::abort();
}

}  // namespace tavik::platform::posix

namespace tavik::platform::testing {

void FailNth(Operation operation, std::uint64_t nth) {
  if (posix::OperationCounter* counter = posix::CounterOf(operation)) {
    // Turns the relative count into an absolute call number: after 5 calls, nth = 2 stores 7.
    counter->failAt = nth == 0 ? 0 : counter->calls.load() + nth;
  }
}

std::uint64_t CallCount(Operation operation) {
  const posix::OperationCounter* counter = posix::CounterOf(operation);
  return counter ? counter->calls.load() : 0;
}

void ResetCounters() {
  for (posix::OperationCounter& counter : posix::gCounters) {
    counter.calls = 0;
    // failAt is an absolute call number, so it would pick a different call if it outlived the
    // count. The request limit and fill settings are kept.
    counter.failAt = 0;
  }
  posix::gLargestRequest = 0;
}

std::uint64_t LargestRequest() { return posix::gLargestRequest.load(); }

void LimitRequests(std::uint64_t bytes) { posix::gRequestLimit = bytes; }

void SetBlockFill(std::uint8_t fill) {
  posix::gFill = fill;
  posix::gFilling = true;
}

void LeaveBlocksUnfilled() { posix::gFilling = false; }

}  // namespace tavik::platform::testing
