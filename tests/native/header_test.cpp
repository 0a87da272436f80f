// Signature, chunk-header parse, IHDR validation and the DIB bits of each pixel format.
#include "png/header.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "plugin/exports.h"
#include "tests/support/libpng_memory_reader.h"
#include "tests/support/pictures.h"
#include "tests/support/plugin_fixtures.h"

namespace tavik {
namespace {

using test::Head;
using test::IhdrFields;
using test::MakeHead;

// ---- Signature ----------------------------------------------------------------------------------

TEST(IsPngSignature, AcceptsOnlyTheEightSignatureBytes) {
  // The untouched head must pass first, so that each rejection below comes from the one flipped
  // bit alone.
  const Head head = MakeHead({});
  EXPECT_TRUE(IsPngSignature(head.data()));
  for (int position = 0; position < 8; ++position) {
    // Flipping the lowest and the highest bit of each byte catches a comparison that masks either
    // end. The first signature byte 0x89, for example, becomes 0x09 when its top bit is lost.
    for (const std::uint8_t flip : {0x01, 0x80}) {
      Head damaged = head;
      damaged[position] ^= flip;
      EXPECT_FALSE(IsPngSignature(damaged.data())) << "byte " << position << " ^ " << int{flip};
    }
  }
}

TEST(IsPngSignature, RejectsCarriageReturnAndLineFeedSwapped) {
  // The swap keeps the same eight byte values, so only a check that respects their order can
  // refuse it.
  Head head = MakeHead({});
  std::swap(head[4], head[5]);  // what a text-mode transfer may do to the file
  EXPECT_FALSE(IsPngSignature(head.data()));
}

// ---- The chunk layer -----------------------------------------------------------------------------

TEST(ChunkLayer, ReadsHeadersAndTellsCriticalChunks) {
  // The length is big-endian and the largest that PNG allows. Read in the wrong byte order it
  // would be 0xFFFFFF7F, which the next expectations would expose.
  const std::uint8_t bytes[] = {0x7F, 0xFF, 0xFF, 0xFF, 't', 'E', 'X', 't'};
  const ChunkHeader header = ReadChunkHeader(bytes);
  EXPECT_EQ(header.length, 0x7FFFFFFFu);
  EXPECT_EQ(header.type, kText);
  EXPECT_TRUE(LengthAllowed(0x7FFFFFFF));
  EXPECT_FALSE(LengthAllowed(0x80000000u));
  for (const std::uint32_t type : {kIhdr, kPlte, kIdat, kIend}) EXPECT_TRUE(IsCritical(type));
  for (const std::uint32_t type : {kPhys, kOffs, kText, kZtxt, ChunkType("juNK")}) EXPECT_FALSE(IsCritical(type));
  // A chunk's CRC covers its type and data but not its length, so it starts from the four letters
  // in file order.
  EXPECT_EQ(CrcOfType(kIhdr), crc32(0, reinterpret_cast<const Bytef*>("IHDR"), 4));
}

// ---- The head within the bytes available ------------------------------------------------------------

struct AvailableCase {
  const char* name;
  std::uint32_t lengthField;
  std::int32_t available;  // the bytes after the signature, which the test buffer ends with
  bool accepted;
};

// A whole IHDR chunk needs 4 length, 4 type, 13 data and 4 CRC bytes, 25 in all, so 24 is the
// nearest refusal. The two largest lengths guard against 32-bit sums: 0xFFFFFFF4 + 12 wraps to 0
// and 0xFFFFFFFF + 12 wraps to 11, and either would seem to fit in 40 bytes.
const AvailableCase kAvailableCases[] = {
    {"seven bytes available", 13, 7, false},
    {"nothing available", 13, 0, false},
    {"a negative count", 13, -1, false},
    {"the most negative count", 13, std::numeric_limits<std::int32_t>::min(), false},
    {"IHDR whole", 13, 25, true},
    {"IHDR one byte short", 13, 24, false},
    {"IHDR with only its header", 13, 8, false},
    {"IHDR with bytes to spare", 13, 40, true},
    {"an empty chunk", 0, 25, false},
    {"length 2^31 - 1", 0x7FFFFFFF, 40, false},
    {"length that wraps 32 bits with the overhead", 0xFFFFFFF4, 40, false},
    {"largest length", 0xFFFFFFFF, 40, false},
};

class CheckPictureHeadTest : public ::testing::TestWithParam<AvailableCase> {};

TEST_P(CheckPictureHeadTest, TakesTheHeaderOnlyWhenItLiesWholeInTheBytesAvailable) {
  const AvailableCase& c = GetParam();
  Head head = MakeHead({});
  // The CRC does not cover the length field, so it still matches after this change and cannot be
  // the reason for a refusal.
  head[8] = static_cast<std::uint8_t>(c.lengthField >> 24);
  head[9] = static_cast<std::uint8_t>(c.lengthField >> 16);
  head[10] = static_cast<std::uint8_t>(c.lengthField >> 8);
  head[11] = static_cast<std::uint8_t>(c.lengthField);
  // Exactly the signature and the bytes available on the heap (at least the head, which is read
  // whole when the count allows it), so that reading past them is caught.
  const std::size_t size = 8 + static_cast<std::size_t>(std::clamp(c.available, 0, 40));
  // The count is clamped before its cast because a negative value cast to size_t would ask for a
  // huge buffer. With 40 bytes available the buffer is 48 long, and what lies beyond the head is
  // 0x5A filler.
  std::vector<std::uint8_t> bytes(std::max(size, head.size()), 0x5A);
  std::copy(head.begin(), head.end(), bytes.begin());
  // The result is a number of DIB bits, not a flag: 8 for the default head, 0 for a refusal.
  EXPECT_EQ(CheckPictureHead(bytes.data(), c.available), c.accepted ? 8 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckPictureHeadTest, ::testing::ValuesIn(kAvailableCases),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores here, and the
                           // names must stay distinct after the replacement. "length 2^31 - 1"
                           // becomes "length_2_31___1".
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// ---- ValidateHeader --------------------------------------------------------------------------------

// Both ways of checking a head: the IHDR chunk alone, and the whole head with its 25 bytes.
int ValidateBoth(const Head& head) {
  // The IHDR chunk starts after the 8 signature bytes. The two checks must agree unless the
  // signature is damaged, in which case only the whole-head check refuses.
  const int bits = ValidateHeader(head.data() + 8);
  const bool signature = IsPngSignature(head.data());
  EXPECT_EQ(CheckPictureHead(head.data(), 25), signature ? bits : 0);
  return bits;
}

// The accepted pairs of colour type and bit depth with the DIB bits each decodes to.
struct AcceptedFormat {
  std::uint8_t colourType, bitDepth;
  int dibBits;
};
// Depth 2 widens to 4 bits, 16-bit samples come down to 8, and alpha adds nothing: RGBA gives 24
// like RGB. Keep the rows sorted by colour type and then depth, since the BitsOfFormat test walks
// them in step with the decoder's own table.
constexpr AcceptedFormat kAcceptedFormats[] = {
    {0, 1, 1},  {0, 2, 4},  {0, 4, 4},  {0, 8, 8},  {0, 16, 8},  {2, 8, 24}, {2, 16, 24},
    {3, 1, 1},  {3, 2, 4},  {3, 4, 4},  {3, 8, 8},  {4, 8, 8},   {4, 16, 8}, {6, 8, 24},
    {6, 16, 24},
};

int ExpectedDibBits(int colourType, int bitDepth) {
  for (const AcceptedFormat& format : kAcceptedFormats) {
    if (format.colourType == colourType && format.bitDepth == bitDepth) return format.dibBits;
  }
  // An unlisted pair yields 0, the same value the checks return for a refusal.
  return 0;
}

TEST(ValidateHeader, AcceptsExactlyTheFifteenFormats) {
  std::vector<int> colourTypes, bitDepths;
  // With the five extra values this makes 23 x 23 = 529 pairs, of which 15 are accepted. Going on
  // to 17 tests both neighbours of depth 16.
  for (int i = 0; i <= 17; ++i) colourTypes.push_back(i), bitDepths.push_back(i);
  for (int extra : {24, 32, 64, 128, 255}) colourTypes.push_back(extra), bitDepths.push_back(extra);
  for (const int colourType : colourTypes) {
    for (const int bitDepth : bitDepths) {
      IhdrFields fields;
      fields.colourType = static_cast<std::uint8_t>(colourType);
      fields.bitDepth = static_cast<std::uint8_t>(bitDepth);
      const int expected = ExpectedDibBits(colourType, bitDepth);
      EXPECT_EQ(ValidateBoth(MakeHead(fields)), expected)
          << "colour type " << colourType << ", bit depth " << bitDepth;
      // The code holds the colour type from bit 16 up and the depth below it, so RGB with 8 bits
      // is 0x20008.
      EXPECT_EQ(BitsOfFormat(static_cast<PixelFormatCode>(colourType) << 16 |
                             static_cast<PixelFormatCode>(bitDepth))
                    .dib,
                expected)
          << "colour type " << colourType << ", bit depth " << bitDepth;
    }
  }
}

TEST(BitsOfFormat, RejectsCodesWithBitsAboveTheColourType) {
  std::size_t index = 0;
  for (const AcceptedFormat& format : kAcceptedFormats) {
    const PixelFormatCode code = MakePixelFormat(format.colourType, format.bitDepth);
    // The qualified name is the decoder's table; the unqualified one in the loop is this test's
    // list, which hides it.
    EXPECT_EQ(tavik::kAcceptedFormats[index++], code) << "the formats in code order";
    EXPECT_EQ(BitsOfFormat(code).dib, format.dibBits);
    // Bit 19 adds 8 to the colour type, turning 6 into 14. A lookup that kept only the low three
    // bits of the type would wrongly accept it.
    EXPECT_EQ(BitsOfFormat(code | 1u << 19).dib, 0) << std::hex << code;
    EXPECT_EQ(BitsOfFormat(code | 1u << 31).dib, 0) << std::hex << code;
    EXPECT_EQ(BitsOfFormat(code | 0x100u).dib, 0) << std::hex << code;  // bit depth 264, 257, ...
  }
}

struct MethodCase {
  std::uint8_t compression, filter, interlace;
  bool accepted;
};
// Each refused row has one bad field. The last pairs a bad filter method with a valid interlace
// method, so the filter must be checked for interlaced pictures too.
const MethodCase kMethodCases[] = {
    {0, 0, 0, true},  {0, 0, 1, true},  {0, 0, 2, false}, {0, 0, 255, false},
    {1, 0, 0, false}, {0, 1, 0, false}, {255, 0, 0, false}, {0, 64, 1, false},
};

TEST(ValidateHeader, CompressionFilterAndInterlaceMethods) {
  for (const MethodCase& c : kMethodCases) {
    IhdrFields fields;
    fields.compression = c.compression;
    fields.filter = c.filter;
    fields.interlace = c.interlace;
    EXPECT_EQ(ValidateBoth(MakeHead(fields)), c.accepted ? 8 : 0)
        << int{c.compression} << "/" << int{c.filter} << "/" << int{c.interlace};
  }
}

// Acceptance says nothing about the dimensions: zero passes, and so does 0x80000000, which is
// above PNG's limit of 2^31 - 1. Code that uses the sizes cannot rely on this check for them.
TEST(ValidateHeader, SizesAreNotExamined) {
  for (const auto& [width, height] : {std::pair<std::uint32_t, std::uint32_t>{0, 1}, {1, 0}, {0, 0},
                                      {0xFFFFFFFF, 0x80000000}}) {
    IhdrFields fields;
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
  // 8 ^ 16 is 24, and the default depth 8 ^ 24 gives 16.
  changes.push_back({test::kHeadDataAt + 8, 8 ^ 16});                         // bit depth 16
  changes.push_back({test::kHeadDataAt + 9, 4});                              // grey with alpha
  changes.push_back({test::kHeadDataAt + 12, 1});                             // interlaced
  // These damage the stored CRC itself, one byte at a time, so a comparison that skips any of its
  // four bytes fails here.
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
  // Length 13 + 2^24 has the right low byte, which catches a check of that byte alone. IHDr
  // differs from the true type by a single bit in its last letter.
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
    // The type is part of the CRC, so it is stored again; otherwise a mismatch could hide a
    // missing type check.
    test::StoreHeadCrc(head);
    EXPECT_EQ(ValidateBoth(head), 0) << change.what;
  }
}

// ---- Against libpng on real files -------------------------------------------------------------------

struct LibpngHeader {
  bool read = false;
  int colourType = 0, bitDepth = 0;
};

LibpngHeader ReadHeaderWithLibpng(const std::vector<std::uint8_t>& file) {
  test::LibpngMemoryReader reader(file);
  LibpngHeader result;
  // Quiet: a file libpng refuses is simply left out of the comparison.
  png_structp png = png_create_read_struct(
      PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
      [](png_structp, png_const_charp) {});
  png_infop info = png_create_info_struct(png);
  // A libpng error jumps back here with 1 and skips the block. The result is written only after
  // png_read_info returns, so a jump leaves it unchanged with read still false.
  if (setjmp(png_jmpbuf(png)) == 0) {
    // The default limits of libpng refuse a width or height above one million; raising them keeps
    // large pictures in the comparison.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    reader.Attach(png);
    png_read_info(png, info);
    result.read = true;
    result.colourType = png_get_color_type(png, info);
    result.bitDepth = png_get_bit_depth(png, info);
  }
  // Both the normal path and the error jump arrive here, so the structures are freed either way.
  png_destroy_read_struct(&png, &info, nullptr);
  return result;
}

TEST(HeaderCheck, AgreesWithLibpngOnEveryTestPictureItReads) {
  int compared = 0;
  for (const std::string& path : test::PngFilesIn(test::PicturesDir())) {
    const std::vector<std::uint8_t> file = test::ReadWholeFile(path);
    // IsSupported gets an address without a length, so very short files are left out rather than
    // read past their end.
    if (file.size() < 64) continue;
    const LibpngHeader header = ReadHeaderWithLibpng(file);
    if (!header.read) continue;
    ++compared;
    // The second argument carries the buffer's address as an integer, and the result is the DIB
    // bit count itself, 24 for an RGBA picture for instance.
    EXPECT_EQ(IsSupported(nullptr, reinterpret_cast<std::uintptr_t>(file.data())),
              ExpectedDibBits(header.colourType, header.bitDepth))
        << path;
  }
  // Without this, an empty directory or one where libpng reads nothing would let the test pass
  // with no comparison made.
  EXPECT_GT(compared, 0) << "no test pictures in " << test::PicturesDir();
}

}  // namespace
}  // namespace tavik
