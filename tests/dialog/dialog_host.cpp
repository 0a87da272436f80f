// A small viewer stand-in for the settings dialog test: it owns a visible top-level window (the
// viewer's window, the dialog's parent) and runs the steps named on its command line in order,
// printing one line per observation for the test script to compare.
//
//   registry-delete              delete the plug-in's settings key
//   registry-set NAME VALUE      store a REG_DWORD value under the key (created when missing)
//   registry-print               print "registry NAME=VALUE" (or "=missing") for every stored
//                                value of the settings table, in its order
//   parent viewer|none|invalid   the parent window for the next show steps (default viewer)
//   show DLL SIZE W0 .. Wn       call the dialog library's export directly with these words:
//                                SIZE / 4 words for a record the dialog takes (whole words from
//                                32 bytes to kSettingsRecordSize), eight for any other size;
//                                prints "show result=R record=W0,..,Wn"
//   show-defaults DLL            show with the whole record at its defaults, as the plug-in
//                                hands it over before any value is stored
//   show-null DLL SIZE           the same with a null record; prints "show result=R"
//   load SPI                     load the plug-in (its settings are read from the registry now)
//   configure                    ConfigurationDlg(viewer window, 1); prints "configure result=R"
//   about                        ConfigurationDlg(viewer window, 0); prints "about result=R"
//   preview FILE                 GetPreview of FILE; prints "preview result=R size=WxH"
//
// While a dialog may be up, a timer on the viewer's window prints "foreground TITLE" whenever
// another window takes the keyboard, followed by "message TEXT" when the window is a dialog or
// message box (the text of its first static control, line breaks as " | "), and checks that
// the first such window is owned by the viewer's window and that this window is disabled while
// it is up (modal); a call that showed one then prints "dialog owner=viewer|other modal=1|0"
// after it returns. Texts are printed in UTF-8, whatever the code page.
//
// The record of a show step ends where its page ends, and the next page may not be touched: a
// dialog that reads or writes a byte past the words it was handed faults, and the host with it.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugin/exports.h"
#include "plugin/settings.h"

namespace {

constexpr char kViewerTitle[] = "Tavik viewer stand-in";
constexpr char kDialogClass[] = "#32770";  // dialogs and message boxes
constexpr int kFirstStaticId = 0xFFFF;     // IDC_STATIC, and a message box's text
constexpr UINT_PTR kWatchTimer = 1;
constexpr UINT kWatchPeriodMs = 20;


using ConfigurationFunction = decltype(&::ConfigurationDlg);
using PreviewFunction = decltype(&::GetPreview);

// What the watch timer saw of the settings dialog during the last call.
struct DialogSighting {
  bool seen;
  bool ownedByViewer;
  bool viewerDisabled;
};
DialogSighting gSighting{};
HWND gAnnounced = nullptr;  // the last window announced as ready for keys
HWND gViewer = nullptr;
HWND gShowParent = nullptr;  // the parent of the show steps
HMODULE gPlugin = nullptr;

// A handle that names no window.
const HWND kInvalidWindow = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x7FFF0000));

void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

[[noreturn]] void Fail(const char* what, const char* detail) {
  Print("error %s %s\n", what, detail);
  std::exit(2);
}

// A window's text in UTF-8, line breaks as " | ".
void PrintWindowText(const char* label, HWND window) {
  wchar_t wide[1024] = {};
  GetWindowTextW(window, wide, 1024);
  char utf8[4096] = {};
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, sizeof utf8, nullptr, nullptr);
  Print("%s ", label);
  for (const char* c = utf8; *c != '\0'; ++c) {
    if (*c == '\n') {
      Print(" | ");
    } else if (*c != '\r') {
      Print("%c", *c);
    }
  }
  Print("\n");
}

// Announces "foreground TITLE" once a new window of this thread is in front with the keyboard
// focus inside it, so that the test script sends keys only to a window that will get them. The
// timer runs inside every modal loop of the thread (the dialog's and a message box's).
void CALLBACK WatchForeground(HWND, UINT, UINT_PTR, DWORD) {
  const HWND front = GetForegroundWindow();
  if (front == nullptr || front == gAnnounced || !IsWindowVisible(front)) return;
  const HWND focus = GetFocus();
  if (focus == nullptr || (focus != front && !IsChild(front, focus))) return;
  gAnnounced = front;
  char windowClass[64] = {};
  GetClassNameA(front, windowClass, sizeof windowClass);
  const bool isDialog = std::strcmp(windowClass, kDialogClass) == 0;
  if (!gSighting.seen && isDialog) {
    gSighting = {true, GetWindow(front, GW_OWNER) == gViewer, IsWindowEnabled(gViewer) == FALSE};
  }
  PrintWindowText("foreground", front);
  if (const HWND text = isDialog ? GetDlgItem(front, kFirstStaticId) : nullptr) PrintWindowText("message", text);
}

// Runs `call` with the watch timer going and prints what it saw of the dialog.
template <typename Call>
std::int32_t WithDialogWatch(Call call) {
  gSighting = {};
  gAnnounced = gViewer;
  SetTimer(gViewer, kWatchTimer, kWatchPeriodMs, WatchForeground);
  const std::int32_t result = call();
  KillTimer(gViewer, kWatchTimer);
  if (gSighting.seen) {
    Print("dialog owner=%s modal=%d\n", gSighting.ownedByViewer ? "viewer" : "other",
          gSighting.viewerDisabled ? 1 : 0);
  }
  return result;
}

void CreateViewerWindow() {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "TavikViewerStandIn";
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  if (RegisterClassA(&windowClass) == 0) Fail("RegisterClass", "");
  gViewer = CreateWindowA(windowClass.lpszClassName, kViewerTitle, WS_OVERLAPPEDWINDOW, 0, 0, 640,
                          480, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (gViewer == nullptr) Fail("CreateWindow", "");
  ShowWindow(gViewer, SW_SHOWNORMAL);
  UpdateWindow(gViewer);
}

// A 32-bit word, written as an unsigned or a negative number.
std::uint32_t ParseWord(const char* text) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 0);
  if (end == text || *end != '\0' || value < -0x80000000ll || value > 0xFFFFFFFFll) {
    Fail("number", text);
  }
  return static_cast<std::uint32_t>(value);
}

void DeleteSettingsKey() {
  const LSTATUS status = RegDeleteKeyA(HKEY_CURRENT_USER, tavik::kSettingsKeyPath);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) Fail("RegDeleteKey", "");
}

void SetStoredValue(const char* name, std::uint32_t value) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, tavik::kSettingsKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    Fail("RegCreateKeyEx", name);
  }
  const LSTATUS status = RegSetValueExA(key, name, 0, REG_DWORD,
                                        reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) Fail("RegSetValueEx", name);
}

void PrintStoredValues() {
  HKEY key = nullptr;
  const bool open =
      RegOpenKeyExA(HKEY_CURRENT_USER, tavik::kSettingsKeyPath, 0, KEY_READ, &key) == ERROR_SUCCESS;
  for (const tavik::SettingDefinition& setting : tavik::kSettingsTable) {
    if (!tavik::IsStored(setting)) continue;
    const char* name = setting.name;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (open && RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                 &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof value) {
      Print("registry %s=%lu\n", name, static_cast<unsigned long>(value));
    } else {
      Print("registry %s=missing\n", name);
    }
  }
  if (open) RegCloseKey(key);
}

HWND ParseParent(const char* name) {
  if (std::strcmp(name, "viewer") == 0) return gViewer;
  if (std::strcmp(name, "none") == 0) return nullptr;
  if (std::strcmp(name, "invalid") == 0) return kInvalidWindow;
  Fail("parent", name);
}

// Calls the dialog library's export with the show parent, `size` and `record` (may be null).
std::int32_t ShowDirectly(const char* libraryPath, std::int32_t size,
                          tavik::PluginSettings* record) {
  const HMODULE library = LoadLibraryA(libraryPath);
  if (library == nullptr) Fail("LoadLibrary", libraryPath);
  const auto show = reinterpret_cast<tavik::SettingsDialogFunction>(
      reinterpret_cast<void*>(GetProcAddress(library, tavik::kDialogExportName)));
  if (show == nullptr) Fail("GetProcAddress", tavik::kDialogExportName);
  const std::int32_t result = WithDialogWatch([&] { return show(gShowParent, size, record); });
  FreeLibrary(library);
  return result;
}

// The number of words a show step hands over with a record of `size` bytes.
int WordsForSize(std::int32_t size) {
  const bool taken = size >= tavik::kClassicRecordSize && size <= tavik::kSettingsRecordSize && size % 4 == 0;
  return taken ? size / 4 : static_cast<int>(tavik::kClassicWordCount);
}

// Two pages, the second inaccessible, for the words of one show step.
class GuardedWords {
 public:
  explicit GuardedWords(int count) {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const SIZE_T page = system.dwPageSize;
    pages_ = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    if (pages_ == nullptr || !VirtualProtect(pages_ + page, page, PAGE_NOACCESS, &old)) Fail("VirtualAlloc", "");
    words_ = reinterpret_cast<std::uint32_t*>(pages_ + page) - count;
  }
  GuardedWords(const GuardedWords&) = delete;
  GuardedWords& operator=(const GuardedWords&) = delete;
  ~GuardedWords() { VirtualFree(pages_, 0, MEM_RELEASE); }
  // The words, ending where the first page ends.
  std::uint32_t* words() const { return words_; }

 private:
  std::uint8_t* pages_ = nullptr;
  std::uint32_t* words_ = nullptr;
};

// Shows the dialog over `count` guarded words starting with `initial`, and prints what came back.
void ShowWords(const char* library, std::int32_t size, const std::uint32_t* initial, int count) {
  const GuardedWords guarded(count);
  std::uint32_t* words = guarded.words();
  for (int i = 0; i < count; ++i) words[i] = initial[i];
  const std::int32_t result = ShowDirectly(library, size, reinterpret_cast<tavik::PluginSettings*>(words));
  Print("show result=%ld record=", static_cast<long>(result));
  for (int i = 0; i < count; ++i) Print(i == 0 ? "%lu" : ",%lu", static_cast<unsigned long>(words[i]));
  Print("\n");
}

// show DLL SIZE W0 .. Wn
void ShowRecord(char** args) {
  const auto size = static_cast<std::int32_t>(ParseWord(args[1]));
  const int count = WordsForSize(size);
  std::uint32_t initial[tavik::kSettingWordCount] = {};
  for (int i = 0; i < count; ++i) initial[i] = ParseWord(args[2 + i]);
  ShowWords(args[0], size, initial, count);
}

// show-defaults DLL
void ShowDefaults(const char* library) {
  const tavik::SettingsWords defaults = tavik::WordsOf(tavik::kDefaultSettings);
  ShowWords(library, tavik::kSettingsRecordSize, defaults.data(), static_cast<int>(defaults.size()));
}

void* PluginExport(const char* name) {
  if (gPlugin == nullptr) Fail("no plug-in loaded for", name);
  void* function = reinterpret_cast<void*>(GetProcAddress(gPlugin, name));
  if (function == nullptr) Fail("GetProcAddress", name);
  return function;
}

// ConfigurationDlg with `function`; prints "LABEL result=R".
void Configure(const char* label, std::int32_t function) {
  const auto configure = reinterpret_cast<ConfigurationFunction>(PluginExport("ConfigurationDlg"));
  const std::int32_t result = WithDialogWatch([&] { return configure(gViewer, function); });
  Print("%s result=%ld\n", label, static_cast<long>(result));
}

void Preview(const char* file) {
  const auto preview = reinterpret_cast<PreviewFunction>(PluginExport("GetPreview"));
  tavik::platform::BlockHandle infoHandle = 0, bitsHandle = 0;
  const std::int32_t result = preview(file, 0, 0, &infoHandle, &bitsHandle, nullptr, 0);
  const auto info = reinterpret_cast<HLOCAL>(infoHandle);
  const auto bits = reinterpret_cast<HLOCAL>(bitsHandle);
  long width = 0;
  long height = 0;
  if (result == 0) {
    const auto* header = static_cast<const BITMAPINFOHEADER*>(LocalLock(info));
    width = header->biWidth;
    height = header->biHeight;
    LocalUnlock(info);
  }
  if (info != nullptr) LocalFree(info);
  if (bits != nullptr) LocalFree(bits);
  Print("preview result=%ld size=%ldx%ld\n", static_cast<long>(result), width, height);
}

}  // namespace

int main(int argc, char** argv) {
  CreateViewerWindow();
  gShowParent = gViewer;
  for (int i = 1; i < argc;) {
    const char* step = argv[i++];
    const int left = argc - i;
    if (std::strcmp(step, "registry-delete") == 0) {
      DeleteSettingsKey();
    } else if (std::strcmp(step, "registry-set") == 0 && left >= 2) {
      SetStoredValue(argv[i], ParseWord(argv[i + 1]));
      i += 2;
    } else if (std::strcmp(step, "registry-print") == 0) {
      PrintStoredValues();
    } else if (std::strcmp(step, "parent") == 0 && left >= 1) {
      gShowParent = ParseParent(argv[i++]);
    } else if (std::strcmp(step, "show") == 0 && left >= 2 &&
               left >= 2 + WordsForSize(static_cast<std::int32_t>(ParseWord(argv[i + 1])))) {
      ShowRecord(argv + i);
      i += 2 + WordsForSize(static_cast<std::int32_t>(ParseWord(argv[i + 1])));
    } else if (std::strcmp(step, "show-defaults") == 0 && left >= 1) {
      ShowDefaults(argv[i++]);
    } else if (std::strcmp(step, "show-null") == 0 && left >= 2) {
      const std::int32_t result =
          ShowDirectly(argv[i], static_cast<std::int32_t>(ParseWord(argv[i + 1])), nullptr);
      Print("show result=%ld\n", static_cast<long>(result));
      i += 2;
    } else if (std::strcmp(step, "load") == 0 && left >= 1) {
      gPlugin = LoadLibraryA(argv[i++]);
      if (gPlugin == nullptr) Fail("LoadLibrary", argv[i - 1]);
    } else if (std::strcmp(step, "configure") == 0) {
      Configure("configure", 1);
    } else if (std::strcmp(step, "about") == 0) {
      Configure("about", 0);
    } else if (std::strcmp(step, "preview") == 0 && left >= 1) {
      Preview(argv[i++]);
    } else {
      Fail("unknown step", step);
    }
  }
  DestroyWindow(gViewer);
  return 0;
}
