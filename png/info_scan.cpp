#include "png/info_scan.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

#include "core/bytes.h"
#include "core/settings_table.h"
#include "core/zlib_inflate.h"
#include "png/byte_source.h"
#include "png/chunks.h"
#include "png/info_text.h"
#include "platform/platform.h"

namespace tavik {
namespace {

constexpr bool Wants(std::uint32_t getText, std::uint32_t kind) {
  return (getText & (kGetAll | kind)) != 0;
}

// ---- Chunks ------------------------------------------------------------------------------------
// oFFs units: pixels, micrometres; pHYs: none, metre.
constexpr std::uint8_t kLargestUnit = 1;

// The densities go to 16-bit fields.
constexpr std::uint32_t kLargestDensity = 0xFFFF;

// ---- Text entries ------------------------------------------------------------------------------
// tEXt: "[", the data, a line feed (the entry), a NUL behind it and one spare byte.
constexpr std::uint32_t kTextEntryFrame = 2;
constexpr std::uint32_t kTextNodeExtra = kTextEntryFrame + 2;

// zTXt: the text is inflated into nodes of kZtxtNodeEntryBytes each; the first one starts with
// "[", the keyword, "]" and a line feed; the last one gets a line feed behind the text, which
// may fall behind a full node's bytes: the room is rounded up from there to 8.
constexpr std::uint32_t kZtxtNodeEntryBytes = 1024;
constexpr std::uint32_t kZtxtNodeRoom = kZtxtNodeEntryBytes + 8;
constexpr std::uint32_t kKeywordFrame = 3;        // "[", "]", line feed
constexpr std::size_t kLongestKeyword = 79;
constexpr std::uint8_t kDeflateMethod = 0;
static_assert(kKeywordFrame + kLongestKeyword < kZtxtNodeEntryBytes,
              "the bracketed keyword leaves output space in the first node");

// ---- The scan ----------------------------------------------------------------------------------
struct ScanState {
  PictureDetails& info;
  ByteSource& reader;
  std::uint32_t getText;
  TextList text;
  std::uint8_t offsetUnit;   // of the last oFFs chunk taken; 0 before any
  std::uint8_t densityUnit;  // of the last pHYs chunk taken; 0 before any
  std::uint32_t densityX;    // its full values, before halving
  std::uint32_t densityY;
};

// Reads the 9 data bytes of an oFFs or pHYs chunk.
bool ReadPairAndUnit(ByteSource& reader, std::uint32_t& first, std::uint32_t& second,
                     std::uint8_t& unit) {
  std::uint8_t data[kPairAndUnitBytes];
  if (!SourceReadExactly(reader, data, kPairAndUnitBytes)) return false;
  first = ReadBigEndian32(data);
  second = ReadBigEndian32(data + 4);
  unit = data[8];
  return true;
}

// The positions are kept as the signed 32-bit values the chunk gives, negative ones included:
// the host's fields are signed, and a picture placed left of or above the page origin is a
// valid oFFs. Micrometre positions are converted when the scan ends.
SpiResult TakeOffsets(ScanState& state, std::uint32_t length) {
  if (!Wants(state.getText, kGetOffset) || length != kPairAndUnitBytes) return SPI_OK;
  std::uint32_t x, y;
  if (!ReadPairAndUnit(state.reader, x, y, state.offsetUnit)) return SPI_BROKEN_DATA;
  if (state.offsetUnit > kLargestUnit) return SPI_BROKEN_DATA;
  state.info.left = static_cast<std::int32_t>(x);
  state.info.top = static_cast<std::int32_t>(y);
  return SPI_OK;
}

// Both densities are halved together until they fit the 16-bit fields, keeping their ratio.
SpiResult TakeDensities(ScanState& state, std::uint32_t length) {
  if (!Wants(state.getText, kGetDensity) || length != kPairAndUnitBytes) return SPI_OK;
  if (!ReadPairAndUnit(state.reader, state.densityX, state.densityY, state.densityUnit)) {
    return SPI_BROKEN_DATA;
  }
  if (state.densityUnit > kLargestUnit) return SPI_BROKEN_DATA;
  std::uint32_t x = state.densityX, y = state.densityY;
  while (std::max(x, y) > kLargestDensity) {
    x >>= 1;
    y >>= 1;
  }
  state.info.xDensity = static_cast<std::uint16_t>(x);
  state.info.yDensity = static_cast<std::uint16_t>(y);
  return SPI_OK;
}

// "[keyword]text" and a line feed: the keyword's NUL becomes "]". An entry that would take the
// text past kLargestTextTotal is left out.
SpiResult TakeText(ScanState& state, std::uint32_t length) {
  if (!Wants(state.getText, kGetText)) return SPI_OK;
  // The input must hold the data before a node is sized by the untrusted length.
  if (SourceBytesLeft(state.reader) < length) return SPI_BROKEN_DATA;
  const std::uint64_t entryBytes = std::uint64_t{length} + kTextEntryFrame;
  if (!TextFits(state.text, entryBytes)) return SPI_OK;
  TextNode* node = AppendTextNode(state.text, std::uint64_t{length} + kTextNodeExtra);
  if (node == nullptr) return SPI_NO_MEMORY;
  CountEntryBytes(state.text, *node, static_cast<std::uint32_t>(entryBytes));  // fits: checked above
  std::uint8_t* entry = EntryOf(*node);
  entry[0] = '[';
  if (!SourceReadExactly(state.reader, entry + 1, length)) return SPI_BROKEN_DATA;
  entry[length + 1] = '\n';
  entry[length + 2] = 0;
  if (auto* keywordEnd = static_cast<std::uint8_t*>(std::memchr(entry + 1, 0, length))) {
    *keywordEnd = ']';
  }
  return SPI_OK;
}

// Inflates until the stream ends, opening a new node whenever one is full. Text that would pass
// kLargestTextTotal is left out whole: inflate stops at the first node that does not fit, so no
// more than one node beyond the limit is ever inflated, and the nodes since `chunkStart` go.
SpiResult InflateIntoNodes(TextList& text, TextMark chunkStart, TextNode* node, z_stream& stream) {
  for (;;) {
    const int status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      const auto written = static_cast<std::uint32_t>(stream.next_out - EntryOf(*node));
      *stream.next_out = '\n';
      if (!CountEntryBytes(text, *node, written + 1)) DropTextSince(text, chunkStart);
      return SPI_OK;
    }
    if (status == Z_OK && stream.avail_out == 0) {
      if (!CountEntryBytes(text, *node, kZtxtNodeEntryBytes)) {
        DropTextSince(text, chunkStart);
        return SPI_OK;
      }
      node = AppendTextNode(text, kZtxtNodeRoom);
      if (node == nullptr) return SPI_NO_MEMORY;
      stream.next_out = EntryOf(*node);
      stream.avail_out = kZtxtNodeEntryBytes;
      continue;
    }
    // The input ended before the stream did: inflate says so with Z_OK when it still made
    // progress, and with Z_BUF_ERROR when the input ran out just as a node was filled.
    if (status == Z_OK || (status == Z_BUF_ERROR && stream.avail_in == 0)) {
      return SPI_INTERNAL_ERROR;
    }
    return SPI_BROKEN_DATA;
  }
}

// "[keyword]", a line feed, the inflated text and a line feed. A keyword that is empty or longer
// than 79 bytes, a compression method other than deflate, or an inflate that refuses to start
// (a zlib of another major version), give no text and no error, and so does text that would take
// the total past kLargestTextTotal; no memory for inflate's state is SPI_NO_MEMORY like no memory
// for a node, so that text is never lost behind a success.
SpiResult InflateText(TextList& text, const std::uint8_t* data, std::uint32_t length) {
  const TextMark chunkStart = MarkOf(text);
  TextNode* node = AppendTextNode(text, kZtxtNodeRoom);
  if (node == nullptr) return SPI_NO_MEMORY;
  const auto* keywordEnd = static_cast<const std::uint8_t*>(
      std::memchr(data, 0, std::min<std::size_t>(length, kLongestKeyword + 1)));
  if (keywordEnd == nullptr || keywordEnd == data) return SPI_OK;
  const auto keywordBytes = static_cast<std::uint32_t>(keywordEnd - data);
  const std::uint32_t compressedStart = keywordBytes + 2;  // past the NUL and the method byte
  if (compressedStart > length || data[keywordBytes + 1] != kDeflateMethod) return SPI_OK;

  std::uint8_t* entry = EntryOf(*node);
  entry[0] = '[';
  std::memcpy(entry + 1, data, keywordBytes);
  entry[keywordBytes + 1] = ']';
  entry[keywordBytes + 2] = '\n';

  z_stream stream{};
  UseModuleHeap(stream);
  stream.next_in = const_cast<Bytef*>(data + compressedStart);
  stream.avail_in = length - compressedStart;
  stream.next_out = entry + keywordBytes + kKeywordFrame;
  stream.avail_out = kZtxtNodeEntryBytes - (keywordBytes + kKeywordFrame);
  const int started = StartInflateStream(stream);
  if (started == Z_MEM_ERROR) return SPI_NO_MEMORY;
  if (started != Z_OK) return SPI_OK;
  const SpiResult result = InflateIntoNodes(text, chunkStart, node, stream);
  inflateEnd(&stream);
  return result;
}

SpiResult TakeCompressedText(ScanState& state, std::uint32_t length) {
  if (!Wants(state.getText, kGetCompressedText)) return SPI_OK;
  const std::uint8_t* data = SourceTake(state.reader, length);
  if (data == nullptr) return SPI_BROKEN_DATA;
  const SpiResult result = InflateText(state.text, data, length);
  SourceGiveBack(state.reader, data);
  return result;
}

SpiResult TakeChunk(ScanState& state, std::uint32_t type, std::uint32_t length) {
  switch (type) {
    case kOffs: return TakeOffsets(state, length);
    case kPhys: return TakeDensities(state, length);
    case kText: return TakeText(state, length);
    case kZtxt: return TakeCompressedText(state, length);
    default: return SPI_OK;
  }
}

// Walks the chunks from the reader's position up to the first IDAT or IEND chunk. Every step
// moves forward (a length is below 2^31, the frame adds 12) and stays within the input, so the
// walk ends after at most (input size / 12) chunks.
SpiResult WalkChunks(ScanState& state) {
  const std::int64_t start = SourcePosition(state.reader);
  if (start < 0) return SPI_BROKEN_DATA;
  const std::int64_t end = start + static_cast<std::int64_t>(std::min<std::uint64_t>(
                                       SourceBytesLeft(state.reader),
                                       std::numeric_limits<std::int64_t>::max() - start));
  for (std::int64_t chunkStart = start;;) {
    std::uint8_t bytes[kChunkHeaderBytes];
    if (!SourceReadExactly(state.reader, bytes, kChunkHeaderBytes)) return SPI_BROKEN_DATA;
    const ChunkHeader header = ReadChunkHeader(bytes);
    if (!LengthAllowed(header.length)) return SPI_BROKEN_DATA;
    if (header.type == kIdat || header.type == kIend) return SPI_OK;
    if (const SpiResult result = TakeChunk(state, header.type, header.length); result != SPI_OK) {
      return result;
    }
    const std::int64_t next = chunkStart + header.length + kChunkFrameBytes;
    if (next > end || SourceSeek(state.reader, next, platform::SeekFrom::kStart) != next) {
      return SPI_BROKEN_DATA;
    }
    chunkStart = next;
  }
}

// sign(offset) x round(pixelsPerMetre x |offset| / 10^6), halves away from zero, with a 64-bit
// intermediate: MulDiv's rounding. False when the density, read as a signed 32-bit number, is
// negative, or when the result does not fit in 32 bits.
bool MicrometresToPixels(std::int32_t offset, std::uint32_t pixelsPerMetre, std::int32_t& pixels) {
  constexpr std::int32_t kMicrometresPerMetre = 1000000;
  if (pixelsPerMetre > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return false;
  const std::int32_t converted =
      platform::MultiplyDivide(offset, static_cast<std::int32_t>(pixelsPerMetre), kMicrometresPerMetre);
  // MulDiv answers -1 for a result that does not fit; a true -1 is a negative offset whose
  // product rounds to one pixel, below 1.5 x 10^6 (an exact 64-bit product: both factors are
  // below 2^31).
  if (converted == -1 &&
      !(offset < 0 && std::int64_t{pixelsPerMetre} * -std::int64_t{offset} < 3 * kMicrometresPerMetre / 2)) {
    return false;
  }
  pixels = converted;
  return true;
}

// Micrometre offsets become pixels through the last metre density taken; without one they
// cannot be placed and are reported as 0.
void ConvertMicrometreOffsets(ScanState& state) {
  if (state.offsetUnit != kUnitMicrometre) return;
  std::int32_t left = 0, top = 0;
  if (state.densityUnit != kUnitMetre ||
      !MicrometresToPixels(state.info.left, state.densityX, left) ||
      !MicrometresToPixels(state.info.top, state.densityY, top)) {
    left = top = 0;
  }
  state.info.left = left;
  state.info.top = top;
}

SpiResult FinishScan(ScanState& state) {
  ConvertMicrometreOffsets(state);
  if (state.text.total == 0) return SPI_OK;
  const platform::BlockHandle block = BuildInfoText(state.text);
  if (block == 0) return SPI_NO_MEMORY;
  state.info.textHandle = block;
  return SPI_OK;
}

SpiResult ScanPictureInfo(PictureDetails& info, ByteSource& reader, std::uint32_t getText) {
  info.textHandle = 0;
  ScanState state{info, reader, getText, kEmptyTextList, 0, 0, 0, 0};
  SpiResult result = WalkChunks(state);
  if (result == SPI_OK) result = FinishScan(state);
  ReleaseTextList(state.text);
  return result;
}

}  // namespace

SpiResult StartInfoScan(std::uint32_t getText, const std::uint8_t* memory, std::int64_t size,
                        platform::FileHandle file, PictureDetails& info) {
  if (getText == 0) return SPI_OK;
  ByteSource reader = MakeByteSource(memory, size, file);
  return ScanPictureInfo(info, reader, getText);
}

}  // namespace tavik
