// The work units of the sub-byte pass sets (PassSet1Bit, PassSet2Bit, PassSet4Bit): lookup
// tables that spread the pixels of one 4-bit group of a pass row, and the scatters that give
// every 2- or 4-bit pixel a bitmap byte of its own.
//
// Bitmap layouts (most significant bits first):
//   1-bit row: pixel x in byte x / 8, bit 7 - x % 8
//   4-bit row: pixel x in byte x / 2, high nibble for even x, low nibble for odd x
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "rows/rows.h"

namespace tavik {

// ---- Spread tables ---------------------------------------------------------------------------------
// Every table is indexed by one nibble of a pass row (its most significant bit is the leftmost
// pixel) and gives a Word whose bytes, in memory order, hold that nibble's pixels at their
// places in the bitmap; loading and storing the Word as a whole (memcpy) keeps that order.
//
// The rule: the nibble holds 4 / pixelBits pixels; pixel j goes to byte j / pixelsPerByte of the
// Word, shifted left by firstShift - shiftStep * (j % pixelsPerByte).
template <typename Word>
constexpr std::array<Word, 16> MakeSpreadTable(int pixelBits, int pixelsPerByte, int firstShift,
                                               int shiftStep) {
  const int pixels = 4 / pixelBits;
  const int mask = (1 << pixelBits) - 1;
  std::array<Word, 16> table{};
  for (int nibble = 0; nibble < 16; ++nibble) {
    std::array<std::uint8_t, sizeof(Word)> bytes{};
    for (int j = 0; j < pixels; ++j) {
      const int value = (nibble >> (4 - pixelBits * (j + 1))) & mask;
      bytes[j / pixelsPerByte] |= static_cast<std::uint8_t>(value << (firstShift - shiftStep * (j % pixelsPerByte)));
    }
    table[nibble] = std::bit_cast<Word>(bytes);
  }
  return table;
}

// 1-bit pixels, four per nibble:
//   BitSpreadTable8     one pixel per byte, in bit 7             (slot 1; slot 2 shifts it to bit 3)
//   BitSpreadTable4     two pixels per byte, in bits 7 and 3     (slot 3)
//   BitSpreadTable4Odd  two pixels per byte, in bits 5 and 1     (slot 4)
//   BitSpreadTable2     four pixels per byte, in bits 7, 5, 3, 1 (slot 5)
//   BitSpreadTable2Odd  four pixels per byte, in bits 6, 4, 2, 0 (slot 6)
inline constexpr std::array<std::uint32_t, 16> BitSpreadTable8 = MakeSpreadTable<std::uint32_t>(1, 1, 7, 0);
inline constexpr std::array<std::uint16_t, 16> BitSpreadTable4 = MakeSpreadTable<std::uint16_t>(1, 2, 7, 4);
inline constexpr std::array<std::uint16_t, 16> BitSpreadTable4Odd = MakeSpreadTable<std::uint16_t>(1, 2, 5, 4);
inline constexpr std::array<std::uint8_t, 16> BitSpreadTable2 = MakeSpreadTable<std::uint8_t>(1, 4, 7, 2);
inline constexpr std::array<std::uint8_t, 16> BitSpreadTable2Odd = MakeSpreadTable<std::uint8_t>(1, 4, 6, 2);

// 2-bit pixels, two per nibble, widened to 4-bit values:
//   TwoBitHighNibbleTable  one pixel per byte, in the high nibble (slot 5)
//   TwoBitLowNibbleTable   one pixel per byte, in the low nibble  (slot 6)
//   TwoBitWidenTable       both pixels in one byte (slot 7; rows/rows.h, shared with the 2-bit rows)
inline constexpr std::array<std::uint16_t, 16> TwoBitHighNibbleTable = MakeSpreadTable<std::uint16_t>(2, 1, 4, 0);
inline constexpr std::array<std::uint16_t, 16> TwoBitLowNibbleTable = MakeSpreadTable<std::uint16_t>(2, 1, 0, 0);
static_assert(MakeSpreadTable<std::uint8_t>(2, 2, 4, 4) == TwoBitWidenTable,
              "the widening of the 2-bit rows follows the same rule");

// ---- Scatters --------------------------------------------------------------------------------------
// Store exactly `count` bytes (count >= 1), `step` bytes apart from `out`: for pixel k of the
// pass row `pixels` (2 or 4 bits each, most significant bits first), its value shifted into
// the high nibble, the low nibble 0. Reads ceil(count * bits / 8) bytes of `pixels`.
void ScatterTwoBitHigh(std::uint8_t* out, const std::uint8_t* pixels, std::int32_t count, int step);
void ScatterFourBitHigh(std::uint8_t* out, const std::uint8_t* pixels, std::int32_t count, int step);

}  // namespace tavik
