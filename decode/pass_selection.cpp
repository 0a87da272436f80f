// The pass set of an interlaced picture, chosen once per decode: by its format for the forms
// whose pixels are bytes of the PNG pixels, from the converter of its format and form for the
// converting forms.
#include <cstdint>

#include "decode/drivers.h"
#include "interlace/pass_sets.h"

namespace tavik {
namespace {

// The pass sets of one byte-aligned format, by the two bits of UseMmx (kSimdRoutines,
// kPairedBuffers).
static_assert(kSimdRoutines == 1 && kPairedBuffers == 2, "the two bits index byMode");
struct PassFormat {
  PixelFormatCode format;
  const BytePassSet* byMode[4];
};

const PassFormat kPassFormats[] = {
    {0x00008, {&PassSetByte1, &PassSetByte1, &PassSetByte1Preread, &PassSetByte1Preread}},
    {0x30008, {&PassSetByte1, &PassSetByte1, &PassSetByte1Preread, &PassSetByte1Preread}},
    {0x00010, {&PassSetByte2, &PassSetByte2, &PassSetByte2Preread, &PassSetByte2Preread}},
    {0x40008, {&PassSetByte2, &PassSetByte2, &PassSetByte2Preread, &PassSetByte2Preread}},
    {0x40010, {&PassSetByte4, &PassSetByte4, &PassSetByte4Preread, &PassSetByte4Preread}},
    {0x20008, {&PassSetRgb8, &PassSetRgb8Mmx, &PassSetRgb8Preread, &PassSetRgb8MmxPreread}},
    {0x20010, {&PassSetRgb16, &PassSetRgb16Mmx, &PassSetRgb16Preread, &PassSetRgb16MmxPreread}},
    {0x60008, {&PassSetRgba8, &PassSetRgba8Mmx, &PassSetRgba8Preread, &PassSetRgba8MmxPreread}},
    {0x60010, {&PassSetRgba16, &PassSetRgba16Mmx, &PassSetRgba16Preread, &PassSetRgba16MmxPreread}},
};

const PassFormat& FindPassFormat(PixelFormatCode format) {
  for (const PassFormat& entry : kPassFormats) {
    if (entry.format == format) return entry;
  }
  return kPassFormats[0];  // the dispatcher sends only the formats above
}

}  // namespace

void ComputePassRowBytes(const PictureHeader& picture, PassGeometry& geometry) {
  ComputePassGeometry(geometry, static_cast<std::int32_t>(picture.width), static_cast<std::int32_t>(picture.height));
  // BuildBitmapInfo has checked that the rows of the whole picture, and so of every pass, fit.
  for (PassSize& pass : geometry.pass) {
    pass.rowBytes = static_cast<std::size_t>(PngRowBytes(static_cast<std::uint32_t>(pass.columns), picture.format));
  }
}

void SelectPassSet(const PictureHeader& picture, BytePassSet& set, PassGeometry& geometry, std::uint32_t mmxMode) {
  set = *FindPassFormat(picture.format).byMode[mmxMode & (kSimdRoutines | kPairedBuffers)];
  ComputePassRowBytes(picture, geometry);
}

void SelectPassSetSubByte(const PictureHeader& picture, SubBytePassSet& set, PassGeometry& geometry) {
  const std::uint32_t depth = picture.bitDepth;
  set = depth == 1 ? PassSet1Bit : depth == 4 ? PassSet4Bit : PassSet2Bit;
  ComputePassRowBytes(picture, geometry);
}

RowRoutine SelectConvertingPassSet(const PictureHeader& picture, std::uint32_t mmxMode,
                                   const ConversionContext& context, ConvertingPassSet& set, PassGeometry& geometry) {
  const Conversion conversion = SelectConversion(picture, mmxMode);
  set = MakeConvertingPassSet(conversion.convert, picture.dibBits / 8, context);
  ComputePassRowBytes(picture, geometry);
  return conversion.unfilter;
}

}  // namespace tavik
