#include "core/text_encoding.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace tavik {
namespace {

// ---- UTF-8 -------------------------------------------------------------------------------------
// The well-formed sequences (RFC 3629, table 3-7 of the Unicode standard): after the lead byte
// every byte is a continuation byte 80-BF, except that the second byte's range is narrowed where
// the lead byte alone would allow an over-long form (E0, F0), a surrogate (ED) or a character
// beyond U+10FFFF (F4).
struct LeadByte {
  std::uint8_t length;  // 0: no sequence starts with this byte
  std::uint8_t secondLow, secondHigh;
};

constexpr LeadByte LeadOf(std::uint8_t lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead < 0xC2) return {0, 0, 0};  // a continuation byte, or an over-long two-byte form
  if (lead < 0xE0) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead < 0xF0) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead < 0xF4) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

constexpr int kNotASequence = -1;
constexpr int kCutOff = 0;

// The length of the well-formed sequence at `at` (of `available` bytes); kCutOff when the bytes
// there begin one but end first, kNotASequence when they cannot begin one.
int SequenceLength(const std::uint8_t* at, std::size_t available) {
  const LeadByte lead = LeadOf(at[0]);
  if (lead.length == 0) return kNotASequence;
  for (std::size_t k = 1; k < lead.length; ++k) {
    if (k == available) return kCutOff;
    const std::uint8_t low = k == 1 ? lead.secondLow : 0x80, high = k == 1 ? lead.secondHigh : 0xBF;
    if (at[k] < low || at[k] > high) return kNotASequence;
  }
  return lead.length;
}

// The code point of a well-formed sequence of `length` bytes.
char32_t CodePointOf(const std::uint8_t* at, int length) {
  constexpr std::uint8_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = at[0] & kLeadBits[length];
  for (int k = 1; k < length; ++k) c = c << 6 | (at[k] & 0x3F);
  return c;
}

// ---- Into the ANSI code page -------------------------------------------------------------------
// Characters are gathered as UTF-16 units and handed to the system a batch at a time.
constexpr std::size_t kBatchUnits = 1024;

class AnsiBatch {
 public:
  AnsiBatch(std::uint8_t* output, std::size_t capacity) : out_(output), room_(capacity) {}

  void Add(char32_t c) {
    if (c < 0x10000) {
      units_[count_++] = static_cast<char16_t>(c);
    } else {
      c -= 0x10000;
      units_[count_++] = static_cast<char16_t>(0xD800 + (c >> 10));
      units_[count_++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
  }
  // A batch is handed over before it could not take a surrogate pair.
  bool Full() const { return count_ + 2 > kBatchUnits; }

  bool Flush() {
    if (count_ == 0) return true;
    const std::size_t written =
        platform::ConvertToAnsiCodePage(units_, count_, reinterpret_cast<char*>(out_), room_);
    count_ = 0;
    if (written == 0) return false;
    out_ += written;
    room_ -= written;
    return true;
  }
  std::uint8_t* End() const { return out_; }

 private:
  char16_t units_[kBatchUnits];
  std::size_t count_ = 0;
  std::uint8_t* out_;
  std::size_t room_;
};

// ---- The fields ----------------------------------------------------------------------------------
std::uint8_t* Latin1AsUtf8(const std::uint8_t* input, std::size_t count, std::uint8_t* out) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t c = input[i];
    if (c < 0x80) {
      *out++ = c;
    } else {
      *out++ = static_cast<std::uint8_t>(0xC0 | c >> 6);
      *out++ = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

EncodeStatus Latin1IntoAnsi(const std::uint8_t* input, std::size_t count, std::uint8_t* output,
                            std::size_t capacity, std::uint8_t** end) {
  AnsiBatch batch(output, capacity);
  for (std::size_t i = 0; i < count; ++i) {
    batch.Add(input[i]);
    if (batch.Full() && !batch.Flush()) return EncodeStatus::kRefused;
  }
  if (!batch.Flush()) return EncodeStatus::kRefused;
  *end = batch.End();
  return EncodeStatus::kDone;
}

// Walks the well-formed sequences of `input`: each is copied (as stored, and into UTF-8) or
// gathered for the ANSI code page. Returns how many bytes were whole sequences; the rest begin
// one that the input cuts off. kNotUtf8 for a byte that no sequence can hold.
EncodeStatus Utf8Sequences(TextEncoding target, const std::uint8_t* input, std::size_t count,
                           std::uint8_t* output, std::size_t capacity, std::size_t* whole,
                           std::uint8_t** end) {
  AnsiBatch batch(output, capacity);
  std::size_t at = 0;
  while (at < count) {
    const int length = SequenceLength(input + at, count - at);
    if (length == kNotASequence) return EncodeStatus::kNotUtf8;
    if (length == kCutOff) break;
    if (target == TextEncoding::kAnsiCodePage) {
      batch.Add(CodePointOf(input + at, length));
      if (batch.Full() && !batch.Flush()) return EncodeStatus::kRefused;
    }
    at += static_cast<std::size_t>(length);
  }
  *whole = at;
  if (target != TextEncoding::kAnsiCodePage) {
    std::memcpy(output, input, at);
    *end = output + at;
    return EncodeStatus::kDone;
  }
  if (!batch.Flush()) return EncodeStatus::kRefused;
  *end = batch.End();
  return EncodeStatus::kDone;
}

// A UTF-8 field's piece: first the sequence the last piece cut off, completed from this one,
// then this piece's own sequences; what it cuts off is held.
EncodeStatus Utf8Piece(TextFieldEncoder& encoder, const std::uint8_t* input, std::size_t count,
                       std::uint8_t* output, std::size_t capacity, std::uint8_t** end) {
  std::uint8_t* out = output;
  if (encoder.heldCount != 0) {
    std::array<std::uint8_t, 4> sequence{};
    std::memcpy(sequence.data(), encoder.held.data(), encoder.heldCount);
    const std::size_t taken = std::min<std::size_t>(count, sequence.size() - encoder.heldCount);
    std::memcpy(sequence.data() + encoder.heldCount, input, taken);
    const std::size_t available = encoder.heldCount + taken;
    const int length = SequenceLength(sequence.data(), available);
    if (length == kNotASequence) return EncodeStatus::kNotUtf8;
    if (length == kCutOff) {  // still cut off: the piece was shorter than the sequence's rest
      std::memcpy(encoder.held.data(), sequence.data(), available);
      encoder.heldCount = static_cast<std::uint8_t>(available);
      *end = out;
      return EncodeStatus::kDone;
    }
    std::size_t whole = 0;
    const EncodeStatus status = Utf8Sequences(encoder.target, sequence.data(), static_cast<std::size_t>(length),
                                              out, capacity, &whole, &out);
    if (status != EncodeStatus::kDone) return status;
    const std::size_t fromThisPiece = static_cast<std::size_t>(length) - encoder.heldCount;
    input += fromThisPiece;
    count -= fromThisPiece;
    capacity -= static_cast<std::size_t>(out - output);
    encoder.heldCount = 0;
  }
  std::size_t whole = 0;
  const EncodeStatus status = Utf8Sequences(encoder.target, input, count, out, capacity, &whole, end);
  if (status != EncodeStatus::kDone) return status;
  encoder.heldCount = static_cast<std::uint8_t>(count - whole);  // at most 3: a sequence's first bytes
  std::memcpy(encoder.held.data(), input + whole, encoder.heldCount);
  return EncodeStatus::kDone;
}

}  // namespace

EncodeStatus EncodeTextPiece(TextFieldEncoder& encoder, const std::uint8_t* input, std::size_t count,
                             std::uint8_t* output, std::size_t* written) {
  const auto capacity = static_cast<std::size_t>(PieceBound(encoder, count));
  std::uint8_t* end = output;
  EncodeStatus status = EncodeStatus::kDone;
  if (encoder.charset == TextCharset::kUtf8) {
    status = Utf8Piece(encoder, input, count, output, capacity, &end);
  } else if (encoder.target == TextEncoding::kUtf8) {
    end = Latin1AsUtf8(input, count, output);
  } else if (encoder.target == TextEncoding::kAnsiCodePage) {
    status = Latin1IntoAnsi(input, count, output, capacity, &end);
  } else if (count != 0) {
    std::memcpy(output, input, count);
    end = output + count;
  }
  *written = static_cast<std::size_t>(end - output);
  return status;
}

}  // namespace tavik
