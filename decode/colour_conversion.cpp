#include "decode/colour_conversion.h"

#include "decode/transparency.h"
#include "platform/platform.h"
#include "png/colour_table.h"

namespace tavik {
namespace {

using colour::SampleLayout;
using colour::TransformResult;

// The samples the engine reads: a colour table's entries (R, G, B of a palette, or grey), or the
// picture's pixels by colour, alpha and depth, in SampleLayout's order of bits (alpha 1, colour 2,
// 16 bits 4).
SampleLayout LayoutOf(PixelFormatCode format, OutputForm form) {
  if (ColoursInTable(format, form)) {
    return (format & kFormatPaletteBit) != 0 ? SampleLayout::kRgb8 : SampleLayout::kGrey8;
  }
  const int alpha = (format & kFormatAlphaBit) != 0 ? 1 : 0, colour = (format & kFormatColourBit) != 0 ? 2 : 0,
            wide = BitDepthOf(format) == 16 ? 4 : 0;
  return static_cast<SampleLayout>(alpha | colour | wide);
}
static_assert(colour::FactsOf(SampleLayout::kGreyAlpha16).alpha && colour::FactsOf(SampleLayout::kRgb8).channels == 3 &&
                  colour::FactsOf(SampleLayout::kGrey16).sampleBytes == 2,
              "the layout's bits as LayoutOf forms them");

// The rows' options: the form, the background (in the target's space) and, for samples without
// alpha in a form with alpha, the tRNS key at the picture's depth.
colour::RowOptions RowOptionsOf(const DecodeJob& job, OutputForm form) {
  colour::RowOptions options;
  options.form = form;
  options.background = BackgroundOf(job.options.background);
  const TransparencyFacts& transparency = job.facts.transparency;
  options.hasKey = form != OutputForm::kDropAlpha && transparency.present &&
                   (job.picture.format & (kFormatAlphaBit | kFormatPaletteBit)) == 0;
  const auto& key = transparency.key;
  options.key = job.picture.colourType == 0 ? std::array<std::uint16_t, 3>{key[0], key[0], key[0]} : key;
  return options;
}

TransformResult Acquire(const colour::Source& source, const colour::Target& target, SampleLayout layout,
                        colour::TransformLease& lease) {
  return colour::AcquireTransform(source, target, colour::kIntentPerceptual, layout, lease);
}

}  // namespace

SpiResult ChooseColourConversion(DecodeJob& job, OutputForm form, const IccProfile& pictureProfile) {
  const ColorConvertMode mode = job.options.colourConversion;
  if (mode == ColorConvertMode::kNone) return SPI_OK;
  ColourConversion& conversion = job.colour;
  const colour::Source source = ColourSourceOf(job.facts.colour, pictureProfile, job.picture);
  const SampleLayout layout = LayoutOf(job.picture.format, form);

  TransformResult result = TransformResult::kNoTransform;
  if (mode == ColorConvertMode::kDisplay) {
    IccProfile& display = conversion.display;
    switch (platform::ReadDisplayProfile(&display.bytes, &display.size)) {
      case platform::DisplayProfileRead::kNoMemory: return SPI_NO_MEMORY;
      case platform::DisplayProfileRead::kNone: break;
      case platform::DisplayProfileRead::kRead:
        result = Acquire(source, colour::Target{colour::TargetKind::kProfile, display.bytes, display.size}, layout,
                         conversion.lease);
        conversion.toDisplay = result == TransformResult::kConverts;
        break;
    }
  }
  // No display profile, or one that gives no transform (not an RGB display profile, or damaged):
  // sRGB. A source that gives none gives none here either.
  if (result == TransformResult::kNoTransform) result = Acquire(source, colour::Target{}, layout, conversion.lease);
  if (result == TransformResult::kNoMemory) return SPI_NO_MEMORY;
  if (result == TransformResult::kConverts) {
    conversion.rows = colour::RowsOf(*conversion.lease.transform, layout, RowOptionsOf(job, form),
                                     (job.options.mmxMode & kSimdRoutines) != 0);
  }
  return SPI_OK;
}

void ApplyColourConversion(const DecodeJob& job, std::uint8_t* colourTable, ConversionContext& context) {
  if (!job.picture.coloursConverted) return;
  if (ColoursInTable(job.picture.format, job.picture.form)) {
    colour::ConvertColourTable(job.colour.rows, colourTable, kColourTableEntries);
  } else {
    context.colours = &job.colour.rows;
  }
}

void EndColourConversion(ColourConversion& conversion) {
  colour::ReturnTransform(conversion.lease);
  ReleaseProfile(conversion.display);
  conversion = ColourConversion{};
}

}  // namespace tavik
