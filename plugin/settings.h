// The plug-in's settings: one module-wide record of the settings words, its registry store under
// HKEY_CURRENT_USER\Software\Quenmora\Susie\Plug-in\Tavik, and the settings dialog bridge.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/settings_table.h"
#include "platform/platform.h"
#include "tavik_version.h"

namespace tavik {

// The module-wide record: one 32-bit word for each word of the settings table
// (core/settings_table.h), in its order and under its name (settings.cpp checks both), with the
// meaning the table gives it. The settings dialog is handed a copy of the whole record; its first
// eight words form the classic 32-byte record of the dialog's interface.
struct PluginSettings {
  std::uint32_t PreviewScale;
  std::uint32_t CrcCheck;
  std::uint32_t Reserved2;
  std::uint32_t GetText;
  std::uint32_t UseMmx;
  std::uint32_t PreviewFlag;
  std::uint32_t Reserved6;
  std::uint32_t Reserved7;
  std::uint32_t Transparency;
  std::uint32_t Background;
  std::uint32_t ColorSpace;
  std::uint32_t InflatePath;
  std::uint32_t Threads;
  std::uint32_t TextForm;
  std::uint32_t ColorConvert;
};
using SettingsWords = std::array<std::uint32_t, kSettingWordCount>;
static_assert(sizeof(PluginSettings) == sizeof(SettingsWords), "one word per setting");

// The record as its words, and back.
constexpr SettingsWords WordsOf(const PluginSettings& settings) { return std::bit_cast<SettingsWords>(settings); }
constexpr PluginSettings SettingsOfWords(const SettingsWords& words) { return std::bit_cast<PluginSettings>(words); }

// The sizes of the record the settings dialog is handed: the classic eight words, or all of them.
inline constexpr std::int32_t kClassicRecordSize = 4 * kClassicWordCount;
inline constexpr std::int32_t kSettingsRecordSize = sizeof(PluginSettings);
inline constexpr char kSettingsKeyPath[] = "Software\\Quenmora\\Susie\\Plug-in\\Tavik";
// The settings dialog library beside the plug-in: Kestrune.DLL, or in the 64-bit build
// Kestrune64.DLL, so that both builds' libraries can sit in one viewer folder.
inline constexpr char kDialogLibraryName[] = TAVIK_DIALOG_FILE_TEXT;
inline constexpr char kDialogExportName[] = "SetTavik_Dialog_Show";

inline constexpr char kAboutExportName[] = "SetTavik_About_Show";

// The dialog library's exports, with the Windows API convention in the 32-bit build:
//   the settings dialog: (parent, record size in bytes, the record's words) -> nonzero when the
//   user accepted; the plug-in passes kSettingsRecordSize and all the words;
//   the about box: (parent, the plug-in's facts: lines of ASCII text naming it, its version and
//   the libraries inside) -> nonzero when it was shown.
#if defined(_WIN32) && defined(__i386__)
#define TAVIK_DIALOG_CALL __attribute__((stdcall))
#else
#define TAVIK_DIALOG_CALL
#endif
using SettingsDialogFunction = std::int32_t(TAVIK_DIALOG_CALL*)(platform::WindowHandle, std::int32_t,
                                                                PluginSettings*);
using AboutBoxFunction = std::int32_t(TAVIK_DIALOG_CALL*)(platform::WindowHandle, const char*);

inline constexpr PluginSettings kDefaultSettings = SettingsOfWords(DefaultSettingWords());

// ---- The module-wide record --------------------------------------------------------------------
// Every request takes one copy of it when it starts and works with that copy alone; the settings
// dialog's accepted record replaces it whole. Both go through one short lock (the section copies
// the record), so a request on any thread sees the old record or the new one, never a mix of them.
PluginSettings TakeSettings();
// Makes `settings` the module-wide record: at module start-up, and when the dialog is accepted.
void PublishSettings(const PluginSettings& settings);

// Sets the defaults, then LoadSettings. Module start-up runs it once and publishes the result.
void ResetSettings(PluginSettings& settings);
// Reads the stored values over the current words, with their masks.
void LoadSettings(PluginSettings& settings);
// Writes the words the dialog saves (kSettingsTable) of `source` (or of `settings` when null)
// and, when `source` is another record, copies all its words into `settings`.
void SaveSettings(PluginSettings& settings, const PluginSettings* source);

// A loaded library: first from the plug-in's own directory, then from the system's safe places.
platform::LibraryHandle LoadDialogLibrary(const char* libraryName, platform::ModuleHandle module);

// One open registry key; a closed key ignores reads (fallback) and writes (false).
class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() { Close(); }

  bool OpenForRead(const char* path);
  bool OpenForWrite(const char* path);  // creates the key when missing
  std::uint32_t ReadDword(const char* name, std::uint32_t fallback) const;
  bool WriteDword(const char* name, std::uint32_t value) const;
  void Close();

 private:
  platform::RegistryHandle key_ = 0;
  bool open_ = false;
};

}  // namespace tavik
