// The requests a host makes of the plug-in, named, for the tests that run each kind of call on
// many threads at once (natively and through the real DLL under Wine).
#pragma once

#include <array>

namespace tavik::test {

enum class Call {
  kPictureFromMemory,
  kPictureFromFile,
  kPreviewFromMemory,
  kPreviewFromFile,
  kInfoFromMemory,
  kInfoFromFile,
  kSupportedFromMemory,
  kSupportedFromFile,  // through a file handle the host opened
  kSettingsDialog,     // ConfigurationDlg, which takes no picture
};

inline constexpr std::array kCalls{Call::kPictureFromMemory,   Call::kPictureFromFile, Call::kPreviewFromMemory,
                                   Call::kPreviewFromFile,     Call::kInfoFromMemory,  Call::kInfoFromFile,
                                   Call::kSupportedFromMemory, Call::kSupportedFromFile, Call::kSettingsDialog};

inline const char* CallName(Call call) {
  switch (call) {
    case Call::kPictureFromMemory: return "GetPicture from memory";
    case Call::kPictureFromFile: return "GetPicture from a file";
    case Call::kPreviewFromMemory: return "GetPreview from memory";
    case Call::kPreviewFromFile: return "GetPreview from a file";
    case Call::kInfoFromMemory: return "GetPictureInfo from memory";
    case Call::kInfoFromFile: return "GetPictureInfo from a file";
    case Call::kSupportedFromMemory: return "IsSupported on memory";
    case Call::kSupportedFromFile: return "IsSupported on a file handle";
    case Call::kSettingsDialog: return "ConfigurationDlg";
  }
  return "?";
}

// The two calls that decode the whole picture.
inline constexpr bool DecodesWholePicture(Call call) {
  return call == Call::kPictureFromMemory || call == Call::kPictureFromFile;
}

}  // namespace tavik::test
