// The decoding drivers, and the table DispatchDecode chooses one by (decode/dispatch.cpp):
// interlacing, bit depth, output form, the paired-buffer bit of the routine family and the
// threads. Each returns an SpiResult; on SPI_OK job.infoHandle and job.bitsHandle hold two
// unlocked movable blocks, on any other result nothing of the decode is left.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/results.h"
#include "decode/bitmap.h"
#include "decode/decode_job.h"
#include "interlace/adam7.h"
#include "interlace/pass_sets.h"
#include "rows/convert.h"
#include "rows/rows.h"

namespace tavik {

// The job's picture header is parsed and its size checked by the driver (BuildBitmapInfo).
SpiResult DispatchDecode(DecodeJob& job);

// The pixel block of a bitmap of H rows of S bytes, as each driver lays it out. The host gets
// the block whole, so its size is part of a decode's result.
enum class PixelBlock {
  kWithSpareRow,    // H * S + S + kRowSpareBytes: below the rows a spare row (the zeroed prior
                    // row of the first row in the bitmap-prior form), then the slack
  kRowsAndOneByte,  // H * S + 1: the paired and converting forms, whose prior rows lie elsewhere
  kRowsAndSlack,    // H * S + kRowSpareBytes: the pass drivers, of the reduced size in a preview
};
constexpr std::size_t PixelBlockBytes(PixelBlock block, std::size_t height, std::size_t stride) {
  switch (block) {
    case PixelBlock::kWithSpareRow: return height * stride + stride + kRowSpareBytes;
    case PixelBlock::kRowsAndOneByte: return height * stride + 1;
    case PixelBlock::kRowsAndSlack: break;
  }
  return height * stride + kRowSpareBytes;
}

// A driver, and what the table gives it beside the job.
struct DriverPlan;
using Driver = SpiResult (*)(DecodeJob& job, const DriverPlan& plan);
struct DriverPlan {
  Driver decode;
  PixelBlock pixelBlock;
  std::int32_t threads;  // StripThreadsFor: more than 1 for DecodeSequentialInStrips alone
};

// The forms whose pixels are bytes of the PNG pixels (ConvertsPixels false):
SpiResult DecodeSequential(DecodeJob& job, const DriverPlan& plan);
SpiResult DecodeSequentialPaired(DecodeJob& job, const DriverPlan& plan);
SpiResult DecodeInterlaced(DecodeJob& job, const DriverPlan& plan);
SpiResult DecodeInterlacedSubByte(DecodeJob& job, const DriverPlan& plan);
// The converting forms (rows/convert.h), every routine family:
SpiResult DecodeSequentialConverted(DecodeJob& job, const DriverPlan& plan);
SpiResult DecodeInterlacedConverted(DecodeJob& job, const DriverPlan& plan);
// Large non-interlaced pictures, every form, on plan.threads threads at most, in the pixel
// block of the one-thread driver it stands for (decode/strips.cpp).
SpiResult DecodeSequentialInStrips(DecodeJob& job, const DriverPlan& plan);

// The most threads one decode works on, the calling thread among them.
inline constexpr std::int32_t kMaxDecodeThreads = 16;
// What the automatic choice (Threads 0) takes at most: where more stopped paying.
inline constexpr std::uint32_t kAutomaticThreads = 4;
// Pictures of fewer filtered bytes are decoded on one thread, so that a host decoding many small
// pictures on threads of its own is not oversubscribed. Measured with the automatic threads on 4
// processors against one thread, the whole-stream path, in two series of 16 and 20 rounds on a
// shared machine: RGB 8 photographs of 2.9 MB of rows 0.94 and 1.08 of the time, 3.3 MB 0.95 and
// 1.01, 4.5 MB 0.93 and 1.01; at 3.8 MB grey 8 0.71 and 0.85, palette 8 0.92 and 0.96; the flat
// artwork (6.2 MB) 0.83 and 0.90; grey 16 (7.7 MB) 0.83 and 0.93.
inline constexpr std::uint64_t kManyThreadsFromBytes = std::uint64_t{3} << 20;
// On the streaming path a thread of its own inflates the rows for the strips, and its zlib
// inflate is the slowest part where the image data barely compresses: the automatic choice then
// leaves it a processor. Measured on 4 processors, the medians of 5 rounds over one thread's:
// noise (1600 x 1200 RGB 8, 5.8 MB of rows) 4 strips 0.84 to 1.03, 3 strips 0.81 to 0.85, 2
// strips 0.81 to 0.83; 3000 x 3000 noise (3 rounds) 4 strips 0.78 to 0.94, 3 strips 0.69 to 0.79.
inline constexpr std::uint32_t kProcessorsOfTheInflatingThread = 1;
// No strip is narrower; nor, whatever the policy says, than kSmallestAlignedStripPixels, where
// strips start (whole bytes of sub-byte rows, whole cache lines of the wider ones).
inline constexpr std::uint32_t kSmallestStripPixels = 256;
inline constexpr std::uint32_t kSmallestAlignedStripPixels = 16;
// The threads a decode of the job's picture works on, by its ThreadPolicy: 1 for interlaced
// pictures, for pictures whose filtered rows stay below the policy's minimum, for rows of more
// than 1 MiB (too wide for the streaming path's ring of rows), and with Threads 1; else Threads
// (0: the processors the process may run on, less the inflating thread's where the streaming
// path decodes the picture, at most kAutomaticThreads), at most kMaxDecodeThreads and one per
// strip of the policy's width (at least 16 pixels) in a row. `pixelBytes`: the pixel block of
// the decode, which tells whether the whole stream is taken (WholeStreamWanted).
std::int32_t StripThreadsFor(const DecodeJob& job, std::size_t pixelBytes);

// The routine for a non-interlaced picture, with the PNG row length (filter byte included).
struct RowChoice {
  RowRoutine routine;
  std::size_t rowLength;  // L
  bool widens;            // 2-bit rows: the routine widens them and keeps their copy behind
};
RowChoice SelectRowRoutine(const PictureHeader& picture, std::uint32_t mmxMode);
RowChoice SelectRowRoutinePaired(const PictureHeader& picture, std::uint32_t mmxMode);

// The routines of a converting form: the whole-row unfiltering of the picture's pixel distance
// (of whole rows, and of column strips) and the converter of its format and form (for a form
// whose pixels are bytes of the PNG pixels, the converter that makes them of a whole unfiltered
// row).
struct Conversion {
  RowRoutine unfilter;
  RangeUnfilter unfilterRange;
  PixelConverter convert;
};
Conversion SelectConversion(const PictureHeader& picture, std::uint32_t mmxMode);

// The PNG row length of a picture or pass row of `width` pixels, its filter-type byte included.
std::size_t PngRowLength(const PictureHeader& picture, std::uint32_t width);

// Fill the set and compute the geometry of the picture with the row bytes of every pass.
void SelectPassSet(const PictureHeader& picture, BytePassSet& set, PassGeometry& geometry, std::uint32_t mmxMode);
void SelectPassSetSubByte(const PictureHeader& picture, SubBytePassSet& set, PassGeometry& geometry);
// The converting forms: the set of the picture's converter over `context`; returns the whole-row
// unfiltering its pass rows need.
RowRoutine SelectConvertingPassSet(const PictureHeader& picture, std::uint32_t mmxMode,
                                   const ConversionContext& context, ConvertingPassSet& set, PassGeometry& geometry);
// The pass geometry of the picture, with the bytes of every pass row.
void ComputePassRowBytes(const PictureHeader& picture, PassGeometry& geometry);

}  // namespace tavik
