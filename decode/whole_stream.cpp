#include "decode/whole_stream.h"

#include <algorithm>
#include <cstring>

#include <libdeflate.h>

#include "core/bytes.h"
#include "core/checksums.h"
#include "core/memory.h"
#include "png/chunks.h"
#include "rows/rows.h"

namespace tavik {

namespace {

// The most image data a zlib stream of `filteredBytes` bytes takes from any sound encoder:
// zlib's compressBound (its stored blocks and every level stay below it). The block a file's
// image data is gathered into starts with this much (or the file's rest, if less) and doubles
// for the rare stream that is longer. Pages the data does not reach are never touched.
constexpr std::size_t LargestImageData(std::size_t filteredBytes) {
  return filteredBytes + (filteredBytes >> 12) + (filteredBytes >> 14) + (filteredBytes >> 25) + 13;
}

// The image data of a memory image, counted by a walk over the chunk headers from the position
// of `input` (nothing is read but the headers): the lengths of the first run of IDAT chunks. The
// walk that gathers the data checks the chunks; a damaged chunk ends the count here and the
// gathering there alike.
std::uint64_t CountImageData(const ByteSource& input) {
  std::int64_t at = input.position;
  std::uint64_t total = 0;
  bool inImageData = false;
  while (input.size - at >= kChunkFrameBytes) {
    const ChunkHeader header = ReadChunkHeader(input.base + at);
    if (!LengthAllowed(header.length) || std::int64_t{header.length} + kChunkFrameBytes > input.size - at) break;
    if (header.type == kIdat) {
      inImageData = true;
      total += header.length;
    } else if (inImageData) {
      break;
    }
    at += std::int64_t{header.length} + kChunkFrameBytes;
  }
  return total;
}

// The zlib wrapper (RFC 1950) as zlib's inflate takes it: deflate (CM 8) with a window of at most
// 32 KiB (CINFO 7), the check bits right, no preset dictionary. Two bytes before the deflate
// data, the big-endian Adler-32 of the inflated bytes after it.
constexpr std::size_t kZlibHeaderBytes = 2;
constexpr std::size_t kZlibTrailerBytes = 4;
constexpr bool ZlibHeaderAccepted(std::uint8_t cmf, std::uint8_t flg) {
  const bool deflate = (cmf & 0x0F) == 8;
  const bool window = (cmf >> 4) <= 7;
  const bool check = (cmf * 256u + flg) % 31 == 0;
  const bool noDictionary = (flg & 0x20) == 0;
  return deflate && window && check && noDictionary;
}
static_assert(ZlibHeaderAccepted(0x78, 0x9C) && ZlibHeaderAccepted(0x78, 0x01) && !ZlibHeaderAccepted(0x78, 0xBB));

void* AllocateForLibdeflate(std::size_t bytes) { return HeapAllocate(bytes); }
void ReleaseForLibdeflate(void* block) { HeapRelease(block); }

}  // namespace

void UseModuleHeapForLibdeflate() { libdeflate_set_memory_allocator(AllocateForLibdeflate, ReleaseForLibdeflate); }

void WholeStream::Release() {
  HeapRelease(rowMemory_);
  HeapRelease(gathered_);
  rowMemory_ = rows_ = gathered_ = copy_ = scratch_ = nullptr;
  scratchBytes_ = copyRoom_ = 0;
  data_ = nullptr;
  dataBytes_ = 0;
}

bool WholeStream::Leave() {
  Release();
  if (fileStart_ < 0) return true;
  const bool restored = SourceSeek(file_, fileStart_, platform::SeekFrom::kStart) == fileStart_;
  fileStart_ = -1;
  return restored;
}

// Takes every input the chunk source hands over. Memory inputs that follow each other in the
// image (the pieces of one IDAT chunk) are kept where they are; from the first input that does
// not, and always for a file, whose inputs lie in the source's read buffer, they are copied
// (MakeRoom). False when the data would pass dataBound_ or no room can be had for the copy; a
// damaged or missing chunk simply ends the data (the inflate then tells whether it was whole).
bool WholeStream::Gather(ChunkSource& source, z_stream& stream) {
  const bool copyAlways = IsFileInput(source.bytes);
  do {
    const std::uint8_t* input = stream.next_in;
    const std::size_t count = stream.avail_in;
    if (count > dataBound_ - dataBytes_) return false;
    if (copy_ == nullptr && !copyAlways && (data_ == nullptr || input == data_ + dataBytes_)) {
      if (data_ == nullptr) data_ = input;
    } else {
      if (!MakeRoom(dataBytes_ + count)) return false;
      std::memcpy(copy_ + dataBytes_, input, count);
    }
    dataBytes_ += count;
    stream.avail_in = 0;
  } while (source.next(source, stream));
  return true;
}

// Room for `bytes` bytes of copied image data. The first copy goes into the scratch memory when
// all the data can fit there, else into a block of its own of firstRoom_ bytes, which doubles
// when the data passes it (up to dataBound_ and the ceiling's share). What was kept or copied so
// far moves along.
bool WholeStream::MakeRoom(std::size_t bytes) {
  if (bytes <= copyRoom_) return true;
  std::uint8_t* room = nullptr;
  std::size_t roomBytes = 0;
  if (copy_ == nullptr && dataBound_ <= scratchBytes_) {
    room = scratch_;
    roomBytes = scratchBytes_;
  } else {
    if (bytes > gatherLimit_) return false;
    const std::size_t grown = copy_ == nullptr ? firstRoom_ : 2 * copyRoom_;
    roomBytes = std::min(std::max({bytes, grown}), std::min(dataBound_, gatherLimit_));
    room = static_cast<std::uint8_t*>(HeapAllocate(roomBytes));
    if (room == nullptr) return false;
    if (firstTouch_ != nullptr && dataCounted_) firstTouch_->TouchPages(room, roomBytes);
  }
  if (dataBytes_ != 0) std::memcpy(room, data_, dataBytes_);
  if (room != scratch_) {
    HeapRelease(gathered_);
    gathered_ = room;
  }
  copy_ = room;
  copyRoom_ = roomBytes;
  data_ = copy_;
  return true;
}

// One libdeflate call over the deflate data, which must fill the rows exactly and end, with its
// Adler-32, where the image data ends.
bool WholeStream::InflateGathered(std::size_t filteredBytes) {
  if (dataBytes_ < kZlibHeaderBytes + kZlibTrailerBytes || !ZlibHeaderAccepted(data_[0], data_[1])) return false;
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  if (decompressor == nullptr) return false;
  std::size_t deflateBytes = 0;
  const libdeflate_result result = libdeflate_deflate_decompress_ex(
      decompressor, data_ + kZlibHeaderBytes, dataBytes_ - kZlibHeaderBytes, rows_, filteredBytes, &deflateBytes,
      nullptr);  // no count of the bytes out: anything but exactly filteredBytes is an error
  libdeflate_free_decompressor(decompressor);
  if (result != LIBDEFLATE_SUCCESS) return false;
  const std::size_t trailer = kZlibHeaderBytes + deflateBytes;
  if (trailer + kZlibTrailerBytes != dataBytes_) return false;
  const std::uint32_t adler = libdeflate_adler32(1, rows_, filteredBytes);
  return CrcAccepted(adler, ReadBigEndian32(data_ + trailer));
}

bool WholeStream::Inflate(const ByteSource& input, bool verifyCrc, ChunkFindings& findings, PixelFormatCode format,
                          std::size_t filteredBytes, std::uint8_t* scratch, std::size_t scratchBytes) {
  const std::uint64_t rowBytes = WholeRowsBlockBytes(filteredBytes);
  if (rowBytes > kWholeStreamCeiling) return false;

  // Where a file must be put back for the streaming path.
  ByteSource bytes = input;
  if (IsFileInput(bytes)) {
    fileStart_ = SourcePosition(bytes);
    if (fileStart_ < 0) return false;
    file_ = bytes;
  }

  // The image data of a memory image is counted, and its copy takes one block of that size; a
  // file's lies among the bytes after the head (which may be the rest of a large archive), and
  // its block starts as large as a sound encoder's stream can be.
  const bool counted = !IsFileInput(bytes);
  dataCounted_ = counted;
  const std::uint64_t bound = counted ? CountImageData(bytes) : SourceBytesLeft(bytes);
  dataBound_ = static_cast<std::size_t>(std::min<std::uint64_t>(bound, kWholeStreamCeiling));
  firstRoom_ = counted ? dataBound_ : std::min(dataBound_, LargestImageData(filteredBytes));
  gatherLimit_ = static_cast<std::size_t>(kWholeStreamCeiling - rowBytes);
  copy_ = nullptr;
  copyRoom_ = 0;

  scratch_ = scratch;
  scratchBytes_ = scratch != nullptr ? scratchBytes : 0;
  // Touched before the data may be copied into it: the touch writes a byte of every page.
  if (firstTouch_ != nullptr && scratch_ != nullptr) firstTouch_->TouchPages(scratch_, scratchBytes_);
  ChunkSource source{};
  SetUpChunkSource(bytes, verifyCrc, source);
  z_stream stream{};
  bool inflated = false;
  if (source.begin(source, stream, findings, format)) {
    const bool gathered = Gather(source, stream);
    source.end(source);
    if (gathered) {
      rowMemory_ = static_cast<std::uint8_t*>(HeapAllocate(static_cast<std::size_t>(rowBytes)));
      rows_ = rowMemory_ != nullptr ? rowMemory_ + kWholeRowsBefore : nullptr;
      if (rows_ != nullptr && firstTouch_ != nullptr) firstTouch_->TouchPages(rowMemory_, static_cast<std::size_t>(rowBytes));
      inflated = rows_ != nullptr && InflateGathered(filteredBytes);
    }
  }
  // The image data is no longer needed either way, nor the scratch memory.
  HeapRelease(gathered_);
  gathered_ = copy_ = scratch_ = nullptr;
  scratchBytes_ = copyRoom_ = 0;
  data_ = nullptr;
  dataBytes_ = 0;
  return inflated;
}

}  // namespace tavik
