// The settings record, its registry store and module start-up.
#include "plugin/settings.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/test_controls.h"
#include "plugin/module.h"
#include "tests/support/plugin_fixtures.h"

namespace tavik {
namespace {

namespace controls = platform::testing;
using platform::ValueType;

// The words in record order: PreviewScale, CrcCheck, Reserved2, GetText, UseMmx, PreviewFlag,
// Reserved6, Reserved7, Transparency, Background, ColorSpace, InflatePath, Threads.
using Words = SettingsWords;
PluginSettings SettingsOf(const Words& words) { return SettingsOfWords(words); }

// Positions in this array are used as plain numbers elsewhere, in MaskCase::word and
// kStoredWordOf, so a change to the order of the record must be carried through to both.
constexpr Words kDefaults{256, 1, 0, 2, 0, 0, 1, 0, 0, 0x00FFFFFF, 0, 0, 0};
// A record whose every word differs from the defaults and from every mask's result.
constexpr Words kUnusual{0x1111, 0xF5, 0x2222, 0x7E, 0xF6, 0xF9, 0x3333, 0x4444, 0xF6, 0x7F123456, 0xF2, 0xF5, 0x3F3};

void StoreDword(const char* name, std::uint32_t value) {
  controls::StoreValue(kSettingsKeyPath, name, ValueType::kDword, &value, sizeof value);
}

std::uint32_t StoredDword(const char* name) {
  // If the value is missing, the expectation fails but the test goes on, and this marker makes the
  // comparison in the caller fail too.
  std::uint32_t value = 0xDEADBEEF;
  EXPECT_TRUE(controls::LoadDword(kSettingsKeyPath, name, &value)) << name << " not stored";
  return value;
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    controls::ClearRegistry();
    controls::ResetCounters();
  }
  void TearDown() override {
    controls::ResetCounters();
    EXPECT_TRUE(test::NothingOutstanding());
  }
};

// ---- Loading -------------------------------------------------------------------------------------------

TEST_F(SettingsTest, DefaultsWithNoKey) {
  // Starting from unusual words shows that the reset overwrites the whole record, including the
  // reserved words that have no stored value.
  PluginSettings settings = SettingsOf(kUnusual);
  ResetSettings(settings);
  EXPECT_EQ(WordsOf(settings), kDefaults);
  EXPECT_EQ(WordsOf(kDefaultSettings), kDefaults);
}

TEST_F(SettingsTest, LoadWithNoKeyLeavesEveryWord) {
  PluginSettings settings = SettingsOf(kUnusual);
  LoadSettings(settings);
  // Without a key not even the masks are applied: CrcCheck stays 0xF5 instead of becoming 0xF5 & 3
  // = 1.
  EXPECT_EQ(WordsOf(settings), kUnusual);
  EXPECT_FALSE(controls::KeyExists(kSettingsKeyPath)) << "a load must not create the key";
}

struct MaskCase {
  const char* valueName;
  std::uint32_t stored;
  // The index of the affected word in the record, in the order of Words.
  int word;
  std::uint32_t loaded;
};
// Each expected value is the stored one with the bits outside the mask dropped, not clamped or
// replaced by a default: CrcCheck 7 & 3 = 3, Threads 0x204 & 0x1FF = 4, Background 0xFF00FF00 &
// 0xFFFFFF = 0xFF00. PreviewScale has no mask, so 0 and 0xFFFFFFFF both come through unchanged.
const MaskCase kMaskCases[] = {
    {"CrcCheck", 7, 1, 3},          {"CrcCheck", 2, 1, 2},
    {"GetText", 0x3F, 3, 0x1F},     {"GetText", 0x20, 3, 0},
    {"PreviewFlag", 9, 5, 1},       {"PreviewFlag", 7, 5, 7},
    {"PreviewScale", 0, 0, 0},      {"PreviewScale", 0xFFFFFFFF, 0, 0xFFFFFFFF},
    {"UseMmx", 0xFFFFFFFF, 4, 3},   {"UseMmx", 2, 4, 2},
    {"Transparency", 6, 8, 2},      {"Transparency", 0xFFFFFFFF, 8, 3},
    {"Background", 0xFF00FF00, 9, 0x0000FF00}, {"Background", 0x123456, 9, 0x123456},
    {"ColorSpace", 3, 10, 1},       {"ColorSpace", 0x10, 10, 0},
    {"InflatePath", 6, 11, 2},      {"InflatePath", 1, 11, 1},
    {"Threads", 0x204, 12, 4},      {"Threads", 0x1FF, 12, 0x1FF},
};

TEST_F(SettingsTest, StoredValuesLoadWithTheirMasks) {
  for (const MaskCase& c : kMaskCases) {
    controls::ClearRegistry();
    StoreDword(c.valueName, c.stored);
    PluginSettings settings;
    ResetSettings(settings);
    // Comparing the whole record also catches a value that lands in a second word by mistake.
    Words expected = kDefaults;
    expected[c.word] = c.loaded;
    EXPECT_EQ(WordsOf(settings), expected) << c.valueName << " = " << c.stored;
  }
}

TEST_F(SettingsTest, EveryStoredValueLoadsIntoItsWord) {
  StoreDword("PreviewScale", 640);
  StoreDword("CrcCheck", 2);
  StoreDword("GetText", 0x1B);
  StoreDword("UseMmx", 1);
  StoreDword("PreviewFlag", 4);
  StoreDword("Transparency", 1);
  StoreDword("Background", 0x00336699);
  StoreDword("ColorSpace", 1);
  StoreDword("InflatePath", 2);
  StoreDword("Threads", 3);
  StoreDword("Reserved2", 99);  // not a stored word: never read
  // The values stored above all lie within their masks and load unchanged. The reserved words keep
  // 0x2222, 0x3333 and 0x4444 from this starting record.
  PluginSettings settings = SettingsOf(kUnusual);
  LoadSettings(settings);
  EXPECT_EQ(WordsOf(settings), (Words{640, 2, 0x2222, 0x1B, 1, 4, 0x3333, 0x4444, 1, 0x00336699, 1, 2, 3}));
}

TEST_F(SettingsTest, ValuesOfAnotherTypeOrSizeAreIgnored) {
  struct Form {
    const char* what;
    ValueType type;
    std::vector<std::uint8_t> bytes;
  };
  // Only a DWORD of exactly four bytes counts. The four-byte string, binary and untyped forms have
  // the right size but the wrong type, while the DWORDs of 0, 2 and 8 bytes have the right type
  // but the wrong size. A PreviewScale accepted by mistake would read 5 instead of 256.
  const Form forms[] = {
      {"string", ValueType::kString, {'5', 0}},
      {"4-byte string", ValueType::kString, {'1', '2', '3', 0}},
      {"binary of 2 bytes", ValueType::kBinary, {5, 0}},
      {"binary of 4 bytes", ValueType::kBinary, {5, 0, 0, 0}},
      {"binary of 8 bytes", ValueType::kBinary, {5, 0, 0, 0, 0, 0, 0, 0}},
      {"DWORD of 2 bytes", ValueType::kDword, {5, 0}},
      {"DWORD of 8 bytes", ValueType::kDword, {5, 0, 0, 0, 0, 0, 0, 0}},
      {"DWORD of no bytes", ValueType::kDword, {}},
      {"untyped", ValueType::kNone, {5, 0, 0, 0}},
  };
  for (const Form& form : forms) {
    for (const char* name : {"CrcCheck", "PreviewScale", "UseMmx", "PreviewFlag", "GetText", "Transparency",
                             "Background", "ColorSpace", "InflatePath", "Threads"}) {
      // Clearing here leaves one malformed value in the registry at a time, so a failure points to
      // a single name and form.
      controls::ClearRegistry();
      controls::StoreValue(kSettingsKeyPath, name, form.type, form.bytes.data(),
                           static_cast<std::uint32_t>(form.bytes.size()));
      PluginSettings settings;
      ResetSettings(settings);
      EXPECT_EQ(WordsOf(settings), kDefaults) << name << " stored as " << form.what;
    }
  }
}

TEST_F(SettingsTest, AMissingValueKeepsTheCurrentWordUnderItsMask) {
  // The key exists but holds none of the values: each word is read back as its own fallback,
  // and the mask applies to it as to a stored value.
  StoreDword("Unrelated", 1);
  PluginSettings settings = SettingsOf(kUnusual);
  LoadSettings(settings);
  // The masked words come to CrcCheck 1, GetText 0x1E, UseMmx 2, PreviewFlag 1, Transparency 2,
  // Background 0x123456, ColorSpace 0, InflatePath 1 and Threads 0x1F3. PreviewScale and the
  // reserved words pass through whole.
  EXPECT_EQ(WordsOf(settings), (Words{0x1111, 0xF5 & 3, 0x2222, 0x7E & 0x1F, 0xF6 & 3, 0xF9 & 7, 0x3333, 0x4444,
                                      0xF6 & 3, 0x7F123456 & 0xFFFFFF, 0xF2 & 1, 0xF5 & 3, 0x3F3 & 0x1FF}));
}

TEST_F(SettingsTest, AKeyThatDoesNotOpenLeavesEveryWord) {
  StoreDword("CrcCheck", 0);
  // The key exists this time, but a failed open has to act like a missing key: no value is read
  // and no mask is applied.
  controls::FailNth(controls::Operation::kRegistryOpen, 1);
  PluginSettings settings = SettingsOf(kUnusual);
  LoadSettings(settings);
  EXPECT_EQ(WordsOf(settings), kUnusual);
}

// ---- Saving ------------------------------------------------------------------------------------------

// The values the dialog's store writes, in the order it writes them; InflatePath, a diagnostic,
// is read and never written.
const char* const kStoredNames[] = {"CrcCheck", "PreviewScale", "UseMmx", "PreviewFlag",
                                    "GetText", "Transparency", "Background", "ColorSpace"};
// Entry i is the word saved under kStoredNames[i]: "CrcCheck" comes first and is word 1,
// "ColorSpace" comes last and is word 10. The two arrays and kStoredCount have to change together.
constexpr int kStoredWordOf[] = {1, 0, 4, 5, 3, 8, 9, 10};  // in the order of kStoredNames
constexpr int kStoredCount = 8;

// Besides the eight values, this checks that two names are absent, so a test that calls it must
// not have stored InflatePath or Threads itself.
void ExpectStored(const Words& words) {
  for (int i = 0; i < kStoredCount; ++i) {
    EXPECT_EQ(StoredDword(kStoredNames[i]), words[kStoredWordOf[i]]) << kStoredNames[i];
  }
  std::uint32_t ignored = 0;
  EXPECT_FALSE(controls::LoadDword(kSettingsKeyPath, "InflatePath", &ignored)) << "a diagnostic is never written";
  EXPECT_FALSE(controls::LoadDword(kSettingsKeyPath, "Threads", &ignored)) << "the dialog does not show it";
}

TEST_F(SettingsTest, SaveWithoutSourceWritesTheRecordUnmaskedAndCreatesTheKey) {
  ASSERT_FALSE(controls::KeyExists(kSettingsKeyPath));
  PluginSettings settings = SettingsOf(kUnusual);
  // A null source means that the record itself is written and left as it is. The words go out raw,
  // so GetText is stored as 0x7E and not as 0x1E.
  SaveSettings(settings, nullptr);
  EXPECT_TRUE(controls::KeyExists(kSettingsKeyPath));
  ExpectStored(kUnusual);
  EXPECT_EQ(WordsOf(settings), kUnusual);
  std::uint32_t ignored = 0;
  EXPECT_FALSE(controls::LoadDword(kSettingsKeyPath, "Reserved2", &ignored));
}

TEST_F(SettingsTest, SaveWithASourceWritesItAndTakesEveryWord) {
  StoreDword("GetText", 5);  // an existing key is written over
  PluginSettings settings = kDefaultSettings;
  const PluginSettings source = SettingsOf(kUnusual);
  SaveSettings(settings, &source);
  ExpectStored(kUnusual);
  // The record takes the words that are not stored as well, such as Threads and the reserved ones.
  EXPECT_EQ(WordsOf(settings), kUnusual);
}

TEST_F(SettingsTest, SaveWithTheRecordAsItsOwnSource) {
  PluginSettings settings = SettingsOf(kUnusual);
  // Source and target are the same object here, so saving must not alter the target before it has
  // finished reading the source.
  SaveSettings(settings, &settings);
  ExpectStored(kUnusual);
  EXPECT_EQ(WordsOf(settings), kUnusual);
}

TEST_F(SettingsTest, ValuesAreWrittenInOrderAndAFailedWriteSkipsOnlyItself) {
  for (int failing = 0; failing < kStoredCount; ++failing) {
    controls::ClearRegistry();
    controls::ResetCounters();
    // Failures are counted from 1 and the loop from 0. With failing = 2 the third write fails, so
    // only UseMmx may be missing; going through all eight positions this way also proves the order
    // of the writes.
    controls::FailNth(controls::Operation::kRegistryWrite, failing + 1);
    PluginSettings settings = kDefaultSettings;
    const PluginSettings source = SettingsOf(kUnusual);
    SaveSettings(settings, &source);
    for (int i = 0; i < kStoredCount; ++i) {
      std::uint32_t value = 0;
      const bool stored = controls::LoadDword(kSettingsKeyPath, kStoredNames[i], &value);
      EXPECT_EQ(stored, i != failing) << "write " << failing + 1 << " failed; " << kStoredNames[i];
      if (stored) {
        EXPECT_EQ(value, kUnusual[kStoredWordOf[i]]) << kStoredNames[i];
      }
    }
    // The record takes the source whether or not each value reached the registry.
    EXPECT_EQ(WordsOf(settings), kUnusual);
  }
}

TEST_F(SettingsTest, AKeyThatCannotBeWrittenStillTakesTheSource) {
  // The open fails before anything is written, so no key appears, yet the record in memory still
  // takes the new settings.
  controls::FailNth(controls::Operation::kRegistryOpen, 1);
  PluginSettings settings = kDefaultSettings;
  const PluginSettings source = SettingsOf(kUnusual);
  SaveSettings(settings, &source);
  EXPECT_FALSE(controls::KeyExists(kSettingsKeyPath));
  EXPECT_EQ(WordsOf(settings), kUnusual);
}

TEST_F(SettingsTest, AValueOutsideItsMaskIsStoredAsGivenAndMaskedOnTheNextLoad) {
  PluginSettings settings = kDefaultSettings;
  PluginSettings accepted = kDefaultSettings;
  accepted.GetText = 0x20;
  SaveSettings(settings, &accepted);
  EXPECT_EQ(settings.GetText, 0x20u);
  EXPECT_EQ(StoredDword("GetText"), 0x20u);
  PluginSettings reloaded;
  // Loading masks the stored 0x20 with 0x1F and gives 0, so an accepted value outside the mask
  // lasts only until the next load.
  ResetSettings(reloaded);
  EXPECT_EQ(reloaded.GetText, 0u);
}

// ---- RegistryKey ----------------------------------------------------------------------------------

TEST_F(SettingsTest, AClosedKeyIgnoresReadsAndWrites) {
  StoreDword("CrcCheck", 3);
  RegistryKey key;
  // With no open key the caller's fallback comes back, here 77, rather than the stored 3.
  EXPECT_EQ(key.ReadDword("CrcCheck", 77), 77u);
  EXPECT_FALSE(key.WriteDword("CrcCheck", 1));
  EXPECT_TRUE(key.OpenForRead(kSettingsKeyPath));
  EXPECT_EQ(key.ReadDword("CrcCheck", 77), 3u);
  key.Close();
  // Closing a key that is already closed is allowed and has no effect.
  key.Close();
  EXPECT_EQ(key.ReadDword("CrcCheck", 77), 77u);
  EXPECT_FALSE(key.OpenForRead("Software\\Quenmora\\Missing"));
  // A failed open leaves the key closed. The fallback is 78 this time so that it cannot be
  // confused with a result of the earlier reads.
  EXPECT_EQ(key.ReadDword("CrcCheck", 78), 78u);
}

TEST_F(SettingsTest, AKeyOpenedForReadingRefusesWrites) {
  StoreDword("CrcCheck", 3);
  RegistryKey key;
  ASSERT_TRUE(key.OpenForRead(kSettingsKeyPath));
  EXPECT_FALSE(key.WriteDword("CrcCheck", 0));
  // The refusal has to be real and not just reported, so the stored value is read back past the
  // key object.
  EXPECT_EQ(StoredDword("CrcCheck"), 3u);
}

TEST_F(SettingsTest, ReopeningAKeyClosesTheFirstHandle) {
  RegistryKey key;
  ASSERT_TRUE(key.OpenForWrite(kSettingsKeyPath));
  // The second open must release the write handle before taking a new one; otherwise the count
  // below would be 2 and the first handle would be lost.
  ASSERT_TRUE(key.OpenForRead(kSettingsKeyPath));
  EXPECT_EQ(controls::OpenRegistryKeys(), 1u);
}

// ---- Module start-up ----------------------------------------------------------------------------------

TEST_F(SettingsTest, StartModuleLoadsTheSettingsOnceAndKeepsTheLatestInstance) {
  StoreDword("PreviewScale", 512);
  StoreDword("CrcCheck", 0);
  int first = 0, second = 0;
  // This call has to be the one that performs the load, so the test relies on the module not
  // having been started earlier in the same process.
  StartModule(&first);
  EXPECT_EQ(gModuleInstance, &first);
  EXPECT_EQ(WordsOf(TakeSettings()), (Words{512, 0, 0, 2, 0, 0, 1, 0, 0, 0x00FFFFFF, 0, 0, 0}));

  // The registry and the published record are both changed before the second start. A reload would
  // show in two words, with PreviewScale 128 instead of 512 and Reserved7 0 instead of 9.
  StoreDword("PreviewScale", 128);
  PluginSettings changed = TakeSettings();
  changed.Reserved7 = 9;
  PublishSettings(changed);
  StartModule(&second);
  EXPECT_EQ(gModuleInstance, &second);
  EXPECT_EQ(WordsOf(TakeSettings()), (Words{512, 0, 0, 2, 0, 0, 1, 9, 0, 0x00FFFFFF, 0, 0, 0}))
      << "settings were reset again";
  PublishSettings(kDefaultSettings);
}

// The DLL's entry routine starts the module through the routine the module registered.
TEST_F(SettingsTest, TheModuleRegistersStartModuleAsItsAttachRoutine) {
  int first = 0, second = 0;
  // After this call the module has been started, either now or earlier, so the second attach below
  // is a later one in any order of tests.
  ASSERT_TRUE(controls::RunAttachRoutine(&first));  // the module has started, whatever ran before
  EXPECT_EQ(gModuleInstance, &first);
  StoreDword("GetText", 31);
  // The published GetText is now 2 while the registry holds 31, so the final check can tell a kept
  // record from a reloaded one.
  PublishSettings(kDefaultSettings);
  ASSERT_TRUE(controls::RunAttachRoutine(&second));
  EXPECT_EQ(gModuleInstance, &second);
  EXPECT_EQ(TakeSettings().GetText, 2u) << "a later attach keeps the settings, as StartModule does";
  // The global still points at a local variable of this test, so it is cleared before that
  // variable goes away.
  gModuleInstance = nullptr;
}

}  // namespace
}  // namespace tavik
