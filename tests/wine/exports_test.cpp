// The library as a viewer sees it before it decodes anything: its exports and their calling
// convention, the information texts and their bounded copy, and the version resource.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "tavik_version.h"
#include "tests/wine/wine_host.h"

using namespace tavik::wine_test;
using tavik::PictureInfo;

namespace {

#if defined(__i386__)
// Calls `function` with `count` 32-bit arguments pushed right to left and returns the stack
// pointer after the call minus the one before the arguments were pushed: 0 when the callee
// removed its arguments (the Windows API convention), -4 * count when it left them (cdecl).
std::int32_t StackChangeOfCall(const void* function, const std::uint32_t* arguments, std::uint32_t count) {
  std::int32_t change;
  // The loop pushes from the last argument down: with count 3 it reads arguments[2], [1], [0],
  // leaving the first argument on top as a 32-bit callee expects. The result is esp after the call
  // minus the esp saved in edi, so a callee that leaves three arguments gives -12. That overwrites
  // eax, so the function's own return value is lost. Restoring esp from edi keeps this frame
  // intact under either convention. The count is an in-out operand because the loop runs it down
  // to zero, and the memory clobber is needed because callees write through pointers passed as
  // plain integers.
  asm volatile(
      "movl %%esp, %%edi\n\t"  // edi survives the call: callee-saved
      "1:\n\t"
      "testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "pushl -4(%%ebx,%%ecx,4)\n\t"
      "decl %%ecx\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "call *%%esi\n\t"
      "movl %%esp, %%eax\n\t"
      "subl %%edi, %%eax\n\t"
      "movl %%edi, %%esp\n\t"
      : "=a"(change), "+c"(count)
      : "S"(function), "b"(arguments)
      : "edi", "edx", "memory", "cc");
  return change;
}

#endif

// LoadedPlugin binds the six functions and the five W forms by their plain names.
TEST_CASE(AllExportsAreThereUndecorated) {
  LoadedPlugin plugin;
  CHECK(plugin.ok());
  // Without a module the lookups below would prove nothing, since finding no decorated name is
  // what they count as success.
  if (plugin.module() == nullptr) return;
  // The number after @ is the argument size in bytes on a 32-bit stack: 12 for three arguments, 28
  // for the seven of GetPicture. Forms with and without the leading underscore are both tried.
  for (const char* decorated : {"_GetPluginInfo@12", "GetPluginInfo@12", "_IsSupported@8",
                                "_GetPicture@28", "_ConfigurationDlg@8", "_GetPluginInfoW@12",
                                "GetPictureW@28", "_GetPreviewW@28"}) {
    Context context("decorated name %s", decorated);
    CHECK(GetProcAddress(plugin.module(), decorated) == nullptr);
  }
}

#if defined(__i386__)
// The 32-bit interface's convention: every export removes its arguments. (The 64-bit interface
// has one calling convention only.)
TEST_CASE(ExportsRemoveTheirOwnArguments) {
  LoadedPlugin plugin;
  if (!plugin.ok()) return;
  // Drops the function's type, so that exports of different signatures can all go through
  // StackChangeOfCall.
  const auto address = [](auto function) { return reinterpret_cast<const void*>(function); };
  std::array<char, 16> text{};
  const std::uint32_t infoArguments[] = {0, reinterpret_cast<std::uint32_t>(text.data()),
                                         static_cast<std::uint32_t>(text.size())};
  CHECK_EQUAL(0, StackChangeOfCall(address(plugin.GetPluginInfo), infoArguments, 3));
  // The text also shows that index, buffer and length arrived in the right order, which a balanced
  // stack alone would not.
  CHECK_TEXT("00IN", text.data());
  std::array<wchar_t, 16> wideText{};
  const std::uint32_t wideInfoArguments[] = {0, reinterpret_cast<std::uint32_t>(wideText.data()),
                                             static_cast<std::uint32_t>(wideText.size())};
  CHECK_EQUAL(0, StackChangeOfCall(address(plugin.GetPluginInfoW), wideInfoArguments, 3));
  CHECK(std::wstring(wideText.data()) == L"00IN");

  // Sixty-four zero bytes carry no PNG signature. The name argument is null, so the same two
  // values serve the ANSI and the W form.
  const std::array<std::uint8_t, 64> notPng{};
  const std::uint32_t supportedArguments[] = {0, reinterpret_cast<std::uint32_t>(notPng.data())};
  CHECK_EQUAL(0, StackChangeOfCall(address(plugin.IsSupported), supportedArguments, 2));
  CHECK_EQUAL(0, StackChangeOfCall(address(plugin.IsSupportedW), supportedArguments, 2));

  PictureInfo info{};
  // Source null, length 0, flags 1 (memory input), then the record. Only the stack balance is
  // checked here, not the result code.
  const std::uint32_t infoRequest[] = {0, 0, 1, reinterpret_cast<std::uint32_t>(&info)};
  CHECK_EQUAL(0, StackChangeOfCall(address(plugin.GetPictureInfo), infoRequest, 4));
  CHECK_EQUAL(0, StackChangeOfCall(address(plugin.GetPictureInfoW), infoRequest, 4));

  // Source, length, flags, two block slots, callback and user data, all zero but the memory flag.
  // Each export has to return from such a request for its stack change to be measured.
  const std::uint32_t pictureRequest[] = {0, 0, 1, 0, 0, 0, 0};
  for (const void* function : {address(plugin.GetPicture), address(plugin.GetPreview), address(plugin.GetPictureW),
                               address(plugin.GetPreviewW)}) {
    CHECK_EQUAL(0, StackChangeOfCall(function, pictureRequest, 7));
  }

  const std::uint32_t configurationRequest[] = {0, 0};
  CHECK_EQUAL(0, StackChangeOfCall(address(plugin.ConfigurationDlg), configurationRequest, 2));
}
#endif

TEST_CASE(InformationTextsAreTheInterfaceOnes) {
  LoadedPlugin plugin;
  if (!plugin.ok()) return;
  struct Row {
    std::int32_t index;
    const char* text;
  };
  for (const Row& row : {Row{0, "00IN"}, Row{2, "*.PNG"}, Row{3, "PNG FILE"}}) {
    Context context("index %d", static_cast<int>(row.index));
    std::array<char, 64> text;
    text.fill('#');
    // The returned length leaves out the terminating NUL: 4 for "00IN".
    CHECK_EQUAL(std::strlen(row.text), plugin.GetPluginInfo(row.index, text.data(), 64));
    CHECK_TEXT(row.text, text.data());
  }
  std::array<char, 256> name{};
  // Index 1 holds the version, so it is checked for its parts and for being a single line rather
  // than against one fixed text.
  const std::int32_t length = plugin.GetPluginInfo(1, name.data(), 256);
  CHECK_EQUAL(std::strlen(name.data()), length);
  CHECK(std::strstr(name.data(), "Tavik") != nullptr);
  CHECK(std::strstr(name.data(), TAVIK_EXPECTED_VERSION) != nullptr);
  CHECK(std::strpbrk(name.data(), "\r\n") == nullptr);

  // GetPluginInfoW: the same texts in UTF-16, the length in characters.
  for (std::int32_t index = 0; index < 4; ++index) {
    Context context("W, index %d", static_cast<int>(index));
    std::array<char, 256> text{};
    const std::int32_t chars = plugin.GetPluginInfo(index, text.data(), 256);
    std::array<wchar_t, 256> wide;
    wide.fill(L'#');
    CHECK_EQUAL(chars, plugin.GetPluginInfoW(index, wide.data(), 256));
    // Widening char by char equals a conversion to UTF-16 only while the texts are ASCII.
    CHECK(std::wstring(wide.data()) == std::wstring(text.data(), text.data() + chars));
    wide.fill(L'#');
    // The length counts wchar_t units, not bytes: 4 leaves room for three characters and the NUL
    // at wide[3], and wide[4] must keep its filler.
    CHECK_EQUAL(3, plugin.GetPluginInfoW(index, wide.data(), 4));
    CHECK_EQUAL(L'\0', wide[3]);
    CHECK_EQUAL(L'#', wide[4]);
  }
}

// The copy never writes past the length it is given, and always ends with a NUL.
TEST_CASE(InformationCopyKeepsToTheBuffer) {
  LoadedPlugin plugin;
  if (!plugin.ok()) return;
  struct Row {
    std::int32_t index;
    std::int32_t length;
    std::int32_t returned;
    const char* text;  // null: nothing written at all
  };
  // A length of 3 gives two characters and the NUL, and a length of 1 only the NUL. An unknown
  // index yields an empty text, while a zero or negative length must leave even the first byte
  // alone. INT32_MIN is there because subtracting 1 from it would overflow.
  const Row rows[] = {
      {0, 5, 4, "00IN"}, {0, 3, 2, "00"},     {0, 2, 1, "0"},      {3, 1, 0, ""},
      {3, 9, 8, "PNG FILE"}, {4, 10, 0, ""},  {-1, 10, 0, ""},     {0x7FFFFFFF, 10, 0, ""},
      {0, 0, 0, nullptr},  {0, -1, 0, nullptr}, {0, INT32_MIN, 0, nullptr},
  };
  for (const Row& row : rows) {
    Context context("index %d, length %d", static_cast<int>(row.index), static_cast<int>(row.length));
    std::array<char, 32> buffer;
    buffer.fill('#');
    CHECK_EQUAL(row.returned, plugin.GetPluginInfo(row.index, buffer.data(), row.length));
    // Counts the NUL, so for length 3 the bytes from buffer[3] on must still be '#'; with a null
    // text the whole buffer must be.
    const std::size_t written = row.text == nullptr ? 0 : std::strlen(row.text) + 1;
    if (row.text != nullptr) CHECK_TEXT(row.text, buffer.data());
    for (std::size_t i = written; i < buffer.size(); ++i) CHECK_EQUAL('#', buffer[i]);
  }
  CHECK_EQUAL(0, plugin.GetPluginInfo(0, nullptr, 10));
}

// The version resource of a file, read as Explorer's properties page reads it.
class VersionResource {
 public:
  explicit VersionResource(const char* path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    if (size == 0) return;
    data_.resize(size);
    // A failed read empties the buffer again, so that ok() covers both failures.
    if (!GetFileVersionInfoA(path, 0, size, data_.data())) data_.clear();
  }
  bool ok() const { return !data_.empty(); }

  // The pointer returned points into data_ and is valid only as long as this object. On failure it
  // is null and the size is normally 0.
  const void* Query(const char* block, UINT* size) const {
    void* value = nullptr;
    *size = 0;
    if (!ok() || !VerQueryValueA(data_.data(), block, &value, size)) return nullptr;
    return value;
  }
  std::string Text(const char* name) const {
    // The block name is the language and code page in hexadecimal: 0409 is US English and 04E4 is
    // 1252, the same pair the Translation value must hold.
    const std::string block = std::string("\\StringFileInfo\\040904E4\\") + name;
    UINT size = 0;
    const auto* text = static_cast<const char*>(Query(block.c_str(), &size));
    // The placeholder turns an absent entry into a readable text mismatch instead of a null
    // pointer.
    return text != nullptr ? std::string(text) : std::string("<missing>");
  }

 private:
  std::vector<char> data_;
};

TEST_CASE(VersionResourceNamesThePlugin) {
  const VersionResource version(PluginPath());
  CHECK(version.ok());
  UINT size = 0;
  const auto* translation = static_cast<const WORD*>(version.Query("\\VarFileInfo\\Translation", &size));
  // One pair of 16-bit words, so exactly one translation.
  CHECK_EQUAL(4, size);
  if (translation != nullptr && size >= 4) {
    CHECK_EQUAL(0x0409, translation[0]);  // US English
    CHECK_EQUAL(1252, translation[1]);    // the Western European code page
  }
  struct Row {
    const char* name;
    const char* value;
  };
  for (const Row& row : {Row{"FileDescription", "Susie Plug-In for PNG"}, Row{"ProductName", "Susie Plug-in"},
                         Row{"InternalName", TAVIK_PLUGIN_FILE_TEXT}, Row{"OriginalFilename", TAVIK_PLUGIN_FILE_TEXT},
                         Row{"FileVersion", TAVIK_EXPECTED_VERSION}}) {
    Context context("%s", row.name);
    CHECK_TEXT(row.value, version.Text(row.name).c_str());
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(version.Query("\\", &size));
  CHECK(fixed != nullptr && size == sizeof(VS_FIXEDFILEINFO));
  if (fixed != nullptr) {
    char numbers[64];
    // The binary version packs two 16-bit numbers into each DWORD: 1.2.3 has 0x00010002 in the MS
    // half and 3 in the high word of the LS half. Comparing it with the same macro as the
    // FileVersion text keeps the two in step; the fourth number is not compared.
    std::snprintf(numbers, sizeof numbers, "%u.%u.%u", unsigned{HIWORD(fixed->dwFileVersionMS)},
                  unsigned{LOWORD(fixed->dwFileVersionMS)}, unsigned{HIWORD(fixed->dwFileVersionLS)});
    CHECK_TEXT(TAVIK_EXPECTED_VERSION, numbers);
    CHECK_EQUAL(VFT_DLL, fixed->dwFileType);
  }
}

}  // namespace

int main(int argc, char** argv) { return RunTestCases(argc, argv); }
