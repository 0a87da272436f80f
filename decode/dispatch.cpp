// Chooses what a decode gives the host and which driver makes it: the output form from the
// transparency the host asked for and the picture has, the bitmap header from the colour-space
// choice, then the driver by interlacing, bit depth, form and the paired-buffer bit of the
// routine family.
#include "decode/drivers.h"

namespace tavik {
namespace {

// Whether the form or the header depends on the chunks before the image data: a tRNS chunk
// can give transparency to a picture without an alpha channel; the colour-space chunks fill
// the V5 header.
bool NeedsChunkFacts(const DecodeJob& job) {
  const bool mayGainTransparency =
      job.options.transparency != TransparencyMode::kIgnore && (job.picture.format & kFormatAlphaBit) == 0;
  return mayGainTransparency || job.options.colourSpaceHeader;
}

// The form of the job's bitmap and, with the colour-space header, its profile (held by the job
// until DispatchDecode returns).
SpiResult ChooseBitmapForm(DecodeJob& job) {
  if (NeedsChunkFacts(job)) {
    const SpiResult gathered = GatherChunkFacts(job.input, job.picture, job.facts);
    if (gathered != SPI_OK) return gathered;
  }
  SetOutputForm(job.picture,
                FormFor(job.picture.format, job.options.transparency, job.facts.transparency.present));

  // 32-bit bitmaps with alpha need the V5 header's alpha mask, whatever the colour-space choice.
  job.header.v5 = job.options.colourSpaceHeader || job.picture.form == OutputForm::kBgra;
  job.header.colourSpace = ColourSpaceOfChunks(ColourChunkFacts{});
  if (!job.options.colourSpaceHeader) return SPI_OK;
  // cICP outranks the rest but has no counterpart in the header: the next rule applies.
  const SpiResult inflated = InflateProfile(job.input, job.picture, job.facts.colour, job.header.profile);
  if (inflated != SPI_OK) return inflated;
  job.header.colourSpace = job.header.profile.bytes != nullptr ? ColourSpaceOfProfile(job.header.profile.bytes)
                                                               : ColourSpaceOfChunks(job.facts.colour);
  return SPI_OK;
}

SpiResult RunDriver(DecodeJob& job) {
  const bool converts = ConvertsPixels(job.picture.format, job.picture.form);
  if (job.picture.interlaced) {
    if (converts) return DecodeInterlacedConverted(job);
    return job.picture.bitDepth < 8 ? DecodeInterlacedSubByte(job) : DecodeInterlaced(job);
  }
  if (const std::int32_t threads = StripThreadsFor(job); threads > 1) return DecodeSequentialInStrips(job, threads);
  if (converts) return DecodeSequentialConverted(job);
  return (job.options.mmxMode & kPairedBuffers) != 0 ? DecodeSequentialPaired(job) : DecodeSequential(job);
}

}  // namespace

SpiResult DispatchDecode(DecodeJob& job) {
  SpiResult result = ChooseBitmapForm(job);
  if (result == SPI_OK) result = RunDriver(job);
  ReleaseProfile(job.header.profile);
  return result;
}

}  // namespace tavik
