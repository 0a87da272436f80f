// The two settings records that the toggling dialog stand-in (toggle_dialog.cpp) accepts in turn,
// for the Wine concurrency host: the defaults of the settings table with the words below changed,
// so that the records follow the table whatever words it gains.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "core/settings_table.h"

namespace tavik::wine_test {

using SettingsWords = std::array<std::uint32_t, kSettingWordCount>;

constexpr SettingsWords RecordOf(std::initializer_list<std::pair<SettingWord, std::uint32_t>> changes) {
  SettingsWords words = DefaultSettingWords();
  for (const auto& [word, value] : changes) words[WordIndex(word)] = value;
  return words;
}

// CRCs checked except for previews, all information, previews reduced below 64 pixels.
inline constexpr SettingsWords kFirstRecord =
    RecordOf({{SettingWord::kPreviewScale, 64}, {SettingWord::kCrcCheck, 3}, {SettingWord::kGetText, 1}});
// No CRC checks, tEXt alone, quarter-size previews, paired buffers and the Mmx routines;
// 32-bit bitmaps with alpha in V5 headers with the colour space, streaming inflate alone, one
// thread, text after the image data in UTF-8.
inline constexpr SettingsWords kSecondRecord = RecordOf({{SettingWord::kCrcCheck, 0},
                                                         {SettingWord::kGetText, 2},
                                                         {SettingWord::kUseMmx, 3},
                                                         {SettingWord::kPreviewFlag, 3},
                                                         {SettingWord::kTransparency, 2},
                                                         {SettingWord::kBackground, 0x00336699},
                                                         {SettingWord::kColorSpace, 1},
                                                         {SettingWord::kInflatePath, 1},
                                                         {SettingWord::kThreads, 1},
                                                         {SettingWord::kTextForm, 0xD}});

}  // namespace tavik::wine_test
