// The sub-byte pass sets: place the unfiltered rows of 1-, 2- and 4-bit Adam7 passes.
//
// Store first, OR later: on every bitmap row the first slot to arrive stores whole bytes, which
// also clears the places of the pixels that later slots bring; those slots OR their bits in.
// This holds because the passes are placed in order and every row of a pass before the next.
//
// Each slot works whole units (a nibble or a byte of the pass row), so the bits after a row's
// last pixel are placed like pixels: they land at columns at or past the bitmap width, and the
// units are sized so that they stay within the row's padded length (its stride, a multiple of
// 4 bytes). For a slot with column step dx placing n pixels the bitmap is at least
// x0 + (n - 1) * dx + 1 pixels wide; the per-slot notes below give the bytes written.
#include <cstring>

#include "interlace/pass_sets.h"
#include "interlace/sub_byte_units.h"

namespace tavik {
namespace {

enum class Combine { kStore, kOr };

template <Combine kCombine, typename Word>
inline void PutWord(std::uint8_t* at, Word bits) {
  if constexpr (kCombine == Combine::kOr) {
    Word held;
    std::memcpy(&held, at, sizeof held);
    bits = static_cast<Word>(bits | held);
  }
  std::memcpy(at, &bits, sizeof bits);
}

// Looks up `nibbles` nibbles of the pass row in turn (high nibble first) and puts the entries,
// shifted right by kShift, one after the other from `out`: nibbles * sizeof(Word) bytes.
// Reads ceil(nibbles / 2) bytes of `pixels`.
template <Combine kCombine, int kShift = 0, typename Word>
void SpreadNibbles(std::uint8_t* out, const std::uint8_t* pixels, std::int32_t nibbles,
                   const std::array<Word, 16>& table) {
  const std::int32_t pairs = nibbles >> 1;
  for (std::int32_t i = 0; i < pairs; ++i, out += 2 * sizeof(Word)) {
    const unsigned byte = pixels[i];
    PutWord<kCombine>(out, static_cast<Word>(table[byte >> 4] >> kShift));
    PutWord<kCombine>(out + sizeof(Word), static_cast<Word>(table[byte & 15] >> kShift));
  }
  if (nibbles & 1) PutWord<kCombine>(out, static_cast<Word>(table[pixels[pairs] >> 4] >> kShift));
}

// Whole pass-row bytes needed for `count` pixels, pixelsPerByte to a byte.
constexpr std::int32_t SourceBytes(std::int32_t count, int pixelsPerByte) {
  return (count - 1) / pixelsPerByte + 1;
}
// Nibbles of 1-bit pixels needed for `count` pixels: four to a nibble.
constexpr std::int32_t OneBitNibbles(std::int32_t count) { return ((count - 1) >> 2) + 1; }

template <int kBits>
void ScatterHighNibbles(std::uint8_t* out, const std::uint8_t* pixels, std::int32_t count, int step) {
  constexpr unsigned kPerByte = 8 / kBits;
  constexpr unsigned kMask = (1u << kBits) - 1;
  for (std::uint32_t k = 0; k < static_cast<std::uint32_t>(count); ++k, out += step) {
    const unsigned shift = 8 - kBits * (k % kPerByte + 1);
    *out = static_cast<std::uint8_t>(((pixels[k / kPerByte] >> shift) & kMask) << 4);
  }
}

// 4-bit slots 5 and 6: each pass-row byte gives the two bitmap bytes of its two pixels, stored
// into the high nibbles or ORed into the low nibbles. Writes 2 * bytes bytes.
template <Combine kCombine>
void SplitFourBitPixels(std::uint8_t* out, const std::uint8_t* pixels, std::int32_t bytes) {
  for (std::int32_t i = 0; i < bytes; ++i, out += 2) {
    const unsigned byte = pixels[i];
    if constexpr (kCombine == Combine::kStore) {
      out[0] = static_cast<std::uint8_t>(byte & 0xF0);
      out[1] = static_cast<std::uint8_t>(byte << 4);
    } else {
      out[0] = static_cast<std::uint8_t>(out[0] | (byte >> 4));
      out[1] = static_cast<std::uint8_t>(out[1] | (byte & 0x0F));
    }
  }
}

// ---- 1-bit pictures into a 1-bit bitmap -------------------------------------------------------------
// Slots 1 and 2: columns 8k and 8k + 4, bit 7 and bit 3 of byte k. 4 * ceil(n / 4) bytes.
// Every byte of a BitSpreadTable8 entry uses bit 7 alone, so shifting the whole word right by
// 4 moves each bit to bit 3 of its own byte, whatever the byte order.
void OneBitSlot1(std::uint8_t* out, const std::uint8_t* pixels, std::int32_t count) {
  SpreadNibbles<Combine::kStore>(out, pixels, OneBitNibbles(count), BitSpreadTable8);
}
void OneBitSlot2(std::uint8_t* out, const std::uint8_t* pixels, std::int32_t count) {
  SpreadNibbles<Combine::kOr, 4>(out, pixels, OneBitNibbles(count), BitSpreadTable8);
}
// Slots 3 and 4: columns 4k and 4k + 2, two pixels to a byte. 4 * ceil(n / 8) bytes.
void OneBitSlot3(std::uint8_t* out, const std::uint8_t* pixels, std::int32_t count) {
  SpreadNibbles<Combine::kStore>(out, pixels, 2 * SourceBytes(count, 8), BitSpreadTable4);
}
void OneBitSlot4(std::uint8_t* out, const std::uint8_t* pixels, std::int32_t count) {
  SpreadNibbles<Combine::kOr>(out, pixels, 2 * SourceBytes(count, 8), BitSpreadTable4Odd);
}
// Slots 5 and 6: columns 2k and 2k + 1, four pixels to a byte. 2 * ceil(n / 8) bytes.
void OneBitSlot5(std::uint8_t* out, const std::uint8_t* pixels, std::int32_t count) {
  SpreadNibbles<Combine::kStore>(out, pixels, 2 * SourceBytes(count, 8), BitSpreadTable2);
}
void OneBitSlot6(std::uint8_t* out, const std::uint8_t* pixels, std::int32_t count) {
  SpreadNibbles<Combine::kOr>(out, pixels, 2 * SourceBytes(count, 8), BitSpreadTable2Odd);
}
// Slot 7: every column; the pass row is the bitmap row. ceil(n / 8) bytes.
void OneBitSlot7(std::uint8_t* out, const std::uint8_t* pixels, std::int32_t count) {
  std::memcpy(out, pixels, static_cast<std::size_t>(SourceBytes(count, 8)));
}

// ---- 2- and 4-bit pictures into a 4-bit bitmap ----------------------------------------------------
// Slots 1 to 5 own the high nibbles (even columns) and store whole bytes with a zero low
// nibble; only slot 6 ORs.
// Slots 1 to 4: one bitmap byte per pixel (columns 8k, 8k + 4, 4k, 4k + 2 are bytes 4k, 4k + 2,
// 2k, 2k + 1), n bytes kStep apart from byte kFirst.
template <int kBits, int kFirst, int kStep>
void ScatterSlot(std::uint8_t* out, const std::uint8_t* pixels, std::int32_t count) {
  constexpr auto scatter = kBits == 2 ? ScatterTwoBitHigh : ScatterFourBitHigh;
  scatter(out + kFirst, pixels, count, kStep);
}

// 2-bit slots 5 and 6: columns 2k and 2k + 1, both in byte k. 4 * ceil(n / 4) bytes.
void TwoBitSlot5(std::uint8_t* out, const std::uint8_t* pixels, std::int32_t count) {
  SpreadNibbles<Combine::kStore>(out, pixels, 2 * SourceBytes(count, 4), TwoBitHighNibbleTable);
}
void TwoBitSlot6(std::uint8_t* out, const std::uint8_t* pixels, std::int32_t count) {
  SpreadNibbles<Combine::kOr>(out, pixels, 2 * SourceBytes(count, 4), TwoBitLowNibbleTable);
}
// 2-bit slot 7: every column, two pixels to a byte. 2 * ceil(n / 4) bytes.
void TwoBitSlot7(std::uint8_t* out, const std::uint8_t* pixels, std::int32_t count) {
  SpreadNibbles<Combine::kStore>(out, pixels, 2 * SourceBytes(count, 4), TwoBitWidenTable);
}

// 4-bit slots 5 and 6: columns 2k and 2k + 1, both in byte k. 2 * ceil(n / 2) bytes.
void FourBitSlot5(std::uint8_t* out, const std::uint8_t* pixels, std::int32_t count) {
  SplitFourBitPixels<Combine::kStore>(out, pixels, SourceBytes(count, 2));
}
void FourBitSlot6(std::uint8_t* out, const std::uint8_t* pixels, std::int32_t count) {
  SplitFourBitPixels<Combine::kOr>(out, pixels, SourceBytes(count, 2));
}
// 4-bit slot 7: every column; the pass row is the bitmap row. ceil(n / 2) bytes.
void FourBitSlot7(std::uint8_t* out, const std::uint8_t* pixels, std::int32_t count) {
  std::memcpy(out, pixels, static_cast<std::size_t>(SourceBytes(count, 2)));
}

}  // namespace

void ScatterTwoBitHigh(std::uint8_t* out, const std::uint8_t* pixels, std::int32_t count, int step) {
  ScatterHighNibbles<2>(out, pixels, count, step);
}
void ScatterFourBitHigh(std::uint8_t* out, const std::uint8_t* pixels, std::int32_t count, int step) {
  ScatterHighNibbles<4>(out, pixels, count, step);
}

constinit const SubBytePassSet PassSet1Bit{
    {OneBitSlot1, OneBitSlot2, OneBitSlot3, OneBitSlot4, OneBitSlot5, OneBitSlot6, OneBitSlot7}};
constinit const SubBytePassSet PassSet2Bit{{ScatterSlot<2, 0, 4>, ScatterSlot<2, 2, 4>, ScatterSlot<2, 0, 2>,
                                            ScatterSlot<2, 1, 2>, TwoBitSlot5, TwoBitSlot6, TwoBitSlot7}};
constinit const SubBytePassSet PassSet4Bit{{ScatterSlot<4, 0, 4>, ScatterSlot<4, 2, 4>, ScatterSlot<4, 0, 2>,
                                            ScatterSlot<4, 1, 2>, FourBitSlot5, FourBitSlot6, FourBitSlot7}};

}  // namespace tavik
