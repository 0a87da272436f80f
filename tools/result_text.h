// Names and meanings of the plug-in's result codes, for messages.
#pragma once

#include <cstdint>

namespace tavik::tool {

// "SPI_BROKEN_DATA" for 3 etc.; "unknown result" for a code the plug-in never returns.
const char* ResultName(std::int32_t code);
// "damaged or truncated data" for 3 etc.
const char* ResultMeaning(std::int32_t code);
// Prints "<function>: <code> <name> (<meaning>)" on one line to stderr.
void PrintFailure(const char* function, std::int32_t code);

}  // namespace tavik::tool
