// Every setting of the plug-in written once: its name (that of its field in the settings record
// and of the REG_DWORD value that stores it), the word of the record it lives in, the mask a load
// applies, its default, where it is kept and its meaning, and the bits and values of the words
// that have them. The store, the requests, the dialog, the converter and the layers below all
// name the settings from here; the record itself (PluginSettings) belongs to the plug-in layer,
// which checks its fields against this table and hands the layers below only the values a
// request needs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavik {

// The words of the settings record, in record order. Words 0 to 7 form the dialog's classic
// 32-byte record (2, 6 and 7 are reserved for the dialog's own use and mean nothing to the
// decoder); the words after them extend it.
enum class SettingWord : std::uint8_t {
  kPreviewScale,
  kCrcCheck,
  kReserved2,
  kGetText,
  kUseMmx,
  kPreviewFlag,
  kReserved6,
  kReserved7,
  kTransparency,
  kBackground,
  kColorSpace,
  kInflatePath,
  kThreads,
  kTextForm,
  kColorConvert,
};
inline constexpr std::size_t kSettingWordCount = 15;
// The classic record: the first eight words.
inline constexpr std::size_t kClassicWordCount = 8;

// The word's place in the record, counted in words.
constexpr std::size_t WordIndex(SettingWord word) { return static_cast<std::size_t>(word); }

// ---- The bits and values of the words -------------------------------------------------------------
// CrcCheck: verify the CRC of every chunk read; bit 1 waives it for previews.
inline constexpr std::uint32_t kCrcVerify = 1u << 0;
inline constexpr std::uint32_t kCrcExceptPreviews = 1u << 1;
// GetText: what the information scan reports; a kind is reported when bit 0 or its own bit is set.
inline constexpr std::uint32_t kGetAll = 1u << 0;
inline constexpr std::uint32_t kGetText = 1u << 1;            // tEXt
inline constexpr std::uint32_t kGetCompressedText = 1u << 2;  // zTXt
inline constexpr std::uint32_t kGetDensity = 1u << 3;         // pHYs
inline constexpr std::uint32_t kGetOffset = 1u << 4;          // oFFs
// TextForm: which more text the information scan reports (when GetText reports text at all),
// and the encoding of the whole text block.
inline constexpr std::uint32_t kTextFormItxt = 1u << 0;            // iTXt chunks too
inline constexpr std::uint32_t kTextFormEncodingMask = 0x3u << 1;  // a TextEncoding
inline constexpr std::uint32_t kTextFormAfterImageData = 1u << 3;  // text chunks after the image data
enum class TextEncoding : std::uint32_t {
  kAsStored = 0,  // the bytes of the chunks: Latin-1, iTXt text its UTF-8 (a masked value of 3
                  // is taken so too)
  kAnsiCodePage = 1,  // the process's ANSI code page, as the host's "A" functions read text
  kUtf8 = 2,          // UTF-8, a byte order mark at the start of the block
};
constexpr TextEncoding TextEncodingOf(std::uint32_t textForm) {
  const std::uint32_t value = (textForm & kTextFormEncodingMask) >> 1;
  return value == static_cast<std::uint32_t>(TextEncoding::kAnsiCodePage) ? TextEncoding::kAnsiCodePage
         : value == static_cast<std::uint32_t>(TextEncoding::kUtf8)       ? TextEncoding::kUtf8
                                                                           : TextEncoding::kAsStored;
}
// UseMmx: the routine family. Every value gives the same pixels.
inline constexpr std::uint32_t kSimdRoutines = 1u << 0;
inline constexpr std::uint32_t kPairedBuffers = 1u << 1;  // and pre-read pass placement
// Transparency: what becomes of alpha channels and tRNS chunks.
enum class TransparencyMode : std::uint32_t {
  kIgnore = 0,     // dropped, never blended
  kComposite = 1,  // every pixel shown over the background colour
  kAlpha = 2,      // 32-bit B, G, R, A bitmaps for every picture with transparency
};
// The Transparency word as a mode; a value that names none (3, after the load's mask) ignores
// transparency, as the default does.
constexpr TransparencyMode TransparencyOf(std::uint32_t value) {
  const auto mode = static_cast<TransparencyMode>(value);
  return mode == TransparencyMode::kComposite || mode == TransparencyMode::kAlpha ? mode : TransparencyMode::kIgnore;
}
// ColorSpace: which bitmap header the picture's colour space travels in.
enum class ColorSpaceMode : std::uint32_t {
  kNone = 0,      // the 40-byte BITMAPINFOHEADER
  kV5Header = 1,  // a BITMAPV5HEADER naming the picture's colour space, its ICC profile embedded
};
// ColorConvert: which colour space the bitmap's pixels are converted into.
enum class ColorConvertMode : std::uint32_t {
  kNone = 0,     // the picture's own samples (a masked value of 3 is taken so too)
  kSrgb = 1,     // every picture converted to sRGB
  kDisplay = 2,  // to the display's colour profile, or sRGB where there is none that serves
};
constexpr ColorConvertMode ColorConvertOf(std::uint32_t value) {
  const auto mode = static_cast<ColorConvertMode>(value);
  return mode == ColorConvertMode::kSrgb || mode == ColorConvertMode::kDisplay ? mode : ColorConvertMode::kNone;
}
// InflatePath: how the image data is inflated (decode/whole_stream.h); a diagnostic the dialog
// does not show.
enum class InflatePath : std::uint32_t {
  kWholeStreamFirst = 0,  // all at once where that gives the streaming path's bytes, else
                          // streaming (a masked value of 3 is taken so too)
  kStreamingOnly = 1,     // zlib one row at a time: the reference for every result
  kWholeStreamOnly = 2,   // for tests: all at once, or SPI_INTERNAL_ERROR where it cannot be
};

// Threads: how many threads a large picture is decoded on (bits 0 to 7), and a diagnostic bit.
inline constexpr std::uint32_t kThreadsAutomatic = 0;  // the processors the process may use, capped
inline constexpr std::uint32_t kThreadsOne = 1;        // the one-thread drivers; N: at most N
inline constexpr std::uint32_t kThreadsCountMask = 0xFF;
// For tests: every non-interlaced picture, however small, on the threads bits 0 to 7 allow, in
// strips of 16 pixels and up.
inline constexpr std::uint32_t kThreadsEveryPicture = 1u << 8;

// ---- The table --------------------------------------------------------------------------------
// Where a word is kept besides the module-wide record.
enum class SettingStore : std::uint8_t {
  kRecordOnly,     // nowhere: a word reserved for the dialog
  kReadAtLoad,     // read from its REG_DWORD value when the plug-in loads, never written
  kSavedByDialog,  // read so too, and written each time ConfigurationDlg shows the settings dialog
};

struct SettingDefinition {
  const char* name;           // the record's field and, when stored, the REG_DWORD value under the
                              // settings key
  SettingWord word;
  std::uint32_t loadMask;     // applied when the value is read; the store writes words unmasked
  std::uint32_t defaultValue;
  SettingStore store;
  const char* meaning;
};

constexpr bool IsStored(const SettingDefinition& setting) { return setting.store != SettingStore::kRecordOnly; }

inline constexpr std::uint32_t kNoMask = 0xFFFFFFFF;

// In the order values are read and written. The reserved words have no value of their own.
inline constexpr std::array<SettingDefinition, kSettingWordCount> kSettingsTable{{
    {"CrcCheck", SettingWord::kCrcCheck, 0x3, kCrcVerify, SettingStore::kSavedByDialog,
     "bit 0: verify the CRC of the chunks read; bit 1: except for previews"},
    {"PreviewScale", SettingWord::kPreviewScale, kNoMask, 256, SettingStore::kSavedByDialog,
     "automatic previews of interlaced pictures shrink until the longer side is below this"},
    {"UseMmx", SettingWord::kUseMmx, 0x3, 0, SettingStore::kSavedByDialog,
     "routine family: bit 0 SIMD forms, bit 1 paired row buffers and pre-read placement"},
    {"PreviewFlag", SettingWord::kPreviewFlag, 0x7, 0, SettingStore::kSavedByDialog,
     "previews of interlaced pictures: 0 automatic, 1 full size, 2 half, 3-4 quarter, 5-7 eighth"},
    {"GetText", SettingWord::kGetText, 0x1F, kGetText, SettingStore::kSavedByDialog,
     "picture information: bit 0 all, 1 tEXt, 2 zTXt, 3 pHYs, 4 oFFs"},
    {"Transparency", SettingWord::kTransparency, 0x3, 0, SettingStore::kSavedByDialog,
     "0 ignore alpha and tRNS, 1 composite onto the background, 2 32-bit BGRA bitmaps"},
    {"Background", SettingWord::kBackground, 0x00FFFFFF, 0x00FFFFFF, SettingStore::kSavedByDialog,
     "the background colour of compositing, as a COLORREF 0x00BBGGRR"},
    {"ColorSpace", SettingWord::kColorSpace, 0x1, 0, SettingStore::kSavedByDialog,
     "0 the 40-byte header, 1 a BITMAPV5HEADER with the picture's colour space"},
    {"InflatePath", SettingWord::kInflatePath, 0x3, 0, SettingStore::kReadAtLoad,
     "diagnostic: 0 whole stream where exact, 1 streaming only, 2 whole stream only"},
    {"Threads", SettingWord::kThreads, 0x1FF, kThreadsAutomatic, SettingStore::kReadAtLoad,
     "large pictures: 0 as many threads as pay, 1 one thread, N at most N; bit 8 (diagnostic): every picture"},
    {"TextForm", SettingWord::kTextForm, 0xF, 0, SettingStore::kSavedByDialog,
     "text: bit 0 iTXt too, bit 3 text after the image data; bits 1-2 the block's encoding: "
     "0 as stored, 1 the ANSI code page, 2 UTF-8 with a byte order mark"},
    {"ColorConvert", SettingWord::kColorConvert, 0x3, 0, SettingStore::kSavedByDialog,
     "0 the picture's own colours, 1 converted to sRGB, 2 converted to the display's profile (sRGB without one)"},
    {"Reserved2", SettingWord::kReserved2, kNoMask, 0, SettingStore::kRecordOnly, "reserved for the dialog"},
    {"Reserved6", SettingWord::kReserved6, kNoMask, 1, SettingStore::kRecordOnly, "reserved for the dialog"},
    {"Reserved7", SettingWord::kReserved7, kNoMask, 0, SettingStore::kRecordOnly, "reserved for the dialog"},
}};

constexpr bool EveryWordIsDefinedOnce() {
  std::array<int, kSettingWordCount> definitions{};
  for (const SettingDefinition& setting : kSettingsTable) {
    if (WordIndex(setting.word) >= kSettingWordCount) return false;
    ++definitions[WordIndex(setting.word)];
  }
  for (int count : definitions) {
    if (count != 1) return false;
  }
  return true;
}
static_assert(EveryWordIsDefinedOnce(), "every word has one definition");

// The default of every word, in record order.
constexpr std::array<std::uint32_t, kSettingWordCount> DefaultSettingWords() {
  std::array<std::uint32_t, kSettingWordCount> words{};
  for (const SettingDefinition& setting : kSettingsTable) words[WordIndex(setting.word)] = setting.defaultValue;
  return words;
}

// The definition of the stored setting whose REG_DWORD value is `name`; null when there is none.
constexpr const SettingDefinition* FindStoredSetting(std::string_view name) {
  for (const SettingDefinition& setting : kSettingsTable) {
    if (IsStored(setting) && name == setting.name) return &setting;
  }
  return nullptr;
}

}  // namespace tavik
