// The settings dialog's controls and the bits of the settings words they stand for.
//
// Pure logic, no window system: the dialog procedure turns a record into a `DialogChoices` to
// show, and a `DialogChoices` read back from the controls into the record. Bits and values the
// dialog does not know are kept: the reserved words, the bits above each word's known bits, a
// `PreviewFlag`, `Transparency` or `ColorConvert` value the choices cannot show exactly, the bits of
// `Background` above its colour, and `InflatePath`, unless the user changes that control.
//
// The dialog is handed the first words of the settings record, as many as the plug-in that calls
// it has: the classic eight of an older plug-in, or more, up to every word of the settings table
// (plug-ins gained words at the record's end). The controls of the words a record lacks show
// their defaults and cannot be changed; nothing past the record's bytes is read or written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "plugin/settings.h"

namespace tavik::dialog {

// The bits each word's controls stand for (their names: core/settings_table.h).
inline constexpr std::uint32_t kCrcKnownBits = kCrcVerify | kCrcExceptPreviews;
inline constexpr std::uint32_t kInfoKnownBits = kGetAll | kGetText | kGetCompressedText | kGetDensity | kGetOffset;
inline constexpr std::uint32_t kRoutinesKnownBits = kSimdRoutines | kPairedBuffers;
inline constexpr std::uint32_t kTextFormKnownBits = kTextFormItxt | kTextFormAfterImageData;
// The bits of the value words that the plug-in reads: what the dialog shows of each.
inline constexpr std::uint32_t kTransparencyValueBits = FindStoredSetting("Transparency")->loadMask;
inline constexpr std::uint32_t kBackgroundColourBits = FindStoredSetting("Background")->loadMask;
inline constexpr std::uint32_t kColorSpaceKnownBits = FindStoredSetting("ColorSpace")->loadMask;
inline constexpr std::uint32_t kColorConvertValueBits = FindStoredSetting("ColorConvert")->loadMask;
static_assert(kColorSpaceKnownBits == static_cast<std::uint32_t>(ColorSpaceMode::kV5Header),
              "the colour-space box stands for the one bit of its word");

// ---- The record ------------------------------------------------------------------------------
struct RecordLayout {
  std::size_t words;  // the record's first words: kClassicWordCount to kSettingWordCount
  friend constexpr bool operator==(RecordLayout, RecordLayout) = default;
};
inline constexpr RecordLayout kClassicRecord{kClassicWordCount};
inline constexpr RecordLayout kFullRecord{kSettingWordCount};

// The layout of a record of `size` bytes: whole words, from the classic eight to every word of
// the table; none for any other size.
std::optional<RecordLayout> RecordLayoutOfSize(std::int32_t size);
constexpr std::size_t RecordBytes(RecordLayout layout) { return layout.words * sizeof(std::uint32_t); }
// Whether the record holds `word`, so that its controls may change it.
constexpr bool HasWord(RecordLayout layout, SettingWord word) { return WordIndex(word) < layout.words; }

// The words of the caller's record at `record`, read as `layout` says and no further; the words
// the record lacks take their defaults.
PluginSettings ReadRecord(const void* record, RecordLayout layout);
// Writes `settings` over the caller's record: only the bytes that `layout` says it has.
void WriteRecord(const PluginSettings& settings, RecordLayout layout, void* record);

// ---- Previews --------------------------------------------------------------------------------
// The preview choices, in the order the dialog lists them.
enum class PreviewChoice : std::uint8_t { kAutomatic, kFull, kHalf, kQuarter, kEighth };
inline constexpr std::size_t kPreviewChoiceCount = 5;

// The PreviewFlag each choice stores: 0 automatic, else the reduction code + 1.
std::uint32_t PreviewFlagFor(PreviewChoice choice);
// The choice that shows `flag`: 3 and 4 both fix a quarter, 5 and above an eighth.
PreviewChoice NearestPreviewChoice(std::uint32_t flag);

// The largest automatic preview size the dialog accepts. A preview is a thumbnail: a limit of
// 65535 pixels already means "never reduce" for anything a screen can show.
inline constexpr std::uint32_t kMaxPreviewScale = 65535;
// The size box holds at most this many characters: enough for any 32-bit value that the
// registry may hold, so such a value can be shown unchanged.
inline constexpr std::size_t kPreviewScaleTextLimit = 10;
// A buffer for the size box's text and its NUL.
using PreviewScaleText = std::array<char, kPreviewScaleTextLimit + 1>;

// The decimal text of `value`, NUL-terminated.
PreviewScaleText FormatPreviewScale(std::uint32_t value);
// The size in the size box. A text equal to the one shown for `shown` gives `shown` back, even
// when it lies above kMaxPreviewScale; any other text must be 1 to kPreviewScaleTextLimit decimal
// digits worth 0 to kMaxPreviewScale. Returns false, leaving *value alone, for any other text.
bool PreviewScaleFromText(std::string_view text, std::uint32_t shown, std::uint32_t* value);

// ---- Transparency and colour ----------------------------------------------------------------
// The choice that shows a Transparency word: its value bits, as the plug-in takes them
// (TransparencyOf).
TransparencyMode NearestTransparencyChoice(std::uint32_t word);
// The choice that shows a ColorConvert word: its value bits, as the plug-in takes them
// (ColorConvertOf).
ColorConvertMode NearestColourConversionChoice(std::uint32_t word);

// The text beside the background swatch: "RGB r, g, b" in decimal, as the system's colour
// chooser shows the parts, NUL-terminated. `colour` is a COLORREF 0x00BBGGRR.
using ColourText = std::array<char, sizeof "RGB 255, 255, 255">;
ColourText FormatColour(std::uint32_t colour);

// ---- The choices -----------------------------------------------------------------------------
// What the controls show.
struct DialogChoices {
  bool verifyCrc;                     // CrcCheck bit 0
  bool skipCrcForPreviews;            // CrcCheck bit 1; its box is enabled only while verifyCrc is on
  PreviewChoice preview;              // PreviewFlag
  std::uint32_t previewScale;         // PreviewScale
  bool reportEverything;              // GetText bit 0; the four below are enabled only while it is off
  bool reportText;                    // GetText bit 1, tEXt
  bool reportCompressedText;          // GetText bit 2, zTXt
  bool reportDensity;                 // GetText bit 3, pHYs
  bool reportOffsets;                 // GetText bit 4, oFFs
  bool simdRoutines;                  // UseMmx bit 0
  bool pairedBuffers;                 // UseMmx bit 1
  TransparencyMode transparency;      // Transparency
  std::uint32_t background;           // Background's colour bits, a COLORREF 0x00BBGGRR; its button
                                      // is enabled only while transparency is kComposite
  bool describeColorSpace;            // ColorSpace bit 0, ColorSpaceMode::kV5Header
  bool reportItxt;                    // TextForm bit 0
  bool reportAfterImageData;          // TextForm bit 3
  TextEncoding textEncoding;          // TextForm bits 1-2 (a stored 3 shows as kAsStored)
  ColorConvertMode colourConversion;  // ColorConvert (a stored 3 shows as kNone)
};

DialogChoices ChoicesFromSettings(const PluginSettings& record);

// Writes the user's `chosen` values into `record`, which `shown` was made from: the known bits
// of CrcCheck, GetText, UseMmx, ColorSpace and TextForm, PreviewScale, and PreviewFlag,
// Transparency, Background, the text encoding and ColorConvert only when their choice differs
// from the one shown (then the word or field holds just the value chosen). Every other bit and
// word of `record` stays as it is.
void ApplyChoices(const DialogChoices& shown, const DialogChoices& chosen, PluginSettings& record);

}  // namespace tavik::dialog
