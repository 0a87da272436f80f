#include "plugin/settings.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace tavik {

namespace {

// The record's fields by name and offset, to hold them to the table's settings of those names.
struct RecordField {
  std::string_view name;
  std::size_t offset;
};
#define TAVIK_RECORD_FIELD(field) RecordField{#field, offsetof(PluginSettings, field)}
constexpr std::array kRecordFields{
    TAVIK_RECORD_FIELD(PreviewScale), TAVIK_RECORD_FIELD(CrcCheck),     TAVIK_RECORD_FIELD(Reserved2),
    TAVIK_RECORD_FIELD(GetText),      TAVIK_RECORD_FIELD(UseMmx),       TAVIK_RECORD_FIELD(PreviewFlag),
    TAVIK_RECORD_FIELD(Reserved6),    TAVIK_RECORD_FIELD(Reserved7),    TAVIK_RECORD_FIELD(Transparency),
    TAVIK_RECORD_FIELD(Background),   TAVIK_RECORD_FIELD(ColorSpace),   TAVIK_RECORD_FIELD(InflatePath),
    TAVIK_RECORD_FIELD(Threads),      TAVIK_RECORD_FIELD(TextForm),     TAVIK_RECORD_FIELD(ColorConvert),
};
#undef TAVIK_RECORD_FIELD

constexpr const RecordField* FieldNamed(std::string_view name) {
  for (const RecordField& field : kRecordFields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

// Whether every setting of the table has the field of its name at the offset of its word. As the
// table defines every word once, the fields it finds are all the record has.
constexpr bool FieldsFollowTheTable() {
  if (kRecordFields.size() != kSettingsTable.size()) return false;
  for (const SettingDefinition& setting : kSettingsTable) {
    const RecordField* field = FieldNamed(setting.name);
    if (field == nullptr || field->offset != sizeof(std::uint32_t) * WordIndex(setting.word)) return false;
  }
  return true;
}
static_assert(FieldsFollowTheTable(), "the fields follow the words of the table");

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
  if (!key.OpenForRead(kSettingsKeyPath)) return;
  SettingsWords words = WordsOf(settings);
  for (const SettingDefinition& setting : kSettingsTable) {
    if (!IsStored(setting)) continue;
    std::uint32_t& word = words[WordIndex(setting.word)];
    word = key.ReadDword(setting.name, word) & setting.loadMask;
  }
  settings = SettingsOfWords(words);
}

void SaveSettings(PluginSettings& settings, const PluginSettings* source) {
  const PluginSettings& written = source != nullptr ? *source : settings;
  {
    RegistryKey key;
    if (key.OpenForWrite(kSettingsKeyPath)) {
      const SettingsWords words = WordsOf(written);
      for (const SettingDefinition& setting : kSettingsTable) {
        if (setting.store != SettingStore::kSavedByDialog) continue;
        // A failed write is skipped.
        key.WriteDword(setting.name, words[WordIndex(setting.word)]);
      }
    }
  }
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
