/*
 * Turns a settings record into the values the dialog's controls show, and turns edited values back
 * into a record. The path runs from RecordLayoutOfSize and ReadRecord, which widen a short record
 * to a full PluginSettings, through ChoicesFromSettings to the controls, then back through
 * ApplyChoices and WriteRecord. ApplyChoices needs the choices first shown as well as the edited
 * ones, because several stored values look alike in the controls and comparing the two tells an
 * edit from an untouched control. No state is kept between calls.
 */
#include "dialog/settings_mapping.h"

#include <charconv>
#include <cstring>
#include <limits>

namespace tavik::dialog {
namespace {

// digits10 is 9 here, since not every ten-digit number fits in 32 bits; the + 1 covers the longest
// value, 4294967295.
static_assert(std::numeric_limits<std::uint32_t>::digits10 + 1 == kPreviewScaleTextLimit,
              "the size box must hold every 32-bit value");

constexpr std::uint32_t BitIf(bool on, std::uint32_t bit) { return on ? bit : 0; }

// For a mask of several bits, true as soon as one of them is set.
constexpr bool HasBit(std::uint32_t word, std::uint32_t bit) { return (word & bit) != 0; }

// `word` with its `known` bits replaced by `bits`.
constexpr std::uint32_t WithKnownBits(std::uint32_t word, std::uint32_t known, std::uint32_t bits) {
  // `bits` is not masked, so it must lie within `known`; a stray bit would leak into the part
  // being kept. With word 0xF5, known 0x03 and bits 0x02 the result is 0xF6.
  return (word & ~known) | bits;
}

bool ParseDecimal(std::string_view text, std::uint32_t* value) {
  // The length limit also keeps the sum below from overflowing. Leading zeros count towards it.
  if (text.empty() || text.size() > kPreviewScaleTextLimit) return false;
  std::uint64_t parsed = 0;  // ten digits fit in 64 bits
  for (char c : text) {
    // Signs, spaces and separators are refused too, so "+5" and " 5" both fail.
    if (c < '0' || c > '9') return false;
    parsed = parsed * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Tested before narrowing: 4294967296 cut to 32 bits would be 0 and pass.
  if (parsed > kMaxPreviewScale) return false;
  *value = static_cast<std::uint32_t>(parsed);
  return true;
}

// Copies as much of `part` as fits before `end`; returns the end of what was copied.
char* AppendText(char* at, char* end, std::string_view part) {
  // Text that does not fit is cut without notice, and no NUL is written; the caller's buffer must
  // already hold one.
  for (char c : part) {
    if (at == end) break;
    *at++ = c;
  }
  return at;
}

constexpr std::uint32_t ColourPart(std::uint32_t colour, int shift) { return (colour >> shift) & 0xFF; }

}  // namespace

std::optional<RecordLayout> RecordLayoutOfSize(std::int32_t size) {
  constexpr auto kWordBytes = static_cast<std::int32_t>(sizeof(std::uint32_t));
  // The lower bound also turns away negative sizes, so the cast below sees only positive ones. A
  // size of 34 fails because 34 % 4 is 2.
  if (size < kClassicRecordSize || size > kSettingsRecordSize || size % kWordBytes != 0) return std::nullopt;
  return RecordLayout{static_cast<std::size_t>(size / kWordBytes)};
}

PluginSettings ReadRecord(const void* record, RecordLayout layout) {
  // The defaults go in first and the copy overlays the leading words, so whatever the record lacks
  // keeps its default. The layout must not be larger than PluginSettings, or the copy would
  // overrun it.
  PluginSettings settings = kDefaultSettings;
  std::memcpy(&settings, record, RecordBytes(layout));
  return settings;
}

void WriteRecord(const PluginSettings& settings, RecordLayout layout, void* record) {
  // Changes to words beyond the layout are dropped here.
  std::memcpy(record, &settings, RecordBytes(layout));
}

std::uint32_t PreviewFlagFor(PreviewChoice choice) {
  switch (choice) {
    case PreviewChoice::kAutomatic: return 0;
    case PreviewChoice::kFull: return 1;
    case PreviewChoice::kHalf: return 2;
    case PreviewChoice::kQuarter: return 3;
    // Not 4, which NearestPreviewChoice shows as a quarter; each flag stored here reads back as
    // the same choice.
    case PreviewChoice::kEighth: return 5;
  }
  return 0;
}

PreviewChoice NearestPreviewChoice(std::uint32_t flag) {
  if (flag == 0) return PreviewChoice::kAutomatic;
  if (flag == 1) return PreviewChoice::kFull;
  if (flag == 2) return PreviewChoice::kHalf;
  // Only 3 and 4 get this far, the smaller flags having returned above.
  if (flag <= 4) return PreviewChoice::kQuarter;
  return PreviewChoice::kEighth;
}

PreviewScaleText FormatPreviewScale(std::uint32_t value) {
  // The zero fill supplies the NUL, as to_chars writes none.
  PreviewScaleText text{};
  // Ten digits at most (see the static_assert), so the NUL after them always fits.
  std::to_chars(text.data(), text.data() + kPreviewScaleTextLimit, value);
  return text;
}

bool PreviewScaleFromText(std::string_view text, std::uint32_t shown, std::uint32_t* value) {
  // Compared before parsing, so with 70000 shown the text "70000" is accepted while "70001" fails
  // the limit. The temporary buffer lives until the comparison ends.
  if (text == std::string_view(FormatPreviewScale(shown).data())) {
    *value = shown;
    return true;
  }
  return ParseDecimal(text, value);
}

TransparencyMode NearestTransparencyChoice(std::uint32_t word) { return TransparencyOf(word & kTransparencyValueBits); }

ColorConvertMode NearestColourConversionChoice(std::uint32_t word) {
  return ColorConvertOf(word & kColorConvertValueBits);
}

ColourText FormatColour(std::uint32_t colour) {
  ColourText text{};
  char* const end = text.data() + text.size() - 1;  // the NUL always stays
  char* at = AppendText(text.data(), end, "RGB ");
  // For 0x00C08040 the parts come out as 64, 128 and 192, giving "RGB 64, 128, 192".
  for (int shift : {0, 8, 16}) {  // COLORREF: red in the low byte
    if (shift != 0) at = AppendText(at, end, ", ");
    at = std::to_chars(at, end, ColourPart(colour, shift)).ptr;
  }
  return text;
}

DialogChoices ChoicesFromSettings(const PluginSettings& record) {
  return DialogChoices{
      .verifyCrc = HasBit(record.CrcCheck, kCrcVerify),
      .skipCrcForPreviews = HasBit(record.CrcCheck, kCrcExceptPreviews),
      .preview = NearestPreviewChoice(record.PreviewFlag),
      .previewScale = record.PreviewScale,
      .reportEverything = HasBit(record.GetText, kGetAll),
      .reportText = HasBit(record.GetText, kGetText),
      .reportCompressedText = HasBit(record.GetText, kGetCompressedText),
      .reportDensity = HasBit(record.GetText, kGetDensity),
      .reportOffsets = HasBit(record.GetText, kGetOffset),
      .simdRoutines = HasBit(record.UseMmx, kSimdRoutines),
      .pairedBuffers = HasBit(record.UseMmx, kPairedBuffers),
      .transparency = NearestTransparencyChoice(record.Transparency),
      .background = record.Background & kBackgroundColourBits,
      .describeColorSpace = HasBit(record.ColorSpace, kColorSpaceKnownBits),
      .reportItxt = HasBit(record.TextForm, kTextFormItxt),
      .reportAfterImageData = HasBit(record.TextForm, kTextFormAfterImageData),
      .textEncoding = TextEncodingOf(record.TextForm),
      .colourConversion = NearestColourConversionChoice(record.ColorConvert),
  };
}

void ApplyChoices(const DialogChoices& shown, const DialogChoices& chosen, PluginSettings& record) {
  // Flag words can be rewritten without a comparison: each known bit has its own control, so an
  // untouched one writes back the bit it was read from.
  record.CrcCheck = WithKnownBits(record.CrcCheck, kCrcKnownBits,
                                  BitIf(chosen.verifyCrc, kCrcVerify) |
                                      BitIf(chosen.skipCrcForPreviews, kCrcExceptPreviews));
  record.GetText = WithKnownBits(record.GetText, kInfoKnownBits,
                                 BitIf(chosen.reportEverything, kGetAll) |
                                     BitIf(chosen.reportText, kGetText) |
                                     BitIf(chosen.reportCompressedText, kGetCompressedText) |
                                     BitIf(chosen.reportDensity, kGetDensity) |
                                     BitIf(chosen.reportOffsets, kGetOffset));
  record.UseMmx = WithKnownBits(record.UseMmx, kRoutinesKnownBits,
                                BitIf(chosen.simdRoutines, kSimdRoutines) |
                                    BitIf(chosen.pairedBuffers, kPairedBuffers));
  // Shown exactly, so storing it unconditionally loses nothing.
  record.PreviewScale = chosen.previewScale;
  record.ColorSpace = WithKnownBits(record.ColorSpace, kColorSpaceKnownBits,
                                    BitIf(chosen.describeColorSpace, kColorSpaceKnownBits));
  record.TextForm = WithKnownBits(record.TextForm, kTextFormKnownBits,
                                  BitIf(chosen.reportItxt, kTextFormItxt) |
                                      BitIf(chosen.reportAfterImageData, kTextFormAfterImageData));
  // kTextFormKnownBits leaves out the encoding bits, so the step above has not touched them, and a
  // stored 3 survives unless the user picks another encoding.
  if (chosen.textEncoding != shown.textEncoding) {
    // The shift moves the value to bits 1-2: encoding 2 becomes 4, and a TextForm of 9 becomes 13.
    record.TextForm = WithKnownBits(record.TextForm, kTextFormEncodingMask,
                                    static_cast<std::uint32_t>(chosen.textEncoding) << 1);
  }
  // Several flags share a choice: a stored 7 shows as an eighth, and writing it back unasked would
  // turn it into 5.
  if (chosen.preview != shown.preview) record.PreviewFlag = PreviewFlagFor(chosen.preview);
  if (chosen.transparency != shown.transparency) {
    record.Transparency = static_cast<std::uint32_t>(chosen.transparency);
  }
  if (chosen.colourConversion != shown.colourConversion) {
    record.ColorConvert = static_cast<std::uint32_t>(chosen.colourConversion);
  }
  // A chosen colour is stored as a plain COLORREF: its high byte would make it name a palette
  // entry, which the colour chooser never does.
  if (chosen.background != shown.background) record.Background = chosen.background & kBackgroundColourBits;
}

}  // namespace tavik::dialog
