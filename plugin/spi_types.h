// The records and result codes that cross the host boundary of a Susie "00IN" import plug-in.
#pragma once

#include <cstdint>

#include "core/results.h"
#include "platform/platform.h"

// The host calls the exports, and the plug-in calls the host's progress callback, with the
// Windows API calling convention (callee pops the arguments). The native build has no such
// convention and uses the default one.
#if defined(_WIN32) && defined(__i386__)
#define SPI_CALL __attribute__((stdcall))
#else
#define SPI_CALL
#endif

namespace tavik {

// The low three bits of the host's flags argument.
enum class InputKind : std::uint32_t { kFile = 0, kMemory = 1 };
inline constexpr std::uint32_t kInputKindMask = 7;

// (units done, total units, host's user data) -> nonzero to stop.
using ProgressCallback = std::int32_t(SPI_CALL*)(std::int32_t done, std::int32_t total,
                                                 std::int32_t userData);

// The host's picture information record: packed, 26 bytes, little-endian.
#pragma pack(push, 1)
struct PictureInfo {
  std::int32_t left;
  std::int32_t top;
  std::int32_t width;
  std::int32_t height;
  std::uint16_t xDensity;
  std::uint16_t yDensity;
  std::int16_t colorDepth;
  platform::BlockHandle textHandle;  // unaligned
};
#pragma pack(pop)
static_assert(sizeof(PictureInfo) == 26, "the host reads the record at fixed offsets");

}  // namespace tavik
