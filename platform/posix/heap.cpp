// Module heap of the native backend: one exact-size C heap block per request, so that
// AddressSanitizer reports any access past the bytes asked for.
#include <atomic>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/posix/backend_checks.h"
#include "platform/posix/test_controls.h"

namespace tavik::platform {
namespace {

std::atomic<std::uint64_t> gOutstandingHeapBlocks{0};

}  // namespace

void SetUpModuleHeap() {}  // the C heap needs no set-up

void* AllocateHeap(std::size_t bytes, bool zeroed) {
  const bool admitted = posix::AdmitRequest(bytes);
  if (posix::CountCallAndCheckFailure(testing::Operation::kHeapAllocate) || !admitted) return nullptr;
  void* block = zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
  if (block == nullptr) return nullptr;
  if (!zeroed) posix::FillNewBlock(block, bytes);
  ++gOutstandingHeapBlocks;
  return block;
}

void ReleaseHeap(void* block) {
  if (block == nullptr) return;
  --gOutstandingHeapBlocks;
  std::free(block);
}

std::uint64_t testing::OutstandingHeapBlocks() { return gOutstandingHeapBlocks.load(); }

}  // namespace tavik::platform
