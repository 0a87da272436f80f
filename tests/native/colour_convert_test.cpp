// The ColorConvert setting through GetPicture and GetPreview: the bitmap Tavik hands over
// against libpng's samples of the same picture (at their own depth, expanded by libpng: palette
// entries, grey ramps, tRNS as alpha) run through the references of tests/support/colour_reference.h
// (Little CMS's unoptimised floating-point transform, rounded to 8 bits; the library's optimised
// transform for table-based profiles; H.273 and the tone mapping of BT.2100 and BT.2390 in double
// precision), then put into the output form: at most 1 off on every sample and equal on at least
// 99 % of them (table-based profiles: equal), for every format, interlaced or not, with and
// without transparency, pictures and previews; every routine family, both inflate paths, memory
// and file, one thread and several give the same bytes; the display's profile as the target;
// the V5 header names what the pixels are; pictures the engine cannot convert keep the bytes of
// ColorConvert 0, and nothing is left.
#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "colour/transform.h"
#include "colour/transform_cache.h"
#include "core/blend.h"
#include "core/dib.h"
#include "plugin/settings.h"
#include "tests/support/colour_fixtures.h"
#include "tests/support/colour_pictures.h"
#include "tests/support/colour_reference.h"
#include "tests/support/decode_harness.h"
#include "tests/support/failure_sweep.h"
#include "tests/support/libpng_memory_reader.h"
#include "tests/support/libpng_oracle.h"
#include "tests/support/png_builder.h"

namespace tavik::test {
namespace {

namespace controls = platform::testing;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kBackground = 0x00336699;  // B 0x33, G 0x66, R 0x99: a mixed-up channel shows
constexpr std::uint32_t kWidth = 37, kHeight = 29;

// ---- libpng's samples --------------------------------------------------------------------------------
// Every pixel of a picture as libpng gives it with png_set_expand alone: palette pictures as
// R, G, B (and alpha from tRNS), grey below 8 bits scaled to 8, tRNS as an alpha channel, every
// sample at its own depth (16-bit samples whole).
struct Samples {
  int width = 0, height = 0;
  int channels = 0;  // colour samples: 1 grey, 3 R, G, B
  bool alpha = false;
  int bits = 8;
  std::vector<std::uint32_t> values;  // per pixel: the colour samples, then alpha (if any)
  int Stride() const { return channels + (alpha ? 1 : 0); }
};

struct LibpngRun {
  explicit LibpngRun(const Bytes& png) : reader(png) {}
  LibpngMemoryReader reader;
  Samples samples;
  std::vector<png_byte> bytes;
  std::vector<png_bytep> rows;
};

void JumpOnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void IgnoreWarning(png_structp, png_const_charp) {}

bool ReadSamples(LibpngRun* run) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, JumpOnError, IgnoreWarning);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  run->reader.Attach(png);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  Samples& s = run->samples;
  s.width = static_cast<int>(png_get_image_width(png, info));
  s.height = static_cast<int>(png_get_image_height(png, info));
  const int channels = png_get_channels(png, info);
  s.bits = png_get_bit_depth(png, info);
  s.alpha = channels == 2 || channels == 4;
  s.channels = channels >= 3 ? 3 : 1;
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  run->bytes.resize(rowBytes * static_cast<std::size_t>(s.height));
  for (int y = 0; y < s.height; ++y) run->rows.push_back(run->bytes.data() + rowBytes * static_cast<std::size_t>(y));
  png_read_image(png, run->rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  const int sampleBytes = s.bits / 8;
  for (std::size_t i = 0; i < run->bytes.size(); i += static_cast<std::size_t>(sampleBytes)) {
    s.values.push_back(sampleBytes == 1 ? run->bytes[i] : std::uint32_t{run->bytes[i]} << 8 | run->bytes[i + 1]);
  }
  return true;
}

Samples SamplesOf(const Bytes& png) {
  LibpngRun run(png);
  EXPECT_TRUE(ReadSamples(&run));
  return run.samples;
}

// The pixels a reduced preview keeps: every 2^level-th column and row from (0, 0).
Samples Reduced(const Samples& all, int level) {
  if (level == 0) return all;
  Samples out = all;
  const int step = 1 << level;
  out.width = (all.width + step - 1) / step;
  out.height = (all.height + step - 1) / step;
  out.values.clear();
  for (int y = 0; y < all.height; y += step) {
    for (int x = 0; x < all.width; x += step) {
      const auto at = static_cast<std::size_t>((y * all.width + x) * all.Stride());
      out.values.insert(out.values.end(), all.values.begin() + static_cast<std::ptrdiff_t>(at),
                        all.values.begin() + static_cast<std::ptrdiff_t>(at) + all.Stride());
    }
  }
  return out;
}

// ---- The references ---------------------------------------------------------------------------------
// The colour space a fixture's chunks put a picture in, and the reference of its conversion.
struct Space {
  std::string name;
  enum Kind { kProfile, kTableProfile, kGamma, kCodePoints, kSrgb } kind = kSrgb;
  ProfileBytes profile;                  // kProfile, kTableProfile: the iCCP profile
  std::uint32_t gamma = 0;               // kGamma
  bool chromaticities = false;           // kGamma: with cHRM
  colour::Chromaticities chroma = colour::kSrgbChromaticities;
  std::uint8_t primaries = 0, transfer = 0;  // kCodePoints
  bool fullRange = true;
  std::uint32_t lightLevelNits = 0, masteringNits = 0;  // cLLI's MaxCLL, mDCV's largest luminance
  bool grey = false;  // for grey pictures (a GRAY profile, grey cICP)

  double PeakNits() const {
    return lightLevelNits != 0 ? lightLevelNits : masteringNits != 0 ? masteringNits : 1000;
  }
};

cmsHPROFILE OpenTarget(const ProfileBytes* display) {
  return display != nullptr ? cmsOpenProfileFromMem(display->data(), static_cast<cmsUInt32Number>(display->size()))
                            : cmsCreate_sRGBProfile();
}

cmsHPROFILE GammaProfile(const Space& space, bool grey) {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 100000.0 / space.gamma);
  if (!grey) return RgbOfChromaticities(space.chroma, curve);
  const cmsCIExyY white{space.chroma[0] / 1e5, space.chroma[1] / 1e5, 1};
  cmsHPROFILE profile = cmsCreateGrayProfile(&white, curve);
  cmsFreeToneCurve(curve);
  return profile;
}

// sRGB, or for grey samples a GRAY profile of sRGB's curve.
cmsHPROFILE SrgbProfile(bool grey) {
  if (!grey) return cmsCreate_sRGBProfile();
  const cmsFloat64Number parameters[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, parameters);
  const cmsCIExyY d65{0.3127, 0.3290, 1};
  cmsHPROFILE profile = cmsCreateGrayProfile(&d65, curve);
  cmsFreeToneCurve(curve);
  return profile;
}

// Every pixel's converted R, G, B at 8 bits, from its colour samples (`channels` of `bits`
// bits each, the pixels `stride` values apart), into sRGB or the display's profile.
Bytes ReferenceColours(const Space& space, const Samples& samples, const ProfileBytes* display) {
  const std::size_t pixels = samples.values.size() / static_cast<std::size_t>(samples.Stride());
  const double largest = samples.bits == 8 ? 255 : 65535;
  std::vector<double> normalised;
  std::vector<double> rgbLight;  // cICP: the linear light of R, G, B (grey repeated)
  const bool hdr = space.transfer == 16 || space.transfer == 18;
  for (std::size_t k = 0; k < pixels; ++k) {
    const std::uint32_t* pixel = samples.values.data() + k * static_cast<std::size_t>(samples.Stride());
    for (int c = 0; c < samples.channels; ++c) normalised.push_back(pixel[c] / largest);
    for (int c = 0; c < 3 && space.kind == Space::kCodePoints; ++c) {
      const double signal = Signal(pixel[std::min(c, samples.channels - 1)], samples.bits, space.fullRange);
      rgbLight.push_back(!hdr ? SdrLinear(space.transfer, signal)
                              : space.transfer == 18 ? HlgToScene(signal) : PqToNits(signal));
    }
  }
  Bytes out;
  if (space.kind == Space::kCodePoints) {
    if (hdr) ToneMapLight(rgbLight, space.transfer == 18, space.PeakNits());
    colour::Chromaticities primaries{};
    EXPECT_TRUE(colour::CodePointChromaticities(space.primaries, primaries));
    for (const double v : SrgbEncoded(LinearToLinearSrgb(primaries, rgbLight))) out.push_back(To8(v));
    return out;
  }
  const Profile to(OpenTarget(display));
  const Profile from(space.kind == Space::kGamma ? GammaProfile(space, samples.channels == 1)
                     : space.kind == Space::kSrgb ? SrgbProfile(samples.channels == 1)
                                                  : cmsOpenProfileFromMem(space.profile.data(),
                                                                          static_cast<cmsUInt32Number>(space.profile.size())));
  if (space.kind == Space::kTableProfile) {
    // The library's own optimised transform of the samples as the engine hands them over.
    const bool wide = samples.bits == 16;
    const cmsUInt32Number format = samples.channels == 1 ? (wide ? TYPE_GRAY_16 : TYPE_GRAY_8)
                                                         : (wide ? TYPE_RGB_16 : TYPE_RGB_8);
    cmsHTRANSFORM library = cmsCreateTransform(from.handle, format, to.handle, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    EXPECT_NE(library, nullptr);
    std::vector<std::uint16_t> wideIn;
    Bytes narrowIn;
    for (std::size_t k = 0; k < pixels; ++k) {
      for (int c = 0; c < samples.channels; ++c) {
        const std::uint32_t v = samples.values[k * static_cast<std::size_t>(samples.Stride()) + static_cast<std::size_t>(c)];
        wideIn.push_back(static_cast<std::uint16_t>(v));
        narrowIn.push_back(static_cast<std::uint8_t>(v));
      }
    }
    out.resize(pixels * 3);
    if (library != nullptr) {
      cmsDoTransform(library, wide ? static_cast<const void*>(wideIn.data()) : narrowIn.data(), out.data(),
                     static_cast<cmsUInt32Number>(pixels));
    }
    cmsDeleteTransform(library);
    return out;
  }
  for (const double v : FloatTransform(from.handle, to.handle, normalised, samples.channels)) out.push_back(To8(v));
  return out;
}

// ---- The bitmap expected ------------------------------------------------------------------------------
struct Expected {
  int bitCount = 24;
  Bytes pixels;       // bottom row first, each row `width * bitCount / 8` bytes (no padding)
  bool table = false;  // an indexed bitmap: `pixels` unused, the indices are ColorConvert 0's
  Bytes colourTable;  // table: 1024 bytes
};

std::uint8_t Over(std::uint32_t colour8, std::uint32_t alpha, std::uint32_t background8, int bits) {
  const std::uint32_t widen = bits == 8 ? 1 : 257, largest = bits == 8 ? 255 : 65535;
  return static_cast<std::uint8_t>(Composite(colour8 * widen, alpha, background8 * widen, largest) >> (bits - 8));
}

// The 24- or 32-bit bitmap of the converted colours and the samples' alpha in the form the
// Transparency value gives.
Expected DirectBitmap(const Samples& samples, const Bytes& rgb, std::uint32_t transparency) {
  Expected expected;
  const bool withAlpha = transparency == 2 && samples.alpha;
  const bool over = transparency == 1 && samples.alpha;
  expected.bitCount = withAlpha ? 32 : 24;
  const std::array<std::uint32_t, 3> background{kBackground >> 16 & 0xFF, kBackground >> 8 & 0xFF, kBackground & 0xFF};
  const std::uint32_t opaque = samples.bits == 8 ? 255 : 65535;
  for (int y = samples.height - 1; y >= 0; --y) {
    for (int x = 0; x < samples.width; ++x) {
      const auto k = static_cast<std::size_t>(y * samples.width + x);
      const std::uint32_t alpha = samples.alpha ? samples.values[(k + 1) * static_cast<std::size_t>(samples.Stride()) - 1] : opaque;
      for (int lane = 0; lane < 3; ++lane) {
        const std::uint8_t c = rgb[3 * k + static_cast<std::size_t>(2 - lane)];
        expected.pixels.push_back(over ? Over(c, alpha, background[static_cast<std::size_t>(lane)], samples.bits) : c);
      }
      if (withAlpha) expected.pixels.push_back(static_cast<std::uint8_t>(alpha >> (samples.bits - 8)));
    }
  }
  return expected;
}

// Whether a picture keeps an indexed bitmap whose colour table is converted (ColoursInTable,
// and not 32 bits).
bool KeepsIndices(std::uint8_t colourType, std::uint8_t depth, bool transparent, std::uint32_t transparency) {
  const OutputForm form = FormFor(MakePixelFormat(colourType, depth), TransparencyOf(transparency), transparent);
  return ColoursInTable(MakePixelFormat(colourType, depth), form) && form != OutputForm::kBgra;
}

// libpng's colour table of the picture (PLTE, or the grey ramp) converted, then, over the
// background, composited with the entries' tRNS alpha.
Bytes ConvertedTable(const Bytes& png, const Space& space, const ProfileBytes* display, std::uint32_t transparency) {
  DibPicture plain;
  EXPECT_TRUE(DecodeWithLibpng(png, &plain));
  Samples entries;
  entries.width = 256;
  entries.height = 1;
  const bool grey = space.grey;
  entries.channels = grey ? 1 : 3;
  for (int i = 0; i < 256; ++i) {
    if (grey) {
      entries.values.push_back(plain.colourTable[4 * static_cast<std::size_t>(i) + 1]);
    } else {
      for (int c = 2; c >= 0; --c) entries.values.push_back(plain.colourTable[4 * static_cast<std::size_t>(i) + static_cast<std::size_t>(c)]);
    }
  }
  const Bytes rgb = ReferenceColours(space, entries, display);
  Bytes table(1024, 0);
  for (std::size_t i = 0; i < 256; ++i) {
    for (int lane = 0; lane < 3; ++lane) table[4 * i + static_cast<std::size_t>(lane)] = rgb[3 * i + static_cast<std::size_t>(2 - lane)];
  }
  if (transparency == 1) {
    // The entries' alpha: libpng's tRNS entries, or the transparent grey value's entry.
    const std::array<std::uint32_t, 3> background{kBackground >> 16 & 0xFF, kBackground >> 8 & 0xFF, kBackground & 0xFF};
    LibpngRun run(png);
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, JumpOnError, IgnoreWarning);
    png_infop info = png_create_info_struct(p);
    std::array<std::uint8_t, 256> alpha{};
    alpha.fill(255);
    if (!setjmp(png_jmpbuf(p))) {
      run.reader.Attach(p);
      png_read_info(p, info);
      png_bytep trans = nullptr;
      int count = 0;
      png_color_16p value = nullptr;
      if (png_get_tRNS(p, info, &trans, &count, &value) != 0) {
        if (trans != nullptr && png_get_color_type(p, info) == PNG_COLOR_TYPE_PALETTE) {
          for (int i = 0; i < count && i < 256; ++i) alpha[static_cast<std::size_t>(i)] = trans[i];
        } else if (value != nullptr && value->gray < 256 >> (8 - png_get_bit_depth(p, info))) {
          alpha[value->gray] = 0;
        }
      }
    }
    png_destroy_read_struct(&p, &info, nullptr);
    for (std::size_t i = 0; i < 256; ++i) {
      for (std::size_t lane = 0; lane < 3; ++lane) table[4 * i + lane] = Over(table[4 * i + lane], alpha[i], background[lane], 8);
    }
  }
  return table;
}

// ---- Comparing ----------------------------------------------------------------------------------------
struct Agreement {
  int largestDifference = 0;
  std::size_t samples = 0, equal = 0;
  void Add(int a, int b) {
    const int difference = std::abs(a - b);
    largestDifference = std::max(largestDifference, difference);
    equal += difference == 0;
    ++samples;
  }
  double EqualShare() const { return samples == 0 ? 1 : double(equal) / double(samples); }
};

std::int32_t ReadInt32(const Bytes& block, std::size_t at) {
  std::int32_t v;
  std::memcpy(&v, block.data() + at, 4);
  return v;
}

// The decode's colours against the expected ones: the bit count, and every pixel (or the colour
// table, with the indices of `plain`, the ColorConvert 0 decode) at most 1 off (`exact`: equal).
// The share of equal samples is the caller's to judge, over a fixture's pictures: a picture's
// flat run of one code whose reference lies on a rounding boundary (HLG's narrow-range grey
// code 21 comes out 0.4991 of an 8-bit step) outweighs a small picture's other samples.
::testing::AssertionResult Agrees(const TavikDecode& decode, const Expected& expected, const TavikDecode& plain,
                                  bool exact, Agreement& agreement) {
  if (decode.result != SPI_OK) return ::testing::AssertionFailure() << "code " << decode.result;
  const int bitCount = decode.info[14] | decode.info[15] << 8;
  if (bitCount != expected.bitCount) return ::testing::AssertionFailure() << "bit count " << bitCount << ", not " << expected.bitCount;
  const std::size_t headerBytes = static_cast<std::size_t>(ReadInt32(decode.info, 0));
  if (expected.table) {
    if (decode.bits != plain.bits) return ::testing::AssertionFailure() << "the indices are not ColorConvert 0's";
    for (std::size_t i = 0; i < 1024; ++i) {
      if (i % 4 != 3) agreement.Add(decode.info[headerBytes + i], expected.colourTable[i]);
    }
  } else {
    const int width = ReadInt32(decode.info, 4), height = ReadInt32(decode.info, 8);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(bitCount / 8);
    const std::size_t stride = (rowBytes + 3) / 4 * 4;
    if (expected.pixels.size() != rowBytes * static_cast<std::size_t>(height)) {
      return ::testing::AssertionFailure() << "size " << width << " x " << height;
    }
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
      for (std::size_t i = 0; i < rowBytes; ++i) agreement.Add(decode.bits[y * stride + i], expected.pixels[y * rowBytes + i]);
    }
  }
  if (agreement.largestDifference > (exact ? 0 : 1)) {
    return ::testing::AssertionFailure() << "a sample " << agreement.largestDifference << " off";
  }
  return ::testing::AssertionSuccess();
}

// ---- Pictures -------------------------------------------------------------------------------------------
// The chunks that put a picture in the fixture's space.
ColourChunks ChunksOf(const Space& space) {
  ColourChunks chunks;
  switch (space.kind) {
    case Space::kProfile:
    case Space::kTableProfile: chunks.profile = space.profile; break;
    case Space::kGamma:
      chunks = GammaChunks(space.gamma, space.chromaticities ? std::optional(space.chroma) : std::nullopt);
      break;
    case Space::kCodePoints:
      chunks = CodePointChunks(space.primaries, space.transfer, space.fullRange, space.lightLevelNits, space.masteringNits);
      break;
    case Space::kSrgb: break;
  }
  return chunks;
}

Bytes PictureIn(const Space& space, std::uint8_t colourType, std::uint8_t depth, bool interlaced, bool transparent) {
  return ColourPicture(ChunksOf(space), MakeRawImage(kWidth, kHeight, depth, colourType, 1), interlaced, transparent);
}

// The formats a space applies to: its own kind of samples (grey or colour), every depth.
std::vector<PngFormat> FormatsFor(const Space& space) {
  std::vector<PngFormat> formats;
  for (const PngFormat format : kPngFormats) {
    const bool grey = format.colourType == kGrey || format.colourType == kGreyAlpha;
    if (grey == space.grey) formats.push_back(format);
  }
  return formats;
}

bool TakesTrns(PngFormat format) { return format.colourType != kGreyAlpha && format.colourType != kRgba; }

std::string Describe(const Space& space, PngFormat format, bool interlaced, bool transparent, std::uint32_t transparency) {
  return space.name + ", colour type " + std::to_string(format.colourType) + " depth " + std::to_string(format.bitDepth) +
         (interlaced ? ", interlaced" : "") + (transparent ? ", tRNS" : "") + ", Transparency " + std::to_string(transparency);
}

PluginSettings ConvertSettings(std::uint32_t colorConvert, std::uint32_t transparency, std::uint32_t useMmx = 0,
                               InflatePath path = InflatePath::kWholeStreamFirst) {
  PluginSettings settings = kDefaultSettings;
  settings.ColorConvert = colorConvert;
  settings.Transparency = transparency;
  settings.Background = kBackground;
  settings.UseMmx = useMmx;
  settings.InflatePath = static_cast<std::uint32_t>(path);
  settings.PreviewFlag = 1;
  return settings;
}

// The samples of a fixture's pictures: all of them, and the lowest share of one picture.
struct FixtureAgreement {
  Agreement total;
  double lowestShare = 1;
  std::string lowest;
};

// The decode of `png` with ColorConvert `mode` against the reference, as a picture and as the
// preview (of interlaced pictures a quarter of the size).
void ExpectConverted(const Space& space, const Bytes& png, std::uint32_t mode, std::uint32_t transparency, bool keepsIndices,
                     const ProfileBytes* display, const std::string& what, FixtureAgreement& fixture) {
  const bool exact = space.kind == Space::kTableProfile;
  for (const std::uint32_t previewFlag : {1u, 3u}) {
    PluginSettings settings = ConvertSettings(mode, transparency);
    settings.PreviewFlag = previewFlag;
    const ScopedSettings scoped(settings);
    DecodeRequest request;
    request.preview = previewFlag != 1;
    const TavikDecode decode = DecodeWithTavik(png, request);
    PluginSettings plainSettings = settings;
    plainSettings.ColorConvert = 0;
    const ScopedSettings plainScoped(plainSettings);
    const TavikDecode plain = DecodeWithTavik(png, request);
    Expected expected;
    if (keepsIndices) {
      expected.table = true;
      expected.bitCount = plain.info[14];
      expected.colourTable = ConvertedTable(png, space, display, transparency);
    } else {
      const Samples samples = Reduced(SamplesOf(png), request.preview && (png[28] != 0) ? 2 : 0);
      expected = DirectBitmap(samples, ReferenceColours(space, samples, display), transparency);
    }
    Agreement agreement;
    EXPECT_TRUE(Agrees(decode, expected, plain, exact, agreement)) << what << (request.preview ? ", preview" : "");
    Agreement& total = fixture.total;
    total.largestDifference = std::max(total.largestDifference, agreement.largestDifference);
    total.samples += agreement.samples;
    total.equal += agreement.equal;
    if (!request.preview && agreement.EqualShare() < fixture.lowestShare) {
      fixture.lowestShare = agreement.EqualShare();
      fixture.lowest = what;
    }
  }
}

// Every format of the space, plain and interlaced, without and with tRNS, in every
// Transparency value.
void ExpectSpaceConverted(const Space& space, std::uint32_t mode = 1, const ProfileBytes* display = nullptr) {
  FixtureAgreement fixture;
  for (const PngFormat format : FormatsFor(space)) {
    for (const bool interlaced : {false, true}) {
      for (const bool transparent : {false, true}) {
        if (transparent && !TakesTrns(format)) continue;
        const Bytes png = PictureIn(space, format.colourType, format.bitDepth, interlaced, transparent);
        for (const std::uint32_t transparency : {0u, 1u, 2u}) {
          const bool hasTransparency = transparent || !TakesTrns(format);
          ExpectConverted(space, png, mode, transparency,
                          KeepsIndices(format.colourType, format.bitDepth, hasTransparency, transparency), display,
                          Describe(space, format, interlaced, transparent, transparency), fixture);
        }
      }
    }
  }
  const Agreement& total = fixture.total;
  std::printf("  %-44s largest difference %d, %.3f %% equal (%zu samples); lowest picture %.2f %% (%s)\n",
              space.name.c_str(), total.largestDifference, 100 * total.EqualShare(), total.samples,
              100 * fixture.lowestShare, fixture.lowest.c_str());
  EXPECT_GE(total.EqualShare(), space.kind == Space::kTableProfile ? 1.0 : 0.99) << space.name;
}

// ---- The fixtures ---------------------------------------------------------------------------------------
const colour::Chromaticities kP3Chromaticities{31270, 32900, 68000, 32000, 26500, 69000, 15000, 6000};
const colour::Chromaticities kRommChromaticities{34570, 35850, 73470, 26530, 15960, 84040, 3660, 100};

Space ProfileSpace(const std::string& name, ProfileBytes profile, bool grey = false) {
  Space space;
  space.name = name;
  space.kind = Space::kProfile;
  space.profile = std::move(profile);
  space.grey = grey;
  return space;
}

Space GammaSpace(const std::string& name, std::uint32_t gamma, const colour::Chromaticities* chroma, bool grey = false) {
  Space space;
  space.name = name;
  space.kind = Space::kGamma;
  space.gamma = gamma;
  space.chromaticities = chroma != nullptr;
  if (chroma != nullptr) space.chroma = *chroma;
  space.grey = grey;
  return space;
}

Space CodePointSpace(const std::string& name, std::uint8_t primaries, std::uint8_t transfer, bool fullRange, bool grey = false) {
  Space space;
  space.name = name;
  space.kind = Space::kCodePoints;
  space.primaries = primaries;
  space.transfer = transfer;
  space.fullRange = fullRange;
  space.grey = grey;
  return space;
}

class ColourConvert : public ::testing::Test {
 protected:
  void SetUp() override { EnsureModuleStarted(); }
  void TearDown() override {
    controls::SetDisplayProfilePath("");
    colour::EmptyTransformCache();
  }
};

TEST_F(ColourConvert, MatrixShaperProfilesAgreeWithTheLibrarysFloatTransform) {
  for (const NamedProfile& fixture : MatrixShaperFixtures()) {
    ExpectSpaceConverted(ProfileSpace(fixture.name, fixture.bytes, fixture.grey));
  }
}

TEST_F(ColourConvert, TableBasedProfilesAreTheLibrarysOptimisedTransform) {
  Space space = ProfileSpace("table-based, 17 points", TableBasedProfile(17));
  space.kind = Space::kTableProfile;
  ExpectSpaceConverted(space);
}

TEST_F(ColourConvert, GammaAndChromaticitiesAgreeWithTheLibrarysFloatTransform) {
  ExpectSpaceConverted(GammaSpace("gAMA 45455, Display P3 cHRM", 45455, &kP3Chromaticities));
  ExpectSpaceConverted(GammaSpace("gAMA 55556 (1.8), no cHRM", 55556, nullptr));
  ExpectSpaceConverted(GammaSpace("gAMA 55556 (1.8), ROMM cHRM", 55556, &kRommChromaticities));
  ExpectSpaceConverted(GammaSpace("gAMA 100000 (linear) grey", 100000, nullptr, true));
}

TEST_F(ColourConvert, CodePointSdrFollowsH273) {
  ExpectSpaceConverted(CodePointSpace("cICP 12/13 (Display P3)", 12, 13, true));
  ExpectSpaceConverted(CodePointSpace("cICP 9/1 narrow (BT.2020)", 9, 1, false));
  ExpectSpaceConverted(CodePointSpace("cICP 1/8 grey (linear)", 1, 8, true, true));
}

TEST_F(ColourConvert, HighDynamicRangeIsToneMappedByBt2390) {
  ExpectSpaceConverted(CodePointSpace("cICP 9/16 PQ", 9, 16, true));
  Space maxCll = CodePointSpace("cICP 9/16 PQ, cLLI 4000", 9, 16, true);
  maxCll.lightLevelNits = 4000;
  ExpectSpaceConverted(maxCll);
  Space mastering = CodePointSpace("cICP 9/16 PQ, mDCV 600", 9, 16, true);
  mastering.masteringNits = 600;
  ExpectSpaceConverted(mastering);
  ExpectSpaceConverted(CodePointSpace("cICP 9/18 HLG", 9, 18, true));
  ExpectSpaceConverted(CodePointSpace("cICP 9/18 HLG narrow grey", 9, 18, false, true));
}

// ---- The display's profile ------------------------------------------------------------------------------
class DisplayTarget : public ColourConvert {
 protected:
  // The display's profile, as the native backend reports it: a file of these bytes.
  void SetDisplayProfile(const Bytes& bytes) {
    path_ = ::testing::TempDir() + "tavik-display-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".icc";
    FILE* file = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    controls::SetDisplayProfilePath(path_);
  }
  void TearDown() override {
    ColourConvert::TearDown();
    if (!path_.empty()) std::remove(path_.c_str());
  }
  std::string path_;
};

TEST_F(DisplayTarget, PicturesConvertIntoTheDisplaysProfile) {
  const ProfileBytes display = AdobeRgbLikeProfile();
  SetDisplayProfile(display);
  Space srgb;
  srgb.name = "no colour chunks (sRGB) to the display";
  ExpectSpaceConverted(srgb, 2, &display);
  srgb.name = "no colour chunks (sRGB), grey, to the display";
  srgb.grey = true;
  ExpectSpaceConverted(srgb, 2, &display);
  ExpectSpaceConverted(ProfileSpace("Display P3 to the display", DisplayP3Profile()), 2, &display);
}

// No display profile, or one that is no RGB display profile: the pictures go to sRGB.
TEST_F(DisplayTarget, WithoutAUsableDisplayProfileSrgbStandsIn) {
  const Bytes png = PictureIn(ProfileSpace("P3", DisplayP3Profile()), kRgb, 8, false, false);
  const auto decode = [&](std::uint32_t mode) {
    const ScopedSettings settings(ConvertSettings(mode, 0));
    return DecodeWithTavik(png, DecodeRequest{});
  };
  const TavikDecode toSrgb = decode(1);
  ASSERT_EQ(toSrgb.result, SPI_OK);
  EXPECT_EQ(decode(2).bits, toSrgb.bits) << "no display profile";
  Bytes damaged = AdobeRgbLikeProfile();
  damaged.resize(damaged.size() / 2);
  for (const Bytes& unusable : {CmykProfile(), LabProfile(), GreyGamma18Profile(), damaged, Bytes(500, 0x5A)}) {
    SetDisplayProfile(unusable);
    colour::EmptyTransformCache();
    const ResourceBaseline baseline;
    EXPECT_EQ(decode(2).bits, toSrgb.bits);
    colour::EmptyTransformCache();
    EXPECT_TRUE(baseline.Unchanged());
  }
}

// ---- The V5 header -----------------------------------------------------------------------------------------
TEST_F(DisplayTarget, TheHeaderNamesWhatThePixelsAre) {
  const ProfileBytes p3 = DisplayP3Profile(), display = AdobeRgbLikeProfile();
  const Bytes png = PictureIn(ProfileSpace("P3", p3), kRgb, 8, false, false);
  const auto header = [&](std::uint32_t mode) {
    PluginSettings settings = ConvertSettings(mode, 0);
    settings.ColorSpace = 1;
    const ScopedSettings scoped(settings);
    return DecodeWithTavik(png, DecodeRequest{});
  };
  const auto csType = [](const TavikDecode& d) { return static_cast<std::uint32_t>(ReadInt32(d.info, 56)); };
  const auto profileOf = [](const TavikDecode& d) {
    const auto at = static_cast<std::size_t>(ReadInt32(d.info, 112)), size = static_cast<std::size_t>(ReadInt32(d.info, 116));
    return Bytes(d.info.begin() + static_cast<std::ptrdiff_t>(at), d.info.begin() + static_cast<std::ptrdiff_t>(at + size));
  };
  const TavikDecode own = header(0);
  ASSERT_EQ(own.result, SPI_OK);
  EXPECT_EQ(csType(own), kProfileEmbedded);
  EXPECT_EQ(profileOf(own), p3);

  const TavikDecode srgb = header(1);
  ASSERT_EQ(srgb.result, SPI_OK);
  EXPECT_EQ(csType(srgb), kLcsSrgb);
  EXPECT_EQ(ReadInt32(srgb.info, 116), 0) << "no profile embedded";
  EXPECT_EQ(srgb.info.size(), std::size_t{124 + 1024});

  SetDisplayProfile(display);
  const TavikDecode shown = header(2);
  ASSERT_EQ(shown.result, SPI_OK);
  EXPECT_EQ(csType(shown), kProfileEmbedded);
  EXPECT_EQ(profileOf(shown), display);

  // A profile that cannot be used gives way to the next rule, here sRGB: converted to sRGB the
  // pixels and the header are those of ColorConvert 0.
  Bytes cut = p3;
  cut.resize(200);
  const Bytes damaged = PictureIn(ProfileSpace("cut", cut), kRgb, 8, false, false);
  PluginSettings settings = ConvertSettings(0, 0);
  settings.ColorSpace = 1;
  const ScopedSettings plainSettings(settings);
  const TavikDecode plain = DecodeWithTavik(damaged, DecodeRequest{});
  settings.ColorConvert = 1;
  const ScopedSettings convertSettings(settings);
  const TavikDecode converted = DecodeWithTavik(damaged, DecodeRequest{});
  EXPECT_EQ(converted.info, plain.info);
  EXPECT_EQ(converted.bits, plain.bits);
}

// ---- Every path gives the same bytes --------------------------------------------------------------------------
// The bitmap's rows (the pixel block of each driver has its own slack behind them).
Bytes Rows(const TavikDecode& decode) {
  if (decode.result != SPI_OK) return {};
  const auto width = static_cast<std::uint32_t>(ReadInt32(decode.info, 4)), height = static_cast<std::uint32_t>(ReadInt32(decode.info, 8));
  const std::size_t bytes = DibStride(width, decode.info[14]) * height;
  return Bytes(decode.bits.begin(), decode.bits.begin() + static_cast<std::ptrdiff_t>(std::min(bytes, decode.bits.size())));
}

TEST_F(ColourConvert, EveryRoutineFamilyPathInputAndThreadCountGivesTheSameBytes) {
  const std::vector<Space> spaces = {ProfileSpace("Display P3", DisplayP3Profile()),
                                     ProfileSpace("grey gamma 1.8", GreyGamma18Profile(), true),
                                     [] {
                                       Space s = ProfileSpace("table-based", TableBasedProfile(9));
                                       s.kind = Space::kTableProfile;
                                       return s;
                                     }(),
                                     CodePointSpace("PQ", 9, 16, true)};
  for (const Space& space : spaces) {
    for (const PngFormat format : FormatsFor(space)) {
      for (const bool interlaced : {false, true}) {
        const Bytes png = PictureIn(space, format.colourType, format.bitDepth, interlaced, TakesTrns(format));
        for (const std::uint32_t transparency : {0u, 1u, 2u}) {
          const std::string what = Describe(space, format, interlaced, TakesTrns(format), transparency);
          const ScopedSettings first(ConvertSettings(1, transparency));
          const TavikDecode reference = DecodeWithTavik(png, DecodeRequest{});
          ASSERT_EQ(reference.result, SPI_OK) << what;
          for (const InflatePath path : kBothInflatePaths) {
            for (std::uint32_t useMmx = 0; useMmx < 4; ++useMmx) {
              for (const std::uint32_t threads : {1u, 0x103u}) {
                PluginSettings settings = ConvertSettings(1, transparency, useMmx, path);
                settings.Threads = threads;
                const ScopedSettings scoped(settings);
                for (const bool fromFile : {false, true}) {
                  for (const bool preview : {false, true}) {
                    DecodeRequest request;
                    request.fromFile = fromFile;
                    request.preview = preview;
                    const TavikDecode decode = DecodeWithTavik(png, request);
                    EXPECT_EQ(decode.result, SPI_OK);
                    EXPECT_TRUE(decode.info == reference.info && Rows(decode) == Rows(reference) &&
                                decode.progress == reference.progress)
                        << what << ", UseMmx " << useMmx << ", " << NameOf(path) << ", Threads " << threads
                        << (fromFile ? ", file" : ", memory") << (preview ? ", preview" : "");
                  }
                }
              }
            }
          }
        }
      }
    }
  }
}

TEST_F(ColourConvert, ColorConvertThreeIsTakenAsZero) {
  const Bytes png = PictureIn(ProfileSpace("P3", DisplayP3Profile()), kRgba, 16, true, false);
  const ScopedSettings plain(ConvertSettings(0, 2));
  const TavikDecode expected = DecodeWithTavik(png, DecodeRequest{});
  const ScopedSettings three(ConvertSettings(3, 2));
  const TavikDecode decode = DecodeWithTavik(png, DecodeRequest{});
  EXPECT_EQ(decode.info, expected.info);
  EXPECT_EQ(decode.bits, expected.bits);
}

// ---- Bad input ----------------------------------------------------------------------------------------------
// A picture whose colour space the engine cannot use keeps the bytes of ColorConvert 0 (here the
// next rule is sRGB, the target): the call succeeds and nothing is left.
TEST_F(ColourConvert, UnusableColourSpacesKeepTheBytesOfColorConvertZero) {
  const ProfileBytes p3 = DisplayP3Profile();
  ProfileBytes cut = p3;
  cut.resize(p3.size() - 100);  // its header declares more than it holds
  ProfileBytes noisyTags = p3;
  for (std::size_t i = 132; i < noisyTags.size(); i += 7) noisyTags[i] = static_cast<std::uint8_t>(noisyTags[i] * 31 + 5);
  ProfileBytes oversized = p3;
  PutBigEndian32(oversized, 0, 9000000);  // past the largest profile an iCCP chunk may give
  struct Case {
    std::string name;
    Space space;
    bool grey;
  };
  Space outOfRange = CodePointSpace("cICP 99/16", 1, 16, true);
  outOfRange.primaries = 99;
  Space unknownTransfer = CodePointSpace("cICP 1/99", 1, 99, true);
  Space badRange = CodePointSpace("cICP range 2", 1, 13, true);
  const std::vector<Case> cases = {
      {"a cut profile", ProfileSpace("cut", cut), false},
      {"noise in the tags", ProfileSpace("noisy", noisyTags), false},
      {"an oversized profile", ProfileSpace("oversized", oversized), false},
      {"CMYK", ProfileSpace("CMYK", CmykProfile()), false},
      {"Lab", ProfileSpace("Lab", LabProfile()), false},
      {"RGB in a grey picture", ProfileSpace("RGB in grey", p3), true},
      {"GRAY in a colour picture", ProfileSpace("GRAY in colour", GreyGamma18Profile()), false},
      {"curves and no colorants", ProfileSpace("curves only", CurvesOnlyRgbProfile()), false},
      {"cICP primaries out of range", outOfRange, false},
      {"cICP transfer unknown", unknownTransfer, false},
      {"cICP range flag 2", badRange, false},
  };
  for (const Case& c : cases) {
    for (const PngFormat format : kPngFormats) {
      const bool grey = format.colourType == kGrey || format.colourType == kGreyAlpha;
      if (grey != c.grey) continue;
      Bytes png = PictureIn(c.space, format.colourType, format.bitDepth, false, false);
      if (c.name == "cICP range flag 2") png = PngBuilder(MakeRawImage(kWidth, kHeight, format.bitDepth, format.colourType, 1))
                                                 .Insert(1, "cICP", {1, 13, 0, 2})
                                                 .Build();
      for (const std::uint32_t transparency : {0u, 1u, 2u}) {
        const ScopedSettings plainSettings(ConvertSettings(0, transparency));
        const TavikDecode plain = DecodeWithTavik(png, DecodeRequest{});
        const ResourceBaseline baseline;
        const ScopedSettings convertSettings(ConvertSettings(1, transparency));
        const TavikDecode converted = DecodeWithTavik(png, DecodeRequest{});
        const std::string what = c.name + ", " + Describe(c.space, format, false, false, transparency);
        EXPECT_EQ(converted.result, SPI_OK) << what;
        EXPECT_EQ(converted.info, plain.info) << what;
        EXPECT_EQ(converted.bits, plain.bits) << what;
        colour::EmptyTransformCache();
        EXPECT_TRUE(baseline.Unchanged()) << what;
      }
    }
  }
}

// The largest lookup tables an 8 MB profile holds convert in bounded time and memory.
TEST_F(ColourConvert, TheLargestTableProfileConverts) {
  Space space = ProfileSpace("largest tables", LargestTableProfile(138));
  const Bytes png = PictureIn(space, kRgb, 8, false, false);
  const ResourceBaseline baseline;
  const ScopedSettings settings(ConvertSettings(1, 0));
  const TavikDecode decode = DecodeWithTavik(png, DecodeRequest{});
  EXPECT_EQ(decode.result, SPI_OK);
  EXPECT_EQ(decode.info[14], 24);
  colour::EmptyTransformCache();
  EXPECT_TRUE(baseline.Unchanged());
}

// Every allocation, lock, open and read of converted decodes fails in turn: a code, or the clean
// bitmap, and nothing left; the transform's own allocations (the kernels' tables, the library's
// blocks) give SPI_NO_MEMORY, the cache's entry the clean bitmap.
TEST_F(ColourConvert, EveryFailureGivesACodeAndLeavesNothing) {
  struct Case {
    std::string name;
    Bytes png;
    std::uint32_t transparency;
  };
  Space table = ProfileSpace("table-based", TableBasedProfile(9));
  const Space p3 = ProfileSpace("P3", DisplayP3Profile());
  const std::vector<Case> cases = {
      {"P3 RGB 8", PictureIn(p3, kRgb, 8, false, false), 0},
      {"P3 RGBA 16, interlaced", PictureIn(p3, kRgba, 16, true, false), 1},
      {"P3 palette 4, tRNS", PictureIn(p3, kPalette, 4, false, true), 2},
      {"grey 16, tRNS", PictureIn(ProfileSpace("grey", GreyGamma18Profile(), true), kGrey, 16, false, true), 1},
      {"table-based RGB 8", PictureIn(table, kRgb, 8, false, false), 2},
      {"PQ RGB 16", PictureIn(CodePointSpace("PQ", 9, 16, true), kRgb, 16, false, false), 0},
  };
  for (const Case& c : cases) {
    for (const InflatePath path : kBothInflatePaths) {
      const ScopedSettings settings(ConvertSettings(1, c.transparency, 1, path));
      for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(c.name + ", Transparency " + std::to_string(c.transparency) + ", " + NameOf(path) +
                     (fromFile ? ", file" : ", memory"));
        DecodeRequest request;
        request.fromFile = fromFile;
        SweepDecode(c.png, request, [&](controls::Operation operation, std::uint64_t nth) {
          const ResultSet codes = DecodeFailureCodes(request, path, operation, nth);
          // The cache's own entry may fail: the lease then holds the transform alone.
          return operation == controls::Operation::kHeapAllocate ? codes.With(SPI_NO_MEMORY).With(SPI_OK) : codes;
        });
      }
    }
  }
}

// The display's profile read per request: its memory failing gives SPI_NO_MEMORY; its file
// failing to open or read leaves sRGB to stand in.
TEST_F(DisplayTarget, EveryFailureOfTheDisplaysProfileGivesACodeOrSrgb) {
  SetDisplayProfile(AdobeRgbLikeProfile());
  const Bytes png = PictureIn(ProfileSpace("P3", DisplayP3Profile()), kRgb, 8, false, false);
  const auto decode = [&](std::uint32_t mode) {
    const ScopedSettings settings(ConvertSettings(mode, 0));
    const TavikDecode d = DecodeWithTavik(png, DecodeRequest{});
    colour::EmptyTransformCache();
    return d;
  };
  const TavikDecode toSrgb = decode(1), toDisplay = decode(2);
  ASSERT_EQ(toDisplay.result, SPI_OK);
  ASSERT_NE(toDisplay.bits, toSrgb.bits);
  SweepRequest(
      [&] {
        const TavikDecode d = decode(2);
        if (d.result == SPI_OK) {
          EXPECT_TRUE(d.bits == toDisplay.bits || d.bits == toSrgb.bits);
        }
        return RequestRun{d.result, d.calls};
      },
      [](controls::Operation operation, std::uint64_t) {
        switch (operation) {
          case controls::Operation::kHeapAllocate: return kMemoryHeapFailureCodes.With(SPI_OK);
          case controls::Operation::kMovableAllocate:
          case controls::Operation::kMovableLock: return kBlockFailureCodes;
          case controls::Operation::kFileOpen:
          case controls::Operation::kFileRead:
          case controls::Operation::kFileSeek: return kCleanResult;
          default: return ResultSet{};
        }
      });
}

}  // namespace
}  // namespace tavik::test
