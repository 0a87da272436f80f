// The integer forms of the converting rows: one worker reads a pixel's samples at the picture's
// depth, another writes them in the output form, and each named converter is the two put
// together for one PNG layout.
#include <cstdint>
#include <cstring>

#include "rows/convert.h"
#include "rows/row_worker.h"
#include "rows/rows.h"

namespace tavik {

// Both source and destination are the row itself, so rows must be done from top to bottom: the one
// above has to be fully unfiltered before this one starts, and no later step may alter it until
// this one is finished.
template <int z>
void UnfilterPixelRow(std::uint8_t* row, const std::uint8_t* prior, const std::uint8_t* rowEnd) {
  // Sub and Average carry each byte's value to the byte z places on: for one-byte pixels eight
  // per loop step keep it in registers (UnfilterByteRow's unrolling); wider pixels carry all their
  // bytes at once already.
  constexpr row_worker::Unrolling kUnrolling = z == 1 ? row_worker::Unrolling{1, 8} : row_worker::kOnePixelAtATime;
  // The filtered bytes are gone once this returns, so a second call on the same row would apply
  // the filter twice.
  row_worker::UnfilterKeptBytes<row_worker::WholePixelLayout<z>, kUnrolling>(row, prior, rowEnd);
}
// The template body is visible only in this file and the header declares these instantiations
// extern, so a new pixel size needs a line here and one there, or its callers will not link.
template void UnfilterPixelRow<1>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
template void UnfilterPixelRow<2>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
template void UnfilterPixelRow<3>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
template void UnfilterPixelRow<4>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
template void UnfilterPixelRow<6>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
template void UnfilterPixelRow<8>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);

// Each strip of a row takes the filter type from the same row[0], so that byte must stay as it is
// until the last strip is done. Offsets count from the first data byte, after the filter byte:
// with z = 4, first = 16 and end = 32, four pixels are unfiltered from row + 17, and the pixel to
// the left is read from row + 13.
template <int z>
void UnfilterPixelRange(std::uint8_t* row, const std::uint8_t* prior, std::size_t first, std::size_t end) {
  using Layout = row_worker::WholePixelLayout<z>;
  // The division rounds down, so bytes beyond the last whole pixel would stay filtered; the range
  // must also not end before it starts, as the difference is unsigned.
  const auto pixels = static_cast<std::int32_t>((end - first) / z);  // rows hold whole pixels
  // The filter arrives as a type, which makes it a compile-time constant: the sweep is compiled
  // once per filter and does not test it at each pixel.
  WithFilterOf(row[0], [&](auto filter) {
    constexpr FilterType kType = decltype(filter)::type;
    // In place, the bytes of an unfiltered row are already the result, so nothing is read or
    // written.
    if constexpr (kType != kFilterNone) {
      // The last argument says whether a pixel stands to the left. At the start of a row there is
      // none, and PNG counts it and the upper left as zero; a later strip has to pick both up from
      // the bytes before it.
      row_worker::SweepKeptPixels<Layout, kType>(row + 1 + first, row + 1 + first, prior + 1 + first, z, pixels,
                                                 first != 0);
    }
  });
}
template void UnfilterPixelRange<1>(std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t);
template void UnfilterPixelRange<2>(std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t);
template void UnfilterPixelRange<3>(std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t);
template void UnfilterPixelRange<4>(std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t);
template void UnfilterPixelRange<6>(std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t);
template void UnfilterPixelRange<8>(std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t);

namespace {

// One pixel's red, green, blue and alpha at the sample depth.
struct Samples {
  // Grey pixels hold the same value in all three colours. With 16-bit samples the blend's sum
  // reaches at most 65535 * 65535 + 32767 = 4294868992, which still fits in 32 unsigned bits.
  std::uint32_t red, green, blue, alpha;
};

// A PNG layout of samples: `channels` colour samples (1 grey, 3 R, G, B) of `sampleBytes` bytes
// each, most significant byte first, then an alpha sample, or, without one, alpha from the tRNS
// value: 0 exactly where every sample equals it.
template <int channels, int sampleBytes, bool hasAlpha>
struct SampleLayout {
  // For example (3 + 1) * 2 = 8 for Rgba16 and 1 * 2 = 2 for Grey16Keyed, whose tRNS alpha takes
  // no bytes in the row.
  static constexpr int kPixelBytes = (channels + (hasAlpha ? 1 : 0)) * sampleBytes;
  // Serves both as the alpha of an opaque pixel and as the divisor of the blend.
  static constexpr std::uint32_t kMax = sampleBytes == 1 ? 0xFF : 0xFFFF;

  // The index counts samples, not bytes.
  static std::uint32_t SampleAt(const std::uint8_t* pixel, int i) {
    if constexpr (sampleBytes == 1) {
      return pixel[i];
    } else {
      // Bytes 0x12, 0x34 give 0x1234 whatever the byte order of the machine.
      return std::uint32_t{pixel[2 * i]} << 8 | pixel[2 * i + 1];
    }
  }
  static Samples Read(const std::uint8_t* pixel, const ConversionContext& context) {
    Samples s;
    s.red = SampleAt(pixel, 0);
    // Repeating the grey value lets the key test and the output forms treat grey like RGB; the key
    // holds the grey value three times to match.
    s.green = channels == 3 ? SampleAt(pixel, 1) : s.red;
    s.blue = channels == 3 ? SampleAt(pixel, 2) : s.red;
    if constexpr (hasAlpha) {
      s.alpha = SampleAt(pixel, channels);
    } else {
      // Compared at full depth, before any low byte is dropped: with a key of 0x1234 a sample of
      // 0x1235 stays opaque, though both end up as 0x12. For 8-bit samples a key above 255 matches
      // nothing.
      const bool transparent = s.red == context.key[0] && s.green == context.key[1] && s.blue == context.key[2];
      s.alpha = transparent ? 0 : kMax;
    }
    return s;
  }
  // The background must have the range of the samples it is mixed with. At 16 bits 0x80 becomes
  // 128 * 257 = 0x8080, whose high byte is 0x80 again, so a fully transparent pixel shows the same
  // background at either depth.
  static const std::array<std::uint16_t, 3>& Background(const ConversionContext& context) {
    return sampleBytes == 1 ? context.background8 : context.background16;
  }
};

using Grey16Keyed = SampleLayout<1, 2, false>;
using GreyAlpha8 = SampleLayout<1, 1, true>;
using GreyAlpha16 = SampleLayout<1, 2, true>;
using Rgb8Keyed = SampleLayout<3, 1, false>;
using Rgb16Keyed = SampleLayout<3, 2, false>;
using Rgba8 = SampleLayout<3, 1, true>;
using Rgba16 = SampleLayout<3, 2, true>;

// The most significant byte of a sample of the layout's depth.
template <class Layout>
constexpr std::uint8_t HighByte(std::uint32_t sample) {
  // Cuts off the low byte without rounding: 0xABCD gives 0xAB, and so does 0xABFF.
  return static_cast<std::uint8_t>(Layout::kMax == 0xFF ? sample : sample >> 8);
}

// Colours are stored unchanged even where alpha is 0. The context is unused, but the parameter
// keeps the signature that ConvertSamples calls.
template <class Layout>
struct ToBgra {
  static void Write(std::uint8_t* out, const Samples& s, const ConversionContext&) {
    out[0] = HighByte<Layout>(s.blue);
    out[1] = HighByte<Layout>(s.green);
    out[2] = HighByte<Layout>(s.red);
    out[3] = HighByte<Layout>(s.alpha);
  }
};

// Writes three bytes and no fourth, so the last pixel of a row stays inside its own bytes.
template <class Layout>
struct OverBackground {
  static void Write(std::uint8_t* out, const Samples& s, const ConversionContext& context) {
    const auto& background = Layout::Background(context);  // blue, green, red
    // At 8 bits, blue 200 with alpha 128 over 50 gives (128 * 200 + 127 * 50 + 127) / 255 = 32077
    // / 255, so 125. Alpha 0 gives exactly the background and full alpha exactly the sample.
    out[0] = HighByte<Layout>(Composite(s.blue, s.alpha, background[0], Layout::kMax));
    out[1] = HighByte<Layout>(Composite(s.green, s.alpha, background[1], Layout::kMax));
    out[2] = HighByte<Layout>(Composite(s.red, s.alpha, background[2], Layout::kMax));
  }
};

// The source advances by the PNG pixel's size and the output by step, independently: Rgb8Keyed
// with a step of 32 reads 3 bytes and moves 32 on. The two are different sizes, so out must not
// overlap pixels.
template <class Layout, template <class> class Output>
void ConvertSamples(std::uint8_t* out, const std::uint8_t* pixels, std::int32_t count, std::ptrdiff_t step,
                    const ConversionContext& context) {
  for (std::int32_t k = 0; k < count; ++k, pixels += Layout::kPixelBytes, out += step) {
    Output<Layout>::Write(out, Layout::Read(pixels, context), context);
  }
}

// Indices of `depth` bits, the first in the most significant bits of each byte.
template <int depth>
void ConvertIndices(std::uint8_t* out, const std::uint8_t* pixels, std::int32_t count, std::ptrdiff_t step,
                    const ConversionContext& context) {
  constexpr int kPerByte = 8 / depth;
  constexpr unsigned kMask = (1u << depth) - 1;
  for (std::int32_t k = 0; k < count; ++k, out += step) {
    // With 2-bit indices, k = 5 lies in byte 1 and gets shift 8 - 2 * (1 + 1) = 4, which selects
    // bits 5 and 4. At 8 bits the shift is always 0.
    const int shift = 8 - depth * (k % kPerByte + 1);
    const unsigned index = (pixels[k / kPerByte] >> shift) & kMask;
    // The mask limits the index to 255, so the last byte read is 4 * 255 + 3 = 1023, the end of
    // the table. Indices are not checked against the palette's length, so each entry the depth can
    // reach must be filled beforehand.
    const std::uint8_t* entry = context.entries.data() + 4 * index;
    for (int i = 0; i < 4; ++i) out[i] = entry[i];
  }
}

// The kept bytes of each pixel in the layout's DIB order: the byte-lane worker with filter None,
// which adds nothing from the row above (handed the pixels themselves, which it reads in range:
// a DIB pixel is no longer than its PNG pixel).
template <class Layout>
void KeepBytes(std::uint8_t* out, const std::uint8_t* pixels, std::int32_t count) {
  // Using the kept byte count as the output step packs the DIB pixels without gaps.
  row_worker::SweepKeptPixels<Layout, kFilterNone>(pixels, out, pixels, Layout::kept, count);
}

}  // namespace

void CopyPixels1(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t, const ConversionContext&) {
  // Rounds up to whole bytes: 13 pixels take (13 + 7) / 8 = 2. Widening before the addition keeps
  // a very large count from overflowing.
  std::memcpy(o, p, (static_cast<std::size_t>(n) + 7) / 8);
}
void CopyPixels4(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t, const ConversionContext&) {
  // Two pixels to a byte, rounded up: 5 pixels take 3 bytes.
  std::memcpy(o, p, (static_cast<std::size_t>(n) + 1) / 2);
}
void CopyPixels8(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t, const ConversionContext&) {
  std::memcpy(o, p, static_cast<std::size_t>(n));
}
void WidenPixels2(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t, const ConversionContext&) {
  // The worker is given packed source bytes, not pixels: 5 pixels make (5 + 3) / 4 = 2.
  WidenTwoBitPixels(o, p, (n + 3) / 4);
}
void Grey16ToGrey(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t, const ConversionContext&) {
  KeepBytes<row_worker::GreyLayout<2>>(o, p, n);
}
void GreyAlpha8ToGrey(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t,
                      const ConversionContext&) {
  // Shares the layout of 16-bit grey, since in both the first of two bytes is the one wanted:
  // there the high byte, here the grey before its alpha.
  KeepBytes<row_worker::GreyLayout<2>>(o, p, n);
}
void GreyAlpha16ToGrey(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t,
                       const ConversionContext&) {
  KeepBytes<row_worker::GreyLayout<4>>(o, p, n);
}
void Rgb8ToBgr(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t, const ConversionContext&) {
  KeepBytes<row_worker::ColourLayout<3, 1>>(o, p, n);
}
void Rgb16ToBgr(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t, const ConversionContext&) {
  // Of each 6-byte pixel the bytes at 4, 2 and 0 are kept, the high bytes of blue, green and red.
  KeepBytes<row_worker::ColourLayout<6, 2>>(o, p, n);
}
void Rgba8ToBgr(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t, const ConversionContext&) {
  KeepBytes<row_worker::ColourLayout<4, 1>>(o, p, n);
}
void Rgba16ToBgr(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t, const ConversionContext&) {
  KeepBytes<row_worker::ColourLayout<8, 2>>(o, p, n);
}

void IndexedToBgra1(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t s, const ConversionContext& c) {
  ConvertIndices<1>(o, p, n, s, c);
}
void IndexedToBgra2(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t s, const ConversionContext& c) {
  ConvertIndices<2>(o, p, n, s, c);
}
void IndexedToBgra4(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t s, const ConversionContext& c) {
  ConvertIndices<4>(o, p, n, s, c);
}
void IndexedToBgra8(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t s, const ConversionContext& c) {
  ConvertIndices<8>(o, p, n, s, c);
}

void Grey16ToBgra(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t s, const ConversionContext& c) {
  ConvertSamples<Grey16Keyed, ToBgra>(o, p, n, s, c);
}
void GreyAlpha8ToBgra(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t s,
                      const ConversionContext& c) {
  ConvertSamples<GreyAlpha8, ToBgra>(o, p, n, s, c);
}
void GreyAlpha16ToBgra(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t s,
                       const ConversionContext& c) {
  ConvertSamples<GreyAlpha16, ToBgra>(o, p, n, s, c);
}
void Rgb8ToBgra(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t s, const ConversionContext& c) {
  ConvertSamples<Rgb8Keyed, ToBgra>(o, p, n, s, c);
}
void Rgb16ToBgra(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t s, const ConversionContext& c) {
  ConvertSamples<Rgb16Keyed, ToBgra>(o, p, n, s, c);
}
// Rgba8ToBgraMmx leaves the last one to three pixels of a contiguous row to this form, so a change
// in its output must be made in both.
void Rgba8ToBgra(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t s, const ConversionContext& c) {
  ConvertSamples<Rgba8, ToBgra>(o, p, n, s, c);
}
void Rgba16ToBgra(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t s, const ConversionContext& c) {
  ConvertSamples<Rgba16, ToBgra>(o, p, n, s, c);
}

// Alpha here is either 0 or 65535, so each pixel comes out as pure background or pure sample,
// never a mixture.
void Grey16OverBackground(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t s,
                          const ConversionContext& c) {
  ConvertSamples<Grey16Keyed, OverBackground>(o, p, n, s, c);
}
void GreyAlpha8OverBackground(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t s,
                              const ConversionContext& c) {
  ConvertSamples<GreyAlpha8, OverBackground>(o, p, n, s, c);
}
void GreyAlpha16OverBackground(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t s,
                               const ConversionContext& c) {
  ConvertSamples<GreyAlpha16, OverBackground>(o, p, n, s, c);
}
void Rgb8OverBackground(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t s,
                        const ConversionContext& c) {
  ConvertSamples<Rgb8Keyed, OverBackground>(o, p, n, s, c);
}
void Rgb16OverBackground(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t s,
                         const ConversionContext& c) {
  ConvertSamples<Rgb16Keyed, OverBackground>(o, p, n, s, c);
}
// Rgba8OverBackgroundMmx sends the last one to four pixels of a row here, because its own 4-byte
// stores would run past the final pixel.
void Rgba8OverBackground(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t s,
                         const ConversionContext& c) {
  ConvertSamples<Rgba8, OverBackground>(o, p, n, s, c);
}
void Rgba16OverBackground(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t s,
                          const ConversionContext& c) {
  ConvertSamples<Rgba16, OverBackground>(o, p, n, s, c);
}

// Needs context.colours to point to a live object; the other converters here do not read it.
// Layout and output form are settled inside that object, which is why one function serves them
// all.
void ConvertColours(std::uint8_t* o, const std::uint8_t* p, std::int32_t n, std::ptrdiff_t s,
                    const ConversionContext& context) {
  colour::ConvertRow(*context.colours, o, p, n, s);
}

}  // namespace tavik
