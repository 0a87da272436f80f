// The driver of Adam7-interlaced pictures: inflate the passes row by row, each pass row into a
// row buffer of its own length, and let a routine of the pass set place its pixels.
//
// Each pass (interlace/adam7.h) is a small picture of its own, filtered row by row on its own.
// A preview at level L decodes only passes 1..N (N = 7, 5, 3, 1 for L = 0..3): the first N
// passes hold every 2^L-th column and row from (0, 0), so placing pass p through slot 7 - N + p
// builds the picture sampled at that distance.
//
// The byte form (8 and 16 bits per sample) unfilters inside the pass routines against the
// bitmap row where the previous row of the same pass went. The sub-byte form (1, 2, 4 bits) and
// the converting forms unfilter each row themselves against the previous unfiltered row, in a
// pair of row buffers.
// Rows inflated all at once (decode/whole_stream.h; full-size pictures only, as a reduced
// preview reads the first passes alone) are worked where they lie, a row's row-end word stored
// over the end of the row before it, which is placed by then; the sub-byte form's prior row is
// then the inflated row above it.
#include <cstddef>
#include <cstdint>
#include <utility>

#include <cstring>

#include "decode/decode_session.h"
#include "decode/drivers.h"
#include "interlace/adam7.h"
#include "interlace/pass_sets.h"
#include "rows/rows.h"

namespace tavik {
namespace {

// What the reduction level of a decode means.
struct PassPlan {
  int level;             // the bitmap is the picture sampled at every 2^level-th column and row
  int passes;            // N: passes 1..N are decoded
  std::int32_t total;    // progress scale: 128, or 32 for a reduced preview
  int firstShift;        // s0: pass p's end value is 2^(s0 + p - 1), the last is the total
};

PassPlan PlanPasses(int level) {
  constexpr int kPasses[] = {7, 5, 3, 1};
  constexpr int kFirstShift[] = {1, 1, 3, 5};
  return PassPlan{level, kPasses[level], level == 0 ? 128 : 32, kFirstShift[level]};
}

// The bytes of every filtered row of the seven passes: empty passes have none, not even
// filter-type bytes.
std::size_t FilteredBytes(const PassGeometry& geometry) {
  std::size_t bytes = 0;
  for (const PassSize& pass : geometry.pass) {
    if (pass.rowBytes != 0 && pass.rows != 0) bytes += (pass.rowBytes + 1) * std::size_t(pass.rows);
  }
  return bytes;
}

// The reduced bitmap: as wide as pass N's columns, as high as the rows of passes N - 1 and N.
void ReduceBitmapSize(BitmapInfoHeader& header, const PassGeometry& geometry, int passes) {
  ResizeBitmap(header, geometry.pass[passes - 1].columns,
               geometry.pass[passes - 1].rows + (passes > 1 ? geometry.pass[passes - 2].rows : 0));
}

// Byte form: one allocation of 2 * Lmax + 40 bytes (Lmax = longest pass row + filter byte):
//
//   +0 the row-end word, +F the filter byte (F = kRowEndWordBefore: 7, or 8 for the 64-bit
//   word), +F + 1 the data
//   +F + 1 + ((Lmax + 16) rounded down to 8): the zero area of Lmax bytes, the prior row of
//   every pass's first row
//
// The row ends at +F + Lmax, at least 10 bytes before the zero area, which ends at most at
// +F + 2 * Lmax + 17: both are followed by at least 8 spare bytes.
class ByteRows {
 public:
  using Set = BytePassSet;
  void Select(const DecodeJob& job, const DecodeSession&, Set& set, PassGeometry& geometry) {
    SelectPassSet(job.picture, set, geometry, job.options.mmxMode);
  }
  static constexpr std::size_t kFilterAt = kRowEndWordBefore;
  static constexpr std::size_t kZeroAreaGap = 16;
  static constexpr std::size_t kExtraBytes = 40;
  static_assert(kFilterAt + 1 + kZeroAreaGap + 8 <= kExtraBytes, "8 spare bytes behind the zero area");

  bool Take(DecodeSession& session, std::size_t longestRow) {
    std::uint8_t* memory = session.TakeRowMemory(2 * longestRow + kExtraBytes, false);
    if (memory == nullptr) return false;
    filter_ = memory + kFilterAt;
    zeroArea_ = filter_ + 1 + ((longestRow + kZeroAreaGap) & ~std::size_t{7});
    std::memset(zeroArea_, 0, longestRow);
    return true;
  }
  std::uint8_t* BeginPass(std::size_t rowLength) {
    StoreRowEnd(filter_, filter_ + rowLength);
    rowLength_ = rowLength;
    prior_ = zeroArea_;
    return filter_;
  }
  // Places the row at `row` (the row buffer, or an inflated row); returns where inflate writes
  // the next one.
  std::uint8_t* PlaceRow(BytePassRoutine routine, std::uint8_t* out, std::int32_t, std::uint8_t* row) {
    if (row != filter_) StoreRowEnd(row, row + rowLength_);
    routine(out, row, prior_);
    prior_ = out;
    return filter_;
  }

 private:
  std::uint8_t* filter_ = nullptr;
  std::uint8_t* zeroArea_ = nullptr;
  const std::uint8_t* prior_ = nullptr;
  std::size_t rowLength_ = 0;
};

// The unfiltering forms: the sub-byte sets (1, 2, 4 bits), whose rows are unfiltered with pixel
// distance 1, and the converting forms, whose rows are unfiltered whole with the picture's pixel
// distance; each row is unfiltered against the previous unfiltered row of its pass, in a pair of
// row buffers, before a slot of the set places it. One allocation of 2 * M + 32 bytes (M = the
// longest pass row's data bytes rounded up to 4) holds the two buffers, used in turn:
//
//   +3 the first filter byte, its data at +4 (4-byte aligned by the heap)
//   +M + 19 the second filter byte, its data at +M + 20
//
// The first row ends at most at +M + 4, 15 bytes before the second starts; the second ends at
// most at +2 * M + 20, 12 bytes before the end: room for the unfiltering's 4-byte reads.
template <class SlotSet>
class UnfilteredPassRows {
 public:
  using Set = SlotSet;
  static constexpr std::size_t kFirstFilterAt = 3;
  static constexpr std::size_t kSecondFilterAfterM = 19;
  static constexpr std::size_t kExtraBytes = 32;
  static_assert(kExtraBytes - (kSecondFilterAfterM + 1) >= 12, "spare bytes behind the second row");

  void Select(const DecodeJob& job, const DecodeSession& session, Set& set, PassGeometry& geometry);
  bool Take(DecodeSession& session, std::size_t longestRow) {
    const std::size_t rounded = ((longestRow - 1) + 3) & ~std::size_t{3};  // filter byte not counted
    std::uint8_t* memory = session.TakeRowMemory(2 * rounded + kExtraBytes, false);
    if (memory == nullptr) return false;
    first_ = current_ = memory + kFirstFilterAt;
    second_ = prior_ = memory + rounded + kSecondFilterAfterM;
    return true;
  }
  std::uint8_t* BeginPass(std::size_t rowLength) {
    rowLength_ = rowLength;
    prior_ = current_ == first_ ? second_ : first_;  // the prior row may have been an inflated row
    std::memset(prior_, 0, rowLength);  // the first row of a pass unfilters against zeros
    return current_;
  }
  // Unfilters and places the row at `row` (a row buffer, or an inflated row), which becomes the
  // next row's prior row; returns where inflate writes the next one.
  template <class Slot>
  std::uint8_t* PlaceRow(const Slot& slot, std::uint8_t* out, std::int32_t columns, std::uint8_t* row) {
    unfilter_(row, prior_, row + rowLength_);
    slot(out, row + 1, columns);
    if (row == current_) {
      std::swap(current_, prior_);
    } else {
      prior_ = row;
    }
    return current_;
  }

 private:
  RowRoutine unfilter_ = UnfilterByteRow;
  std::uint8_t* first_ = nullptr;
  std::uint8_t* second_ = nullptr;
  std::uint8_t* current_ = nullptr;
  std::uint8_t* prior_ = nullptr;
  std::size_t rowLength_ = 0;
};

using SubByteRows = UnfilteredPassRows<SubBytePassSet>;
using ConvertingPassRows = UnfilteredPassRows<ConvertingPassSet>;

template <>
void SubByteRows::Select(const DecodeJob& job, const DecodeSession&, Set& set, PassGeometry& geometry) {
  SelectPassSetSubByte(job.picture, set, geometry);
}

template <>
void ConvertingPassRows::Select(const DecodeJob& job, const DecodeSession& session, Set& set,
                                PassGeometry& geometry) {
  unfilter_ = SelectConvertingPassSet(job.picture, job.options.mmxMode, session.Conversion(), set, geometry);
}

// The progress of one decode: the host sees (0, T) first, then values spread over the passes in
// proportion to their pixels, at most one after each row, and (T, T) last.
class PassProgress {
 public:
  PassProgress(const DecodeSession& session, const PassPlan& plan)
      : session_(session), total_(plan.total), passEnd_(std::int32_t{1} << plan.firstShift),
        shift_(plan.firstShift) {}
  void EnterPass(int pass) {
    if (pass >= 3) ++shift_;
  }
  // Inside pass: value j of the pass follows once floor(j * rows / 2^s) of its rows are done.
  void StartRows(std::int32_t rows) {
    rows_ = rows;
    sum_ = rows;
    threshold_ = sum_ >> shift_;
  }
  // Once `done` rows of the pass are complete (fewer than all). SPI_OK, or SPI_ABORTED when the
  // host asks to stop.
  SpiResult AfterRows(std::int32_t done) {
    if (done < threshold_) return SPI_OK;
    const SpiResult reported = session_.ReportProgress(next_, total_);
    ++next_;
    sum_ += rows_;
    threshold_ = sum_ >> shift_;
    return reported;
  }
  // After every pass but the last: the pass's end value.
  SpiResult AfterPass() {
    const SpiResult reported = session_.ReportProgress(passEnd_, total_);
    next_ = passEnd_ + 1;
    passEnd_ *= 2;
    return reported;
  }

 private:
  const DecodeSession& session_;
  std::int32_t total_;
  std::int32_t next_ = 1;
  std::int32_t passEnd_;
  int shift_;
  std::int32_t rows_ = 0;
  std::int64_t sum_ = 0;  // up to 2^6 times the rows of a pass
  std::int64_t threshold_ = 0;
};

template <class Rows>
SpiResult DecodePasses(DecodeJob& job, const DriverPlan& driver) {
  DecodeSession session(job);
  const BitmapInfo info = session.StartBitmap();
  if (info.header == nullptr) return SPI_NO_MEMORY;

  Rows rows;
  typename Rows::Set set;
  PassGeometry geometry;
  rows.Select(job, session, set, geometry);
  const PassPlan plan = PlanPasses(job.options.previewLevel);
  if (plan.level > 0) ReduceBitmapSize(*info.header, geometry, plan.passes);
  const std::int32_t height = info.header->biHeight;
  const auto stride = static_cast<std::size_t>(
      DibStride(static_cast<std::uint32_t>(info.header->biWidth), job.picture.dibBits));

  const std::size_t longestRow = geometry.pass[plan.passes - 1].rowBytes + 1;
  const std::size_t pixelBytes = PixelBlockBytes(driver.pixelBlock, std::size_t(height), stride);
  const std::size_t filteredBytes = plan.level == 0 ? FilteredBytes(geometry) : 0;
  const SpiResult started = session.StartImageData(plan.total, pixelBytes, filteredBytes, [&](DecodeSession& s) {
    return rows.Take(s, longestRow);
  });
  if (started != SPI_OK) return session.Finish(started);

  std::uint8_t* const pixels = session.Pixels();
  PassProgress progress(session, plan);
  const auto bitmapRow = [&](std::int32_t y) { return pixels + std::size_t(height - 1 - y) * stride; };
  std::int32_t rowStep = 8 >> plan.level;  // bitmap rows between two rows of a pass
  for (int pass = 1; pass <= plan.passes; ++pass) {
    std::int32_t y = 0;
    if (pass >= 3) {
      if (pass % 2 == 1) y = rowStep / 2;
      else rowStep /= 2;
    }
    progress.EnterPass(pass);
    const PassSize& size = geometry.pass[pass - 1];
    if (size.rowBytes != 0 && size.rows != 0) {  // empty passes have no data at all
      const auto routine = set.Slot(kPassCount - plan.passes + pass);
      const std::size_t rowLength = size.rowBytes + 1;
      std::uint8_t* rowBuffer = rows.BeginPass(rowLength);
      progress.StartRows(size.rows);
      for (std::int32_t r = 0;; ++r) {
        const bool lastRow = r + 1 == size.rows;
        std::uint8_t* filterByte = rowBuffer;
        const SpiResult filled = session.NextRow(filterByte, rowLength, true, lastRow);
        if (filled != SPI_OK) return session.Finish(filled);
        rowBuffer = rows.PlaceRow(routine, bitmapRow(y), size.columns, filterByte);
        y += rowStep;
        if (lastRow) break;
        if (const SpiResult reported = progress.AfterRows(r + 1); reported != SPI_OK) return session.Finish(reported);
      }
    }
    if (pass < plan.passes) {
      if (const SpiResult reported = progress.AfterPass(); reported != SPI_OK) return session.Finish(reported);
    }
  }
  return session.Complete(plan.total);
}

}  // namespace

SpiResult DecodeInterlaced(DecodeJob& job, const DriverPlan& driver) { return DecodePasses<ByteRows>(job, driver); }

SpiResult DecodeInterlacedSubByte(DecodeJob& job, const DriverPlan& driver) {
  return DecodePasses<SubByteRows>(job, driver);
}

SpiResult DecodeInterlacedConverted(DecodeJob& job, const DriverPlan& driver) {
  return DecodePasses<ConvertingPassRows>(job, driver);
}

}  // namespace tavik
