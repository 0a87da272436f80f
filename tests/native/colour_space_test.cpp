// The ColorSpace setting: the BITMAPV5HEADER of GetPicture and GetPreview against the picture's
// chunks. The ICC profile must be libpng's (png_get_iCCP) byte for byte; the endpoints and gammas
// are computed here from the chunks' numbers, in floating point, by the textbook formulas.
#include <png.h>

#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include <gtest/gtest.h>

#include "platform/posix/test_controls.h"
#include "plugin/settings.h"
#include "tests/support/decode_harness.h"
#include "tests/support/failure_sweep.h"
#include "tests/support/libpng_memory_reader.h"
#include "tests/support/pictures.h"
#include "tests/support/png_builder.h"

namespace tavik::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace controls = platform::testing;

// ExpectSpace compares these with the header's field at offset 56. Calibrated RGB is 0, so a
// header left zeroed there would pass for it, and the tests check the endpoints and gammas
// separately.
constexpr std::uint32_t kLcsCalibratedRgb = 0, kLcsSrgb = 0x73524742, kProfileEmbedded = 0x4D424544;
// The header's intents are flags, not PNG's intent numbers: sRGB chunk values 0, 1, 2 and 3 are
// expected as 4, 2, 1 and 8.
constexpr std::uint32_t kImages = 4, kGraphics = 2, kBusiness = 1, kAbsolute = 8;

// Reads without a bounds check, so the block's size must be known first. Each byte is widened to
// 32 unsigned bits before its shift; a top byte of 0x80 or more would otherwise shift into the
// sign bit of an int.
std::uint32_t Little32(const Bytes& block, std::size_t at) {
  return std::uint32_t{block[at]} | std::uint32_t{block[at + 1]} << 8 | std::uint32_t{block[at + 2]} << 16 |
         std::uint32_t{block[at + 3]} << 24;
}

// PNG stores its integers big-endian: {45455} becomes the bytes 00 00 B1 8F. An entry of 45455 in
// gAMA means an exponent of 0.45455.
Bytes Big32s(std::initializer_list<std::uint32_t> values) {
  Bytes out;
  for (std::uint32_t v : values) AppendBigEndian32(out, v);
  return out;
}

// Stored, not compressed: PNG's reference decoder refuses iCCP chunks of fewer than 92 bytes.
Bytes Iccp(const Bytes& profile) { return IccpData(profile, 0); }

struct Chunk {
  std::string type;
  Bytes data;
};

// A picture with `chunks` right after IHDR (before PLTE, as colour-space chunks stand).
Bytes PictureWith(const std::vector<Chunk>& chunks, std::uint8_t colourType = kRgb, std::uint8_t bitDepth = 8,
                  bool interlaced = false) {
  PngBuilder builder(MakeRawImage(9, 6, bitDepth, colourType, 4), interlaced);
  // Index 0 is IHDR. The index grows with each insertion so that the chunks keep the order of the
  // list; inserting at 1 every time would reverse them, and the precedence cases depend on which
  // chunk comes first.
  std::size_t at = 1;
  for (const Chunk& chunk : chunks) builder.Insert(at++, chunk.type, chunk.data);
  return builder.Build();
}

// Only builds a record from the defaults. It takes effect once a ScopedSettings holds it, which
// must therefore happen before the decode.
PluginSettings WithColourSpace(std::uint32_t colourSpace, std::uint32_t transparency = 0) {
  PluginSettings settings = kDefaultSettings;
  settings.ColorSpace = colourSpace;
  settings.Transparency = transparency;
  return settings;
}

TavikDecode Decode(const Bytes& png, bool fromFile = false, bool preview = false) {
  DecodeRequest request;
  request.fromFile = fromFile;
  request.preview = preview;
  return DecodeWithTavik(png, request);
}

// ---- What the header must say ---------------------------------------------------------------
struct Xyz {
  double x, y, z;
};

// The endpoints of primaries (x, y) with white (xw, yw), the white's Y at 1: solve
// sum_i S_i (x_i / y_i, 1, z_i / y_i) = (xw / yw, 1, zw / yw) for the scales S_i by Cramer's rule.
std::array<Xyz, 3> Endpoints(double xw, double yw, const std::array<std::array<double, 2>, 3>& primaries) {
  // Column i holds primary i's X, Y and Z for a Y of 1, with z taken as 1 - x - y. The divisions
  // need every y to be other than 0.
  double m[3][3];
  for (int i = 0; i < 3; ++i) {
    const double x = primaries[static_cast<std::size_t>(i)][0], y = primaries[static_cast<std::size_t>(i)][1];
    m[0][i] = x / y;
    m[1][i] = 1;
    m[2][i] = (1 - x - y) / y;
  }
  // White in the same form. For 0.3127, 0.3290 this is about (0.9505, 1, 1.0891).
  const double w[3] = {xw / yw, 1, (1 - xw - yw) / yw};
  auto det = [](const double (&a)[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  std::array<Xyz, 3> out{};
  for (int i = 0; i < 3; ++i) {
    // Cramer's rule: S_i is the determinant with column i replaced by white, divided by the
    // determinant of m itself. The copy is made afresh for each i, since only one column may be
    // replaced at a time.
    double r[3][3];
    std::memcpy(r, m, sizeof m);
    for (int row = 0; row < 3; ++row) r[row][i] = w[row];
    // det(m) is 0 when the three primaries lie on one line, so callers must pass a real triangle.
    const double s = det(r) / det(m);
    // Row 1 of m is all ones, so an endpoint's Y equals its scale and the three Ys add up to 1.
    // For sRGB's red the scale is about 0.2126, which gives X = 0.2126 * 0.64 / 0.33, about
    // 0.4124.
    out[static_cast<std::size_t>(i)] = {s * m[0][i], s * m[1][i], s * m[2][i]};
  }
  return out;
}

// Expected whenever gAMA counts but the picture has no usable cHRM. The white that goes with them,
// 0.3127 and 0.3290, is passed to Endpoints separately.
const std::array<std::array<double, 2>, 3> kSrgbPrimaries{{{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}}};

// The header's endpoints are those, in 2.30 fixed point, within a few units of the last place.
void ExpectEndpoints(const Bytes& info, const std::array<Xyz, 3>& expected) {
  for (std::size_t i = 0; i < 3; ++i) {
    const double values[3] = {expected[i].x, expected[i].y, expected[i].z};
    for (std::size_t c = 0; c < 3; ++c) {
      // Nine values of 4 bytes from offset 60: red, green, blue, each as X, Y, Z. Blue's Z is at
      // 60 + 24 + 8 = 92, just before the gammas at 96. The fields are signed, hence the cast.
      const auto stored = static_cast<std::int32_t>(Little32(info, 60 + 12 * i + 4 * c));
      EXPECT_NEAR(stored, values[c] * (1 << 30), 8) << "endpoint " << i << ", component " << c;
    }
  }
}

void ExpectGammas(const Bytes& info, double decodingExponent) {
  for (std::size_t i = 0; i < 3; ++i) {
    // Three 16.16 values, all the same because gAMA is one number for all channels. For gAMA 45455
    // the exponent is about 2.19998, times 65536 about 144177.76, so both 144177 and 144178 pass,
    // truncated or rounded.
    EXPECT_NEAR(Little32(info, 96 + 4 * i), decodingExponent * 65536, 1) << "gamma " << i;
  }
}

struct Space {
  std::uint32_t csType;
  std::uint32_t intent;
};

void ExpectSpace(const Bytes& info, Space space) {
  // The reads below go up to byte 119 unchecked, so a short block must stop here.
  ASSERT_GE(info.size(), 124u);
  EXPECT_EQ(Little32(info, 0), 124u) << "a BITMAPV5HEADER";
  EXPECT_EQ(Little32(info, 56), space.csType);
  EXPECT_EQ(Little32(info, 108), space.intent);
  // Without a profile, its offset (112) and size (116) must be 0, and the block ends after the
  // header and a table of 256 entries of 4 bytes.
  if (space.csType != kProfileEmbedded) {
    EXPECT_EQ(Little32(info, 112), 0u);
    EXPECT_EQ(Little32(info, 116), 0u);
    EXPECT_EQ(info.size(), 124u + 1024u) << "no profile behind the colour table";
  }
  // Bytes 60 to 107 are the nine endpoint values and three gammas, which have a meaning for
  // calibrated RGB alone. For that type the callers use ExpectEndpoints and ExpectGammas instead.
  if (space.csType != kLcsCalibratedRgb) {
    for (std::size_t at = 60; at < 108; at += 4) EXPECT_EQ(Little32(info, at), 0u) << "byte " << at;
  }
}

// libpng's profile of a picture, or nothing when it takes none.
Bytes LibpngProfile(const Bytes& png) {
  Bytes profile;
  png_structp read = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, [](png_structp, png_const_charp) {});
  png_infop info = png_create_info_struct(read);
  LibpngMemoryReader source(png);
  // A libpng error jumps back here with a value other than 0. The profile is assigned only after
  // the reading has succeeded, so an error leaves it empty, the same answer as for a picture
  // without a profile.
  if (setjmp(png_jmpbuf(read)) == 0) {
    source.Attach(read);
    // Reads the chunks up to the first IDAT, so the image data is not decoded.
    png_read_info(read, info);
    png_charp name = nullptr;
    int method = 0;
    png_bytep data = nullptr;
    png_uint_32 length = 0;
    // The data pointer belongs to the info struct, so the bytes are copied before the structs are
    // destroyed below.
    if (png_get_iCCP(read, info, &name, &method, &data, &length) != 0) profile.assign(data, data + length);
  }
  png_destroy_read_struct(&read, &info, nullptr);
  return profile;
}

TEST(ColourSpace, TheDefaultKeepsTheClassicHeader) {
  const ScopedSettings settings(WithColourSpace(0));
  // Both chunks would count with the setting on; with 0 they must change nothing, and the block
  // stays at 40 + 1024 bytes.
  const TavikDecode decode = Decode(PictureWith({{"sRGB", {0}}, {"gAMA", Big32s({45455})}}));
  ASSERT_EQ(decode.result, 0);
  EXPECT_EQ(decode.info.size(), 1064u);
  EXPECT_EQ(Little32(decode.info, 0), 40u);
}

TEST(ColourSpace, ChunksGiveTheirSpaceByPrecedence) {
  const Bytes chrm = Big32s({31270, 32900, 64000, 33000, 21000, 71000, 15000, 6000});  // Adobe RGB's primaries
  // Its intent differs from the 0 of the sRGB chunk beside it in the iCCP cases, so an expected
  // kBusiness shows that the intent comes from the profile.
  const Bytes profile = SmallIccProfile("RGB ", 2);  // saturation
  struct Case {
    const char* what;
    std::vector<Chunk> chunks;
    Space space;
  };
  // The order these cases pin down is iCCP, then sRGB, then gAMA, then plain sRGB with the
  // perceptual intent. A chunk that does not count hands over to the next rule: the 2-byte sRGB in
  // the last case lets gAMA give calibrated RGB.
  const Case cases[] = {
      {"nothing", {}, {kLcsSrgb, kImages}},
      {"sRGB perceptual", {{"sRGB", {0}}}, {kLcsSrgb, kImages}},
      {"sRGB relative colorimetric", {{"sRGB", {1}}}, {kLcsSrgb, kGraphics}},
      {"sRGB saturation", {{"sRGB", {2}}}, {kLcsSrgb, kBusiness}},
      {"sRGB absolute colorimetric", {{"sRGB", {3}}}, {kLcsSrgb, kAbsolute}},
      {"sRGB outranks gAMA and cHRM", {{"gAMA", Big32s({100000})}, {"cHRM", chrm}, {"sRGB", {1}}}, {kLcsSrgb, kGraphics}},
      {"cICP has no counterpart: sRGB follows", {{"cICP", {1, 13, 0, 1}}, {"sRGB", {2}}}, {kLcsSrgb, kBusiness}},
      {"cICP alone", {{"cICP", {9, 16, 0, 1}}}, {kLcsSrgb, kImages}},
      {"iCCP before sRGB", {{"iCCP", Iccp(profile)}, {"sRGB", {0}}}, {kProfileEmbedded, kBusiness}},
      {"iCCP after sRGB", {{"sRGB", {0}}, {"iCCP", Iccp(profile)}}, {kProfileEmbedded, kBusiness}},
      {"gAMA of 0 is no gAMA", {{"gAMA", Big32s({0})}}, {kLcsSrgb, kImages}},
      {"an sRGB intent beyond 3 is no sRGB", {{"sRGB", {4}}}, {kLcsSrgb, kImages}},
      // Chunks of another length than their kind has do not count.
      {"empty gAMA, cHRM and sRGB", {{"gAMA", {}}, {"cHRM", {}}, {"sRGB", {}}}, {kLcsSrgb, kImages}},
      {"gAMA of 3 bytes, cHRM of 31", {{"gAMA", {0, 0xB1, 0x8F}}, {"cHRM", Bytes(31, 0x40)}}, {kLcsSrgb, kImages}},
      {"sRGB of 2 bytes before gAMA", {{"sRGB", {1, 0}}, {"gAMA", Big32s({45455})}}, {kLcsCalibratedRgb, kImages}},
  };
  const ScopedSettings settings(WithColourSpace(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes png = PictureWith(c.chunks);
    const TavikDecode memory = Decode(png);
    ASSERT_EQ(memory.result, 0);
    ExpectSpace(memory.info, c.space);
    const TavikDecode file = Decode(png, true);
    EXPECT_EQ(file.info, memory.info) << "file input";
  }
}

TEST(ColourSpace, GammaAndChromaticitiesGiveCalibratedRgb) {
  const ScopedSettings settings(WithColourSpace(1));
  {
    SCOPED_TRACE("gAMA alone: sRGB's primaries");
    const TavikDecode decode = Decode(PictureWith({{"gAMA", Big32s({45455})}}));
    ASSERT_EQ(decode.result, 0);
    ExpectSpace(decode.info, {kLcsCalibratedRgb, kImages});
    ExpectGammas(decode.info, 100000.0 / 45455);
    ExpectEndpoints(decode.info, Endpoints(0.3127, 0.3290, kSrgbPrimaries));
  }
  {
    SCOPED_TRACE("gAMA and cHRM");
    // cHRM holds white, red, green and blue as x, y pairs times 100000, so 34567 is a white x of
    // 0.34567. The chunk stands before gAMA here and after it in the next blocks.
    const Bytes chrm = Big32s({34567, 35850, 73470, 26530, 21000, 71000, 16000, 1000});
    const TavikDecode decode = Decode(PictureWith({{"cHRM", chrm}, {"gAMA", Big32s({100000})}}));
    ASSERT_EQ(decode.result, 0);
    ExpectSpace(decode.info, {kLcsCalibratedRgb, kImages});
    ExpectGammas(decode.info, 1.0);
    ExpectEndpoints(decode.info, Endpoints(0.34567, 0.35850, {{{0.7347, 0.2653}, {0.21, 0.71}, {0.16, 0.01}}}));
  }
  {
    SCOPED_TRACE("a cHRM outside 0 to 1 is none");
    // Red's x is 1.64. Only cHRM is dropped for it; gAMA still sets the gammas, and sRGB's
    // primaries fill the endpoints.
    const Bytes chrm = Big32s({31270, 32900, 164000, 33000, 30000, 60000, 15000, 6000});
    const TavikDecode decode = Decode(PictureWith({{"gAMA", Big32s({220000})}, {"cHRM", chrm}}));
    ASSERT_EQ(decode.result, 0);
    ExpectGammas(decode.info, 100000.0 / 220000);
    ExpectEndpoints(decode.info, Endpoints(0.3127, 0.3290, kSrgbPrimaries));
  }
  {
    SCOPED_TRACE("primaries on one line are none");
    // All three primaries have x equal to y, so they span no triangle and the equations for the
    // scales have no solution.
    const Bytes chrm = Big32s({31270, 32900, 10000, 10000, 20000, 20000, 30000, 30000});
    const TavikDecode decode = Decode(PictureWith({{"gAMA", Big32s({45455})}, {"cHRM", chrm}}));
    ASSERT_EQ(decode.result, 0);
    ExpectEndpoints(decode.info, Endpoints(0.3127, 0.3290, kSrgbPrimaries));
  }
}

// The data of the first chunk of `type` before the image data; empty when there is none.
Bytes ChunkData(const Bytes& png, const char* type) {
  // Starts behind the 8-byte signature. A chunk takes 12 bytes besides its data: length, type and
  // CRC. The length is not checked against the file's end, so the pictures must be well formed.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = std::uint32_t{png[at]} << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    // Tested before the wanted type, so the search ends at the image data, and asking for IDAT
    // itself gives nothing.
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) break;
    if (std::memcmp(&png[at + 4], type, 4) == 0) return Bytes(png.begin() + at + 8, png.begin() + at + 8 + length);
    at += 12 + length;
  }
  return {};
}

std::uint32_t Big32At(const Bytes& data, std::size_t at) {
  return std::uint32_t{data[at]} << 24 | data[at + 1] << 16 | data[at + 2] << 8 | data[at + 3];
}

// The test pictures with gAMA and cHRM (libpng's "linear" and "1.8" sets): their own numbers.
TEST(ColourSpace, TheTestPicturesGammasAndPrimariesAreTheirs) {
  const ScopedSettings settings(WithColourSpace(1));
  for (const std::string name : {"rgb-8-linear.png", "gray-16-1.8.png", "palette-4-1.8-tRNS.png"}) {
    SCOPED_TRACE(name);
    const Bytes png = ReadWholeFile(PicturesDir() + "/testpngs/" + name);
    const Bytes gama = ChunkData(png, "gAMA");
    const Bytes chrm = ChunkData(png, "cHRM");
    // Big32At does not check bounds, so the sizes are settled before the numbers are read.
    ASSERT_EQ(gama.size(), 4u);
    ASSERT_EQ(chrm.size(), 32u);
    const TavikDecode decode = Decode(png);
    ASSERT_EQ(decode.result, 0);
    ExpectSpace(decode.info, {kLcsCalibratedRgb, kImages});
    ExpectGammas(decode.info, 100000.0 / Big32At(gama, 0));
    // Value i of cHRM's eight: 0 and 1 are white's x and y, then come red's, green's and blue's
    // pairs.
    auto c = [&](std::size_t i) { return Big32At(chrm, 4 * i) / 100000.0; };
    ExpectEndpoints(decode.info, Endpoints(c(0), c(1), {{{c(2), c(3)}, {c(4), c(5)}, {c(6), c(7)}}}));
  }
}

// The profile lands behind the colour table, libpng's bytes exactly; pixels and table are the
// same as without the setting. A stream that holds more than the declared bytes gives the
// declared bytes, as libpng takes them.
TEST(ColourSpace, TheProfileIsEmbeddedWhole) {
  for (const std::uint8_t colourType : {kRgb, kGrey, kPalette, kRgba}) {
    for (const bool interlaced : {false, true}) {
      for (const bool longerStream : {false, true}) {
        SCOPED_TRACE(std::to_string(colourType) + (interlaced ? ", interlaced" : "") + (longerStream ? ", longer" : ""));
        // Bit 2 of a PNG colour type means colour: it is set in RGB, palette and RGBA, not in
        // grey. The profile's colour space must suit the picture, or the profile would be left
        // out.
        const Bytes profile = SmallIccProfile(colourType & 2 ? "RGB " : "GRAY", 0);
        Bytes inflated = profile;
        // The profile's header still declares the original size, so these 40 bytes must not reach
        // the output.
        if (longerStream) inflated.insert(inflated.end(), 40, 0x5A);
        const Bytes png = PictureWith({{"iCCP", Iccp(inflated)}}, colourType, 8, interlaced);
        ASSERT_EQ(LibpngProfile(png), profile) << "libpng takes another profile";
        TavikDecode plain;
        {
          const ScopedSettings settings(WithColourSpace(0));
          // One full decode from memory serves as the reference for all four calls below. That
          // holds for previews too, because their pixels are expected to equal the full picture's.
          plain = Decode(png);
        }
        const ScopedSettings settings(WithColourSpace(1));
        for (const bool fromFile : {false, true}) {
          for (const bool preview : {false, true}) {
            const TavikDecode decode = Decode(png, fromFile, preview);
            ASSERT_EQ(decode.result, 0);
            ExpectSpace(decode.info, {kProfileEmbedded, kImages});
            // The offset counts from the start of the header: 124 + 1024 = 1148, where the bytes
            // compared below begin.
            EXPECT_EQ(Little32(decode.info, 112), 124u + 1024u);
            EXPECT_EQ(Little32(decode.info, 116), profile.size());
            ASSERT_EQ(decode.info.size(), 124u + 1024u + profile.size());
            EXPECT_EQ(Bytes(decode.info.begin() + 1148, decode.info.end()), LibpngProfile(png));
            EXPECT_EQ(Bytes(decode.info.begin() + 124, decode.info.begin() + 1148),
                      Bytes(plain.info.begin() + 40, plain.info.end()));
            EXPECT_EQ(decode.bits, plain.bits);
            // Bytes 4 to 39 are the fields both header kinds share. The first four are the
            // header's own size, 124 against 40, and must differ.
            for (std::size_t at = 4; at < 40; ++at) EXPECT_EQ(decode.info[at], plain.info[at]) << "byte " << at;
          }
        }
      }
    }
  }
}

// Profiles that cannot be embedded are left out and the next rule applies; the call succeeds.
TEST(ColourSpace, UnusableProfilesAreLeftOut) {
  Bytes damagedStream = Iccp(SmallIccProfile());
  // The chunk is a 3-byte keyword, a null, the method byte and then the zlib stream from byte 5.
  // Behind the 2-byte zlib header comes a stored block, whose length is repeated inverted; byte 10
  // is in that copy, so the two no longer agree.
  damagedStream[10] ^= 0xFF;
  Bytes truncatedStream = Iccp(SmallIccProfile());
  // Takes off the 4-byte checksum that ends a zlib stream and the 2 bytes before it.
  truncatedStream.resize(truncatedStream.size() - 6);
  Bytes noSignature = SmallIccProfile();
  noSignature[36] = 'x';
  Bytes tagOutside = SmallIccProfile();
  // An ICC header is 128 bytes, followed by a 4-byte tag count and the first tag's signature and
  // offset, so that tag's size is at 140.
  PutBigEndian32(tagOutside, 140, 17);  // the tag runs one byte past the profile
  const Bytes tooLarge = SmallIccProfile("RGB ", 0, 8000001);
  struct Case {
    const char* what;
    Bytes iccp;
  };
  const Case cases[] = {
      {"a damaged zlib stream", damagedStream},
      {"a cut zlib stream", truncatedStream},
      {"fewer bytes than the header declares", Iccp(tooLarge)},
      {"no 'acsp' signature", Iccp(noSignature)},
      {"a grey profile on a colour picture", Iccp(SmallIccProfile("GRAY"))},
      {"a tag beyond the profile", Iccp(tagOutside)},
      {"compression method 1", [] {
         // Byte 4 is the compression method; PNG defines only 0.
         Bytes data = Iccp(SmallIccProfile());
         data[4] = 1;
         return data;
       }()},
      {"no keyword", [] {
         // Without its 3 letters the chunk starts with the null, a keyword of length 0, where PNG
         // asks for 1 to 79 characters.
         Bytes data = Iccp(SmallIccProfile());
         data.erase(data.begin(), data.begin() + 3);
         return data;
       }()},
  };
  const ScopedSettings settings(WithColourSpace(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The gAMA makes the fallback visible: calibrated RGB shows that the next rule was applied,
    // not merely the default sRGB.
    const Bytes png = PictureWith({{"iCCP", c.iccp}, {"gAMA", Big32s({45455})}});
    EXPECT_TRUE(LibpngProfile(png).empty()) << "libpng takes it";
    for (const bool fromFile : {false, true}) {
      const ResourceBaseline baseline;
      const TavikDecode decode = Decode(png, fromFile);
      ASSERT_EQ(decode.result, 0);
      ExpectSpace(decode.info, {kLcsCalibratedRgb, kImages});
      EXPECT_TRUE(baseline.Unchanged());
    }
  }
}

// A profile that declares more than 8,000,000 bytes is never inflated that far.
TEST(ColourSpace, AHugeDeclaredProfileIsNotInflated) {
  Bytes profile = SmallIccProfile("RGB ", 0, 0x7FFFFFFF);
  // The real data is 1048576 bytes, so the bound below also rules out a block for what the stream
  // actually holds.
  profile.resize(1 << 20, 0);  // a megabyte of zeros, compressed to a kilobyte
  const ScopedSettings settings(WithColourSpace(1));
  controls::ResetCounters();
  const TavikDecode decode = Decode(PictureWith({{"iCCP", Iccp(profile)}}));
  ASSERT_EQ(decode.result, 0);
  ExpectSpace(decode.info, {kLcsSrgb, kImages});
  EXPECT_LT(controls::LargestRequest(), std::uint64_t{1} << 20) << "a block for the declared size was asked for";
}

// Colour-space chunks after PLTE do not count (PNG puts them before it; libpng drops them).
TEST(ColourSpace, ChunksAfterThePaletteDoNotCount) {
  PngBuilder builder(MakeRawImage(5, 5, 8, kPalette, 2));
  // In a palette picture these land behind PLTE. If they counted, the header would show an
  // embedded profile, or for sRGB intent 1 kGraphics; the expected kImages rules out both.
  builder.InsertBeforeImageData("sRGB", {1}).InsertBeforeImageData("iCCP", Iccp(SmallIccProfile()));
  const Bytes png = builder.Build();
  ASSERT_TRUE(LibpngProfile(png).empty());
  const ScopedSettings settings(WithColourSpace(1));
  const TavikDecode decode = Decode(png);
  ASSERT_EQ(decode.result, 0);
  ExpectSpace(decode.info, {kLcsSrgb, kImages});
}

// Every failing allocation, lock, open, read or seek of a decode with a profile gives its code
// and leaves nothing; the profile's own block among them. (The streaming path alone: a failure
// inside the whole-stream path gives way to the streaming path, which then succeeds.)
TEST(ColourSpace, EveryFailureOnTheProfilesWayLeavesNothing) {
  const Bytes png = PictureWith({{"iCCP", Iccp(SmallIccProfile())}}, kRgba);
  const ScopedSettings settings(WithInflatePath(WithColourSpace(1, 2), InflatePath::kStreamingOnly));
  for (const bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "file" : "memory");
    DecodeRequest request;
    request.fromFile = fromFile;
    SweepDecode(png, request);
  }
}

}  // namespace
}  // namespace tavik::test
