// What every decoding driver takes during a decode, in the order it takes it, and the one
// clean-up sequence that releases it on every path.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zlib.h>

#include "decode/bitmap.h"
#include "png/chunk_source.h"
#include "plugin/settings.h"
#include "plugin/spi_types.h"

namespace tavik {

class DecodeSession {
 public:
  DecodeSession(const PluginSettings& settings, DecodeJob& job) : settings_(settings), job_(job) {}
  DecodeSession(const DecodeSession&) = delete;
  DecodeSession& operator=(const DecodeSession&) = delete;

  // True when the host's callback asks to stop.
  bool ReportProgress(std::int32_t done, std::int32_t total) const;
  // Sets up the chunk source and walks to the image data: SPI_OK or SPI_BROKEN_DATA.
  SpiResult BeginChunks(BitmapInfoBlock& info);
  // The driver's row buffers from the module heap, released by Finish; null when out of memory.
  std::uint8_t* TakeRowMemory(std::size_t bytes, bool zeroed);
  // inflateInit_: SPI_OK, SPI_NO_MEMORY (Z_MEM_ERROR) or SPI_INTERNAL_ERROR.
  SpiResult StartInflate();
  // Loads more input when inflate has used all of it; false when the image data has ended
  // or is damaged.
  bool NextInput() { return source_.next(source_, stream_) == 0; }
  z_stream& Stream() { return stream_; }

  // Releases everything in order: inflate, row memory, chunk source, then the two output blocks
  // (unlocked on success, freed otherwise). Returns `result`.
  SpiResult Finish(SpiResult result);

 private:
  const PluginSettings& settings_;
  DecodeJob& job_;
  ChunkSource source_{};
  z_stream stream_{};
  std::uint8_t* rowMemory_ = nullptr;
  bool chunksBegun_ = false;
  bool inflating_ = false;
};

}  // namespace tavik
