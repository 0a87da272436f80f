// The Transparency setting through GetPicture and GetPreview, compared with libpng's own
// expansion of alpha and tRNS: 32-bit B, G, R, A bitmaps (2), pixels shown over the background
// (1), and today's bitmaps (0), for the test pictures and generated pictures of every format with
// and without a tRNS chunk, interlaced or not, with every routine family and both inflate paths.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/exports.h"
#include "plugin/settings.h"
#include "tests/support/decode_harness.h"
#include "tests/support/failure_sweep.h"
#include "tests/support/libpng_oracle.h"
#include "tests/support/pictures.h"
#include "tests/support/png_builder.h"

namespace tavik::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A background whose three channels differ, so that a channel mixed up shows.
constexpr std::uint32_t kBackground = 0x00336699;

PluginSettings SettingsOf(std::uint32_t transparency, std::uint32_t useMmx, InflatePath path) {
  PluginSettings settings = kDefaultSettings;
  settings.Transparency = transparency;
  settings.Background = kBackground;
  settings.UseMmx = useMmx;
  settings.InflatePath = static_cast<std::uint32_t>(path);
  settings.PreviewFlag = 1;  // previews of interlaced pictures at full size, unless a test says
  return settings;
}

OracleOptions OracleFor(std::uint32_t transparency, int level = 0) {
  OracleOptions options;
  options.level = level;
  options.transparency = static_cast<OracleTransparency>(transparency);
  options.background = kBackground;
  return options;
}

std::string Describe(std::uint32_t transparency, std::uint32_t useMmx, InflatePath path, bool fromFile) {
  return "Transparency " + std::to_string(transparency) + ", UseMmx " + std::to_string(useMmx) + ", " +
         NameOf(path) + (fromFile ? ", file" : ", memory");
}

// `png` decoded with the Transparency value, every UseMmx value, both inflate paths, from
// memory and from a file, as a picture and as a full-size preview: each bitmap as libpng's.
void ExpectExact(const Bytes& png, std::uint32_t transparency, const std::string& what) {
  DibPicture expected;
  ASSERT_TRUE(DecodeWithLibpng(png, &expected, OracleFor(transparency))) << what;
  for (const InflatePath path : kBothInflatePaths) {
    for (std::uint32_t useMmx = 0; useMmx < 4; ++useMmx) {
      const ScopedSettings settings(SettingsOf(transparency, useMmx, path));
      for (const bool fromFile : {false, true}) {
        for (const bool preview : {false, true}) {
          DecodeRequest request;
          request.fromFile = fromFile;
          request.preview = preview;
          EXPECT_TRUE(SameDib(expected, DecodeWithTavik(png, request)))
              << what << ", " << Describe(transparency, useMmx, path, fromFile) << (preview ? ", preview" : "");
        }
      }
    }
  }
}

// The sample values of the first pixel of `image`, as a tRNS chunk of a grey or RGB picture
// holds them (2 bytes a sample).
Bytes KeyOfFirstPixel(const RawImage& image) {
  const int samples = image.colourType == kRgb ? 3 : 1;
  const std::vector<std::uint8_t>& row = image.rows[0];
  Bytes key;
  for (int i = 0; i < samples; ++i) {
    std::uint32_t value;
    if (image.bitDepth == 16) {
      value = std::uint32_t{row[2 * i]} << 8 | row[2 * i + 1];
    } else if (image.bitDepth == 8) {
      value = row[i];
    } else {
      value = row[0] >> (8 - image.bitDepth);  // the first packed pixel
    }
    key.push_back(static_cast<std::uint8_t>(value >> 8));
    key.push_back(static_cast<std::uint8_t>(value));
  }
  return key;
}

// A tRNS chunk that gives `image` transparency: a falling ramp of alphas over the palette's
// first entries, or the first pixel's samples as the transparent value.
Bytes TrnsFor(const RawImage& image) {
  if (image.colourType != kPalette) return KeyOfFirstPixel(image);
  const std::size_t entries = std::min<std::size_t>(std::size_t{1} << image.bitDepth, 200);
  Bytes alpha;
  for (std::size_t i = 0; i < entries; ++i) alpha.push_back(static_cast<std::uint8_t>(255 - i * 255 / entries));
  return alpha;
}

Bytes WithTrns(const RawImage& image, bool interlaced) {
  PngBuilder builder(image, interlaced);
  builder.InsertBeforeImageData("tRNS", TrnsFor(image));
  return builder.Build();
}

TEST(Transparency, EveryTestPictureMatchesLibpngsExpansion) {
  std::vector<std::string> files = PngFilesIn(PicturesDir() + "/pngsuite");
  for (const std::string& file : PngFilesIn(PicturesDir() + "/testpngs")) {
    if (file.find("/crashers/") == std::string::npos) files.push_back(file);
  }
  ASSERT_GT(files.size(), 100u);
  for (const std::string& file : files) {
    const Bytes png = ReadWholeFile(file);
    for (const std::uint32_t transparency : {0u, 1u, 2u}) ExpectExact(png, transparency, file);
  }
}

TEST(Transparency, EveryFormatWithAndWithoutTrnsMatchesLibpng) {
  for (const PngFormat& format : kPngFormats) {
    for (const std::uint32_t width : {1u, 7u, 33u}) {
      const RawImage image = MakeRawImage(width, 9, format.bitDepth, format.colourType, width * 7 + format.bitDepth);
      const bool takesTrns = format.colourType == kGrey || format.colourType == kRgb || format.colourType == kPalette;
      for (const bool interlaced : {false, true}) {
        const std::string what = "colour type " + std::to_string(format.colourType) + ", " +
                                 std::to_string(format.bitDepth) + " bits, width " + std::to_string(width) +
                                 (interlaced ? ", interlaced" : "");
        for (const std::uint32_t transparency : {1u, 2u}) {
          ExpectExact(MakePng(image, interlaced), transparency, what);
          if (takesTrns) ExpectExact(WithTrns(image, interlaced), transparency, what + ", tRNS");
        }
      }
    }
  }
}

// The 1/2, 1/4 and 1/8 previews of interlaced pictures in the converting forms sample the
// picture as libpng's full decode does.
TEST(Transparency, ReducedPreviewsMatchLibpng) {
  for (const PngFormat& format : kPngFormats) {
    const RawImage image = MakeRawImage(37, 29, format.bitDepth, format.colourType, 11);
    const Bytes png = format.colourType == kGreyAlpha || format.colourType == kRgba ? MakePng(image, true)
                                                                                   : WithTrns(image, true);
    for (const std::uint32_t transparency : {1u, 2u}) {
      for (const std::uint32_t previewFlag : {2u, 3u, 5u}) {
        const int level = previewFlag == 2 ? 1 : previewFlag == 3 ? 2 : 3;
        DibPicture expected;
        ASSERT_TRUE(DecodeWithLibpng(png, &expected, OracleFor(transparency, level)));
        for (const std::uint32_t useMmx : {0u, 3u}) {
          PluginSettings settings = SettingsOf(transparency, useMmx, InflatePath::kWholeStreamFirst);
          settings.PreviewFlag = previewFlag;
          const ScopedSettings scoped(settings);
          DecodeRequest request;
          request.preview = true;
          EXPECT_TRUE(SameDib(expected, DecodeWithTavik(png, request)))
              << "colour type " << int{format.colourType} << ", " << int{format.bitDepth} << " bits, Transparency "
              << transparency << ", PreviewFlag " << previewFlag << ", UseMmx " << useMmx;
        }
      }
    }
  }
}

// tRNS chunks that do not count are ignored whole, as libpng ignores them: the picture keeps
// today's bitmap, whatever the setting asks.
TEST(Transparency, TrnsChunksThatDoNotCountAreIgnoredWhole) {
  struct Case {
    const char* what;
    PngFormat format;
    Bytes trns;
    bool beforePalette;
  };
  const Case cases[] = {
      {"palette, more entries than PLTE", {kPalette, 4}, Bytes(17, 0x40), false},
      {"palette, more entries than 4 bits index", {kPalette, 2}, Bytes(5, 0x40), false},
      {"palette, empty", {kPalette, 8}, Bytes{}, false},
      {"palette, before PLTE", {kPalette, 8}, Bytes(3, 0x40), true},
      {"grey, 3 bytes", {kGrey, 8}, Bytes{0, 5, 0}, false},
      {"grey, 6 bytes", {kGrey, 16}, Bytes{0, 5, 0, 5, 0, 5}, false},
      {"RGB, 2 bytes", {kRgb, 8}, Bytes{0, 5}, false},
      {"grey with alpha", {kGreyAlpha, 8}, Bytes{0, 5}, false},
      {"RGBA", {kRgba, 16}, Bytes{0, 5, 0, 6, 0, 7}, false},
  };
  for (const Case& c : cases) {
    const RawImage image = MakeRawImage(12, 5, c.format.bitDepth, c.format.colourType, 3);
    PngBuilder builder(image);
    if (c.beforePalette) {
      builder.Insert(builder.Find("PLTE"), "tRNS", c.trns);
    } else {
      builder.InsertBeforeImageData("tRNS", c.trns);
    }
    const Bytes png = builder.Build();
    for (const std::uint32_t transparency : {1u, 2u}) {
      DibPicture expected;
      ASSERT_TRUE(DecodeWithLibpng(png, &expected, OracleFor(transparency))) << c.what;
      const bool hasAlpha = c.format.colourType == kGreyAlpha || c.format.colourType == kRgba;
      if (!hasAlpha) {
        EXPECT_EQ(expected.bitCount, DibBitCount(c.format.bitDepth, c.format.colourType))
            << c.what << ": libpng took the chunk";
      }
      const ScopedSettings settings(SettingsOf(transparency, 0, InflatePath::kWholeStreamFirst));
      for (const bool fromFile : {false, true}) {
        EXPECT_TRUE(SameDib(expected, DecodeWithTavik(png, fromFile, false))) << c.what << ", Transparency " << transparency;
      }
    }
  }
}

// A second tRNS chunk changes nothing; a transparent value outside the bit depth's range
// matches no pixel.
TEST(Transparency, OnlyTheFirstTrnsCountsAndOutOfRangeValuesMatchNothing) {
  const RawImage grey = MakeRawImage(16, 4, 4, kGrey, 9);
  PngBuilder twice(grey);
  twice.InsertBeforeImageData("tRNS", KeyOfFirstPixel(grey)).InsertBeforeImageData("tRNS", Bytes{0, 0});
  PngBuilder once(grey);
  once.InsertBeforeImageData("tRNS", KeyOfFirstPixel(grey));
  PngBuilder outOfRange(grey);
  outOfRange.InsertBeforeImageData("tRNS", Bytes{0, 16});  // 4-bit samples reach 15
  for (const std::uint32_t transparency : {1u, 2u}) {
    const ScopedSettings settings(SettingsOf(transparency, 0, InflatePath::kWholeStreamFirst));
    const TavikDecode first = DecodeWithTavik(once.Build(), false, false);
    const TavikDecode both = DecodeWithTavik(twice.Build(), false, false);
    ASSERT_EQ(first.result, 0);
    EXPECT_EQ(both.info, first.info);
    EXPECT_EQ(both.bits, first.bits);

    const TavikDecode none = DecodeWithTavik(outOfRange.Build(), false, false);
    ASSERT_EQ(none.result, 0);
    const std::uint8_t* bits = none.bits.data();
    if (transparency == 2) {
      // 32-bit: every pixel opaque.
      ASSERT_EQ(none.info[14], 32);
      for (std::size_t y = 0; y < 4; ++y) {
        for (std::size_t x = 0; x < 16; ++x) EXPECT_EQ(bits[y * 64 + x * 4 + 3], 255) << x << ", " << y;
      }
    } else {
      // The grey ramp untouched: entry i is i * 0x11 in every channel.
      for (int i = 0; i < 16; ++i) EXPECT_EQ(none.info[40 + 4 * i], i * 0x11) << "entry " << i;
    }
  }
}

// The depth IsSupported and GetPictureInfo report follows the Transparency setting where the
// head tells it: pictures with an alpha channel.
TEST(Transparency, ReportedDepthsFollowTheSetting) {
  struct Case {
    PngFormat format;
    int depths[3];  // for Transparency 0, 1, 2
  };
  const Case cases[] = {
      {{kRgba, 8}, {24, 24, 32}}, {{kGreyAlpha, 16}, {8, 24, 32}}, {{kPalette, 4}, {4, 4, 4}}, {{kGrey, 16}, {8, 8, 8}}};
  for (const Case& c : cases) {
    const Bytes png = MakePng(MakeRawImage(5, 5, c.format.bitDepth, c.format.colourType, 1));
    for (std::uint32_t transparency = 0; transparency < 3; ++transparency) {
      const ScopedSettings settings(SettingsOf(transparency, 0, InflatePath::kWholeStreamFirst));
      EXPECT_EQ(IsSupported(nullptr, reinterpret_cast<std::uintptr_t>(png.data())), c.depths[transparency]);
      PictureInfo info{};
      ASSERT_EQ(GetPictureInfo(reinterpret_cast<const char*>(png.data()), static_cast<std::int32_t>(png.size()), 1, &info), 0);
      EXPECT_EQ(info.colorDepth, c.depths[transparency]);
      const TavikDecode decode = DecodeWithTavik(png, false, false);
      ASSERT_EQ(decode.result, 0);
      EXPECT_EQ(decode.info[14], c.depths[transparency]) << "GetPicture gives another depth";
    }
  }
}

// Every failing allocation, lock, open, seek and read of a decode in the new forms: the call gives
// its code and leaves nothing, or (where the whole-stream path gives way to the streaming path)
// exactly the bitmap of the clean decode. Palette and grey pictures with tRNS, RGBA, interlaced
// or not, the colour-space header, memory and file input, both inflate paths.
TEST(Transparency, EveryFailureGivesACodeOrTheCleanBitmapAndLeavesNothing) {
  struct Case {
    const char* what;
    Bytes png;
    std::uint32_t transparency;
    std::uint32_t colourSpace;
  };
  PngBuilder withSrgb(MakeRawImage(20, 14, 8, kRgba, 4), true);
  withSrgb.Insert(1, "sRGB", {0}).SplitImageDataEvery(300);
  const Case cases[] = {
      {"palette 4 with tRNS, BGRA", WithTrns(MakeRawImage(20, 14, 4, kPalette, 2), false), 2, 0},
      {"grey 16 with tRNS, over the background", WithTrns(MakeRawImage(20, 14, 16, kGrey, 3), false), 1, 0},
      {"RGB 8 with tRNS, interlaced, BGRA", WithTrns(MakeRawImage(20, 14, 8, kRgb, 5), true), 2, 1},
      {"RGBA 8 interlaced in chunks, sRGB, over the background", withSrgb.Build(), 1, 1},
      {"RGBA 16, BGRA", MakePng(MakeRawImage(20, 14, 16, kRgba, 6)), 2, 0},
  };
  for (const Case& c : cases) {
    for (const InflatePath path : kBothInflatePaths) {
      PluginSettings settings = SettingsOf(c.transparency, 3, path);
      settings.ColorSpace = c.colourSpace;
      const ScopedSettings scoped(settings);
      for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + ", " + NameOf(path) + (fromFile ? ", file" : ", memory"));
        DecodeRequest request;
        request.fromFile = fromFile;
        request.fileOffset = fromFile ? 7 : 0;
        SweepDecode(c.png, request);
      }
    }
  }
}

}  // namespace
}  // namespace tavik::test
