/*
 * Builds rows by drawing their data bytes in sequence from one generator, seeded afresh on each
 * call.
 */
#include "tests/support/random_rows.h"

#include <random>
#include <utility>

namespace tavik::test {

FilteredRows RandomRows(std::size_t dataBytes, const std::vector<std::uint8_t>& filterTypes, std::uint32_t seed) {
  std::mt19937 random(seed);
  // Draws int because the standard does not permit uint8_t here.
  std::uniform_int_distribution<int> byte(0, 255);
  FilteredRows rows;
  for (const std::uint8_t filterType : filterTypes) {
    FilteredRow row(1 + dataBytes);
    row[0] = filterType;
    for (std::size_t i = 1; i <= dataBytes; ++i) row[i] = static_cast<std::uint8_t>(byte(random));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tavik::test
