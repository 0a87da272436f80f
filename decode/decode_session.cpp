#include "decode/decode_session.h"

#include "plugin/helpers.h"
#include "png/checksums.h"

namespace tavik {

// The zlib version text and record size the decoders initialise inflate with.
inline constexpr char kZlibVersionText[] = "1.1.3";

bool DecodeSession::ReportProgress(std::int32_t done, std::int32_t total) const {
  return job_.progress(done, total, job_.userData) != 0;
}

SpiResult DecodeSession::BeginChunks(BitmapInfoBlock& info) {
  SetUpChunkSource(settings_, job_, source_);
  if (source_.begin(source_, stream_, info, job_.format) != 0) return SPI_BROKEN_DATA;
  chunksBegun_ = true;
  return SPI_OK;
}

std::uint8_t* DecodeSession::TakeRowMemory(std::size_t bytes, bool zeroed) {
  void* memory = zeroed ? HeapAllocateZeroed(bytes, 1) : HeapAllocate(bytes);
  rowMemory_ = static_cast<std::uint8_t*>(memory);
  return rowMemory_;
}

SpiResult DecodeSession::StartInflate() {
  const int status = inflateInit_(&stream_, kZlibVersionText, static_cast<int>(sizeof(z_stream)));
  if (status == Z_OK) {
    ApplyChecksumPolicy(stream_);
    inflating_ = true;
    return SPI_OK;
  }
  return status == Z_MEM_ERROR ? SPI_NO_MEMORY : SPI_INTERNAL_ERROR;
}

SpiResult DecodeSession::Finish(SpiResult result) {
  if (inflating_) inflateEnd(&stream_);
  HeapRelease(rowMemory_);
  if (chunksBegun_) source_.end(source_);
  FinishOutputBlocks(job_, result == SPI_OK);
  return result;
}

}  // namespace tavik
