// The native benchmark's count of heap bytes. The executable is linked with malloc, calloc,
// realloc and free wrapped (-Wl,--wrap), which reaches every call from code linked into it
// statically: Tavik's core and platform layer, the stb_image build and the benchmark itself.
// libpng, libspng and zlib are handed the metered functions as their allocators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tavik::bench {

void* MeteredMalloc(std::size_t bytes);
void* MeteredCalloc(std::size_t count, std::size_t bytes);
void* MeteredRealloc(void* block, std::size_t bytes);
void MeteredFree(void* block);

// The most heap bytes (usable sizes of the blocks) outstanding during `run` beyond those
// outstanding before it.
std::int64_t MeasurePeak(const std::function<void()>& run);

}  // namespace tavik::bench
