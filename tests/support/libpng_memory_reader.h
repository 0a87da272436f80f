// libpng's input from a PNG held in memory, for every program here that hands libpng a picture
// it already has in a buffer: the tests' libpng references and the benchmark's libpng peer.
// Header-only and needing nothing but libpng (no test framework, none of the test support's
// libraries), so that the benchmark includes it without linking the test support.
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace tavik::test {

// Serves `bytes` to a libpng read struct from the start, in the pieces libpng asks for. A read
// past the end is a libpng error (png_error, so the caller's setjmp point is taken), as a file cut
// short would be. The reader and the bytes must outlive the read struct's reading.
class LibpngMemoryReader {
 public:
  explicit LibpngMemoryReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  LibpngMemoryReader(const LibpngMemoryReader&) = delete;
  LibpngMemoryReader& operator=(const LibpngMemoryReader&) = delete;

  // Makes this reader the read struct's input, in place of a C FILE.
  void Attach(png_structp png) { png_set_read_fn(png, this, &Read); }

 private:
  static void Read(png_structp png, png_bytep out, png_size_t count) {
    auto* reader = static_cast<LibpngMemoryReader*>(png_get_io_ptr(png));
    if (count > reader->bytes_.size() - reader->position_) png_error(png, "read past the end of the PNG");
    std::memcpy(out, reader->bytes_.data() + reader->position_, count);
    reader->position_ += count;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

}  // namespace tavik::test
