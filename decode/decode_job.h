// One GetPicture or GetPreview request as the decoding drivers receive it: its input, its
// format, the choices the request made once from the settings, how progress reaches the host,
// and the two output blocks it hands back.
#pragma once

#include <cstdint>

#include "core/pixel_format.h"
#include "platform/platform.h"
#include "png/byte_source.h"

namespace tavik {

// How the image data is inflated (decode/whole_stream.h).
enum class InflatePath : std::uint8_t {
  kWholeStreamFirst,  // all at once where that gives the streaming path's bytes, else streaming
  kStreamingOnly,     // zlib one row at a time: the reference for every result
  kWholeStreamOnly,   // for tests: all at once, or SPI_INTERNAL_ERROR where it cannot be
};

// The choices of one decode, taken from the settings as they stood when the request began.
struct DecodeOptions {
  bool verifyCrc;         // compare the stored CRC of every chunk that is read
  std::uint32_t mmxMode;  // the routine family: bit 0 the Mmx forms, bit 1 paired buffers and
                          // pre-read placement
  int previewLevel;       // interlaced pictures: the bitmap is the picture sampled at every
                          // 2^level-th column and row, from the first passes alone (0 to 3)
  InflatePath inflatePath;
};

// How the drivers report progress: (done, total) on a scale of at most 128 steps, true when the
// host asks to stop. The request behind it speaks to the host's callback.
struct ProgressReport {
  bool (*report)(const void* context, std::int32_t done, std::int32_t total);
  const void* context;
  bool operator()(std::int32_t done, std::int32_t total) const { return report(context, done, total); }
};

struct DecodeJob {
  ByteSource input;  // the bytes after the IHDR chunk: the rest of a memory image, or the open
                     // file positioned there
  PixelFormatCode format;
  DecodeOptions options;
  ProgressReport progress;
  platform::BlockHandle infoHandle;  // out: bitmap information block
  platform::BlockHandle bitsHandle;  // out: pixel block
};

}  // namespace tavik
