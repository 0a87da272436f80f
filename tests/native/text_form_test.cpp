// TextForm: iTXt chunks, the text chunks after the image data, and the text block as stored, in
// the ANSI code page (the native stand-in set to CP1252 and CP932) or in UTF-8, held against
// glibc's iconv and libpng's png_get_text; the UTF-8 check against iconv for every sequence of up
// to four bytes; damaged iTXt chunks and damaged tails; the limit counted after conversion; and
// every allocation, read and seek failing in turn.
#include <gtest/gtest.h>
#include <iconv.h>
#include <png.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/text_encoding.h"
#include "platform/platform.h"
#include "platform/posix/test_controls.h"
#include "plugin/exports.h"
#include "plugin/settings.h"
#include "plugin/spi_types.h"
#include "png/info_text.h"
#include "tests/support/decode_harness.h"
#include "tests/support/failure_sweep.h"
#include "tests/support/libpng_memory_reader.h"
#include "tests/support/plugin_fixtures.h"
#include "tests/support/png_builder.h"
#include "tests/support/text_fixtures.h"

namespace tavik {
namespace {

namespace pt = platform::testing;
using Bytes = std::vector<std::uint8_t>;

using test::operator+;
using test::ToBytes;

// ---- glibc's iconv, the oracle ---------------------------------------------------------------------

// `input` from `from` into `to`; none when iconv refuses a byte or the input ends inside a
// character.
std::optional<std::string> Iconv(const char* to, const char* from, const std::string& input) {
  // iconv_open takes the target encoding first. A name it doesn't know gives none as well, just
  // like input it refuses.
  const iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Room for four output bytes per input byte, and some for empty input. With too little room
  // iconv would return -1, which the caller could not tell from a refused byte.
  std::string output(input.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  char* out = output.data();
  std::size_t outLeft = output.size();
  // iconv moves `in` and `out` on and lowers both counts. Its result may be a count of inexact
  // conversions, so only -1 is a failure; input ending inside a character gives -1 too.
  const std::size_t done = iconv(converter, &in, &inLeft, &out, &outLeft);
  iconv_close(converter);
  if (done == static_cast<std::size_t>(-1)) return std::nullopt;
  // What is not left over was written. One Latin-1 byte 0xE9 into UTF-8 has 4 + 16 = 20 bytes of
  // room, leaves 18, and keeps 2.
  output.resize(output.size() - outLeft);
  return output;
}

// UTF-8 text in a Windows code page as WideCharToMultiByte with WC_NO_BEST_FIT_CHARS writes it:
// character by character, one "?" for each UTF-16 unit of a character the code page lacks.
std::string InCodePage(const char* codePage, const std::string& utf8) {
  std::string out;
  for (std::size_t at = 0; at < utf8.size();) {
    // A character is its first byte and the continuation bytes (10xxxxxx) after it. Converting one
    // at a time keeps iconv from refusing the whole field at the first character the page lacks.
    std::size_t length = 1;
    while (at + length < utf8.size() && (static_cast<unsigned char>(utf8[at + length]) & 0xC0) == 0x80) ++length;
    const std::string character = utf8.substr(at, length);
    const std::optional<std::string> converted = Iconv(codePage, "UTF-8", character);
    out += converted ? *converted : std::string(length == 4 ? 2 : 1, '?');
    at += length;
  }
  return out;
}

// ISO-8859-1 gives every byte a character, so value() finds a result whatever the field holds.
std::string Latin1AsUtf8(const std::string& latin1) { return Iconv("UTF-8", "ISO-8859-1", latin1).value(); }

// How an expected block's fields are converted: the first function takes Latin-1 fields, the
// second UTF-8 fields, and the string is the byte order mark, empty except for UTF-8. The encoding
// comes from TextEncodingOf, so textForm may carry its other bits too.
test::FieldConverter ConverterFor(std::uint32_t textForm, const char* codePage) {
  switch (TextEncodingOf(textForm)) {
    case TextEncoding::kAnsiCodePage: {
      // The lambdas outlive this call, so they hold their own copy of the name and not the
      // caller's pointer.
      const std::string page = codePage;
      return {[page](const std::string& f) { return InCodePage(page.c_str(), Latin1AsUtf8(f)); },
              [page](const std::string& f) { return InCodePage(page.c_str(), f); }, ""};
    }
    case TextEncoding::kUtf8:
      return {Latin1AsUtf8, [](const std::string& f) { return f; }, "\xEF\xBB\xBF"};
    case TextEncoding::kAsStored: break;
  }
  return test::StoredFields();
}

// ---- Requests ------------------------------------------------------------------------------------

class Settings {
 public:
  // Changes two fields of the settings in force and leaves the rest alone. A test makes one in
  // each turn of a loop; it is destroyed before the next is made, so the next one again saves the
  // settings from before the test.
  Settings(std::uint32_t getText, std::uint32_t textForm) : saved_(TakeSettings()) {
    PluginSettings settings = saved_;
    settings.GetText = getText;
    settings.TextForm = textForm;
    PublishSettings(settings);
  }
  ~Settings() { PublishSettings(saved_); }

 private:
  PluginSettings saved_;
};

// The code page for the lifetime of the object. The destructor passes null and does not bring back
// an earlier page, so an inner object would end the outer one's page: don't nest them.
class AnsiCodePage {
 public:
  explicit AnsiCodePage(const char* iconvName) { pt::SetAnsiCodePage(iconvName); }
  ~AnsiCodePage() { pt::SetAnsiCodePage(nullptr); }
};

// The ways a picture reaches the plug-in: its bytes in memory, or a temporary file named by a
// narrow or a wide path.
enum class Via { kMemory, kFile, kWideFile };

// The process id keeps test processes running side by side apart, and the counter keeps the calls
// within one process apart.
std::string TempPath() {
  static int counter = 0;
  return ::testing::TempDir() + "tavik_text_form_" + std::to_string(getpid()) + "_" +
         std::to_string(counter++) + ".png";
}

struct Answer {
  std::int32_t code;
  // None when the request handed over no block, which the tests tell apart from a block with empty
  // text.
  std::optional<std::string> text;  // the block before its NUL
  std::array<std::uint64_t, static_cast<std::size_t>(pt::Operation::kCount)> calls;  // of the request
};

// The block's text; checks the NUL, the zero spare bytes and the size, and frees it.
std::optional<std::string> TakeBlock(platform::BlockHandle block) {
  // A handle of 0 means no block, so there is nothing to lock or free.
  if (block == 0) return std::nullopt;
  const std::size_t size = platform::MovableSize(block);
  const auto* bytes = static_cast<const char*>(platform::LockMovable(block));
  std::string text;
  // The block is the text, its NUL, then the spare bytes. A size above the spare bytes makes
  // `total` at least 1, so `total - 1` cannot wrap round.
  if (bytes != nullptr && size > kInfoTextSpareBytes) {
    const std::size_t total = size - kInfoTextSpareBytes;
    EXPECT_EQ(bytes[total - 1], '\0');
    // Compared as strings of a given length, since a comparison that stops at a NUL would not look
    // past the first spare byte.
    EXPECT_EQ(std::string(bytes + total, kInfoTextSpareBytes), std::string(kInfoTextSpareBytes, '\0'));
    // The text is copied with its length, so a NUL inside it would show up in the comparison, and
    // the copy stays valid once the block is freed.
    text.assign(bytes, total - 1);
  }
  platform::UnlockMovable(block);
  platform::FreeMovable(block);
  return text;
}

// GetPictureInfo (GetPictureInfoW for kWideFile) of `png` with the settings in force and the
// failures the platform controls hold; counts its calls from the start.
Answer DescribeAsPlanned(const Bytes& png, Via via) {
  // Zeroed, so that a call that fails before it sets textHandle leaves 0, which TakeBlock reads as
  // no block.
  PictureInfo info{};
  std::int32_t code;
  const std::string path = TempPath();
  if (via != Via::kMemory) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before the plug-in opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                 static_cast<std::streamsize>(png.size()));
  }
  // The counters run on across requests, so the request's own calls are the difference between two
  // readings.
  const test::CallCounts before = test::CallCountsNow();
  if (via == Via::kMemory) {
    // With 1 as the third argument the first is the picture's bytes and the second their count;
    // the path calls below pass 0 for both.
    code = GetPictureInfo(reinterpret_cast<const char*>(png.data()), static_cast<std::int32_t>(png.size()), 1, &info);
  } else if (via == Via::kFile) {
    code = GetPictureInfo(path.c_str(), 0, 0, &info);
  } else {
    const std::u16string wide(path.begin(), path.end());  // the temporary path is ASCII
    code = GetPictureInfoW(reinterpret_cast<const HostWideChar*>(wide.c_str()), 0, 0, &info);
  }
  // Read before TakeBlock, so that locking and freeing the block here don't count as calls of the
  // request.
  Answer answer{code, std::nullopt, test::CallCountsNow()};
  for (std::size_t op = 0; op < answer.calls.size(); ++op) answer.calls[op] -= before[op];
  if (via != Via::kMemory) std::remove(path.c_str());
  const platform::BlockHandle handle = info.textHandle;
  answer.text = TakeBlock(handle);
  return answer;
}

// The same with no failure planned, leaving nothing behind.
Answer Describe(const Bytes& png, Via via) {
  // Clears what an earlier test may have planned. A test that plans failures has to call
  // DescribeAsPlanned, since this reset would wipe them out.
  pt::ResetCounters();
  const Answer answer = DescribeAsPlanned(png, via);
  pt::ResetCounters();
  // Holds because DescribeAsPlanned has already freed the block; anything still outstanding was
  // left by the request itself.
  EXPECT_TRUE(test::NothingOutstanding());
  return answer;
}

// A 3 x 2 grey picture: the head, `before`, one IDAT chunk, `after`, then IEND unless left out.
Bytes Picture(const Bytes& before, const Bytes& after = {}, bool withEnd = true) {
  const Bytes head = test::PngSignature() + test::Chunk("IHDR", test::IhdrData(3, 2, 8, 0, 0));
  // Two rows of one filter byte and three 8-bit samples: 2 * (1 + 3) = 8 bytes, all zero, so
  // filter None and black pixels.
  const Bytes idat = test::Chunk("IDAT", test::Deflate(Bytes(8, 0)));
  return head + before + idat + after + (withEnd ? test::Chunk("IEND", {}) : Bytes{});
}

Bytes Text(const std::string& keyword, const std::string& text) { return test::Chunk("tEXt", test::TextData(keyword, text)); }
Bytes Ztxt(const std::string& keyword, const std::string& text) {
  return test::Chunk("zTXt", test::CompressedTextData(keyword, text));
}
Bytes Itxt(const std::string& keyword, const std::string& text, bool compressed) {
  // The language tag and the translated keyword are filled in, so a reader has to step over both
  // to find the text. Neither appears in the expected blocks.
  return test::Chunk("iTXt", test::InternationalTextData(keyword, text, compressed, "ja", "\xE9\xA1\x8C"));
}

constexpr std::uint32_t kItxt = kTextFormItxt, kAfter = kTextFormAfterImageData;
// The encoding sits above the lowest bit of TextForm: these are the values 2 and 4, which
// TextEncodingOf tells apart.
constexpr std::uint32_t kAnsi = 1u << 1, kUtf8 = 2u << 1;

// ---- The fixtures in every setting -------------------------------------------------------------

TEST(TextFormTest, FixturesGiveTheirBlocksInEveryEncodingAndCodePage) {
  for (const test::TextFixture& fixture : test::TextFixtures()) {
    for (const char* codePage : {"CP1252", "CP932"}) {
      const AnsiCodePage ansi(codePage);
      // All 16 values of the four low bits, so each encoding meets iTXt and the later chunks
      // switched on and off, and kAnsi and kUtf8 set together occur as well.
      for (std::uint32_t textForm = 0; textForm <= 0xF; ++textForm) {
        // 1 takes both plain and compressed entries, 2 the plain ones, 4 the compressed ones, and
        // 6 is the last two together; 0x18 has none of these bits.
        for (const std::uint32_t getText : {1u, 2u, 4u, 6u, 0x18u}) {
          const Settings settings(getText, textForm);
          const std::string expected =
              test::ExpectedBlock(fixture.entries, getText, textForm, ConverterFor(textForm, codePage));
          for (const Via via : {Via::kMemory, Via::kFile, Via::kWideFile}) {
            SCOPED_TRACE(::testing::Message() << fixture.name << ", " << codePage << ", TextForm " << textForm
                                              << ", GetText " << getText << ", via " << static_cast<int>(via));
            const Answer answer = Describe(fixture.png, via);
            ASSERT_EQ(answer.code, SPI_OK);
            ASSERT_EQ(answer.text.value_or(""), expected);
            // The comparison above treats no block and an empty one alike. This one asks for no
            // block exactly when no text is expected.
            ASSERT_EQ(answer.text.has_value(), !expected.empty());
          }
        }
      }
    }
  }
}

// What libpng reads of the text chunks, before and after the image data, laid out as the block
// lays out its entries as stored.
std::optional<std::string> LibpngText(const Bytes& bytes) {
  // With no error handlers given, libpng reports an error by jumping back to the setjmp below. The
  // three pointers are set before it and not changed until they are destroyed, so they still hold
  // after the jump.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_infop end = png_create_info_struct(png);
  test::LibpngMemoryReader reader(bytes);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, &end);
    return std::nullopt;
  }
  reader.Attach(png);
  png_read_info(png, info);
  png_set_strip_16(png);
  png_read_update_info(png, info);
  std::vector<png_byte> row(png_get_rowbytes(png, info));
  // The pixels are not used, but libpng has to be led through the image data before png_read_end
  // can reach the chunks behind it.
  for (png_uint_32 y = 0; y < png_get_image_height(png, info); ++y) png_read_row(png, row.data(), nullptr);
  png_read_end(png, end);
  std::string text;
  // `info` holds the text from before the image data and `end` the text from behind it, so taking
  // them in this order gives the order of the file.
  for (png_infop part : {info, end}) {
    png_textp texts = nullptr;
    const int count = png_get_text(png, part, &texts, nullptr);
    for (int i = 0; i < count; ++i) {
      const png_text& t = texts[i];
      const bool compressed = t.compression == PNG_TEXT_COMPRESSION_zTXt || t.compression == PNG_ITXT_COMPRESSION_zTXt;
      const bool international = t.compression == PNG_ITXT_COMPRESSION_NONE || t.compression == PNG_ITXT_COMPRESSION_zTXt;
      // libpng keeps the length of an iTXt text in itxt_length and leaves text_length at 0 for it.
      const std::size_t length = international ? t.itxt_length : t.text_length;
      // A compressed entry has a line feed after its keyword and a plain one does not:
      // "[C]\ncompressed" against "[P]plain".
      text += std::string("[") + t.key + "]" + (compressed ? "\n" : "") + std::string(t.text, length) + "\n";
    }
  }
  png_destroy_read_struct(&png, &info, &end);
  // Entries are separated by line feeds; in the block the NUL stands where the last one would be.
  if (!text.empty()) text.pop_back();
  return text;
}

TEST(TextFormTest, KeywordsAndTextsMatchLibpng) {
  // No encoding bit is set, so the fields come out with the bytes they have in the file, which is
  // also how libpng returns them.
  const Settings settings(1, kItxt | kAfter);
  for (const test::TextFixture& fixture : test::TextFixtures()) {
    SCOPED_TRACE(fixture.name);
    const std::optional<std::string> expected = LibpngText(fixture.png);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(Describe(fixture.png, Via::kMemory).text.value_or(""), *expected);
  }
}

// ---- iTXt ------------------------------------------------------------------------------------------

struct DamageCase {
  const char* name;
  Bytes data;  // of the iTXt chunk
};

Bytes ItxtData(const std::string& head, const Bytes& body) { return ToBytes(head) + body; }

TEST(TextFormTest, DamagedItxtIsLeftOut) {
  // A string of one NUL, because adding the literal "\0" to a std::string would add nothing.
  const std::string nul(1, '\0');
  Bytes cutStream = test::Deflate(ToBytes(std::string(3000, 'x') + "tail"));
  cutStream.resize(cutStream.size() / 2);
  // A zlib header read as a 16-bit number must be a multiple of 31. 0x7800 is 30720, which leaves
  // 30, so inflating fails at the header.
  const Bytes badStream{0x78, 0x00, 0x03, 0x00};
  // The chunk's order is keyword, NUL, flag, method, language tag, NUL, translated keyword, NUL,
  // text. Each case spoils one step of that: 80 bytes is one more than a keyword may have, for
  // instance, and "K" with its NUL ends before the flag.
  const DamageCase cases[] = {
      {"compression flag 2", ItxtData("K" + nul + "\x02" + nul + nul + nul, ToBytes("text"))},
      {"compressed with method 1", ItxtData("K" + nul + "\x01\x01" + nul + nul, test::Deflate(ToBytes("t")))},
      {"no keyword end", ToBytes("Keyword")},
      {"an empty keyword", ItxtData(nul + std::string(2, '\0') + nul + nul, ToBytes("t"))},
      {"a keyword of 80 bytes", ItxtData(std::string(80, 'k') + nul + std::string(2, '\0') + nul + nul, ToBytes("t"))},
      {"no flag and method", ToBytes("K" + nul)},
      {"no language tag end", ToBytes("K" + nul + std::string(2, '\0') + "ja")},
      {"no translated keyword end", ToBytes("K" + nul + std::string(2, '\0') + "ja" + nul + "title")},
      {"a stream cut short", ItxtData("K" + nul + "\x01" + nul + nul + nul, cutStream)},
      {"a stream that does not inflate", ItxtData("K" + nul + "\x01" + nul + nul + nul, badStream)},
      {"no stream", ItxtData("K" + nul + "\x01" + nul + nul + nul, {})},
      {"Latin-1 text", ItxtData("K" + nul + std::string(2, '\0') + nul + nul, ToBytes("caf\xE9"))},
      {"an over-long form", ItxtData("K" + nul + std::string(2, '\0') + nul + nul, ToBytes("\xC0\xAF"))},
      {"a surrogate", ItxtData("K" + nul + std::string(2, '\0') + nul + nul, ToBytes("\xED\xA0\x80"))},
      {"beyond U+10FFFF", ItxtData("K" + nul + std::string(2, '\0') + nul + nul, ToBytes("\xF4\x90\x80\x80"))},
      {"text ending inside a character", ItxtData("K" + nul + std::string(2, '\0') + nul + nul, ToBytes("\xE6\x9D"))},
      {"compressed text that is not UTF-8",
       ItxtData("K" + nul + "\x01" + nul + nul + nul, test::Deflate(ToBytes(std::string(5000, 'a') + "\xFF")))},
  };
  // Text that is not UTF-8 has to be left out even when it would be handed over as stored, with no
  // conversion to stumble over it.
  for (const std::uint32_t textForm : {kItxt, kItxt | kAnsi, kItxt | kUtf8}) {
    const Settings settings(1, textForm);
    for (const DamageCase& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", TextForm " << textForm);
      // The entries on both sides show that the damaged chunk alone is dropped and that reading
      // goes on behind it.
      const Bytes png = Picture(Text("A", "x") + test::Chunk("iTXt", c.data) + Text("B", "y"));
      for (const Via via : {Via::kMemory, Via::kFile}) {
        const Answer answer = Describe(png, via);
        EXPECT_EQ(answer.code, SPI_OK);
        // The byte order mark stands once, ahead of the first entry. Comparing the optional itself
        // makes a missing block fail too.
        EXPECT_EQ(answer.text, std::string(textForm == (kItxt | kUtf8) ? "\xEF\xBB\xBF" : "") + "[A]x\n[B]y");
      }
    }
  }
}

TEST(TextFormTest, ItxtFollowsTheGetTextBitsOfItsForm) {
  const Bytes png = Picture(Itxt("P", "plain", false) + Itxt("C", "compressed", true) + Ztxt("Z", "z"));
  struct Case {
    std::uint32_t getText, textForm;
    std::optional<std::string> text;
  };
  // An iTXt chunk counts as plain or compressed by its own flag, so GetText 2 takes P alone while
  // 4 takes C along with the zTXt entry. Without the iTXt bit the zTXt entry is left, and 0x18
  // gives no block at all.
  const Case cases[] = {
      {1, kItxt, "[P]plain\n[C]\ncompressed\n[Z]\nz"},
      {2, kItxt, "[P]plain"},
      {4, kItxt, "[C]\ncompressed\n[Z]\nz"},
      {1, 0, "[Z]\nz"},
      {0x18, kItxt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "GetText " << c.getText << ", TextForm " << c.textForm);
    const Settings settings(c.getText, c.textForm);
    EXPECT_EQ(Describe(png, Via::kMemory).text, c.text);
  }
}

// ---- After the image data ------------------------------------------------------------------------

TEST(TextFormTest, TheTextAfterTheImageDataFollowsTheEarlierEntries) {
  const Bytes before = Text("A", "before");
  // The second IDAT holds five zero bytes, which are no zlib stream: E is expected behind it, so
  // the walk has to pass over such a chunk without inflating it.
  const Bytes after = Text("B", "after") + Ztxt("C", "compressed") + Itxt("D", "\xE5\xBE\x8C", true) +
                      test::Chunk("IDAT", Bytes(5, 0)) + Text("E", "behind a second run of image data");
  const Bytes behindEnd = test::Chunk("tEXt", test::TextData("F", "behind IEND"));
  const std::string all = "[A]before\n[B]after\n[C]\ncompressed\n[D]\n\xE5\xBE\x8C\n[E]behind a second run of image data";
  Bytes lengthOf2To31 = test::Chunk("tEXt", test::TextData("X", "x"));
  // Overwrites the chunk's length field with 2^31, one more than a PNG length may be.
  test::PutBigEndian32(lengthOf2To31, 0, 0x80000000u);
  Bytes badZtxt = test::Chunk("zTXt", ToBytes(std::string("Z") + '\0' + '\0') + Bytes{0x78, 0x00, 0x03, 0x00});
  Bytes cutZtxt = test::CompressedTextData("Z", std::string(3000, 'z'));
  // Shortened before it is wrapped in a chunk, so the chunk is whole and the next one can be
  // found, while the stream inside it ends early.
  cutZtxt.resize(cutZtxt.size() - 10);
  struct Case {
    const char* name;
    Bytes png;
    std::uint32_t textForm;
    std::string text;
  };
  // Two kinds of damage differ here. A zTXt that does not inflate costs its own entry, and B
  // behind it is kept; a length that is too large, or that runs past the end (256 bytes claimed,
  // three there), ends the walk, with the entries before it kept.
  const Case cases[] = {
      {"without the bit", Picture(before, after), kItxt, "[A]before"},
      {"with it", Picture(before, after), kItxt | kAfter, all},
      {"iTXt only when asked for", Picture(before, after), kAfter,
       "[A]before\n[B]after\n[C]\ncompressed\n[E]behind a second run of image data"},
      {"nothing behind IEND", Picture(before, after + test::Chunk("IEND", {}) + behindEnd, false), kItxt | kAfter, all},
      {"no IEND", Picture(before, after, false), kItxt | kAfter, all},
      {"a length of 2^31", Picture(before, Text("B", "b") + lengthOf2To31 + Text("C", "c")), kAfter, "[A]before\n[B]b"},
      {"a text chunk that runs past the end",
       Picture(before, Text("B", "b"), false) + Bytes{0, 0, 1, 0, 't', 'E', 'X', 't', 'C', 0, 'c'}, kAfter,
       "[A]before\n[B]b"},
      {"a damaged zTXt is left out", Picture(before, badZtxt + Text("B", "b")), kAfter, "[A]before\n[B]b"},
      {"a zTXt cut short is left out", Picture(before, test::Chunk("zTXt", cutZtxt) + Text("B", "b")), kAfter,
       "[A]before\n[B]b"},
  };
  for (const Case& c : cases) {
    const Settings settings(1, c.textForm);
    for (const Via via : {Via::kMemory, Via::kFile}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", via " << static_cast<int>(via));
      const Answer answer = Describe(c.png, via);
      EXPECT_EQ(answer.code, SPI_OK);
      EXPECT_EQ(answer.text, c.text);
    }
  }
}

// The picture cut at every byte behind the image data: the call succeeds, with the entries before
// the cut; a chunk cut in the middle is not among them.
TEST(TextFormTest, ATailCutAnywhereKeepsTheEntriesBeforeTheCut) {
  // Built without IEND, so that the tail, which brings its own, can be put straight behind the
  // image data and cut.
  const Bytes head = Picture(Text("A", "before"), {}, false);
  const Bytes tail = Text("B", "plain") + Ztxt("C", std::string(2000, 'c')) + Itxt("D", "\xE5\xBE\x8C", false) +
                     test::Chunk("IEND", {});
  const Settings settings(1, kItxt | kAfter);
  const std::vector<std::pair<std::size_t, std::string>> ends = {
      {Text("B", "plain").size(), "\n[B]plain"},
      {Ztxt("C", std::string(2000, 'c')).size(), "\n[C]\n" + std::string(2000, 'c')},
      {Itxt("D", "\xE5\xBE\x8C", false).size(), "\n[D]\xE5\xBE\x8C"},
  };
  for (std::size_t cut = 0; cut <= tail.size(); ++cut) {
    std::string expected = "[A]before";
    std::size_t whole = 0;
    for (const auto& [size, entry] : ends) {
      // A chunk counts once all of it, with its CRC, lies before the cut. The one for B has 12
      // bytes of framing and 7 of data, so a cut at 18 leaves "[A]before" and a cut at 19 adds
      // "\n[B]plain".
      whole += size;
      if (whole <= cut) expected += entry;
    }
    for (const Via via : {Via::kMemory, Via::kFile}) {
      SCOPED_TRACE(::testing::Message() << "cut at " << cut << ", via " << static_cast<int>(via));
      const Answer answer = Describe(head + Bytes(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(cut)), via);
      ASSERT_EQ(answer.code, SPI_OK);
      ASSERT_EQ(answer.text, expected);
    }
  }
}

// A file is read only at the chunk headers of its image data: one read for each chunk.
TEST(TextFormTest, AFileIsReadOnlyAtTheImageDataHeaders) {
  test::PngBuilder builder(test::MakeRawImage(200, 200, 8, test::kRgb, 3));
  // Inserted at the place of IEND, so the text comes after the last IDAT chunk and the walk must
  // pass them all to reach it.
  builder.SplitImageDataEvery(1000).Insert(builder.Find("IEND"), "tEXt", test::TextData("After", "it"));
  const Bytes png = builder.Build();
  const std::size_t idats = builder.IdatIndices().size();
  // With few chunks, a reader that also read their data might not stand out in the count of reads.
  ASSERT_GT(idats, 50u);
  std::uint64_t reads[2];
  for (const std::uint32_t textForm : {0u, kAfter}) {
    const Settings settings(2, textForm);
    const Answer answer = Describe(png, Via::kFile);
    // Indexed by the comparison: 0 for the run that stops at the image data, 1 for the one that
    // goes on behind it.
    reads[textForm == kAfter] = answer.calls[static_cast<std::size_t>(pt::Operation::kFileRead)];
    EXPECT_EQ(answer.text, textForm == kAfter ? std::optional<std::string>("[After]it") : std::nullopt);
  }
  // Each further IDAT chunk, the tEXt chunk and IEND: one header each, and the tEXt data.
  EXPECT_EQ(reads[1] - reads[0], (idats - 1) + 1 + 1 + 1);
}

// ---- The limit, after conversion -------------------------------------------------------------------

TEST(TextFormTest, TheLimitCountsTheBlockAsItIsHandedOver) {
  // "[K]", the text and the NUL's line feed: four bytes around a text of keyword "K".
  constexpr std::size_t kFrame = 4;
  // "[K]" is 3 bytes and the NUL 1, so this text fills the limit exactly; the expected length is
  // one less, as it leaves out the NUL.
  const std::string fits(kLargestTextTotal - kFrame, 'a');
  // As stored this is about half the limit. In UTF-8 it doubles to fill the room beside the frame,
  // and the three bytes of the byte order mark push it over.
  const std::string accented((kLargestTextTotal - kFrame) / 2, '\xE9');  // two bytes each in UTF-8
  struct Case {
    const char* name;
    std::uint32_t textForm;
    Bytes chunks;
    std::size_t textBytes;  // 0: no block
  };
  // With the mark the text has to be 3 bytes shorter to fit: 3 + 3 + (limit - 7) + 1 is the limit.
  // In the last case the large entry alone is dropped and "[T]after", 8 bytes, remains.
  const Case cases[] = {
      {"as stored, just fits", 0, Text("K", fits), kLargestTextTotal - 1},
      {"the byte order mark is counted", kUtf8, Text("K", fits), 0},
      {"with the mark, just fits", kUtf8, Text("K", fits.substr(3)), kLargestTextTotal - 1},
      {"Latin-1 doubled in UTF-8", kUtf8, Text("K", accented), 0},
      {"Latin-1 as stored", 0, Text("K", accented), kFrame - 1 + accented.size()},
      {"a 1 MB iTXt that inflates past the limit", kItxt,
       Itxt("K", std::string(kLargestTextTotal, 'b'), true) + Text("T", "after"), 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Settings settings(1, c.textForm);
    const Answer answer = Describe(Picture(c.chunks), Via::kMemory);
    EXPECT_EQ(answer.code, SPI_OK);
    EXPECT_EQ(answer.text.value_or("").size(), c.textBytes);
  }
}

// ---- The encoder ---------------------------------------------------------------------------------

// Whether `sequence` is well-formed UTF-8 text, ending with a whole character, as the encoder
// sees it.
bool EncoderTakesIt(const std::string& sequence) {
  TextFieldEncoder encoder = StartTextField(TextEncoding::kAsStored, TextCharset::kUtf8);
  std::uint8_t out[8];
  std::size_t written = 0;
  const EncodeStatus status = EncodeTextPiece(encoder, reinterpret_cast<const std::uint8_t*>(sequence.data()),
                                              sequence.size(), out, &written);
  // kDone is not enough: the encoder also gives it for a piece that ends inside a character, as
  // the rest may come with the next piece. As stored, the bytes pass unchanged, so as many must
  // come out as went in.
  return status == EncodeStatus::kDone && EndsWithWholeCharacter(encoder) && written == sequence.size();
}

// Every sequence of one and two bytes, every three-byte sequence, and every four-byte sequence
// whose last byte is 0x80 or 0xBF: the encoder takes exactly what iconv takes.
TEST(TextEncodingTest, TheUtf8CheckAgreesWithIconv) {
  const iconv_t converter = iconv_open("UTF-32LE", "UTF-8");
  ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1));
  auto iconvTakes = [&](const std::string& sequence) {
    char* in = const_cast<char*>(sequence.data());
    std::size_t inLeft = sequence.size();
    // At most four characters come from four bytes, and each takes four bytes in UTF-32, so iconv
    // cannot fail for want of room.
    char out[16];
    char* outAt = out;
    std::size_t outLeft = sizeof out;
    // A call with null pointers puts the shared converter back to its first state, so a refused
    // sequence has no effect on the next.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    const bool done = iconv(converter, &in, &inLeft, &outAt, &outLeft) != static_cast<std::size_t>(-1);
    return done && inLeft == 0;
  };
  std::uint64_t checked = 0;
  auto check = [&](const std::string& sequence) {
    ++checked;
    if (EncoderTakesIt(sequence) != iconvTakes(sequence)) {
      ADD_FAILURE() << "sequence " << ::testing::PrintToString(Bytes(sequence.begin(), sequence.end()));
    }
  };
  for (int a = 0; a < 256; ++a) {
    check(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) {
      const std::string two{static_cast<char>(a), static_cast<char>(b)};
      check(two);
      // A byte below 0xE0 cannot begin a character of three bytes or more, so the longer sequences
      // start from 0xE0 up.
      if (a < 0xE0) continue;
      for (int c = 0; c < 256; ++c) {
        check(two + static_cast<char>(c));
        if (a >= 0xF0) {
          // The two ends of the range of continuation bytes. Trying all 256 values would make the
          // four-byte sequences 128 times as many.
          for (const char d : {'\x80', '\xBF'}) check(two + static_cast<char>(c) + d);
        }
      }
    }
  }
  iconv_close(converter);
  // The loops make 256 + 65536 + 2097152 + 2097152 = 4260096 checks; the floor catches a loop that
  // has stopped covering the longer sequences.
  EXPECT_GT(checked, 2000000u);
}

TEST(TextEncodingTest, Latin1BecomesUtf8AsIconvHasIt) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  TextFieldEncoder encoder = StartTextField(TextEncoding::kUtf8, TextCharset::kLatin1);
  // PieceBound gives the room the piece may need. The 127 ASCII bytes stay single and the 128
  // others double, so 383 bytes are written.
  std::vector<std::uint8_t> out(PieceBound(encoder, all.size()));
  std::size_t written = 0;
  ASSERT_EQ(EncodeTextPiece(encoder, reinterpret_cast<const std::uint8_t*>(all.data()), all.size(), out.data(), &written),
            EncodeStatus::kDone);
  EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written)), Latin1AsUtf8(all));
}

// A field fed in pieces of any size, cut inside its characters, gives the bytes of one piece.
TEST(TextEncodingTest, PiecesCutAnywhereGiveTheWholeFieldsBytes) {
  // Characters of one to four bytes, so that small pieces cut at every place inside each length;
  // some are missing from the code pages and become question marks.
  const std::string text =
      "a\xC3\xA9\xE7\x8C\xAB\xF0\x9F\x90\xB1 \xD0\xBA\xE2\x9D\xA4\xEF\xB8\x8F\xE5\xBE\x8C z\xF0\x9F\x8C\x85";
  for (const char* codePage : {"CP1252", "CP932", "UTF-8"}) {
    const AnsiCodePage ansi(codePage);
    for (const TextEncoding target : {TextEncoding::kAsStored, TextEncoding::kAnsiCodePage, TextEncoding::kUtf8}) {
      const std::string expected = target == TextEncoding::kAnsiCodePage ? InCodePage(codePage, text) : text;
      // From single bytes up to the whole field as one piece.
      for (std::size_t size = 1; size <= text.size(); ++size) {
        SCOPED_TRACE(::testing::Message() << codePage << ", encoding " << static_cast<int>(target) << ", pieces of " << size);
        TextFieldEncoder encoder = StartTextField(target, TextCharset::kUtf8);
        std::string out;
        for (std::size_t at = 0; at < text.size(); at += size) {
          const std::size_t count = std::min(size, text.size() - at);
          // Asked again for each piece with the encoder as it stands, which may be in the middle
          // of a character from the piece before.
          std::vector<std::uint8_t> piece(PieceBound(encoder, count));
          std::size_t written = 0;
          ASSERT_EQ(EncodeTextPiece(encoder, reinterpret_cast<const std::uint8_t*>(text.data() + at), count, piece.data(),
                                    &written),
                    EncodeStatus::kDone);
          out.append(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(written));
        }
        // Asked only after the last piece; between pieces the encoder may well stand inside a
        // character.
        EXPECT_TRUE(EndsWithWholeCharacter(encoder));
        EXPECT_EQ(out, expected);
      }
    }
  }
}

// ---- Failures -----------------------------------------------------------------------------------

// Every call of a request that converts iTXt, zTXt and text after the image data fails in turn:
// a node or the block is no memory, a read or seek before the image data broken data (the
// head's a read error), and one behind it ends the walk with the entries taken so far.
TEST(TextFormTest, EveryFailureGivesItsCodeAndLeavesNothing) {
  // Text on both sides of the image data, short and long, plain and compressed, so the failing
  // calls fall in the reading, inflating and converting of each kind.
  const Bytes png = Picture(Text("A", "caf\xE9") + Itxt("B", test::GeneratorPrompt(9000), true),
                            Ztxt("C", std::string(6000, 'c')) + Itxt("D", "\xE5\xBE\x8C", false));
  const AnsiCodePage ansi("CP932");
  const Settings settings(1, kItxt | kAfter | kAnsi);
  constexpr test::ResultSet kCodes{SPI_OK, SPI_NO_MEMORY, SPI_BROKEN_DATA, SPI_READ_ERROR};
  for (const Via via : {Via::kMemory, Via::kFile}) {
    SCOPED_TRACE(via == Via::kMemory ? "memory" : "file");
    std::uint64_t noMemory = 0;
    const test::CallCounts calls = test::SweepRequest(
        [&] {
          // Not Describe, whose reset of the counters would drop the failure the sweep has
          // planned.
          const Answer answer = DescribeAsPlanned(png, via);
          if (answer.code == SPI_OK) {
            // A request that succeeds despite a failed call still hands over a block, since entry
            // A stands before the image data.
            EXPECT_NE(answer.text, std::nullopt);
          }
          noMemory += answer.code == SPI_NO_MEMORY;
          return test::RequestRun{answer.code, answer.calls};
        },
        [&](pt::Operation, std::uint64_t) { return kCodes; });
    // Makes sure the sweep had allocations to fail; with hardly any, the checks above would pass
    // without testing much.
    EXPECT_GE(calls[static_cast<std::size_t>(pt::Operation::kHeapAllocate)], 6u);
    EXPECT_GE(noMemory, 6u) << "every node and the block";
  }
}

}  // namespace
}  // namespace tavik
