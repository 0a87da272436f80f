#include "decode/decode_session.h"

#include <algorithm>
#include <cstring>

#include "core/memory.h"
#include "core/zlib_inflate.h"
#include "decode/colour_conversion.h"
#include "decode/transparency.h"

namespace tavik {

BitmapInfo DecodeSession::StartBitmap() {
  info_ = BuildBitmapInfo(&job_.infoHandle, job_.picture, job_.header);
  return info_;
}

// Starts from the densities already in the header, so a walk that leaves them alone writes the
// same values back in TakeFindings.
ChunkFindings DecodeSession::Findings() const {
  return ChunkFindings{info_.colourTable, info_.header->biXPelsPerMeter, info_.header->biYPelsPerMeter};
}

void DecodeSession::TakeFindings(const ChunkFindings& findings) {
  info_.header->biXPelsPerMeter = findings.xPelsPerMeter;
  info_.header->biYPelsPerMeter = findings.yPelsPerMeter;
  // The colour table is converted before any compositing: the background is in the target's space.
  ApplyColourConversion(job_, info_.colourTable, conversion_);
  ApplyTransparency(job_, info_.colourTable, conversion_);
}

bool DecodeSession::TakePixelBlock(std::size_t bytes) {
  pixels_ = AllocPixelBlock(&job_.bitsHandle, bytes);
  pixelBytes_ = bytes;
  return pixels_ != nullptr;
}

bool DecodeSession::BeginChunks() {
  SetUpChunkSource(job_.input, job_.options.verifyCrc, source_);
  ChunkFindings findings = Findings();
  if (!source_.begin(source_, stream_, findings, job_.picture.format)) return false;
  TakeFindings(findings);
  // Set only after begin succeeds, so Finish does not call end for a walk that failed to start.
  chunksBegun_ = true;
  return true;
}

bool WholeStreamWanted(const DecodeJob& job, std::uint64_t filteredBytes, std::size_t pixelBytes) {
  switch (job.options.inflatePath) {
    case InflatePath::kStreamingOnly: return false;
    case InflatePath::kWholeStreamOnly: return filteredBytes != 0;
    case InflatePath::kWholeStreamFirst: break;
  }
  ByteSource input = job.input;
  return filteredBytes != 0 && !StreamingPays(SourceBytesLeft(input), filteredBytes, pixelBytes);
}

bool DecodeSession::InflateWholeStream(std::size_t filteredBytes) {
  ChunkFindings findings = Findings();
  // The pixel block serves as scratch memory for the image data: the driver writes every byte of
  // it afterwards (the block is never assumed zeroed).
  if (!whole_.Inflate(job_.input, job_.options.verifyCrc, findings, job_.picture.format, filteredBytes, pixels_,
                      pixelBytes_)) {
    return false;
  }
  TakeFindings(findings);
  inflatedWhole_ = true;
  wholeOffset_ = 0;
  return true;
}

bool DecodeSession::LeaveWholeStream() {
  HeapRelease(rowMemory_);
  // The streaming path takes row memory anew; if that fails early, Finish must not find the
  // released pointer here.
  rowMemory_ = nullptr;
  inflatedWhole_ = false;
  return whole_.Leave();
}

std::uint8_t* DecodeSession::TakeRowMemory(std::size_t bytes, bool zeroed) {
  void* memory = zeroed ? HeapAllocateZeroed(bytes, 1) : HeapAllocate(bytes);
  rowMemory_ = static_cast<std::uint8_t*>(memory);
  return rowMemory_;
}

SpiResult DecodeSession::StartInflate() {
  const int status = StartInflateStream(stream_);
  if (status == Z_OK) {
    inflating_ = true;
    return SPI_OK;
  }
  return status == Z_MEM_ERROR ? SPI_NO_MEMORY : SPI_INTERNAL_ERROR;
}

SpiResult DecodeSession::NextRow(std::uint8_t*& row, std::size_t length, bool inPlace, bool lastRow) {
  if (!inflatedWhole_) return FillRow(row, length, lastRow);
  std::uint8_t* inflated = whole_.Rows() + wholeOffset_;
  // The offset moves by the length asked for, so the lengths of all calls together must stay
  // within the filteredBytes inflated.
  wholeOffset_ += length;
  if (inPlace) {
    row = inflated;
  } else {
    std::memcpy(row, inflated, length);
  }
  return SPI_OK;
}

SpiResult DecodeSession::FillRow(std::uint8_t* row, std::size_t length, bool lastRow) {
  // zlib counts its output in 32 bits: a 64-bit build's row of more is filled in pieces.
  constexpr std::size_t kLargestPiece = 0x7FFFFFFF;
  std::size_t left = length;
  stream_.next_out = row;
  // Zero output space makes the first turn load a piece. A row of 0x80000000 bytes takes two:
  // 0x7FFFFFFF, then 1.
  stream_.avail_out = 0;
  for (;;) {
    if (stream_.avail_out == 0) {
      // Tested before input is fetched, so a full row never asks for another chunk.
      if (left == 0) return SPI_OK;
      const std::size_t piece = std::min(left, kLargestPiece);
      stream_.avail_out = static_cast<uInt>(piece);
      left -= piece;
    }
    // The chunk source hands over no empty input, and begin loaded the first: inflate is
    // never called without input.
    if (stream_.avail_in == 0 && !source_.next(source_, stream_)) return SPI_BROKEN_DATA;
    const int status = inflate(&stream_, Z_NO_FLUSH);
    // The last row is accepted the moment it is complete; an earlier end is a short stream.
    if (status == Z_STREAM_END) return stream_.avail_out == 0 && left == 0 && lastRow ? SPI_OK : SPI_BROKEN_DATA;
    if (status != Z_OK) return SPI_INTERNAL_ERROR;
  }
}

SpiResult DecodeSession::Complete(std::int32_t total) {
  // Needs the pixel block still locked, hence before Finish.
  ClearUndefinedBits(pixels_, pixelBytes_, *info_.header);
  ReportProgress(total, total);
  return Finish(SPI_OK);
}

// Call it once: neither the flags nor rowMemory_ are reset, so a second call would release the
// same things again.
SpiResult DecodeSession::Finish(SpiResult result) {
  if (inflating_) inflateEnd(&stream_);
  HeapRelease(rowMemory_);
  whole_.Release();
  if (chunksBegun_) source_.end(source_);
  FinishOutputBlocks(job_, result == SPI_OK);
  return result;
}

}  // namespace tavik
