// The settings dialog bridge: finding the dialog library next to the plug-in's file, and
// ConfigurationDlg driving the dialog and the settings store. The dialog is a native stand-in
// (tests/support/plugin_fake_dialog.h).
#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lcms2.h>
#include <libdeflate.h>
#include <zlib.h>

#include "platform/posix/test_controls.h"
#include "plugin/exports.h"
#include "plugin/module.h"
#include "plugin/settings.h"
#include "tests/support/decode_harness.h"
#include "tests/support/plugin_fake_dialog.h"
#include "tests/support/plugin_fixtures.h"
#include "tavik_version.h"

namespace tavik {
namespace {

namespace controls = platform::testing;
namespace fs = std::filesystem;

// A system library that the safe search places hold (the tests link zlib), and its file.
constexpr char kSystemLibrary[] = "libz.so.1";
// Asks the loader which file the running zlib was mapped from, so the expected path holds wherever
// the system keeps it. A failed lookup leaves the zeroed record's name null, and the result is
// then an empty string.
std::string SystemLibraryFile() {
  Dl_info info{};
  EXPECT_NE(dladdr(reinterpret_cast<void*>(&crc32), &info), 0);
  return info.dli_fname != nullptr ? info.dli_fname : "";
}

// A temporary folder to put libraries in; removed with the object.
class Folder : public test::TempFolder {
 public:
  // Makes a folder below this one whose path has exactly `length` characters.
  std::string SubfolderOfLength(std::size_t length) const {
    std::string folder = path();
    // The loop only lengthens the path, so the requested length must exceed the temporary folder's
    // own path by at least three characters.
    EXPECT_LT(folder.size() + 2, length);
    char letter = 'a';
    while (folder.size() < length) {
      std::size_t need = length - folder.size();  // "/" and a name of need - 1 characters
      // 200 characters keeps each name below the usual 255-byte limit for one path component, so
      // long paths are built from several nested levels.
      std::size_t name = std::min<std::size_t>(200, need - 1);
      // With 202 characters still needed, a 200-character name plus its slash would leave 1, which
      // is room for a slash but no name. Taking 199 leaves 2, enough for a slash and one letter.
      if (need - (name + 1) == 1) --name;  // never leave a single character for the last step
      folder += "/" + std::string(name, letter++);
      // Each level has to exist before the next is made inside it. A folder that is already there
      // is no error, so repeated calls on one base may share their leading levels.
      fs::create_directory(folder);
    }
    return folder;
  }
};

// A real copy is a file of its own, so the loader treats it as a separate library with its own
// handle and its own static data.
void CopyLibrary(const std::string& from, const std::string& folder, const std::string& name) {
  fs::copy_file(from, fs::path(folder) / name, fs::copy_options::overwrite_existing);
}

const std::string kFakeDialog = TAVIK_FAKE_DIALOG_PATH;

// The fake dialog loaded at `file`, held open by the test so that its state persists.
class HeldDialog {
 public:
  // Opening the same file again gives the same loaded library with one more reference. The code
  // under test therefore works on the very state this object points to, and its own release does
  // not unload it.
  explicit HeldDialog(const std::string& file) : library_(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    EXPECT_NE(library_, nullptr) << dlerror();
    if (library_ == nullptr) return;
    auto control = reinterpret_cast<test::FakeDialogControlFunction>(
        dlsym(library_, test::kFakeDialogControlExport));
    EXPECT_NE(control, nullptr);
    if (control != nullptr) state_ = control();
    // Clears the record inside the library, so call counts and answers start from zero whatever
    // ran before in this process.
    if (state_ != nullptr) *state_ = {};
  }
  // The destructor gives back exactly one loader reference; a copy would give the same one back
  // twice.
  HeldDialog(const HeldDialog&) = delete;
  HeldDialog& operator=(const HeldDialog&) = delete;
  ~HeldDialog() {
    if (library_ != nullptr) dlclose(library_);
  }
  void* library() const { return library_; }
  // The record lives in the library's memory, so the reference is good only while this object
  // exists and only if the constructor found the control export.
  test::FakeDialogState& state() { return *state_; }

 private:
  void* library_ = nullptr;
  test::FakeDialogState* state_ = nullptr;
};

class DialogBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    controls::ClearRegistry();
    controls::ResetCounters();
    StartModule(&moduleMarker_);
    PublishSettings(kDefaultSettings);
  }
  // The outstanding check comes last, so it also covers whatever publishing the default settings
  // does.
  void TearDown() override {
    controls::SetModuleFileName(std::string(moduleFileBefore_));
    PublishSettings(kDefaultSettings);
    EXPECT_TRUE(test::NothingOutstanding());
  }
  platform::ModuleHandle module() { return &moduleMarker_; }

  // Only the address matters here: it serves as a module handle that is not null and belongs to
  // this fixture.
  int moduleMarker_ = 0;
  const std::string moduleFileBefore_ = "";
};

// ---- LoadDialogLibrary ----------------------------------------------------------------------------

// Loads `name` as the plug-in would, and says whether it is the library at `expected` (null:
// that nothing loaded). Frees what it loaded.
::testing::AssertionResult LoadsLibraryAt(const char* name, platform::ModuleHandle module,
                                          const std::string* expected) {
  platform::LibraryHandle loaded = LoadDialogLibrary(name, module);
  // RTLD_NOLOAD gives a handle only for a library that is already loaded, so this must run before
  // the loaded one is freed. Asked afterwards, a library nobody else holds would give null and a
  // correct load would look wrong. Equal handles mean the same loaded file.
  void* wanted = expected != nullptr ? dlopen(expected->c_str(), RTLD_NOW | RTLD_NOLOAD) : nullptr;
  if (wanted != nullptr) dlclose(wanted);  // only its identity is needed
  if (loaded != nullptr) platform::FreeLibraryHandle(loaded);
  if (expected == nullptr) {
    if (loaded == nullptr) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name << " loaded where nothing should be";
  }
  if (loaded != nullptr && loaded == wanted) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << name << " not loaded from " << *expected;
}

TEST_F(DialogBridgeTest, FindsTheLibraryNextToTheModuleFileWhateverTheCurrentDirectory) {
  Folder pluginFolder, elsewhere;
  CopyLibrary(kFakeDialog, pluginFolder.path(), kDialogLibraryName);
  const std::string library = pluginFolder.path() + "/" + kDialogLibraryName;
  controls::SetModuleFileName(pluginFolder.path() + "/Tavik.spi");
  // The three starting points are an unrelated folder, the library's own folder and the root. The
  // same file must be found from each, so the result cannot depend on the current directory.
  for (const std::string& current : {elsewhere.path(), pluginFolder.path(), std::string("/")}) {
    test::CurrentDirectory in(current);
    EXPECT_TRUE(LoadsLibraryAt(kDialogLibraryName, module(), &library)) << "from " << current;
  }
}

// The module's path goes through UTF-16: a folder named outside every ANSI code page (one
// character beyond the basic plane) still holds the library that is found.
TEST_F(DialogBridgeTest, FindsTheLibraryInAFolderNamedOutsideTheAnsiCodePages) {
  Folder base;
  // Two characters of one UTF-16 unit each and one that needs a surrogate pair: three characters,
  // four units. A conversion that counts characters as units, or splits the pair, would miss the
  // folder.
  const std::string folder = base.path() + "/\u753B\u50CF\U0001F600";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  CopyLibrary(kFakeDialog, folder, kDialogLibraryName);
  const std::string library = folder + "/" + kDialogLibraryName;
  controls::SetModuleFileName(folder + "/Tavik.spi");
  EXPECT_TRUE(LoadsLibraryAt(kDialogLibraryName, module(), &library));
}

TEST_F(DialogBridgeTest, ALibraryInTheCurrentDirectoryIsNeverLoaded) {
  Folder pluginFolder, downloads;
  CopyLibrary(kFakeDialog, downloads.path(), kDialogLibraryName);
  controls::SetModuleFileName(pluginFolder.path() + "/Tavik.spi");
  test::CurrentDirectory in(downloads.path());
  EXPECT_TRUE(LoadsLibraryAt(kDialogLibraryName, module(), nullptr));
  EXPECT_TRUE(LoadsLibraryAt(kDialogLibraryName, nullptr, nullptr));
}

TEST_F(DialogBridgeTest, FallsBackToTheSafeSearchPlaces) {
  Folder pluginFolder;
  CopyLibrary(kFakeDialog, pluginFolder.path(), kDialogLibraryName);
  const std::string system = SystemLibraryFile();
  struct Case {
    const char* what;
    std::string moduleFile;
    bool withModule;
  };
  const Case cases[] = {
      {"not next to the module", pluginFolder.path() + "/Tavik.spi", true},
      {"no module instance", pluginFolder.path() + "/Tavik.spi", false},
      {"no module file name", "", true},
      {"module file name without a file part", pluginFolder.path() + "/", true},
  };
  // zlib is not in the plug-in folder, so every case has to reach it through the fallback, each
  // for a different reason.
  for (const Case& c : cases) {
    controls::SetModuleFileName(c.moduleFile);
    platform::ModuleHandle instance = c.withModule ? module() : nullptr;
    EXPECT_TRUE(LoadsLibraryAt(kSystemLibrary, instance, &system)) << c.what;
    // The first case is left out because its module file does lead to the dialog library, which
    // would rightly load. Testing for an empty name first also keeps back() from being called on
    // an empty string.
    if (c.moduleFile.empty() || !c.withModule || c.moduleFile.back() == '/') {
      // The dialog next to the file is out of reach, and the fallback does not hold it.
      EXPECT_TRUE(LoadsLibraryAt(kDialogLibraryName, instance, nullptr)) << c.what;
    }
  }
}

// The buffers hold 1003 characters: a module path of up to 1001 characters is used, and the
// library's path must fit with its NUL.
TEST_F(DialogBridgeTest, PathLengthLimits) {
  Folder base;
  constexpr std::size_t kLongestModulePath = 1001;
  const std::string shortName = "k.so";
  struct Case {
    const char* what;
    std::size_t folderLength;
    std::string moduleName;  // appended to folder + "/"
    std::string libraryName;
    bool loads;
  };
  const std::string moduleName = "Tavik.spi";
  // 1001 - 1 - 9 = 991 characters of folder, so folder, slash and "Tavik.spi" make exactly 1001.
  // The short library name gives a path of only 991 + 1 + 4 = 996, which leaves the module path
  // alone to decide the first two cases.
  const std::size_t longest = kLongestModulePath - 1 - moduleName.size();
  const std::string name100(100, 'n');
  // In the last two cases the library path decides. A folder of 901 characters, a slash and the
  // 100-character name make 1002, or 1003 with the NUL; a folder of 902 needs 1004. The module
  // paths, 911 and 912 characters, stay well inside their limit.
  const Case cases[] = {
      {"module path of 1001 characters", longest, moduleName, shortName, true},
      {"module path of 1002 characters", longest + 1, moduleName, shortName, false},
      {"library path with its NUL filling the buffer", 1002 - 1 - name100.size(), moduleName, name100,
       true},
      {"library path one character longer", 1003 - 1 - name100.size(), moduleName, name100, false},
  };
  for (const Case& c : cases) {
    const std::string folder = base.SubfolderOfLength(c.folderLength);
    CopyLibrary(kFakeDialog, folder, c.libraryName);
    const std::string library = folder + "/" + c.libraryName;
    controls::SetModuleFileName(folder + "/" + c.moduleName);
    EXPECT_TRUE(LoadsLibraryAt(c.libraryName.c_str(), module(), c.loads ? &library : nullptr))
        << c.what;
    fs::remove_all(base.path() + "/a");
  }
}

TEST_F(DialogBridgeTest, ARelativeModuleNameCountsWithItsFullPath) {
  Folder base;
  const std::string moduleName = "Tavik.spi";
  for (const bool fits : {true, false}) {
    // The name as given has only 9 characters, so the refusal at a folder length of 992 can come
    // only from measuring the resolved path, 992 + 1 + 9 = 1002. The library path there has 997
    // characters and would still fit.
    const std::string folder = base.SubfolderOfLength(1001 - 1 - moduleName.size() + (fits ? 0 : 1));
    CopyLibrary(kFakeDialog, folder, "k.so");
    const std::string library = folder + "/k.so";
    test::CurrentDirectory in(folder);
    controls::SetModuleFileName(moduleName);
    EXPECT_TRUE(LoadsLibraryAt("k.so", module(), fits ? &library : nullptr)) << fits;
    fs::remove_all(base.path() + "/a");
  }
}

// ---- ConfigurationDlg -----------------------------------------------------------------------------

class ConfigurationDlgTest : public DialogBridgeTest {
 protected:
  void SetUp() override {
    DialogBridgeTest::SetUp();
    CopyLibrary(kFakeDialog, pluginFolder_.path(), kDialogLibraryName);
    controls::SetModuleFileName(pluginFolder_.path() + "/Tavik.spi");
    // Opened by the same path the plug-in derives from its module file name, so both sides share
    // one loaded library. The copy above must be in place first.
    dialog_ = std::make_unique<HeldDialog>(pluginFolder_.path() + "/" + kDialogLibraryName);
  }
  void TearDown() override {
    dialog_.reset();
    DialogBridgeTest::TearDown();
  }
  test::FakeDialogState& dialog() { return dialog_->state(); }

  // Looks at the raw stored words, five of the settings, and not at what a later load would make
  // of them.
  static void ExpectStored(const PluginSettings& settings) {
    const std::pair<const char*, std::uint32_t> stored[] = {
        {"CrcCheck", settings.CrcCheck}, {"PreviewScale", settings.PreviewScale},
        {"UseMmx", settings.UseMmx},     {"PreviewFlag", settings.PreviewFlag},
        {"GetText", settings.GetText}};
    for (const auto& [name, value] : stored) {
      // A filler that matches none of the expected values, so a read that reports success without
      // writing anything still fails the comparison.
      std::uint32_t read = 0xDEADBEEF;
      EXPECT_TRUE(controls::LoadDword(kSettingsKeyPath, name, &read)) << name;
      EXPECT_EQ(read, value) << name;
    }
  }

  Folder pluginFolder_, elsewhere_;
  // Declared after elsewhere_, whose path it needs, and so destroyed before that folder is
  // removed. Running from an unrelated folder means the dialog can be found only through the
  // module file name.
  test::CurrentDirectory in_{elsewhere_.path()};
  std::unique_ptr<HeldDialog> dialog_;
};

const PluginSettings kCurrent{300, 2, 7, 0x0B, 1, 3, 8, 9};
// Differs from kCurrent in each of the eight words, so a word left uncopied, or copied when it
// should not be, shows up in the comparison.
const PluginSettings kReply{1024, 0, 70, 0x20, 3, 6, 80, 90};
int gParentWindow = 0;

TEST_F(ConfigurationDlgTest, FunctionsOtherThanTheDialogAndTheAboutBoxDoNothing) {
  PublishSettings(kCurrent);
  // 0x100 and 0x101 have the low bytes of the two valid functions, 0 and 1, so they catch a
  // comparison that looks at fewer than all 32 bits.
  for (const std::int32_t function : {2, -1, 0x101, 0x100, INT32_MIN}) {
    EXPECT_EQ(ConfigurationDlg(&gParentWindow, function), SPI_NOT_IMPLEMENTED) << function;
  }
  EXPECT_EQ(dialog().calls, 0);
  EXPECT_EQ(dialog().aboutCalls, 0);
  EXPECT_FALSE(controls::KeyExists(kSettingsKeyPath));
  EXPECT_EQ(WordsOf(TakeSettings()), WordsOf(kCurrent));
}

// Function 0: the dialog library's about box, with the plug-in's name and version and the
// libraries inside; the settings are neither read nor written.
TEST_F(ConfigurationDlgTest, FunctionZeroShowsTheAboutBox) {
  PublishSettings(kCurrent);
  dialog().aboutAnswer = 1;
  EXPECT_EQ(ConfigurationDlg(&gParentWindow, 0), SPI_OK);
  EXPECT_EQ(dialog().aboutCalls, 1);
  EXPECT_EQ(dialog().aboutParent, &gParentWindow);
  // Little CMS packs its version into one number: 2160 gives 2160 / 1000 = 2 and 2160 / 10 % 100 =
  // 16, shown as "2.16". The zlib version is asked of the library at run time, while the other two
  // come from their headers.
  const std::string expected = "Tavik " TAVIK_VERSION_TEXT " PNG import plug-in\nzlib " + std::string(zlibVersion()) +
                               "\nlibdeflate " LIBDEFLATE_VERSION_STRING "\nLittle CMS " +
                               std::to_string(LCMS_VERSION / 1000) + "." + std::to_string(LCMS_VERSION / 10 % 100);
  EXPECT_EQ(std::string(dialog().aboutFacts), expected);
  EXPECT_EQ(dialog().calls, 0);
  EXPECT_FALSE(controls::KeyExists(kSettingsKeyPath));
  EXPECT_EQ(WordsOf(TakeSettings()), WordsOf(kCurrent));

  dialog().aboutAnswer = 0;  // the library could not show it
  EXPECT_EQ(ConfigurationDlg(&gParentWindow, 0), SPI_NOT_IMPLEMENTED);
}

TEST_F(ConfigurationDlgTest, TheDialogEditsACopyOfTheEightWords) {
  PublishSettings(kCurrent);
  dialog().reply = kReply;
  dialog().answer = 1;
  EXPECT_EQ(ConfigurationDlg(&gParentWindow, 1), SPI_OK);
  EXPECT_EQ(dialog().calls, 1);
  EXPECT_EQ(dialog().parent, &gParentWindow);
  // Fifteen words of 4 bytes make the 60.
  EXPECT_EQ(dialog().recordSize, 60) << "the whole record: the classic eight words and the seven after them";
  EXPECT_NE(dialog().recordAddress, nullptr);  // a copy: the module-wide record is the store's own
  EXPECT_EQ(WordsOf(dialog().seen), WordsOf(kCurrent));
}

TEST_F(ConfigurationDlgTest, AnAcceptedDialogReplacesAndStoresTheSettings) {
  // Any answer but zero counts as acceptance, negative ones included. The registry is cleared each
  // round so that the stored values checked are those of that round.
  for (const std::int32_t answer : {1, -1, 2}) {
    controls::ClearRegistry();
    PublishSettings(kCurrent);
    dialog().reply = kReply;
    dialog().answer = answer;
    EXPECT_EQ(ConfigurationDlg(&gParentWindow, 1), SPI_OK) << answer;
    EXPECT_EQ(WordsOf(TakeSettings()), WordsOf(kReply)) << answer;
    ExpectStored(kReply);  // GetText 0x20 as given
  }
  // Storing keeps the word as the dialog gave it, 0x20; the mask is applied only on the way back
  // in, which turns it into 0.
  PluginSettings reloaded;
  ResetSettings(reloaded);
  EXPECT_EQ(reloaded.GetText, 0u) << "0x20 lies outside the mask of GetText";
}

TEST_F(ConfigurationDlgTest, ACancelledDialogChangesNothingButStillStores) {
  PublishSettings(kCurrent);
  dialog().reply = kReply;  // scribbled over the copy
  // Zero means cancelled: the edited copy is dropped, yet the call still returns SPI_OK and writes
  // the unchanged settings to the store.
  dialog().answer = 0;
  EXPECT_EQ(ConfigurationDlg(&gParentWindow, 1), SPI_OK);
  EXPECT_EQ(dialog().calls, 1);
  EXPECT_EQ(WordsOf(TakeSettings()), WordsOf(kCurrent));
  ExpectStored(kCurrent);
}

TEST_F(ConfigurationDlgTest, AnAcceptedDialogIsTakenEvenWhenTheKeyCannotBeWritten) {
  PublishSettings(kCurrent);
  dialog().reply = kReply;
  dialog().answer = 1;
  // Makes the first attempt to open the key fail. The result stays SPI_OK and the new settings
  // hold in memory, so a caller is not told that nothing was saved.
  controls::FailNth(controls::Operation::kRegistryOpen, 1);
  EXPECT_EQ(ConfigurationDlg(&gParentWindow, 1), SPI_OK);
  EXPECT_EQ(WordsOf(TakeSettings()), WordsOf(kReply));
  EXPECT_FALSE(controls::KeyExists(kSettingsKeyPath));
}

TEST_F(ConfigurationDlgTest, WithoutTheDialogTheCurrentSettingsAreStored) {
  Folder emptyFolder, libraryWithoutExport;
  // zlib under the dialog's file name loads without trouble but lacks the expected export, which
  // tests the path where a library is loaded and must then be released unused.
  CopyLibrary(SystemLibraryFile(), libraryWithoutExport.path(), kDialogLibraryName);
  struct Case {
    const char* what;
    std::string moduleFile;
    bool withModule;
  };
  const Case cases[] = {
      {"no library next to the module", emptyFolder.path() + "/Tavik.spi", true},
      {"a library without the export", libraryWithoutExport.path() + "/Tavik.spi", true},
      {"no module instance", pluginFolder_.path() + "/Tavik.spi", false},
      {"no module file name", "", true},
  };
  for (const Case& c : cases) {
    controls::ClearRegistry();
    controls::SetModuleFileName(c.moduleFile);
    gModuleInstance = c.withModule ? module() : nullptr;
    PublishSettings(kCurrent);
    // The about box has to be tried first: it must leave no key behind, and the settings request
    // after it creates one even though it also reports SPI_NOT_IMPLEMENTED.
    EXPECT_EQ(ConfigurationDlg(&gParentWindow, 0), SPI_NOT_IMPLEMENTED) << c.what << ": the about box";
    EXPECT_FALSE(controls::KeyExists(kSettingsKeyPath)) << c.what;
    EXPECT_EQ(ConfigurationDlg(&gParentWindow, 1), SPI_NOT_IMPLEMENTED) << c.what;
    EXPECT_EQ(WordsOf(TakeSettings()), WordsOf(kCurrent)) << c.what;
    ExpectStored(kCurrent);
    // Nothing may stay loaded, above all in the case whose library loaded but had no export. The
    // fixture's own hold on the dialog is still open here and is not counted.
    EXPECT_EQ(controls::LoadedLibraries(), 0u) << c.what;
  }
  EXPECT_EQ(dialog().calls, 0);
  EXPECT_EQ(dialog().aboutCalls, 0);
  // The loop's last case already sets this; restoring it here keeps later steps independent of the
  // order of the cases.
  gModuleInstance = module();
}

TEST_F(ConfigurationDlgTest, ADialogLibraryInTheCurrentDirectoryIsNotRun) {
  Folder emptyFolder;
  controls::SetModuleFileName(emptyFolder.path() + "/Tavik.spi");
  // Replaces the fixture's unrelated current directory with the one place where the dialog could
  // wrongly be picked up; the module file name points to an empty folder.
  test::CurrentDirectory in(pluginFolder_.path());  // where the dialog library lies
  EXPECT_EQ(ConfigurationDlg(&gParentWindow, 1), SPI_NOT_IMPLEMENTED);
  EXPECT_EQ(dialog().calls, 0);
}

}  // namespace
}  // namespace tavik
