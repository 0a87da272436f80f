#include "decode/whole_stream.h"

#include <cstring>

#include <libdeflate.h>

#include "core/bytes.h"
#include "core/checksums.h"
#include "core/memory.h"
#include "rows/rows.h"

namespace tavik {

namespace {

// The most image data a zlib stream of `filteredBytes` bytes takes from any sound encoder:
// zlib's compressBound (its stored blocks and every level stay below it). A picture with more
// image data goes to the streaming path, which reads only what the rows need.
constexpr std::size_t LargestImageData(std::size_t filteredBytes) {
  return filteredBytes + (filteredBytes >> 12) + (filteredBytes >> 14) + (filteredBytes >> 25) + 13;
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
  scratchBytes_ = 0;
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
// not, and always for a file, whose inputs lie in the source's read buffer, they are copied into
// `bound` bytes (StartCopy). False when the data would pass `bound` or no memory can be had for
// the copy; a damaged or missing chunk simply ends the data (the inflate then tells whether it
// was whole).
bool WholeStream::Gather(ChunkSource& source, z_stream& stream, std::size_t bound) {
  const bool copyAlways = IsFileInput(source.bytes);
  do {
    const std::uint8_t* input = stream.next_in;
    const std::size_t count = stream.avail_in;
    if (count > bound - dataBytes_) return false;
    if (copy_ == nullptr && !copyAlways && (data_ == nullptr || input == data_ + dataBytes_)) {
      if (data_ == nullptr) data_ = input;
    } else {
      if (copy_ == nullptr && !StartCopy(bound)) return false;
      std::memcpy(copy_ + dataBytes_, input, count);
    }
    dataBytes_ += count;
    stream.avail_in = 0;
  } while (source.next(source, stream));
  return true;
}

// Chooses where the image data is copied, the scratch memory when `bound` bytes fit in it, else
// a block of its own, and moves there what was kept in place so far.
bool WholeStream::StartCopy(std::size_t bound) {
  if (bound <= scratchBytes_) {
    copy_ = scratch_;
  } else {
    gathered_ = static_cast<std::uint8_t*>(HeapAllocate(bound));
    if (gathered_ == nullptr) return false;
    copy_ = gathered_;
  }
  if (dataBytes_ != 0) std::memcpy(copy_, data_, dataBytes_);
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
  const std::size_t bound = LargestImageData(filteredBytes);
  const std::size_t rowBytes = kWholeRowsBefore + filteredBytes + kRowSpareBytes;
  if (filteredBytes > kWholeStreamCeiling || bound + rowBytes > kWholeStreamCeiling) return false;

  // Where a file must be put back for the streaming path.
  ByteSource bytes = input;
  if (IsFileInput(bytes)) {
    fileStart_ = SourcePosition(bytes);
    if (fileStart_ < 0) return false;
    file_ = bytes;
  }

  // The image data lies among the bytes after the head: the block it may be copied into need
  // not be larger.
  const std::uint64_t bytesLeft = SourceBytesLeft(bytes);
  const std::size_t gatherBound = bytesLeft < bound ? static_cast<std::size_t>(bytesLeft) : bound;

  scratch_ = scratch;
  scratchBytes_ = scratch != nullptr ? scratchBytes : 0;
  ChunkSource source{};
  SetUpChunkSource(bytes, verifyCrc, source);
  z_stream stream{};
  bool inflated = false;
  if (source.begin(source, stream, findings, format)) {
    const bool gathered = Gather(source, stream, gatherBound);
    source.end(source);
    if (gathered) {
      rowMemory_ = static_cast<std::uint8_t*>(HeapAllocate(rowBytes));
      rows_ = rowMemory_ != nullptr ? rowMemory_ + kWholeRowsBefore : nullptr;
      inflated = rows_ != nullptr && InflateGathered(filteredBytes);
    }
  }
  // The image data is no longer needed either way, nor the scratch memory.
  HeapRelease(gathered_);
  gathered_ = copy_ = scratch_ = nullptr;
  scratchBytes_ = 0;
  data_ = nullptr;
  dataBytes_ = 0;
  return inflated;
}

}  // namespace tavik
