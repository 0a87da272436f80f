// What the file-name hosts share: one picture, written behind an offset into a file whose folder
// and name are given in UTF-16, and everything a host keeps of the three requests (information,
// picture, preview), asked for its memory image, for the file by its UTF-16 name (W exports) or
// by a name in a code page (ANSI exports).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tavik_version.h"
#include "tests/wine/png_fixtures.h"
#include "tests/wine/wine_host.h"

namespace tavik::wine_test {

inline constexpr std::uint32_t kFileInput = 0, kMemoryInput = 1;
inline constexpr std::int32_t kOk = 0, kReadError = 6;
// The picture lies behind this many bytes of its file, as in an archive.
inline constexpr tavik::HostLength kPictureOffset = 300;

// An interlaced RGB 8-bit picture of 21 x 13 with a tEXt chunk, so that every request has
// something of its own to give.
inline const Bytes& TestPicture() {
  static const Bytes png =
      test::PngBuilder(test::MakeRawImage(21, 13, 8, test::kRgb, 7), /*interlaced=*/true)
          .InsertBeforeImageData("tEXt", test::TextData("Title", "Sunset"))
          .Build();
  return png;
}

// A UTF-16 text in a code page: characters it lacks become '?'.
inline std::string InCodePage(UINT codePage, const std::wstring& text) {
  const int bytes = WideCharToMultiByte(codePage, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string converted(bytes > 0 ? static_cast<std::size_t>(bytes) : 1, '\0');
  WideCharToMultiByte(codePage, 0, text.c_str(), -1, converted.data(), bytes, nullptr, nullptr);
  converted.resize(std::strlen(converted.c_str()));
  return converted;
}

// An ASCII text as UTF-16.
inline std::wstring Widened(const char* ascii) { return std::wstring(ascii, ascii + std::strlen(ascii)); }

// The folder of the plug-in under test, in UTF-16, ending in a backslash.
inline std::wstring PluginFolder() {
  const std::string path = PluginPath();
  return Widened(path.substr(0, path.find_last_of('\\') + 1).c_str());  // C:\tavik\ is ASCII
}

// The Windows temporary folder, in UTF-16, ending in a backslash.
inline std::wstring TempFolder() {
  wchar_t folder[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, folder);
  return std::wstring(folder, length);
}

// `%TEMP%\folder\`, made with the wide API and removed (with what the host put in it) by the
// object.
class NamedFolder {
 public:
  explicit NamedFolder(const wchar_t* name) : path_(TempFolder() + name + L"\\") {
    ok_ = CreateDirectoryW(path_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
    if (!ok_) Fail(__FILE__, __LINE__, "cannot make the folder, error %lu", GetLastError());
  }
  ~NamedFolder() {
    for (const std::wstring& file : files_) DeleteFileW(file.c_str());
    RemoveDirectoryW(path_.c_str());
  }
  NamedFolder(const NamedFolder&) = delete;
  NamedFolder& operator=(const NamedFolder&) = delete;

  bool ok() const { return ok_; }
  const std::wstring& path() const { return path_; }
  // Writes `bytes` to the file `name` in the folder; its full path.
  std::wstring Write(const wchar_t* name, const Bytes& bytes) {
    const std::wstring file = path_ + name;
    const bool ok = WriteAndClose(
        CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr), bytes);
    if (!ok) Fail(__FILE__, __LINE__, "cannot write a file, error %lu", GetLastError());
    ok_ = ok_ && ok;
    files_.push_back(file);
    return file;
  }
  // Copies the file at `from` into the folder as `name`; its full path.
  std::wstring Copy(const wchar_t* from, const wchar_t* name) {
    const std::wstring file = path_ + name;
    if (!CopyFileW(from, file.c_str(), FALSE)) {
      Fail(__FILE__, __LINE__, "cannot copy a file, error %lu", GetLastError());
      ok_ = false;
    }
    files_.push_back(file);
    return file;
  }

 private:
  std::wstring path_;
  std::vector<std::wstring> files_;
  bool ok_ = false;
};

// The test picture behind kPictureOffset bytes in `%TEMP%\folder\file`.
// A copy of the plug-in that the dialog stand-in serves (toggle\ beside the plug-in under test)
// in `folder`, with the stand-in beside it when `withDialog`; the copy's UTF-16 path.
inline std::wstring CopyTogglePlugin(NamedFolder& folder, bool withDialog) {
  const std::wstring toggle = PluginFolder() + L"toggle\\";
  if (withDialog) {
    const std::wstring dialogFile = Widened(TAVIK_DIALOG_FILE_TEXT);
    folder.Copy((toggle + dialogFile).c_str(), dialogFile.c_str());
  }
  const std::wstring pluginFile = Widened(TAVIK_PLUGIN_FILE_TEXT);
  return folder.Copy((toggle + pluginFile).c_str(), pluginFile.c_str());
}

class PictureFile {
 public:
  PictureFile(const wchar_t* folder, const wchar_t* file, tavik::HostLength offset) : folder_(folder) {
    if (folder_.ok()) path_ = folder_.Write(file, AtOffset(static_cast<std::size_t>(offset), TestPicture()));
  }
  bool ok() const { return folder_.ok(); }
  const std::wstring& widePath() const { return path_; }

 private:
  NamedFolder folder_;
  std::wstring path_;
};

// A host's copy of a movable block, which it then frees (empty for 0).
inline Bytes TakeLocalBlock(tavik::platform::BlockHandle handle) {
  const auto local = reinterpret_cast<HLOCAL>(handle);
  if (local == nullptr) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(LocalLock(local));
  Bytes copy;
  if (bytes != nullptr) copy.assign(bytes, bytes + LocalSize(local));
  LocalUnlock(local);
  LocalFree(local);
  return copy;
}

// Everything a host keeps of the three requests.
struct Answers {
  std::int32_t infoResult = -100;
  Bytes record, text;  // the record with its text handle cleared, and the text block
  std::int32_t pictureResult = -100;
  Bytes pictureInfo, pictureBits;
  std::int32_t previewResult = -100;
  Bytes previewInfo, previewBits;
  std::int32_t supported = -100;
};

// The three requests through one family of exports (ANSI or W) with the source, length and
// flags given.
template <class Char, class InfoEntry, class DecodeEntry>
Answers Ask(InfoEntry info, DecodeEntry picture, DecodeEntry preview, const Char* source,
            tavik::HostLength length, std::uint32_t flags) {
  Answers answers;
  tavik::PictureInfo record;
  std::memset(&record, 0xAB, sizeof record);
  answers.infoResult = info(source, length, flags, &record);
  answers.text = TakeLocalBlock(record.textHandle);
  record.textHandle = 0;
  const auto* recordBytes = reinterpret_cast<const std::uint8_t*>(&record);
  answers.record.assign(recordBytes, recordBytes + sizeof record);

  // A failed request must leave both slots 0.
  const auto decode = [&](DecodeEntry entry, std::int32_t& result, Bytes& infoBytes, Bytes& bitsBytes) {
    tavik::platform::BlockHandle infoBlock = 0xBAD, bitsBlock = 0xBAD;
    result = entry(source, length, flags, &infoBlock, &bitsBlock, nullptr, 0);
    if (result != kOk) {
      CHECK(infoBlock == 0 && bitsBlock == 0);
      return;
    }
    infoBytes = TakeLocalBlock(infoBlock);
    bitsBytes = TakeLocalBlock(bitsBlock);
  };
  decode(picture, answers.pictureResult, answers.pictureInfo, answers.pictureBits);
  decode(preview, answers.previewResult, answers.previewInfo, answers.previewBits);
  return answers;
}

inline Answers AnswersForMemory(const LoadedPlugin& plugin) {
  const char* image = reinterpret_cast<const char*>(TestPicture().data());
  Answers answers = Ask(plugin.GetPictureInfo, plugin.GetPicture, plugin.GetPreview, image,
                        static_cast<tavik::HostLength>(TestPicture().size()), kMemoryInput);
  answers.supported = plugin.IsSupported(nullptr, reinterpret_cast<std::uintptr_t>(TestPicture().data()));
  return answers;
}

inline Answers AnswersForAnsiName(const LoadedPlugin& plugin, const char* name) {
  return Ask(plugin.GetPictureInfo, plugin.GetPicture, plugin.GetPreview, name, kPictureOffset, kFileInput);
}

inline Answers AnswersForWideName(const LoadedPlugin& plugin, const wchar_t* name) {
  return Ask(plugin.GetPictureInfoW, plugin.GetPictureW, plugin.GetPreviewW, name, kPictureOffset, kFileInput);
}

// The file's answers must be the memory image's (IsSupported aside, which needs no file).
inline void CheckAnswers(const Answers& expected, const Answers& actual) {
  CHECK_EQUAL(kOk, expected.infoResult);
  CHECK_EQUAL(kOk, expected.pictureResult);
  CHECK_EQUAL(kOk, expected.previewResult);
  CHECK(!expected.text.empty() && !expected.pictureBits.empty());
  CHECK_EQUAL(expected.infoResult, actual.infoResult);
  CHECK(expected.record == actual.record);
  CHECK(expected.text == actual.text);
  CHECK_EQUAL(expected.pictureResult, actual.pictureResult);
  CHECK(expected.pictureInfo == actual.pictureInfo);
  CHECK(expected.pictureBits == actual.pictureBits);
  CHECK_EQUAL(expected.previewResult, actual.previewResult);
  CHECK(expected.previewInfo == actual.previewInfo);
  CHECK(expected.previewBits == actual.previewBits);
}

// Every request by this name fails with `code`, with no block handed over.
inline void CheckAllFail(const LoadedPlugin& plugin, const char* name, std::int32_t code) {
  const Answers answers = AnswersForAnsiName(plugin, name);
  CHECK_EQUAL(code, answers.infoResult);
  CHECK_EQUAL(code, answers.pictureResult);
  CHECK_EQUAL(code, answers.previewResult);
  CHECK(answers.text.empty() && answers.pictureInfo.empty() && answers.pictureBits.empty());
  CHECK(answers.previewInfo.empty() && answers.previewBits.empty());
}

}  // namespace tavik::wine_test
