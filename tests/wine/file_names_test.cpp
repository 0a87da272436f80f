// File names outside the ANSI code page (run in Wine's default locale, code page 1252): a picture
// named with Japanese and emoji characters, in a folder named with them too, opens through every
// W export and decodes to what its memory image gives; its name in the ANSI code page, where
// those characters become '?', fails as a file that cannot be opened, and nothing is left open.
// A plug-in copied into such a folder finds its dialog library beside it.
#include <string>

#include "tests/wine/file_names.h"

using namespace tavik::wine_test;

namespace {

// 写真📷表 and 夕焼け🌅.png
constexpr wchar_t kFolderName[] = L"\u5199\u771F\U0001F4F7\u8868";
constexpr wchar_t kFileName[] = L"\u5915\u713C\u3051\U0001F305.png";

TEST_CASE(TheLocaleHasAWesternCodePage) {
  CHECK_EQUAL(1252, GetACP());  // the characters above are outside it
}

TEST_CASE(EveryWExportOpensTheFile) {
  LoadedPlugin plugin;
  if (!plugin.ok()) return;
  const PictureFile picture(kFolderName, kFileName, kPictureOffset);
  if (!picture.ok()) return;
  const Answers expected = AnswersForMemory(plugin);
  const DWORD handles = OpenHandleCount();
  CheckAnswers(expected, AnswersForWideName(plugin, picture.widePath().c_str()));
  CHECK_EQUAL(expected.supported, plugin.IsSupportedW(picture.widePath().c_str(),
                                                       reinterpret_cast<std::uintptr_t>(TestPicture().data())));
  CHECK_EQUAL(handles, OpenHandleCount());
}

TEST_CASE(TheAnsiFormOfTheNameOpensNothing) {
  LoadedPlugin plugin;
  if (!plugin.ok()) return;
  const PictureFile picture(kFolderName, kFileName, kPictureOffset);
  if (!picture.ok()) return;
  const std::string ansi = InCodePage(CP_ACP, picture.widePath());
  CHECK(ansi.find('?') != std::string::npos);
  const DWORD handles = OpenHandleCount();
  CheckAllFail(plugin, ansi.c_str(), kReadError);
  CHECK_EQUAL(handles, OpenHandleCount());
}

// The plug-in and a stand-in for its dialog library (which accepts a record without showing a
// window) in that folder, loaded by its UTF-16 name: ConfigurationDlg finds the library beside
// it (0), where the same plug-in alone in such a folder finds none (-1).
TEST_CASE(TheDialogLibraryIsFoundInAFolderNamedOutsideTheCodePage) {
  NamedFolder withDialog(kFolderName);
  NamedFolder alone(L"\U0001F305");
  if (!withDialog.ok() || !alone.ok()) return;
  const std::wstring plugin = CopyTogglePlugin(withDialog, true);
  const std::wstring lonePlugin = CopyTogglePlugin(alone, false);
  if (!withDialog.ok() || !alone.ok()) return;

  DeleteSettingsKey();
  {
    LoadedPlugin found(plugin.c_str());
    if (found.ok()) CHECK_EQUAL(0, found.ConfigurationDlg(nullptr, 1));
  }
  {
    LoadedPlugin notFound(lonePlugin.c_str());
    if (notFound.ok()) CHECK_EQUAL(-1, notFound.ConfigurationDlg(nullptr, 1));
  }
  DeleteSettingsKey();
}

}  // namespace

int main(int argc, char** argv) { return RunTestCases(argc, argv); }
