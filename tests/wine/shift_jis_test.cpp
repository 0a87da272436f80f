// Shift_JIS names through the ANSI exports, run under a Japanese locale (code page 932). The
// second byte of many Japanese characters is 0x5C, the byte of the backslash: a plug-in that
// split such a path byte by byte would cut the name inside a character. Here a picture and the
// plug-in's own folder are named with such characters: the picture must open by its Shift_JIS
// name, and ConfigurationDlg must find the dialog library beside the plug-in.
#include <string>

#include "tests/wine/file_names.h"

using namespace tavik::wine_test;

namespace {

constexpr UINT kShiftJis = 932;
// 表示ソフト and 十能予定.png: 表, ソ, 十, 能 and 予 end in the byte 0x5C in Shift_JIS.
constexpr wchar_t kFolderName[] = L"\u8868\u793A\u30BD\u30D5\u30C8";
constexpr wchar_t kFileName[] = L"\u5341\u80FD\u4E88\u5B9A.png";

// How many of the bytes of `text` are 0x5C without being a path separator.
int BackslashBytesInCharacters(const std::wstring& text) {
  const std::string bytes = InCodePage(kShiftJis, text);
  int separators = 0;
  for (wchar_t c : text) separators += c == L'\\';
  int backslashes = 0;
  for (char c : bytes) backslashes += c == '\\';
  return backslashes - separators;
}

TEST_CASE(TheLocaleHasTheJapaneseCodePage) {
  CHECK_EQUAL(kShiftJis, GetACP());
  CHECK_EQUAL(2, BackslashBytesInCharacters(kFolderName));
  CHECK_EQUAL(3, BackslashBytesInCharacters(kFileName));
}

TEST_CASE(APictureOpensByItsShiftJisName) {
  LoadedPlugin plugin;
  if (!plugin.ok()) return;
  const PictureFile picture(kFolderName, kFileName, kPictureOffset);
  if (!picture.ok()) return;
  const std::string name = InCodePage(kShiftJis, picture.widePath());
  CHECK(name.find('?') == std::string::npos);
  const Answers expected = AnswersForMemory(plugin);
  const DWORD handles = OpenHandleCount();
  CheckAnswers(expected, AnswersForAnsiName(plugin, name.c_str()));
  CheckAnswers(expected, AnswersForWideName(plugin, picture.widePath().c_str()));
  CHECK_EQUAL(handles, OpenHandleCount());
}

// The plug-in and a stand-in for its dialog library (which accepts a record without showing a
// window) in a folder with a Shift_JIS name, loaded by that name: ConfigurationDlg finds the
// library (0), where the same plug-in alone in such a folder finds none (-1).
TEST_CASE(TheDialogLibraryIsFoundInAShiftJisFolder) {
  NamedFolder withDialog(kFolderName);
  NamedFolder alone(L"\u5341\u80FD");  // 十能
  if (!withDialog.ok() || !alone.ok()) return;
  const std::wstring plugin = CopyTogglePlugin(withDialog, true);
  const std::wstring lonePlugin = CopyTogglePlugin(alone, false);
  if (!withDialog.ok() || !alone.ok()) return;

  DeleteSettingsKey();
  {
    const std::string name = InCodePage(kShiftJis, plugin);
    LoadedPlugin found(name.c_str());
    if (found.ok()) CHECK_EQUAL(0, found.ConfigurationDlg(nullptr, 1));
  }
  {
    const std::string name = InCodePage(kShiftJis, lonePlugin);
    LoadedPlugin notFound(name.c_str());
    if (notFound.ok()) CHECK_EQUAL(-1, notFound.ConfigurationDlg(nullptr, 1));
  }
  DeleteSettingsKey();
}

}  // namespace

int main(int argc, char** argv) { return RunTestCases(argc, argv); }
