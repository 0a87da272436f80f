/*
 * Keeps the module-wide settings record behind a short lock and moves settings between records and
 * the user's registry key. Loading and saving work on a caller's record and never touch the shared
 * one, so a change reaches later requests only through PublishSettings. Both walk kSettingsTable,
 * which says which words have a stored value, how they are masked and which are saved.
 */
#include "plugin/settings.h"

#include <cstddef>

namespace tavik {

namespace {

// Constant-initialised to the defaults, so that the words are sound even before StartModule.
PluginSettings gSettings = kDefaultSettings;
constinit platform::ShortLock gSettingsLock;

}  // namespace

PluginSettings TakeSettings() {
  const platform::ShortLockHolder held(gSettingsLock);
  return gSettings;
}

void PublishSettings(const PluginSettings& settings) {
  const platform::ShortLockHolder held(gSettingsLock);
  gSettings = settings;
}

void ResetSettings(PluginSettings& settings) {
  settings = kDefaultSettings;
  LoadSettings(settings);
}

void LoadSettings(PluginSettings& settings) {
  RegistryKey key;
  // Without the key the record stays as it came, which after ResetSettings means the defaults.
  if (!key.OpenForRead(kSettingsKeyPath)) return;
  SettingsWords words = WordsOf(settings);
  for (const SettingDefinition& setting : kSettingsTable) {
    if (setting.registryValue == nullptr) continue;
    std::uint32_t& word = words[static_cast<std::size_t>(setting.word)];
    // The current word is the fallback for a missing or mistyped value, and the mask is applied to
    // it as well.
    word = key.ReadDword(setting.registryValue, word) & setting.loadMask;
  }
  settings = SettingsOfWords(words);
}

void SaveSettings(PluginSettings& settings, const PluginSettings* source) {
  // This may alias `settings`, hence the address test at the end.
  const PluginSettings& written = source != nullptr ? *source : settings;
  {
    RegistryKey key;
    if (key.OpenForWrite(kSettingsKeyPath)) {
      const SettingsWords words = WordsOf(written);
      for (const SettingDefinition& setting : kSettingsTable) {
        if (!setting.savedByDialog) continue;
        // A failed write is skipped.
        key.WriteDword(setting.registryValue, words[static_cast<std::size_t>(setting.word)]);
      }
    }
  }
  // The copy happens even when the key could not be opened, so accepted settings still hold in
  // memory.
  if (&written != &settings) settings = written;
}

bool RegistryKey::OpenForRead(const char* path) {
  // Closing first lets one object open several keys in turn without losing a handle.
  Close();
  key_ = platform::OpenUserKeyForReading(path);
  open_ = key_ != 0;
  return open_;
}

bool RegistryKey::OpenForWrite(const char* path) {
  Close();
  key_ = platform::OpenUserKeyForWriting(path, true);
  open_ = key_ != 0;
  return open_;
}

std::uint32_t RegistryKey::ReadDword(const char* name, std::uint32_t fallback) const {
  if (!open_) return fallback;
  platform::ValueType type = platform::ValueType::kNone;
  std::uint32_t value = 0;
  std::uint32_t size = 0;
  if (!platform::QueryValue(key_, name, &type, &value, sizeof value, &size)) return fallback;
  // Both targets are little-endian, as REG_DWORD data is.
  if (type != platform::ValueType::kDword || size != sizeof value) return fallback;
  return value;
}

bool RegistryKey::WriteDword(const char* name, std::uint32_t value) const {
  return open_ && platform::SetDwordValue(key_, name, value);
}

void RegistryKey::Close() {
  if (open_) platform::CloseKey(key_);
  // Clearing the state makes a second Close, such as the destructor's, harmless.
  key_ = 0;
  open_ = false;
}

}  // namespace tavik
