// A small PNG encoder for tests: deterministic pictures of every format, filtering with any
// filter-type byte per row, deflate, chunk framing, and a builder whose chunk list a test can
// rearrange at will (any chunk anywhere, IDAT split anywhere, damaged CRCs and lengths, missing
// IEND, trailing junk).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/pixel_format.h"

namespace tavik::test {

// Fixtures are byte strings written piece by piece: `a + b` joins two, ToBytes spells a text's
// bytes. (A test takes them with `using test::operator+;`.)
inline std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline std::vector<std::uint8_t> ToBytes(const std::string& text) { return {text.begin(), text.end()}; }

// PNG colour types.
inline constexpr std::uint8_t kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6;

// A pixel format as its two IHDR bytes.
struct PngFormat {
  std::uint8_t colourType, bitDepth;
};
// The 15 formats PNG allows (kAcceptedFormats), in code order.
inline constexpr std::array<PngFormat, kAcceptedFormats.size()> kPngFormats = [] {
  std::array<PngFormat, kAcceptedFormats.size()> formats{};
  for (std::size_t i = 0; i < formats.size(); ++i) {
    formats[i] = {static_cast<std::uint8_t>(ColourTypeOf(kAcceptedFormats[i])),
                  static_cast<std::uint8_t>(BitDepthOf(kAcceptedFormats[i]))};
  }
  return formats;
}();

// Samples per pixel of a colour type (0 for an invalid type).
int ChannelsOf(std::uint8_t colourType);
// Bits of one pixel as PNG stores it.
int BitsPerPixel(std::uint8_t bitDepth, std::uint8_t colourType);
// ceil(width * bits per pixel / 8): the bytes of one unfiltered row, filter-type byte not counted.
std::size_t RowBytes(std::uint32_t width, std::uint8_t bitDepth, std::uint8_t colourType);

// One picture as PNG holds it before filtering: `rows[y]` has RowBytes(width, ...) bytes, the
// samples packed as PNG stores them (most significant bits first, 16-bit samples big-endian).
struct RawImage {
  std::uint32_t width = 0, height = 0;
  std::uint8_t bitDepth = 8, colourType = kRgb;
  std::vector<std::vector<std::uint8_t>> rows;
};

// Deterministic content for any size and format: rows alternate between smooth gradients,
// noise and flat runs so that every filter type has work to do, and the unused low bits of the
// last byte of a sub-byte row are random. Palette samples stay below 2^bitDepth.
RawImage MakeRawImage(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
                      std::uint8_t colourType, std::uint32_t seed);

// The sample of one channel (from 0, in PNG's order) of pixel (x, y): below 2^bitDepth, a
// palette index for palette pictures.
using SampleSource = std::function<std::uint32_t(std::uint32_t x, std::uint32_t y, int channel)>;
// A picture whose every sample `sampleAt` gives, for tests that work out the expected bitmap
// from the samples themselves. The unused low bits of a sub-byte row's last byte are zero.
RawImage MakeRawImageOfSamples(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
                               std::uint8_t colourType, const SampleSource& sampleAt);

// Picks the filter-type byte of each row: `pass` is 0 for a non-interlaced picture and 1..7 for
// the Adam7 passes, `row` counts the rows of the picture or of the pass from 0.
using FilterChooser = std::function<std::uint8_t(int pass, int row)>;
// Cycles through `filters` row after row (continuing across passes).
FilterChooser FilterCycle(std::vector<std::uint8_t> filters);
// Every row gets `filter`.
FilterChooser FilterAll(std::uint8_t filter);

// The image data before compression: for every row its filter-type byte and the filtered row.
// Interlaced: the seven Adam7 passes in order, passes without pixels omitted; the unused bits of
// a sub-byte pass row get a fixed pattern. Filter bytes 5..255 filter as Paeth (a decoder must
// take them so). The first row of the picture or pass is filtered against a zero row.
std::vector<std::uint8_t> FilterImageData(const RawImage& image, bool interlaced,
                                          const FilterChooser& filterFor);

// A complete zlib stream of `data`.
std::vector<std::uint8_t> Deflate(const std::vector<std::uint8_t>& data, int level = 6);

// Big-endian 32-bit store, as PNG writes every integer: appended, or over the 4 bytes at `at`.
void AppendBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value);
void PutBigEndian32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value);
// The CRC-32 of a chunk: over its four type bytes, then its data.
std::uint32_t ChunkCrc(const char type[4], const std::vector<std::uint8_t>& data);
// One chunk: length, type, data, correct CRC.
std::vector<std::uint8_t> Chunk(const char type[4], const std::vector<std::uint8_t>& data);
// Appends Chunk(type, data) to `out`.
void AppendChunk(std::vector<std::uint8_t>& out, const char type[4], const std::vector<std::uint8_t>& data);

// The seven IHDR fields, any values (a test may want a method or a depth no decoder takes); the
// defaults describe a 3 x 2 grey 8-bit picture.
struct IhdrFields {
  std::uint32_t width = 3;
  std::uint32_t height = 2;
  std::uint8_t bitDepth = 8;
  std::uint8_t colourType = kGrey;
  std::uint8_t compression = 0;
  std::uint8_t filter = 0;
  std::uint8_t interlace = 0;
};
// The 13 IHDR data bytes of `fields`.
std::vector<std::uint8_t> IhdrData(const IhdrFields& fields);
// The 13 IHDR data bytes (compression and filter method 0).
std::vector<std::uint8_t> IhdrData(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
                                   std::uint8_t colourType, std::uint8_t interlace);
// The 8-byte PNG signature.
std::vector<std::uint8_t> PngSignature();
// The 33-byte head of a PNG file: the signature, then the IHDR chunk of `fields` with its
// correct CRC.
std::vector<std::uint8_t> PngHead(const IhdrFields& fields);

// The data of a tEXt chunk: the keyword, a NUL, the text.
std::vector<std::uint8_t> TextData(const std::string& keyword, const std::string& text);
// The data of a zTXt chunk: the keyword, a NUL, compression method 0, then `text` deflated.
std::vector<std::uint8_t> CompressedTextData(const std::string& keyword, const std::string& text);
// A small ICC profile as libpng accepts it: the 128-byte header (version 2.1, a display profile
// of `colourSpace` in XYZ, rendering intent `intent`, the D50 illuminant) and one tag, the white
// point; its size field `declaredSize`, or its own 160 bytes when 0.
std::vector<std::uint8_t> SmallIccProfile(const char colourSpace[4] = "RGB ", std::uint32_t intent = 1,
                                          std::uint32_t declaredSize = 0);
// The data of an iCCP chunk: the keyword "icc", a NUL, compression method 0, then `profile`
// deflated at `level` (0: stored blocks, which libpng needs for profiles that would compress
// below 92 bytes).
std::vector<std::uint8_t> IccpData(const std::vector<std::uint8_t>& profile, int level = 6);
// 2^bitDepth distinct RGB triples (at most 256): the palette PngBuilder gives a palette picture.
std::vector<std::uint8_t> DefaultPalette(std::uint8_t bitDepth);

// One entry of the builder's chunk list. The length field and CRC are computed from `type` and
// `data` unless overridden.
struct ChunkRecord {
  std::string type;  // four letters
  std::vector<std::uint8_t> data;
  std::optional<std::uint32_t> lengthField;  // stored instead of data.size()
  std::optional<std::uint32_t> crcField;     // stored instead of the correct CRC
};

// A PNG file as a list of chunks after the signature. Constructed from a RawImage it holds
// IHDR, PLTE (palette pictures: DefaultPalette), one IDAT with the whole zlib stream, and IEND.
// Every editing call returns the builder, so that calls chain.
class PngBuilder {
 public:
  // The picture's image data filtered by `filterFor` (default: the five filter types in turn)
  // and deflated at `level`.
  explicit PngBuilder(const RawImage& image, bool interlaced = false,
                      const FilterChooser& filterFor = FilterCycle({0, 1, 2, 3, 4}), int level = 6);
  // Only IHDR and IEND, with any field values: the test supplies the image data
  // (SetImageData) and whatever else it needs.
  PngBuilder(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
             std::uint8_t colourType, std::uint8_t interlace);

  // ---- The chunk list ----
  std::vector<ChunkRecord>& chunks() { return chunks_; }
  const std::vector<ChunkRecord>& chunks() const { return chunks_; }
  // The index of the nth (from 0) chunk of `type`; npos when there is none.
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t Find(const std::string& type, int nth = 0) const;
  // Indices of every IDAT chunk, in order.
  std::vector<std::size_t> IdatIndices() const;
  ChunkRecord& At(std::size_t index) { return chunks_.at(index); }

  PngBuilder& Insert(std::size_t index, const std::string& type, std::vector<std::uint8_t> data);
  // Before the first IDAT chunk (before IEND when there is none).
  PngBuilder& InsertBeforeImageData(const std::string& type, std::vector<std::uint8_t> data);
  // After the last IDAT chunk.
  PngBuilder& InsertAfterImageData(const std::string& type, std::vector<std::uint8_t> data);
  // Removes every chunk of `type`.
  PngBuilder& Remove(const std::string& type);

  // ---- Image data ----
  // The zlib stream that the IDAT chunks hold (concatenated), whatever their split.
  std::vector<std::uint8_t> ImageData() const;
  // Replaces all IDAT chunks by `stream` cut into chunks of the given sizes (0 makes an empty
  // IDAT chunk); what is left after the listed sizes goes into one more chunk. The new chunks
  // stand where the first IDAT chunk stood (before IEND when there was none).
  PngBuilder& SetImageData(const std::vector<std::uint8_t>& stream,
                           const std::vector<std::size_t>& sizes = {});
  // Re-splits the current stream.
  PngBuilder& SplitImageData(const std::vector<std::size_t>& sizes);
  // Re-splits the current stream into chunks of `size` bytes (the last one shorter).
  PngBuilder& SplitImageDataEvery(std::size_t size);

  // ---- Common chunks ----
  PngBuilder& SetPalette(std::vector<std::uint8_t> plte);  // replaces or adds PLTE before IDAT
  PngBuilder& SetPhys(std::uint32_t x, std::uint32_t y, std::uint8_t unit);  // before IDAT
  // The oFFs chunk (the picture's position; unit 0 pixels, 1 micrometres), replaced or added
  // before IDAT.
  PngBuilder& SetOffsets(std::int32_t x, std::int32_t y, std::uint8_t unit);
  PngBuilder& OmitIend() { return Remove("IEND"); }

  // ---- Damage ----
  PngBuilder& CorruptCrc(std::size_t index);  // stores the correct CRC with one bit flipped
  PngBuilder& SetLengthField(std::size_t index, std::uint32_t lengthField);
  PngBuilder& AppendJunk(std::vector<std::uint8_t> bytes);  // after the last chunk
  PngBuilder& TruncateTo(std::size_t bytes);                 // Build() stops after this many

  std::vector<std::uint8_t> Build() const;

 private:
  std::vector<ChunkRecord> chunks_;
  std::vector<std::uint8_t> junk_;
  std::optional<std::size_t> truncateTo_;
};

// A whole PNG of `image` with default filtering and one IDAT chunk.
std::vector<std::uint8_t> MakePng(const RawImage& image, bool interlaced = false);

}  // namespace tavik::test
