// The settings as the plug-in loads them from the real (Wine) registry. The plug-in reads the
// key once, when it is loaded; ConfigurationDlg(parent, 1) without the dialog library returns -1
// and writes the five values it holds back to the key, which is how these cases observe what
// was loaded. Each case loads and frees the library, so each load reads the registry anew.
#include <array>
#include <cstdint>

#include "tests/wine/wine_host.h"

using namespace tavik::wine_test;

namespace {

constexpr std::int32_t kNotImplemented = -1;
constexpr std::int32_t kSettingsDialog = 1;

// The five stored values, in the order of kValueNames.
using StoredSettings = std::array<DWORD, 5>;
constexpr const char* kValueNames[] = {"PreviewScale", "CrcCheck", "GetText", "UseMmx", "PreviewFlag"};
constexpr StoredSettings kDefaults{256, 1, 2, 0, 0};

// Loads the plug-in, has it write back what it loaded, and reads that from the registry.
bool SettingsAsLoaded(StoredSettings* loaded) {
  {
    LoadedPlugin plugin;
    if (!plugin.ok()) return false;
    CHECK_EQUAL(kNotImplemented, plugin.ConfigurationDlg(nullptr, kSettingsDialog));
  }
  bool complete = true;
  for (int i = 0; i < 5; ++i) {
    Context context("value %s", kValueNames[i]);
    const bool present = ReadSettingsDword(kValueNames[i], &(*loaded)[i]);
    CHECK(present);
    complete = complete && present;
  }
  return complete;
}

void CheckLoaded(const StoredSettings& expected) {
  StoredSettings loaded{};
  if (!SettingsAsLoaded(&loaded)) return;
  for (int i = 0; i < 5; ++i) {
    Context context("value %s", kValueNames[i]);
    CHECK_EQUAL(expected[i], loaded[i]);
  }
}

TEST_CASE(WithoutAKeyTheDefaultsAreLoadedAndWritten) {
  DeleteSettingsKey();
  CheckLoaded(kDefaults);
}

// Values as a user or an older version may have stored them, and what the plug-in makes of them.
TEST_CASE(StoredValuesAreLoadedWithTheirMasks) {
  struct Row {
    const char* name;
    DWORD stored;
    StoredSettings loaded;
  };
  const Row rows[] = {
      {"CrcCheck", 7, {256, 3, 2, 0, 0}},
      {"CrcCheck", 0, {256, 0, 2, 0, 0}},
      {"CrcCheck", 0xFFFFFFFC, {256, 0, 2, 0, 0}},
      {"GetText", 0x3F, {256, 1, 0x1F, 0, 0}},
      {"GetText", 0x20, {256, 1, 0, 0, 0}},
      {"GetText", 0, {256, 1, 0, 0, 0}},
      {"UseMmx", 0xFFFFFFFF, {256, 1, 2, 3, 0}},
      {"UseMmx", 2, {256, 1, 2, 2, 0}},
      {"PreviewFlag", 9, {256, 1, 2, 0, 1}},
      {"PreviewFlag", 7, {256, 1, 2, 0, 7}},
      {"PreviewScale", 0, {0, 1, 2, 0, 0}},
      {"PreviewScale", 0xFFFFFFFF, {0xFFFFFFFF, 1, 2, 0, 0}},
      {"PreviewScale", 1001, {1001, 1, 2, 0, 0}},
  };
  for (const Row& row : rows) {
    Context context("%s stored as 0x%lx", row.name, row.stored);
    DeleteSettingsKey();
    StoreSettingsDword(row.name, row.stored);
    CheckLoaded(row.loaded);
  }
}

TEST_CASE(AllFiveValuesAreLoadedTogether) {
  DeleteSettingsKey();
  StoreSettingsDword("PreviewScale", 500);
  StoreSettingsDword("CrcCheck", 2);
  StoreSettingsDword("GetText", 0x19);
  StoreSettingsDword("UseMmx", 1);
  StoreSettingsDword("PreviewFlag", 4);
  CheckLoaded({500, 2, 0x19, 1, 4});
}

// A value of another type or size keeps the default; the others still load.
TEST_CASE(ValuesOfTheWrongTypeOrSizeAreIgnored) {
  const DWORD four = 0;
  const std::uint64_t eight = 0;
  const WORD two = 0;
  struct Row {
    const char* what;
    DWORD type;
    const void* data;
    DWORD size;
  };
  const Row rows[] = {
      {"a string", REG_SZ, "0", 2},
      {"binary data of 2 bytes", REG_BINARY, &two, 2},
      {"binary data of 4 bytes", REG_BINARY, &four, 4},
      {"binary data of 8 bytes", REG_BINARY, &eight, 8},
      {"a DWORD of 2 bytes", REG_DWORD, &two, 2},
      {"a DWORD of 8 bytes", REG_DWORD, &eight, 8},
      {"a big-endian DWORD", REG_DWORD_BIG_ENDIAN, &four, 4},
      {"a QWORD", REG_QWORD, &eight, 8},
  };
  for (const Row& row : rows) {
    for (int i = 0; i < 5; ++i) {
      Context context("%s stored as %s", kValueNames[i], row.what);
      DeleteSettingsKey();
      StoreSettingsValue(kValueNames[i], row.type, row.data, row.size);
      // Every value that loads as 0 would hide the default here: the others mark the load.
      for (int other = 0; other < 5; ++other) {
        if (other != i) StoreSettingsDword(kValueNames[other], 3);
      }
      StoredSettings expected{3, 3, 3, 3, 3};
      expected[i] = kDefaults[i];
      CheckLoaded(expected);
    }
  }
}

TEST_CASE(ConfigurationDlgWithOtherCodesWritesNothing) {
  for (std::int32_t code : {0, 2, -1, 0x7FFFFFFF}) {
    Context context("function code %d", static_cast<int>(code));
    DeleteSettingsKey();
    {
      LoadedPlugin plugin;
      if (!plugin.ok()) return;
      CHECK_EQUAL(kNotImplemented, plugin.ConfigurationDlg(nullptr, code));
    }
    CHECK(!SettingsKeyExists());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int status = RunTestCases(argc, argv);
  DeleteSettingsKey();
  return status;
}
