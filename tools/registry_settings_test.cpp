// The tool's settings in the native backend's registry: --set's values for one command, and
// store's for good. (tools/tool_test.sh checks the same under Wine, in a real registry that
// outlasts the process.)
#include "tools/registry_settings.h"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/test_controls.h"
#include "plugin/settings.h"

namespace tavik::tool {
namespace {

namespace controls = platform::testing;
using platform::ValueType;

// Sets up a value through the test controls, past TemporarySettings and StoreSettings, so it
// stands for one that something other than the tool left in the registry.
void StoreDword(const char* name, std::uint32_t value) {
  controls::StoreValue(kSettingsKeyPath, name, ValueType::kDword, &value, sizeof value);
}

// "absent", or the stored number.
std::string StoredDword(const char* name) {
  std::uint32_t value = 0;
  return controls::LoadDword(kSettingsKeyPath, name, &value) ? std::to_string(value) : "absent";
}

// The stored bytes of a value of any type, read through the platform layer; "absent" for none.
std::string StoredBytes(const char* name) {
  const platform::RegistryHandle key = platform::OpenUserKeyForReading(kSettingsKeyPath);
  // Roomy enough to take the largest value stored in these tests, 4096 bytes, in one query.
  std::vector<char> data(8192);
  ValueType type = ValueType::kNone;
  std::uint32_t size = 0;
  const bool found = key != 0 && platform::QueryValue(key, name, &type, data.data(),
                                                      static_cast<std::uint32_t>(data.size()), &size);
  platform::CloseKey(key);
  // The form is the type's number, a colon, then exactly `size` bytes, so terminating nulls and
  // odd lengths show up in a comparison.
  return found ? std::to_string(static_cast<int>(type)) + ":" + std::string(data.data(), size) : "absent";
}

// ASSERT_TRUE needs a function returning void, hence EXPECT_TRUE: text that does not parse marks
// the test as failed, yet the test runs on with the choice it got.
SettingChoice Choice(const char* text) {
  SettingChoice choice{};
  EXPECT_TRUE(ParseSettingChoice(text, &choice)) << text;
  return choice;
}

class RegistrySettingsTest : public ::testing::Test {
 protected:
  // The registry lasts as long as the process, so each test has to empty it of the values an
  // earlier one left.
  void SetUp() override {
    controls::ClearRegistry();
    controls::ResetCounters();
  }
  void TearDown() override {
    controls::ResetCounters();
    // The test body's locals are gone by now, so a key still held by a TemporarySettings after its
    // destructor would be counted here.
    EXPECT_EQ(controls::OpenRegistryKeys(), 0u);
  }
};

TEST_F(RegistrySettingsTest, NamesComeFromTheTable) {
  for (const SettingDefinition& setting : kSettingsTable) {
    if (!IsStored(setting)) continue;
    SettingChoice choice{};
    const std::string text = std::string(setting.name) + "=0x1F";
    ASSERT_TRUE(ParseSettingChoice(text, &choice)) << text;
    // Compares addresses: the choice must point at the table's own entry, which is why the loop
    // takes `setting` by reference.
    EXPECT_EQ(choice.setting, &setting);
    EXPECT_EQ(choice.value, 0x1Fu);
  }
  SettingChoice choice{};
  // Among these are a name in the wrong case, a missing or empty value, signs, 2^32 (one more than
  // a DWORD holds), a prefix without digits and trailing characters.
  for (const char* bad : {"Reserved2=1", "gettext=1", "GetText", "GetText=", "GetText=-1", "GetText=+1",
                          "GetText=4294967296", "GetText=0x", "GetText=1x", "GetText=0x1G"}) {
    EXPECT_FALSE(ParseSettingChoice(bad, &choice)) << bad;
  }
  ASSERT_TRUE(ParseSettingChoice("PreviewScale=010", &choice));
  EXPECT_EQ(choice.value, 10u) << "decimal, not octal";
  ASSERT_TRUE(ParseSettingChoice("Background=0XFFFFFFFF", &choice));
  EXPECT_EQ(choice.value, 0xFFFFFFFFu);
}

TEST_F(RegistrySettingsTest, ValuesAreAsFoundAfterTheCommand) {
  StoreDword("GetText", 5);
  // GetText goes from 5 to 31 to 7; if its old value were recorded again at the second choice, 31
  // could come back instead of 5.
  const std::array choices{Choice("GetText=0x1F"), Choice("Transparency=2"), Choice("GetText=7")};
  {
    TemporarySettings temporary;
    ASSERT_TRUE(temporary.Apply(choices));
    EXPECT_EQ(StoredDword("GetText"), "7") << "the last choice of a name is the one in force";
    EXPECT_EQ(StoredDword("Transparency"), "2");
    // The scope ends right after this, so the checks below also show that the destructor does no
    // harm once Restore has run.
    EXPECT_TRUE(temporary.Restore());
  }
  EXPECT_EQ(StoredDword("GetText"), "5") << "the value before the first choice, not the one between";
  EXPECT_EQ(StoredDword("Transparency"), "absent");
}

TEST_F(RegistrySettingsTest, LeavingTheScopeRestores) {
  // A stored 0 is not the same as no value: it has to come back as 0, while Background, never
  // stored, has to be deleted.
  StoreDword("ColorSpace", 0);
  {
    TemporarySettings temporary;
    ASSERT_TRUE(temporary.Apply(std::array{Choice("ColorSpace=1"), Choice("Background=0x112233")}));
  }
  EXPECT_EQ(StoredDword("ColorSpace"), "0");
  EXPECT_EQ(StoredDword("Background"), "absent");
}

TEST_F(RegistrySettingsTest, NoChoicesLeaveTheRegistryAlone) {
  TemporarySettings temporary;
  EXPECT_TRUE(temporary.Apply({}));
  EXPECT_TRUE(temporary.Restore());
  EXPECT_FALSE(controls::KeyExists(kSettingsKeyPath)) << "no key may be created for nothing";
  // Stricter than the line above: the key is not even opened to look.
  EXPECT_EQ(controls::CallCount(controls::Operation::kRegistryOpen), 0u);
}

TEST_F(RegistrySettingsTest, ValuesOfAnotherFormAreRefusedAndKept) {
  controls::StoreValue(kSettingsKeyPath, "UseMmx", ValueType::kString, "text", 5);
  const std::uint16_t shortWord = 1;
  // The type is right but the size is not: two bytes where a DWORD has four.
  controls::StoreValue(kSettingsKeyPath, "CrcCheck", ValueType::kDword, &shortWord, sizeof shortWord);
  const std::string large(4096, 'x');  // larger than a DWORD's buffer
  controls::StoreValue(kSettingsKeyPath, "PreviewFlag", ValueType::kBinary, large.data(),
                       static_cast<std::uint32_t>(large.size()));
  for (const char* text : {"UseMmx=1", "CrcCheck=1", "PreviewFlag=1"}) {
    TemporarySettings temporary;
    // The acceptable choice comes first, so a refusal found only at the second would show if
    // GetText had been left written. The next line looks before the destructor could tidy up.
    EXPECT_FALSE(temporary.Apply(std::array{Choice("GetText=0"), Choice(text)})) << text;
    EXPECT_EQ(StoredDword("GetText"), "absent") << text << ": nothing is written before the refusal";
  }
  // The explicit length keeps the stored null: two characters of prefix, four letters and the
  // terminator make 7.
  EXPECT_EQ(StoredBytes("UseMmx"), std::string("1:text", 7));
  EXPECT_EQ(StoredBytes("CrcCheck"), std::string("4:\x01\x00", 4));
  EXPECT_EQ(StoredBytes("PreviewFlag"), "3:" + large);
}

TEST_F(RegistrySettingsTest, AFailedWritePutsBackWhatWasWritten) {
  StoreDword("GetText", 5);
  // GetText=0 is written, then the write of PreviewFlag fails. `temporary` is still in scope at
  // the checks, so Apply itself must have put the 5 back.
  controls::FailNth(controls::Operation::kRegistryWrite, 2);
  TemporarySettings temporary;
  EXPECT_FALSE(temporary.Apply(std::array{Choice("GetText=0"), Choice("PreviewFlag=3")}));
  EXPECT_EQ(StoredDword("GetText"), "5");
  EXPECT_EQ(StoredDword("PreviewFlag"), "absent");
}

TEST_F(RegistrySettingsTest, AValueChangedMeanwhileStands) {
  TemporarySettings temporary;
  ASSERT_TRUE(temporary.Apply(std::array{Choice("GetText=0"), Choice("UseMmx=1")}));
  // Restore finds 9 where Apply had put 0, and so leaves it; UseMmx still holds the applied 1 and
  // is deleted. A value left standing this way does not make Restore return false.
  StoreDword("GetText", 9);  // as a viewer's settings dialog would, while the command runs
  EXPECT_TRUE(temporary.Restore());
  EXPECT_EQ(StoredDword("GetText"), "9");
  EXPECT_EQ(StoredDword("UseMmx"), "absent");
}

TEST_F(RegistrySettingsTest, StoreKeepsTheValuesAndReplacesOtherForms) {
  // The same string value makes TemporarySettings::Apply refuse; StoreSettings has nothing to put
  // back later and overwrites it with a DWORD.
  controls::StoreValue(kSettingsKeyPath, "UseMmx", ValueType::kString, "text", 5);
  EXPECT_TRUE(StoreSettings(std::array{Choice("UseMmx=3"), Choice("Background=0x00112233")}));
  EXPECT_EQ(StoredDword("UseMmx"), "3");
  EXPECT_EQ(StoredDword("Background"), std::to_string(0x00112233));
}

}  // namespace
}  // namespace tavik::tool
