// The whole-stream inflate path: all the image data of a picture gathered and inflated by
// libdeflate in one call into one buffer of every filtered row, which the drivers then unfilter
// in place, one row after the other.
//
// It stands beside the zlib streaming path, which inflates one row at a time and is the
// reference for every result: the whole-stream path is taken only where it gives the same
// bytes, and gives way to the streaming path, started from the beginning, wherever it cannot be
// sure of that: its memory cannot be had or would pass kWholeStreamCeiling, a chunk cannot be
// walked or its CRC is wrong, the zlib stream is damaged, holds more data than the rows need,
// ends early, or does not end where the image data does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "png/chunk_source.h"
#include "rows/rows.h"

namespace tavik {

// The most memory the path takes for one decode: the filtered rows, and the block the image data
// is gathered into when it has to be copied and does not fit in the pixel block. A larger picture
// is decoded by the streaming path. A 32-bit viewer must keep its address space usable beside the
// bitmap; a 64-bit one has room for far more (and an allocation that fails gives way to the
// streaming path all the same).
#if UINTPTR_MAX > 0xFFFFFFFFu
inline constexpr std::uint64_t kWholeStreamCeiling = std::uint64_t{4} << 30;
#else
inline constexpr std::uint64_t kWholeStreamCeiling = std::uint64_t{256} << 20;
#endif

// Image data that barely compresses inflates little faster at once than row by row (stored
// blocks are copies either way, and libdeflate takes 0.82 of zlib's time on literals), while
// the whole-stream path writes the rows, and the copy of data that lies in pieces, into fresh
// pages. Such data, more than 7/8 of the filtered bytes of a picture of at least
// kPoorCompressionFloor, is left to the streaming path when it may be as long as the rows
// (stored blocks) or longer than the scratch memory (its copy then takes a block of its own).
// Measured on one thread, the whole stream's time over the streaming path's:
//   1600 x 1200 RGB 8, the data in the pixel block: random bytes among zeros, the data 0.99,
//     0.94 and 0.90 of the rows: 0.98, 0.88, 0.80; stored blocks (1601 x 3600 grey 8): 1.62;
//   the data beyond the pixel block: the noise picture (1.0016 of the rows) 1.15; 1600 x 1200
//     RGBA 8 (the 24-bit pixel block 3/4 of the rows), the data 0.97, 0.92, 0.87 of the rows:
//     1.09, 0.97, 0.88.
inline constexpr std::uint64_t kPoorCompressionFloor = std::uint64_t{1} << 20;
constexpr bool StreamingPays(std::uint64_t imageDataBound, std::uint64_t filteredBytes, std::uint64_t scratchBytes) {
  const bool compressesPoorly = filteredBytes >= kPoorCompressionFloor && imageDataBound > filteredBytes / 8 * 7;
  const bool storedOrNoRoom = imageDataBound >= filteredBytes || imageDataBound > scratchBytes;
  return compressesPoorly && storedOrNoRoom;
}
// The pictures above: noise, longer than its pixel block; stored blocks within it; random bytes
// among zeros (0.94 of the rows); and a picture below the floor.
static_assert(StreamingPays(5770270, 5761200, 5760000) && StreamingPays(5768966, 5767200, 5774400));
static_assert(!StreamingPays(5433000, 5761200, 5760000) && !StreamingPays(960000, 960800, 960000));

// The inflated rows: `rows` is the first filter-type byte; rows follow each other without gaps.
// Before the first row lie kWholeRowsBefore bytes, behind the last kRowSpareBytes (rows/rows.h),
// so that a row-end word can be stored before any row and a routine may read a little past the
// last one.
inline constexpr std::size_t kWholeRowsBefore = 8;
static_assert(kWholeRowsBefore >= kRowEndWordBefore, "room for the first row's row-end word");

// The block of a picture's `filteredBytes` of rows, with the bytes before and behind them; the
// whole stream is taken only where it stays within kWholeStreamCeiling.
constexpr std::uint64_t WholeRowsBlockBytes(std::uint64_t filteredBytes) {
  return filteredBytes + kWholeRowsBefore + kRowSpareBytes;
}

// Writes to every page of a fresh block before it is filled, from threads that would otherwise
// wait: the system's faults on those pages (and its zeroing of them) are then spread over them,
// a share of whole pages each, instead of falling on the one thread that fills the block (the
// copy of the image data, libdeflate's rows), or on threads that fight over each page (the
// pixel block, whose rows the driver's column strips share). Called before the block is filled,
// never while; it returns once every page is touched.
class FirstTouch {
 public:
  virtual void TouchPages(std::uint8_t* block, std::size_t bytes) = 0;

 protected:
  ~FirstTouch() = default;
};

class WholeStream {
 public:
  WholeStream() = default;
  WholeStream(const WholeStream&) = delete;
  WholeStream& operator=(const WholeStream&) = delete;
  ~WholeStream() { Release(); }

  // Walks the chunks of `input` with the chunk source variant of `verifyCrc` (the colour table
  // and density into `findings`), gathers all the image data and inflates it into exactly
  // `filteredBytes` bytes. True when the rows are there; false when the streaming path must
  // decode instead, after Leave.
  //
  // `scratch` (`scratchBytes` bytes) is memory the call may use as it likes until it returns:
  // the pixel block, which the driver fills afterwards. Image data that has to be copied goes
  // there when it fits, which spares the copy a block (and fresh pages) of its own.
  bool Inflate(const ByteSource& input, bool verifyCrc, ChunkFindings& findings, PixelFormatCode format,
               std::size_t filteredBytes, std::uint8_t* scratch, std::size_t scratchBytes);

  std::uint8_t* Rows() const { return rows_; }

  // Who touches the fresh blocks first: the scratch memory before the image data is gathered, a
  // memory image's data's block of its own (whose size is the data's) and the rows' block;
  // null (the default): nobody. (A file's block of its own is left alone: it starts as large as
  // the data may be, and pages the data does not reach are never touched.)
  void SetFirstTouch(FirstTouch* touch) { firstTouch_ = touch; }

  // Gives back what the path holds and puts a file back where its walk started, for the
  // streaming path to start from the beginning. False when the file cannot be put back.
  bool Leave();
  void Release();

 private:
  bool Gather(ChunkSource& source, z_stream& stream);
  bool MakeRoom(std::size_t bytes);
  bool InflateGathered(std::size_t filteredBytes);

  std::uint8_t* rowMemory_ = nullptr;  // kWholeRowsBefore + filteredBytes + kRowSpareBytes
  std::uint8_t* rows_ = nullptr;
  std::uint8_t* scratch_ = nullptr;    // during Inflate: the caller's scratch memory
  std::size_t scratchBytes_ = 0;
  std::uint8_t* copy_ = nullptr;       // where the image data is copied: scratch_ or gathered_
  std::size_t copyRoom_ = 0;           // its bytes
  std::uint8_t* gathered_ = nullptr;   // a block of the image data's own, when scratch_ is too small
  std::size_t dataBound_ = 0;          // the image data cannot be more: counted, or the file's rest
  bool dataCounted_ = false;           // dataBound_ is the image data's size (a memory image)
  std::size_t firstRoom_ = 0;          // the size of the first block of its own
  std::size_t gatherLimit_ = 0;        // the most the block of its own may take, by the ceiling
  const std::uint8_t* data_ = nullptr; // the image data: in the memory image, or copy_
  std::size_t dataBytes_ = 0;
  ByteSource file_{};                   // file input: where the walk started
  std::int64_t fileStart_ = -1;         // -1: nothing moved
  FirstTouch* firstTouch_ = nullptr;
};

// libdeflate takes its memory from the module heap. Runs once at module start-up, before any
// decode.
void UseModuleHeapForLibdeflate();

}  // namespace tavik
