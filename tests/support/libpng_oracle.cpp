#include "tests/support/libpng_oracle.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "tests/support/libpng_memory_reader.h"
#include "tests/support/png_builder.h"

namespace tavik::test {

namespace {

// What libpng delivers, one byte per sample after the transforms set up in RunLibpng: packed
// pixels expanded to one byte each (values unchanged), 16-bit samples cut to their high byte,
// alpha removed, colour in B, G, R order.
// With a transparency form asked for and a picture that has transparency, the samples are
// libpng's expansion instead (see RunLibpng).
struct Decoded {
  explicit Decoded(const std::vector<std::uint8_t>& png) : reader(png) {}

  LibpngMemoryReader reader;
  bool ignoreCrc = false;
  OracleTransparency transparency = OracleTransparency::kIgnore;
  std::string error;

  std::uint32_t width = 0, height = 0;
  int bitDepth = 0, colourType = 0;
  bool hasTransparency = false;  // an alpha channel, or a tRNS chunk libpng takes
  bool expanded = false;         // the samples are R, G, B, A (kComposite: 8 or 16 bits) or B, G, R, A
  int channels = 0;  // 1 or 3 after the transforms, 4 expanded
  int sampleBytes = 1;
  std::vector<std::uint8_t> trnsAlpha;  // palette: libpng's tRNS entries
  int trnsGrey = -1;                    // grey: libpng's transparent value
  std::vector<std::uint8_t> samples;
  std::vector<png_bytep> rowPointers;
  std::vector<png_color> palette;
  bool hasPhysInMetres = false;
  png_uint_32 xPelsPerMeter = 0, yPelsPerMeter = 0;
};

void StoreError(png_structp png, png_const_charp message) {
  static_cast<Decoded*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

void IgnoreWarning(png_structp, png_const_charp) {}

// Everything libpng may jump out of lives in *decoded (not in this frame), so the jump skips no
// destructor and leaves no local in an indeterminate state.
bool RunLibpng(Decoded* decoded) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, decoded, StoreError, IgnoreWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  decoded->reader.Attach(png);
  if (decoded->ignoreCrc) png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_read_info(png, info);

  decoded->width = png_get_image_width(png, info);
  decoded->height = png_get_image_height(png, info);
  decoded->bitDepth = png_get_bit_depth(png, info);
  decoded->colourType = png_get_color_type(png, info);
  png_bytep trnsAlpha = nullptr;
  int trnsCount = 0;
  png_color_16p trnsColour = nullptr;
  const bool hasTrns = png_get_tRNS(png, info, &trnsAlpha, &trnsCount, &trnsColour) != 0;
  if (hasTrns && decoded->colourType == PNG_COLOR_TYPE_PALETTE) decoded->trnsAlpha.assign(trnsAlpha, trnsAlpha + trnsCount);
  if (hasTrns && decoded->colourType == PNG_COLOR_TYPE_GRAY) decoded->trnsGrey = trnsColour->gray;
  decoded->hasTransparency = hasTrns || (decoded->colourType & PNG_COLOR_MASK_ALPHA) != 0;
  // Palette and low-depth grey pictures keep their samples when composited (their colour table
  // is); every other picture with transparency is expanded to R, G, B, A.
  const bool keepsTable = decoded->colourType == PNG_COLOR_TYPE_PALETTE ||
                          (decoded->colourType == PNG_COLOR_TYPE_GRAY && decoded->bitDepth <= 8);
  decoded->expanded = decoded->hasTransparency &&
                      (decoded->transparency == OracleTransparency::kAlpha ||
                       (decoded->transparency == OracleTransparency::kComposite && !keepsTable));
  if (decoded->expanded) {
    png_set_expand(png);
    png_set_tRNS_to_alpha(png);
    png_set_gray_to_rgb(png);
    // Alpha: the high byte of 16-bit samples, stored B, G, R, A. Over the background: the
    // samples at their own depth, for the blend.
    if (decoded->transparency == OracleTransparency::kAlpha) {
      if (decoded->bitDepth == 16) png_set_strip_16(png);
      png_set_bgr(png);
    }
  } else {
    // png_set_strip_16 chops (keeps the high byte); png_set_scale_16 would round instead.
    if (decoded->bitDepth == 16) png_set_strip_16(png);
    if (decoded->colourType & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
    if (decoded->colourType & PNG_COLOR_MASK_COLOR) png_set_bgr(png);
    if (decoded->bitDepth < 8) png_set_packing(png);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  decoded->channels = png_get_channels(png, info);
  decoded->sampleBytes = png_get_bit_depth(png, info) == 16 ? 2 : 1;
  const png_size_t rowBytes = png_get_rowbytes(png, info);
  decoded->samples.resize(rowBytes * decoded->height);
  decoded->rowPointers.resize(decoded->height);
  for (std::uint32_t y = 0; y < decoded->height; ++y) decoded->rowPointers[y] = &decoded->samples[y * rowBytes];
  png_read_image(png, decoded->rowPointers.data());

  png_colorp palette = nullptr;
  int entries = 0;
  if (png_get_PLTE(png, info, &palette, &entries) != 0) decoded->palette.assign(palette, palette + entries);
  int unit = 0;
  if (png_get_pHYs(png, info, &decoded->xPelsPerMeter, &decoded->yPelsPerMeter, &unit) != 0) {
    decoded->hasPhysInMetres = unit == PNG_RESOLUTION_METER;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// ---- Filter-type bytes above 4 --------------------------------------------------------------
// A decoder must take filter-type bytes 5..255 as Paeth; libpng refuses them. So before libpng
// sees a picture, its image data is inflated, every such byte is rewritten to 4, and the data
// is deflated again into one IDAT chunk. The other chunks stay as they are, byte for byte.

struct ChunkSpan {
  std::size_t start, end;  // the whole chunk, length field to CRC
  bool isIdat;
};

std::uint32_t Big32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

// The chunks after the signature; false when they do not frame exactly.
bool SplitChunks(const std::vector<std::uint8_t>& png, std::vector<ChunkSpan>* spans) {
  std::size_t at = 8;
  while (at < png.size()) {
    if (png.size() - at < 12) return false;
    const std::uint64_t length = Big32(&png[at]);
    if (length > png.size() - at - 12) return false;
    const std::size_t end = at + 12 + static_cast<std::size_t>(length);
    spans->push_back({at, end, std::memcmp(&png[at + 4], "IDAT", 4) == 0});
    at = end;
  }
  return png.size() >= 8 && !spans->empty();
}

// The whole inflated stream, or nothing when it does not end properly.
std::vector<std::uint8_t> InflateAll(const std::vector<std::uint8_t>& stream) {
  std::vector<std::uint8_t> out;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return out;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  std::uint8_t piece[65536];
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = piece;
    z.avail_out = sizeof piece;
    result = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), piece, piece + (sizeof piece - z.avail_out));
  }
  inflateEnd(&z);
  if (result != Z_STREAM_END) out.clear();
  return out;
}

// The byte offsets of the filter-type bytes of the rows that begin within the first `size` bytes
// of the inflated image data.
std::vector<std::size_t> FilterByteOffsets(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                                           std::uint8_t colourType, bool interlaced, std::size_t size) {
  struct Grid {
    std::uint32_t x0, dx, y0, dy;
  };
  constexpr Grid kWhole[] = {{0, 1, 0, 1}};
  constexpr Grid kAdam7[] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                             {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
  std::vector<std::size_t> offsets;
  std::size_t at = 0;
  auto walk = [&](const Grid& g) {
    const std::uint32_t columns = width > g.x0 ? (width - g.x0 + g.dx - 1) / g.dx : 0;
    const std::uint32_t rows = height > g.y0 ? (height - g.y0 + g.dy - 1) / g.dy : 0;
    if (columns == 0) return;
    for (std::uint32_t r = 0; r < rows && at < size; ++r) {
      offsets.push_back(at);
      at += 1 + RowBytes(columns, depth, colourType);
    }
  };
  if (interlaced) {
    for (const Grid& g : kAdam7) walk(g);
  } else {
    walk(kWhole[0]);
  }
  return offsets;
}

// The picture with filter-type bytes above 4 rewritten to 4, or the picture itself when it has
// none (or cannot be taken apart: libpng then gives its own verdict).
std::vector<std::uint8_t> WithPaethForHighFilterBytes(const std::vector<std::uint8_t>& png) {
  std::vector<ChunkSpan> spans;
  if (!SplitChunks(png, &spans) || std::memcmp(&png[spans[0].start + 4], "IHDR", 4) != 0 ||
      Big32(&png[spans[0].start]) != 13) {
    return png;
  }
  const std::uint8_t* ihdr = &png[spans[0].start + 8];
  std::vector<std::uint8_t> stream;
  for (const ChunkSpan& span : spans) {
    if (span.isIdat) stream.insert(stream.end(), png.begin() + static_cast<std::ptrdiff_t>(span.start + 8),
                                   png.begin() + static_cast<std::ptrdiff_t>(span.end - 4));
  }
  std::vector<std::uint8_t> data = InflateAll(stream);
  bool rewritten = false;
  for (std::size_t offset :
       FilterByteOffsets(Big32(ihdr), Big32(ihdr + 4), ihdr[8], ihdr[9], ihdr[12] == 1, data.size())) {
    if (data[offset] > 4) {
      data[offset] = 4;
      rewritten = true;
    }
  }
  if (!rewritten) return png;
  std::vector<std::uint8_t> out(png.begin(), png.begin() + 8);
  bool idatWritten = false;
  for (const ChunkSpan& span : spans) {
    if (!span.isIdat) {
      out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(span.start),
                 png.begin() + static_cast<std::ptrdiff_t>(span.end));
    } else if (!idatWritten) {
      const std::vector<std::uint8_t> idat = Chunk("IDAT", Deflate(data));
      out.insert(out.end(), idat.begin(), idat.end());
      idatWritten = true;
    }
  }
  return out;
}

void FillColourTable(const Decoded& decoded, std::array<std::uint8_t, 1024>& table) {
  table.fill(0);
  auto store = [&](std::size_t i, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    table[i * 4] = b;
    table[i * 4 + 1] = g;
    table[i * 4 + 2] = r;
  };
  if (decoded.colourType & PNG_COLOR_MASK_COLOR) {
    for (std::size_t i = 0; i < decoded.palette.size() && i < 256; ++i) {
      store(i, decoded.palette[i].red, decoded.palette[i].green, decoded.palette[i].blue);
    }
    return;
  }
  const int depth = decoded.bitDepth == 16 ? 8 : decoded.bitDepth;
  const std::size_t levels = std::size_t{1} << depth;
  for (std::size_t i = 0; i < levels; ++i) {
    const auto grey = static_cast<std::uint8_t>(i * 255 / (levels - 1));
    store(i, grey, grey, grey);
  }
}

// The blend of the composited form, written out here from its definition: channel c with alpha
// a over background b at maximum m, rounded to nearest.
std::uint32_t Blend(std::uint32_t c, std::uint32_t a, std::uint32_t b, std::uint32_t m) {
  return (a * c + (m - a) * b + m / 2) / m;
}

// The background's blue, green and red of a COLORREF (red in its low byte).
std::array<std::uint32_t, 3> BackgroundBgr(std::uint32_t colorRef) {
  return {colorRef >> 16 & 0xFF, colorRef >> 8 & 0xFF, colorRef & 0xFF};
}

// Palette pictures: every entry with a tRNS alpha blended; grey ones: the transparent value's
// entry becomes the background (a value beyond the bit depth's range names no entry).
void CompositeColourTable(const Decoded& decoded, std::uint32_t background, std::array<std::uint8_t, 1024>& table) {
  const std::array<std::uint32_t, 3> bgr = BackgroundBgr(background);
  std::vector<std::uint32_t> alpha(256, 255);
  for (std::size_t i = 0; i < decoded.trnsAlpha.size(); ++i) alpha[i] = decoded.trnsAlpha[i];
  if (decoded.trnsGrey >= 0 && decoded.trnsGrey < (1 << decoded.bitDepth)) alpha[static_cast<std::size_t>(decoded.trnsGrey)] = 0;
  for (std::size_t i = 0; i < 256; ++i) {
    for (std::size_t channel = 0; channel < 3; ++channel) {
      table[i * 4 + channel] = static_cast<std::uint8_t>(Blend(table[i * 4 + channel], alpha[i], bgr[channel], 255));
    }
  }
}

// An expanded pixel as the DIB holds it: B, G, R, A as libpng gave them, or R, G, B, A samples
// blended over the background into B, G, R.
void StoreExpandedPixel(const Decoded& decoded, OracleTransparency transparency, std::uint32_t background,
                        const std::uint8_t* pixel, std::uint8_t* out) {
  if (transparency == OracleTransparency::kAlpha) {
    std::memcpy(out, pixel, 4);
    return;
  }
  const bool wide = decoded.sampleBytes == 2;
  const std::uint32_t max = wide ? 65535 : 255;
  auto sample = [&](int i) {
    return wide ? std::uint32_t{pixel[2 * i]} << 8 | pixel[2 * i + 1] : std::uint32_t{pixel[i]};
  };
  const std::array<std::uint32_t, 3> bgr = BackgroundBgr(background);
  const std::uint32_t alpha = sample(3);
  for (int channel = 0; channel < 3; ++channel) {
    const std::uint32_t b = wide ? bgr[static_cast<std::size_t>(channel)] * 257 : bgr[static_cast<std::size_t>(channel)];
    const std::uint32_t blended = Blend(sample(2 - channel), alpha, b, max);
    out[channel] = static_cast<std::uint8_t>(wide ? blended >> 8 : blended);
  }
}

// Packs sample value `value` of pixel x into a DIB row of `bitCount` bits per pixel (1, 4, 8;
// 24-bit rows are copied bytewise by the caller).
void StoreIndex(std::uint8_t* row, int x, int bitCount, std::uint8_t value) {
  if (bitCount == 8) {
    row[x] = value;
  } else if (bitCount == 4) {
    row[x / 2] = static_cast<std::uint8_t>(row[x / 2] | (value << ((x % 2) ? 0 : 4)));
  } else {
    row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | ((value & 1) << (7 - x % 8)));
  }
}

void LayOutDib(const Decoded& decoded, const OracleOptions& options, DibPicture* out) {
  const int level = options.level;
  const int step = 1 << level;
  out->width = static_cast<int>((decoded.width + static_cast<std::uint32_t>(step) - 1) >> level);
  out->height = static_cast<int>((decoded.height + static_cast<std::uint32_t>(step) - 1) >> level);
  const bool alpha = decoded.expanded && options.transparency == OracleTransparency::kAlpha;
  out->bitCount = alpha ? 32 : decoded.expanded ? 24 : DibBitCount(decoded.bitDepth, decoded.colourType);
  out->stride = DibStride(out->width, out->bitCount);
  out->headerSize = options.v5Header || alpha ? 124 : 40;
  out->compression = alpha ? 3 : 0;
  out->sizeImage = alpha ? static_cast<std::uint32_t>(out->stride) * static_cast<std::uint32_t>(out->height) : 0;
  out->xPelsPerMeter = decoded.hasPhysInMetres ? static_cast<std::int32_t>(decoded.xPelsPerMeter) : 0;
  out->yPelsPerMeter = decoded.hasPhysInMetres ? static_cast<std::int32_t>(decoded.yPelsPerMeter) : 0;
  FillColourTable(decoded, out->colourTable);
  if (decoded.hasTransparency && !decoded.expanded && options.transparency == OracleTransparency::kComposite) {
    CompositeColourTable(decoded, options.background, out->colourTable);
  }
  out->bits.assign(static_cast<std::size_t>(out->stride) * static_cast<std::size_t>(out->height), 0);
  for (int y = 0; y < out->height; ++y) {
    const png_bytep source = decoded.rowPointers[static_cast<std::size_t>(y) * static_cast<std::size_t>(step)];
    std::uint8_t* row = &out->bits[static_cast<std::size_t>(out->height - 1 - y) * static_cast<std::size_t>(out->stride)];
    for (int x = 0; x < out->width; ++x) {
      const png_bytep pixel = source + static_cast<std::size_t>(x) * static_cast<std::size_t>(step) *
                                           static_cast<std::size_t>(decoded.channels * decoded.sampleBytes);
      if (decoded.expanded) {
        StoreExpandedPixel(decoded, options.transparency, options.background, pixel, row + x * (out->bitCount / 8));
      } else if (out->bitCount == 24) {
        std::memcpy(row + x * 3, pixel, 3);
      } else {
        StoreIndex(row, x, out->bitCount, pixel[0]);
      }
    }
  }
}

std::uint32_t Little32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint16_t Little16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// The first header field that differs, or an empty text.
std::string CompareHeader(const DibPicture& expected, const std::uint8_t* info) {
  struct Field {
    const char* name;
    std::int64_t want, got;
  };
  const bool alpha = expected.bitCount == 32;
  const Field fields[] = {
      {"biSize", expected.headerSize, Little32(info)},
      {"biWidth", expected.width, static_cast<std::int32_t>(Little32(info + 4))},
      {"biHeight", expected.height, static_cast<std::int32_t>(Little32(info + 8))},
      {"biPlanes", 1, Little16(info + 12)},
      {"biBitCount", expected.bitCount, Little16(info + 14)},
      {"biCompression", expected.compression, Little32(info + 16)},
      {"biSizeImage", expected.sizeImage, Little32(info + 20)},
      {"biXPelsPerMeter", expected.xPelsPerMeter, static_cast<std::int32_t>(Little32(info + 24))},
      {"biYPelsPerMeter", expected.yPelsPerMeter, static_cast<std::int32_t>(Little32(info + 28))},
      {"biClrUsed", 0, Little32(info + 32)},
      {"biClrImportant", 0, Little32(info + 36)},
      {"bV5RedMask", alpha ? 0x00FF0000 : 0, expected.headerSize > 40 ? Little32(info + 40) : 0},
      {"bV5GreenMask", alpha ? 0x0000FF00 : 0, expected.headerSize > 40 ? Little32(info + 44) : 0},
      {"bV5BlueMask", alpha ? 0x000000FF : 0, expected.headerSize > 40 ? Little32(info + 48) : 0},
      {"bV5AlphaMask", alpha ? 0xFF000000 : 0, expected.headerSize > 40 ? Little32(info + 52) : 0},
  };
  for (const Field& f : fields) {
    if (f.want != f.got) {
      std::ostringstream text;
      text << f.name << " is " << f.got << ", libpng gives " << f.want;
      return text.str();
    }
  }
  return {};
}

std::string CompareColourTable(const DibPicture& expected, const std::uint8_t* table) {
  for (int i = 0; i < 256; ++i) {
    if (std::memcmp(&expected.colourTable[static_cast<std::size_t>(i) * 4], table + i * 4, 4) != 0) {
      std::ostringstream text;
      text << std::hex << "colour table entry " << std::dec << i << std::hex << " is 0x"
           << Little32(table + i * 4) << ", libpng gives 0x" << Little32(&expected.colourTable[static_cast<std::size_t>(i) * 4]);
      return text.str();
    }
  }
  return {};
}

// Compares the pixels inside the width of one stored row: whole bytes, then the bits of the
// last partial byte.
int FirstDifferingPixel(const DibPicture& expected, const std::uint8_t* want, const std::uint8_t* got) {
  const long bitsInRow = static_cast<long>(expected.width) * expected.bitCount;
  for (long bit = 0; bit < bitsInRow; bit += 8) {
    const long used = std::min<long>(8, bitsInRow - bit);
    const auto mask = static_cast<std::uint8_t>(0xFF00u >> used);
    if (((want[bit / 8] ^ got[bit / 8]) & mask) != 0) {
      long firstBit = bit;
      while (((want[bit / 8] ^ got[bit / 8]) & (0x80u >> (firstBit - bit))) == 0) ++firstBit;
      return static_cast<int>(firstBit / expected.bitCount);
    }
  }
  return -1;
}

}  // namespace

int DibBitCount(int bitDepth, int colourType) {
  if (colourType & PNG_COLOR_MASK_COLOR && colourType != PNG_COLOR_TYPE_PALETTE) return 24;
  if (bitDepth == 1) return 1;
  return bitDepth < 8 ? 4 : 8;
}

int DibStride(int width, int bitCount) {
  return static_cast<int>((static_cast<long long>(width) * bitCount + 31) / 32 * 4);
}

bool DecodeWithLibpng(const std::vector<std::uint8_t>& png, DibPicture* out, int level) {
  OracleOptions options;
  options.level = level;
  return DecodeWithLibpng(png, out, options);
}

bool DecodeWithLibpng(const std::vector<std::uint8_t>& png, DibPicture* out, const OracleOptions& options) {
  const std::vector<std::uint8_t> readable = WithPaethForHighFilterBytes(png);
  auto decoded = std::make_unique<Decoded>(readable);
  decoded->ignoreCrc = options.ignoreCrc;
  decoded->transparency = options.transparency;
  if (!RunLibpng(decoded.get())) {
    std::fprintf(stderr, "libpng rejects the picture: %s\n", decoded->error.c_str());
    return false;
  }
  LayOutDib(*decoded, options, out);
  return true;
}

::testing::AssertionResult SameDib(const DibPicture& expected, const std::uint8_t* infoBlock,
                                   const std::uint8_t* bits) {
  if (infoBlock == nullptr || bits == nullptr) return ::testing::AssertionFailure() << "no block to compare";
  if (std::string header = CompareHeader(expected, infoBlock); !header.empty()) {
    return ::testing::AssertionFailure() << header;
  }
  if (std::string table = CompareColourTable(expected, infoBlock + expected.headerSize); !table.empty()) {
    return ::testing::AssertionFailure() << table;
  }
  int differingRows = 0;
  std::ostringstream first;
  for (int r = 0; r < expected.height; ++r) {
    const std::size_t offset = static_cast<std::size_t>(r) * static_cast<std::size_t>(expected.stride);
    const int x = FirstDifferingPixel(expected, &expected.bits[offset], bits + offset);
    if (x < 0) continue;
    if (differingRows++ == 0) {
      const int byte = x * expected.bitCount / 8;
      first << "picture row " << (expected.height - 1 - r) << " (stored row " << r << "), pixel " << x
            << ": byte " << byte << " is " << int{bits[offset + static_cast<std::size_t>(byte)]}
            << ", libpng gives " << int{expected.bits[offset + static_cast<std::size_t>(byte)]};
    }
  }
  if (differingRows != 0) {
    return ::testing::AssertionFailure() << differingRows << " of " << expected.height
                                         << " rows differ; first at " << first.str();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tavik::test
