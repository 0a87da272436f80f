// Input for the row routine tests: filtered rows of random data, laid out as inflate hands them
// to a routine (the filter-type byte, then the row's data bytes), so that a test can copy one
// straight into a driver-shaped row buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavik::test {

// One filtered row: its filter-type byte, then its data bytes.
using FilteredRow = std::vector<std::uint8_t>;
using FilteredRows = std::vector<FilteredRow>;

// One row for each byte of `filterTypes`, in that order, each of `dataBytes` random data bytes
// after its filter-type byte. The same arguments always give the same rows.
FilteredRows RandomRows(std::size_t dataBytes, const std::vector<std::uint8_t>& filterTypes, std::uint32_t seed);

}  // namespace tavik::test
