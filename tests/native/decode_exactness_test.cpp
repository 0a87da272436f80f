// Whole decodes through GetPicture and GetPreview compared with libpng: the test pictures and
// generated pictures of every accepted format, size and filter, interlaced or not, from memory
// and from a file, with every routine family.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/test_controls.h"
#include "plugin/settings.h"
#include "tests/support/pictures.h"
#include "tests/support/decode_harness.h"
#include "tests/support/libpng_oracle.h"
#include "tests/support/png_builder.h"

namespace tavik::test {
namespace {

std::string Describe(const PngFormat& format, std::uint32_t width, std::uint32_t height) {
  return "colour type " + std::to_string(format.colourType) + ", " + std::to_string(format.bitDepth) +
         " bits, " + std::to_string(width) + "x" + std::to_string(height);
}

PluginSettings SettingsWith(std::uint32_t useMmx) {
  PluginSettings settings = kDefaultSettings;
  settings.UseMmx = useMmx;
  return settings;
}

// Decodes `png` with every UseMmx value, from memory and from a file, and compares each bitmap
// with libpng's.
void ExpectExactEverywhere(const std::vector<std::uint8_t>& png, const std::string& what) {
  DibPicture expected;
  ASSERT_TRUE(DecodeWithLibpng(png, &expected)) << what;
  for (std::uint32_t useMmx = 0; useMmx < 4; ++useMmx) {
    ScopedSettings settings(SettingsWith(useMmx));
    for (const bool fromFile : {false, true}) {
      const TavikDecode decode = DecodeWithTavik(png, fromFile, /*preview=*/false);
      EXPECT_TRUE(SameDib(expected, decode))
          << what << ", UseMmx " << useMmx << (fromFile ? ", file" : ", memory");
    }
  }
}

TEST(DecodeExactness, EveryTestPictureMatchesLibpng) {
  std::vector<std::string> files = PngFilesIn(PicturesDir() + "/pngsuite");
  for (const std::string& file : PngFilesIn(PicturesDir() + "/testpngs")) {
    if (file.find("/crashers/") == std::string::npos) files.push_back(file);
  }
  ASSERT_GT(files.size(), 100u);
  for (const std::string& file : files) {
    ExpectExactEverywhere(ReadWholeFile(file), file);
  }
}

TEST(DecodeExactness, EveryFormatAndSmallWidthMatchesLibpng) {
  for (const PngFormat& format : kPngFormats) {
    for (std::uint32_t width = 1; width <= 17; ++width) {
      const std::uint32_t height = 1 + width % 5;
      const RawImage image = MakeRawImage(width, height, format.bitDepth, format.colourType, width);
      for (const bool interlaced : {false, true}) {
        const std::vector<std::uint8_t> png = MakePng(image, interlaced);
        ExpectExactEverywhere(png, Describe(format, width, height) + (interlaced ? ", interlaced" : ""));
      }
    }
  }
}

TEST(DecodeExactness, EveryFilterOnEveryRowMatchesLibpng) {
  // One filter for all rows (the first row against zeros included), the five in turn, and the
  // filter bytes above 4 that a decoder takes as Paeth.
  const std::vector<FilterChooser> choosers = {FilterAll(0), FilterAll(1), FilterAll(2), FilterAll(3),
                                               FilterAll(4), FilterAll(5), FilterAll(255),
                                               FilterCycle({4, 3, 2, 1, 0, 255, 5})};
  for (const PngFormat& format : kPngFormats) {
    const RawImage image = MakeRawImage(13, 11, format.bitDepth, format.colourType, 77);
    for (std::size_t c = 0; c < choosers.size(); ++c) {
      for (const bool interlaced : {false, true}) {
        const std::vector<std::uint8_t> png = PngBuilder(image, interlaced, choosers[c]).Build();
        ExpectExactEverywhere(png, Describe(format, 13, 11) + ", filter set " + std::to_string(c) +
                                       (interlaced ? ", interlaced" : ""));
      }
    }
  }
}

TEST(DecodeExactness, LargeAndOddSizesMatchLibpng) {
  struct Size {
    std::uint32_t width, height;
  };
  // Beyond the 2654-pixel fast path of the size checks, long thin rows and columns, and sizes
  // that leave every Adam7 pass partial.
  constexpr Size kSizes[] = {{2655, 3}, {3, 2700}, {257, 129}, {1, 300}, {300, 1}, {9, 33}};
  for (const PngFormat& format : kPngFormats) {
    for (const Size& size : kSizes) {
      const RawImage image = MakeRawImage(size.width, size.height, format.bitDepth, format.colourType, 5);
      for (const bool interlaced : {false, true}) {
        const std::vector<std::uint8_t> png = MakePng(image, interlaced);
        DibPicture expected;
        ASSERT_TRUE(DecodeWithLibpng(png, &expected));
        for (const std::uint32_t useMmx : {0u, 3u}) {
          ScopedSettings settings(SettingsWith(useMmx));
          EXPECT_TRUE(SameDib(expected, DecodeWithTavik(png, false, false)))
              << Describe(format, size.width, size.height) << (interlaced ? ", interlaced" : "")
              << ", UseMmx " << useMmx;
        }
      }
    }
  }
}

TEST(DecodeExactness, InterlacedAndPlainStorageGiveTheSameBitmap) {
  for (const PngFormat& format : kPngFormats) {
    const RawImage image = MakeRawImage(19, 23, format.bitDepth, format.colourType, 3);
    const TavikDecode plain = DecodeWithTavik(MakePng(image, false), false, false);
    const TavikDecode interlaced = DecodeWithTavik(MakePng(image, true), false, false);
    ASSERT_EQ(plain.result, 0);
    ASSERT_EQ(interlaced.result, 0);
    EXPECT_EQ(plain.info, interlaced.info) << Describe(format, 19, 23);
    DibPicture expected;
    ASSERT_TRUE(DecodeWithLibpng(MakePng(image, false), &expected));
    EXPECT_TRUE(SameDib(expected, interlaced)) << Describe(format, 19, 23);
  }
}

TEST(DecodeExactness, BitmapDoesNotDependOnWhatThePixelBlockHeld) {
  for (const PngFormat& format : kPngFormats) {
    const RawImage image = MakeRawImage(21, 17, format.bitDepth, format.colourType, 9);
    for (const bool interlaced : {false, true}) {
      const std::vector<std::uint8_t> png = MakePng(image, interlaced);
      DibPicture expected;
      ASSERT_TRUE(DecodeWithLibpng(png, &expected));
      for (const std::uint8_t fill : {0x00, 0xFF, 0x5A}) {
        platform::testing::SetBlockFill(fill);
        EXPECT_TRUE(SameDib(expected, DecodeWithTavik(png, false, false)))
            << Describe(format, 21, 17) << ", fill " << int{fill};
      }
      platform::testing::SetBlockFill(0xCD);
    }
  }
}

// The host may save or send the pixel block whole, so every byte of it is a pixel's or zero:
// row padding, the bits behind the last pixel of a row and the spare bytes behind the last row,
// whatever the memory held before, for every driver, routine family and preview reduction.
TEST(DecodeExactness, EveryByteTheHostGetsIsAPixelOrZero) {
  struct Reduction {
    std::uint32_t previewFlag;  // GetPreview at reduction code PreviewFlag - 1; 0: GetPicture
    int level;                  // the level an interlaced picture is reduced to
  };
  constexpr Reduction kReductions[] = {{0, 0}, {2, 1}, {3, 2}, {5, 3}};
  for (const PngFormat& format : kPngFormats) {
    const RawImage image = MakeRawImage(13, 11, format.bitDepth, format.colourType, 5);
    for (const bool interlaced : {false, true}) {
      const std::vector<std::uint8_t> png = MakePng(image, interlaced);
      for (const Reduction& reduction : kReductions) {
        DibPicture expected;  // libpng's bitmap has zero padding and zero bits behind the width
        ASSERT_TRUE(DecodeWithLibpng(png, &expected, interlaced ? reduction.level : 0));
        for (std::uint32_t useMmx = 0; useMmx < 4; ++useMmx) {
          PluginSettings settings = SettingsWith(useMmx);
          settings.PreviewFlag = reduction.previewFlag;
          ScopedSettings scoped(settings);
          platform::testing::SetBlockFill(0xFF);
          const TavikDecode decode = DecodeWithTavik(png, false, reduction.previewFlag != 0);
          platform::testing::SetBlockFill(0xCD);
          ASSERT_EQ(decode.result, 0);
          const std::string what = Describe(format, 13, 11) + (interlaced ? ", interlaced" : "") +
                                   ", preview flag " + std::to_string(reduction.previewFlag) +
                                   ", UseMmx " + std::to_string(useMmx);
          ASSERT_GE(decode.bits.size(), expected.bits.size()) << what;
          EXPECT_EQ(std::vector<std::uint8_t>(decode.bits.begin(), decode.bits.begin() + expected.bits.size()),
                    expected.bits)
              << what;
          EXPECT_EQ(std::vector<std::uint8_t>(decode.bits.begin() + expected.bits.size(), decode.bits.end()),
                    std::vector<std::uint8_t>(decode.bits.size() - expected.bits.size(), 0))
              << what << ": the spare bytes behind the last row";
        }
      }
    }
  }
}

}  // namespace
}  // namespace tavik::test
