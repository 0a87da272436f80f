// The byte pass sets: seven slot routines over one core each; and the converting sets, seven
// slots over one converter.
//
// Slot s places pixel k of a pass row at column x0(s) + k * dx(s): with b output bytes per
// pixel, at byte x0 * b of the output row and b * dx bytes after the pixel before it. The prior
// row is laid out like an output row, so the same offset applies to it.
#include <cstddef>
#include <utility>

#include "interlace/pass_sets.h"

namespace tavik {
namespace {

// The set of kCore for output pixels of kPixelBytes bytes.
template <PassCore kCore, int kPixelBytes>
struct SlotsOver {
  template <int kSlot>
  static void Place(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior) {
    constexpr Adam7Step kColumns = kAdam7[kSlot - 1];
    constexpr int kOffset = kColumns.x0 * kPixelBytes;
    constexpr int kStep = kColumns.dx * kPixelBytes;
    kCore(out + kOffset, row, prior + kOffset, kStep);
  }

  template <std::size_t... kIndex>
  static constexpr BytePassSet MakeSet(std::index_sequence<kIndex...>) {
    return BytePassSet{{Place<static_cast<int>(kIndex) + 1>...}};
  }
  static constexpr BytePassSet kSet = MakeSet(std::make_index_sequence<kPassCount>{});
};

// 8-bit output, the first byte of every z-byte pixel.
template <int kZ>
constexpr BytePassSet kByteSet = SlotsOver<PlaceBytePassRow<kZ>, 1>::kSet;
template <int kZ>
constexpr BytePassSet kByteSetPreread = SlotsOver<PlaceBytePassRowPreread<kZ>, 1>::kSet;
// 24-bit output, B, G, R from the z-byte pixel's R at 0, G at c, B at 2c.
template <int kZ, int kC>
constexpr BytePassSet kBgrSet = SlotsOver<PlaceBgrPassRow<kZ, kC>, 3>::kSet;
template <int kZ, int kC>
constexpr BytePassSet kBgrSetPreread = SlotsOver<PlaceBgrPassRowPreread<kZ, kC>, 3>::kSet;

// RGB and RGBA under bit 0 of UseMmx: the SIMD cores where the Mmx family is built, otherwise
// the integer cores, which place the same bytes.
#if TAVIK_MMX_ROUTINES
template <int kZ, int kC>
constexpr BytePassSet kMmxSet = SlotsOver<PlaceBgrPassRowMmx<kZ, kC>, 3>::kSet;
template <int kZ, int kC>
constexpr BytePassSet kMmxSetPreread = SlotsOver<PlaceBgrPassRowMmxPreread<kZ, kC>, 3>::kSet;
constexpr BytePassSet kRgb8MmxSet = SlotsOver<PlaceRgb8PassRowMmx, 3>::kSet;
constexpr BytePassSet kRgb8MmxSetPreread = SlotsOver<PlaceRgb8PassRowMmxPreread, 3>::kSet;
#else
template <int kZ, int kC>
constexpr BytePassSet kMmxSet = kBgrSet<kZ, kC>;
template <int kZ, int kC>
constexpr BytePassSet kMmxSetPreread = kBgrSetPreread<kZ, kC>;
constexpr BytePassSet kRgb8MmxSet = kBgrSet<3, 1>;
constexpr BytePassSet kRgb8MmxSetPreread = kBgrSetPreread<3, 1>;
#endif

}  // namespace

// Grey 8 and palette 8; grey 16 and grey with alpha 8; grey with alpha 16.
constinit const BytePassSet PassSetByte1 = kByteSet<1>;
constinit const BytePassSet PassSetByte2 = kByteSet<2>;
constinit const BytePassSet PassSetByte4 = kByteSet<4>;
constinit const BytePassSet PassSetByte1Preread = kByteSetPreread<1>;
constinit const BytePassSet PassSetByte2Preread = kByteSetPreread<2>;
constinit const BytePassSet PassSetByte4Preread = kByteSetPreread<4>;

// RGB 8, RGB 16, RGBA 8, RGBA 16.
constinit const BytePassSet PassSetRgb8 = kBgrSet<3, 1>;
constinit const BytePassSet PassSetRgb16 = kBgrSet<6, 2>;
constinit const BytePassSet PassSetRgba8 = kBgrSet<4, 1>;
constinit const BytePassSet PassSetRgba16 = kBgrSet<8, 2>;
constinit const BytePassSet PassSetRgb8Preread = kBgrSetPreread<3, 1>;
constinit const BytePassSet PassSetRgb16Preread = kBgrSetPreread<6, 2>;
constinit const BytePassSet PassSetRgba8Preread = kBgrSetPreread<4, 1>;
constinit const BytePassSet PassSetRgba16Preread = kBgrSetPreread<8, 2>;
constinit const BytePassSet PassSetRgb8Mmx = kRgb8MmxSet;
constinit const BytePassSet PassSetRgb16Mmx = kMmxSet<6, 2>;
constinit const BytePassSet PassSetRgba8Mmx = kMmxSet<4, 1>;
constinit const BytePassSet PassSetRgba16Mmx = kMmxSet<8, 2>;
constinit const BytePassSet PassSetRgb8MmxPreread = kRgb8MmxSetPreread;
constinit const BytePassSet PassSetRgb16MmxPreread = kMmxSetPreread<6, 2>;
constinit const BytePassSet PassSetRgba8MmxPreread = kMmxSetPreread<4, 1>;
constinit const BytePassSet PassSetRgba16MmxPreread = kMmxSetPreread<8, 2>;

ConvertingPassSet MakeConvertingPassSet(PixelConverter convert, int pixelBytes, const ConversionContext& context) {
  ConvertingPassSet set{};
  for (int s = 1; s <= kPassCount; ++s) {
    const Adam7Step& columns = kAdam7[s - 1];
    set.slots[s - 1] = ConvertingSlot{convert, std::ptrdiff_t{columns.x0} * pixelBytes,
                                      std::ptrdiff_t{columns.dx} * pixelBytes, &context};
  }
  return set;
}

}  // namespace tavik
