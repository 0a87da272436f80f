// The settings dialog's controls and the bits of the eight settings words they stand for.
//
// Pure logic, no window system: the dialog procedure turns a record into a `DialogChoices` to
// show, and a `DialogChoices` read back from the controls into the record. Bits and values the
// dialog does not know are kept: the reserved words, the bits above each word's known bits, and a
// `PreviewFlag` the preview choices cannot show exactly, unless the user picks another choice.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plugin/settings.h"

namespace tavik::dialog {

// The bits each word's controls stand for (their names: core/settings_table.h).
inline constexpr std::uint32_t kCrcKnownBits = kCrcVerify | kCrcExceptPreviews;
inline constexpr std::uint32_t kInfoKnownBits = kGetAll | kGetText | kGetCompressedText | kGetDensity | kGetOffset;
inline constexpr std::uint32_t kRoutinesKnownBits = kSimdRoutines | kPairedBuffers;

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

// What the controls show.
struct DialogChoices {
  bool verifyCrc;              // CrcCheck bit 0
  bool skipCrcForPreviews;     // CrcCheck bit 1; its box is enabled only while verifyCrc is on
  PreviewChoice preview;       // PreviewFlag
  std::uint32_t previewScale;  // PreviewScale
  bool reportEverything;       // GetText bit 0; the four below are enabled only while it is off
  bool reportText;             // GetText bit 1, tEXt
  bool reportCompressedText;   // GetText bit 2, zTXt
  bool reportDensity;          // GetText bit 3, pHYs
  bool reportOffsets;          // GetText bit 4, oFFs
  bool simdRoutines;           // UseMmx bit 0
  bool pairedBuffers;          // UseMmx bit 1
};

DialogChoices ChoicesFromSettings(const PluginSettings& record);

// Writes the user's `chosen` values into `record`, which `shown` was made from: the known bits
// of CrcCheck, GetText and UseMmx, PreviewScale, and PreviewFlag only when the preview choice
// differs from the one shown. Every other bit and word of `record` stays as it is.
void ApplyChoices(const DialogChoices& shown, const DialogChoices& chosen, PluginSettings& record);

}  // namespace tavik::dialog
