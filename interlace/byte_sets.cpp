// The byte pass sets: seven slot routines over one core each.
//
// Slot s places pixel k of a pass row at column x0(s) + k * dx(s): with b output bytes per
// pixel, at byte x0 * b of the output row and b * dx bytes after the pixel before it. The prior
// row is laid out like an output row, so the same offset applies to it.
#include <cstddef>
#include <utility>

#include "interlace/pass_sets.h"

namespace tavik {
namespace {

// The set of kCore for output pixels of kPixelBytes bytes; kLayout is what the core takes
// after the step (z, or z and c).
template <auto kCore, int kPixelBytes, int... kLayout>
struct SlotsOver {
  template <int kSlot>
  static void Place(std::uint8_t* out, const std::uint8_t* row, const std::uint8_t* prior) {
    constexpr Adam7Step kColumns = kAdam7[kSlot - 1];
    constexpr int kOffset = kColumns.x0 * kPixelBytes;
    constexpr int kStep = kColumns.dx * kPixelBytes;
    kCore(out + kOffset, row, prior + kOffset, kStep, kLayout...);
  }

  template <std::size_t... kIndex>
  static constexpr BytePassSet MakeSet(std::index_sequence<kIndex...>) {
    return BytePassSet{{Place<static_cast<int>(kIndex) + 1>...}};
  }
  static constexpr BytePassSet kSet = MakeSet(std::make_index_sequence<kPassCount>{});
};

// 8-bit output, the first byte of every z-byte pixel.
template <int kZ>
constexpr BytePassSet kByteSet = SlotsOver<PlaceBytePassRow, 1, kZ>::kSet;
template <int kZ>
constexpr BytePassSet kByteSetPreread = SlotsOver<PlaceBytePassRowPreread, 1, kZ>::kSet;
// 24-bit output, B, G, R from the z-byte pixel's R at 0, G at c, B at 2c.
template <int kZ, int kC>
constexpr BytePassSet kBgrSet = SlotsOver<PlaceBgrPassRow, 3, kZ, kC>::kSet;
template <int kZ, int kC>
constexpr BytePassSet kBgrSetPreread = SlotsOver<PlaceBgrPassRowPreread, 3, kZ, kC>::kSet;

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

// RGB and RGBA under bit 0 of UseMmx: the SIMD cores where they are built, otherwise the
// integer cores, which place the same bytes.
namespace {
#if TAVIK_MMX_ROUTINES
template <int kZ, int kC>
constexpr BytePassSet kSimdSet = SlotsOver<PlaceBgrPassRowMmx, 3, kZ, kC>::kSet;
template <int kZ, int kC>
constexpr BytePassSet kSimdSetPreread = SlotsOver<PlaceBgrPassRowMmxPreread, 3, kZ, kC>::kSet;
constexpr BytePassSet kRgb8SimdSet = SlotsOver<PlaceRgb8PassRowMmx, 3>::kSet;
constexpr BytePassSet kRgb8SimdSetPreread = SlotsOver<PlaceRgb8PassRowMmxPreread, 3>::kSet;
#else
template <int kZ, int kC>
constexpr BytePassSet kSimdSet = kBgrSet<kZ, kC>;
template <int kZ, int kC>
constexpr BytePassSet kSimdSetPreread = kBgrSetPreread<kZ, kC>;
constexpr BytePassSet kRgb8SimdSet = kBgrSet<3, 1>;
constexpr BytePassSet kRgb8SimdSetPreread = kBgrSetPreread<3, 1>;
#endif
}  // namespace
constinit const BytePassSet PassSetRgb8Mmx = kRgb8SimdSet;
constinit const BytePassSet PassSetRgb16Mmx = kSimdSet<6, 2>;
constinit const BytePassSet PassSetRgba8Mmx = kSimdSet<4, 1>;
constinit const BytePassSet PassSetRgba16Mmx = kSimdSet<8, 2>;
constinit const BytePassSet PassSetRgb8MmxPreread = kRgb8SimdSetPreread;
constinit const BytePassSet PassSetRgb16MmxPreread = kSimdSetPreread<6, 2>;
constinit const BytePassSet PassSetRgba8MmxPreread = kSimdSetPreread<4, 1>;
constinit const BytePassSet PassSetRgba16MmxPreread = kSimdSetPreread<8, 2>;

}  // namespace tavik
