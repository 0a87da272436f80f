// Adam7 pass geometry, the pass set of an interlaced picture, and the reduction of previews.
#include <cstdint>

#include "decode/drivers.h"
#include "interlace/pass_sets.h"

namespace tavik {
namespace {

// The pass sets of one byte-aligned format, by the two low bits of UseMmx.
struct PassFormat {
  PixelFormatCode format;
  int dibBits;
  int pngBytes;  // bytes per source pixel
  const BytePassSet* byMode[4];
};

const PassFormat kPassFormats[] = {
    {0x00008, 8, 1, {&PassSetByte1, &PassSetByte1, &PassSetByte1Preread, &PassSetByte1Preread}},
    {0x30008, 8, 1, {&PassSetByte1, &PassSetByte1, &PassSetByte1Preread, &PassSetByte1Preread}},
    {0x00010, 8, 2, {&PassSetByte2, &PassSetByte2, &PassSetByte2Preread, &PassSetByte2Preread}},
    {0x40008, 8, 2, {&PassSetByte2, &PassSetByte2, &PassSetByte2Preread, &PassSetByte2Preread}},
    {0x40010, 8, 4, {&PassSetByte4, &PassSetByte4, &PassSetByte4Preread, &PassSetByte4Preread}},
    {0x20008, 24, 3, {&PassSetRgb8, &PassSetRgb8Mmx, &PassSetRgb8Preread, &PassSetRgb8MmxPreread}},
    {0x20010, 24, 6, {&PassSetRgb16, &PassSetRgb16Mmx, &PassSetRgb16Preread, &PassSetRgb16MmxPreread}},
    {0x60008, 24, 4, {&PassSetRgba8, &PassSetRgba8Mmx, &PassSetRgba8Preread, &PassSetRgba8MmxPreread}},
    {0x60010, 24, 8, {&PassSetRgba16, &PassSetRgba16Mmx, &PassSetRgba16Preread, &PassSetRgba16MmxPreread}},
};

const PassFormat& FindPassFormat(PixelFormatCode format) {
  for (const PassFormat& entry : kPassFormats) {
    if (entry.format == format) return entry;
  }
  return kPassFormats[0];  // the dispatcher sends only the formats above
}

}  // namespace

void ComputePassGeometry(PassGeometry& geometry, std::int32_t width, std::int32_t height) {
  geometry.width = width;
  geometry.height = height;
  // Pass p covers columns x0, x0 + dx, ... below the width: ceil((W - x0) / dx) of them, and
  // likewise for rows; written as shifts of W + dx - 1 - x0, which cannot overflow for any
  // positive 32-bit width since dx - 1 - x0 <= 7.
  for (int p = 0; p < kPassCount; ++p) {
    const Adam7Step& step = kAdam7[p];
    const auto count = [](std::int32_t size, int first, int distance) {
      const std::int64_t span = std::int64_t{size} + distance - 1 - first;
      return static_cast<std::int32_t>(span > 0 ? span / distance : 0);
    };
    const std::int32_t columns = count(width, step.x0, step.dx);
    geometry.pass[p] = PassSize{columns, count(height, step.y0, step.dy), columns};
  }
}

int SelectPassSet(PixelFormatCode format, BitmapInfoBlock& info, BytePassSet& set, PassGeometry& geometry,
                  std::uint32_t mmxMode) {
  const PassFormat& entry = FindPassFormat(format);
  ComputePassGeometry(geometry, info.header.biWidth, info.header.biHeight);
  info.header.biBitCount = static_cast<std::uint16_t>(entry.dibBits);
  set = *entry.byMode[mmxMode & 3];
  for (PassSize& pass : geometry.pass) pass.rowBytes = pass.columns * entry.pngBytes;
  return entry.dibBits / 8;
}

int SelectPassSetSubByte(PixelFormatCode format, BitmapInfoBlock& info, SubBytePassSet& set,
                         PassGeometry& geometry) {
  const std::uint32_t depth = BitDepthOf(format);
  ComputePassGeometry(geometry, info.header.biWidth, info.header.biHeight);
  const int dibBits = depth == 1 ? 1 : 4;
  info.header.biBitCount = static_cast<std::uint16_t>(dibBits);
  set = depth == 1 ? PassSet1Bit : depth == 4 ? PassSet4Bit : PassSet2Bit;
  for (PassSize& pass : geometry.pass) {
    pass.rowBytes = static_cast<std::int32_t>((std::int64_t{pass.columns} * depth + 7) >> 3);
  }
  return dibBits;
}

std::uint32_t PreviewReduction(const PluginSettings& settings, std::uint32_t width, std::uint32_t height) {
  if (settings.PreviewFlag != 0) return settings.PreviewFlag - 1;
  const std::uint32_t larger = width > height ? width : height;
  const std::uint32_t scale = settings.PreviewScale;
  // Each halving rounds up, as the reduced bitmap keeps a partial last column and row.
  const std::uint32_t half = (larger + 1) >> 1;
  const std::uint32_t quarter = (half + 1) >> 1;
  if (larger < scale) return 0;
  if (half < scale) return 1;
  if (quarter < scale) return 2;
  return 4;
}

}  // namespace tavik
