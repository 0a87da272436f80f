// The colour conversion of a decode (ColorConvert): the picture's colour space read once, beside
// the header facts (ColourSourceOf, by PNG's precedence), the target (sRGB, or the display's
// profile as the system reports it, sRGB standing in where that gives no transform), and the
// transform taken from the colour engine's cache once per decode and returned at its end, its
// rows chosen once by the picture's sample layout, output form and routine family. Where no
// transform applies (a picture already in the target's space, a damaged profile or one of
// another colour space, codes the engine does not know) the decode is exactly that of
// ColorConvert 0.
//
// The colours of palette pictures and of grey ones of up to 8 bits live in the colour table
// (ColoursInTable): it is converted once, before any compositing; every other picture's samples
// are converted pixel by pixel from their own depth (rows/convert.h, ConvertColours).
#pragma once

#include <cstdint>

#include "core/results.h"
#include "decode/decode_job.h"
#include "png/colour_space.h"
#include "rows/convert.h"

namespace tavik {

// Chooses job.colour for the picture in output form `form`, converting from its chunk facts and
// `pictureProfile` (the inflated iCCP profile, or none), which must stay until the call returns.
// SPI_OK with the lease set and the rows chosen, or with the lease empty (no conversion; a display
// profile read stays in job.colour.display for EndColourConversion); SPI_NO_MEMORY when memory
// for the display's profile or the transform cannot be had.
SpiResult ChooseColourConversion(DecodeJob& job, OutputForm form, const IccProfile& pictureProfile);

// Once the chunks have filled the colour table (kColourTableBytes at `colourTable`), before the
// transparency meets it: converts the table of a picture whose colours live there, or points
// `context` at the rows of one whose samples are converted. Nothing without a conversion.
void ApplyColourConversion(const DecodeJob& job, std::uint8_t* colourTable, ConversionContext& context);

// Returns the transform and releases the display's profile; the conversion is empty afterwards.
void EndColourConversion(ColourConversion& conversion);

}  // namespace tavik
