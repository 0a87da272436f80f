/*
 * Decodes a picture held in memory with other libraries, or only inflates its image data, as
 * yardsticks for the benchmark. Each function is self-contained: it allocates its output, decodes
 * once, frees everything and reports whether that worked, so it can be called over and over
 * without state in between. The two inflate-only functions walk the PNG chunks themselves and use
 * RawDataBytes both to size the output and to check that the stream yielded exactly that much.
 */
#include "bench/peers.h"

#include <csetjmp>
#include <cstring>

#include <png.h>
#include <spng.h>
#include <stb/stb_image.h>
#include <libdeflate.h>
#include <zlib.h>

#include <vector>

#include "bench/heap_meter.h"
#include "tests/support/libpng_memory_reader.h"

namespace tavik::bench {
namespace {

constexpr std::uint8_t kColourBit = 2;
constexpr std::uint8_t kAlphaBit = 4;
constexpr std::uint8_t kPaletteType = 3;

// The palette type 3 also has the colour bit set (3 & 2), so it is excluded by name; types 2 and 6
// remain.
bool IsTruecolour(const Picture& picture) { return (picture.colourType & kColourBit) && picture.colourType != kPaletteType; }

// ---- libpng ----------------------------------------------------------------------------------------
void StopOnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void IgnoreWarning(png_structp, png_const_charp) {}
png_voidp LibpngMalloc(png_structp, png_alloc_size_t bytes) { return MeteredMalloc(bytes); }
void LibpngFree(png_structp, png_voidp block) { MeteredFree(block); }

// ---- zlib --------------------------------------------------------------------------------------------
voidpf ZlibAlloc(voidpf, uInt count, uInt bytes) { return MeteredCalloc(count, bytes); }
void ZlibFree(voidpf, voidpf block) { MeteredFree(block); }

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The leading 1 is the filter byte of the row, and the pixel bits are rounded up to whole bytes:
// 10 palette pixels of 1 bit take 1 + (10 + 7) / 8 = 3 bytes.
std::size_t FilteredRowBytes(std::uint32_t columns, const Picture& picture) {
  // Indexed by PNG colour type; 1 and 5 are not colour types and hold 0.
  static constexpr int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
  const std::size_t bits = std::size_t{columns} * picture.bitDepth * kChannels[picture.colourType];
  return 1 + (bits + 7) / 8;
}

// The bytes of the decompressed image data: filtered rows of every (non-empty) pass.
std::size_t RawDataBytes(const Picture& picture) {
  if (!picture.interlaced) return picture.height * FilteredRowBytes(picture.width, picture);
  struct Step {
    std::uint32_t x0, dx, y0, dy;
  };
  // Per pass: the first column and the column step, then the first row and the row step.
  static constexpr Step kAdam7[] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                    {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
  std::size_t bytes = 0;
  for (const Step& step : kAdam7) {
    // Rounds up the number of columns the pass touches. For a width of 5 the second pass (x0 4, dx
    // 8) has (5 - 4 + 7) / 8 = 1 column; for a width of 4 it has none, and the comparison keeps
    // the unsigned subtraction from wrapping.
    const std::uint32_t columns = picture.width > step.x0 ? (picture.width - step.x0 + step.dx - 1) / step.dx : 0;
    const std::uint32_t rows = picture.height > step.y0 ? (picture.height - step.y0 + step.dy - 1) / step.dy : 0;
    // A pass without columns has no rows in the stream, not even their filter bytes, so it must
    // add nothing.
    if (columns != 0 && rows != 0) bytes += rows * FilteredRowBytes(columns, picture);
  }
  return bytes;
}

}  // namespace

bool DecodeWithLibpng(const Picture& picture) {
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, StopOnError, IgnoreWarning, nullptr,
                                             LibpngMalloc, LibpngFree);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  test::LibpngMemoryReader reader(picture.bytes);
  // Released after a longjmp too, so kept where setjmp does not lose them.
  png_bytep volatile pixels = nullptr;
  png_bytepp volatile rows = nullptr;
  bool decoded = false;
  // An error inside libpng jumps back here with a nonzero value and goes on at the cleanup below,
  // with `decoded` still false.
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    reader.Attach(png);
    png_read_info(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    const int colourType = png_get_color_type(png, info);
    if (bitDepth == 16) png_set_strip_16(png);
    if (colourType & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
    if (colourType & PNG_COLOR_MASK_COLOR) png_set_bgr(png);
    png_set_interlace_handling(png);
    // Must follow the transformations above: it applies them to `info`, and the row size read next
    // is that of the converted rows.
    png_read_update_info(png, info);
    const png_size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    pixels = static_cast<png_bytep>(MeteredMalloc(rowBytes * height));
    rows = static_cast<png_bytepp>(MeteredMalloc(sizeof(png_bytep) * height));
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels + y * rowBytes;
    png_read_image(png, rows);
    // Set after the last libpng call that can jump out, so it is true only for a complete image.
    decoded = true;
  }
  // Both are still null if libpng failed before the buffers were made; MeteredFree ignores null.
  MeteredFree(rows);
  MeteredFree(pixels);
  png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  return decoded;
}

bool DecodeWithSpng(const Picture& picture) {
  spng_alloc allocator{MeteredMalloc, MeteredRealloc, MeteredCalloc, MeteredFree};
  spng_ctx* context = spng_ctx_new2(&allocator, 0);
  if (context == nullptr) return false;
  // This choice sets the buffer size asked for below, so the same format must go to both spng
  // calls.
  const int format = IsTruecolour(picture) ? SPNG_FMT_RGB8 : SPNG_FMT_PNG;
  std::size_t bytes = 0;
  bool decoded = false;
  if (spng_set_png_buffer(context, picture.bytes.data(), picture.bytes.size()) == 0 &&
      spng_decoded_image_size(context, format, &bytes) == 0) {
    void* pixels = MeteredMalloc(bytes);
    decoded = pixels != nullptr && spng_decode_image(context, pixels, bytes, format, 0) == 0;
    MeteredFree(pixels);
  }
  spng_ctx_free(context);
  return decoded;
}

bool DecodeWithStb(const Picture& picture) {
  // 0 asks stb_image for the channel count of the file.
  const int channels = IsTruecolour(picture) ? 3 : picture.colourType == kPaletteType ? 0 : 1;
  int width = 0, height = 0, inFile = 0;
  stbi_uc* pixels = stbi_load_from_memory(picture.bytes.data(), static_cast<int>(picture.bytes.size()), &width,
                                          &height, &inFile, channels);
  if (pixels == nullptr) return false;
  stbi_image_free(pixels);
  return true;
}

// Feeds zlib one IDAT chunk after another straight from the file bytes, while the output position
// carries on in `stream` from chunk to chunk.
bool InflateOnly(const Picture& picture) {
  const std::size_t rawBytes = RawDataBytes(picture);
  auto* out = static_cast<Bytef*>(MeteredMalloc(rawBytes));
  if (out == nullptr) return false;
  z_stream stream{};
  // Set before inflateInit, which already allocates through these functions.
  stream.zalloc = ZlibAlloc;
  stream.zfree = ZlibFree;
  bool ended = false;
  if (inflateInit(&stream) == Z_OK) {
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(rawBytes);
    const std::uint8_t* at = picture.bytes.data() + 8;
    const std::uint8_t* end = picture.bytes.data() + picture.bytes.size();
    // A chunk takes 12 bytes besides its data: 4 of length, 4 of type and 4 of CRC. Fewer bytes
    // than that cannot hold another chunk.
    while (!ended && end - at >= 12) {
      const std::uint32_t length = BigEndian32(at);
      // Checked before the data is touched; a length running past the end of the file ends the
      // walk.
      if (length > static_cast<std::size_t>(end - at) - 12) break;
      if (std::memcmp(at + 4, "IDAT", 4) == 0) {
        stream.next_in = const_cast<Bytef*>(at + 8);
        stream.avail_in = length;
        const int status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END) ended = true;
        else if (status != Z_OK && status != Z_BUF_ERROR) break;
      }
      at += 12 + length;
    }
    inflateEnd(&stream);
  }
  MeteredFree(out);
  // Reaching the end of the stream is not enough: a stream shorter than the picture's rows counts
  // as a failure.
  return ended && stream.total_out == rawBytes;
}

bool InflateOnlyWithLibdeflate(const Picture& picture) {
  const std::size_t rawBytes = RawDataBytes(picture);
  // libdeflate takes the whole stream in one piece: the IDAT data gathered first, as any
  // decoder that uses it must.
  std::size_t streamBytes = 0;
  // The same walk runs twice: pass 0 has no buffer and only adds up the IDAT lengths, pass 1
  // copies into a block of exactly that size. IDAT chunks of 100 and 50 bytes give a block of 150,
  // the second copied to offset 100.
  for (int pass = 0; pass < 2; ++pass) {
    auto* stream = pass == 0 ? nullptr : static_cast<std::uint8_t*>(MeteredMalloc(streamBytes));
    if (pass == 1 && stream == nullptr) return false;
    std::size_t gathered = 0;
    const std::uint8_t* at = picture.bytes.data() + 8;
    const std::uint8_t* end = picture.bytes.data() + picture.bytes.size();
    while (end - at >= 12) {
      const std::uint32_t length = BigEndian32(at);
      // Both passes stop at the same chunk, so the copy cannot outgrow the size counted first.
      if (length > static_cast<std::size_t>(end - at) - 12) break;
      if (std::memcmp(at + 4, "IDAT", 4) == 0) {
        if (stream != nullptr) std::memcpy(stream + gathered, at + 8, length);
        gathered += length;
      }
      at += 12 + length;
    }
    if (pass == 0) {
      streamBytes = gathered;
      continue;
    }
    auto* out = static_cast<std::uint8_t*>(MeteredMalloc(rawBytes));
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    std::size_t produced = 0;
    // Evaluated before any release, so the blocks are freed on success and on failure alike.
    const bool ok = out != nullptr && decompressor != nullptr &&
                    libdeflate_zlib_decompress(decompressor, stream, gathered, out, rawBytes, &produced) ==
                        LIBDEFLATE_SUCCESS &&
                    produced == rawBytes;
    libdeflate_free_decompressor(decompressor);
    MeteredFree(out);
    MeteredFree(stream);
    return ok;
  }
  return false;
}

}  // namespace tavik::bench
