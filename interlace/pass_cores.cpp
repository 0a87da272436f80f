// The integer cores of the byte pass sets: unfilter a pass row of 8- or 16-bit samples and
// place its kept bytes in the bitmap in one sweep.
//
// Why the prior row can be the bitmap: PNG filters work on each byte position separately, with
// the byte one whole pixel to the left as neighbour. A kept byte (the first byte of a grey or
// palette pixel, the most significant byte of R, G or B) therefore depends only on the same
// kept byte of the pixel to its left and of the pixel above it in the same pass, and the bitmap
// row where the pass's previous row was placed holds exactly those bytes. Low sample bytes and
// alpha are neither unfiltered nor read.
#include "interlace/pass_sets.h"
#include "plugin/helpers.h"
#include "rows/rows.h"

namespace tavik {
namespace {

// The predictors of the five filter types for one byte: a is the value stored for the pixel
// to the left, p the prior-row byte above, q the prior-row byte above the left pixel.
struct PredictNone {
  static int Of(int, int, int) { return 0; }
};
struct PredictSub {
  static int Of(int a, int, int) { return a; }
};
struct PredictUp {
  static int Of(int, int p, int) { return p; }
};
struct PredictAverage {
  static int Of(int a, int p, int) { return (a + p) >> 1; }
};
struct PredictPaeth {
  static int Of(int a, int p, int q) { return Paeth(a, p, q); }
};

// Reads a destination byte and drops the value; volatile keeps the read in the code.
inline void TouchDestination(const std::uint8_t* at) {
  const volatile std::uint8_t* touched = at;
  const std::uint8_t discarded = *touched;
  static_cast<void>(discarded);
}

// Output pixel layout: kChannels bytes (1, or B, G, R). Output byte j of a pixel comes from
// source byte (kChannels - 1 - j) * c, so 24-bit output reverses R, G, B to B, G, R.
//
// REQUIRES: count >= 1; src holds count * z bytes; out and prior hold a pixel of kChannels
// bytes every `step` bytes, count of them. Reads and writes nothing else.
template <int kChannels, bool kPreread, typename Predict>
void UnfilterAndPlace(std::uint8_t* out, const std::uint8_t* src, const std::uint8_t* prior,
                      std::int32_t count, int step, int z, int c) {
  int left[kChannels] = {};       // a of every channel
  int leftPrior[kChannels] = {};  // q of every channel
  for (std::int32_t k = 0; k < count; ++k, out += step, prior += step, src += z) {
    if constexpr (kPreread) TouchDestination(out + kChannels - 1);
    for (int j = 0; j < kChannels; ++j) {
      const int above = prior[j];
      const int value = (src[(kChannels - 1 - j) * c] + Predict::Of(left[j], above, leftPrior[j])) & 0xFF;
      out[j] = static_cast<std::uint8_t>(value);
      left[j] = value;
      leftPrior[j] = above;
    }
  }
}

// The number of pixels whose first byte lies before the row end; at least one.
std::int32_t PixelCount(const std::uint8_t* row, int z) {
  const std::int32_t dataBytes = static_cast<std::int32_t>(LoadRowEnd(row) - (row + 1));
  return dataBytes > z ? (dataBytes + z - 1) / z : 1;
}

template <int kChannels, bool kPreread>
void PlacePassRow(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step,
                  int z, int c) {
  const std::uint8_t* src = row + 1;
  const std::int32_t count = PixelCount(row, z);
  switch (row[0]) {
    case kFilterNone:
      // Contiguous 1-byte pixels (slot 7 of the 8-bit sets) are the pass row itself.
      if (kChannels == 1 && step == 1 && z == 1) {
        CopyBytes(out, src, static_cast<std::size_t>(count));
        return;
      }
      return UnfilterAndPlace<kChannels, kPreread, PredictNone>(out, src, prior, count, step, z, c);
    case kFilterSub:
      return UnfilterAndPlace<kChannels, kPreread, PredictSub>(out, src, prior, count, step, z, c);
    case kFilterUp:
      return UnfilterAndPlace<kChannels, kPreread, PredictUp>(out, src, prior, count, step, z, c);
    case kFilterAverage:
      return UnfilterAndPlace<kChannels, kPreread, PredictAverage>(out, src, prior, count, step, z, c);
    default:  // Paeth, and every filter-type byte above 4
      return UnfilterAndPlace<kChannels, kPreread, PredictPaeth>(out, src, prior, count, step, z, c);
  }
}

constexpr int kGreyChannels = 1;  // the first byte of each pixel
constexpr int kBgrChannels = 3;   // B, G, R
constexpr int kUnusedDistance = 0;

}  // namespace

void PlaceBytePassRow(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step, int z) {
  PlacePassRow<kGreyChannels, false>(out, row, prior, step, z, kUnusedDistance);
}
void PlaceBytePassRowPreread(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step,
                             int z) {
  PlacePassRow<kGreyChannels, true>(out, row, prior, step, z, kUnusedDistance);
}
void PlaceBgrPassRow(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step, int z,
                     int c) {
  PlacePassRow<kBgrChannels, false>(out, row, prior, step, z, c);
}
void PlaceBgrPassRowPreread(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior, int step,
                            int z, int c) {
  PlacePassRow<kBgrChannels, true>(out, row, prior, step, z, c);
}

}  // namespace tavik
