// The colour engine's source of a picture from its chunks (png/colour_space.h, ColourSourceOf):
// PNG's precedence (cICP, iCCP, sRGB, gAMA/cHRM), the gAMA/cHRM rules that keep sRGB pictures'
// bytes, cICP's codes and the peak of PQ pictures from cLLI and mDCV, each chunk as the walk of
// png/chunk_facts.h reads it from a picture made here.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "colour/spaces.h"
#include "png/byte_source.h"
#include "png/chunk_facts.h"
#include "png/chunks.h"
#include "png/colour_space.h"
#include "png/header.h"
#include "tests/support/png_builder.h"

namespace tavik::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using colour::SourceKind;

// Holds only the type and the payload. FactsOf hands both to PngBuilder, so a test can give a
// chunk a payload of the wrong length, as the short cLLI case does.
struct Chunk {
  std::string type;
  Bytes data;
};

// PNG stores its integers with the high byte first, so 45455 (0xB18F) becomes 00 00 B1 8F.
Bytes Big32s(std::initializer_list<std::uint32_t> values) {
  Bytes out;
  for (std::uint32_t v : values) AppendBigEndian32(out, v);
  return out;
}

// Keeps the low 16 bits of each value, high byte first: 35400 (0x8A48) becomes 8A 48. A value
// above 65535 would lose its upper bits silently.
Bytes Big16s(std::initializer_list<std::uint32_t> values) {
  Bytes out;
  for (std::uint32_t v : values) out.insert(out.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
  return out;
}

// The value is the gamma times 100000, so 45455 stands for 1/2.2 and 55556 for 1/1.8.
Chunk Gama(std::uint32_t gamma) { return {"gAMA", Big32s({gamma})}; }
// The array is already in the chunk's order: white, red, green and blue, x before y, each times
// 100000.
Chunk Chrm(const colour::Chromaticities& c) { return {"cHRM", Big32s({c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]})}; }
// The defaults, matrix 0 and full range 1, are values the reader accepts, so a test that names
// only two codes varies just the primaries and the transfer.
Chunk Cicp(std::uint8_t primaries, std::uint8_t transfer, std::uint8_t matrix = 0, std::uint8_t fullRange = 1) {
  return {"cICP", {primaries, transfer, matrix, fullRange}};
}
// Both levels are in units of 0.0001 cd/m², so callers write 4000 cd/m² as 4000 * 10000.
Chunk Clli(std::uint32_t maxCll, std::uint32_t maxFall) { return {"cLLI", Big32s({maxCll, maxFall})}; }
// The eight 16-bit values are BT.2020's red, green and blue and then the D65 white, in units of
// 0.00002: 35400 is 0.708. The two luminances follow as 32-bit values in 0.0001 cd/m², which makes
// 24 bytes.
Chunk Mdcv(std::uint32_t maxLuminance, std::uint32_t minLuminance) {
  Bytes data = Big16s({35400, 14600, 8500, 39850, 6550, 2300, 15635, 16450});
  for (std::uint32_t v : {maxLuminance, minLuminance}) AppendBigEndian32(data, v);
  return {"mDCV", data};
}

struct Facts {
  ChunkFacts chunks;
  PictureHeader picture;
};

// The chunk facts of a picture with `chunks` right after IHDR.
Facts FactsOf(const std::vector<Chunk>& chunks, std::uint8_t colourType = kRgb) {
  PngBuilder builder(MakeRawImage(4, 3, 8, colourType, 1), false);
  // Position 0 is IHDR. Counting up from 1 keeps the chunks in the order of the list, which the
  // cases with both cLLI and mDCV rely on.
  std::size_t at = 1;
  for (const Chunk& chunk : chunks) builder.Insert(at++, chunk.type, chunk.data);
  const Bytes png = builder.Build();
  Facts facts{};
  facts.picture = ParsePictureHeader(png.data() + kSignatureBytes + kChunkHeaderBytes);
  // Pointer and size both move by kHeadBytes, so the source still ends at the last byte of the
  // picture. It reads from png's own buffer, which has to live until the walk below is done.
  const ByteSource input = MakeByteSource(png.data() + kHeadBytes, static_cast<std::int64_t>(png.size()) - kHeadBytes,
                                          platform::kInvalidFile);
  // A function that returns a value can't use gtest's ASSERT macros, so a failed walk is reported
  // here and the facts are returned all the same.
  EXPECT_EQ(GatherChunkFacts(input, facts.picture, facts.chunks), SPI_OK);
  return facts;
}

// The profile is passed in directly instead of through an iCCP chunk; the default, an empty
// IccProfile, is a picture without one.
colour::Source SourceOf(const std::vector<Chunk>& chunks, std::uint8_t colourType = kRgb, const IccProfile& profile = {}) {
  const Facts facts = FactsOf(chunks, colourType);
  return ColourSourceOf(facts.chunks.colour, profile, facts.picture);
}

const colour::Chromaticities kP3{31270, 32900, 68000, 32000, 26500, 69000, 15000, 6000};

TEST(ColourSource, GammaAndChromaticitiesFollowTheSrgbRules) {
  struct Case {
    std::string name;
    std::vector<Chunk> chunks;
    SourceKind kind;
    colour::Chromaticities chromaticities;
  };
  colour::Chromaticities nearSrgb = colour::kSrgbChromaticities;
  // Index 2 is red's x and index 7 blue's y. A shift of 100 is 0.001, the largest that still
  // counts as sRGB, tried in both directions.
  nearSrgb[2] += 100, nearSrgb[7] -= 100;
  colour::Chromaticities offSrgb = colour::kSrgbChromaticities;
  // One coordinate, green's x, is 101 off, which is enough to leave sRGB.
  offSrgb[4] += 101;
  // All three primaries are the same point, so they span no triangle and no conversion can be
  // built from them.
  const colour::Chromaticities invalid{31270, 32900, 64000, 33000, 64000, 33000, 64000, 33000};  // one line
  // The band runs about 5 per cent either side of 45455: 43182 and 47727 are inside, 47728 is out.
  // A cHRM counts only beside a usable gAMA, and a gAMA of 0 is treated as absent.
  const std::vector<Case> cases = {
      {"no chunks", {}, SourceKind::kSrgb, colour::kSrgbChromaticities},
      {"gAMA 45455", {Gama(45455)}, SourceKind::kSrgb, colour::kSrgbChromaticities},
      {"gAMA at the band's ends", {Gama(43182)}, SourceKind::kSrgb, colour::kSrgbChromaticities},
      {"gAMA 47727", {Gama(47727)}, SourceKind::kSrgb, colour::kSrgbChromaticities},
      {"gAMA just outside the band", {Gama(47728)}, SourceKind::kGamma, colour::kSrgbChromaticities},
      {"gAMA 1.8", {Gama(55556)}, SourceKind::kGamma, colour::kSrgbChromaticities},
      {"gAMA 45455 with sRGB's cHRM", {Gama(45455), Chrm(colour::kSrgbChromaticities)}, SourceKind::kSrgb,
       colour::kSrgbChromaticities},
      {"gAMA 45455 with cHRM within 0.001", {Gama(45455), Chrm(nearSrgb)}, SourceKind::kSrgb, colour::kSrgbChromaticities},
      {"gAMA 45455 with cHRM 0.00101 off", {Gama(45455), Chrm(offSrgb)}, SourceKind::kGamma, offSrgb},
      {"gAMA 45455 with Display P3's cHRM", {Gama(45455), Chrm(kP3)}, SourceKind::kGamma, kP3},
      {"gAMA 1.0 with sRGB's cHRM", {Gama(100000), Chrm(colour::kSrgbChromaticities)}, SourceKind::kGamma,
       colour::kSrgbChromaticities},
      {"gAMA 45455 with a cHRM that forms no endpoints", {Gama(45455), Chrm(invalid)}, SourceKind::kSrgb,
       colour::kSrgbChromaticities},
      {"gAMA 1.8 with a cHRM that forms no endpoints", {Gama(55556), Chrm(invalid)}, SourceKind::kGamma,
       colour::kSrgbChromaticities},
      {"cHRM alone", {Chrm(kP3)}, SourceKind::kSrgb, colour::kSrgbChromaticities},
      {"sRGB before gAMA", {{"sRGB", {0}}, Gama(55556), Chrm(kP3)}, SourceKind::kSrgb, colour::kSrgbChromaticities},
      {"gAMA 0", {Gama(0)}, SourceKind::kSrgb, colour::kSrgbChromaticities},
  };
  for (const Case& c : cases) {
    const colour::Source source = SourceOf(c.chunks);
    EXPECT_EQ(source.kind, c.kind) << c.name;
    // Chromaticities and gamma are compared for kGamma alone; in the kSrgb rows the last column is
    // not checked.
    if (c.kind == SourceKind::kGamma) {
      EXPECT_EQ(source.chromaticities, c.chromaticities) << c.name;
      // The expected gamma comes from a second walk over the same chunks, so this checks that
      // ColourSourceOf passes the value on unchanged.
      EXPECT_EQ(source.gammaTimes100000, Facts{FactsOf(c.chunks)}.chunks.colour.gammaTimes100000);
    }
  }
}

TEST(ColourSource, CodePointsOutrankTheRestAndFallThroughWhenUnknown) {
  const Bytes profileBytes = SmallIccProfile();
  Bytes held = profileBytes;
  // The profile points into held, and the test later compares that address, so held must not be
  // resized or destroyed while profile is in use.
  const IccProfile profile{held.data(), static_cast<std::uint32_t>(held.size())};
  struct Case {
    std::string name;
    Chunk cicp;
    bool codePoints;
  };
  // Each row marked false spoils a single field of an otherwise usable chunk, so a failure names
  // the field whose check changed.
  const Case cases[] = {
      {"BT.709 / sRGB", Cicp(1, 13), true},    {"Display P3 / sRGB", Cicp(12, 13), true},
      {"BT.2020 / PQ", Cicp(9, 16), true},     {"BT.2020 / HLG narrow", Cicp(9, 18, 0, 0), true},
      {"DCI-P3 / linear", Cicp(11, 8), true},  {"BT.2020 / 12-bit", Cicp(9, 15), true},
      {"matrix 1 (YCbCr)", Cicp(1, 13, 1), false}, {"range flag 2", Cicp(1, 13, 0, 2), false},
      {"primaries 2 (unspecified)", Cicp(2, 13), false}, {"primaries 10 (XYZ)", Cicp(10, 13), false},
      {"primaries 0", Cicp(0, 13), false},     {"transfer 2", Cicp(1, 2), false},
      {"transfer 17 (ST 428)", Cicp(1, 17), false}, {"primaries 255", Cicp(255, 13), false},
  };
  for (const Case& c : cases) {
    // With an iCCP profile and gAMA beside it, an unusable cICP gives the profile.
    const colour::Source source = SourceOf({c.cicp, Gama(55556)}, kRgb, profile);
    if (c.codePoints) {
      EXPECT_EQ(source.kind, SourceKind::kCodePoints) << c.name;
      // Byte 1 of the payload is the transfer code and byte 3 the range flag; the narrow HLG row,
      // with flag 0, is the one that expects fullRange to be false.
      EXPECT_EQ(source.transfer, c.cicp.data[1]) << c.name;
      EXPECT_EQ(source.fullRange, c.cicp.data[3] == 1) << c.name;
    } else {
      EXPECT_EQ(source.kind, SourceKind::kProfile) << c.name;
      EXPECT_EQ(source.profile, held.data());
      // And without the profile, gAMA's rule.
      EXPECT_EQ(SourceOf({c.cicp, Gama(55556)}).kind, SourceKind::kGamma) << c.name;
    }
  }
  colour::Chromaticities bt2020;
  // Stops the test if the lookup fails, since bt2020 would then have no value worth comparing.
  ASSERT_TRUE(colour::CodePointChromaticities(9, bt2020));
  EXPECT_EQ(SourceOf({Cicp(9, 16)}).chromaticities, bt2020);
  // Grey follows from the picture's colour type, as cICP carries nothing about it.
  EXPECT_TRUE(SourceOf({Cicp(1, 13)}, kGrey).grey);
}

TEST(ColourSource, ThePeakOfPqComesFromCllThenMdcvThenTheDefault) {
  struct Case {
    std::string name;
    std::vector<Chunk> chunks;
    std::uint32_t peak;  // 0.0001 cd/m²
  };
  // Only cLLI's first value sets the peak: 4000 wins and the 400 beside it is ignored. A first
  // value of 0 falls through to mDCV. In the last row cLLI has 4 bytes instead of 8, so the
  // default of 1000 cd/m² applies.
  const Case cases[] = {
      {"neither", {Cicp(9, 16)}, 1000 * 10000},
      {"cLLI", {Cicp(9, 16), Clli(4000 * 10000, 400 * 10000)}, 4000 * 10000},
      {"mDCV", {Cicp(9, 16), Mdcv(600 * 10000, 50)}, 600 * 10000},
      {"both: cLLI", {Cicp(9, 16), Mdcv(600 * 10000, 50), Clli(1500 * 10000, 0)}, 1500 * 10000},
      {"cLLI of 0: mDCV", {Cicp(9, 16), Clli(0, 0), Mdcv(800 * 10000, 0)}, 800 * 10000},
      {"a short cLLI does not count", {Cicp(9, 16), {"cLLI", Big32s({4000})}}, 1000 * 10000},
  };
  for (const Case& c : cases) {
    const colour::Source source = SourceOf(c.chunks);
    EXPECT_EQ(source.kind, SourceKind::kCodePoints) << c.name;
    EXPECT_EQ(source.peakLuminance, c.peak) << c.name;
  }
  // Checks the walk by itself, without cICP. The four numbers all differ, so two swapped fields
  // would show.
  const Facts facts = FactsOf({Clli(123456, 7890), Mdcv(5000000, 12)});
  EXPECT_TRUE(facts.chunks.colour.lightLevel);
  EXPECT_EQ(facts.chunks.colour.maxContentLightLevel, 123456u);
  EXPECT_EQ(facts.chunks.colour.maxFrameAverageLightLevel, 7890u);
  EXPECT_TRUE(facts.chunks.colour.masteringDisplay);
  EXPECT_EQ(facts.chunks.colour.masteringMaxLuminance, 5000000u);
  EXPECT_EQ(facts.chunks.colour.masteringMinLuminance, 12u);
}

TEST(ColourSource, TheProfileComesBeforeSrgbAndGamma) {
  Bytes held = SmallIccProfile("GRAY");
  const IccProfile profile{held.data(), static_cast<std::uint32_t>(held.size())};
  // Without the profile, both sRGB and a gAMA of 45455 would give kSrgb, so kProfile here can come
  // only from the profile's precedence.
  const colour::Source source = SourceOf({{"sRGB", {0}}, Gama(45455)}, kGrey, profile);
  EXPECT_EQ(source.kind, SourceKind::kProfile);
  EXPECT_TRUE(source.grey);
  EXPECT_EQ(source.profileBytes, held.size());
}

}  // namespace
}  // namespace tavik::test
