/*
 * Converts names between UTF-16 and UTF-8, one code point at a time. Both directions take a whole
 * character from the input, check it and append its other form to the caller's string. The first
 * malformed character ends the conversion with false, and what was appended before it stays in the
 * output. The UTF-16 input ends at its NUL, the UTF-8 input at the string's length, so a zero byte
 * there is converted like other characters.
 */
#include "platform/posix/utf16.h"

#include <cstddef>

namespace tavik::platform::posix {
namespace {

constexpr char32_t kHighSurrogates = 0xD800, kLowSurrogates = 0xDC00, kAfterSurrogates = 0xE000;
constexpr char32_t kFirstSupplementary = 0x10000, kLastCodePoint = 0x10FFFF;

constexpr bool IsSurrogate(char32_t c) { return c >= kHighSurrogates && c < kAfterSurrogates; }

// The number of continuation bytes after a lead byte and the bits the lead byte holds; -1 for a
// byte that cannot begin a character.
int ContinuationBytes(unsigned char lead, char32_t& bits) {
  if (lead < 0x80) {
    bits = lead;
    return 0;
  }
  if ((lead & 0xE0) == 0xC0) {
    bits = lead & 0x1F;
    return 1;
  }
  if ((lead & 0xF0) == 0xE0) {
    bits = lead & 0x0F;
    return 2;
  }
  // Lead bytes F5 to F7 pass here too; their values start at 0x140000, so the check against
  // kLastCodePoint refuses them.
  if ((lead & 0xF8) == 0xF0) {
    bits = lead & 0x07;
    return 3;
  }
  return -1;
}

// The smallest code point that needs `continuation` continuation bytes: anything smaller is an
// over-long form.
constexpr char32_t kSmallestOfLength[] = {0, 0x80, 0x800, 0x10000};

}  // namespace

bool Utf16ToUtf8(const char16_t* name, std::string& utf8) {
  for (; *name != 0; ++name) {
    char32_t unit = *name;
    if (unit >= kLowSurrogates && unit < kAfterSurrogates) return false;
    if (unit >= kHighSurrogates && unit < kLowSurrogates) {
      const char32_t low = name[1];
      // After a high surrogate at the very end, name[1] is the NUL, which fails this test, so
      // nothing past the end is read.
      if (low < kLowSurrogates || low >= kAfterSurrogates) return false;
      // Ten bits come from each half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      unit = kFirstSupplementary + ((unit - kHighSurrogates) << 10) + (low - kLowSurrogates);
      ++name;
    }
    if (unit < 0x80) {
      utf8 += static_cast<char>(unit);
    } else if (unit < 0x800) {
      utf8 += static_cast<char>(0xC0 | unit >> 6);
      utf8 += static_cast<char>(0x80 | (unit & 0x3F));
    } else if (unit < kFirstSupplementary) {
      utf8 += static_cast<char>(0xE0 | unit >> 12);
      utf8 += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
      utf8 += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | unit >> 18);
      utf8 += static_cast<char>(0x80 | (unit >> 12 & 0x3F));
      utf8 += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
      utf8 += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return true;
}

bool Utf8ToUtf16(const std::string& name, std::u16string& utf16) {
  for (std::size_t at = 0; at < name.size();) {
    char32_t c = 0;
    const int continuation = ContinuationBytes(static_cast<unsigned char>(name[at++]), c);
    // `at` is at most size() here, so the unsigned subtraction cannot wrap.
    if (continuation < 0 || name.size() - at < static_cast<std::size_t>(continuation)) return false;
    for (int k = 0; k < continuation; ++k) {
      const auto next = static_cast<unsigned char>(name[at++]);
      if ((next & 0xC0) != 0x80) return false;
      c = c << 6 | (next & 0x3F);
    }
    // C0 80 decodes to 0, below the 0x80 that two bytes need, and is refused.
    if (c < kSmallestOfLength[continuation] || c > kLastCodePoint || IsSurrogate(c)) return false;
    if (c < kFirstSupplementary) {
      utf16 += static_cast<char16_t>(c);
    } else {
      c -= kFirstSupplementary;
      utf16 += static_cast<char16_t>(kHighSurrogates + (c >> 10));
      utf16 += static_cast<char16_t>(kLowSurrogates + (c & 0x3FF));
    }
  }
  return true;
}

}  // namespace tavik::platform::posix
