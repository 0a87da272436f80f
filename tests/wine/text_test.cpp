// The text block through the real plug-in under Wine, in the ANSI code page of the locale the
// stage runs it in (1252 under a Western locale, 932 under a Japanese one): every text fixture
// (tests/support/text_fixtures.h) in every TextForm, from memory, from a file through
// GetPictureInfo and from a file through GetPictureInfoW, against the block that Windows' own
// conversions give (MultiByteToWideChar from Latin-1 or UTF-8, WideCharToMultiByte into the ANSI
// code page without best fit, or into UTF-8). The blocks as a host shows them (read back from
// the ANSI code page) are printed, so that the log shows what a viewer's user sees.
#include <memory>
#include <string>
#include <vector>

#include "tests/support/text_fixtures.h"
#include "tests/wine/wine_host.h"

using namespace tavik::wine_test;

namespace {

constexpr UINT kLatin1 = 28591;  // ISO 8859-1

std::wstring Wide(UINT codePage, const std::string& text) {
  if (text.empty()) return {};
  const int units = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
  return wide;
}

std::string Narrow(UINT codePage, const std::wstring& text) {
  if (text.empty()) return {};
  const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int bytes =
      WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), narrow.data(), bytes, nullptr,
                      nullptr);
  return narrow;
}

tavik::test::FieldConverter ConverterFor(DWORD textForm) {
  switch ((textForm >> 1) & 3) {
    case 1:
      return {[](const std::string& f) { return Narrow(CP_ACP, Wide(kLatin1, f)); },
              [](const std::string& f) { return Narrow(CP_ACP, Wide(CP_UTF8, f)); }, ""};
    case 2:
      return {[](const std::string& f) { return Narrow(CP_UTF8, Wide(kLatin1, f)); },
              [](const std::string& f) { return f; }, "\xEF\xBB\xBF"};
    default: return tavik::test::StoredFields();
  }
}

// The block's text before its NUL, or "(none)"; the block is freed.
std::string TakeBlock(HLOCAL block) {
  if (block == nullptr) return "(none)";
  const char* text = static_cast<const char*>(LocalLock(block));
  std::string taken = text != nullptr ? text : "(unlockable)";
  LocalUnlock(block);
  LocalFree(block);
  return taken;
}

std::string Describe(const LoadedPlugin& plugin, const std::vector<std::uint8_t>& png, int via, const TempFile& file) {
  tavik::PictureInfo info{};
  std::int32_t code = -100;
  if (via == 0) {
    code = plugin.GetPictureInfo(reinterpret_cast<const char*>(png.data()), static_cast<std::int32_t>(png.size()), 1,
                                 &info);
  } else if (via == 1) {
    code = plugin.GetPictureInfo(file.path(), 0, 0, &info);
  } else {
    const std::wstring wide = Wide(CP_ACP, file.path());
    code = plugin.GetPictureInfoW(reinterpret_cast<const tavik::HostWideChar*>(wide.c_str()), 0, 0, &info);
  }
  CHECK_EQUAL(0, code);
  return TakeBlock(reinterpret_cast<HLOCAL>(info.textHandle));
}

// The block in UTF-8 as a host shows it: the ANSI code page read back, UTF-8 as it is.
std::string AsShown(const std::string& block, DWORD textForm) {
  return ((textForm >> 1) & 3) == 2 ? block : Narrow(CP_UTF8, Wide(CP_ACP, block));
}

TEST_CASE(TheLocaleHasAWindowsCodePage) {
  std::printf("ANSI code page %u\n", GetACP());
  CHECK(GetACP() == 1252 || GetACP() == 932);
}

TEST_CASE(EveryFixtureGivesWindowsBlockInEveryTextForm) {
  const std::vector<tavik::test::TextFixture> fixtures = tavik::test::TextFixtures();
  std::vector<std::unique_ptr<TempFile>> files;
  for (const tavik::test::TextFixture& fixture : fixtures) {
    files.push_back(std::make_unique<TempFile>((fixture.name + ".png").c_str(), fixture.png));
  }
  for (DWORD textForm = 0; textForm <= 0xF; ++textForm) {
    StoreSettingsDword("GetText", 1);
    StoreSettingsDword("TextForm", textForm);
    const LoadedPlugin plugin;
    if (!plugin.ok()) return;
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
      const Context context("%s, TextForm %lu", fixtures[i].name.c_str(), static_cast<unsigned long>(textForm));
      const std::string expected = tavik::test::ExpectedBlock(fixtures[i].entries, 1, textForm, ConverterFor(textForm));
      const std::string shown = expected.empty() ? "(none)" : expected;
      for (int via = 0; via < 3; ++via) CHECK_TEXT(shown, Describe(plugin, fixtures[i].png, via, *files[i]));
      if ((textForm == 1 || textForm == 3 || textForm == 5) && fixtures[i].name != "prompt") {
        std::printf("--- %s, TextForm %lu, as a host shows it:\n%s\n", fixtures[i].name.c_str(),
                    static_cast<unsigned long>(textForm), AsShown(shown, textForm).c_str());
      }
    }
  }
  DeleteSettingsKey();
}

}  // namespace

int main(int argc, char** argv) { return RunTestCases(argc, argv); }
