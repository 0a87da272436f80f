// The result codes of the plug-in's requests. They flow up through every layer as values; only
// the entry points and the drivers choose them, and the host receives them as they are.
#pragma once

#include <cstdint>

namespace tavik {

enum SpiResult : std::int32_t {
  SPI_OK = 0,
  SPI_ABORTED = 1,          // the progress callback asked to stop
  SPI_NOT_SUPPORTED = 2,    // not a PNG this plug-in accepts
  SPI_BROKEN_DATA = 3,      // damaged or truncated data
  SPI_NO_MEMORY = 4,        // an allocation failed, or the sizes fail the bitmap limits
  SPI_READ_ERROR = 6,       // the file could not be opened, positioned or its head read
  SPI_INTERNAL_ERROR = 8,   // null pointer, unknown input kind, or an internal step failed
  SPI_NOT_IMPLEMENTED = -1  // ConfigurationDlg: no such function, or no dialog library
};

}  // namespace tavik
