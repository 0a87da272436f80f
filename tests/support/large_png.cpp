/*
 * Generates the pattern picture one row at a time, filters it, deflates it and writes the
 * compressed bytes as an IDAT chunk whenever the buffer fills. Two row buffers swap roles, since
 * both the pattern and the filters need the row above. One deflate stream runs through all rows
 * and is finished after the last. File errors are only remembered while writing and come out in
 * the result of the final close.
 */
#include "tests/support/large_png.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/support/png_builder.h"

namespace tavik::test {
namespace {

constexpr int kPixelBytes = 3;
constexpr std::uint32_t kOtherFilterEvery = 64;
constexpr std::uint8_t kOtherFilters[] = {1, 3, 4, 0};  // Sub, Average, Paeth, None
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

// Rows 0, 64, 128 and 192 get Sub, Average, Paeth and None; row 256 begins again with Sub.
std::uint8_t FilterOfRow(std::uint32_t y) {
  if (y % kOtherFilterEvery != 0) return 2;  // Up
  return kOtherFilters[(y / kOtherFilterEvery) % std::size(kOtherFilters)];
}

// Row y of the pattern: row 0 from the formula, every other row the one above plus 1.
void PatternRow(std::uint32_t y, const std::vector<std::uint8_t>& prior, std::vector<std::uint8_t>& row) {
  if (y > 0) {
    const std::uint8_t* above = prior.data();
    std::uint8_t* out = row.data();
    for (std::size_t i = 0; i < row.size(); ++i) out[i] = static_cast<std::uint8_t>(above[i] + 1);
    return;
  }
  const std::size_t width = row.size() / kPixelBytes;
  for (std::size_t x = 0; x < width; ++x) {
    for (int c = 0; c < kPixelBytes; ++c) row[x * kPixelBytes + c] = PatternSample(static_cast<std::uint32_t>(x), 0, c);
  }
}

// Picks the neighbour nearest to a + b - c, ties going to a, then b, the order a PNG decoder uses.
// For 10, 20, 15 the estimate is 15 and the distances are 5, 5, 0, so c wins.
std::uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// The filter-type byte, then the row filtered against `prior`; one loop per filter, so that the
// Up rows, nearly all of them, go at memory speed.
void FilterRow(std::uint8_t filter, const std::vector<std::uint8_t>& row, const std::vector<std::uint8_t>& prior,
               std::vector<std::uint8_t>& out) {
  out[0] = filter;
  std::uint8_t* filtered = out.data() + 1;
  const std::size_t n = row.size();
  // The left neighbour is three bytes back, the same channel of the previous pixel; the first
  // pixel has none and uses 0.
  const auto left = [&](std::size_t i) -> int { return i >= kPixelBytes ? row[i - kPixelBytes] : 0; };
  const auto upperLeft = [&](std::size_t i) -> int { return i >= kPixelBytes ? prior[i - kPixelBytes] : 0; };
  switch (filter) {
    case 0:
      for (std::size_t i = 0; i < n; ++i) filtered[i] = row[i];
      break;
    case 1:
      for (std::size_t i = 0; i < n; ++i) filtered[i] = static_cast<std::uint8_t>(row[i] - left(i));
      break;
    case 2: {
      const std::uint8_t* in = row.data();
      const std::uint8_t* above = prior.data();
      for (std::size_t i = 0; i < n; ++i) filtered[i] = static_cast<std::uint8_t>(in[i] - above[i]);
      break;
    }
    case 3:
      // The sum is an int, so it does not wrap at 256: 200 and 100 give 150.
      for (std::size_t i = 0; i < n; ++i) filtered[i] = static_cast<std::uint8_t>(row[i] - (left(i) + prior[i]) / 2);
      break;
    default:
      for (std::size_t i = 0; i < n; ++i) filtered[i] = static_cast<std::uint8_t>(row[i] - Paeth(left(i), prior[i], upperLeft(i)));
      break;
  }
}

// A file written chunk by chunk: every write checked once, at the end.
class ChunkFile {
 public:
  explicit ChunkFile(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}
  ChunkFile(const ChunkFile&) = delete;
  ChunkFile& operator=(const ChunkFile&) = delete;
  ~ChunkFile() {
    if (file_ != nullptr) std::fclose(file_);
  }

  void Write(const std::vector<std::uint8_t>& bytes) {
    if (file_ != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
  }
  void WriteChunk(const char type[4], const std::vector<std::uint8_t>& data) { Write(Chunk(type, data)); }
  // fclose flushes what is still buffered, so its result counts too; the pointer is cleared to
  // keep the destructor from closing twice.
  bool Close() {
    if (file_ == nullptr) return false;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return closed && !failed_;
  }

 private:
  std::FILE* file_;
  bool failed_ = false;
};

}  // namespace

bool WritePatternPng(const std::string& path, std::uint32_t width, std::uint32_t height) {
  ChunkFile file(path);
  file.Write(PngHead(IhdrFields{width, height, 8, kRgb, 0, 0, 0}));

  z_stream stream{};
  // Z_RLE looks for matches at distance one only, which suits rows of equal bytes.
  if (deflateInit2(&stream, 1, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) return false;
  std::vector<std::uint8_t> row(std::size_t{width} * kPixelBytes), prior(row.size(), 0);
  std::vector<std::uint8_t> filtered(row.size() + 1);
  std::vector<std::uint8_t> chunk(kChunkBytes);
  bool deflated = true;
  // Deflates `filtered` (or, at the end, finishes the stream), writing every chunk that fills.
  const auto deflateInto = [&](int flush) {
    stream.next_in = filtered.data();
    stream.avail_in = flush == Z_FINISH ? 0 : static_cast<uInt>(filtered.size());
    for (;;) {
      // On the first pass next_out is still null from the zeroed stream, so the buffer is only
      // handed over; later a zero avail_out means a full chunk to write.
      if (stream.avail_out == 0) {
        if (stream.next_out != nullptr) file.WriteChunk("IDAT", chunk);
        stream.next_out = chunk.data();
        stream.avail_out = static_cast<uInt>(chunk.size());
      }
      const int status = deflate(&stream, flush);
      if (status == Z_STREAM_END) return;
      // Z_BUF_ERROR only says that no progress was possible, as when the input ended exactly with
      // a full chunk and nothing was pending; the test below then leaves the loop.
      if (status != Z_OK && status != Z_BUF_ERROR) {
        deflated = false;
        return;
      }
      if (flush != Z_FINISH && stream.avail_in == 0 && stream.avail_out != 0) return;
    }
  };
  for (std::uint32_t y = 0; y < height && deflated; ++y) {
    PatternRow(y, prior, row);
    FilterRow(FilterOfRow(y), row, prior, filtered);
    deflateInto(Z_NO_FLUSH);
    row.swap(prior);
  }
  if (deflated) deflateInto(Z_FINISH);
  if (deflated) {
    // The last chunk is cut to the bytes used; avail_out is what remained free.
    chunk.resize(chunk.size() - stream.avail_out);
    file.WriteChunk("IDAT", chunk);
  }
  deflateEnd(&stream);
  file.WriteChunk("IEND", {});
  return file.Close() && deflated;
}

}  // namespace tavik::test
