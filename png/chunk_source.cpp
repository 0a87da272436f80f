#include "png/chunk_source.h"

#include <cstring>

#include "decode/bitmap.h"
#include "platform/platform.h"
#include "plugin/helpers.h"
#include "png/checksums.h"
#include "png/header.h"

namespace tavik {

namespace {

// ---- Chunk framing --------------------------------------------------------------------------------
// A chunk is length (4), type (4), data (length), CRC (4). Lengths are at most 2^31 - 1; with
// that cap every sum below (length + 20, gathered + remaining, length + 4) is formed in 64 bits
// or stays below 2^32, so none can wrap.
constexpr std::uint32_t kHeaderBytes = 8;
constexpr std::uint32_t kCrcBytes = 4;
constexpr std::uint32_t kFrameBytes = kHeaderBytes + kCrcBytes;  // 12
// A chunk is only taken when the header of the chunk after it lies inside the image too.
constexpr std::uint32_t kFrameAndNextHeader = kFrameBytes + kHeaderBytes;  // 20
constexpr std::uint32_t kLargestLength = 0x7FFFFFFF;

// pHYs: x and y pixels per unit (4 bytes each), then the unit: 1 is the metre.
constexpr std::uint32_t kPhysLength = 9;
constexpr std::uint8_t kPhysUnitMetre = 1;

// The file variants read a chunk's last data bytes together with its CRC and the next chunk's
// header; the read buffer leaves room for them behind a full piece.
static_assert(kReadBufferBytes >= kChunkPiece + kFrameBytes);
// A PLTE chunk is read whole with the 12 bytes after it, into the piece area.
constexpr std::uint32_t kLargestFilePlte = kChunkPiece - kFrameBytes;  // 16,372

// "remaining" of a file variant once a chunk other than IDAT has ended the image data.
constexpr std::int32_t kImageDataEnded = -1;

// The PNG CRC-32 (reflected polynomial 0xEDB88320, as zlib's crc32) of a four-letter type,
// bit by bit: only used to form constants.
constexpr std::uint32_t TypeCrc(const char (&type)[5]) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (int i = 0; i < 4; ++i) {
    crc ^= static_cast<std::uint8_t>(type[i]);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}
// Where each IDAT chunk's running CRC starts.
constexpr std::uint32_t kIdatTypeCrc = TypeCrc("IDAT");
static_assert(kIdatTypeCrc == 0x35AF061E);

struct ChunkHeader {
  std::uint32_t length;
  std::uint8_t type[4];
};

ChunkHeader ReadHeader(const std::uint8_t* at) {
  ChunkHeader header;
  header.length = ReadBigEndian32(at);
  std::memcpy(header.type, at + 4, 4);
  return header;
}

bool IsType(const std::uint8_t* type, const char (&name)[5]) { return std::memcmp(type, name, 4) == 0; }
bool IsIdat(const ChunkHeader& header) { return IsType(header.type, "IDAT"); }
// Bit 5 of the first type letter (lower case) marks an ancillary chunk.
bool IsCritical(const ChunkHeader& header) { return (header.type[0] & 0x20) == 0; }
bool LengthAllowed(std::uint32_t length) { return length <= kLargestLength; }

std::uint32_t UpdateCrc(std::uint32_t crc, const std::uint8_t* bytes, std::uint32_t count) {
  return static_cast<std::uint32_t>(crc32(crc, bytes, count));
}
std::uint32_t CrcOfType(const ChunkHeader& header) { return UpdateCrc(0, header.type, 4); }

// zlib takes its memory from the module heap; begin sets the hooks before inflateInit_.
void SetAllocationHooks(z_stream& stream) {
  stream.zalloc = ZlibAllocate;
  stream.zfree = ZlibRelease;
  stream.opaque = nullptr;
}

// inflate reads its input through a non-const pointer but never writes it.
void LoadInput(z_stream& stream, const std::uint8_t* data, std::uint32_t count) {
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = count;
}

// ---- What the chunks before the image data mean ----------------------------------------------------
void StoreDensity(BitmapInfoBlock& info, const std::uint8_t* phys) {
  info.header.biXPelsPerMeter = static_cast<std::int32_t>(ReadBigEndian32(phys));
  info.header.biYPelsPerMeter = static_cast<std::int32_t>(ReadBigEndian32(phys + 4));
}

// Takes one whole chunk before the first IDAT chunk: PLTE into the colour table, pHYs in metres
// into the header, other ancillary chunks passed over. False for a critical chunk this decoder
// does not know (IEND among them) and for a colour table that cannot be built.
bool TakeChunk(const ChunkHeader& header, const std::uint8_t* data, BitmapInfoBlock& info,
               PixelFormatCode format) {
  if (IsType(header.type, "PLTE")) return BuildPalette(info.colourTable, header.length, data, format) != 0;
  if (IsType(header.type, "pHYs")) {
    if (header.length == kPhysLength && data[8] == kPhysUnitMetre) StoreDensity(info, data);
    return true;
  }
  return !IsCritical(header);
}

// Grey pictures get their ramp when the image data starts; a colour table from a PLTE chunk of a
// grey picture is thereby replaced too.
bool PrepareColourTable(BitmapInfoBlock& info, PixelFormatCode format) {
  return (format & kFormatColourBit) != 0 || BuildPalette(info.colourTable, 0, nullptr, format) != 0;
}

// ---- Memory input ----------------------------------------------------------------------------------
// `cursor` and `remaining` always describe the rest of the image; a chunk is taken only when it
// and the header after it lie inside, so at least 8 bytes remain after every step.

// The header at the cursor, when the chunk and the header after it lie inside the image.
bool ChunkAtCursor(const ChunkSource& source, ChunkHeader* header) {
  if (source.remaining < static_cast<std::int32_t>(kHeaderBytes)) return false;
  *header = ReadHeader(source.cursor);
  return LengthAllowed(header->length) &&
         std::int64_t{header->length} + kFrameAndNextHeader <= source.remaining;
}

void SkipChunk(ChunkSource& source, std::uint32_t length) {
  source.cursor += length + kFrameBytes;
  source.remaining -= static_cast<std::int32_t>(length + kFrameBytes);
}

bool StoredCrcMatches(const std::uint8_t* chunk, std::uint32_t length) {
  const std::uint32_t crc = UpdateCrc(0, chunk + 4, length + 4);  // type and data
  return CrcAccepted(crc, ReadBigEndian32(chunk + kHeaderBytes + length));
}

std::int32_t NextMemoryChunks(ChunkSource& source, z_stream& stream) {
  ChunkHeader header;
  do {
    if (!ChunkAtCursor(source, &header) || !IsIdat(header)) return -1;
    LoadInput(stream, source.cursor + kHeaderBytes, header.length);
    SkipChunk(source, header.length);
  } while (header.length == 0);
  return 0;
}

// Hands over the next piece of the large chunk at the cursor; the last piece is checked against
// the chunk's stored CRC before it is given to inflate.
std::int32_t NextPieceOfLargeChunk(ChunkSource& source, z_stream& stream) {
  if (source.pending > kChunkPiece) {
    LoadInput(stream, source.cursor, kChunkPiece);
    source.crc = UpdateCrc(source.crc, source.cursor, kChunkPiece);
    source.cursor += kChunkPiece;
    source.pending -= kChunkPiece;
    return 0;
  }
  LoadInput(stream, source.cursor, source.pending);
  source.crc = UpdateCrc(source.crc, source.cursor, source.pending);
  source.cursor += source.pending;
  const std::uint32_t stored = ReadBigEndian32(source.cursor);
  source.cursor += kCrcBytes;
  source.pending = 0;
  return CrcAccepted(source.crc, stored) ? 0 : -1;
}

std::int32_t NextMemoryChunksCrc(ChunkSource& source, z_stream& stream) {
  if (source.pending != 0) return NextPieceOfLargeChunk(source, stream);
  for (;;) {
    ChunkHeader header;
    if (!ChunkAtCursor(source, &header) || !IsIdat(header)) return -1;
    const std::uint8_t* chunk = source.cursor;
    const std::uint8_t* data = chunk + kHeaderBytes;
    source.remaining -= static_cast<std::int32_t>(header.length + kFrameBytes);
    if (header.length > kChunkPiece) {
      // The pieces are handed over in place; the remaining count already stands past the chunk.
      source.pending = header.length;
      source.crc = kIdatTypeCrc;
      source.cursor = data;
      return NextPieceOfLargeChunk(source, stream);
    }
    source.cursor = data + header.length + kCrcBytes;
    if (!StoredCrcMatches(chunk, header.length)) return -1;
    if (header.length != 0) {
      LoadInput(stream, data, header.length);
      return 0;
    }
  }
}

template <bool kVerifyCrc>
std::int32_t BeginMemoryChunks(ChunkSource& source, z_stream& stream, BitmapInfoBlock& info,
                               PixelFormatCode format) {
  ChunkHeader header;
  for (;;) {
    if (!ChunkAtCursor(source, &header)) return -1;
    if (IsIdat(header)) break;
    if (kVerifyCrc && !StoredCrcMatches(source.cursor, header.length)) return -1;
    if (!TakeChunk(header, source.cursor + kHeaderBytes, info, format)) return -1;
    SkipChunk(source, header.length);
  }
  if (!PrepareColourTable(info, format)) return -1;
  SetAllocationHooks(stream);
  LoadInput(stream, nullptr, 0);
  if constexpr (kVerifyCrc) {
    source.pending = 0;
    return NextMemoryChunksCrc(source, stream);
  } else {
    return NextMemoryChunks(source, stream);  // takes this IDAT chunk, or the first non-empty one
  }
}

std::int32_t EndMemoryChunks(ChunkSource&) { return 0; }

// ---- File input ------------------------------------------------------------------------------------
bool ReadExactly(const ChunkSource& source, std::uint8_t* into, std::uint32_t count) {
  std::uint32_t delivered = 0;
  return platform::ReadFromFile(source.fileHandle, into, count, &delivered) && delivered == count;
}

// Reads `count` data bytes of the current chunk into the buffer at `offset` with the 12 bytes
// behind them: the chunk's CRC and the next chunk's header. With kVerifyCrc the running CRC is
// completed over the data and compared. The next chunk's header is returned in *next.
template <bool kVerifyCrc>
bool ReadChunkEnd(ChunkSource& source, std::uint32_t offset, std::uint32_t count, ChunkHeader* next) {
  std::uint8_t* data = source.readBuffer + offset;
  if (!ReadExactly(source, data, count + kFrameBytes)) return false;
  if (kVerifyCrc) {
    source.crc = UpdateCrc(source.crc, data, count);
    if (!CrcAccepted(source.crc, ReadBigEndian32(data + count))) return false;
  }
  *next = ReadHeader(data + count + kCrcBytes);
  return true;
}

// Gathers IDAT data at the start of the read buffer, from as many consecutive IDAT chunks as it
// takes to fill a piece or to reach the end of the image data. Entered with avail_in 0.
template <bool kVerifyCrc>
std::int32_t NextFileChunks(ChunkSource& source, z_stream& stream) {
  if (source.remaining == kImageDataEnded) return -1;
  std::uint32_t gathered = 0;
  for (;;) {
    const auto remaining = static_cast<std::uint32_t>(source.remaining);
    if (std::uint64_t{gathered} + remaining > kChunkPiece) {
      const std::uint32_t count = kChunkPiece - gathered;
      std::uint8_t* into = source.readBuffer + gathered;
      if (!ReadExactly(source, into, count)) return -1;
      if (kVerifyCrc) source.crc = UpdateCrc(source.crc, into, count);
      source.remaining -= static_cast<std::int32_t>(count);
      gathered = kChunkPiece;
      break;
    }
    ChunkHeader next;
    if (!ReadChunkEnd<kVerifyCrc>(source, gathered, remaining, &next)) return -1;
    gathered += remaining;
    if (!IsIdat(next)) {
      source.remaining = kImageDataEnded;
      source.crc = 0;
      if (gathered == 0) return -1;
      break;
    }
    if (!LengthAllowed(next.length)) return -1;
    source.remaining = static_cast<std::int32_t>(next.length);
    source.crc = kIdatTypeCrc;
    if (gathered == kChunkPiece) break;
  }
  LoadInput(stream, source.readBuffer, gathered);
  return 0;
}

// Reads an ancillary chunk through to check its CRC: whole pieces, then the rest with the 12
// bytes after it.
bool ReadThroughChunk(ChunkSource& source, std::uint32_t length, ChunkHeader* next) {
  while (length > kChunkPiece) {
    if (!ReadExactly(source, source.readBuffer, kChunkPiece)) return false;
    source.crc = UpdateCrc(source.crc, source.readBuffer, kChunkPiece);
    length -= kChunkPiece;
  }
  return ReadChunkEnd<true>(source, 0, length, next);
}

// Moves past an ancillary chunk's data and CRC and reads the next header. The distance is at
// most 2^31 + 3 and goes to the seek as a 64-bit number, always forward.
bool SkipFileChunk(ChunkSource& source, std::uint32_t length, ChunkHeader* next) {
  const std::int64_t distance = std::int64_t{length} + kCrcBytes;
  if (platform::SeekFile(source.fileHandle, distance, platform::SeekFrom::kCurrent) < 0) return false;
  if (!ReadExactly(source, source.readBuffer, kHeaderBytes)) return false;
  *next = ReadHeader(source.readBuffer);
  return true;
}

// One chunk before the image data: taken (PLTE, pHYs of 9 bytes) or passed over, and *header
// becomes the next chunk's header. False on any failure.
template <bool kVerifyCrc>
bool WalkFileChunk(ChunkSource& source, ChunkHeader* header, BitmapInfoBlock& info, PixelFormatCode format) {
  const std::uint32_t length = header->length;
  const bool isPlte = IsType(header->type, "PLTE");
  const bool isDensity = IsType(header->type, "pHYs") && length == kPhysLength;
  if (isPlte || isDensity) {
    if (isPlte && length > kLargestFilePlte) return false;
    const ChunkHeader chunk = *header;
    return ReadChunkEnd<kVerifyCrc>(source, 0, length, header) &&
           TakeChunk(chunk, source.readBuffer, info, format);
  }
  if (IsCritical(*header)) return false;
  return kVerifyCrc ? ReadThroughChunk(source, length, header) : SkipFileChunk(source, length, header);
}

template <bool kVerifyCrc>
std::int32_t WalkToImageData(ChunkSource& source, z_stream& stream, BitmapInfoBlock& info,
                             PixelFormatCode format) {
  if (!ReadExactly(source, source.readBuffer, kHeaderBytes)) return -1;
  ChunkHeader header = ReadHeader(source.readBuffer);
  for (;;) {
    if (!LengthAllowed(header.length)) return -1;
    source.crc = CrcOfType(header);
    if (IsIdat(header)) break;
    if (!WalkFileChunk<kVerifyCrc>(source, &header, info, format)) return -1;
  }
  source.remaining = static_cast<std::int32_t>(header.length);
  if (!PrepareColourTable(info, format)) return -1;
  return NextFileChunks<kVerifyCrc>(source, stream);
}

std::int32_t EndFileChunks(ChunkSource& source) {
  HeapRelease(source.readBuffer);
  source.readBuffer = nullptr;
  return 0;
}

template <bool kVerifyCrc>
std::int32_t BeginFileChunks(ChunkSource& source, z_stream& stream, BitmapInfoBlock& info,
                             PixelFormatCode format) {
  LoadInput(stream, nullptr, 0);
  SetAllocationHooks(stream);
  source.readBuffer = static_cast<std::uint8_t*>(HeapAllocate(kReadBufferBytes));
  if (source.readBuffer == nullptr) return -1;
  if (WalkToImageData<kVerifyCrc>(source, stream, info, format) != 0) {
    EndFileChunks(source);
    return -1;
  }
  return 0;
}

// ---- The four variants --------------------------------------------------------------------------
struct ChunkVariant {
  ChunkBegin begin;
  ChunkNext next;
  ChunkEnd end;
};

constexpr ChunkVariant MemoryChunks{BeginMemoryChunks<false>, NextMemoryChunks, EndMemoryChunks};
constexpr ChunkVariant MemoryChunksCrc{BeginMemoryChunks<true>, NextMemoryChunksCrc, EndMemoryChunks};
constexpr ChunkVariant FileChunks{BeginFileChunks<false>, NextFileChunks<false>, EndFileChunks};
constexpr ChunkVariant FileChunksCrc{BeginFileChunks<true>, NextFileChunks<true>, EndFileChunks};

// Bit 0 of CrcCheck asks for verification; bit 1 waives it for previews.
constexpr std::uint32_t kCrcCheckOn = 1u << 0;
constexpr std::uint32_t kCrcCheckNotForPreviews = 1u << 1;

bool VerifiesCrc(std::uint32_t crcCheck, bool isPreview) {
  if ((crcCheck & kCrcCheckOn) == 0) return false;
  return !isPreview || (crcCheck & kCrcCheckNotForPreviews) == 0;
}

}  // namespace

void SetUpChunkSource(const PluginSettings& settings, const DecodeJob& job, ChunkSource& source) {
  const bool verify = VerifiesCrc(settings.CrcCheck, job.isPreview != 0);
  const ChunkVariant& variant = job.inMemory != 0 ? (verify ? MemoryChunksCrc : MemoryChunks)
                                                  : (verify ? FileChunksCrc : FileChunks);
  source.begin = variant.begin;
  source.next = variant.next;
  source.end = variant.end;
  source.readBuffer = nullptr;
  source.pending = 0;
  source.crc = 0;
  if (job.inMemory != 0) {
    source.cursor = job.source.memory;
    source.remaining = job.length;
    source.fileHandle = 0;
  } else {
    source.cursor = nullptr;
    source.remaining = 0;
    source.fileHandle = job.source.file;
  }
}

}  // namespace tavik
