// The driver of non-interlaced pictures: inflate one PNG row at a time straight into a row
// buffer, let the row routine unfilter and convert it in place, copy one stride into the pixel
// block, from the top picture row downwards (the DIB is stored bottom row first).
//
// Two forms produce the same bitmap. The bitmap-prior form keeps one row buffer and unfilters
// against the bitmap row it wrote just before: PNG filters work on each byte position on its
// own, so the bytes the DIB keeps are a complete prior row for the bytes the routine computes.
// The paired form keeps two row buffers and swaps their roles after every row. The converting
// forms, whose DIB rows cannot serve as prior rows, keep the paired form's buffers, which then
// hold unfiltered PNG rows, and convert each row into the bitmap.
//
// Rows inflated all at once (decode/whole_stream.h) are unfiltered where they lie: the
// bitmap-prior form still takes the bitmap row as the prior row, the paired form the row above
// in the inflated rows. Only 2-bit rows, which widen to twice their bytes and keep a copy of
// themselves behind that, are copied into a row buffer first.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decode/decode_session.h"
#include "decode/drivers.h"
#include "decode/row_progress.h"
#include "rows/rows.h"

namespace tavik {
namespace {

// A 2-bit row widens to twice its bytes and keeps its unfiltered copy behind that: 3 row
// lengths, rounded up to 4 for the slack of each.
inline constexpr std::size_t kTwoBitRowFactor = 4;
static_assert(TwoBitRowBufferBytes(1000) + 1 <= kTwoBitRowFactor * 1000, "3 row lengths fit in 4");

std::uint8_t* AlignDown8(std::uint8_t* p) {
  return p - (reinterpret_cast<std::uintptr_t>(p) & 7);
}

// One row buffer; the prior row is the bitmap row written before (the spare row, zeroed,
// for the first).
//
//   allocation:  L + 32 bytes (2-bit: 4 * (L + 32), zeroed)
//   data:        allocation + kDataAfter rounded down to 8, the filter byte one before it, so
//                the filter byte lies in the first 8 bytes and the row ends at least
//                32 - 7 = 25 bytes before the allocation's end
//   pixel block: H * S rows, the spare row of S bytes, 32 slack bytes (kWithSpareRow)
class BitmapPriorRows {
 public:
  using Choice = RowChoice;
  static Choice Select(const DecodeJob& job, const DecodeSession&) {
    return SelectRowRoutine(job.picture, job.options.mmxMode);
  }
  static constexpr std::size_t kDataAfter = 8;
  static_assert(kRowSpareBytes - (kDataAfter - 1) >= 25, "spare bytes behind the row");

  bool Take(DecodeSession& session, std::size_t rowLength, bool twoBit) {
    const std::size_t bytes = (rowLength + kRowSpareBytes) * (twoBit ? kTwoBitRowFactor : 1);
    std::uint8_t* memory = session.TakeRowMemory(bytes, twoBit);
    if (memory == nullptr) return false;
    filter_ = AlignDown8(memory + kDataAfter) - 1;
    rowLength_ = rowLength;
    inPlace_ = !twoBit;
    return true;
  }
  void Start(std::uint8_t* pixels, std::size_t height, std::size_t stride) {
    last_ = pixels + height * stride;  // the spare row: the prior row of the first row
    stride_ = stride;
    std::memset(last_, 0, stride);
  }
  std::uint8_t* Current() const { return filter_; }
  bool InPlace() const { return inPlace_; }
  // The row at `row` (the row buffer, or an inflated row) is unfiltered against the bitmap row
  // before it and copied into the bitmap.
  void Complete(const Choice& choice, std::uint8_t* row) {
    choice.routine(row, last_ - 1, row + rowLength_);
    last_ -= stride_;
    std::memcpy(last_, row + 1, stride_);
  }

 private:
  std::uint8_t* filter_ = nullptr;
  std::uint8_t* last_ = nullptr;
  std::size_t rowLength_ = 0;
  std::size_t stride_ = 0;
  bool inPlace_ = true;
};

// Two row blocks in one zeroed allocation of 2 * (L + 32) bytes (2-bit: 8 * (L + 32)):
//
//   block A = allocation + kFilterInBlock rounded down to 8
//   block B = A + (L + kBlockGap) rounded down to 8              (2-bit: 4L in place of L)
//   in each block: the filter byte at +7, the data at +8 on an 8-byte boundary
//
// B - A >= L + kBlockGap - 7 = L + 15 leaves 8 spare bytes behind A's row (its last byte is at
// A + 7 + L - 1); B's row ends at least 28 bytes before the end of the allocation.
class PairedRows {
 public:
  using Choice = RowChoice;
  static Choice Select(const DecodeJob& job, const DecodeSession&) {
    return SelectRowRoutinePaired(job.picture, job.options.mmxMode);
  }
  static constexpr std::size_t kBlockGap = 22;
  static constexpr std::size_t kFilterInBlock = 7;
  static_assert(kBlockGap - 7 >= kFilterInBlock + 8, "8 spare bytes behind block A's row");

  bool Take(DecodeSession& session, std::size_t rowLength, bool twoBit) {
    const std::size_t factor = twoBit ? kTwoBitRowFactor : 1;
    std::uint8_t* memory = session.TakeRowMemory(2 * factor * (rowLength + kRowSpareBytes), true);
    if (memory == nullptr) return false;
    std::uint8_t* blockA = AlignDown8(memory + kFilterInBlock);
    const std::size_t spanA = twoBit ? kTwoBitRowFactor * rowLength : rowLength;
    std::uint8_t* blockB = blockA + ((spanA + kBlockGap) & ~std::size_t{7});
    current_ = blockA + kFilterInBlock;
    prior_ = blockB + kFilterInBlock;
    rowLength_ = rowLength;
    inPlace_ = !twoBit;
    return true;
  }
  void Start(std::uint8_t* pixels, std::size_t height, std::size_t stride) {
    next_ = pixels + (height - 1) * stride;  // the top picture row
    stride_ = stride;
  }
  std::uint8_t* Current() const { return current_; }
  bool InPlace() const { return inPlace_; }
  void Complete(const Choice& choice, std::uint8_t* row) {
    Advance(choice.routine, row, [&](std::uint8_t* out, const std::uint8_t* dib) { std::memcpy(out, dib, stride_); });
  }

 protected:
  // The row at `row` is unfiltered against the prior row: the other row buffer, or the inflated
  // row above it (for the first row, the zeroed other buffer), which then becomes the prior row;
  // place(bitmap row, row + 1) puts it into the bitmap.
  template <class Place>
  void Advance(RowRoutine routine, std::uint8_t* row, Place&& place) {
    routine(row, prior_, row + rowLength_);
    place(next_, row + 1);
    if (row == current_) {
      std::swap(current_, prior_);
    } else {
      prior_ = row;
    }
    next_ -= stride_;
  }

 private:
  std::uint8_t* current_ = nullptr;
  std::uint8_t* prior_ = nullptr;
  std::uint8_t* next_ = nullptr;
  std::size_t rowLength_ = 0;
  std::size_t stride_ = 0;
  bool inPlace_ = true;
};

// The converting forms (rows/convert.h): paired row buffers that keep the unfiltered PNG rows,
// each row converted from there into its bitmap row.
struct ConvertingChoice {
  Conversion conversion;
  std::size_t rowLength;
  bool widens;  // never: the converters read packed pixels
  std::int32_t width;
  std::ptrdiff_t pixelBytes;  // of the DIB: 3 or 4
  const ConversionContext* context;
};

class ConvertingRows : public PairedRows {
 public:
  using Choice = ConvertingChoice;
  static Choice Select(const DecodeJob& job, const DecodeSession& session) {
    const PictureHeader& picture = job.picture;
    return Choice{SelectConversion(picture, job.options.mmxMode), PngRowLength(picture, picture.width), false,
                  static_cast<std::int32_t>(picture.width), picture.dibBits / 8, &session.Conversion()};
  }
  void Complete(const Choice& choice, std::uint8_t* row) {
    Advance(choice.conversion.unfilter, row, [&](std::uint8_t* out, const std::uint8_t* pixels) {
      choice.conversion.convert(out, pixels, choice.width, choice.pixelBytes, *choice.context);
    });
  }
};

template <class Rows>
SpiResult DecodeRows(DecodeJob& job, const DriverPlan& plan) {
  DecodeSession session(job);
  if (session.StartBitmap().header == nullptr) return SPI_NO_MEMORY;

  const PictureHeader& picture = job.picture;
  const auto height = static_cast<std::int32_t>(picture.height);
  const typename Rows::Choice choice = Rows::Select(job, session);
  RowProgress progress(height);
  const std::int32_t total = progress.Total();
  const auto stride = static_cast<std::size_t>(picture.stride);
  const std::size_t rowLength = choice.rowLength;
  Rows rows;
  const std::size_t pixelBytes = PixelBlockBytes(plan.pixelBlock, static_cast<std::size_t>(height), stride);
  const std::size_t filteredBytes = rowLength * static_cast<std::size_t>(height);
  const SpiResult started = session.StartImageData(total, pixelBytes, filteredBytes, [&](DecodeSession& s) {
    return rows.Take(s, rowLength, choice.widens);
  });
  if (started != SPI_OK) return session.Finish(started);

  rows.Start(session.Pixels(), height, stride);
  for (std::int32_t r = 0;; ++r) {
    const bool lastRow = r + 1 == height;
    std::uint8_t* filterByte = rows.Current();
    const SpiResult filled = session.NextRow(filterByte, rowLength, rows.InPlace(), lastRow);
    if (filled != SPI_OK) return session.Finish(filled);
    rows.Complete(choice, filterByte);
    if (lastRow) break;  // rows past the height are never inflated
    if (const SpiResult reported = progress.AfterRows(session, r + 1); reported != SPI_OK) {
      return session.Finish(reported);
    }
  }
  return session.Complete(total);
}

}  // namespace

SpiResult DecodeSequential(DecodeJob& job, const DriverPlan& plan) { return DecodeRows<BitmapPriorRows>(job, plan); }

SpiResult DecodeSequentialPaired(DecodeJob& job, const DriverPlan& plan) { return DecodeRows<PairedRows>(job, plan); }

SpiResult DecodeSequentialConverted(DecodeJob& job, const DriverPlan& plan) {
  return DecodeRows<ConvertingRows>(job, plan);
}

}  // namespace tavik
