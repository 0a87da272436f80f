// The W exports: the same requests as the ANSI ones, with the file named in UTF-16. Natively the
// backend opens the UTF-8 form of the name, so a file named with Japanese and emoji characters,
// in a folder named with them too, opens through both forms and must give the same answers.
#include "plugin/exports.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/test_controls.h"
#include "plugin/module.h"
#include "plugin/settings.h"
#include "tests/support/decode_harness.h"
#include "tests/support/plugin_fixtures.h"
#include "tests/support/png_builder.h"

namespace tavik {
namespace {

namespace controls = platform::testing;

constexpr std::uint32_t kFile = 0, kMemory = 1;
constexpr HostLength kOffset = 45;  // the picture lies behind this many bytes of the file

// 表 (U+8868) is 0x95 0x5C in Shift_JIS: its second byte is the backslash.
constexpr char kFolderUtf8[] = "\xE5\x86\x99\xE7\x9C\x9F\xF0\x9F\x93\xB7\xE8\xA1\xA8";  // 写真📷表
constexpr char16_t kFolderUtf16[] = u"\u5199\u771F\U0001F4F7\u8868";
constexpr char kFileUtf8[] = "\xE5\xA4\x95\xE7\x84\xBC\xE3\x81\x91\xF0\x9F\x8C\x85.png";  // 夕焼け🌅.png
constexpr char16_t kFileUtf16[] = u"\u5915\u713C\u3051\U0001F305.png";

std::u16string Widen(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

class WideNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    controls::ClearRegistry();
    StartModule(&moduleMarker_);
    PluginSettings settings = kDefaultSettings;
    settings.GetText = 1;  // every chunk the scan knows, so that the text blocks are compared too
    PublishSettings(settings);
    controls::ResetCounters();

    const std::string text("Title\0Sunset", 12);
    png_ = test::PngBuilder(test::MakeRawImage(37, 23, 8, test::kRgba, 3), true)
               .InsertBeforeImageData("tEXt", {text.begin(), text.end()})
               .Build();
    std::vector<std::uint8_t> file(kOffset, 0x5C);
    file.insert(file.end(), png_.begin(), png_.end());
    const std::filesystem::path folder = std::filesystem::path(folder_.path()) / kFolderUtf8;
    std::filesystem::create_directory(folder);
    ansiName_ = folder_.Write(std::string(kFolderUtf8) + "/" + kFileUtf8, file);
    // The temporary folder's own path is ASCII.
    wideName_ = Widen(folder_.path()) + u"/" + kFolderUtf16 + u"/" + kFileUtf16;
  }
  void TearDown() override {
    controls::ResetCounters();
    PublishSettings(kDefaultSettings);
    EXPECT_TRUE(test::NothingOutstanding());
  }

  const char* Memory() const { return reinterpret_cast<const char*>(png_.data()); }
  const HostWideChar* MemoryAsWide() const { return reinterpret_cast<const HostWideChar*>(png_.data()); }
  HostLength Size() const { return static_cast<HostLength>(png_.size()); }

  int moduleMarker_ = 0;
  test::TempFolder folder_;
  std::vector<std::uint8_t> png_;
  std::string ansiName_;
  std::u16string wideName_;
};

// What a host keeps of GetPictureInfo: the code, the record without its handle, the text.
struct Described {
  std::int32_t result;
  std::vector<std::uint8_t> record, text;
  bool operator==(const Described&) const = default;
};
template <class Char>
Described Describe(decltype(&::GetPictureInfo) ansi, decltype(&::GetPictureInfoW) wide, const Char* source,
                   HostLength length, std::uint32_t flags) {
  PictureInfo info;
  std::memset(&info, 0xAB, sizeof info);
  Described described;
  if constexpr (sizeof(Char) == 1) {
    described.result = ansi(source, length, flags, &info);
  } else {
    described.result = wide(source, length, flags, &info);
  }
  described.text = test::TakeBlock(info.textHandle);
  info.textHandle = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&info);
  described.record.assign(bytes, bytes + sizeof info);
  return described;
}

// What a host keeps of GetPicture or GetPreview: the code and both blocks.
struct Decoded {
  std::int32_t result;
  std::vector<std::uint8_t> info, bits;
  bool operator==(const Decoded&) const = default;
};
template <class Entry, class Char>
Decoded Decode(Entry entry, const Char* source, HostLength length, std::uint32_t flags) {
  platform::BlockHandle info = 0xBEEF, bits = 0xBEEF;
  Decoded decoded;
  decoded.result = entry(source, length, flags, &info, &bits, nullptr, 0);
  if (decoded.result != SPI_OK) {
    EXPECT_EQ(info, 0u);
    EXPECT_EQ(bits, 0u);
    return decoded;
  }
  decoded.info = test::TakeBlock(info);
  decoded.bits = test::TakeBlock(bits);
  return decoded;
}

TEST_F(WideNamesTest, FileNamedOutsideAsciiDescribesAsThroughTheAnsiForm) {
  const Described ansi = Describe(GetPictureInfo, GetPictureInfoW, ansiName_.c_str(), kOffset, kFile);
  ASSERT_EQ(ansi.result, SPI_OK);
  EXPECT_FALSE(ansi.text.empty()) << "a text block";
  const Described wide = Describe(GetPictureInfo, GetPictureInfoW, wideName_.c_str(), kOffset, kFile);
  EXPECT_EQ(wide, ansi);
}

TEST_F(WideNamesTest, FileNamedOutsideAsciiDecodesAsThroughTheAnsiForm) {
  for (const bool preview : {false, true}) {
    const auto ansiEntry = preview ? GetPreview : GetPicture;
    const auto wideEntry = preview ? GetPreviewW : GetPictureW;
    const Decoded ansi = Decode(ansiEntry, ansiName_.c_str(), kOffset, kFile);
    ASSERT_EQ(ansi.result, SPI_OK) << (preview ? "GetPreview" : "GetPicture");
    EXPECT_EQ(Decode(wideEntry, wideName_.c_str(), kOffset, kFile), ansi) << (preview ? "GetPreviewW" : "GetPictureW");
    EXPECT_EQ(Decode(wideEntry, MemoryAsWide(), Size(), kMemory), Decode(ansiEntry, Memory(), Size(), kMemory))
        << "memory input through the W form";
  }
}

TEST_F(WideNamesTest, IsSupportedWLooksOnlyAtTheData) {
  const auto data = reinterpret_cast<std::uintptr_t>(png_.data());
  const std::int32_t answer = IsSupported(ansiName_.c_str(), data);
  EXPECT_NE(answer, 0);
  EXPECT_EQ(IsSupportedW(wideName_.c_str(), data), answer);
  EXPECT_EQ(IsSupportedW(nullptr, data), answer);
  const std::vector<std::uint8_t> notPng(64, 0);
  EXPECT_EQ(IsSupportedW(wideName_.c_str(), reinterpret_cast<std::uintptr_t>(notPng.data())), 0);
}

TEST_F(WideNamesTest, GetPluginInfoWGivesTheTextsInUtf16) {
  for (std::int32_t index = -1; index <= 4; ++index) {
    char text[128];
    HostWideChar wide[128];
    const std::int32_t length = GetPluginInfo(index, text, 128);
    EXPECT_EQ(GetPluginInfoW(index, wide, 128), length) << index;
    EXPECT_EQ(std::u16string(wide), Widen(text)) << index;
  }
}

// A name that is not well-formed UTF-16, or names no file, fails as a file that cannot be read
// and leaves nothing open or allocated (the fixture checks).
TEST_F(WideNamesTest, NamesThatOpenNoFileAreReadErrors) {
  std::u16string loneSurrogate = wideName_;
  loneSurrogate.insert(loneSurrogate.size() - 4, 1, u'\xD83C');
  std::u16string missing = wideName_;
  missing[missing.size() - 5] = u'X';
  for (const std::u16string& name : {loneSurrogate, missing}) {
    EXPECT_EQ(Describe(GetPictureInfo, GetPictureInfoW, name.c_str(), kOffset, kFile).result, SPI_READ_ERROR);
    EXPECT_EQ(Decode(GetPictureW, name.c_str(), kOffset, kFile).result, SPI_READ_ERROR);
    EXPECT_EQ(Decode(GetPreviewW, name.c_str(), kOffset, kFile).result, SPI_READ_ERROR);
  }
  EXPECT_EQ(controls::OpenFiles(), 0u);
}

}  // namespace
}  // namespace tavik
