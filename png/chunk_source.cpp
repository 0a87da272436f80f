#include "png/chunk_source.h"

#include <cstring>

#include "core/checksums.h"
#include "core/memory.h"
#include "core/zlib_inflate.h"
#include "png/chunks.h"
#include "png/colour_table.h"

namespace tavik {

namespace {

// A chunk is only taken when the header of the chunk after it lies inside the image too.
constexpr std::uint32_t kFrameAndNextHeader = kChunkFrameBytes + kChunkHeaderBytes;  // 20

// The file variants read a chunk's last data bytes together with its CRC and the next chunk's
// header; the read buffer leaves room for them behind a full piece.
static_assert(kReadBufferBytes >= kChunkPiece + kChunkFrameBytes);
// A PLTE chunk is read whole with the 12 bytes after it, into the piece area.
constexpr std::uint32_t kLargestFilePlte = kChunkPiece - kChunkFrameBytes;  // 16,372

// "remaining" of a file variant once a chunk other than IDAT has ended the image data.
constexpr std::int32_t kImageDataEnded = -1;

// Where each IDAT chunk's running CRC starts.
constexpr std::uint32_t kIdatTypeCrc = CrcOfType(kIdat);

void LoadInput(z_stream& stream, const std::uint8_t* data, std::uint32_t count) {
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = count;
}

// ---- What the chunks before the image data mean ----------------------------------------------------
// Takes one whole chunk before the first IDAT chunk: PLTE into the colour table, pHYs in metres
// into the findings, other ancillary chunks passed over. False for a critical chunk this decoder
// does not know (IEND among them) and for a colour table that cannot be built.
bool TakeChunk(const ChunkHeader& header, const std::uint8_t* data, ChunkFindings& findings,
               PixelFormatCode format) {
  if (header.type == kPlte) return BuildPalette(findings.colourTable, header.length, data, format);
  if (header.type == kPhys) {
    if (header.length == kPairAndUnitBytes && data[8] == kUnitMetre) {
      findings.xPelsPerMeter = static_cast<std::int32_t>(ReadBigEndian32(data));
      findings.yPelsPerMeter = static_cast<std::int32_t>(ReadBigEndian32(data + 4));
    }
    return true;
  }
  return !IsCritical(header.type);
}

// Grey pictures get their ramp when the image data starts; a colour table from a PLTE chunk of a
// grey picture is thereby replaced too.
bool PrepareColourTable(ChunkFindings& findings, PixelFormatCode format) {
  return (format & kFormatColourBit) != 0 || BuildPalette(findings.colourTable, 0, nullptr, format);
}

// ---- Memory input ----------------------------------------------------------------------------------
// The byte source's position is the cursor: the rest of the image lies from there. A chunk is
// taken only when it and the header after it lie inside, so at least 8 bytes remain after every
// step.

// The header at the cursor, when the chunk and the header after it lie inside the image.
bool ChunkAtCursor(const ChunkSource& source, ChunkHeader* header) {
  const std::int64_t remaining = MemoryBytesLeft(source.bytes);
  if (remaining < kChunkHeaderBytes) return false;
  *header = ReadChunkHeader(MemoryCursor(source.bytes));
  return LengthAllowed(header->length) && std::int64_t{header->length} + kFrameAndNextHeader <= remaining;
}

void Advance(ChunkSource& source, std::uint32_t bytes) { source.bytes.position += bytes; }

bool StoredCrcMatches(const std::uint8_t* chunk, std::uint32_t length) {
  const std::uint32_t crc = UpdateCrc(0, chunk + 4, length + 4);  // type and data
  return CrcAccepted(crc, ReadBigEndian32(chunk + kChunkHeaderBytes + length));
}

bool NextMemoryChunks(ChunkSource& source, z_stream& stream) {
  ChunkHeader header;
  do {
    if (!ChunkAtCursor(source, &header) || header.type != kIdat) return false;
    LoadInput(stream, MemoryCursor(source.bytes) + kChunkHeaderBytes, header.length);
    Advance(source, header.length + kChunkFrameBytes);
  } while (header.length == 0);
  return true;
}

// Hands over the next piece of the large chunk at the cursor; the last piece is checked against
// the chunk's stored CRC before it is given to inflate.
bool NextPieceOfLargeChunk(ChunkSource& source, z_stream& stream) {
  const std::uint8_t* cursor = MemoryCursor(source.bytes);
  if (source.pending > kChunkPiece) {
    LoadInput(stream, cursor, kChunkPiece);
    source.crc = UpdateCrc(source.crc, cursor, kChunkPiece);
    Advance(source, kChunkPiece);
    source.pending -= kChunkPiece;
    return true;
  }
  LoadInput(stream, cursor, source.pending);
  source.crc = UpdateCrc(source.crc, cursor, source.pending);
  const std::uint32_t stored = ReadBigEndian32(cursor + source.pending);
  Advance(source, source.pending + kChunkCrcBytes);
  source.pending = 0;
  return CrcAccepted(source.crc, stored);
}

bool NextMemoryChunksCrc(ChunkSource& source, z_stream& stream) {
  if (source.pending != 0) return NextPieceOfLargeChunk(source, stream);
  for (;;) {
    ChunkHeader header;
    if (!ChunkAtCursor(source, &header) || header.type != kIdat) return false;
    const std::uint8_t* chunk = MemoryCursor(source.bytes);
    const std::uint8_t* data = chunk + kChunkHeaderBytes;
    if (header.length > kChunkPiece) {
      // The pieces are handed over in place, the cursor moving over them.
      source.pending = header.length;
      source.crc = kIdatTypeCrc;
      Advance(source, kChunkHeaderBytes);
      return NextPieceOfLargeChunk(source, stream);
    }
    Advance(source, header.length + kChunkFrameBytes);
    if (!StoredCrcMatches(chunk, header.length)) return false;
    if (header.length != 0) {
      LoadInput(stream, data, header.length);
      return true;
    }
  }
}

template <bool kVerifyCrc>
bool BeginMemoryChunks(ChunkSource& source, z_stream& stream, ChunkFindings& findings,
                       PixelFormatCode format) {
  ChunkHeader header;
  for (;;) {
    if (!ChunkAtCursor(source, &header)) return false;
    if (header.type == kIdat) break;
    const std::uint8_t* chunk = MemoryCursor(source.bytes);
    if (kVerifyCrc && !StoredCrcMatches(chunk, header.length)) return false;
    if (!TakeChunk(header, chunk + kChunkHeaderBytes, findings, format)) return false;
    Advance(source, header.length + kChunkFrameBytes);
  }
  if (!PrepareColourTable(findings, format)) return false;
  UseModuleHeap(stream);
  LoadInput(stream, nullptr, 0);
  if constexpr (kVerifyCrc) {
    source.pending = 0;
    return NextMemoryChunksCrc(source, stream);
  } else {
    return NextMemoryChunks(source, stream);  // takes this IDAT chunk, or the first non-empty one
  }
}

void EndMemoryChunks(ChunkSource&) {}

// ---- File input ------------------------------------------------------------------------------------
bool ReadExactly(ChunkSource& source, std::uint8_t* into, std::uint32_t count) {
  return SourceReadExactly(source.bytes, into, count);
}

// Reads `count` data bytes of the current chunk into the buffer at `offset` with the 12 bytes
// behind them: the chunk's CRC and the next chunk's header. With kVerifyCrc the running CRC is
// completed over the data and compared. The next chunk's header is returned in *next.
template <bool kVerifyCrc>
bool ReadChunkEnd(ChunkSource& source, std::uint32_t offset, std::uint32_t count, ChunkHeader* next) {
  std::uint8_t* data = source.readBuffer + offset;
  if (!ReadExactly(source, data, count + kChunkFrameBytes)) return false;
  if (kVerifyCrc) {
    source.crc = UpdateCrc(source.crc, data, count);
    if (!CrcAccepted(source.crc, ReadBigEndian32(data + count))) return false;
  }
  *next = ReadChunkHeader(data + count + kChunkCrcBytes);
  return true;
}

// Gathers IDAT data at the start of the read buffer, from as many consecutive IDAT chunks as it
// takes to fill a piece or to reach the end of the image data. Entered with avail_in 0.
template <bool kVerifyCrc>
bool NextFileChunks(ChunkSource& source, z_stream& stream) {
  if (source.remaining == kImageDataEnded) return false;
  std::uint32_t gathered = 0;
  for (;;) {
    const auto remaining = static_cast<std::uint32_t>(source.remaining);
    if (std::uint64_t{gathered} + remaining > kChunkPiece) {
      const std::uint32_t count = kChunkPiece - gathered;
      std::uint8_t* into = source.readBuffer + gathered;
      if (!ReadExactly(source, into, count)) return false;
      if (kVerifyCrc) source.crc = UpdateCrc(source.crc, into, count);
      source.remaining -= static_cast<std::int32_t>(count);
      gathered = kChunkPiece;
      break;
    }
    ChunkHeader next;
    if (!ReadChunkEnd<kVerifyCrc>(source, gathered, remaining, &next)) return false;
    gathered += remaining;
    if (next.type != kIdat) {
      source.remaining = kImageDataEnded;
      source.crc = 0;
      if (gathered == 0) return false;
      break;
    }
    if (!LengthAllowed(next.length)) return false;
    source.remaining = static_cast<std::int32_t>(next.length);
    source.crc = kIdatTypeCrc;
    if (gathered == kChunkPiece) break;
  }
  LoadInput(stream, source.readBuffer, gathered);
  return true;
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
  const std::int64_t distance = std::int64_t{length} + kChunkCrcBytes;
  if (SourceSeek(source.bytes, distance, platform::SeekFrom::kCurrent) < 0) return false;
  if (!ReadExactly(source, source.readBuffer, kChunkHeaderBytes)) return false;
  *next = ReadChunkHeader(source.readBuffer);
  return true;
}

// One chunk before the image data: taken (PLTE, pHYs of 9 bytes) or passed over, and *header
// becomes the next chunk's header. False on any failure.
template <bool kVerifyCrc>
bool WalkFileChunk(ChunkSource& source, ChunkHeader* header, ChunkFindings& findings, PixelFormatCode format) {
  const std::uint32_t length = header->length;
  const bool isPlte = header->type == kPlte;
  const bool isDensity = header->type == kPhys && length == kPairAndUnitBytes;
  if (isPlte || isDensity) {
    if (isPlte && length > kLargestFilePlte) return false;
    const ChunkHeader chunk = *header;
    return ReadChunkEnd<kVerifyCrc>(source, 0, length, header) &&
           TakeChunk(chunk, source.readBuffer, findings, format);
  }
  if (IsCritical(header->type)) return false;
  return kVerifyCrc ? ReadThroughChunk(source, length, header) : SkipFileChunk(source, length, header);
}

template <bool kVerifyCrc>
bool WalkToImageData(ChunkSource& source, z_stream& stream, ChunkFindings& findings, PixelFormatCode format) {
  if (!ReadExactly(source, source.readBuffer, kChunkHeaderBytes)) return false;
  ChunkHeader header = ReadChunkHeader(source.readBuffer);
  for (;;) {
    if (!LengthAllowed(header.length)) return false;
    source.crc = CrcOfType(header.type);
    if (header.type == kIdat) break;
    if (!WalkFileChunk<kVerifyCrc>(source, &header, findings, format)) return false;
  }
  source.remaining = static_cast<std::int32_t>(header.length);
  if (!PrepareColourTable(findings, format)) return false;
  return NextFileChunks<kVerifyCrc>(source, stream);
}

void EndFileChunks(ChunkSource& source) {
  HeapRelease(source.readBuffer);
  source.readBuffer = nullptr;
}

template <bool kVerifyCrc>
bool BeginFileChunks(ChunkSource& source, z_stream& stream, ChunkFindings& findings, PixelFormatCode format) {
  LoadInput(stream, nullptr, 0);
  UseModuleHeap(stream);
  source.readBuffer = static_cast<std::uint8_t*>(HeapAllocate(kReadBufferBytes));
  if (source.readBuffer == nullptr) return false;
  if (!WalkToImageData<kVerifyCrc>(source, stream, findings, format)) {
    EndFileChunks(source);
    return false;
  }
  return true;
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

}  // namespace

void SetUpChunkSource(const ByteSource& bytes, bool verifyCrc, ChunkSource& source) {
  const ChunkVariant& variant = IsFileInput(bytes) ? (verifyCrc ? FileChunksCrc : FileChunks)
                                                   : (verifyCrc ? MemoryChunksCrc : MemoryChunks);
  source.begin = variant.begin;
  source.next = variant.next;
  source.end = variant.end;
  source.bytes = bytes;
  source.readBuffer = nullptr;
  source.remaining = 0;
  source.pending = 0;
  source.crc = 0;
}

}  // namespace tavik
