// The progress of a non-interlaced decode, one rule for every driver of such pictures: (0, T)
// first (DecodeSession::StartImageData), then value k once floor(k * H / 128) rows are complete,
// at most one value per row and none after the last row, and (T, T) last
// (DecodeSession::Complete); T = min(H, 128).
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/results.h"
#include "decode/decode_session.h"

namespace tavik {

class RowProgress {
 public:
  explicit RowProgress(std::int32_t height)
      : height_(height), total_(std::min(height, kScale)), threshold_(ThresholdOf(1, height)) {}

  std::int32_t Total() const { return total_; }

  // Once `done` rows are complete (fewer than all): reports the next value when they reach its
  // threshold. SPI_OK, or SPI_ABORTED when the host asks to stop.
  SpiResult AfterRows(const DecodeSession& session, std::int32_t done) {
    if (done < threshold_) return SPI_OK;
    const SpiResult reported = session.ReportProgress(next_, total_);
    ++next_;
    threshold_ = ThresholdOf(next_, height_);
    return reported;
  }

 private:
  // Most progress values between the first (0, T) and the last (T, T) report.
  static constexpr std::int32_t kScale = 128;
  static std::int32_t ThresholdOf(std::int32_t k, std::int32_t height) {
    return static_cast<std::int32_t>(std::int64_t{k} * height / kScale);
  }

  std::int32_t height_;
  std::int32_t total_;
  std::int32_t next_ = 1;
  std::int32_t threshold_;
};

}  // namespace tavik
