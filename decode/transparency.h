// Where a picture's transparency meets its colour table, once the chunks before the image data
// have filled it: a composited palette or grey picture gets its colour table composited onto
// the background; the converting forms get the context of their conversions (rows/convert.h).
#pragma once

#include <array>
#include <cstdint>

#include "decode/decode_job.h"
#include "rows/convert.h"

namespace tavik {

// The background's blue, green and red (a COLORREF holds red in its low byte).
std::array<std::uint8_t, 3> BackgroundOf(std::uint32_t colorRef);

// For the job's output form: composites the entries of `colourTable` (kColourTableBytes) that
// have transparency, or fills `context` from the table, the job's tRNS facts and background.
// Nothing for the form kDropAlpha.
void ApplyTransparency(const DecodeJob& job, std::uint8_t* colourTable, ConversionContext& context);

}  // namespace tavik
