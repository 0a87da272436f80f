// Signature, chunk-header parse, IHDR validation and the DIB bits of each pixel format.
#include "png/header.h"

#include <png.h>

#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/exports.h"
#include "tests/support/pictures.h"
#include "tests/support/plugin_fixtures.h"

namespace tavik {
namespace {

using test::Head;
using test::HeadFields;
using test::MakeHead;

// ---- Signature ----------------------------------------------------------------------------------

TEST(CheckSignature, AcceptsOnlyTheEightSignatureBytes) {
  const Head head = MakeHead({});
  EXPECT_EQ(CheckSignature(head.data()), 0);
  for (int position = 0; position < 8; ++position) {
    for (const std::uint8_t flip : {0x01, 0x80}) {
      Head damaged = head;
      damaged[position] ^= flip;
      EXPECT_NE(CheckSignature(damaged.data()), 0) << "byte " << position << " ^ " << int{flip};
    }
  }
}

TEST(CheckSignature, RejectsCarriageReturnAndLineFeedSwapped) {
  Head head = MakeHead({});
  std::swap(head[4], head[5]);  // what a text-mode transfer may do to the file
  EXPECT_NE(CheckSignature(head.data()), 0);
}

// ---- ParseChunkHeader -----------------------------------------------------------------------------

struct ParseCase {
  const char* name;
  std::uint32_t lengthField;
  std::int32_t available;  // the bytes of the test buffer, which ends exactly there
  std::int32_t expected;
};

constexpr std::int32_t kNoFit = std::numeric_limits<std::int32_t>::min();  // any negative value

const ParseCase kParseCases[] = {
    {"seven bytes available", 13, 7, 0},
    {"nothing available", 13, 0, 0},
    {"IHDR whole", 13, 25, 25},
    {"IHDR one byte short", 13, 24, -25},
    {"IHDR with only its header", 13, 8, -25},
    {"IHDR with bytes to spare", 13, 40, 25},
    {"empty chunk whole", 0, 12, 12},
    {"empty chunk without its CRC", 0, 11, -12},
    {"largest total that fits 31 bits", 0x7FFFFFF3, 25, -0x7FFFFFFF},
    {"length 2^31 - 1", 0x7FFFFFFF, 25, kNoFit},
    {"length that wraps 32 bits with the overhead", 0xFFFFFFF4, 25, kNoFit},
    {"largest length", 0xFFFFFFFF, 25, kNoFit},
};

class ParseChunkHeaderTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseChunkHeaderTest, ReturnsTotalAndFillsWhatIsAvailable) {
  const ParseCase& c = GetParam();
  // Exactly `available` bytes on the heap, so that reading past them is caught.
  const std::vector<std::uint8_t> full = [&] {
    std::vector<std::uint8_t> bytes(std::max(c.available, 8) + 4, 0x5A);
    bytes[0] = static_cast<std::uint8_t>(c.lengthField >> 24);
    bytes[1] = static_cast<std::uint8_t>(c.lengthField >> 16);
    bytes[2] = static_cast<std::uint8_t>(c.lengthField >> 8);
    bytes[3] = static_cast<std::uint8_t>(c.lengthField);
    std::memcpy(&bytes[4], "tEXt", 4);
    return bytes;
  }();
  const std::vector<std::uint8_t> chunkBytes(full.begin(), full.begin() + c.available);

  ChunkView view;
  std::memset(&view, 0xEE, sizeof view);
  const ChunkView untouched = view;
  const std::int32_t total = ParseChunkHeader(&view, chunkBytes.data(), c.available);

  if (c.expected == kNoFit) {
    EXPECT_LT(total, 0);
  } else {
    EXPECT_EQ(total, c.expected);
  }
  if (c.available < 8) {
    EXPECT_EQ(std::memcmp(&view, &untouched, sizeof view), 0) << "nothing may be filled";
    return;
  }
  EXPECT_EQ(ReadBigEndian32(view.lengthField), c.lengthField);
  EXPECT_EQ(std::memcmp(view.type, "tEXt", 4), 0);
  EXPECT_EQ(view.data, chunkBytes.data() + 8);
  if (total > 0) {
    EXPECT_EQ(std::memcmp(view.crcField, &chunkBytes[8 + c.lengthField], 4), 0);
  } else {
    EXPECT_EQ(std::memcmp(view.crcField, untouched.crcField, 4), 0) << "no CRC may be read";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseChunkHeaderTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(ParseChunkHeader, NegativeAvailableCountIsTooFew) {
  const Head head = MakeHead({});
  ChunkView view;
  EXPECT_EQ(ParseChunkHeader(&view, head.data() + 8, -1), 0);
  EXPECT_EQ(ParseChunkHeader(&view, head.data() + 8, std::numeric_limits<std::int32_t>::min()), 0);
}

// ---- ValidateHeader --------------------------------------------------------------------------------

// Both ways of checking a head: parsed with its 25 bytes, and at fixed offsets.
int ValidateParsed(const Head& head) {
  ChunkView view;
  EXPECT_EQ(ParseChunkHeader(&view, head.data() + 8, 25), 25);
  return ValidateHeader(view);
}
int ValidateBoth(const Head& head) {
  const int parsed = ValidateParsed(head);
  EXPECT_EQ(CheckHeaderBytes(head.data() + 8), parsed);
  return parsed;
}

// The accepted pairs of colour type and bit depth with the DIB bits each decodes to.
struct AcceptedFormat {
  std::uint8_t colourType, bitDepth;
  int dibBits;
};
constexpr AcceptedFormat kAcceptedFormats[] = {
    {0, 1, 1},  {0, 2, 4},  {0, 4, 4},  {0, 8, 8},  {0, 16, 8},  {2, 8, 24}, {2, 16, 24},
    {3, 1, 1},  {3, 2, 4},  {3, 4, 4},  {3, 8, 8},  {4, 8, 8},   {4, 16, 8}, {6, 8, 24},
    {6, 16, 24},
};

int ExpectedDibBits(int colourType, int bitDepth) {
  for (const AcceptedFormat& format : kAcceptedFormats) {
    if (format.colourType == colourType && format.bitDepth == bitDepth) return format.dibBits;
  }
  return 0;
}

TEST(ValidateHeader, AcceptsExactlyTheFifteenFormats) {
  std::vector<int> colourTypes, bitDepths;
  for (int i = 0; i <= 17; ++i) colourTypes.push_back(i), bitDepths.push_back(i);
  for (int extra : {24, 32, 64, 128, 255}) colourTypes.push_back(extra), bitDepths.push_back(extra);
  for (const int colourType : colourTypes) {
    for (const int bitDepth : bitDepths) {
      HeadFields fields;
      fields.colourType = static_cast<std::uint8_t>(colourType);
      fields.bitDepth = static_cast<std::uint8_t>(bitDepth);
      const int expected = ExpectedDibBits(colourType, bitDepth);
      EXPECT_EQ(ValidateBoth(MakeHead(fields)), expected)
          << "colour type " << colourType << ", bit depth " << bitDepth;
      EXPECT_EQ(DibBitsOfFormat(static_cast<PixelFormatCode>(colourType) << 16 |
                                static_cast<PixelFormatCode>(bitDepth)),
                expected)
          << "colour type " << colourType << ", bit depth " << bitDepth;
    }
  }
}

TEST(DibBitsOfFormat, RejectsCodesWithBitsAboveTheColourType) {
  for (const AcceptedFormat& format : kAcceptedFormats) {
    const PixelFormatCode code = PixelFormatCode{format.colourType} << 16 | format.bitDepth;
    EXPECT_EQ(DibBitsOfFormat(code), format.dibBits);
    EXPECT_EQ(DibBitsOfFormat(code | 1u << 19), 0) << std::hex << code;
    EXPECT_EQ(DibBitsOfFormat(code | 1u << 31), 0) << std::hex << code;
    EXPECT_EQ(DibBitsOfFormat(code | 0x100u), 0) << std::hex << code;  // bit depth 264, 257, ...
  }
}

struct MethodCase {
  std::uint8_t compression, filter, interlace;
  bool accepted;
};
const MethodCase kMethodCases[] = {
    {0, 0, 0, true},  {0, 0, 1, true},  {0, 0, 2, false}, {0, 0, 255, false},
    {1, 0, 0, false}, {0, 1, 0, false}, {255, 0, 0, false}, {0, 64, 1, false},
};

TEST(ValidateHeader, CompressionFilterAndInterlaceMethods) {
  for (const MethodCase& c : kMethodCases) {
    HeadFields fields;
    fields.compression = c.compression;
    fields.filter = c.filter;
    fields.interlace = c.interlace;
    EXPECT_EQ(ValidateBoth(MakeHead(fields)), c.accepted ? 8 : 0)
        << int{c.compression} << "/" << int{c.filter} << "/" << int{c.interlace};
  }
}

TEST(ValidateHeader, SizesAreNotExamined) {
  for (const auto& [width, height] : {std::pair<std::uint32_t, std::uint32_t>{0, 1}, {1, 0}, {0, 0},
                                      {0xFFFFFFFF, 0x80000000}}) {
    HeadFields fields;
    fields.width = width;
    fields.height = height;
    EXPECT_EQ(ValidateBoth(MakeHead(fields)), 8) << width << " x " << height;
  }
}

TEST(ValidateHeader, RejectsAHeadWhoseCrcDoesNotMatch) {
  // Changes that leave a sound IHDR: each is accepted once the CRC is made to match, so only
  // the CRC can reject it before.
  struct Change {
    int at;
    std::uint8_t xorWith;
  };
  std::vector<Change> changes;
  for (int i = 0; i < 8; ++i) changes.push_back({test::kHeadDataAt + i, 0x01});  // width, height
  changes.push_back({test::kHeadDataAt + 8, 8 ^ 16});                         // bit depth 16
  changes.push_back({test::kHeadDataAt + 9, 4});                              // grey with alpha
  changes.push_back({test::kHeadDataAt + 12, 1});                             // interlaced
  for (int i = 0; i < 4; ++i) changes.push_back({test::kHeadCrcAt + i, 0x80});
  for (const Change& change : changes) {
    Head head = MakeHead({});
    head[change.at] ^= change.xorWith;
    EXPECT_EQ(ValidateBoth(head), 0) << "byte " << change.at;
    test::StoreHeadCrc(head);
    EXPECT_NE(ValidateBoth(head), 0) << "byte " << change.at << " with its CRC";
  }
}

TEST(ValidateHeader, RejectsWrongLengthOrTypeEvenWithAMatchingCrc) {
  struct Change {
    const char* what;
    int at;
    std::array<std::uint8_t, 4> bytes;
  };
  const Change changes[] = {
      {"length 12", test::kHeadLengthAt, {0, 0, 0, 12}},
      {"length 14", test::kHeadLengthAt, {0, 0, 0, 14}},
      {"length 13 + 2^24", test::kHeadLengthAt, {1, 0, 0, 13}},
      {"type IHDr", test::kHeadTypeAt, {'I', 'H', 'D', 'r'}},
      {"type ihdr", test::kHeadTypeAt, {'i', 'h', 'd', 'r'}},
      {"type IDAT", test::kHeadTypeAt, {'I', 'D', 'A', 'T'}},
  };
  for (const Change& change : changes) {
    Head head = MakeHead({});
    std::copy(change.bytes.begin(), change.bytes.end(), head.begin() + change.at);
    test::StoreHeadCrc(head);
    EXPECT_EQ(CheckHeaderBytes(head.data() + 8), 0) << change.what;
    ChunkView view;
    ParseChunkHeader(&view, head.data() + 8, 25);
    EXPECT_EQ(ValidateHeader(view), 0) << change.what;
  }
}

// ---- Against libpng on real files -------------------------------------------------------------------

struct LibpngHeader {
  bool read = false;
  int colourType = 0, bitDepth = 0;
};

LibpngHeader ReadHeaderWithLibpng(const std::vector<std::uint8_t>& file) {
  struct Reader {
    const std::vector<std::uint8_t>* file;
    std::size_t position;
  } reader{&file, 0};
  LibpngHeader result;
  // Quiet: a file libpng refuses is simply left out of the comparison.
  png_structp png = png_create_read_struct(
      PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
      [](png_structp, png_const_charp) {});
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep out, png_size_t count) {
      auto* r = static_cast<Reader*>(png_get_io_ptr(p));
      if (r->position + count > r->file->size()) png_error(p, "end of file");
      std::memcpy(out, r->file->data() + r->position, count);
      r->position += count;
    });
    png_read_info(png, info);
    result.read = true;
    result.colourType = png_get_color_type(png, info);
    result.bitDepth = png_get_bit_depth(png, info);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return result;
}

TEST(HeaderCheck, AgreesWithLibpngOnEveryCorpusFileItReads) {
  int compared = 0;
  for (const std::string& path : test::PngFilesIn(test::PicturesDir())) {
    const std::vector<std::uint8_t> file = test::ReadWholeFile(path);
    if (file.size() < 64) continue;
    const LibpngHeader header = ReadHeaderWithLibpng(file);
    if (!header.read) continue;
    ++compared;
    EXPECT_EQ(IsSupported(nullptr, reinterpret_cast<std::uintptr_t>(file.data())),
              ExpectedDibBits(header.colourType, header.bitDepth))
        << path;
  }
  EXPECT_GT(compared, 0) << "no test pictures in " << test::PicturesDir();
}

}  // namespace
}  // namespace tavik
