#include "png/info_scan.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

#include "core/bytes.h"
#include "core/settings_table.h"
#include "core/text_encoding.h"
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
// tEXt: "[", the data, a line feed: the frame around the data.
constexpr std::uint32_t kTextEntryFrame = 2;
// A tEXt chunk is read and written a piece at a time.
constexpr std::uint32_t kTextPieceBytes = 4096;
// zTXt and compressed iTXt text is inflated a piece at a time.
constexpr std::uint32_t kInflatePieceBytes = 4096;
constexpr std::size_t kLongestKeyword = 79;
constexpr std::uint8_t kDeflateMethod = 0;
constexpr std::uint8_t kItxtPlain = 0, kItxtCompressed = 1;

// ---- The scan ----------------------------------------------------------------------------------
struct ScanState {
  PictureDetails& info;
  ByteSource& reader;
  std::uint32_t getText;
  std::uint32_t textForm;
  TextEncoding encoding;
  bool afterImageData;       // walking the chunks behind the first IDAT
  TextList text;
  std::uint8_t offsetUnit;   // of the last oFFs chunk taken; 0 before any
  std::uint8_t densityUnit;  // of the last pHYs chunk taken; 0 before any
  std::uint32_t densityX;    // its full values, before halving
  std::uint32_t densityY;
};

// The text a chunk kind reports: tEXt and plain iTXt as `kGetText`, zTXt and compressed iTXt as
// `kGetCompressedText`; iTXt only when TextForm asks for it too.
bool WantsItxt(const ScanState& state) {
  return (state.textForm & kTextFormItxt) != 0 && Wants(state.getText, kGetText | kGetCompressedText);
}
bool WantsAnyText(const ScanState& state) {
  return Wants(state.getText, kGetText | kGetCompressedText);
}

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

// "[keyword]text" and a line feed, read a piece at a time: the keyword's NUL becomes "]" (a
// chunk without one keeps its bytes as they are). An entry that would take the text past the
// block's limit is left out.
SpiResult TakeText(ScanState& state, std::uint32_t length) {
  if (!Wants(state.getText, kGetText)) return SPI_OK;
  // The input must hold the data before it is read by the untrusted length; every byte takes at
  // least one in the block, in any encoding, so an entry that cannot fit is not read at all.
  if (SourceBytesLeft(state.reader) < length) return SPI_BROKEN_DATA;
  if (!TextFits(state.text, std::uint64_t{length} + kTextEntryFrame)) return SPI_OK;
  EntryWriter entry = StartEntry(state.text, state.encoding);
  PutFrame(entry, '[');
  StartField(entry, TextCharset::kLatin1);
  bool inKeyword = true;
  std::uint8_t piece[kTextPieceBytes];
  for (std::uint32_t left = length; left > 0 && entry.state == EntryState::kWriting;) {
    const std::uint32_t count = std::min(left, kTextPieceBytes);
    if (!SourceReadExactly(state.reader, piece, count)) {
      AbandonEntry(entry);
      return SPI_BROKEN_DATA;
    }
    if (auto* keywordEnd = inKeyword ? static_cast<std::uint8_t*>(std::memchr(piece, 0, count)) : nullptr) {
      *keywordEnd = ']';
      inKeyword = false;
    }
    PutPiece(entry, piece, count);
    left -= count;
  }
  PutFrame(entry, '\n');
  return FinishEntry(entry);
}

// ---- zTXt and iTXt -------------------------------------------------------------------------------
// The fields of a zTXt or iTXt chunk that its entry shows.
struct TextFields {
  std::span<const std::uint8_t> keyword;
  std::span<const std::uint8_t> text;  // compressed: the zlib stream
  bool compressed;
  TextCharset charset;
};

// The keyword of 1 to 79 bytes that starts `data` and the bytes behind its NUL; none when the
// chunk has no such keyword.
std::optional<std::span<const std::uint8_t>> KeywordOf(std::span<const std::uint8_t> data,
                                                        std::span<const std::uint8_t>& rest) {
  const auto* keywordEnd = static_cast<const std::uint8_t*>(
      std::memchr(data.data(), 0, std::min<std::size_t>(data.size(), kLongestKeyword + 1)));
  if (keywordEnd == nullptr || keywordEnd == data.data()) return std::nullopt;
  const auto keywordBytes = static_cast<std::size_t>(keywordEnd - data.data());
  rest = data.subspan(keywordBytes + 1);
  return data.first(keywordBytes);
}

// zTXt: keyword, NUL, compression method (0: deflate), zlib stream.
std::optional<TextFields> CompressedTextFields(std::span<const std::uint8_t> data) {
  std::span<const std::uint8_t> rest;
  const auto keyword = KeywordOf(data, rest);
  if (!keyword || rest.empty() || rest[0] != kDeflateMethod) return std::nullopt;
  return TextFields{*keyword, rest.subspan(1), true, TextCharset::kLatin1};
}

// The bytes behind the NUL that ends the string at the start of `rest`; none without a NUL.
std::optional<std::span<const std::uint8_t>> AfterString(std::span<const std::uint8_t> rest) {
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(rest.data(), 0, rest.size()));
  if (end == nullptr) return std::nullopt;
  return rest.subspan(static_cast<std::size_t>(end - rest.data()) + 1);
}

// iTXt: keyword, NUL, compression flag (0 plain, 1 compressed), compression method (0 deflate;
// ignored for plain text, as PNG asks of decoders), language tag, NUL, translated keyword (UTF-8),
// NUL, text (UTF-8, or its zlib stream). The language tag and the translated keyword are not
// shown.
std::optional<TextFields> InternationalTextFields(std::span<const std::uint8_t> data) {
  std::span<const std::uint8_t> rest;
  const auto keyword = KeywordOf(data, rest);
  if (!keyword || rest.size() < 2) return std::nullopt;
  const std::uint8_t flag = rest[0], method = rest[1];
  if (flag != kItxtPlain && (flag != kItxtCompressed || method != kDeflateMethod)) return std::nullopt;
  const auto afterLanguage = AfterString(rest.subspan(2));
  if (!afterLanguage) return std::nullopt;
  const auto text = AfterString(*afterLanguage);
  if (!text) return std::nullopt;
  return TextFields{*keyword, *text, flag == kItxtCompressed, TextCharset::kUtf8};
}

// Inflates `stream` into the entry's current field a piece at a time, until the stream ends or
// the entry is no longer written (left out at the block's limit, so no more than one piece
// beyond it is ever inflated). SPI_OK then; SPI_INTERNAL_ERROR for a stream the input ends
// before its end, SPI_BROKEN_DATA for bad data, SPI_NO_MEMORY for no memory for inflate's
// state. An inflate that refuses to start (a zlib of another major version) leaves the entry
// out. Input behind the end of the stream is ignored.
SpiResult InflateInto(EntryWriter& entry, std::span<const std::uint8_t> stream) {
  z_stream inflater{};
  UseModuleHeap(inflater);
  inflater.next_in = const_cast<Bytef*>(stream.data());
  inflater.avail_in = static_cast<uInt>(stream.size());  // a chunk's length is below 2^31
  const int started = StartInflateStream(inflater);
  if (started == Z_MEM_ERROR) return SPI_NO_MEMORY;
  if (started != Z_OK) {
    AbandonEntry(entry);
    return SPI_OK;
  }
  SpiResult result = SPI_OK;
  std::uint8_t piece[kInflatePieceBytes];
  for (;;) {
    inflater.next_out = piece;
    inflater.avail_out = kInflatePieceBytes;
    const int status = inflate(&inflater, Z_NO_FLUSH);
    if (status == Z_OK || status == Z_STREAM_END) PutPiece(entry, piece, kInflatePieceBytes - inflater.avail_out);
    if (status == Z_STREAM_END || entry.state != EntryState::kWriting) break;
    if (status == Z_OK && inflater.avail_out == 0) continue;
    // The input ended before the stream did: inflate says so with Z_OK when it still made
    // progress, and with Z_BUF_ERROR when the input ran out just as a piece was filled.
    const bool cutShort = status == Z_OK || (status == Z_BUF_ERROR && inflater.avail_in == 0);
    result = cutShort ? SPI_INTERNAL_ERROR : SPI_BROKEN_DATA;
    break;
  }
  inflateEnd(&inflater);
  return result;
}

// The entry of a zTXt or iTXt chunk: plain, "[keyword]text" and a line feed; compressed,
// "[keyword]", a line feed, the inflated text and a line feed. A stream that does not inflate
// leaves the entry out when `leaveDamagedOut`, and is the scan's result otherwise.
SpiResult WriteTextEntry(ScanState& state, const TextFields& fields, bool leaveDamagedOut) {
  EntryWriter entry = StartEntry(state.text, state.encoding);
  PutFrame(entry, '[');
  StartField(entry, TextCharset::kLatin1);
  PutPiece(entry, fields.keyword.data(), fields.keyword.size());
  PutFrame(entry, ']');
  if (fields.compressed) PutFrame(entry, '\n');
  StartField(entry, fields.charset);
  if (!fields.compressed) {
    PutPiece(entry, fields.text.data(), fields.text.size());
  } else if (const SpiResult inflated = InflateInto(entry, fields.text); inflated != SPI_OK) {
    AbandonEntry(entry);
    return inflated == SPI_NO_MEMORY || !leaveDamagedOut ? inflated : SPI_OK;
  }
  PutFrame(entry, '\n');
  return FinishEntry(entry);
}

// zTXt before the image data: a keyword that is empty or longer than 79 bytes, or a compression
// method other than deflate, give no text and no error; a stream that does not inflate is the
// scan's result, as no memory for a node or for inflate's state is SPI_NO_MEMORY, so that text is
// never lost behind a success. iTXt chunks, and zTXt chunks behind the image data, are left out
// when damaged in any way: a bad flag or method, a missing NUL, a stream that does not inflate,
// text that is not UTF-8.
SpiResult TakeCompressedOrInternationalText(ScanState& state, std::uint32_t type, std::uint32_t length) {
  const bool international = type == kItxt;
  if (international ? !WantsItxt(state) : !Wants(state.getText, kGetCompressedText)) return SPI_OK;
  const std::uint8_t* data = SourceTake(state.reader, length);
  if (data == nullptr) return SPI_BROKEN_DATA;
  const std::span<const std::uint8_t> bytes(data, length);
  const std::optional<TextFields> fields =
      international ? InternationalTextFields(bytes) : CompressedTextFields(bytes);
  SpiResult result = SPI_OK;
  // A plain iTXt reports as tEXt does, a compressed one as zTXt does.
  if (fields && Wants(state.getText, fields->compressed ? kGetCompressedText : kGetText)) {
    result = WriteTextEntry(state, *fields, international || state.afterImageData);
  }
  SourceGiveBack(state.reader, data);
  return result;
}

SpiResult TakeChunk(ScanState& state, std::uint32_t type, std::uint32_t length) {
  switch (type) {
    case kOffs: return TakeOffsets(state, length);
    case kPhys: return TakeDensities(state, length);
    case kText: return TakeText(state, length);
    case kZtxt:
    case kItxt: return TakeCompressedOrInternationalText(state, type, length);
    default: return SPI_OK;
  }
}

// ---- The walks -----------------------------------------------------------------------------------
// Every step moves forward (a length is below 2^31, the frame adds 12) and stays within the
// input, so a walk ends after at most (input size / 12) chunks.
struct ChunkAt {
  std::int64_t start;
  ChunkHeader header;
};

// Moves to the chunk after `chunk`; false when it would lie beyond `end` or the reader cannot
// move there.
bool MoveToNextChunk(ByteSource& reader, ChunkAt& chunk, std::int64_t end) {
  const std::int64_t next = chunk.start + chunk.header.length + kChunkFrameBytes;
  if (next > end || SourceSeek(reader, next, platform::SeekFrom::kStart) != next) return false;
  chunk.start = next;
  return true;
}

// Reads the header of the chunk at the reader's position; false when the input ends first or the
// length is 2^31 or more.
bool ReadHeader(ByteSource& reader, ChunkHeader& header) {
  std::uint8_t bytes[kChunkHeaderBytes];
  if (!SourceReadExactly(reader, bytes, kChunkHeaderBytes)) return false;
  header = ReadChunkHeader(bytes);
  return LengthAllowed(header.length);
}

// Behind the first IDAT chunk (`chunk`): the chunks up to IEND, stepped over by their lengths
// alone (a file is read only at their headers), the text chunks taken. The tail's text is a
// bonus: a damaged tail (a chunk that runs past the end, a length of 2^31 or more, no IEND) ends
// the walk with the entries found so far, and so does a chunk whose data cannot be read; only no
// memory and a refused conversion fail the scan.
SpiResult WalkAfterImageData(ScanState& state, ChunkAt chunk, std::int64_t end) {
  state.afterImageData = true;
  while (MoveToNextChunk(state.reader, chunk, end) && ReadHeader(state.reader, chunk.header) &&
         chunk.header.type != kIend) {
    const std::uint32_t type = chunk.header.type;
    if (type != kText && type != kZtxt && type != kItxt) continue;
    if (chunk.start + chunk.header.length + kChunkFrameBytes > end) break;  // cut in the middle
    const SpiResult result = TakeChunk(state, type, chunk.header.length);
    if (result == SPI_BROKEN_DATA) break;
    if (result != SPI_OK) return result;
  }
  return SPI_OK;
}

// Walks the chunks from the reader's position up to the first IDAT or IEND chunk, and on past
// the image data when TextForm asks for the text there.
SpiResult WalkChunks(ScanState& state) {
  const std::int64_t start = SourcePosition(state.reader);
  if (start < 0) return SPI_BROKEN_DATA;
  const std::int64_t end = start + static_cast<std::int64_t>(std::min<std::uint64_t>(
                                       SourceBytesLeft(state.reader),
                                       std::numeric_limits<std::int64_t>::max() - start));
  for (ChunkAt chunk{start, {}};;) {
    if (!ReadHeader(state.reader, chunk.header)) return SPI_BROKEN_DATA;
    if (chunk.header.type == kIdat) {
      const bool walkOn = (state.textForm & kTextFormAfterImageData) != 0 && WantsAnyText(state);
      return walkOn ? WalkAfterImageData(state, chunk, end) : SPI_OK;
    }
    if (chunk.header.type == kIend) return SPI_OK;
    if (const SpiResult result = TakeChunk(state, chunk.header.type, chunk.header.length); result != SPI_OK) {
      return result;
    }
    if (!MoveToNextChunk(state.reader, chunk, end)) return SPI_BROKEN_DATA;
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

// A UTF-8 block starts with its byte order mark.
std::span<const std::uint8_t> BlockPrefix(TextEncoding encoding) {
  if (encoding == TextEncoding::kUtf8) return kUtf8ByteOrderMark;
  return {};
}

SpiResult FinishScan(ScanState& state) {
  ConvertMicrometreOffsets(state);
  if (state.text.total == 0) return SPI_OK;
  const platform::BlockHandle block = BuildInfoText(state.text, BlockPrefix(state.encoding));
  if (block == 0) return SPI_NO_MEMORY;
  state.info.textHandle = block;
  return SPI_OK;
}

SpiResult ScanPictureInfo(PictureDetails& info, ByteSource& reader, InfoRequest request) {
  info.textHandle = 0;
  const TextEncoding encoding = TextEncodingOf(request.textForm);
  const auto prefixBytes = static_cast<std::uint32_t>(BlockPrefix(encoding).size());
  ScanState state{info,  reader, request.getText, request.textForm, encoding, false, TextListBehind(prefixBytes),
                  0,     0,      0,               0};
  SpiResult result = WalkChunks(state);
  if (result == SPI_OK) result = FinishScan(state);
  ReleaseTextList(state.text);
  return result;
}

}  // namespace

SpiResult StartInfoScan(InfoRequest request, const std::uint8_t* memory, std::int64_t size,
                        platform::FileHandle file, PictureDetails& info) {
  if (request.getText == 0) return SPI_OK;
  ByteSource reader = MakeByteSource(memory, size, file);
  return ScanPictureInfo(info, reader, request);
}

}  // namespace tavik
