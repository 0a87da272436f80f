// The converting rows (rows/convert.h) routine by routine: whole-row unfiltering against the
// textbook filters for every pixel distance, and every SIMD form against its integer twin on
// random rows of every width up to a few registers, in place and scattered with pass steps;
// the blend of the composited form for every colour, alpha and background value.
#include "rows/convert.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/random_rows.h"
#include "tests/support/row_reference.h"

namespace tavik {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A row as the drivers hand it over: the filter-type byte, the data, spare bytes behind.
constexpr std::size_t kSpare = 32;
Bytes InBuffer(const test::FilteredRow& row) {
  Bytes buffer(row.begin(), row.end());
  buffer.resize(row.size() + kSpare, 0xCD);
  return buffer;
}

// Unfilters `rows` one after the other with `routine`, each against the previous result.
std::vector<Bytes> UnfilterAll(RowRoutine routine, const test::FilteredRows& rows) {
  std::vector<Bytes> out;
  Bytes prior(rows[0].size() + kSpare, 0);
  for (const test::FilteredRow& row : rows) {
    Bytes buffer = InBuffer(row);
    routine(buffer.data(), prior.data(), buffer.data() + row.size());
    prior = buffer;
    out.push_back(buffer);
  }
  return out;
}

struct Distance {
  int z;
  RowRoutine plain;
  RowRoutine mmx;
};

std::vector<Distance> Distances() {
  std::vector<Distance> distances = {{1, UnfilterPixelRow<1>, UnfilterPixelRow<1>},
                                     {2, UnfilterPixelRow<2>, UnfilterPixelRow<2>}};
#if TAVIK_MMX_ROUTINES
  distances.push_back({3, UnfilterPixelRow<3>, UnfilterPixelRowMmx<3>});
  distances.push_back({4, UnfilterPixelRow<4>, UnfilterPixelRowMmx<4>});
  distances.push_back({6, UnfilterPixelRow<6>, UnfilterPixelRowMmx<6>});
  distances.push_back({8, UnfilterPixelRow<8>, UnfilterPixelRowMmx<8>});
#else
  for (int z : {3, 4, 6, 8}) distances.push_back({z, nullptr, nullptr});
#endif
  return distances;
}

TEST(ConvertRows, WholeRowUnfilteringIsTheTextbookRuleForEveryDistance) {
  for (const Distance& d : Distances()) {
    if (d.plain == nullptr) continue;
    for (std::size_t pixels = 1; pixels <= 40; ++pixels) {
      const test::FilteredRows rows =
          test::RandomRows(pixels * d.z, {0, 1, 2, 3, 4, 4, 3, 1, 255, 7, 2}, static_cast<std::uint32_t>(pixels * 9 + d.z));
      const std::vector<Bytes> plain = UnfilterAll(d.plain, rows);
      const std::vector<Bytes> mmx = UnfilterAll(d.mmx, rows);
      Bytes prior(pixels * d.z, 0);
      for (std::size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE("z " + std::to_string(d.z) + ", " + std::to_string(pixels) + " pixels, row " + std::to_string(r));
        const Bytes expected = test::UnfilterRow(rows[r][0], std::span(rows[r]).subspan(1), prior, d.z);
        EXPECT_EQ(Bytes(plain[r].begin() + 1, plain[r].begin() + 1 + static_cast<std::ptrdiff_t>(expected.size())), expected);
        EXPECT_EQ(mmx[r], plain[r]) << "the SIMD form differs (spare bytes included)";
        prior = expected;
      }
    }
  }
}

ConversionContext RandomContext(std::mt19937& random) {
  ConversionContext context{};
  for (std::uint8_t& byte : context.entries) byte = static_cast<std::uint8_t>(random());
  for (int i = 0; i < 3; ++i) {
    context.background8[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(random() & 0xFF);
    context.background16[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(context.background8[static_cast<std::size_t>(i)] * 257);
    context.key[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(random() & 0x3);  // often met by the samples below
  }
  return context;
}

struct ConverterPair {
  const char* name;
  PixelConverter plain;
  PixelConverter mmx;
  int pngBytes;  // per pixel
  int dibBytes;
};

std::vector<ConverterPair> ConverterPairs() {
#if TAVIK_MMX_ROUTINES
  return {{"RGBA 8 to BGRA", Rgba8ToBgra, Rgba8ToBgraMmx, 4, 4},
          {"RGBA 16 to BGRA", Rgba16ToBgra, Rgba16ToBgraMmx, 8, 4},
          {"RGBA 8 over the background", Rgba8OverBackground, Rgba8OverBackgroundMmx, 4, 3}};
#else
  return {};
#endif
}

// Every SIMD converter gives its twin's bytes, contiguous and with the steps of the Adam7
// slots, and writes nothing between or behind the pixels.
TEST(ConvertRows, SimdConvertersGiveTheirTwinsBytes) {
  std::mt19937 random(5);
  for (const ConverterPair& pair : ConverterPairs()) {
    for (const int dx : {1, 2, 4, 8}) {
      for (std::int32_t count = 1; count <= 37; ++count) {
        SCOPED_TRACE(std::string(pair.name) + ", dx " + std::to_string(dx) + ", " + std::to_string(count) + " pixels");
        const ConversionContext context = RandomContext(random);
        Bytes pixels(static_cast<std::size_t>(count * pair.pngBytes));
        for (std::uint8_t& byte : pixels) byte = static_cast<std::uint8_t>(random() % 5 == 0 ? 0 : random());
        const std::ptrdiff_t step = std::ptrdiff_t{dx} * pair.dibBytes;
        const std::size_t outBytes = static_cast<std::size_t>(step * count) + 8;
        Bytes plain(outBytes, 0xA5), mmx(outBytes, 0xA5);
        pair.plain(plain.data(), pixels.data(), count, step, context);
        pair.mmx(mmx.data(), pixels.data(), count, step, context);
        EXPECT_EQ(mmx, plain);
      }
    }
  }
}

// The blend for every colour, alpha and background, as the formula gives it, through the
// 8-bit converters (one pixel with the colour in each of R, G and B).
TEST(ConvertRows, TheBlendIsRoundedToNearestForEveryValue) {
  std::vector<PixelConverter> converters = {Rgba8OverBackground};
#if TAVIK_MMX_ROUTINES
  converters.push_back(Rgba8OverBackgroundMmx);
#endif
  constexpr std::int32_t kPixels = 256 * 256;  // every (colour, alpha)
  Bytes pixels(4 * kPixels);
  for (std::int32_t i = 0; i < kPixels; ++i) {
    const auto colour = static_cast<std::uint8_t>(i & 0xFF), alpha = static_cast<std::uint8_t>(i >> 8);
    pixels[4 * static_cast<std::size_t>(i)] = colour;
    pixels[4 * static_cast<std::size_t>(i) + 1] = static_cast<std::uint8_t>(255 - colour);
    pixels[4 * static_cast<std::size_t>(i) + 2] = colour;
    pixels[4 * static_cast<std::size_t>(i) + 3] = alpha;
  }
  for (const PixelConverter convert : converters) {
    for (std::uint32_t background = 0; background < 256; ++background) {
      ConversionContext context{};
      context.background8 = {static_cast<std::uint16_t>(background), static_cast<std::uint16_t>(255 - background),
                             static_cast<std::uint16_t>(background)};
      Bytes out(3 * kPixels);
      convert(out.data(), pixels.data(), kPixels, 3, context);
      for (std::int32_t i = 0; i < kPixels; ++i) {
        const std::uint32_t c = static_cast<std::uint32_t>(i & 0xFF), a = static_cast<std::uint32_t>(i >> 8);
        const auto blend = [&](std::uint32_t colour, std::uint32_t back) {
          return static_cast<std::uint8_t>(std::lround((a * colour + (255.0 - a) * back) / 255.0 - 1e-9));
        };
        const std::uint8_t* got = &out[3 * static_cast<std::size_t>(i)];
        if (got[0] != blend(c, background) || got[1] != blend(255 - c, 255 - background) ||
            got[2] != blend(c, background)) {
          FAIL() << "colour " << c << ", alpha " << a << ", background " << background << ": " << int{got[0]}
                 << ", " << int{got[1]} << ", " << int{got[2]};
        }
      }
    }
  }
}

}  // namespace
}  // namespace tavik
