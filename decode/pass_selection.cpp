// The pass set of an interlaced picture, chosen once per decode from its format.
#include <cstdint>

#include "decode/drivers.h"
#include "interlace/pass_sets.h"

namespace tavik {
namespace {

// The pass sets of one byte-aligned format, by the two low bits of UseMmx.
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

int SelectPassSet(PixelFormatCode format, BitmapInfoBlock& info, BytePassSet& set, PassGeometry& geometry,
                  std::uint32_t mmxMode) {
  const PassFormat& entry = FindPassFormat(format);
  const FormatBits bits = BitsOfFormat(format);
  ComputePassGeometry(geometry, info.header.biWidth, info.header.biHeight);
  info.header.biBitCount = static_cast<std::uint16_t>(bits.dib);
  set = *entry.byMode[mmxMode & 3];
  for (PassSize& pass : geometry.pass) pass.rowBytes = pass.columns * (bits.png / 8);
  return bits.dib / 8;
}

int SelectPassSetSubByte(PixelFormatCode format, BitmapInfoBlock& info, SubBytePassSet& set,
                         PassGeometry& geometry) {
  const std::uint32_t depth = BitDepthOf(format);
  ComputePassGeometry(geometry, info.header.biWidth, info.header.biHeight);
  const int dibBits = BitsOfFormat(format).dib;
  info.header.biBitCount = static_cast<std::uint16_t>(dibBits);
  set = depth == 1 ? PassSet1Bit : depth == 4 ? PassSet4Bit : PassSet2Bit;
  for (PassSize& pass : geometry.pass) {
    pass.rowBytes = static_cast<std::int32_t>((std::int64_t{pass.columns} * depth + 7) >> 3);
  }
  return dibBits;
}

}  // namespace tavik
