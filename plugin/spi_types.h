// The records and result codes that cross the host boundary of a Susie "00IN" import plug-in.
#pragma once

#include <cstdint>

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

// Result of GetPictureInfo, GetPicture, GetPreview and ConfigurationDlg.
enum SpiResult : std::int32_t {
  SPI_OK = 0,
  SPI_ABORTED = 1,          // the progress callback asked to stop
  SPI_NOT_SUPPORTED = 2,    // not a PNG this plug-in accepts
  SPI_BROKEN_DATA = 3,      // damaged or truncated data
  SPI_NO_MEMORY = 4,        // an allocation failed, or the sizes fail the bitmap limits
  SPI_READ_ERROR = 6,       // the file could not be opened, positioned or its head read
  SPI_INTERNAL_ERROR = 8,   // null pointer, unknown input kind, or an internal step failed
  SPI_NOT_IMPLEMENTED = -1  // ConfigurationDlg: no such function, or no dialog library
};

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

// PNG colour type << 16 | bit depth.
using PixelFormatCode = std::uint32_t;
inline constexpr PixelFormatCode kFormatColourBit = 1u << 17;   // colour types 2, 3, 6
inline constexpr PixelFormatCode kFormatPaletteBit = 1u << 16;  // colour type 3
inline constexpr PixelFormatCode kFormatAlphaBit = 1u << 18;    // colour types 4, 6
constexpr std::uint32_t BitDepthOf(PixelFormatCode format) { return format & 0xFFFF; }

// The size of the PNG head every entry point reads: signature and the whole IHDR chunk.
inline constexpr int kHeadBytes = 33;

// One GetPicture or GetPreview request, handed by pointer to the decoding drivers.
struct DecodeJob {
  union {
    const std::uint8_t* memory;  // memory input: the byte after the IHDR chunk
    platform::FileHandle file;   // file input: open, positioned after the IHDR chunk
  } source;
  std::int32_t length;  // memory input: image size - 33; file input: the host's offset
  PixelFormatCode format;
  std::uint16_t inMemory;
  std::uint16_t isPreview;
  platform::BlockHandle infoHandle;  // out: bitmap information block
  platform::BlockHandle bitsHandle;  // out: pixel block
  ProgressCallback progress;         // never null: DefaultProgress stands in
  std::int32_t userData;
  std::uint32_t mmxMode;  // UseMmx, copied in by DispatchDecode
};

}  // namespace tavik
