/*
 * Builds PNG files in memory for tests, from pixel rows down to the finished byte string. Rows
 * come from a seeded generator or a sample callback; FilterImageData turns them into filtered
 * scanlines, splitting them into Adam7 passes first when interlaced, and Deflate compresses the
 * result. PngBuilder keeps the file as a list of chunk records that editing calls rearrange, and
 * Build serializes that list, computing lengths and CRCs that a record doesn't override. Field
 * values are mostly not validated, so that tests can describe broken files; the row helpers do
 * rely on rows having RowBytes bytes.
 */
#include "tests/support/png_builder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace tavik::test {

namespace {

// xorshift32 after one splitmix step, so that neighbouring seeds give unrelated sequences.
class Random {
 public:
  // The final `| 1u` keeps the state nonzero: xorshift maps zero to zero and would then return
  // nothing else.
  explicit Random(std::uint32_t seed) {
    std::uint32_t z = seed + 0x9E3779B9u;
    z = (z ^ (z >> 16)) * 0x85EBCA6Bu;
    z = (z ^ (z >> 13)) * 0xC2B2AE35u;
    state_ = (z ^ (z >> 16)) | 1u;
  }
  // Each shift-and-xor step is invertible, so a nonzero state never turns into zero.
  std::uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // `bound` must not be zero. The result is 0 .. bound - 1.
  std::uint32_t Below(std::uint32_t bound) { return Next() % bound; }

 private:
  std::uint32_t state_;
};

// A pass takes columns x0, x0 + dx, ... of rows y0, y0 + dy, ... of the picture.
struct Adam7Pass {
  std::uint32_t x0, dx, y0, dy;
};
// Indexed from 0, whereas a FilterChooser sees the passes as 1..7. The second entry, for example,
// takes columns 4, 12, 20, ... of rows 0, 8, 16, ...
constexpr std::array<Adam7Pass, 7> kPasses{{
    {0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4}, {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}}};

// Counts the positions start, start + step, ... below `size`. Size 5, start 4, step 8 gives (5 - 4
// + 7) / 8 = 1; size 4 gives 0, where the test also keeps the unsigned subtraction from wrapping.
constexpr std::uint32_t PassExtent(std::uint32_t size, std::uint32_t start, std::uint32_t step) {
  return size > start ? (size - start + step - 1) / step : 0;
}

// Pixel x of a packed row of `bits`-bit pixels (bits < 8; wider pixels are copied bytewise).
std::uint32_t SubBytePixel(const std::vector<std::uint8_t>& row, std::uint32_t x, int bits) {
  // Depths 1, 2 and 4 divide 8, so a pixel never straddles two bytes. Pixel 2 at 2 bits starts at
  // bit 4 of byte 0 and needs a right shift of 8 - 2 - 4 = 2.
  const std::uint32_t bit = x * static_cast<std::uint32_t>(bits);
  const int shift = 8 - bits - static_cast<int>(bit % 8);
  return (row[bit / 8] >> shift) & ((1u << bits) - 1);
}

void StoreSubBytePixel(std::vector<std::uint8_t>& row, std::uint32_t x, int bits, std::uint32_t value) {
  const std::uint32_t bit = x * static_cast<std::uint32_t>(bits);
  const int shift = 8 - bits - static_cast<int>(bit % 8);
  // The mask covers this pixel's bits alone: its neighbours in the byte survive, and bits of
  // `value` beyond the depth are dropped.
  const std::uint32_t mask = ((1u << bits) - 1) << shift;
  row[bit / 8] = static_cast<std::uint8_t>((row[bit / 8] & ~mask) | ((value << shift) & mask));
}

// Fills the unused low bits of a sub-byte row's last byte with `pattern`'s bits.
void FillTrailingBits(std::vector<std::uint8_t>& row, std::uint32_t pixels, int bits,
                      std::uint32_t pattern) {
  // Five 1-bit pixels use 5 bits of the last byte, so the mask below becomes 0xFF >> 5 = 0x07.
  const std::uint32_t usedBits = pixels * static_cast<std::uint32_t>(bits) % 8;
  // Zero used bits means the last byte is full of pixels; without this return the mask would be
  // 0xFF and overwrite them.
  if (bits >= 8 || usedBits == 0 || row.empty()) return;
  const std::uint8_t unusedMask = static_cast<std::uint8_t>(0xFFu >> usedBits);
  row.back() = static_cast<std::uint8_t>((row.back() & ~unusedMask) | (pattern & unusedMask));
}

// Stores `value` as channel `channel` of pixel x of a row packed as PNG stores it: sub-byte
// pixels (one channel) most significant bits first, 16-bit samples big-endian.
void StoreSample(std::vector<std::uint8_t>& row, std::uint32_t x, int channel, int channels,
                 std::uint8_t bitDepth, std::uint32_t value) {
  // Index of the sample, not of the byte: 16-bit samples double it below, and sub-byte pixels,
  // having one channel, go by x alone.
  const std::size_t at = static_cast<std::size_t>(x) * static_cast<std::size_t>(channels) +
                         static_cast<std::size_t>(channel);
  if (bitDepth < 8) {
    StoreSubBytePixel(row, x, bitDepth, value);
  } else if (bitDepth == 8) {
    row[at] = static_cast<std::uint8_t>(value);
  } else {
    row[at * 2] = static_cast<std::uint8_t>(value >> 8);
    row[at * 2 + 1] = static_cast<std::uint8_t>(value);
  }
}

// The kinds of row content; each sample is then masked to 0 .. 2^depth - 1.
enum class RowKind { kGradient, kNoise, kDiagonal, kRuns };

// The generator is shared by all rows of a picture, so a row's content depends on how many numbers
// the rows before it drew. Adding, dropping or reordering a draw changes the pictures that
// existing seeds give.
std::vector<std::uint8_t> MakeRow(std::uint32_t width, std::uint32_t y, std::uint8_t bitDepth,
                                  std::uint8_t colourType, RowKind kind, Random& random) {
  const int channels = ChannelsOf(colourType);
  const std::uint32_t mask = (bitDepth == 16) ? 0xFFFFu : ((1u << bitDepth) - 1);
  // Gradient steps scaled to the depth so that neighbours differ by a little.
  const std::uint32_t step = (bitDepth == 16) ? 613u : (bitDepth == 8 ? 3u : 1u);
  std::vector<std::uint8_t> row(RowBytes(width, bitDepth, colourType), 0);
  // One value for each possible channel. Braced initializers are evaluated left to right, which
  // keeps the order of the draws fixed.
  std::uint32_t runValue[4] = {random.Next(), random.Next(), random.Next(), random.Next()};
  std::uint32_t runLeft = 0;
  for (std::uint32_t x = 0; x < width; ++x) {
    // runLeft starts at 0, so the first pixel opens a run. The decrement wraps when a run ends,
    // but the next line overwrites it at once. A draw of 0..15 gives a run of 1..16 pixels.
    if (kind == RowKind::kRuns && runLeft-- == 0) {
      runLeft = random.Below(16);
      for (auto& v : runValue) v = random.Next();
    }
    for (int c = 0; c < channels; ++c) {
      const std::uint32_t cu = static_cast<std::uint32_t>(c);
      std::uint32_t value = 0;
      switch (kind) {
        case RowKind::kGradient:
          // At low depths the value changes only every four pixels, as a step per pixel would run
          // through the few values too fast. At 8 bits channel 0 rises by 3 per pixel and channel
          // 1 by 6, with an offset of 40.
          value = (bitDepth < 8) ? ((x + y + cu) >> 2) : (x * step * (cu + 1) + y * step + cu * 40);
          break;
        case RowKind::kNoise: value = random.Next(); break;
        case RowKind::kDiagonal:
          // Values follow the diagonals with a little noise on top: at low depths an extra 1 in
          // about one of eight draws, at 8 bits an extra 0..11.
          value = (bitDepth < 8) ? ((x * 3 + y) >> 3) + (random.Below(8) == 0 ? 1 : 0)
                                 : (x + y) * step * 2 + random.Below(step * 4) + cu * 90;
          break;
        case RowKind::kRuns: value = runValue[c]; break;
      }
      // Masking makes the sums above wrap around at the depth's maximum, which also keeps palette
      // indices in range.
      StoreSample(row, x, c, channels, bitDepth, value & mask);
    }
  }
  // The argument is drawn even if the row has no unused bits, so each row uses up this number
  // whatever its width.
  FillTrailingBits(row, width, bitDepth * channels, random.Next());
  return row;
}

// The PNG predictors; any filter-type byte above 4 predicts as Paeth.
std::uint8_t Predict(std::uint8_t filter, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  switch (filter) {
    case 0: return 0;
    case 1: return a;
    case 2: return b;
    // The sum is computed as int, so 255 + 255 doesn't wrap before the halving.
    case 3: return static_cast<std::uint8_t>((a + b) / 2);
    default: {
      // p can lie outside 0..255, hence the int. With a = 10, b = 20, c = 15, p is 15 and the
      // distances are 5, 5 and 0, so c is chosen.
      const int p = a + b - c;
      const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      // The order of the comparisons settles ties as PNG requires: a before b before c.
      if (pa <= pb && pa <= pc) return a;
      return pb <= pc ? b : c;
    }
  }
}

// Predicts from unfiltered bytes, both in `row` and in `prior`, because a decoder has those
// restored by then. `prior` must be at least as long as `row`.
void AppendFilteredRow(std::vector<std::uint8_t>& out, std::uint8_t filter,
                       const std::vector<std::uint8_t>& row, const std::vector<std::uint8_t>& prior,
                       std::size_t pixelBytes) {
  out.push_back(filter);
  for (std::size_t i = 0; i < row.size(); ++i) {
    // The left neighbour is the same byte of the previous pixel, `pixelBytes` back; the first
    // pixel has none and counts it as 0.
    const std::uint8_t a = i >= pixelBytes ? row[i - pixelBytes] : 0;
    const std::uint8_t c = i >= pixelBytes ? prior[i - pixelBytes] : 0;
    // The difference is kept modulo 256: 5 - 10 is stored as 251, and the decoder's addition wraps
    // back to 5.
    out.push_back(static_cast<std::uint8_t>(row[i] - Predict(filter, a, prior[i], c)));
  }
}

void AppendFilteredRows(std::vector<std::uint8_t>& out, const std::vector<std::vector<std::uint8_t>>& rows,
                        int pass, std::size_t pixelBytes, const FilterChooser& filterFor) {
  // A pass without pixels ends here: it adds no filter byte and doesn't call the chooser, so a
  // FilterCycle isn't advanced by it.
  if (rows.empty()) return;
  std::vector<std::uint8_t> zero(rows.front().size(), 0);
  const std::vector<std::uint8_t>* prior = &zero;
  for (std::size_t y = 0; y < rows.size(); ++y) {
    AppendFilteredRow(out, filterFor(pass, static_cast<int>(y)), rows[y], *prior, pixelBytes);
    // Points at the raw row, not at the filtered bytes just written.
    prior = &rows[y];
  }
}

// The rows of Adam7 pass `p` (0-based) as a picture of their own.
std::vector<std::vector<std::uint8_t>> PassRows(const RawImage& image, int p) {
  const Adam7Pass& g = kPasses[static_cast<std::size_t>(p)];
  const std::uint32_t columns = PassExtent(image.width, g.x0, g.dx);
  const std::uint32_t rows = PassExtent(image.height, g.y0, g.dy);
  std::vector<std::vector<std::uint8_t>> out;
  // Small pictures leave passes empty: a 1 x 1 picture has pixels in the first pass alone.
  if (columns == 0 || rows == 0) return out;
  const int bits = BitsPerPixel(image.bitDepth, image.colourType);
  for (std::uint32_t j = 0; j < rows; ++j) {
    // Row j of the pass comes from this picture row: for p = 4 (y0 = 2, dy = 4), j = 1 reads row
    // 6.
    const std::vector<std::uint8_t>& source = image.rows[g.y0 + j * g.dy];
    std::vector<std::uint8_t> row(RowBytes(columns, image.bitDepth, image.colourType), 0);
    for (std::uint32_t i = 0; i < columns; ++i) {
      const std::uint32_t x = g.x0 + i * g.dx;
      if (bits < 8) {
        StoreSubBytePixel(row, i, bits, SubBytePixel(source, x, bits));
      } else {
        const std::size_t bytes = static_cast<std::size_t>(bits / 8);
        std::memcpy(&row[i * bytes], &source[x * bytes], bytes);
      }
    }
    // The pattern varies with row and pass but uses no random numbers, so filtering the same
    // picture again gives the same bytes.
    FillTrailingBits(row, columns, bits, 0xA5u ^ (j * 0x3Bu) ^ static_cast<std::uint32_t>(p));
    out.push_back(std::move(row));
  }
  return out;
}

// Leaves both override fields empty, so that Build computes the length and CRC.
ChunkRecord MakeRecord(const std::string& type, std::vector<std::uint8_t> data) {
  ChunkRecord record;
  record.type = type;
  record.data = std::move(data);
  return record;
}

}  // namespace

int ChannelsOf(std::uint8_t colourType) {
  switch (colourType) {
    case kGrey: return 1;
    case kRgb: return 3;
    case kPalette: return 1;
    case kGreyAlpha: return 2;
    case kRgba: return 4;
    default: return 0;
  }
}

int BitsPerPixel(std::uint8_t bitDepth, std::uint8_t colourType) {
  return bitDepth * ChannelsOf(colourType);
}

std::size_t RowBytes(std::uint32_t width, std::uint8_t bitDepth, std::uint8_t colourType) {
  // Adding 7 rounds up to whole bytes: 5 pixels of 2 bits are 10 bits, and 17 / 8 = 2 bytes. An
  // invalid colour type has 0 bits per pixel and so gives 0.
  return (static_cast<std::size_t>(width) * static_cast<std::size_t>(BitsPerPixel(bitDepth, colourType)) + 7) / 8;
}

RawImage MakeRawImage(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
                      std::uint8_t colourType, std::uint32_t seed) {
  RawImage image;
  image.width = width;
  image.height = height;
  image.bitDepth = bitDepth;
  image.colourType = colourType;
  Random random(seed);
  constexpr RowKind kKinds[] = {RowKind::kGradient, RowKind::kNoise, RowKind::kDiagonal, RowKind::kRuns};
  image.rows.reserve(height);
  for (std::uint32_t y = 0; y < height; ++y) {
    // The seed shifts which kind comes first, so even one-row pictures show all four kinds over
    // four consecutive seeds.
    const RowKind kind = kKinds[(y + seed) % 4];
    image.rows.push_back(MakeRow(width, y, bitDepth, colourType, kind, random));
  }
  return image;
}

RawImage MakeRawImageOfSamples(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
                               std::uint8_t colourType, const SampleSource& sampleAt) {
  RawImage image{width, height, bitDepth, colourType, {}};
  const int channels = ChannelsOf(colourType);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::vector<std::uint8_t> row(RowBytes(width, bitDepth, colourType), 0);
    for (std::uint32_t x = 0; x < width; ++x) {
      // Calls `sampleAt` row by row, pixel by pixel, then by channel. StoreSample drops bits above
      // the depth without a complaint.
      for (int c = 0; c < channels; ++c) StoreSample(row, x, c, channels, bitDepth, sampleAt(x, y, c));
    }
    image.rows.push_back(std::move(row));
  }
  return image;
}

FilterChooser FilterCycle(std::vector<std::uint8_t> filters) {
  // Counts rows across passes: the chooser is called once per row, in stream order.
  return [filters = std::move(filters), counter = std::size_t{0}](int, int) mutable {
    // The counter lives in the chooser: using one chooser for a second picture carries on where
    // the first stopped, and a copy carries its own count. `filters` must not be empty, since the
    // remainder would divide by zero.
    return filters[counter++ % filters.size()];
  };
}

FilterChooser FilterAll(std::uint8_t filter) {
  return [filter](int, int) { return filter; };
}

std::vector<std::uint8_t> FilterImageData(const RawImage& image, bool interlaced,
                                          const FilterChooser& filterFor) {
  // Filters work on whole bytes, so pixels below 8 bits use the previous byte as their left
  // neighbour: 1-bit grey gives 1 / 8 = 0, raised to 1, while 16-bit RGB gives 6.
  const std::size_t pixelBytes =
      static_cast<std::size_t>(std::max(1, BitsPerPixel(image.bitDepth, image.colourType) / 8));
  std::vector<std::uint8_t> out;
  if (!interlaced) {
    AppendFilteredRows(out, image.rows, 0, pixelBytes, filterFor);
    return out;
  }
  for (int p = 0; p < 7; ++p) AppendFilteredRows(out, PassRows(image, p), p + 1, pixelBytes, filterFor);
  return out;
}

std::vector<std::uint8_t> Deflate(const std::vector<std::uint8_t>& data, int level) {
  // compressBound is the worst-case size, so the buffer can't be too small. compress2 then
  // replaces `size` with the length actually used, to which the buffer is cut.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<std::uint8_t> out(size);
  const int result = compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level);
  if (result != Z_OK) std::abort();  // only a wrong level gets here: a bug in the test
  out.resize(size);
  return out;
}

void AppendBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// Overwrites in place without a bounds check: `out` must already hold at + 4 bytes.
void PutBigEndian32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

std::uint32_t ChunkCrc(const char type[4], const std::vector<std::uint8_t>& data) {
  // Reads exactly four bytes, so `type` needs no terminator. Passing the running value on to the
  // second call gives the CRC of type and data as one sequence.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  // crc32 with a null buffer returns the initial value, and an empty vector may have none.
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  return static_cast<std::uint32_t>(crc);
}

std::vector<std::uint8_t> Chunk(const char type[4], const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out;
  // The 12 extra bytes are length, type and CRC, 4 each; the length field itself counts the data
  // alone.
  out.reserve(data.size() + 12);
  AppendBigEndian32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  AppendBigEndian32(out, ChunkCrc(type, data));
  return out;
}

void AppendChunk(std::vector<std::uint8_t>& out, const char type[4], const std::vector<std::uint8_t>& data) {
  const std::vector<std::uint8_t> chunk = Chunk(type, data);
  out.insert(out.end(), chunk.begin(), chunk.end());
}

std::vector<std::uint8_t> IhdrData(const IhdrFields& fields) {
  std::vector<std::uint8_t> data;
  AppendBigEndian32(data, fields.width);
  AppendBigEndian32(data, fields.height);
  data.insert(data.end(), {fields.bitDepth, fields.colourType, fields.compression, fields.filter, fields.interlace});
  return data;
}

std::vector<std::uint8_t> IhdrData(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
                                   std::uint8_t colourType, std::uint8_t interlace) {
  return IhdrData(IhdrFields{width, height, bitDepth, colourType, 0, 0, interlace});
}

std::vector<std::uint8_t> PngSignature() { return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}; }

std::vector<std::uint8_t> PngHead(const IhdrFields& fields) {
  std::vector<std::uint8_t> head = PngSignature();
  AppendChunk(head, "IHDR", IhdrData(fields));
  return head;
}

std::vector<std::uint8_t> TextData(const std::string& keyword, const std::string& text) {
  std::vector<std::uint8_t> data(keyword.begin(), keyword.end());
  data.push_back(0);
  // The text gets no terminator: the chunk's length marks its end.
  data.insert(data.end(), text.begin(), text.end());
  return data;
}

std::vector<std::uint8_t> CompressedTextData(const std::string& keyword, const std::string& text) {
  std::vector<std::uint8_t> data(keyword.begin(), keyword.end());
  data.insert(data.end(), {0, 0});  // the keyword's end, compression method 0 (deflate)
  const std::vector<std::uint8_t> stream = Deflate(std::vector<std::uint8_t>(text.begin(), text.end()));
  data.insert(data.end(), stream.begin(), stream.end());
  return data;
}

std::vector<std::uint8_t> SmallIccProfile(const char colourSpace[4], std::uint32_t intent, std::uint32_t declaredSize) {
  // 160 bytes: the 128-byte header, a 4-byte tag count, one 12-byte tag entry and 16 bytes of tag
  // data.
  std::vector<std::uint8_t> profile(160, 0);
  // A nonzero `declaredSize` changes just this field; the profile stays 160 bytes long, so the two
  // can be made to disagree.
  PutBigEndian32(profile, 0, declaredSize != 0 ? declaredSize : 160);
  PutBigEndian32(profile, 8, 0x02100000);  // version 2.1
  std::memcpy(&profile[12], "mntr", 4);
  std::memcpy(&profile[16], colourSpace, 4);
  std::memcpy(&profile[20], "XYZ ", 4);
  std::memcpy(&profile[36], "acsp", 4);
  PutBigEndian32(profile, 64, intent);
  // X, Y and Z as 16.16 fixed-point numbers: 0xF6D6 / 65536 is about 0.9642, then 1.0 and about
  // 0.8249.
  PutBigEndian32(profile, 68, 0x0000F6D6);  // the D50 illuminant
  PutBigEndian32(profile, 72, 0x00010000);
  PutBigEndian32(profile, 76, 0x0000D32D);
  PutBigEndian32(profile, 128, 1);  // one tag: 'wtpt' at 144, 16 bytes
  std::memcpy(&profile[132], "wtpt", 4);
  PutBigEndian32(profile, 136, 144);
  PutBigEndian32(profile, 140, 16);
  std::memcpy(&profile[144], "XYZ ", 4);
  return profile;
}

std::vector<std::uint8_t> IccpData(const std::vector<std::uint8_t>& profile, int level) {
  std::vector<std::uint8_t> data = {'i', 'c', 'c', 0, 0};  // the keyword's end, compression method 0
  const std::vector<std::uint8_t> stream = Deflate(profile, level);
  data.insert(data.end(), stream.begin(), stream.end());
  return data;
}

std::vector<std::uint8_t> DefaultPalette(std::uint8_t bitDepth) {
  const std::uint32_t entries = bitDepth >= 8 ? 256u : (1u << bitDepth);
  std::vector<std::uint8_t> plte;
  for (std::uint32_t i = 0; i < entries; ++i) {
    // Rises strictly with i, which alone makes the entries distinct: four entries get 0, 85, 170,
    // 255. The test for one entry (depth 0) avoids dividing by zero. The other two channels simply
    // wrap modulo 256.
    plte.push_back(static_cast<std::uint8_t>(entries == 1 ? 0 : i * 255 / (entries - 1)));  // distinct
    plte.push_back(static_cast<std::uint8_t>(i * 73 + 41));
    plte.push_back(static_cast<std::uint8_t>(255 - i * 29));
  }
  return plte;
}

// The delegated constructor lays down IHDR and IEND; the palette and then the image data are
// inserted before IEND, which gives PNG's required order.
PngBuilder::PngBuilder(const RawImage& image, bool interlaced, const FilterChooser& filterFor, int level)
    : PngBuilder(image.width, image.height, image.bitDepth, image.colourType, interlaced ? 1 : 0) {
  if (image.colourType == kPalette) SetPalette(DefaultPalette(image.bitDepth));
  SetImageData(Deflate(FilterImageData(image, interlaced, filterFor), level));
}

PngBuilder::PngBuilder(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
                       std::uint8_t colourType, std::uint8_t interlace) {
  chunks_.push_back(MakeRecord("IHDR", IhdrData(width, height, bitDepth, colourType, interlace)));
  chunks_.push_back(MakeRecord("IEND", {}));
}

std::size_t PngBuilder::Find(const std::string& type, int nth) const {
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    // `nth` is decremented only on a match, because && skips it otherwise. With nth = 1 the first
    // match lowers it to 0 and the second is returned.
    if (chunks_[i].type == type && nth-- == 0) return i;
  }
  return npos;
}

std::vector<std::size_t> PngBuilder::IdatIndices() const {
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    if (chunks_[i].type == "IDAT") indices.push_back(i);
  }
  return indices;
}

PngBuilder& PngBuilder::Insert(std::size_t index, const std::string& type, std::vector<std::uint8_t> data) {
  // An index past the end, npos included, appends. Inserting shifts later chunks, so indices and
  // references obtained earlier may no longer fit.
  chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(std::min(index, chunks_.size())),
                 MakeRecord(type, std::move(data)));
  return *this;
}

// Repeated calls keep their order, the latest chunk standing nearest to the image data. With
// neither IDAT nor IEND in the list the chunk goes to the end.
PngBuilder& PngBuilder::InsertBeforeImageData(const std::string& type, std::vector<std::uint8_t> data) {
  std::size_t index = Find("IDAT");
  if (index == npos) index = Find("IEND");
  return Insert(index == npos ? chunks_.size() : index, type, std::move(data));
}

// Repeated calls come out in reverse, as each new chunk goes directly behind the last IDAT.
PngBuilder& PngBuilder::InsertAfterImageData(const std::string& type, std::vector<std::uint8_t> data) {
  const std::vector<std::size_t> idats = IdatIndices();
  if (idats.empty()) return InsertBeforeImageData(type, std::move(data));
  return Insert(idats.back() + 1, type, std::move(data));
}

PngBuilder& PngBuilder::Remove(const std::string& type) {
  std::erase_if(chunks_, [&](const ChunkRecord& c) { return c.type == type; });
  return *this;
}

std::vector<std::uint8_t> PngBuilder::ImageData() const {
  std::vector<std::uint8_t> stream;
  for (const ChunkRecord& c : chunks_) {
    if (c.type == "IDAT") stream.insert(stream.end(), c.data.begin(), c.data.end());
  }
  return stream;
}

PngBuilder& PngBuilder::SetImageData(const std::vector<std::uint8_t>& stream,
                                     const std::vector<std::size_t>& sizes) {
  // Found before the old chunks go. The position stays valid after Remove because no IDAT stands
  // ahead of the first one.
  std::size_t at = Find("IDAT");
  if (at == npos) at = Find("IEND");
  if (at == npos) at = chunks_.size();
  // `stream` must not refer to the data of an IDAT record in this list, which is destroyed here.
  // Length and CRC overrides on the old records go with them.
  Remove("IDAT");
  std::vector<ChunkRecord> pieces;
  std::size_t offset = 0;
  for (std::size_t size : sizes) {
    // Sizes beyond the end of the stream are cut short, down to empty chunks. Ten bytes with sizes
    // 4, 0, 3 give chunks of 4, 0, 3 and a last one of 3.
    const std::size_t take = std::min(size, stream.size() - offset);
    pieces.push_back(MakeRecord("IDAT", {stream.begin() + static_cast<std::ptrdiff_t>(offset),
                                         stream.begin() + static_cast<std::ptrdiff_t>(offset + take)}));
    offset += take;
  }
  // An empty stream without sizes still yields one empty IDAT chunk.
  if (offset < stream.size() || pieces.empty()) {
    pieces.push_back(MakeRecord("IDAT", {stream.begin() + static_cast<std::ptrdiff_t>(offset), stream.end()}));
  }
  chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(at), pieces.begin(), pieces.end());
  return *this;
}

PngBuilder& PngBuilder::SplitImageData(const std::vector<std::size_t>& sizes) {
  // ImageData returns a new vector, so the stream outlives the removal of the chunks it came from.
  return SetImageData(ImageData(), sizes);
}

PngBuilder& PngBuilder::SplitImageDataEvery(std::size_t size) {
  const std::vector<std::uint8_t> stream = ImageData();
  // Lists the full pieces only; SetImageData puts the rest in one more chunk. Ten bytes at size 4
  // give 4, 4 and 2. Size 0 gives an empty list and so a single chunk, without dividing by zero.
  std::vector<std::size_t> sizes(size == 0 ? 0 : stream.size() / size, size);
  return SetImageData(stream, sizes);
}

PngBuilder& PngBuilder::SetPalette(std::vector<std::uint8_t> plte) {
  const std::size_t index = Find("PLTE");
  if (index != npos) {
    // Replaces the data in place: the chunk keeps its position and any length or CRC override.
    chunks_[index].data = std::move(plte);
    return *this;
  }
  return InsertBeforeImageData("PLTE", std::move(plte));
}

PngBuilder& PngBuilder::SetPhys(std::uint32_t x, std::uint32_t y, std::uint8_t unit) {
  std::vector<std::uint8_t> data;
  AppendBigEndian32(data, x);
  AppendBigEndian32(data, y);
  data.push_back(unit);
  // Unlike SetPalette, drops existing chunks and adds a fresh one, so position and overrides
  // aren't kept.
  Remove("pHYs");
  return InsertBeforeImageData("pHYs", std::move(data));
}

PngBuilder& PngBuilder::SetOffsets(std::int32_t x, std::int32_t y, std::uint8_t unit) {
  std::vector<std::uint8_t> data;
  // The cast keeps the two's complement bits: -1 is stored as FF FF FF FF.
  AppendBigEndian32(data, static_cast<std::uint32_t>(x));
  AppendBigEndian32(data, static_cast<std::uint32_t>(y));
  data.push_back(unit);
  Remove("oFFs");
  return InsertBeforeImageData("oFFs", std::move(data));
}

PngBuilder& PngBuilder::CorruptCrc(std::size_t index) {
  ChunkRecord& c = chunks_.at(index);
  // Flipping a bit ensures a mismatch with the data as it is now. The value is stored, not
  // recomputed, so edit the chunk's data before this call. A bad index makes at() throw.
  c.crcField = ChunkCrc(c.type.c_str(), c.data) ^ 0x00010000u;
  return *this;
}

PngBuilder& PngBuilder::SetLengthField(std::size_t index, std::uint32_t lengthField) {
  // Build still writes all the data and takes the CRC over it, so the length field alone is off.
  chunks_.at(index).lengthField = lengthField;
  return *this;
}

PngBuilder& PngBuilder::AppendJunk(std::vector<std::uint8_t> bytes) {
  junk_.insert(junk_.end(), bytes.begin(), bytes.end());
  return *this;
}

PngBuilder& PngBuilder::TruncateTo(std::size_t bytes) {
  truncateTo_ = bytes;
  return *this;
}

// Changes nothing in the builder, so a test can build, edit further and build again.
std::vector<std::uint8_t> PngBuilder::Build() const {
  std::vector<std::uint8_t> out = PngSignature();
  for (const ChunkRecord& c : chunks_) {
    AppendBigEndian32(out, c.lengthField.value_or(static_cast<std::uint32_t>(c.data.size())));
    out.insert(out.end(), c.type.begin(), c.type.end());
    out.insert(out.end(), c.data.begin(), c.data.end());
    // ChunkCrc runs even when an override is set, so `type` must have its four characters in any
    // case.
    AppendBigEndian32(out, c.crcField.value_or(ChunkCrc(c.type.c_str(), c.data)));
  }
  out.insert(out.end(), junk_.begin(), junk_.end());
  // Comes last, so the limit counts the signature and the junk too. A limit beyond the file's size
  // has no effect rather than padding it.
  if (truncateTo_ && *truncateTo_ < out.size()) out.resize(*truncateTo_);
  return out;
}

std::vector<std::uint8_t> MakePng(const RawImage& image, bool interlaced) {
  return PngBuilder(image, interlaced).Build();
}

}  // namespace tavik::test
