#include "plugin/settings.h"

#include <array>

namespace tavik {

namespace {

// Constant-initialised to the defaults, so that the words are sound even before StartModule.
PluginSettings gSettings = kDefaultSettings;
constinit platform::ShortLock gSettingsLock;

// The five words kept in the registry, in the order they are read and written, with the mask
// that a load applies (the store writes them unmasked).
struct StoredWord {
  const char* valueName;
  std::uint32_t PluginSettings::*word;
  std::uint32_t loadMask;
};
constexpr std::uint32_t kNoMask = 0xFFFFFFFF;
constexpr std::array<StoredWord, 5> kStoredWords{{
    {"CrcCheck", &PluginSettings::CrcCheck, 0x3},
    {"PreviewScale", &PluginSettings::PreviewScale, kNoMask},
    {"UseMmx", &PluginSettings::UseMmx, 0x3},
    {"PreviewFlag", &PluginSettings::PreviewFlag, 0x7},
    {"GetText", &PluginSettings::GetText, 0x1F},
}};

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
  if (!key.OpenForRead(kSettingsKeyPath)) return;
  for (const StoredWord& stored : kStoredWords) {
    std::uint32_t& word = settings.*stored.word;
    word = key.ReadDword(stored.valueName, word) & stored.loadMask;
  }
}

void SaveSettings(PluginSettings& settings, const PluginSettings* source) {
  const PluginSettings& written = source != nullptr ? *source : settings;
  {
    RegistryKey key;
    if (key.OpenForWrite(kSettingsKeyPath)) {
      for (const StoredWord& stored : kStoredWords) {
        key.WriteDword(stored.valueName, written.*stored.word);  // a failed write is skipped
      }
    }
  }
  if (&written != &settings) settings = written;
}

bool RegistryKey::OpenForRead(const char* path) {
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
  key_ = 0;
  open_ = false;
}

}  // namespace tavik
