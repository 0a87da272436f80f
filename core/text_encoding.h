// The text of PNG chunks in the encoding of the information block: the one place where text
// changes its code page. Keywords and the text of tEXt and zTXt chunks are Latin-1 (ISO 8859-1,
// whose bytes are the first 256 Unicode characters); the text of iTXt chunks is UTF-8. The
// block takes them as stored, in the process's ANSI code page (through the platform layer), or
// in UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/settings_table.h"

namespace tavik {

// What a field of a text chunk is written in.
enum class TextCharset : std::uint8_t { kLatin1, kUtf8 };

// What starts a block in UTF-8.
inline constexpr std::array<std::uint8_t, 3> kUtf8ByteOrderMark{0xEF, 0xBB, 0xBF};

// The most bytes `count` bytes of a field in `charset` become in `target`: a Latin-1 character
// takes 2 at most (in UTF-8, or in a double-byte code page), a UTF-8 sequence no more than its
// own bytes in any code page (platform.h, ConvertToAnsiCodePage).
constexpr std::uint64_t EncodedBytesBound(TextEncoding target, TextCharset charset, std::uint64_t count) {
  return charset == TextCharset::kLatin1 && target != TextEncoding::kAsStored ? 2 * count : count;
}

// One field on its way into the block, fed piece by piece: a piece may end inside a UTF-8
// sequence (a piece of inflated text), whose first bytes are then held for the next piece.
struct TextFieldEncoder {
  TextEncoding target;
  TextCharset charset;
  std::uint8_t heldCount;
  std::array<std::uint8_t, 3> held;
};

constexpr TextFieldEncoder StartTextField(TextEncoding target, TextCharset charset) {
  return TextFieldEncoder{target, charset, 0, {}};
}

// True when the field so far ends with a whole character (nothing is held).
constexpr bool EndsWithWholeCharacter(const TextFieldEncoder& encoder) { return encoder.heldCount == 0; }

// The most bytes EncodeTextPiece writes for a piece of `count` bytes.
constexpr std::uint64_t PieceBound(const TextFieldEncoder& encoder, std::uint64_t count) {
  return EncodedBytesBound(encoder.target, encoder.charset, encoder.heldCount + count);
}

enum class EncodeStatus : std::uint8_t {
  kDone,
  kNotUtf8,  // the UTF-8 field is not well-formed: a stray or missing continuation byte, an
             // over-long form, a surrogate, or a character beyond U+10FFFF
  kRefused,  // the system refused the conversion into the ANSI code page
};

// Encodes the `count` bytes at `input` (with what the last piece held) into `output`, which must
// have room for PieceBound(encoder, count) bytes; `*written` is the number of bytes written. A
// UTF-8 sequence cut off at the end of the piece is held. UTF-8 fields are checked in every
// encoding, also as stored.
EncodeStatus EncodeTextPiece(TextFieldEncoder& encoder, const std::uint8_t* input, std::size_t count,
                             std::uint8_t* output, std::size_t* written);

}  // namespace tavik
