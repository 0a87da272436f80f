// Writes the pictures that the native build and the real Tavik.spi under Wine must decode and
// describe alike: every accepted format at a few sizes, plain and interlaced, with every filter;
// the information cases (text, compressed text, offsets, densities, and their failures); and
// every format in the colour spaces a conversion reads (an RGB or GRAY profile, a table-based
// one, cICP PQ and HLG, gAMA with cHRM, none), with and without tRNS, and a display profile.
//
//   write_fixtures FOLDER   makes FOLDER/decode/*.png, FOLDER/info/*.png, FOLDER/colour/*.png
//                           and FOLDER/colour/display.icc
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/colour_fixtures.h"
#include "tests/support/colour_pictures.h"
#include "tests/support/png_builder.h"
#include "tests/support/text_fixtures.h"

namespace tavik::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A stream that failed to open ignores the write and stays failed, so a missing folder gives false
// here without a check of its own.
bool WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The bytes carry no terminating zero; the callers add the separator after a keyword themselves.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The 9 data bytes that pHYs and oFFs have in common: two 32-bit values, high byte first, then the
// unit. Signed oFFs values are passed in two's complement, so 0xFFFFFF9C stands for -100.
Bytes Pair(std::uint32_t x, std::uint32_t y, std::uint8_t unit) {
  Bytes data;
  AppendBigEndian32(data, x);
  AppendBigEndian32(data, y);
  data.push_back(unit);
  return data;
}

bool WriteDecodeFixtures(const std::filesystem::path& folder) {
  struct Size {
    std::uint32_t width, height;
  };
  // Widths 9, 17 and 33 leave a last byte with a single used bit in rows of 1-bit samples, and a
  // 1x1 picture fills only the first of the seven Adam7 passes.
  constexpr Size kSizes[] = {{1, 1}, {9, 7}, {17, 33}, {70, 40}};
  bool ok = true;
  for (const PngFormat& format : kPngFormats) {
    for (const Size& size : kSizes) {
      const RawImage image = MakeRawImage(size.width, size.height, format.bitDepth, format.colourType, size.width);
      for (const bool interlaced : {false, true}) {
        const std::string name = "type" + std::to_string(format.colourType) + "-" +
                                 std::to_string(format.bitDepth) + "bit-" + std::to_string(size.width) + "x" +
                                 std::to_string(size.height) + (interlaced ? "-adam7" : "") + ".png";
        // 0 to 4 are the filter types PNG defines; 5 and 255 name none, so the two builds must
        // also agree on rows with an unknown filter byte.
        const Bytes png = PngBuilder(image, interlaced, FilterCycle({0, 1, 2, 3, 4, 5, 255})).Build();
        // The write stands before ok, so one failure does not keep the remaining files from being
        // written, while the result stays false.
        ok = WriteFile(folder / name, png) && ok;
      }
    }
  }
  return ok;
}

bool WriteInfoFixtures(const std::filesystem::path& folder) {
  const RawImage image = MakeRawImage(3, 2, 8, kGrey, 1);
  // Each fixture starts from the same 3x2 grey image, so the fixtures in the table below differ
  // only in their extra chunks and where these stand.
  const auto picture = [&](std::initializer_list<std::pair<const char*, Bytes>> before,
                           std::initializer_list<std::pair<const char*, Bytes>> after = {}) {
    PngBuilder builder(image);
    for (const auto& [type, data] : before) builder.InsertBeforeImageData(type, data);
    for (const auto& [type, data] : after) builder.InsertAfterImageData(type, data);
    return builder.Build();
  };
  std::string longText;
  // The lines are 25, 26 or 27 bytes long as the number grows. After 115 of them the text has 2995
  // bytes, the next one makes 3022, and the resize cuts it to exactly 3000.
  for (int i = 0; longText.size() < 3000; ++i) longText += "line " + std::to_string(i) + " of a long comment\n";
  longText.resize(3000);
  Bytes cutStream = Deflate(Text(longText));
  // Half of the stream keeps a valid start, so inflating begins normally and runs out of input
  // before the end of the data.
  cutStream.resize(cutStream.size() / 2);
  Bytes corruptStream = Deflate(Text("Hi there"));
  // Bytes 0 and 1 are the zlib header and stay valid, so the failure comes from the first deflate
  // block and not from the header check.
  corruptStream[2] = 0xFF;  // a block of the reserved type
  // One character more than the 79 that PNG allows a keyword.
  const Bytes keyword80 = Text(std::string(80, 'k'));

  struct Fixture {
    const char* name;
    Bytes png;
  };
  // In the zTXt cases the two zeros after the keyword are its terminator and compression method 0,
  // the only one PNG defines; ztxt-method-1 changes the second. Densities are in pixels per metre:
  // 3780 is about 96 dpi, 2835 about 72 and 3937 about 100, so the offset of 25400 micrometres
  // (one inch) in offs-micrometres comes to about 100 pixels. Unit 2 is defined for neither pHYs
  // nor oFFs.
  const Fixture fixtures[] = {
      {"title-sunset", picture({{"tEXt", Join({Text("Title"), {0}, Text("Sunset")})}})},
      {"two-texts", picture({{"tEXt", Join({Text("A"), {0}, Text("x")})}, {"tEXt", Join({Text("B"), {0}, Text("y")})}})},
      {"ztxt-comment", picture({{"zTXt", Join({Text("Comment"), {0, 0}, Deflate(Text("Hi"))})}})},
      {"ztxt-3000", picture({{"zTXt", Join({Text("Story"), {0, 0}, Deflate(Text(longText))})}})},
      {"text-after-idat", picture({}, {{"tEXt", Join({Text("Late"), {0}, Text("never")})}})},
      {"phys-halving", picture({{"pHYs", Pair(100000, 50000, 1)}})},
      {"phys-3780", picture({{"pHYs", Pair(3780, 3780, 1)}})},
      {"phys-unit-2", picture({{"pHYs", Pair(3780, 3780, 2)}})},
      {"offs-micrometres", picture({{"oFFs", Pair(25400, 0, 1)}, {"pHYs", Pair(3937, 3937, 1)}})},
      {"offs-pixels-negative", picture({{"oFFs", Pair(0xFFFFFF9C, 7, 0)}})},
      {"offs-unit-2", picture({{"oFFs", Pair(1, 1, 2)}})},
      {"ztxt-method-1", picture({{"zTXt", Join({Text("Comment"), {0, 1}, Deflate(Text("Hi"))})}})},
      {"ztxt-keyword-80", picture({{"zTXt", Join({keyword80, {0, 0}, Deflate(Text("Hi"))})}})},
      {"ztxt-cut", picture({{"zTXt", Join({Text("Cut"), {0, 0}, cutStream})}})},
      {"ztxt-corrupt", picture({{"zTXt", Join({Text("Bad"), {0, 0}, corruptStream})}})},
      {"everything", picture({{"tEXt", Join({Text("Title"), {0}, Text("All")})},
                              {"zTXt", Join({Text("Note"), {0, 0}, Deflate(Text("packed"))})},
                              {"pHYs", Pair(2835, 2835, 1)},
                              {"oFFs", Pair(12, 34, 0)}})},
  };
  bool ok = true;
  for (const Fixture& fixture : fixtures) {
    ok = WriteFile(folder / (std::string(fixture.name) + ".png"), fixture.png) && ok;
  }
  // Text in every form, before and after the image data (tests/support/text_fixtures.h).
  for (const TextFixture& fixture : TextFixtures()) {
    // These files share the folder with the fixtures above, where text-after-idat already exists,
    // so a TextFixture named after-idat would overwrite it.
    ok = WriteFile(folder / ("text-" + fixture.name + ".png"), fixture.png) && ok;
  }
  // IEND before any IDAT: the walk ends there, the text before it is reported.
  PngBuilder early(image);
  early.InsertBeforeImageData("tEXt", Join({Text("Early"), {0}, Text("end")}));
  // Find runs after the text has been inserted, because that insertion moves IDAT. The builder's
  // own IDAT and IEND remain behind the new IEND.
  early.Insert(early.Find("IDAT"), "IEND", {});
  ok = WriteFile(folder / "iend-before-idat.png", early.Build()) && ok;
  // The input ends before any IDAT or IEND header.
  PngBuilder cut(image);
  cut.InsertBeforeImageData("tEXt", Join({Text("Only"), {0}, Text(std::string(40, 't'))}));
  // 8 bytes of signature, 25 of IHDR (13 of data plus 12 of length, type and CRC), then the tEXt
  // chunk: 12 plus 45 of data (4 for the keyword, 1 for the zero, 40 for the text). The file
  // therefore ends at byte 90, on a chunk boundary; a change to the text must change this sum.
  cut.TruncateTo(8 + 25 + 12 + 45);
  ok = WriteFile(folder / "ends-before-idat.png", cut.Build()) && ok;
  return ok;
}

bool WriteColourFixtures(const std::filesystem::path& folder) {
  // none keeps its default state, so its pictures serve as the case without any colour chunks.
  ColourChunks rgbProfile, greyProfile, table, none;
  rgbProfile.profile = DisplayP3Profile();
  greyProfile.profile = GreyGamma18Profile();
  table.profile = TableBasedProfile(9);
  const ColourChunks pq = CodePointChunks(9, 16, true, 4000), hlg = CodePointChunks(9, 18, true),
                     gamma = GammaChunks(55556, colour::Chromaticities{34570, 35850, 73470, 26530, 15960, 84040, 3660, 100});
  struct Space {
    const char* name;
    // Points at the locals above, which must outlive the loop over the formats.
    const ColourChunks* chunks;
    bool colour, grey;  // the samples it is for
  };
  const Space spaces[] = {{"p3", &rgbProfile, true, false}, {"grey18", &greyProfile, false, true},
                          {"table", &table, true, false},   {"pq", &pq, true, true},
                          {"hlg", &hlg, true, true},        {"gamma18", &gamma, true, true},
                          {"none", &none, true, true}};
  bool ok = WriteFile(folder / "display.icc", AdobeRgbLikeProfile());
  for (const PngFormat& format : kPngFormats) {
    const bool grey = format.colourType == kGrey || format.colourType == kGreyAlpha;
    // PNG forbids tRNS in the two colour types that have an alpha channel.
    const bool takesTrns = format.colourType != kGreyAlpha && format.colourType != kRgba;
    const RawImage image = MakeRawImage(23, 13, format.bitDepth, format.colourType, 23);
    for (const Space& space : spaces) {
      // Palette pictures count as colour here, so they get the p3 and table profiles and not
      // grey18.
      if (grey ? !space.grey : !space.colour) continue;
      for (const bool interlaced : {false, true}) {
        for (const bool transparent : {false, true}) {
          if (transparent && !takesTrns) continue;
          // The name carries everything the loops vary; a new loop needs its own part in it, or
          // later pictures would replace earlier ones.
          const std::string name = std::string(space.name) + "-type" + std::to_string(format.colourType) + "-" +
                                   std::to_string(format.bitDepth) + "bit" + (interlaced ? "-adam7" : "") +
                                   (transparent ? "-trns" : "") + ".png";
          ok = WriteFile(folder / name, ColourPicture(*space.chunks, image, interlaced, transparent)) && ok;
        }
      }
    }
  }
  return ok;
}

}  // namespace
}  // namespace tavik::test

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_fixtures FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  // Folders that already exist are no error, and old files in them stay unless a fixture of the
  // same name replaces them. A folder that cannot be made throws, so the message below covers only
  // failed writes.
  std::filesystem::create_directories(folder / "decode");
  std::filesystem::create_directories(folder / "info");
  std::filesystem::create_directories(folder / "colour");
  // Unlike the writes within a group, the groups stop at the first that fails: if a decode picture
  // cannot be written, info and colour are not attempted.
  const bool ok = tavik::test::WriteDecodeFixtures(folder / "decode") && tavik::test::WriteInfoFixtures(folder / "info") &&
                  tavik::test::WriteColourFixtures(folder / "colour");
  if (!ok) std::fprintf(stderr, "write_fixtures: cannot write into %s\n", argv[1]);
  return ok ? 0 : 1;
}
