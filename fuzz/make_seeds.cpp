// Writes the raw seed inputs of the fuzz targets into a folder: small pictures of every PNG
// format, interlaced and not, in a few odd sizes; pictures with text, offset and density chunks,
// with split image data and with chunks longer than one 16 KB piece; and every picture of the
// test pictures (tests/pictures). Each gets a settings tail
// (fuzz_input.h) from a counter, so that the seeds spread over every settings word.
//   tavik_fuzz_seeds OUTPUT-FOLDER PICTURES-FOLDER
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/colour_fixtures.h"
#include "tests/support/colour_pictures.h"
#include "tests/support/png_builder.h"

namespace {

namespace fs = std::filesystem;
using tavik::test::CompressedTextData;
using tavik::test::PngBuilder;
using tavik::test::TextData;
using Bytes = std::vector<std::uint8_t>;

struct Format {
  std::uint8_t colourType, bitDepth;
  const char* name;
};
// The 15 colour type and bit depth pairs PNG allows.
constexpr Format kFormats[] = {
    {0, 1, "grey1"},     {0, 2, "grey2"},     {0, 4, "grey4"},   {0, 8, "grey8"},
    {0, 16, "grey16"},   {2, 8, "rgb8"},      {2, 16, "rgb16"},  {3, 1, "palette1"},
    {3, 2, "palette2"},  {3, 4, "palette4"},  {3, 8, "palette8"}, {4, 8, "greyalpha8"},
    {4, 16, "greyalpha16"}, {6, 8, "rgba8"},  {6, 16, "rgba16"},
};
struct Size {
  std::uint32_t width, height;
};
constexpr Size kSizes[] = {{1, 1}, {3, 5}, {9, 9}, {33, 2}};

// The settings tail of the nth seed: a multiplicative hash of n spreads the bits of every word.
Bytes TailOf(std::uint32_t n) {
  const std::uint32_t mixed = (n + 1) * 2654435761u;
  Bytes tail{static_cast<std::uint8_t>(mixed >> 24), static_cast<std::uint8_t>(mixed >> 16),
             static_cast<std::uint8_t>(mixed >> 8), static_cast<std::uint8_t>(mixed),
             static_cast<std::uint8_t>(n * 37 + (mixed >> 29))};
  tail[2] &= n % 4 == 0 ? 0xFF : 0x1F;  // a progress stop (bits 5-7) for every fourth seed only
  tail[3] = n % 3 == 0 ? tail[3] : 0;   // a file offset for every third seed only
  return tail;
}

class SeedWriter {
 public:
  explicit SeedWriter(fs::path folder) : folder_(std::move(folder)) {}

  // `colourConverted`: the tail asks for ColorConvert 1 (tail[0] bit 7), whatever its hash says.
  bool Write(const std::string& name, Bytes picture, bool colourConverted = false) {
    Bytes tail = TailOf(count_++);
    if (colourConverted) tail[0] |= 0x80;
    picture.insert(picture.end(), tail.begin(), tail.end());
    std::ofstream out(folder_ / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
    return static_cast<bool>(out);
  }
  std::uint32_t count() const { return count_; }

 private:
  fs::path folder_;
  std::uint32_t count_ = 0;
};

std::string PictureName(const Format& format, bool interlaced, Size size) {
  return std::string("gen-") + format.name + (interlaced ? "-i-" : "-") + std::to_string(size.width) +
         "x" + std::to_string(size.height);
}

bool WriteFormats(SeedWriter& writer) {
  std::uint32_t seed = 1;
  for (const Format& format : kFormats) {
    for (const bool interlaced : {false, true}) {
      for (const Size size : kSizes) {
        const auto image = tavik::test::MakeRawImage(size.width, size.height, format.bitDepth,
                                                     format.colourType, seed++);
        if (!writer.Write(PictureName(format, interlaced, size), PngBuilder(image, interlaced).Build())) {
          return false;
        }
      }
    }
  }
  return true;
}

// Information chunks and split image data on a few formats.
bool WriteChunkVariants(SeedWriter& writer) {
  const Format chosen[] = {kFormats[5], kFormats[9], kFormats[4], kFormats[14]};
  std::uint32_t seed = 100;
  for (const Format& format : chosen) {
    for (const bool interlaced : {false, true}) {
      const auto image = tavik::test::MakeRawImage(17, 11, format.bitDepth, format.colourType, seed++);
      const std::string name = PictureName(format, interlaced, {17, 11});
      PngBuilder withInfo(image, interlaced);
      withInfo.InsertBeforeImageData("tEXt", TextData("Title", "A seed picture"))
          .SetOffsets(-7, 1200, interlaced ? 1 : 0)
          .SetPhys(2835, 3780, 1)
          .InsertAfterImageData("zTXt", CompressedTextData("Comment", "Made for the fuzz targets"))
          .InsertAfterImageData("tEXt", TextData("Author", ""));
      PngBuilder split(image, interlaced);
      split.SplitImageData({0, 1, 2, 7, 0, 30});
      PngBuilder pieces(image, interlaced);
      pieces.SplitImageDataEvery(5);
      if (!writer.Write(name + "-info", withInfo.Build()) || !writer.Write(name + "-split", split.Build()) ||
          !writer.Write(name + "-pieces", pieces.Build())) {
        return false;
      }
    }
  }
  return true;
}

// Chunks longer than the chunk stream's 16 KB piece: image data handed over piece by piece and
// an ancillary chunk read through in pieces (stored, not compressed, so they stay that long).
bool WriteLargeChunks(SeedWriter& writer) {
  constexpr std::size_t kBeyondOnePiece = 20000;
  const auto wide = tavik::test::MakeRawImage(64, 48, 16, tavik::test::kRgb, 200);  // 18.5 KB of rows
  for (const bool interlaced : {false, true}) {
    const PngBuilder stored(wide, interlaced, tavik::test::FilterCycle({0, 1, 2, 3, 4}), 0);
    if (!writer.Write(PictureName(kFormats[6], interlaced, {64, 48}) + "-large-idat", stored.Build())) {
      return false;
    }
  }
  const auto small = tavik::test::MakeRawImage(9, 9, 8, tavik::test::kPalette, 201);
  PngBuilder withLongText(small);
  withLongText.InsertBeforeImageData("tEXt", TextData("Comment", std::string(kBeyondOnePiece, 'x')));
  return writer.Write(PictureName(kFormats[10], false, {9, 9}) + "-large-text", withLongText.Build());
}

// The colour-space chunks on a few formats, the conversion asked for: an iCCP profile (RGB or
// GRAY as the samples are), cICP with PQ (and cLLI, mDCV) or HLG, gAMA with cHRM, sRGB.
bool WriteColourSpaces(SeedWriter& writer) {
  using tavik::test::ColourChunks;
  const Format chosen[] = {kFormats[4], kFormats[5], kFormats[6], kFormats[9], kFormats[12], kFormats[14]};
  const ColourChunks pq = tavik::test::CodePointChunks(9, 16, true, 4000, 600),
                     hlg = tavik::test::CodePointChunks(9, 18, false),
                     gamma = tavik::test::GammaChunks(
                         55556, tavik::colour::Chromaticities{31270, 32900, 68000, 32000, 26500, 69000, 15000, 6000});
  ColourChunks srgb;
  srgb.srgb = true;
  srgb.gamma = 45455;
  std::uint32_t seed = 300;
  for (const Format& format : chosen) {
    const bool grey = format.colourType == tavik::test::kGrey || format.colourType == tavik::test::kGreyAlpha;
    ColourChunks icc;
    icc.profile = grey ? tavik::test::GreyGamma18Profile() : tavik::test::DisplayP3Profile();
    for (const bool interlaced : {false, true}) {
      const auto image = tavik::test::MakeRawImage(13, 9, format.bitDepth, format.colourType, seed++);
      const std::string name = PictureName(format, interlaced, {13, 9});
      const std::pair<const char*, const ColourChunks*> spaces[] = {
          {"-iccp", &icc}, {"-pq", &pq}, {"-hlg", &hlg}, {"-gamma", &gamma}, {"-srgb", &srgb}};
      for (const auto& [suffix, chunks] : spaces) {
        if (!writer.Write(name + suffix, tavik::test::ColourPicture(*chunks, image, interlaced, false), true)) return false;
      }
    }
  }
  return true;
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every .png of the test pictures, crashers included.
bool WriteTestPictures(SeedWriter& writer, const fs::path& pictures) {
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(pictures, error)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".png") continue;
    const std::string name = "corpus-" + entry.path().parent_path().filename().string() + "-" +
                             entry.path().stem().string();
    if (!writer.Write(name, ReadFile(entry.path()))) return false;
  }
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tavik_fuzz_seeds OUTPUT-FOLDER PICTURES-FOLDER\n");
    return 2;
  }
  SeedWriter writer{fs::path(argv[1])};
  if (!WriteFormats(writer) || !WriteChunkVariants(writer) || !WriteLargeChunks(writer) ||
      !WriteColourSpaces(writer) || !WriteTestPictures(writer, argv[2])) {
    std::fprintf(stderr, "tavik_fuzz_seeds: cannot write the seeds into %s\n", argv[1]);
    return 1;
  }
  std::printf("%u seeds in %s\n", writer.count(), argv[1]);
  return 0;
}
