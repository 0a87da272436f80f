/*
 * Turns a plug-in result code into a name and a meaning for messages. A constant table keeps code,
 * name and meaning in one row, and a linear search by code serves both lookups. A code without a
 * row gets fixed fallback texts instead of null, so the results can go straight to a printf "%s".
 */
#include "tools/result_text.h"

#include <cstdio>

#include "plugin/spi_types.h"

namespace tavik::tool {
namespace {

struct ResultText {
  SpiResult code;
  const char* name;
  const char* meaning;
};

constexpr ResultText kResults[] = {
    {SPI_OK, "SPI_OK", "success"},
    {SPI_ABORTED, "SPI_ABORTED", "stopped by the progress callback"},
    {SPI_NOT_SUPPORTED, "SPI_NOT_SUPPORTED", "not a PNG this plug-in accepts"},
    {SPI_BROKEN_DATA, "SPI_BROKEN_DATA", "damaged or truncated data"},
    {SPI_NO_MEMORY, "SPI_NO_MEMORY", "out of memory, or the picture is too large"},
    {SPI_READ_ERROR, "SPI_READ_ERROR", "the file could not be opened or read"},
    {SPI_INTERNAL_ERROR, "SPI_INTERNAL_ERROR", "bad arguments or an internal failure"},
    {SPI_NOT_IMPLEMENTED, "SPI_NOT_IMPLEMENTED", "not provided"},
};

// Null when no row has the code; callers must test before reading the row.
const ResultText* Find(std::int32_t code) {
  for (const ResultText& result : kResults) {
    if (result.code == code) return &result;
  }
  return nullptr;
}

}  // namespace

const char* ResultName(std::int32_t code) {
  const ResultText* result = Find(code);
  return result != nullptr ? result->name : "unknown result";
}

const char* ResultMeaning(std::int32_t code) {
  const ResultText* result = Find(code);
  return result != nullptr ? result->meaning : "a code this plug-in never returns";
}

void PrintFailure(const char* function, std::int32_t code) {
  std::fprintf(stderr, "%s: %d %s (%s)\n", function, static_cast<int>(code), ResultName(code),
               ResultMeaning(code));
}

}  // namespace tavik::tool
