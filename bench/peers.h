// The decoders Tavik is measured against, each decoding a picture from memory once and
// releasing everything, their memory taken from the heap meter (bench/heap_meter.h):
//   libpng to Tavik's own layout (16-bit samples stripped to 8, alpha stripped, B, G, R order,
//     1-, 2- and 4-bit pixels kept packed, palette indexes kept);
//   libspng to RGB 8 for truecolour pictures and to the PNG's own layout for the others;
//   stb_image to 3 channels for truecolour, 1 for grey and the PNG's own count for palette;
//   zlib alone: the picture's IDAT stream inflated into one buffer without unfiltering, the
//     limit for any decoder that inflates with zlib;
//   libdeflate alone: the IDAT data gathered into one block and inflated by one libdeflate
//     call into one buffer, the limit of the whole-stream path.
#pragma once

#include "bench/bench_run.h"

namespace tavik::bench {

bool DecodeWithLibpng(const Picture& picture);
bool DecodeWithSpng(const Picture& picture);
bool DecodeWithStb(const Picture& picture);
bool InflateOnly(const Picture& picture);
bool InflateOnlyWithLibdeflate(const Picture& picture);

}  // namespace tavik::bench
