// The settings dialog's mapping between the settings words and its controls, and the two records
// it is handed.
#include "dialog/settings_mapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace tavik::dialog {
namespace {

constexpr std::uint32_t kUnset = 0xDEADBEEF;

bool SameWords(const PluginSettings& a, const PluginSettings& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every record the dialog may be given comes back unchanged when the user changes nothing:
// unknown bits, reserved words and inexact preview codes included.
TEST(DialogMapping, UntouchedControlsKeepEveryWord) {
  const PluginSettings records[] = {
      kDefaultSettings,
      {0, 0, 0, 0, 0, 0, 0, 0},
      {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
       0xFFFFFFFF},
      {100000, 3, 7, 0x1F, 3, 4, 9, 11},
      {256, 2, 0, 0x20, 2, 6, 1, 0},
      {65535, 1, 0, 0x3E, 1, 7, 1, 0},
      // The words after the classic eight: a Transparency of 3 (shown as ignored), colours
      // with bits above the COLORREF, a ColorSpace and an InflatePath with unknown bits.
      {256, 1, 0, 2, 0, 0, 1, 0, 3, 0x12345678, 0xFE, 7},
      {256, 1, 0, 2, 0, 0, 1, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
      {256, 1, 0, 2, 0, 0, 1, 0, 2, 0x01000000, 1, 1},
      // TextForm and ColorConvert: an encoding of 3 and a ColorConvert of 3 (shown as the
      // picture's own), and both with unknown bits.
      {256, 1, 0, 2, 0, 0, 1, 0, 0, 0x00FFFFFF, 0, 0, 0, 0x6, 3},
      {256, 1, 0, 2, 0, 0, 1, 0, 0, 0x00FFFFFF, 0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF},
      {256, 1, 0, 2, 0, 0, 1, 0, 1, 0x00FFFFFF, 1, 0, 4, 0x1F4, 0x106},
  };
  for (const PluginSettings& original : records) {
    PluginSettings record = original;
    const DialogChoices shown = ChoicesFromSettings(record);
    ApplyChoices(shown, shown, record);
    EXPECT_TRUE(SameWords(record, original)) << "PreviewFlag " << original.PreviewFlag;
  }
}

// Each control changes exactly its own bit of its own word.
TEST(DialogMapping, EachControlSetsItsBit) {
  struct Case {
    const char* control;
    bool DialogChoices::*field;
    std::uint32_t PluginSettings::*word;
    std::uint32_t bit;
  };
  const Case cases[] = {
      {"verify CRCs", &DialogChoices::verifyCrc, &PluginSettings::CrcCheck, 1u << 0},
      {"not for previews", &DialogChoices::skipCrcForPreviews, &PluginSettings::CrcCheck, 1u << 1},
      {"all information", &DialogChoices::reportEverything, &PluginSettings::GetText, 1u << 0},
      {"tEXt", &DialogChoices::reportText, &PluginSettings::GetText, 1u << 1},
      {"zTXt", &DialogChoices::reportCompressedText, &PluginSettings::GetText, 1u << 2},
      {"pHYs", &DialogChoices::reportDensity, &PluginSettings::GetText, 1u << 3},
      {"oFFs", &DialogChoices::reportOffsets, &PluginSettings::GetText, 1u << 4},
      {"SIMD", &DialogChoices::simdRoutines, &PluginSettings::UseMmx, 1u << 0},
      {"paired", &DialogChoices::pairedBuffers, &PluginSettings::UseMmx, 1u << 1},
      {"colour space", &DialogChoices::describeColorSpace, &PluginSettings::ColorSpace, 1u << 0},
      {"iTXt", &DialogChoices::reportItxt, &PluginSettings::TextForm, 1u << 0},
      {"after the image data", &DialogChoices::reportAfterImageData, &PluginSettings::TextForm, 1u << 3},
  };
  // Unknown high bits in every word, to see that they survive.
  const PluginSettings base{256, 0xF0, 5, 0x1E0, 0xF0, 0, 6, 7, 0x10, 0x7F000000, 0xF0, 0xF3, 0x1F0, 0xF0, 0xF0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    for (bool on : {true, false}) {
      PluginSettings before = base;
      if (!on) before.*c.word |= c.bit;
      const DialogChoices shown = ChoicesFromSettings(before);
      EXPECT_EQ(shown.*c.field, !on);
      DialogChoices chosen = shown;
      chosen.*c.field = on;
      PluginSettings record = before;
      ApplyChoices(shown, chosen, record);
      PluginSettings expected = before;
      expected.*c.word ^= c.bit;
      EXPECT_TRUE(SameWords(record, expected)) << "switched " << (on ? "on" : "off");
    }
  }
}

TEST(DialogMapping, PreviewFlagShownAsNearestChoice) {
  struct Case {
    std::uint32_t flag;
    PreviewChoice shown;
  };
  const Case cases[] = {
      {0, PreviewChoice::kAutomatic}, {1, PreviewChoice::kFull},    {2, PreviewChoice::kHalf},
      {3, PreviewChoice::kQuarter},   {4, PreviewChoice::kQuarter}, {5, PreviewChoice::kEighth},
      {6, PreviewChoice::kEighth},    {7, PreviewChoice::kEighth},  {8, PreviewChoice::kEighth},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NearestPreviewChoice(c.flag), c.shown) << c.flag;
  }
}

// Picking a preview choice stores its code; picking the one shown keeps what was stored, also
// the codes no choice stands for exactly.
TEST(DialogMapping, PreviewChoiceStoresItsCodeOnlyWhenChanged) {
  struct Case {
    PreviewChoice choice;
    std::uint32_t flag;
  };
  const Case codes[] = {
      {PreviewChoice::kAutomatic, 0}, {PreviewChoice::kFull, 1},   {PreviewChoice::kHalf, 2},
      {PreviewChoice::kQuarter, 3},   {PreviewChoice::kEighth, 5},
  };
  for (std::uint32_t stored = 0; stored <= 7; ++stored) {
    for (const Case& c : codes) {
      PluginSettings record = kDefaultSettings;
      record.PreviewFlag = stored;
      const DialogChoices shown = ChoicesFromSettings(record);
      DialogChoices chosen = shown;
      chosen.preview = c.choice;
      ApplyChoices(shown, chosen, record);
      const std::uint32_t expected = c.choice == shown.preview ? stored : c.flag;
      EXPECT_EQ(record.PreviewFlag, expected) << "stored " << stored;
      EXPECT_EQ(PreviewFlagFor(c.choice), c.flag);
      EXPECT_EQ(NearestPreviewChoice(c.flag), c.choice);
    }
  }
}

TEST(DialogMapping, TransparencyWordShownAsNearestChoice) {
  struct Case {
    std::uint32_t word;
    TransparencyMode shown;
  };
  const Case cases[] = {
      {0, TransparencyMode::kIgnore},    {1, TransparencyMode::kComposite},
      {2, TransparencyMode::kAlpha},     {3, TransparencyMode::kIgnore},  // as the plug-in takes it
      {5, TransparencyMode::kComposite}, {0xFFFFFFFE, TransparencyMode::kAlpha},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NearestTransparencyChoice(c.word), c.shown) << c.word;
  }
}

// A stored ColorConvert shows as the conversion the plug-in makes of it: its two value bits,
// 3 as the picture's own colours.
TEST(DialogMapping, ColorConvertWordShownAsTheConversionMade) {
  struct Case {
    std::uint32_t word;
    ColorConvertMode shown;
  };
  const Case cases[] = {
      {0, ColorConvertMode::kNone},          {1, ColorConvertMode::kSrgb},
      {2, ColorConvertMode::kDisplay},       {3, ColorConvertMode::kNone},
      {4, ColorConvertMode::kNone},          {5, ColorConvertMode::kSrgb},
      {0x106, ColorConvertMode::kDisplay},   {0xFFFFFFFE, ColorConvertMode::kDisplay},
      {0xFFFFFFFF, ColorConvertMode::kNone},
  };
  for (const Case& c : cases) {
    PluginSettings record = kDefaultSettings;
    record.ColorConvert = c.word;
    EXPECT_EQ(ChoicesFromSettings(record).colourConversion, c.shown) << std::hex << c.word;
    EXPECT_EQ(NearestColourConversionChoice(c.word), c.shown) << std::hex << c.word;
  }
}

// Picking a choice of a value word (`word`, shown by `field`) stores its value alone; picking
// the one shown keeps the word, also a value no choice stands for exactly and unknown bits.
template <typename Mode>
void ExpectChoiceStoredOnlyWhenChanged(Mode DialogChoices::*field, std::uint32_t PluginSettings::*word,
                                       std::initializer_list<Mode> choices,
                                       std::initializer_list<std::uint32_t> storedWords) {
  for (std::uint32_t stored : storedWords) {
    for (Mode choice : choices) {
      PluginSettings record = kDefaultSettings;
      record.*word = stored;
      const DialogChoices shown = ChoicesFromSettings(record);
      DialogChoices chosen = shown;
      chosen.*field = choice;
      ApplyChoices(shown, chosen, record);
      PluginSettings expected = kDefaultSettings;
      expected.*word = choice == shown.*field ? stored : static_cast<std::uint32_t>(choice);
      EXPECT_TRUE(SameWords(record, expected))
          << "stored " << std::hex << stored << ", chosen " << static_cast<std::uint32_t>(choice);
    }
  }
}

TEST(DialogMapping, TransparencyChoiceStoresItsValueOnlyWhenChanged) {
  ExpectChoiceStoredOnlyWhenChanged(
      &DialogChoices::transparency, &PluginSettings::Transparency,
      {TransparencyMode::kIgnore, TransparencyMode::kComposite, TransparencyMode::kAlpha}, {0u, 1u, 2u, 3u, 0x105u});
}

TEST(DialogMapping, ColorConvertChoiceStoresItsValueOnlyWhenChanged) {
  ExpectChoiceStoredOnlyWhenChanged(
      &DialogChoices::colourConversion, &PluginSettings::ColorConvert,
      {ColorConvertMode::kNone, ColorConvertMode::kSrgb, ColorConvertMode::kDisplay},
      {0u, 1u, 2u, 3u, 4u, 0x106u, 0xFFFFFFFDu, 0xFFFFFFFFu});
}

// The colour shown is the word's COLORREF bits; a colour chosen is stored as a plain COLORREF,
// and the colour shown, chosen again, keeps the bits above it.
TEST(DialogMapping, BackgroundStoresAChosenColourOnlyWhenChanged) {
  struct Case {
    std::uint32_t stored;
    std::uint32_t shown;
    std::uint32_t chosen;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0x00FFFFFF, 0x00FFFFFF, 0x0038220C, 0x0038220C},
      {0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF},
      {0x00000000, 0x00000000, 0x00FFFFFF, 0x00FFFFFF},
      {0x12345678, 0x00345678, 0x00345678, 0x12345678},
      {0x12345678, 0x00345678, 0x00000000, 0x00000000},
      {0xFF000000, 0x00000000, 0x00010203, 0x00010203},
  };
  for (const Case& c : cases) {
    PluginSettings record = kDefaultSettings;
    record.Background = c.stored;
    const DialogChoices shown = ChoicesFromSettings(record);
    EXPECT_EQ(shown.background, c.shown) << std::hex << c.stored;
    DialogChoices chosen = shown;
    chosen.background = c.chosen;
    ApplyChoices(shown, chosen, record);
    PluginSettings expected = kDefaultSettings;
    expected.Background = c.expected;
    EXPECT_TRUE(SameWords(record, expected)) << std::hex << c.stored << " -> " << c.chosen;
  }
}

TEST(DialogMapping, ColourText) {
  struct Case {
    std::uint32_t colour;
    const char* text;
  };
  const Case cases[] = {{0x00FFFFFF, "RGB 255, 255, 255"},
                        {0x00000000, "RGB 0, 0, 0"},
                        {0x0038220C, "RGB 12, 34, 56"},  // COLORREF: red in the low byte
                        {0x000000FF, "RGB 255, 0, 0"},
                        {0xFF010203, "RGB 3, 2, 1"}};  // the high byte is not a part
  for (const Case& c : cases) {
    EXPECT_STREQ(FormatColour(c.colour).data(), c.text);
  }
}

TEST(DialogMapping, RecordSizes) {
  // Whole words from the classic eight to every word of the table: the records of this plug-in
  // and of every older one, each of which knew the table's first words.
  struct Case {
    std::int32_t size;
    std::optional<RecordLayout> layout;
  };
  const Case cases[] = {
      {32, kClassicRecord},         {36, RecordLayout{9}},       {48, RecordLayout{12}},
      {52, RecordLayout{13}},       {56, RecordLayout{14}},      {kSettingsRecordSize, kFullRecord},
      {0, std::nullopt},            {28, std::nullopt},          {31, std::nullopt},
      {33, std::nullopt},           {47, std::nullopt},          {kSettingsRecordSize + 4, std::nullopt},
      {-32, std::nullopt},          {-1, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecordLayoutOfSize(c.size), c.layout) << c.size;
    if (c.layout) {
      EXPECT_EQ(RecordBytes(*c.layout), static_cast<std::size_t>(c.size));
    }
  }
  EXPECT_FALSE(HasWord(kClassicRecord, SettingWord::kTransparency));
  EXPECT_TRUE(HasWord(kClassicRecord, SettingWord::kReserved7));
  EXPECT_TRUE(HasWord(RecordLayout{13}, SettingWord::kThreads));
  EXPECT_FALSE(HasWord(RecordLayout{13}, SettingWord::kTextForm));
  EXPECT_TRUE(HasWord(kFullRecord, SettingWord::kTextForm));
  EXPECT_FALSE(HasWord(RecordLayout{14}, SettingWord::kColorConvert));
  EXPECT_TRUE(HasWord(kFullRecord, SettingWord::kColorConvert));
}

// A record is its first words and no more: the words beyond it are never read (they take their
// defaults) nor written, whatever the dialog did with its copy.
TEST(DialogMapping, RecordIsReadAndWrittenOnlyAsFarAsItsLayout) {
  constexpr std::uint32_t kBeyond = 0xA5A5A5A5;
  std::array<std::uint32_t, kSettingWordCount> caller{};
  caller.fill(kBeyond);
  const std::array<std::uint32_t, 8> classic{300, 3, 7, 0x1F, 3, 4, 9, 11};
  std::copy(classic.begin(), classic.end(), caller.begin());
  std::array<std::uint32_t, kSettingWordCount> edited{};
  for (std::size_t i = 0; i < edited.size(); ++i) edited[i] = static_cast<std::uint32_t>(i + 1);
  const auto defaults = WordsOf(kDefaultSettings);
  for (const RecordLayout layout : {kClassicRecord, RecordLayout{12}, RecordLayout{13}, RecordLayout{14}, kFullRecord}) {
    SCOPED_TRACE(RecordBytes(layout));
    std::array<std::uint32_t, kSettingWordCount> read{}, written{};
    for (std::size_t i = 0; i < kSettingWordCount; ++i) {
      const bool held = i < layout.words;
      read[i] = held ? caller[i] : defaults[i];
      written[i] = held ? edited[i] : caller[i];
    }
    EXPECT_EQ(WordsOf(ReadRecord(caller.data(), layout)), read);
    std::array<std::uint32_t, kSettingWordCount> record = caller;
    WriteRecord(SettingsOfWords(edited), layout, record.data());
    EXPECT_EQ(record, written);
  }
}

TEST(DialogMapping, PreviewScaleTakesTheChosenValue) {
  PluginSettings record = kDefaultSettings;
  const DialogChoices shown = ChoicesFromSettings(record);
  EXPECT_EQ(shown.previewScale, 256u);
  DialogChoices chosen = shown;
  chosen.previewScale = 0;
  ApplyChoices(shown, chosen, record);
  PluginSettings expected = kDefaultSettings;
  expected.PreviewScale = 0;
  EXPECT_TRUE(SameWords(record, expected));
}

TEST(DialogMapping, PreviewScaleText) {
  struct Case {
    std::string_view text;
    std::uint32_t shown;
    bool accepted;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"0", 256, true, 0},
      {"1", 256, true, 1},
      {"256", 256, true, 256},
      {"65535", 256, true, 65535},
      {"0000000512", 256, true, 512},  // ten characters, the box's limit
      {"65536", 256, false, 0},
      {"4294967295", 256, false, 0},
      {"9999999999", 256, false, 0},       // above 32 bits
      {"00000000512", 256, false, 0},      // eleven characters
      {"", 256, false, 0},
      {"-1", 256, false, 0},
      {"+5", 256, false, 0},
      {" 12", 256, false, 0},
      {"12 ", 256, false, 0},
      {"12a", 256, false, 0},
      {"1.5", 256, false, 0},
      {"0x10", 256, false, 0},
      // A stored value above the limit is kept while its text is left as shown.
      {"100000", 100000, true, 100000},
      {"4294967295", 4294967295u, true, 4294967295u},
      {"100001", 100000, false, 0},
      {"0100000", 100000, false, 0},
  };
  for (const Case& c : cases) {
    std::uint32_t value = kUnset;
    EXPECT_EQ(PreviewScaleFromText(c.text, c.shown, &value), c.accepted) << '"' << c.text << '"';
    EXPECT_EQ(value, c.accepted ? c.value : kUnset) << '"' << c.text << '"';
  }
}

TEST(DialogMapping, PreviewScaleFormat) {
  struct Case {
    std::uint32_t value;
    const char* text;
  };
  const Case cases[] = {{0, "0"}, {256, "256"}, {65535, "65535"}, {4294967295u, "4294967295"}};
  for (const Case& c : cases) {
    EXPECT_STREQ(FormatPreviewScale(c.value).data(), c.text);
  }
}

}  // namespace
}  // namespace tavik::dialog
