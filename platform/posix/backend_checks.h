// What the native backend's files share: call counting with failure injection, the largest
// request, and the report of a misused handle. Every function here is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/posix/test_controls.h"

namespace tavik::platform::posix {

// Counts one call of `operation`; true when FailNth chose this call to fail.
bool CountCallAndCheckFailure(testing::Operation operation);
// Takes part in LargestRequest; false when LimitRequests refuses a request of this size.
bool AdmitRequest(std::uint64_t bytes);
// Fills a new block that is not zeroed, as SetBlockFill asks.
void FillNewBlock(void* block, std::size_t bytes);
// A handle was freed twice, freed while locked, or closed without being open: a programming
// error in the caller. Prints `what` and the handle and aborts, so that tests see it at once.
[[noreturn]] void ReportMisuse(const char* what, std::uintptr_t handle);

}  // namespace tavik::platform::posix
