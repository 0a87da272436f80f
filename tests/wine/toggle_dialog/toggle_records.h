// The two settings records that the toggling dialog stand-in (toggle_dialog.cpp) accepts in turn,
// for the Wine concurrency host. The eight words in the order of the settings record:
// PreviewScale, CrcCheck, Reserved2, GetText, UseMmx, PreviewFlag, Reserved6, Reserved7.
#pragma once

#include <array>
#include <cstdint>

namespace tavik::wine_test {

using SettingsWords = std::array<std::uint32_t, 8>;

// CRCs checked except for previews, all information, previews reduced below 64 pixels.
inline constexpr SettingsWords kFirstRecord{64, 3, 0, 1, 0, 0, 1, 0};
// No CRC checks, tEXt alone, quarter-size previews, paired buffers and the Mmx routines.
inline constexpr SettingsWords kSecondRecord{256, 0, 0, 2, 3, 3, 1, 0};

}  // namespace tavik::wine_test
