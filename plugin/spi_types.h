// The records and result codes that cross the host boundary of a Susie "00IN" import plug-in.
#pragma once

#include <cstddef>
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

// The host's length argument (memory input: the image's size; file input: the picture's offset
// in the file) and its user data for the progress callback are as wide as a pointer: 32 bits
// in the 32-bit interface, 64 in the 64-bit one.
using HostLength = std::intptr_t;
using HostUserData = std::intptr_t;

// (units done, total units, host's user data) -> nonzero to stop.
using ProgressCallback = std::int32_t(SPI_CALL*)(std::int32_t done, std::int32_t total, HostUserData userData);

// The UTF-16 code unit of the file names the W exports take: wchar_t on Windows; the native
// build, whose wchar_t is 32 bits wide, uses char16_t.
#if defined(_WIN32)
using HostWideChar = wchar_t;
#else
using HostWideChar = char16_t;
#endif
static_assert(sizeof(HostWideChar) == 2, "UTF-16 code units");

// The host's picture information record, packed, little-endian. The 32-bit record is 26 bytes
// with the text handle unaligned at offset 22; in the 64-bit one two bytes of padding put the
// 8-byte handle at offset 24, 32 bytes in all.
inline constexpr bool kWideHandles = sizeof(platform::BlockHandle) == 8;
#pragma pack(push, 1)
struct PictureInfo {
  std::int32_t left;
  std::int32_t top;
  std::int32_t width;
  std::int32_t height;
  std::uint16_t xDensity;
  std::uint16_t yDensity;
  std::int16_t colorDepth;
#if UINTPTR_MAX > 0xFFFFFFFFu
  std::uint8_t padding[2];
#endif
  platform::BlockHandle textHandle;
};
#pragma pack(pop)
static_assert(offsetof(PictureInfo, textHandle) == (kWideHandles ? 24 : 22) &&
                  sizeof(PictureInfo) == (kWideHandles ? 32 : 26),
              "the host reads the record at fixed offsets");

}  // namespace tavik
