// Pictures with text in every form a text chunk takes, for the native tests, the Wine hosts and
// the parity fixtures alike: Latin-1 tEXt and zTXt (accented letters, a keyword with a space),
// iTXt plain and compressed in Japanese, Chinese, emoji and mixed scripts, an XMP packet, a
// picture generator's prompt, text chunks after the image data and after IEND. Each picture
// comes with the entries a block should show, so that a test can compute the block of any
// setting with a converter of its own (glibc's iconv natively, Windows' conversions under Wine).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavik::test {

// The data of an iTXt chunk: keyword, NUL, compression flag, method 0, language tag, NUL,
// translated keyword, NUL, then `text` (UTF-8), deflated when `compressed`.
std::vector<std::uint8_t> InternationalTextData(const std::string& keyword, const std::string& text,
                                                bool compressed, const std::string& language = "",
                                                const std::string& translatedKeyword = "");

// One text chunk of a fixture as a block shows it.
struct FixtureEntry {
  std::string keyword;  // Latin-1 bytes
  std::string text;     // Latin-1 bytes (tEXt, zTXt) or UTF-8 (iTXt)
  bool international;   // iTXt
  bool compressed;      // zTXt, or iTXt with compression flag 1
  bool afterImageData;
};

struct TextFixture {
  std::string name;
  std::vector<std::uint8_t> png;
  std::vector<FixtureEntry> entries;  // in file order; chunks behind IEND are not entries
};

std::vector<TextFixture> TextFixtures();

// The text of a picture generator's prompt of `bytes` bytes (UTF-8, some of it Japanese).
std::string GeneratorPrompt(std::size_t bytes);

// How a test turns a field into the block's encoding: Latin-1 or UTF-8 bytes in, the block's
// bytes out.
struct FieldConverter {
  std::function<std::string(const std::string&)> latin1;
  std::function<std::string(const std::string&)> utf8;
  std::string prefix;  // what starts the block: the byte order mark of UTF-8, or nothing
};

// The text of the block (before its NUL) that `entries` give for GetText and TextForm, or the
// empty string when there is none.
std::string ExpectedBlock(const std::vector<FixtureEntry>& entries, std::uint32_t getText,
                          std::uint32_t textForm, const FieldConverter& converter);

// The converter of TextForm's encoding "as stored".
FieldConverter StoredFields();

}  // namespace tavik::test
