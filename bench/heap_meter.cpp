/*
 * Keeps a running total of the heap bytes in use and its highest value. The linker's --wrap option
 * sends calls to malloc and its relatives to the __wrap_ functions, which pass them to the Metered
 * ones; these call the __real_ functions, since a plain malloc there would come back to itself.
 */
#include "bench/heap_meter.h"

#include <malloc.h>

#include <algorithm>

extern "C" {
void* __real_malloc(std::size_t bytes);
void* __real_calloc(std::size_t count, std::size_t bytes);
void* __real_realloc(void* block, std::size_t bytes);
void __real_free(void* block);
}

namespace tavik::bench {
namespace {

// The benchmark runs on one thread.
std::int64_t gOutstanding = 0;
std::int64_t gPeak = 0;

void Note(std::int64_t change) {
  gOutstanding += change;
  gPeak = std::max(gPeak, gOutstanding);
}

std::int64_t UsableSize(void* block) { return static_cast<std::int64_t>(malloc_usable_size(block)); }

}  // namespace

void* MeteredMalloc(std::size_t bytes) {
  void* block = __real_malloc(bytes);
  if (block != nullptr) Note(UsableSize(block));
  return block;
}

void* MeteredCalloc(std::size_t count, std::size_t bytes) {
  void* block = __real_calloc(count, bytes);
  if (block != nullptr) Note(UsableSize(block));
  return block;
}

void* MeteredRealloc(void* block, std::size_t bytes) {
  // Read before the call, as the old block may be gone afterwards. If the call fails for a nonzero
  // size, the old block lives on and the total stays.
  const std::int64_t before = block != nullptr ? UsableSize(block) : 0;
  void* moved = __real_realloc(block, bytes);
  if (moved != nullptr) {
    Note(UsableSize(moved) - before);
  } else if (bytes == 0) {
    Note(-before);  // realloc(block, 0) freed the block
  }
  return moved;
}

void MeteredFree(void* block) {
  if (block == nullptr) return;
  // The size has to be read while the block still exists.
  Note(-UsableSize(block));
  __real_free(block);
}

std::int64_t MeasurePeak(const std::function<void()>& run) {
  const std::int64_t base = gOutstanding;
  // Forgets earlier peaks. With 1000 bytes outstanding, a run that reaches 1300 gives 300.
  gPeak = base;
  run();
  return gPeak - base;
}

}  // namespace tavik::bench

extern "C" {
void* __wrap_malloc(std::size_t bytes) { return tavik::bench::MeteredMalloc(bytes); }
void* __wrap_calloc(std::size_t count, std::size_t bytes) { return tavik::bench::MeteredCalloc(count, bytes); }
void* __wrap_realloc(void* block, std::size_t bytes) { return tavik::bench::MeteredRealloc(block, bytes); }
void __wrap_free(void* block) { tavik::bench::MeteredFree(block); }
}
