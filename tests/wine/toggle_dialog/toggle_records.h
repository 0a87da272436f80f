// The two settings records that the toggling dialog stand-in (toggle_dialog.cpp) accepts in turn,
// for the Wine concurrency host. The words in the order of the settings record: PreviewScale,
// CrcCheck, Reserved2, GetText, UseMmx, PreviewFlag, Reserved6, Reserved7, Transparency,
// Background, ColorSpace, InflatePath, Threads.
#pragma once

#include <array>
#include <cstdint>

namespace tavik::wine_test {

using SettingsWords = std::array<std::uint32_t, 13>;

// CRCs checked except for previews, all information, previews reduced below 64 pixels.
inline constexpr SettingsWords kFirstRecord{64, 3, 0, 1, 0, 0, 1, 0, 0, 0x00FFFFFF, 0, 0, 0};
// No CRC checks, tEXt alone, quarter-size previews, paired buffers and the Mmx routines;
// 32-bit bitmaps with alpha in V5 headers with the colour space, streaming inflate alone, one
// thread.
inline constexpr SettingsWords kSecondRecord{256, 0, 0, 2, 3, 3, 1, 0, 2, 0x00336699, 1, 1, 1};

}  // namespace tavik::wine_test
