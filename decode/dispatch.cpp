// Chooses what a decode gives the host and which driver makes it: the output form from the
// transparency the host asked for and the picture has, the colour conversion from the picture's
// colour space and the target the host asked for, the bitmap header from the colour-space
// choice, then the driver and its pixel block from one table, by interlacing, bit depth, form,
// the paired-buffer bit of the routine family and the threads.
#include <utility>

#include "decode/colour_conversion.h"
#include "decode/drivers.h"

namespace tavik {
namespace {

// Whether the form or the header depends on the chunks before the image data: a tRNS chunk
// can give transparency to a picture without an alpha channel; the colour-space chunks fill
// the V5 header and tell what a conversion converts from.
bool NeedsChunkFacts(const DecodeJob& job) {
  const bool mayGainTransparency =
      job.options.transparency != TransparencyMode::kIgnore && (job.picture.format & kFormatAlphaBit) == 0;
  return mayGainTransparency || job.options.colourSpaceHeader ||
         job.options.colourConversion != ColorConvertMode::kNone;
}

// The colour space the V5 header names: what the pixels are. Converted, the target: sRGB, or
// the display's profile, embedded; else the picture's own, its profile embedded where it has
// one. The header keeps only the profile it embeds.
void NameHeaderColourSpace(DecodeJob& job) {
  IccProfile& embedded = job.header.profile;
  if (job.picture.coloursConverted) {
    ReleaseProfile(embedded);
    if (job.colour.toDisplay) embedded = std::exchange(job.colour.display, IccProfile{});
  }
  job.header.colourSpace = embedded.bytes != nullptr     ? ColourSpaceOfProfile(embedded.bytes)
                           : job.picture.coloursConverted ? ColourSpaceOfChunks(ColourChunkFacts{})
                                                          : ColourSpaceOfChunks(job.facts.colour);
}

// The form of the job's bitmap, its colour conversion and, with the colour-space header, its
// profile (held by the job until DispatchDecode returns).
SpiResult ChooseBitmapForm(DecodeJob& job) {
  if (NeedsChunkFacts(job)) {
    const SpiResult gathered = GatherChunkFacts(job.input, job.picture, job.facts);
    if (gathered != SPI_OK) return gathered;
  }
  const OutputForm form = FormFor(job.picture.format, job.options.transparency, job.facts.transparency.present);
  const bool converting = job.options.colourConversion != ColorConvertMode::kNone;
  // The picture's profile: what a conversion converts from, and what the header embeds. cICP
  // outranks it but has no counterpart in the header: the next rule applies there.
  if (job.options.colourSpaceHeader || converting) {
    const SpiResult inflated = InflateProfile(job.input, job.picture, job.facts.colour, job.header.profile);
    if (inflated != SPI_OK) return inflated;
  }
  const SpiResult chosen = ChooseColourConversion(job, form, job.header.profile);
  if (chosen != SPI_OK) return chosen;
  SetOutputForm(job.picture, form, job.colour.lease.transform != nullptr);

  // 32-bit bitmaps with alpha need the V5 header's alpha mask, whatever the colour-space choice.
  job.header.v5 = job.options.colourSpaceHeader || job.picture.form == OutputForm::kBgra;
  job.header.colourSpace = ColourSpaceOfChunks(ColourChunkFacts{});
  if (job.options.colourSpaceHeader) {
    NameHeaderColourSpace(job);
  } else {
    ReleaseProfile(job.header.profile);
  }
  return SPI_OK;
}

// ---- The driver table ------------------------------------------------------------------------------
// What decides the driver of a picture.
struct DriverKey {
  bool interlaced;
  bool subByte;         // fewer than 8 bits per sample
  bool convertsPixels;  // ConvertsPixels of the picture's format, form and colours
  bool pairedRows;      // the routine family's kPairedBuffers bit
  bool manyThreads;     // StripThreadsFor gives more than one
};

// A column of the table: the key's value a row takes, or either.
enum class When : std::uint8_t { kNo, kYes, kAny };
constexpr bool Matches(When when, bool value) { return when == When::kAny || (when == When::kYes) == value; }

struct DriverRow {
  When interlaced, subByte, convertsPixels, pairedRows, manyThreads;
  Driver decode;
  PixelBlock pixelBlock;

  constexpr bool Takes(const DriverKey& key) const {
    return Matches(interlaced, key.interlaced) && Matches(subByte, key.subByte) &&
           Matches(convertsPixels, key.convertsPixels) && Matches(pairedRows, key.pairedRows) &&
           Matches(manyThreads, key.manyThreads);
  }
};

using enum When;
using enum PixelBlock;
// Interlaced pictures stay on one thread (StripThreadsFor); the many-thread driver takes the
// pixel block of the one-thread driver it stands for, so that the host gets the same block.
constexpr DriverRow kDriverTable[] = {
    // interlaced  sub-byte  converts  paired  many threads  driver                     pixel block
    {kYes,         kAny,     kYes,     kAny,   kAny,         DecodeInterlacedConverted, kRowsAndSlack},
    {kYes,         kYes,     kNo,      kAny,   kAny,         DecodeInterlacedSubByte,   kRowsAndSlack},
    {kYes,         kNo,      kNo,      kAny,   kAny,         DecodeInterlaced,          kRowsAndSlack},
    {kNo,          kAny,     kYes,     kAny,   kNo,          DecodeSequentialConverted, kRowsAndOneByte},
    {kNo,          kAny,     kNo,      kYes,   kNo,          DecodeSequentialPaired,    kRowsAndOneByte},
    {kNo,          kAny,     kNo,      kNo,    kNo,          DecodeSequential,          kWithSpareRow},
    {kNo,          kAny,     kYes,     kAny,   kYes,         DecodeSequentialInStrips,  kRowsAndOneByte},
    {kNo,          kAny,     kNo,      kYes,   kYes,         DecodeSequentialInStrips,  kRowsAndOneByte},
    {kNo,          kAny,     kNo,      kNo,    kYes,         DecodeSequentialInStrips,  kWithSpareRow},
};

constexpr const DriverRow* RowOf(const DriverKey& key) {
  for (const DriverRow& row : kDriverTable) {
    if (row.Takes(key)) return &row;
  }
  return nullptr;
}

// The table's promises, over all 32 keys: each key is taken by exactly one row, and the
// many-thread rows give the pixel block of their one-thread rows.
constexpr DriverKey KeyOf(unsigned bits) {
  return DriverKey{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0, (bits & 16) != 0};
}
constexpr bool EveryKeyHasOneRow() {
  for (unsigned bits = 0; bits < 32; ++bits) {
    int rows = 0;
    for (const DriverRow& row : kDriverTable) rows += row.Takes(KeyOf(bits)) ? 1 : 0;
    if (rows != 1) return false;
  }
  return true;
}
constexpr bool ManyThreadsKeepTheOneThreadBlock() {
  for (unsigned bits = 0; bits < 16; ++bits) {
    const DriverKey one = KeyOf(bits);
    DriverKey many = one;
    many.manyThreads = true;
    if (RowOf(many)->pixelBlock != RowOf(one)->pixelBlock) return false;
  }
  return true;
}
static_assert(EveryKeyHasOneRow(), "one driver for every key");
static_assert(ManyThreadsKeepTheOneThreadBlock(), "the same pixel block on one thread and on several");

DriverPlan PlanDriver(const DecodeJob& job) {
  const PictureHeader& picture = job.picture;
  DriverKey key{picture.interlaced, picture.bitDepth < 8,
                ConvertsPixels(picture.format, picture.form, picture.coloursConverted),
                (job.options.mmxMode & kPairedBuffers) != 0, false};
  // The threads' rule asks for the pixel block, which is the same on one thread and on several.
  const PixelBlock block = RowOf(key)->pixelBlock;
  const auto stride = static_cast<std::size_t>(picture.stride);
  const std::int32_t threads = StripThreadsFor(job, PixelBlockBytes(block, picture.height, stride));
  key.manyThreads = threads > 1;
  const DriverRow& row = *RowOf(key);
  return DriverPlan{row.decode, row.pixelBlock, threads};
}

}  // namespace

SpiResult DispatchDecode(DecodeJob& job) {
  SpiResult result = ChooseBitmapForm(job);
  if (result == SPI_OK) {
    const DriverPlan plan = PlanDriver(job);
    result = plan.decode(job, plan);
  }
  EndColourConversion(job.colour);
  ReleaseProfile(job.header.profile);
  return result;
}

}  // namespace tavik
