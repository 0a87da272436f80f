// One GetPicture or GetPreview request as the decoding drivers receive it: its input, its
// picture header, the choices the request made once from the settings, what the chunks before
// the image data say where those choices need it, how progress reaches the host, and the two
// output blocks it hands back.
#pragma once

#include <cstdint>

#include "colour/transform_cache.h"
#include "core/pixel_format.h"
#include "core/settings_table.h"
#include "platform/platform.h"
#include "png/byte_source.h"
#include "png/chunk_facts.h"
#include "png/colour_space.h"
#include "png/header.h"

namespace tavik {

// When a decode takes several threads (decode/strips.cpp).
struct ThreadPolicy {
  std::uint32_t threads;           // the Threads setting: 0 automatic, 1 one thread, N at most N
  std::uint64_t minimumBytes;      // pictures with fewer filtered bytes take one thread
  std::uint32_t smallestStrip;     // no thread's strip of a row is narrower (pixels)
};

// The choices of one decode, taken from the settings as they stood when the request began.
struct DecodeOptions {
  bool verifyCrc;         // compare the stored CRC of every chunk that is read
  std::uint32_t mmxMode;  // the routine family: kSimdRoutines, kPairedBuffers (core/settings_table.h)
  int previewLevel;       // interlaced pictures: the bitmap is the picture sampled at every
                          // 2^level-th column and row, from the first passes alone (0 to 3)
  InflatePath inflatePath;
  TransparencyMode transparency;  // what becomes of alpha channels and tRNS chunks
  std::uint32_t background;       // the colour pixels are composited onto: COLORREF 0x00BBGGRR
  bool colourSpaceHeader;         // a BITMAPV5HEADER naming the picture's colour space
  ThreadPolicy threading;
  ColorConvertMode colourConversion;  // the colour space the pixels are converted into, if any
};

// The header the bitmap information block starts with.
struct BitmapHeaderForm {
  bool v5;                         // a BITMAPV5HEADER (else the 40-byte BITMAPINFOHEADER)
  HeaderColourSpace colourSpace;   // v5: what it says of the colour space
  IccProfile profile;              // kProfileEmbedded: the profile, released when the decode ends
};

// The colour conversion of a decode (decode/colour_conversion.h), chosen with the output form.
struct ColourConversion {
  colour::TransformLease lease;  // empty: the pixels keep the picture's colours
  colour::ColourRows rows;       // the decode's rows through lease.transform
  bool toDisplay;                // the target is the display's profile, not sRGB
  IccProfile display;            // ColorConvert 2: the display's profile, as read for this request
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
  PictureHeader picture;  // its output form chosen by DispatchDecode
  DecodeOptions options;
  ChunkFacts facts;        // gathered by DispatchDecode where the options need them, else empty
  BitmapHeaderForm header;
  ColourConversion colour;
  ProgressReport progress;
  platform::BlockHandle infoHandle;  // out: bitmap information block
  platform::BlockHandle bitsHandle;  // out: pixel block
};

}  // namespace tavik
