// The skeleton every decoding driver shares: the start of a decode in its fixed order, filling
// a row buffer with inflated bytes, progress, and the one clean-up sequence that releases what
// the decode took on every path. A driver adds only its row buffers and its placement loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zlib.h>

#include "core/results.h"
#include "decode/bitmap.h"
#include "decode/decode_job.h"
#include "decode/whole_stream.h"
#include "png/chunk_source.h"
#include "rows/convert.h"

namespace tavik {

// Whether a decode of the job's picture tries the whole-stream path first: by its InflatePath,
// and where it may choose, unless the image data barely compresses (StreamingPays). `pixelBytes`:
// the decode's pixel block, the scratch memory of the image data's copy.
bool WholeStreamWanted(const DecodeJob& job, std::uint64_t filteredBytes, std::size_t pixelBytes);

class DecodeSession {
 public:
  explicit DecodeSession(DecodeJob& job) : job_(job) {}
  DecodeSession(const DecodeSession&) = delete;
  DecodeSession& operator=(const DecodeSession&) = delete;

  // The bitmap information block of the job's picture, its size limits checked; a null header
  // (nothing kept) when it cannot be had: the driver then returns SPI_NO_MEMORY without Finish.
  BitmapInfo StartBitmap();

  // The rest of the start, once the driver has chosen its routines and the bitmap's size:
  // reports (0, total), takes the pixel block of `pixelBytes` bytes, walks the chunks to the
  // image data (colour table and density into the bitmap header, then the colour conversion and
  // the picture's transparency into the colour table or the Conversion()), has takeRows(*this) take the
  // driver's row buffers and starts inflate. SPI_OK, or the code the driver finishes with:
  // SPI_ABORTED, SPI_NO_MEMORY, SPI_BROKEN_DATA or SPI_INTERNAL_ERROR.
  //
  // `filteredBytes`, the bytes of all the filtered rows the driver will ask for, lets the job's
  // inflate path inflate them all at once (0: the streaming path only). Should that fail, or the
  // row buffers not be had after it, everything it took is given back and the streaming path
  // starts from the beginning of the image data, as if it had never been tried.
  template <class TakeRows>
  SpiResult StartImageData(std::int32_t total, std::size_t pixelBytes, std::size_t filteredBytes,
                           TakeRows&& takeRows) {
    if (const SpiResult reported = ReportProgress(0, total); reported != SPI_OK) return reported;
    if (!TakePixelBlock(pixelBytes)) return SPI_NO_MEMORY;
    if (WholeStreamWanted(job_, filteredBytes, pixelBytes_)) {
      if (InflateWholeStream(filteredBytes) && takeRows(*this)) return SPI_OK;
      if (!LeaveWholeStream()) return SPI_BROKEN_DATA;  // the file cannot be put back: a failed walk
      if (job_.options.inflatePath == InflatePath::kWholeStreamOnly) return SPI_INTERNAL_ERROR;
    }
    if (!BeginChunks()) return SPI_BROKEN_DATA;
    if (!takeRows(*this)) return SPI_NO_MEMORY;
    return StartInflate();
  }

  // Who touches the whole-stream path's fresh blocks, the pixel block among them, before they
  // are written (decode/whole_stream.h); set before StartImageData.
  void SetFirstTouch(FirstTouch* touch) { whole_.SetFirstTouch(touch); }

  // The driver's row buffers from the module heap, released by Finish; null when out of memory.
  std::uint8_t* TakeRowMemory(std::size_t bytes, bool zeroed);

  // The next row of `length` bytes. The streaming path inflates it into the driver's buffer at
  // `row`, loading more input whenever inflate has used all it had; the whole-stream path hands
  // out the next of the inflated rows instead: it sets `row` to it (`inPlace`), or copies it
  // into the buffer at `row`. SPI_OK when the row is there, else the code the driver finishes
  // with: SPI_BROKEN_DATA when the image data ends or is damaged before the row is full, or when
  // the zlib stream ends with a row that is not the `lastRow`; SPI_INTERNAL_ERROR when inflate
  // refuses the data.
  SpiResult NextRow(std::uint8_t*& row, std::size_t length, bool inPlace, bool lastRow);

  // Tells the host's callback (done, total): SPI_OK, or SPI_ABORTED when it asks to stop.
  SpiResult ReportProgress(std::int32_t done, std::int32_t total) const {
    return job_.progress(done, total) ? SPI_ABORTED : SPI_OK;
  }

  std::uint8_t* Pixels() const { return pixels_; }
  // The rows inflated all at once, the first filter-type byte, when the whole-stream path took
  // the image data (rows follow each other without gaps); null on the streaming path.
  std::uint8_t* WholeRows() const { return inflatedWhole_ ? whole_.Rows() : nullptr; }
  // What the converting forms' rows need; filled once the image data is reached.
  const ConversionContext& Conversion() const { return conversion_; }

  // After the last row: zeroes the pixel block's undefined bits, reports (total, total), whose
  // answer does not matter, and finishes with SPI_OK.
  SpiResult Complete(std::int32_t total);

  // Releases everything in order: inflate, row memory, chunk source, then the two output blocks
  // (unlocked on success, freed otherwise). Returns `result`.
  SpiResult Finish(SpiResult result);

 private:
  bool TakePixelBlock(std::size_t bytes);
  ChunkFindings Findings() const;
  void TakeFindings(const ChunkFindings& findings);
  bool BeginChunks();
  bool InflateWholeStream(std::size_t filteredBytes);
  bool LeaveWholeStream();
  SpiResult StartInflate();
  SpiResult FillRow(std::uint8_t* row, std::size_t length, bool lastRow);

  DecodeJob& job_;
  BitmapInfo info_{nullptr, nullptr};
  ConversionContext conversion_{};
  std::uint8_t* pixels_ = nullptr;
  std::size_t pixelBytes_ = 0;
  ChunkSource source_{};
  z_stream stream_{};
  std::uint8_t* rowMemory_ = nullptr;
  WholeStream whole_;
  std::size_t wholeOffset_ = 0;  // the next row's place in the inflated rows
  bool chunksBegun_ = false;
  bool inflating_ = false;
  bool inflatedWhole_ = false;
};

}  // namespace tavik
